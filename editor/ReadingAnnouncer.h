#pragma once

#include "NoteNaming.h"

#include <functional>
#include <utility>

/** Keeps the tuner's reading in words (spokenReading) and decides when a screen reader hears it.
    It is said at once when a note appears, when the note changes, when it enters or leaves the
    in-tune window, and when it is lost ("no note", once); otherwise, while a held note drifts,
    no more often than every two seconds and only once it has moved by a whole cent since it was
    last said. Never two within a second: a reading that flickers between two notes or across the
    window's edge is said at most once a second, as it stands then. Runs on the message thread;
    the sink hears each sentence as it is to be said, and by default hands it to JUCE, which
    speaks it only while a screen reader is listening. */
class ReadingAnnouncer
{
public:
    using Sink = std::function<void (const juce::String&)>;

    ReadingAnnouncer();

    /** One look at the reading at the time `nowMs` (ms); a default-constructed note means that no
        pitch is held. Returns true when the sentence changed. */
    bool update (double nowMs, const NoteInfo& note, double windowCents);

    /** The reading in words as it stands, "no note" at first. */
    const juce::String& sentence() const noexcept { return current; }

    void setSink (Sink newSink) { sink = std::move (newSink); }

    static constexpr double minGapMs = 1000.0;   // between any two announcements
    static constexpr double driftGapMs = 2000.0; // between two announcements of the same note drifting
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

    Sink sink;
    Words words; // the reading as it stands
    juce::String current = spokenReading ({}, 0.0);
    Words said;             // the reading when it was last said
    double saidCents = 0.0; // its deviation then, unrounded
    double saidMs = -1e9;   // when, in ms
};
