#pragma once

#include "DifferenceFunction.h"

#include <array>
#include <cstdint>

/** One decision of the detector for one hop. */
struct PitchResult
{
    bool voiced = false;
    float frequencyHz = 0.0f; // Hz; 0 when not voiced
    float confidence = 0.0f;  // 1 - d'(lag), 0..1; 0 when not voiced
    float levelDb = -140.0f;  // RMS of the whole window in dBFS, never below -140
};

/** Monophonic pitch detector after de Cheveigné & Kawahara, "YIN, a fundamental frequency
    estimator for speech and music" (JASA 111(4), 2002): squared-difference function, cumulative
    mean normalisation, absolute threshold and parabolic interpolation over a sliding window of
    the last 4096 samples, fed in hops of 512.

    A level gate stands in front of the analysis; behind it an acceptance stage keeps results
    within 40..1500 Hz, demands a minimum confidence and, for a detection that fails those tests
    shortly after an accepted one, folds octave errors back onto the last accepted frequency.

    Plain arithmetic over the object's own arrays: no allocation after construction, no locks,
    no JUCE. One thread at a time.
*/
class YinPitchDetector
{
public:
    static constexpr int windowSize = 4096;
    static constexpr int hopSize = 512;
    /** The difference function integrates over half the window, which also caps the lag so that
        the lagged segment never runs past the newest sample. */
    static constexpr int integrationLength = DifferenceFunction::integrationLength;
    static_assert (integrationLength == windowSize / 2);
    static constexpr int lagCap = integrationLength;

    static constexpr float minFrequencyHz = 40.0f;
    static constexpr float maxFrequencyHz = 1500.0f;
    static constexpr float silenceDb = -140.0f;

    /** Sets the rate, clears the window and forgets the last accepted frequency. */
    void prepare (double newSampleRate) noexcept;

    /** Consumes exactly hopSize samples that follow those of the previous call. */
    PitchResult process (const float* hop, float gateDb, float strictness) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    float getLastFrequency() const noexcept { return lastFrequency; }
    int32_t getSamplesSinceAccept() const noexcept { return samplesSinceAccept; }

    /** d'(tau) for tau = 0..getComputedLags(), as written by the last hop that passed the gate.
        Entries beyond that are left over from earlier hops. */
    const double* getNormalisedDifference() const noexcept { return cmnd.data(); }

    /** The largest lag whose d' the last hop computed: 0 when the gate closed, getMaxLag() when it
        searched the whole range, less when the lag search stopped early. */
    int getComputedLags() const noexcept { return computedLags; }

    /** Lags per block of the early-stopping search: d' is computed block by block and the search
        stops once its answer no longer depends on the lags above. */
    static constexpr int lagBlock = 64;

    /** Whether the lag search stops early (the default). Off, every hop computes d' over the whole
        range first; the results are identical either way. */
    void setStopsEarly (bool shouldStopEarly) noexcept { stopsEarly = shouldStopEarly; }
    bool getStopsEarly() const noexcept { return stopsEarly; }

    /** Chooses how the difference function is computed. Every kernel gives identical results;
        the fastest one this processor runs is chosen at construction. Returns false, and keeps
        the current kernel, if the processor cannot run the one asked for. */
    bool setDifferenceKernel (DifferenceFunction::Kernel kernel) noexcept;
    DifferenceFunction::Kernel getDifferenceKernel() const noexcept { return kernel; }

    /** The lag search over d'(firstLag..lastLag): the first lag below the absolute threshold,
        walked down to its local minimum, or else the global minimum. -1 when the range is empty. */
    static int chooseLag (const double* normalisedDifference, int firstLag, int lastLag) noexcept;

    /** The smallest d' over firstLag..lastLag; of equal minima the smallest lag. -1 when the range
        is empty or nothing lies below 1e9. */
    static int globalMinimum (const double* normalisedDifference, int firstLag, int lastLag) noexcept;

private:
    friend struct YinPitchDetectorProbe; // tests drive the acceptance stage directly

    /** The acceptance stage: the direct test and, failing it, the octave-folding continuity path.
        `frequency` and `confidence` come from the lag choice of the current hop. */
    PitchResult accept (float frequency, float confidence, float strictness, PitchResult result) noexcept;

    /** Computes and normalises d'(firstLag..lastLag), carrying the running sum. */
    void normalisedDifference (int firstLag, int lastLag, double& running) noexcept;

    /** The lag search of chooseLag, with d' computed block by block only as far as it looks. */
    int chooseLagStoppingEarly() noexcept;

    static constexpr int32_t noAcceptanceYet = int32_t { 1 } << 30;

    double sampleRate = 48000.0;
    std::array<float, windowSize> analysisWindow {};
    // cmnd first receives d(tau) from the kernel and is then normalised in place. Both arrays
    // carry the kernels' padding; the samples beyond the window stay zero.
    alignas (64) std::array<double, lagCap + 1 + DifferenceFunction::padding> cmnd {};
    alignas (64) std::array<double, windowSize + DifferenceFunction::padding> windowSamples {};
    int minLag = 2;
    int maxLag = lagCap;
    float lastFrequency = 0.0f;
    int32_t samplesSinceAccept = noAcceptanceYet;
    int computedLags = 0;
    bool stopsEarly = true;

    DifferenceFunction::Kernel kernel = DifferenceFunction::fastest();
    DifferenceFunction::Function difference = DifferenceFunction::get (kernel);
};
