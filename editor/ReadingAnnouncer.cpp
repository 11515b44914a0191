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
    // Compared field by field, so that a tick builds a sentence only when the words change.
    Words reading;
    reading.hasNote = note.name.isNotEmpty();
    if (reading.hasNote)
    {
        reading.name = note.name;
        reading.inTune = isInTune (note.cents, windowCents);
        if (! reading.inTune)
            reading.cents = static_cast<int> (std::lround (note.cents));
    }

    const bool changed = ! (reading == words);
    if (changed)
    {
        words = reading;
        current = spokenReading (note, windowCents);
    }

    const bool news = reading.hasNote != said.hasNote || (reading.hasNote && (reading.name != said.name || reading.inTune != said.inTune));
    const bool drifted = reading.hasNote && ! reading.inTune && ! (reading == said) && std::abs (note.cents - saidCents) >= driftCents &&
                         nowMs - saidMs >= driftGapMs;

    if ((news && nowMs - saidMs >= minGapMs) || drifted)
    {
        said = reading;
        saidCents = note.cents;
        saidMs = nowMs;
        if (sink)
            sink (current);
    }

    return changed;
}
