#include "YinPitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double absoluteThreshold = 0.1; // d' below this ends the lag search early
constexpr double holdSeconds = 0.8;       // how long an accepted pitch can rescue octave errors
constexpr float relaxedStrictnessDrop = 0.25f;
constexpr float relaxedStrictnessFloor = 0.35f;
constexpr double maxFoldCents = 80.0;

/** Integer part of a double, saturated to the int range (NaN reads as 0), so that absurd sample
    rates cannot make the conversion undefined. */
int truncateToInt (double x) noexcept
{
    if (! (x > static_cast<double> (std::numeric_limits<int>::min())))
        return x != x ? 0 : std::numeric_limits<int>::min();

    if (x >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();

    return static_cast<int> (x);
}
} // namespace

void YinPitchDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    analysisWindow.fill (0.0f);
    lastFrequency = 0.0f;
    samplesSinceAccept = noAcceptanceYet;

    minLag = std::max (2, truncateToInt (sampleRate / maxFrequencyHz));
    const int periodsToMinimum = truncateToInt (sampleRate / minFrequencyHz);
    maxLag = periodsToMinimum >= lagCap ? lagCap : periodsToMinimum + 1;
}

PitchResult YinPitchDetector::process (const float* hop, float gateDb, float strictness) noexcept
{
    // Slide the window by one hop; the newest samples go to the end.
    std::memmove (analysisWindow.data(), analysisWindow.data() + hopSize, (windowSize - hopSize) * sizeof (float));
    std::memcpy (analysisWindow.data() + (windowSize - hopSize), hop, hopSize * sizeof (float));

    // Saturates instead of wrapping: a count this large already means "long ago".
    samplesSinceAccept = samplesSinceAccept > std::numeric_limits<int32_t>::max() - hopSize ? std::numeric_limits<int32_t>::max()
                                                                                            : samplesSinceAccept + hopSize;

    PitchResult result;

    double sumOfSquares = 0.0;
    for (const float sample : analysisWindow)
    {
        const auto s = static_cast<double> (sample);
        sumOfSquares += s * s;
    }

    // A NaN or infinite sample (a faulty driver or host) makes the whole window meaningless: report
    // it as no pitch at the silence floor, never as a non-finite number. Once the bad samples have
    // slid out of the window, analysis is normal again.
    if (! std::isfinite (sumOfSquares))
    {
        result.levelDb = silenceDb;
        return result;
    }

    const double rms = std::sqrt (sumOfSquares / windowSize);
    result.levelDb = static_cast<float> (20.0 * std::log10 (std::max (rms, 1e-7)));

    computedLags = 0;
    if (result.levelDb < gateDb)
        return result;

    for (size_t i = 0; i < analysisWindow.size(); ++i)
        windowSamples[i] = static_cast<double> (analysisWindow[i]);

    int lag = -1;
    if (stopsEarly)
    {
        lag = chooseLagStoppingEarly();
    }
    else
    {
        double running = 0.0;
        normalisedDifference (1, maxLag, running);
        lag = chooseLag (cmnd.data(), minLag, maxLag);
    }

    // A lag at the top of the range is the edge of the search, not a bracketed minimum: the period
    // lies at or beyond it, so any frequency derived from it would name a wrong note.
    if (lag < 0 || lag >= maxLag)
        return result;

    const double centre = cmnd[static_cast<size_t> (lag)];
    const auto confidence = static_cast<float> (std::clamp (1.0 - centre, 0.0, 1.0));

    // Parabolic interpolation; minLag >= 2 and lag < maxLag, so both neighbours exist.
    double refined = lag;
    const double left = cmnd[static_cast<size_t> (lag - 1)];
    const double right = cmnd[static_cast<size_t> (lag + 1)];
    const double denominator = (left - 2.0 * centre) + right;

    if (std::abs (denominator) > 1e-12)
        refined = lag + 0.5 * (left - right) / denominator;

    const auto frequency = static_cast<float> (sampleRate / refined);
    return accept (frequency, confidence, strictness, result);
}

void YinPitchDetector::normalisedDifference (int firstLag, int lastLag, double& running) noexcept
{
    if (firstLag == 1)
        cmnd[0] = 1.0;

    difference (windowSamples.data(), firstLag, lastLag, cmnd.data());

    for (int tau = firstLag; tau <= lastLag; ++tau)
    {
        const double d = cmnd[static_cast<size_t> (tau)];
        running += d;
        cmnd[static_cast<size_t> (tau)] = running > 0.0 ? tau * d / running : 1.0;
    }

    computedLags = std::max (computedLags, lastLag);
}

int YinPitchDetector::chooseLagStoppingEarly() noexcept
{
    // The same search as chooseLag, carried across blocks: the threshold scan and the walk read
    // only lags already computed, and the walk has stopped for good once it stops below the top
    // of what is computed (the refinement's right neighbour is then known too).
    if (minLag > maxLag)
        return -1;

    const double* d = cmnd.data();
    double running = 0.0;
    int tau = minLag;
    bool belowThreshold = false;

    for (int first = 1; first <= maxLag; first += lagBlock)
    {
        const int last = std::min (first + lagBlock - 1, maxLag);
        normalisedDifference (first, last, running);

        if (! belowThreshold)
        {
            for (; tau <= last; ++tau)
            {
                if (d[tau] < absoluteThreshold)
                {
                    belowThreshold = true;
                    break;
                }
            }
        }

        if (belowThreshold)
        {
            while (tau + 1 <= last && d[tau + 1] < d[tau])
                ++tau;

            if (tau < last || last == maxLag)
                return tau;
        }
    }

    return globalMinimum (d, minLag, maxLag);
}

bool YinPitchDetector::setDifferenceKernel (DifferenceFunction::Kernel newKernel) noexcept
{
    const auto function = DifferenceFunction::get (newKernel);
    if (function == nullptr)
        return false;

    kernel = newKernel;
    difference = function;
    return true;
}

int YinPitchDetector::chooseLag (const double* normalisedDifference, int firstLag, int lastLag) noexcept
{
    const double* d = normalisedDifference;

    // The first dip below the absolute threshold, followed down to the bottom of its valley.
    for (int tau = firstLag; tau <= lastLag; ++tau)
    {
        if (d[tau] < absoluteThreshold)
        {
            while (tau + 1 <= lastLag && d[tau + 1] < d[tau])
                ++tau;

            return tau;
        }
    }

    return globalMinimum (d, firstLag, lastLag);
}

int YinPitchDetector::globalMinimum (const double* normalisedDifference, int firstLag, int lastLag) noexcept
{
    const double* d = normalisedDifference;
    int lag = -1;
    double best = 1e9;
    for (int tau = firstLag; tau <= lastLag; ++tau)
    {
        if (d[tau] < best)
        {
            best = d[tau];
            lag = tau;
        }
    }

    return lag;
}

PitchResult YinPitchDetector::accept (float frequency, float confidence, float strictness, PitchResult result) noexcept
{
    const bool direct = frequency >= minFrequencyHz && frequency <= maxFrequencyHz && confidence >= strictness;

    if (! direct)
    {
        if (frequency <= 0.0f)
            return result;

        const float relaxed = std::max (strictness - relaxedStrictnessDrop, relaxedStrictnessFloor);
        if (confidence < relaxed || lastFrequency <= 0.0f)
            return result;

        if (static_cast<double> (samplesSinceAccept) > std::trunc (sampleRate * holdSeconds))
            return result;

        const double octaves = std::round (std::log2 (static_cast<double> (lastFrequency) / frequency));
        const double candidate = std::pow (2.0, octaves) * frequency;

        if (std::abs (1200.0 * std::log2 (candidate / lastFrequency)) > maxFoldCents)
            return result;

        if (candidate < minFrequencyHz || candidate > maxFrequencyHz)
            return result;

        frequency = static_cast<float> (candidate);
    }

    if (! (frequency > 0.0f) || ! std::isfinite (frequency))
        return result;

    lastFrequency = frequency;
    samplesSinceAccept = 0;
    result.voiced = true;
    result.frequencyHz = frequency;
    result.confidence = confidence;
    return result;
}
