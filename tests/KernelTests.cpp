/*
 * Runs several pitch detectors over identical hops of synthetic audio and demands exactly equal
 * results from each kernel and lag-search mode. One detector, set to the plain kernel over the
 * whole lag range, is the yardstick for the results, and its d' is itself checked against a
 * reference computed directly from a mirrored copy of the sliding window. Detectors carry state
 * from hop to hop, so each is configured, then prepared, then fed every hop in the same order. A
 * second test covers which kernel is chosen by default and which are refused.
 */
#include "TestSignals.h"
#include "processor/YinPitchDetector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <string>

using Kernel = DifferenceFunction::Kernel;

namespace
{
using TestSignals::hop;
// The reference reads up to sample 2047 + maxLag, so the window has to hold at least 2048 + maxLag
// samples.
constexpr int window = YinPitchDetector::windowSize;

/** The slow, obvious normalised difference function, straight from the definition: the
    reference every kernel must match bit for bit. */
std::vector<double> referenceNormalisedDifference (const std::vector<float>& x, int maxLag)
{
    // The index is the lag, so there are maxLag + 1 entries; the clamp keeps room for lag 0 even
    // if maxLag is negative.
    std::vector<double> out (static_cast<size_t> (std::max (maxLag, 0) + 1), 0.0);
    out[0] = 1.0;
    double running = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        double d = 0.0;
        for (int j = 0; j < 2048; ++j)
        {
            // Widening to double before subtracting matters: a float subtraction could round and
            // change the last bits.
            const double diff = static_cast<double> (x[static_cast<size_t> (j)]) - static_cast<double> (x[static_cast<size_t> (j + tau)]);
            d += diff * diff;
        }
        running += d;
        // With d = 2 at lag 1 and d = 4 at lag 2, the entries are 1 * 2 / 2 = 1 and 2 * 4 / 6 =
        // 1.33. While every difference so far is zero, as in silence or DC, the value is 1 instead
        // of 0 / 0.
        out[static_cast<size_t> (tau)] = running > 0.0 ? tau * d / running : 1.0;
    }
    return out;
}

// The name labels failures and also exempts silence from the check that the gate opened.
struct Signal
{
    std::string name;
    std::vector<float> samples;
};

std::vector<Signal> signalsFor (double rate, int hops)
{
    const int n = hops * hop;
    std::vector<Signal> signals;

    for (const double hz : { 30.0, 41.2, 82.41, 110.0, 246.94, 440.0, 659.25, 1046.5, 1318.5, 1600.0 })
        signals.push_back ({ "sine " + std::to_string (hz), TestSignals::sine (hz, rate, n, 0.4, 0.3) });

    // Seeding from the rate makes a failure repeatable. The noise, random and glide signals draw
    // from this one generator in turn, so reordering them changes their samples.
    std::mt19937 rng (static_cast<unsigned> (rate));
    std::normal_distribution<float> gauss (0.0f, 0.2f);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    Signal noise { "noise", std::vector<float> (static_cast<size_t> (n)) };
    for (auto& s : noise.samples)
        s = gauss (rng);
    signals.push_back (noise);

    Signal random { "random", std::vector<float> (static_cast<size_t> (n)) };
    for (auto& s : random.samples)
        s = uniform (rng);
    signals.push_back (random);

    signals.push_back ({ "dc", std::vector<float> (static_cast<size_t> (n), 0.3f) });
    signals.push_back ({ "silence", std::vector<float> (static_cast<size_t> (n), 0.0f) });

    Signal impulses { "impulses", std::vector<float> (static_cast<size_t> (n), 0.0f) };
    for (size_t i = 0; i < impulses.samples.size(); i += 301)
        impulses.samples[i] = 0.9f;
    signals.push_back (impulses);

    // A glide from 50 Hz to 1500 Hz with a tone in noise on top of it.
    Signal glide { "glide", std::vector<float> (static_cast<size_t> (n)) };
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The pitch rises by equal ratios: 50 Hz at the start, about 274 Hz halfway, just under
        // 1500 Hz at the end.
        const double hz = 50.0 * std::pow (30.0, static_cast<double> (i) / n);
        // Summing the phase step by step keeps the wave continuous while its frequency changes.
        phase += TestSignals::twoPi * hz / rate;
        glide.samples[static_cast<size_t> (i)] = static_cast<float> (0.5 * std::sin (phase)) + 0.01f * gauss (rng);
    }
    signals.push_back (glide);

    return signals;
}

} // namespace

// Every kernel this processor runs, each with the whole-range and the early-stopping lag search,
// side by side on the same hops: each one's d' must equal the reference bit for bit as far as it
// computed it, and every result must equal the plain loop's over the whole range.
TEST (DifferenceKernels, EveryPathMatchesThePlainLoopBitForBit)
{
    struct Path
    {
        Kernel kernel;
        bool stopsEarly;
    };
    // The plain kernel appears here only with early stopping, since its whole-range run is the
    // yardstick.
    std::vector<Path> paths { { Kernel::plain, true } };
    for (const auto k : DifferenceFunction::allKernels)
    {
        if (k == Kernel::plain)
            continue;
        if (DifferenceFunction::isSupported (k))
        {
            paths.push_back ({ k, false });
            paths.push_back ({ k, true });
        }
        else
            std::cout << "note: " << DifferenceFunction::name (k) << " is not available on this processor" << std::endl;
    }

    constexpr int hops = 12;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto& signal : signalsFor (rate, hops))
        {
            SCOPED_TRACE (signal.name + " at " + std::to_string (static_cast<int> (rate)) + " Hz");

            YinPitchDetector plain;
            ASSERT_TRUE (plain.setDifferenceKernel (Kernel::plain));
            plain.setStopsEarly (false);
            plain.prepare (rate);

            std::vector<YinPitchDetector> underTest (paths.size());
            for (size_t k = 0; k < paths.size(); ++k)
            {
                ASSERT_TRUE (underTest[k].setDifferenceKernel (paths[k].kernel));
                underTest[k].setStopsEarly (paths[k].stopsEarly);
                underTest[k].prepare (rate);
            }

            // Starts as zeros and is shifted along with the detectors, so the reference sees the
            // samples they should hold.
            std::vector<float> windowSamples (window, 0.0f);
            int passedGate = 0;

            for (int h = 0; h < hops; ++h)
            {
                const float* input = signal.samples.data() + h * hop;
                // Gate and strictness swept across their ranges, hop by hop.
                const float gate = -80.0f + 50.0f * static_cast<float> (h % 5) / 4.0f;
                // The gate takes five values from -80 to -30 dB and the strictness four from 0.40
                // to 0.95. As 5 and 4 share no factor, the 12 hops give 12 different pairs.
                const float strictness = 0.40f + 0.55f * static_cast<float> (h % 4) / 3.0f;

                const auto b = plain.process (input, gate, strictness);
                // The old and new ranges overlap when the window is longer than two hops, hence
                // memmove.
                std::memmove (windowSamples.data(), windowSamples.data() + hop, (window - hop) * sizeof (float));
                std::memcpy (windowSamples.data() + window - hop, input, hop * sizeof (float));

                const bool gateOpen = b.levelDb >= gate;
                std::vector<double> expected;
                if (gateOpen)
                {
                    ++passedGate;
                    expected = referenceNormalisedDifference (windowSamples, plain.getMaxLag());
                    ASSERT_EQ (plain.getComputedLags(), plain.getMaxLag());
                    // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
                    ASSERT_EQ (std::memcmp (plain.getNormalisedDifference(), expected.data(), expected.size() * sizeof (double)), 0)
                        << "plain d' differs from the reference at hop " << h;
                }

                for (size_t k = 0; k < paths.size(); ++k)
                {
                    SCOPED_TRACE (std::string (DifferenceFunction::name (paths[k].kernel)) +
                                  (paths[k].stopsEarly ? ", stopping early" : ""));
                    auto& d = underTest[k];
                    const auto a = d.process (input, gate, strictness);

                    ASSERT_EQ (a.levelDb, b.levelDb) << "hop " << h;
                    ASSERT_EQ (a.voiced, b.voiced) << "hop " << h;
                    ASSERT_EQ (a.frequencyHz, b.frequencyHz) << "hop " << h;
                    ASSERT_EQ (a.confidence, b.confidence) << "hop " << h;

                    if (gateOpen)
                    {
                        const int computed = d.getComputedLags();
                        if (! paths[k].stopsEarly)
                        {
                            ASSERT_EQ (computed, d.getMaxLag());
                        }
                        ASSERT_GE (computed, 0);
                        ASSERT_LE (computed, d.getMaxLag());
                        // An early stop leaves later lags uncomputed, so only lags 0 to computed
                        // are compared: 40 computed lags mean 41 doubles.
                        ASSERT_EQ (std::memcmp (d.getNormalisedDifference(), expected.data(),
                                                static_cast<size_t> (computed + 1) * sizeof (double)),
                                   0)
                            << "d' differs from the reference at hop " << h;
                    }
                }
            }

            // Without this, a signal that stayed below the gate would pass with no d' compared.
            // Silence is exempt because zeros need not open it.
            if (signal.name != "silence")
            {
                EXPECT_GT (passedGate, 0) << "the comparison never reached the difference function";
            }
        }
    }
}

TEST (DifferenceKernelChoice, TheFastestAvailableIsTheDefaultAndUnsupportedOnesAreRefused)
{
    YinPitchDetector d;
    // Has to come before the loop below, which changes the detector's kernel.
    EXPECT_EQ (d.getDifferenceKernel(), DifferenceFunction::fastest());
    EXPECT_TRUE (DifferenceFunction::isSupported (DifferenceFunction::fastest()));

    for (const auto k : DifferenceFunction::allKernels)
    {
        const bool supported = DifferenceFunction::isSupported (k);
        // The setter's return value and the null or non-null lookup must both agree with
        // isSupported, so the test holds on any processor.
        EXPECT_EQ (d.setDifferenceKernel (k), supported) << DifferenceFunction::name (k);
        EXPECT_EQ (DifferenceFunction::get (k) != nullptr, supported);
        if (supported)
        {
            EXPECT_EQ (d.getDifferenceKernel(), k);
        }
    }
}
