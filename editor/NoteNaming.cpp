#include "NoteNaming.h"

#include <cmath>

NoteInfo noteInfoFor (double frequencyHz, double a4Hz)
{
    // MIDI note numbers: 69 is A4, 60 is C4; lround takes halves away from zero.
    const long n = std::lround (12.0 * std::log2 (frequencyHz / a4Hz) + 69.0);

    NoteInfo info;
    info.nearestHz = std::pow (2.0, static_cast<double> (n - 69) / 12.0) * a4Hz;
    info.cents = 1200.0 * std::log2 (frequencyHz / info.nearestHz);

    // Octaves change between B and C; floor division keeps that true below note 0 as well.
    const auto octave = static_cast<int> ((n >= 0 ? n / 12 : (n - 11) / 12) - 1);
    const auto pitchClass = static_cast<size_t> (((n % 12) + 12) % 12);
    info.name = juce::String (noteNames[pitchClass]) + juce::String (octave);
    return info;
}

juce::String spokenReading (const NoteInfo& note, double windowCents)
{
    if (note.name.isEmpty())
        return "no note";

    // "C#3" read aloud is a guess at the number sign; the sharp is said as a word.
    const auto name = note.name.replace ("#", " sharp ");
    if (isInTune (note.cents, windowCents))
        return name + ", in tune";

    const auto size = static_cast<int> (std::lround (std::abs (note.cents)));
    return name + ", " + juce::String (size) + (size == 1 ? " cent " : " cents ") + (note.cents > 0.0 ? "sharp" : "flat");
}
