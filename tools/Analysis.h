#pragma once

// orvane-analyze's analysis: the tuner's detector and note naming over a file's mono mix, one
// result per 512-sample hop, and the stable notes among them.

#include "AudioFileReader.h"

#include "editor/NoteNaming.h"
#include "processor/YinPitchDetector.h"

#include <functional>
#include <string>
#include <vector>

namespace Analysis
{
/** The tuner's settings the analysis uses, in the app's units. */
struct Settings
{
    double a4;
    double gate;
    double strictness;
};

struct Hop
{
    double time; // end of the hop, seconds
    PitchResult result;
    NoteInfo note; // for voiced hops
};

struct Result
{
    std::vector<Hop> hops;
    double sampleRate = 0.0;
    double duration = 0.0; // seconds
};

/** Analyses everything the reader holds, the last part hop included, so that a file that ends
    early is found out. On failure returns an error message and leaves `result` incomplete.
    `progress`, if given, hears the share read so far, in per cent. */
std::string run (MonoFileReader& reader, const Settings& settings, Result& result, const std::function<void (int)>& progress = {});

/** A held note: a run of voiced hops naming the same note, bridging unvoiced gaps shorter than
    100 ms, kept when it lasts at least 50 ms. Cents are the median and interquartile spread of
    the run's hops. */
struct Segment
{
    double start, end; // seconds
    std::string note;
    double medianCents, spreadCents, medianHz;
};

std::vector<Segment> segments (const std::vector<Hop>& hops, double sampleRate);
} // namespace Analysis
