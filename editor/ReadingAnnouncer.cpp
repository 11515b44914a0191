/*
 * Each tick's note is boiled down to words and compared with two records: the words as they stand,
 * which tell whether the sentence is rebuilt, and those last said, which tell whether the sink
 * hears it.
 */
#include "ReadingAnnouncer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

ReadingAnnouncer::ReadingAnnouncer() :
    sink ([] (const juce::String& text)
          { juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium); })
{
}

bool ReadingAnnouncer::update (double nowMs, const NoteInfo& note, double windowCents)
{
    // Compared field by field, without copying the name, so that a tick builds a sentence only
    // when the words change.
    const bool hasNote = note.name.isNotEmpty();
    const bool inTune = hasNote && isInTune (note.cents, windowCents);
    // Zero while in tune, so wobble inside the window leaves the words unchanged.
    const int cents = hasNote && ! inTune ? static_cast<int> (std::lround (note.cents)) : 0;

    const auto sameNote = [&] (const Words& w) { return w.hasNote == hasNote && (! hasNote || w.name == note.name); };
    const auto sameWords = [&] (const Words& w) { return sameNote (w) && w.inTune == inTune && w.cents == cents; };

    const bool changed = ! sameWords (words);
    if (changed)
    {
        words = { hasNote, note.name, inTune, cents };
        current = spokenReading (note, windowCents);
    }

    // Judged against what was last said, so news held back by the minimum gap stays due, unless
    // the reading returns first.
    const bool news = ! sameNote (said) || (hasNote && inTune != said.inTune);
    // Unrounded cents: out of tune, 4.4 to 4.6 changes the words but is no drift.
    const bool drifted =
        hasNote && ! inTune && ! sameWords (said) && std::abs (note.cents - saidCents) >= driftCents && nowMs - saidMs >= driftGapMs;

    if ((news && nowMs - saidMs >= minGapMs) || drifted)
    {
        said = words;
        saidCents = note.cents;
        saidMs = nowMs;
        if (sink)
            sink (current);
    }

    return changed;
}
