#pragma once

#include "editor/NoteNaming.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>

/** Keeps the tuner's reading in words (spokenReading) and decides when a screen reader hears it.
    How much is said is the user's choice (Level). At the default level the reading is said at once
    when a note appears, when the note changes, when it enters or leaves the in-tune window, and
    when it is lost ("no note", once); otherwise, while a held note drifts, no more often than every
    two seconds and only once it has moved by a whole cent since it was last said. Never two within
    a second: a reading that flickers between two notes or across the window's edge is said at most
    once a second, as it stands then. Runs on the message thread; the sink hears each sentence as it
    is to be said, with what made it due, and by default hands it to JUCE, which speaks it only
    while a screen reader is listening. */
class ReadingAnnouncer
{
public:
    /** How much is said on its own. Whatever the level, sayNow says the reading when asked. */
    enum class Level
    {
        off,          // nothing, so that the player can listen
        onChange,     // the rule above
        whileDrifting // as onChange, and a drifting note once a second as it moves by a whole cent
    };

    /** What made a sentence due: news (a note appears, changes, enters or leaves the window, or is
        lost; or the notice over the window), a held note drifting, the user asking, or the keyboard
        focus moving or its control's value changing (FocusSpeaker). A newer sentence of any kind
        makes an older drift reading not worth finishing, and a newer focus sentence an older one. */
    enum class Cause
    {
        news,
        drift,
        request,
        focus
    };

    using Sink = std::function<void (const juce::String&, Cause)>;

    /** One look at the reading at the time `nowMs` (ms); a default-constructed note means that no
        pitch is held. Returns true when the sentence changed. */
    bool update (double nowMs, const NoteInfo& note, double windowCents);

    /** Says the reading as it stands, whatever the level; the rule above counts it as said. */
    void sayNow (double nowMs);

    /** Says other words the user asked for, such as a new level, whatever the level. */
    void tell (const juce::String& text) const
    {
        if (sink)
            sink (text, Cause::request);
    }

    /** The reading in words as it stands, "no note" at first. */
    const juce::String& sentence() const noexcept { return current; }

    void setLevel (Level newLevel) noexcept { chosenLevel = newLevel; }
    Level level() const noexcept { return chosenLevel; }

    /** A level in words: as the settings file keeps it, as the menu shows it, and as a screen reader
        hears it when it is chosen. The settings' words are read back from files saved long ago:
        renaming one resets every user's saved choice. */
    struct LevelWords
    {
        Level level;
        const char* setting;
        const char* menu;
        const char* spoken;
    };

    /** Every level, in the order of the enum, which is the order a key steps through them. */
    static constexpr std::array<LevelWords, 3> levels { {
        { Level::off, "off", "Off", "speech: off" },
        { Level::onChange, "onChange", "On change", "speech: on change" },
        { Level::whileDrifting, "whileDrifting", "While drifting as well", "speech: while drifting as well" },
    } };

    static constexpr const LevelWords& wordsFor (Level l) noexcept { return levels[static_cast<size_t> (l)]; }

    /** The level after `l` in the table, back to the first after the last. */
    static Level next (Level l) noexcept;

    /** The level whose settings word this is; an unknown word gives nothing. */
    static std::optional<Level> fromSetting (const juce::String& word);

    void setSink (Sink newSink) { sink = std::move (newSink); }

    static constexpr double minGapMs = 1000.0;   // between any two announcements
    static constexpr double driftGapMs = 2000.0; // between two announcements of the same note drifting, on change
    static constexpr double driftCents = 1.0;    // how far it must drift to be said again

private:
    /** What a sentence says: the note, whether it is in tune, and otherwise the rounded cents with
        their sign. Equal words make equal sentences. */
    struct Words
    {
        bool hasNote = false;
        juce::String name;
        bool inTune = false;
        int cents = 0;
    };

    void say (double nowMs, Cause cause);

    Sink sink;
    Level chosenLevel = Level::onChange;
    Words words;           // the reading as it stands
    double lastCents = 0.; // its deviation, unrounded
    juce::String current = spokenReading ({}, 0.0);
    Words said;             // the reading when it was last said
    double saidCents = 0.0; // its deviation then, unrounded
    double saidMs = -1e9;   // when, in ms
};
