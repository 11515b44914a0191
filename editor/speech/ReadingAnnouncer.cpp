/*
 * Decides on each tick whether a tuning reading should be spoken. update() reduces the note to the
 * facts its words depend on, rebuilds the sentence when they change, and compares them with what
 * was last said. News comes before drift, and both end in say(), as does sayNow(), so a requested
 * reading also restarts the gaps.
 */
#include "ReadingAnnouncer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

bool ReadingAnnouncer::update (double nowMs, const NoteInfo& note, double windowCents)
{
    // Compared field by field, without copying the name, so that a tick builds a sentence only
    // when the words change.
    const bool hasNote = note.name.isNotEmpty();
    const bool inTune = hasNote && isInTune (note.cents, windowCents);
    // Zero in tune, so that wobble inside the window changes no words. Outside it, 3.6 and 4.4
    // both give 4.
    const int cents = hasNote && ! inTune ? static_cast<int> (std::lround (note.cents)) : 0;

    const auto sameNote = [&] (const Words& w) { return w.hasNote == hasNote && (! hasNote || w.name == note.name); };
    const auto sameWords = [&] (const Words& w) { return sameNote (w) && w.inTune == inTune && w.cents == cents; };

    const bool changed = ! sameWords (words);
    if (changed)
    {
        words = { hasNote, note.name, inTune, cents };
        current = spokenReading (note, windowCents);
    }
    // Kept unrounded on every tick, for say() to measure later drift from.
    lastCents = note.cents;

    // The sentence is already up to date here, so sayNow() works with announcements off.
    if (chosenLevel == Level::off)
        return changed;

    const double driftGap = chosenLevel == Level::whileDrifting ? minGapMs : driftGapMs;
    // News held back by the gap is not lost: `said` stays as it was, so the next tick finds it
    // again.
    const bool news = ! sameNote (said) || (hasNote && inTune != said.inTune);
    const bool drifted =
        hasNote && ! inTune && ! sameWords (said) && std::abs (note.cents - saidCents) >= driftCents && nowMs - saidMs >= driftGap;

    if (news && nowMs - saidMs >= minGapMs)
        say (nowMs, Cause::news);
    else if (drifted)
        say (nowMs, Cause::drift);

    return changed;
}

void ReadingAnnouncer::sayNow (double nowMs) { say (nowMs, Cause::request); }

void ReadingAnnouncer::say (double nowMs, Cause cause)
{
    said = words;
    saidCents = lastCents;
    saidMs = nowMs;
    if (sink)
        sink (current, cause);
}

// A row for each level, each in the enum's place, so that wordsFor needs no search.
static_assert (
    []
    {
        for (size_t i = 0; i < ReadingAnnouncer::levels.size(); ++i)
            if (ReadingAnnouncer::levels[i].level != static_cast<ReadingAnnouncer::Level> (i))
                return false;
        // The loop alone would pass a list that lacks its last row.
        return ReadingAnnouncer::levels.back().level == ReadingAnnouncer::Level::whileDrifting;
    }(),
    "ReadingAnnouncer::levels lists every level in the enum's order");

// The modulo leads from the last level back to the first.
ReadingAnnouncer::Level ReadingAnnouncer::next (Level l) noexcept { return levels[(static_cast<size_t> (l) + 1) % levels.size()].level; }

std::optional<ReadingAnnouncer::Level> ReadingAnnouncer::fromSetting (const juce::String& word)
{
    for (const auto& words : levels)
        if (word == words.setting)
            return words.level;
    return std::nullopt;
}
