#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

/** The nearest equal-tempered note to a frequency. A default-constructed value means "no note". */
struct NoteInfo
{
    juce::String name;    // pitch class and octave, e.g. "A4", "C#3"
    double nearestHz = 0; // the note's exact frequency under the A4 reference
    double cents = 0;     // deviation from nearestHz; positive is sharp, in [-50, +50)
};

/** Pitch-class names by pitch class (0 = C), sharps only. */
inline constexpr std::array<const char*, 12> noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

/** Names the nearest note of twelve-tone equal temperament to `frequencyHz` against the A4
    reference `a4Hz`. Both must be above 0. Exactly half-way between two notes goes to the upper
    one, at -50 cents. */
NoteInfo noteInfoFor (double frequencyHz, double a4Hz);

/** Whether a deviation of `cents` lies inside an in-tune window of `windowCents` either side of
    the note; the window's edges count as in tune. */
inline bool isInTune (double cents, double windowCents) { return windowCents >= std::abs (cents); }

/** The reading in words, as a screen reader says it: "A4, in tune", "A4, 12 cents sharp",
    "C sharp 3, 1 cent flat"; "no note" for a default-constructed note. Inside the window (as
    isInTune decides, before any rounding) the deviation is not said; outside it the cents are
    rounded to a whole number, halves away from zero. */
juce::String spokenReading (const NoteInfo& note, double windowCents);
