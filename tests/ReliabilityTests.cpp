/*
 * Puts the detector, the processor and the display through input that a healthy host would not
 * send, then runs the processor at very low and very high sample rates. The bad blocks are one hop
 * long, and the detector and processor tests share them. Tests that read the processor's published
 * values after playing audio first wait for its queue to fall below one hop, because a worker
 * analyses the audio later than processBlock receives it.
 */
#include "EditorProbe.h"
#include "Eventually.h"
#include "PixelHelpers.h"
#include "ProcessorProbe.h"
#include "TestProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{
using TestSignals::hop;
constexpr float infinity = std::numeric_limits<float>::infinity();
// NaN is unequal even to itself, so the tests below use isfinite, range checks or byte comparison
// instead of ==.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

struct BadBlock
{
    const char* name;
    std::vector<float> samples;
};

std::vector<BadBlock> badBlocks()
{
    // The sign flips every 27 samples, a period of 54, or about 889 Hz at 48 kHz.
    std::vector<float> square (hop);
    for (int i = 0; i < hop; ++i)
        square[static_cast<size_t> (i)] = (i / 27) % 2 == 0 ? 1.0f : -1.0f;

    auto tone = TestSignals::sine (440.0, 48000, hop, 0.5);
    auto oneNan = tone, onePositiveInf = tone, oneNegativeInf = tone;
    oneNan[100] = notANumber;
    onePositiveInf[200] = infinity;
    oneNegativeInf[300] = -infinity;

    // The first four cases hold non-finite samples. The others are finite but awkward: denormals
    // are too small for normal precision, and squaring the largest floats overflows to infinity.
    return {
        { "all NaN", std::vector<float> (hop, notANumber) },
        { "one NaN", oneNan },
        { "+inf", onePositiveInf },
        { "-inf", oneNegativeInf },
        { "denormals", std::vector<float> (hop, std::numeric_limits<float>::denorm_min() * 7.0f) },
        { "full-scale square", square },
        { "largest floats", std::vector<float> (hop, std::numeric_limits<float>::max()) },
    };
}

} // namespace

// The detector after a burst of bad samples: always a finite result, and the first hop whose
// window is clean again reads exactly what a detector that never saw the burst reads.
TEST (BadAudio, DetectorReportsOnlyFiniteValuesAndRecoversWithTheFirstCleanWindow)
{
    const double rate = 48000;
    const int before = 12, bad = 2, after = 12;
    const auto tone = TestSignals::sine (440.0, rate, (before + bad + after) * hop, 0.5);

    for (const auto& block : badBlocks())
    {
        SCOPED_TRACE (block.name);
        YinPitchDetector d, clean;
        d.prepare (rate);
        clean.prepare (rate);

        for (int h = 0; h < before + bad + after; ++h)
        {
            const bool isBad = h >= before && h < before + bad;
            // The bad hops replace part of the tone rather than delaying it, so both detectors
            // hear the same samples again afterwards.
            const float* input = isBad ? block.samples.data() : tone.data() + h * hop;
            const auto r = d.process (input, Parameters::gate.defaultValue, Parameters::strict.defaultValue);
            const auto reference = clean.process (tone.data() + h * hop, Parameters::gate.defaultValue, Parameters::strict.defaultValue);

            ASSERT_TRUE (std::isfinite (r.levelDb) && std::isfinite (r.frequencyHz) && std::isfinite (r.confidence)) << "hop " << h;
            ASSERT_GE (r.levelDb, -140.0f);

            // From the hop whose window holds no bad sample on, the results are the clean ones.
            if (h >= before + bad - 1 + YinPitchDetector::windowSize / hop)
            {
                // Compared exactly, since a trace of the burst left in the detector's state would
                // show as a difference. The last bad hop is 13; if a window spanned 4 hops, the
                // first clean one would end with hop 17 and hold hops 14 to 17.
                EXPECT_EQ (r.voiced, reference.voiced) << "hop " << h;
                EXPECT_EQ (r.frequencyHz, reference.frequencyHz) << "hop " << h;
                EXPECT_EQ (r.levelDb, reference.levelDb) << "hop " << h;
            }
        }
        EXPECT_NEAR (d.getLastFrequency(), 440.0f, 0.05f);
    }
}

TEST (BadAudio, PassesThroughUnchangedAndNothingNonFiniteIsPublished)
{
    OrvaneAudioProcessor p;
    p.prepareToPlay (48000, hop);
    const auto tone = TestSignals::sine (440.0, 48000, 40 * hop, 0.5);
    juce::MidiBuffer midi;

    auto playHop = [&] (const float* samples)
    {
        const auto output = play (p, samples, hop);
        // Compared as bytes, because NaN samples would fail a comparison by value even when passed
        // through untouched.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (output.getReadPointer (c), samples, hop * sizeof (float)), 0) << "channel " << c;

        // The published values belong to this hop only once the worker has taken it. A failed
        // ASSERT leaves just this lambda, not the whole test.
        ASSERT_TRUE (eventually ([&] { return ProcessorProbe::queued (p) < hop; }));
        EXPECT_TRUE (std::isfinite (p.levelDb.load()));
        EXPECT_TRUE (std::isfinite (p.frequencyHz.load()));
    };

    int h = 0;
    for (const auto& block : badBlocks())
    {
        SCOPED_TRACE (block.name);
        // Ten hops of tone before each bad one give the detector time to recover from the previous
        // case, which the voiced check then confirms. The index wraps at 40, the length of the
        // tone in hops.
        for (int i = 0; i < 10; ++i, h = (h + 1) % 40)
            playHop (tone.data() + h * hop);
        EXPECT_TRUE (p.voiced.load());
        playHop (block.samples.data());
    }
}

TEST (BadAudio, DisplayNeverTurnsANonFiniteValueIntoAPixelOrColour)
{
    OrvaneAudioProcessor p;
    const auto editor = makeEditor (p);
    auto& e = *editor;
    double now = EditorProbe::lastTickMs (e);

    const float values[] = { notANumber, infinity, -infinity };
    for (const float v : values)
    {
        for (const auto* parameter : { &Parameters::a4, &Parameters::gate, &Parameters::sens, &Parameters::window, &Parameters::drive })
        {
            const char* id = parameter->id;
            // Written straight into the live values, as a faulty host could.
            liveValue (p, *parameter).store (v);
            p.voiced.store (true);
            p.frequencyHz.store (440.0f);
            p.levelDb.store (v);

            // Several ticks, because the phase builds on its previous value and one bad step would
            // stay in it.
            for (int tick = 0; tick < 5; ++tick)
            {
                p.audioSamples.fetch_add (1);
                e.refresh (now += 16.0);
                for (auto* band : { &EditorProbe::bandX1 (e), &EditorProbe::bandX4 (e) })
                {
                    // Comparisons with NaN are false, so this range check also rejects a NaN
                    // phase.
                    ASSERT_TRUE (band->phase >= 0.0f && band->phase < band->period) << id << " = " << v;
                    ASSERT_TRUE (band->colour.isOpaque());
                }
            }
            EXPECT_FALSE (EditorProbe::readoutText (e).containsIgnoreCase ("nan")) << EditorProbe::readoutText (e);
            // Painting is run as well, since that is where values become coordinates.
            render (e);
            // Restored so that the next round has a single bad parameter.
            liveValue (p, *parameter).store (parameter->defaultValue);
        }

        // A voiced detection of a non-finite frequency is ignored.
        p.frequencyHz.store (v);
        // 400 ms outlasts the hold, so the earlier 440 Hz cannot keep the pitch on screen.
        e.refresh (now += 400.0);
        EXPECT_FALSE (EditorProbe::hasPitch (e)) << v;
    }
}

//==============================================================================
TEST (ExtremeRates, EveryRateAndBlockSizeRunsWithoutBacklog)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 96000.0, 176400.0, 384000.0 })
    {
        OrvaneAudioProcessor p;
        p.prepareToPlay (rate, 8192);
        juce::MidiBuffer midi;
        ContinuousTone tone { 220.0, rate, 0.4 };

        for (const int blockSize : { 1, 7, 64, 100, 512, 1023, 4096, 8192 })
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            // Gives at least 16384 samples at each size: 16386 blocks of 1, or 4 blocks of 8192.
            for (int i = 0; i < 2 * 8192 / blockSize + 2; ++i)
            {
                tone.fill (buffer);
                p.processBlock (buffer, midi);
            }
            ASSERT_LE (ProcessorProbe::queued (p), OrvaneAudioProcessor::fifoCapacity - 1);
        }

        // With the input stopped, the worker works the queue off.
        EXPECT_TRUE (eventually ([&] { return ProcessorProbe::queued (p) < hop; })) << rate;

        // Faster than real time the queue overflowed above and dropped input; played at the pace
        // the worker keeps up with, the tone reads true again.
        juce::AudioBuffer<float> buffer (2, hop);
        // The reading is checked only after 16 hops played without loss, so that audio with gaps
        // from the overflow has left the detector's window.
        for (int i = 0; i < 16; ++i)
        {
            tone.fill (buffer);
            p.processBlock (buffer, midi);
            ASSERT_TRUE (eventually ([&] { return ProcessorProbe::queued (p) < hop; }));
        }
        EXPECT_TRUE (std::isfinite (p.levelDb.load()));
        EXPECT_TRUE (p.voiced.load()) << "220 Hz at " << rate << " Hz";
        EXPECT_NEAR (p.frequencyHz.load(), 220.0f, 0.5f) << rate;
    }
}
