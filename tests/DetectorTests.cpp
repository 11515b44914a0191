#include "TestSignals.h"
#include "processor/ParameterTable.h"
#include "processor/YinPitchDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string>

using namespace TestSignals;

/** Reaches the acceptance stage directly, so that detections of a chosen frequency and
    confidence can be tried without having to synthesise a signal that yields them. */
struct YinPitchDetectorProbe
{
    static PitchResult accept (YinPitchDetector& d, float frequency, float confidence, float strictness)
    {
        return d.accept (frequency, confidence, strictness, PitchResult {});
    }

    /** Overwrites every stored d', so that a hop reading an entry it did not compute shows. */
    static void poisonNormalisedDifference (YinPitchDetector& d, double value) { d.cmnd.fill (value); }
};

namespace
{
constexpr float defaultGate = Parameters::gate.defaultValue;
constexpr float defaultStrictness = Parameters::strict.defaultValue;
using TestSignals::hop;

const std::vector<float> silentHop (hop, 0.0f);

void feedSilence (YinPitchDetector& d, int hops)
{
    for (int i = 0; i < hops; ++i)
        d.process (silentHop.data(), defaultGate, defaultStrictness);
}
} // namespace

//==============================================================================
struct LagLimitCase
{
    double sampleRate;
    int minLag, maxLag;
};

class LagLimits : public ::testing::TestWithParam<LagLimitCase>
{
};

TEST_P (LagLimits, FollowTheSampleRate)
{
    YinPitchDetector d;
    d.prepare (GetParam().sampleRate);
    EXPECT_EQ (d.getMinLag(), GetParam().minLag);
    EXPECT_EQ (d.getMaxLag(), GetParam().maxLag);
}

INSTANTIATE_TEST_SUITE_P (Rates, LagLimits,
                          ::testing::Values (LagLimitCase { 0, 2, 1 }, LagLimitCase { 39, 2, 1 }, LagLimitCase { 44100, 29, 1103 },
                                             LagLimitCase { 48000, 32, 1201 }, LagLimitCase { 81880, 54, 2048 },
                                             LagLimitCase { 88200, 58, 2048 }, LagLimitCase { 96000, 64, 2048 },
                                             LagLimitCase { 192000, 128, 2048 }),
                          [] (const auto& info) { return "Hz" + std::to_string (static_cast<int> (info.param.sampleRate)); });

//==============================================================================
TEST (DetectorLevel, SilenceReadsMinus140AndIsUnvoicedForEveryGate)
{
    YinPitchDetector d;
    d.prepare (48000);
    YinPitchDetectorProbe::accept (d, 220.0f, 0.95f, defaultStrictness);

    for (float gate = -80.0f; gate <= -30.0f; gate += 1.0f)
    {
        const auto r = d.process (silentHop.data(), gate, defaultStrictness);
        EXPECT_EQ (r.levelDb, -140.0f);
        EXPECT_FALSE (r.voiced);
        EXPECT_EQ (r.frequencyHz, 0.0f);
        EXPECT_EQ (r.confidence, 0.0f);
    }

    EXPECT_EQ (d.getLastFrequency(), 220.0f) << "silence must not forget the last accepted pitch";
    EXPECT_EQ (d.getSamplesSinceAccept(), 51 * hop);
}

TEST (DetectorLevel, ALevelEqualToTheGatePassesAndOneJustAboveItDoesNot)
{
    const auto tone = sine (440.0, 48000.0, 12 * hop, 0.01);

    YinPitchDetector probe;
    probe.prepare (48000);
    const float level = runHops (probe, tone, -140.0f, defaultStrictness).back().levelDb;

    for (const auto& [gate, passes] : { std::pair { level, true }, std::pair { std::nextafter (level, 0.0f), false } })
    {
        YinPitchDetector d;
        d.prepare (48000);
        const auto results = runHops (d, tone, gate, defaultStrictness);
        EXPECT_EQ (results.back().levelDb, level);
        EXPECT_EQ (results.back().voiced, passes) << "gate " << gate;
    }
}

//==============================================================================
// A steady 440 Hz sine at 48 kHz into a freshly prepared detector, hop by hop.
TEST (DetectorSine, The440HzStoryHopByHop)
{
    for (const double amplitude : { 0.5, 0.05 })
    {
        SCOPED_TRACE (amplitude);
        YinPitchDetector d;
        d.prepare (48000);
        const auto results = runHops (d, sine (440.0, 48000.0, 20 * hop, amplitude), defaultGate, defaultStrictness);
        const double fullLevel = dbfs (amplitude / std::sqrt (2.0));

        // One hop of tone in an otherwise empty window: an eighth of the energy, -9.03 dB.
        EXPECT_NEAR (results[0].levelDb, fullLevel - 9.031, 0.1);

        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE (results[static_cast<size_t> (i)].voiced) << "hop " << i + 1;

        for (size_t i = 7; i < results.size(); ++i)
        {
            SCOPED_TRACE ("hop " + std::to_string (i + 1));
            ASSERT_TRUE (results[i].voiced);
            EXPECT_NEAR (results[i].frequencyHz, 440.0, 0.03);
            EXPECT_GT (results[i].confidence, 0.99f);
            EXPECT_NEAR (results[i].levelDb, fullLevel, 0.01);
        }
    }
}

TEST (DetectorSine, QuieterCopyGivesTheSameDecisionsTwentyDecibelsLower)
{
    YinPitchDetector loud, quiet;
    loud.prepare (48000);
    quiet.prepare (48000);
    const auto a = runHops (loud, sine (440.0, 48000.0, 20 * hop, 0.5), defaultGate, defaultStrictness);
    const auto b = runHops (quiet, sine (440.0, 48000.0, 20 * hop, 0.05), defaultGate, defaultStrictness);

    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].voiced, b[i].voiced) << "hop " << i + 1;
        EXPECT_NEAR (a[i].levelDb - b[i].levelDb, 20.0, 0.01) << "hop " << i + 1;
    }
}

TEST (DetectorSine, ConstantInputIsNeverAPitch)
{
    const std::vector<float> dc (static_cast<size_t> (12 * hop), 0.25f);

    for (float strictness = 0.40f; strictness <= 0.951f; strictness += 0.05f)
    {
        YinPitchDetector d;
        d.prepare (48000);
        const auto results = runHops (d, dc, defaultGate, strictness);

        for (const auto& r : results)
            EXPECT_FALSE (r.voiced) << "strictness " << strictness;

        EXPECT_NEAR (results.back().levelDb, dbfs (0.25), 1e-4);
        for (int tau = 1; tau <= d.getMaxLag(); ++tau)
            ASSERT_EQ (d.getNormalisedDifference()[tau], 1.0) << "lag " << tau;
    }
}

//==============================================================================
struct RangeCase
{
    const char* name;
    double sampleRate, frequency;
    bool reported;
    double toleranceCents = 0.0;
};

class DetectorRange : public ::testing::TestWithParam<RangeCase>
{
};

// Whether a steady sine is reported once the window is full of it. The 41.2 Hz string at 96 kHz
// has its period beyond the largest lag: the search ends on the edge of its range there, and
// such a lag must not be turned into a (wrong) note.
TEST_P (DetectorRange, SteadySineAtTheEdgesOfTheRange)
{
    const auto& c = GetParam();
    YinPitchDetector d;
    d.prepare (c.sampleRate);
    const auto results = runHops (d, sine (c.frequency, c.sampleRate, 40 * hop, 0.5), defaultGate, defaultStrictness);

    for (size_t i = 10; i < results.size(); ++i)
    {
        SCOPED_TRACE ("hop " + std::to_string (i + 1));
        // Windows holding a fraction of a cycle more or less read a little off the sine's RMS.
        EXPECT_NEAR (results[i].levelDb, dbfs (0.5 / std::sqrt (2.0)), 0.6);
        ASSERT_EQ (results[i].voiced, c.reported) << "reported at " << results[i].frequencyHz;
        if (c.reported)
        {
            EXPECT_NEAR (cents (results[i].frequencyHz, c.frequency), 0.0, c.toleranceCents);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Edges, DetectorRange,
    ::testing::Values (RangeCase { "Hz40At48k", 48000, 40.0, true, 0.2 }, RangeCase { "Hz39At48k", 48000, 39.0, false },
                       RangeCase { "Hz1500At48k", 48000, 1500.0, false },
                       // Parabolic interpolation over a 34-sample period is good to a cent.
                       RangeCase { "Hz1400At48k", 48000, 1400.0, true, 1.0 }, RangeCase { "Hz41p2At44k1", 44100, 41.2, true, 0.2 },
                       RangeCase { "Hz41p2At96k", 96000, 41.2, false }, RangeCase { "Hz50At96k", 96000, 50.0, true, 0.2 },
                       RangeCase { "Hz82p41At192k", 192000, 82.41, false }, RangeCase { "Hz110At192k", 192000, 110.0, true, 0.2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DetectorRange, SampleRatesBelow40HzNeverReportButStillMeasure)
{
    for (const double rate : { 0.0, 39.0 })
    {
        YinPitchDetector d;
        d.prepare (rate);
        const auto results = runHops (d, sine (1.0, 8.0, 12 * hop, 0.5), defaultGate, defaultStrictness);
        for (const auto& r : results)
            EXPECT_FALSE (r.voiced);
        EXPECT_NEAR (results.back().levelDb, dbfs (0.5 / std::sqrt (2.0)), 0.1);
    }
}

//==============================================================================
// The lag search computes d' block by block and stops once its answer is known. Each case ends on
// the edge named, checked on the whole-range d' of a reference; every hop's result must be that
// of the whole-range search, for every kernel, with every d' entry poisoned before each hop so
// that reading one the hop did not compute would change the result.
struct EarlyStopCase
{
    const char* name;
    double sampleRate;
    std::vector<float> (*signal) (double sampleRate);
    int lastLag;                     // the lag the search chooses on the last hop
    int lastComputed;                // how far the early search computes d' on the last hop
    bool noneBelowThreshold = false; // the last hop takes the global minimum over the whole range
};

void PrintTo (const EarlyStopCase& c, std::ostream* os) { *os << c.name; }

class DetectorEarlyStop : public ::testing::TestWithParam<EarlyStopCase>
{
};

namespace
{
constexpr int earlyStopHops = 16;

std::vector<float> whiteNoise (int samples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> out (static_cast<size_t> (samples));
    for (auto& s : out)
        s = uniform (rng);
    return out;
}

std::vector<float> toneThenNoiseThenTone (double rate)
{
    // 440 Hz stops early; noise searches everything; the last hops stop early again.
    auto out = sine (440.0, rate, 8 * hop, 0.4);
    const auto noise = whiteNoise (4 * hop, 7);
    out.insert (out.end(), noise.begin(), noise.end());
    const auto bass = sine (82.41, rate, 8 * hop, 0.4);
    out.insert (out.end(), bass.begin(), bass.end());
    const auto tone = sine (440.0, rate, 8 * hop, 0.4);
    out.insert (out.end(), tone.begin(), tone.end());
    return out;
}
} // namespace

TEST_P (DetectorEarlyStop, GivesTheWholeRangeResultHopByHop)
{
    const auto& c = GetParam();
    const auto input = c.signal (c.sampleRate);
    const auto hops = static_cast<int> (input.size()) / hop;

    for (const auto kernel : DifferenceFunction::allKernels)
    {
        YinPitchDetector early;
        if (! early.setDifferenceKernel (kernel))
            continue;
        SCOPED_TRACE (DifferenceFunction::name (kernel));

        YinPitchDetector whole;
        whole.setStopsEarly (false);
        whole.prepare (c.sampleRate);
        early.prepare (c.sampleRate);
        ASSERT_TRUE (early.getStopsEarly());

        for (int h = 0; h < hops; ++h)
        {
            const float* samples = input.data() + h * hop;
            YinPitchDetectorProbe::poisonNormalisedDifference (early, h % 2 == 0 ? -1.0 : 0.05);
            const auto expected = whole.process (samples, defaultGate, defaultStrictness);
            const auto r = early.process (samples, defaultGate, defaultStrictness);

            ASSERT_EQ (r.voiced, expected.voiced) << "hop " << h;
            ASSERT_EQ (r.frequencyHz, expected.frequencyHz) << "hop " << h;
            ASSERT_EQ (r.confidence, expected.confidence) << "hop " << h;
            ASSERT_EQ (r.levelDb, expected.levelDb) << "hop " << h;
        }

        EXPECT_EQ (YinPitchDetector::chooseLag (whole.getNormalisedDifference(), whole.getMinLag(), whole.getMaxLag()), c.lastLag);
        EXPECT_EQ (early.getComputedLags(), c.lastComputed);

        const double* d = whole.getNormalisedDifference();
        EXPECT_EQ (*std::min_element (d + whole.getMinLag(), d + whole.getMaxLag() + 1) >= 0.1, c.noneBelowThreshold);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Edges, DetectorEarlyStop,
    ::testing::Values (
        // 109-sample period: two blocks of 64 lags out of 1201.
        EarlyStopCase { "A4", 48000, [] (double r) { return sine (440.0, r, earlyStopHops * hop, 0.4); }, 109, 128 },
        // A 64-sample period: the walk stops on the last lag of the first block and needs d'(65).
        EarlyStopCase { "WalkStopsOnABlocksLastLag", 48000, [] (double r) { return sine (750.0, r, earlyStopHops * hop, 0.4); }, 64, 128 },
        // A period of 129.5: the walk crosses from the second block into the third.
        EarlyStopCase { "WalkCrossesIntoTheNextBlock", 48000, [] (double r) { return sine (48000.0 / 129.5, r, earlyStopHops * hop, 0.4); },
                        129, 192 },
        // The period lies beyond the range: the walk runs to maxLag, which is not a note.
        EarlyStopCase { "WalkRunsToMaxLag", 48000, [] (double r) { return sine (39.0, r, earlyStopHops * hop, 0.4); }, 1201, 1201 },
        // Period 31.6: d' is already below the threshold at minLag, where the scan starts.
        EarlyStopCase { "FirstLagBelowThresholdIsMinLag", 48000, [] (double r) { return sine (1520.0, r, earlyStopHops * hop, 0.4); }, 32,
                        64 },
        // Nothing below the threshold: the global minimum over the whole range.
        EarlyStopCase { "NoiseTakesTheGlobalMinimum", 48000, [] (double) { return whiteNoise (earlyStopHops * hop, 3); }, 882, 1201, true },
        EarlyStopCase { "GlobalMinimumAtMaxLagAt96k", 96000, [] (double r) { return sine (41.2, r, earlyStopHops * hop, 0.4); }, 2048, 2048,
                        true },
        // Stopped early, then the whole range, then early again: left-over d' is never read.
        EarlyStopCase { "AfterAnEarlyStop", 48000, toneThenNoiseThenTone, 109, 128 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (DetectorLagChoice, PlateauBelowThresholdStopsAtItsFirstLag)
{
    //                      lag: 0    1    2    3     4     5     6     7
    const std::array<double, 8> d { 1.0, 0.9, 0.5, 0.05, 0.05, 0.05, 0.02, 0.3 };
    EXPECT_EQ (YinPitchDetector::chooseLag (d.data(), 2, 7), 3);
}

TEST (DetectorLagChoice, WalkFollowsTheValleyDownToItsBottom)
{
    const std::array<double, 8> d { 1.0, 0.9, 0.09, 0.05, 0.02, 0.03, 0.01, 0.3 };
    EXPECT_EQ (YinPitchDetector::chooseLag (d.data(), 2, 7), 4);
}

TEST (DetectorLagChoice, EqualGlobalMinimaPickTheSmallestLag)
{
    const std::array<double, 8> d { 1.0, 0.9, 0.5, 0.3, 0.6, 0.3, 0.4, 0.3 };
    EXPECT_EQ (YinPitchDetector::chooseLag (d.data(), 2, 7), 3);
}

TEST (DetectorLagChoice, EmptyRangeOrNothingBelowTheStartChoosesNothing)
{
    const std::array<double, 4> d { 1.0, 2e9, 2e9, 2e9 };
    EXPECT_EQ (YinPitchDetector::chooseLag (d.data(), 2, 1), -1);
    EXPECT_EQ (YinPitchDetector::chooseLag (d.data(), 1, 3), -1);
}

//==============================================================================
struct FoldCase
{
    const char* name;
    float reference; // accepted ten hops earlier; 0 for none
    float frequency, confidence;
    bool voiced;
    float reported;
};

class OctaveFolding : public ::testing::TestWithParam<FoldCase>
{
};

TEST_P (OctaveFolding, AtDefaultStrictness)
{
    const auto& c = GetParam();
    YinPitchDetector d;
    d.prepare (48000);

    if (c.reference > 0.0f)
    {
        ASSERT_TRUE (YinPitchDetectorProbe::accept (d, c.reference, 0.95f, defaultStrictness).voiced);
    }

    feedSilence (d, 10);
    const auto r = YinPitchDetectorProbe::accept (d, c.frequency, c.confidence, defaultStrictness);

    ASSERT_EQ (r.voiced, c.voiced);
    if (c.voiced)
    {
        EXPECT_NEAR (r.frequencyHz, c.reported, 1e-3);
        EXPECT_EQ (r.confidence, c.confidence);
        EXPECT_EQ (d.getSamplesSinceAccept(), 0);
        EXPECT_EQ (d.getLastFrequency(), r.frequencyHz);
    }
    else
    {
        EXPECT_EQ (r.frequencyHz, 0.0f);
        EXPECT_EQ (d.getLastFrequency(), c.reference) << "a rejection keeps the reference";
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, OctaveFolding,
                          ::testing::Values (FoldCase { "OctaveUpFoldsBack", 220.0f, 441.0f, 0.50f, true, 220.5f },
                                             FoldCase { "BelowRelaxedThreshold", 220.0f, 441.0f, 0.40f, false, 0.0f },
                                             FoldCase { "ConfidentOctaveIsTakenAsIs", 220.0f, 441.0f, 0.90f, true, 441.0f },
                                             FoldCase { "NoOctaveRelation", 220.0f, 300.0f, 0.50f, false, 0.0f },
                                             FoldCase { "AboveRangeFoldsDown", 775.0f, 1549.0f, 0.98f, true, 774.5f },
                                             FoldCase { "AboveRangeWithoutReference", 0.0f, 1549.0f, 0.98f, false, 0.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (OctaveFolding, RelaxedThresholdFollowsStrictness)
{
    // relaxed = max (strictness - 0.25, 0.35), in single precision: 0.35 up to a strictness of 0.6,
    // strictness - 0.25 above it.
    for (const auto& [strictness, relaxed] :
         { std::pair { 0.40f, 0.35f }, std::pair { 0.60f, 0.60f - 0.25f }, std::pair { 0.95f, 0.95f - 0.25f } })
    {
        for (const auto& [confidence, voiced] : { std::pair { relaxed, true }, std::pair { std::nextafter (relaxed, 0.0f), false } })
        {
            YinPitchDetector d;
            d.prepare (48000);
            YinPitchDetectorProbe::accept (d, 220.0f, 0.99f, strictness);
            EXPECT_EQ (YinPitchDetectorProbe::accept (d, 441.0f, confidence, strictness).voiced, voiced)
                << "strictness " << strictness << " confidence " << confidence;
        }
    }
}

TEST (OctaveFolding, HoldIsOpenOnThe75thHopAndClosedFromThe76th)
{
    for (const auto& [hops, open] : { std::pair { 75, true }, std::pair { 76, false } })
    {
        YinPitchDetector d;
        d.prepare (48000);
        YinPitchDetectorProbe::accept (d, 220.0f, 0.95f, defaultStrictness);

        // Gate-closed hops count towards the hold like any other.
        feedSilence (d, hops);
        EXPECT_EQ (YinPitchDetectorProbe::accept (d, 441.0f, 0.5f, defaultStrictness).voiced, open) << hops << " hops";
    }
}

TEST (OctaveFolding, CountSaturatesInsteadOfWrappingAfterHoursWithoutAPitch)
{
    YinPitchDetector d;
    d.prepare (48000);
    YinPitchDetectorProbe::accept (d, 220.0f, 0.95f, defaultStrictness);

    // 2^22 hops of 512 samples pass the top of a 32-bit count (about 12.4 hours at 48 kHz).
    for (int i = 0; i < (1 << 22); ++i)
        d.process (silentHop.data(), defaultGate, defaultStrictness);

    EXPECT_EQ (d.getSamplesSinceAccept(), std::numeric_limits<int32_t>::max());
    EXPECT_FALSE (YinPitchDetectorProbe::accept (d, 441.0f, 0.5f, defaultStrictness).voiced)
        << "a count that wrapped to a negative number would reopen the continuity path";
}
