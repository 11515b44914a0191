#pragma once

#include "ReadingAnnouncer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <vector>

/** How much of the reading is said (ReadingAnnouncer::Level), and whether the user chose it: the
    one place that holds it. The editor's key and the app's menu both ask it to change, and each
    editor that uses it hears of every change. Where it is kept in settings, it is read from them
    once and written to them at each change, as its word in ReadingAnnouncer::levels; otherwise it
    lasts as long as it lives (a plug-in's, in its host). Message thread only. */
class SpeechLevelChoice
{
public:
    using Level = ReadingAnnouncer::Level;

    /** The default level, not chosen, kept only here. */
    SpeechLevelChoice() = default;

    /** Kept in `settings` under `key`, which must outlive it; a word missing or unknown there
        reads as the default level, not chosen. */
    SpeechLevelChoice (juce::PropertySet& settings, const juce::String& key);

    Level level() const noexcept { return current; }

    /** Whether the user chose the level, which turns speech on where no screen reader runs. */
    bool chosenByUser() const noexcept { return chosen; }

    /** The user's choice: kept, then told to every listener. */
    void choose (Level level);

    /** Writes no more to the settings (they are being let go); the level still changes here. */
    void stopKeeping() noexcept { settings = nullptr; }

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void speechLevelChanged (const SpeechLevelChoice&) = 0;
    };
    void addListener (Listener* l) { listeners.push_back (l); }
    void removeListener (Listener* l) { listeners.erase (std::remove (listeners.begin(), listeners.end(), l), listeners.end()); }

private:
    juce::PropertySet* settings = nullptr;
    juce::String key;
    Level current = Level::onChange;
    bool chosen = false;
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (SpeechLevelChoice)
};
