#pragma once

#include "processor/YinPitchDetector.h"

#include <cmath>
#include <functional>
#include <vector>

/** Test signals, generated sample by sample so that consecutive hops join without a seam. */
namespace TestSignals
{
constexpr double twoPi = 6.283185307179586476925286766559;
inline constexpr int hop = YinPitchDetector::hopSize; // samples the detector advances by

inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, double amplitude = 0.5, double phase = 0.0)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    for (int n = 0; n < numSamples; ++n)
        out[static_cast<size_t> (n)] = static_cast<float> (amplitude * std::sin (twoPi * frequency * n / sampleRate + phase));
    return out;
}

inline double dbfs (double linear) { return 20.0 * std::log10 (linear); }

inline double cents (double frequency, double reference) { return 1200.0 * std::log2 (frequency / reference); }

/** Feeds consecutive hops of `signal` to the detector and returns one result per whole hop. */
inline std::vector<PitchResult> runHops (YinPitchDetector& detector, const std::vector<float>& signal, float gateDb, float strictness)
{
    std::vector<PitchResult> results;
    for (size_t start = 0; start + YinPitchDetector::hopSize <= signal.size(); start += YinPitchDetector::hopSize)
        results.push_back (detector.process (signal.data() + start, gateDb, strictness));
    return results;
}
} // namespace TestSignals
