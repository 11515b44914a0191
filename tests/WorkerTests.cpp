/*
 * Drives the processor's worker thread with known signals and compares what it publishes with a
 * detector run directly on the same hops. Samples go in through play, the worker takes them off a
 * queue one hop at a time, and the tests read the level, voiced flag and frequency once less than
 * a hop is left. Comparisons are mostly exact, because both sides compute the same hops in the
 * same order. The remaining tests cover stopping in mid-analysis, changing the sample rate and
 * leaving no threads behind.
 */
#include "Eventually.h"
#include "ProcessorProbe.h"
#include "Shell.h"
#include "TestProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace
{
using TestSignals::hop;

/** Plays one block and waits until the worker has analysed every whole hop of it. */
void playAndSettle (OrvaneAudioProcessor& p, const float* samples, int count)
{
    play (p, samples, count);
    // Callers read the published values straight after this wait, so they rely on the worker
    // publishing a hop's results before it takes that hop off the queue. A timeout leaves only
    // this helper, and the test goes on.
    ASSERT_TRUE (eventually ([&] { return ProcessorProbe::queued (p) < hop; })) << "the worker fell silent";
}

/** Hops of different steady levels, so that the published level tells which hop was analysed last. */
std::vector<float> steppedLevels (int hops)
{
    std::vector<float> out;
    for (int h = 0; h < hops; ++h)
    {
        // Amplitude grows by 0.02 a hop, from 0.02 at hop 0 to 0.60 at hop 29, the last one used
        // here, so the signal stays below full scale.
        const auto tone = TestSignals::sine (300.0, 48000.0, hop, 0.02 * (h + 1), h);
        out.insert (out.end(), tone.begin(), tone.end());
    }
    return out;
}

/** The levels a detector reports after each hop of `signal`, with default parameters. */
std::vector<float> referenceLevels (const std::vector<float>& signal)
{
    YinPitchDetector reference;
    reference.prepare (48000);
    std::vector<float> levels;
    // The defaults match a processor whose parameters have not been touched, which is what the
    // callers compare with.
    for (const auto& r : TestSignals::runHops (reference, signal, Parameters::gate.defaultValue, Parameters::strict.defaultValue))
        levels.push_back (r.levelDb);
    return levels;
}
} // namespace

TEST (Worker, BlocksOf1024GiveTwoDetectionsAndBlocksOf256OneEverySecondBlock)
{
    const auto signal = steppedLevels (16);
    const auto levels = referenceLevels (signal);

    {
        OrvaneAudioProcessor p;
        p.prepareToPlay (48000, 1024);
        for (int block = 0; block < 8; ++block)
        {
            playAndSettle (p, signal.data() + block * 1024, 1024);
            EXPECT_EQ (ProcessorProbe::queued (p), 0);
            // Both hops of the block are done by now, so only the second one's level can be seen:
            // block 0 shows levels[1], block 7 shows levels[15].
            EXPECT_EQ (p.levelDb.load(), levels[static_cast<size_t> (2 * block + 1)]) << "block " << block;
        }
    }
    {
        OrvaneAudioProcessor p;
        p.prepareToPlay (48000, 256);
        float published = p.levelDb.load();
        for (int block = 0; block < 16; ++block)
        {
            playAndSettle (p, signal.data() + block * 256, 256);
            if (block % 2 == 0)
            {
                EXPECT_EQ (ProcessorProbe::queued (p), 256) << "half a hop waits for the next block";
                EXPECT_EQ (p.levelDb.load(), published) << "block " << block;
            }
            else
            {
                EXPECT_EQ (ProcessorProbe::queued (p), 0);
                // Each odd block completes a hop: block 1 gives levels[0] and block 15 gives
                // levels[7], so this half uses only the first eight hops.
                published = levels[static_cast<size_t> (block / 2)];
                EXPECT_EQ (p.levelDb.load(), published) << "block " << block;
            }
        }
    }
}

TEST (Worker, NothingIsPublishedUntilTheFirstWholeHop)
{
    OrvaneAudioProcessor p;
    p.prepareToPlay (48000, 256);
    EXPECT_FALSE (p.voiced.load());
    // The starting level differs from the -140 that full silence gives, so it shows that nothing
    // has been analysed.
    EXPECT_EQ (p.levelDb.load(), -120.0f);

    const auto tone = TestSignals::sine (440.0, 48000.0, hop, 0.5);
    playAndSettle (p, tone.data(), 256);
    EXPECT_EQ (p.levelDb.load(), -120.0f);

    playAndSettle (p, tone.data() + 256, 256);
    EXPECT_NE (p.levelDb.load(), -120.0f);
    EXPECT_FALSE (p.voiced.load()) << "one hop in an empty window is not a pitch yet";
}

TEST (Worker, AfterAToneStopsFrequencyKeepsItsLastVoicedValue)
{
    OrvaneAudioProcessor p;
    p.prepareToPlay (48000, hop);

    const auto tone = TestSignals::sine (196.0, 48000.0, 30 * hop, 0.3);
    float lastVoiced = 0.0f;
    for (int h = 0; h < 30; ++h)
    {
        playAndSettle (p, tone.data() + h * hop, hop);
        if (p.voiced.load())
            lastVoiced = p.frequencyHz.load();
    }
    // Also catches a tone that was never voiced, which would leave lastVoiced at 0.
    ASSERT_NEAR (lastVoiced, 196.0f, 0.1f);

    const std::vector<float> silence (hop, 0.0f);
    float previousLevel = p.levelDb.load();
    int unvoicedPasses = 0;
    for (int h = 0; h < 12; ++h)
    {
        playAndSettle (p, silence.data(), hop);
        // The first silent passes may still be voiced, as the window still holds much of the tone;
        // the value to be kept then moves on with them.
        if (! p.voiced.load())
        {
            ++unvoicedPasses;
            EXPECT_EQ (p.frequencyHz.load(), lastVoiced) << "pass " << h;
        }
        else
        {
            lastVoiced = p.frequencyHz.load();
        }
        // Each pass publishes the level of a window with one more hop of silence in it.
        if (h < 8)
        {
            // Only the first eight passes must fall strictly; after that the level may already
            // rest at the floor checked below the loop.
            EXPECT_LT (p.levelDb.load(), previousLevel) << "pass " << h;
        }
        previousLevel = p.levelDb.load();
    }
    // Without an unvoiced pass, the check on the kept frequency would never have run.
    EXPECT_GT (unvoicedPasses, 0);
    EXPECT_EQ (p.levelDb.load(), -140.0f);
}

// The worker must read "gate" and "strict" afresh for every pass: its results equal those of a
// detector given the same values hop by hop.
TEST (Worker, GateAndStrictnessChangesDecideFromTheNextPass)
{
    // A tone in noise: its confidence lies between the ends of the strictness range, and its
    // level (about -34 dBFS) between the ends of the gate range.
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.0105f);
    auto signal = TestSignals::sine (233.0, 48000.0, 60 * hop, 0.02);
    for (auto& s : signal)
        s += noise (rng);

    struct Setting
    {
        float gate, strict;
    };
    // The second and third settings each change one value of the first: the gate rises to -30,
    // then the strictness rises to 0.95, so each parameter gets to decide by itself.
    const Setting schedule[] = { { -65.0f, 0.40f }, { -30.0f, 0.40f }, { -65.0f, 0.95f }, { -65.0f, 0.40f }, { -40.0f, 0.70f } };

    OrvaneAudioProcessor p;
    p.prepareToPlay (48000, hop);
    YinPitchDetector reference;
    reference.prepare (48000);

    int voicedCount = 0, unvoicedAboveGate = 0;
    for (int h = 0; h < 60; ++h)
    {
        // Each setting lasts four hops and the round repeats after 20: hop 9 gives 9 / 4 = 2, the
        // third setting.
        const auto& setting = schedule[(h / 4) % 5];
        // The queue holds no whole hop at this point, so the next pass can only start once both
        // new values are in place.
        setParameter (p, Parameters::gate, setting.gate);
        setParameter (p, Parameters::strict, setting.strict);

        playAndSettle (p, signal.data() + h * hop, hop);
        // The reference needs every hop, voiced or not, because its result depends on the hops
        // before.
        const auto expected = reference.process (signal.data() + h * hop, setting.gate, setting.strict);

        ASSERT_EQ (p.voiced.load(), expected.voiced) << "hop " << h;
        ASSERT_EQ (p.levelDb.load(), expected.levelDb) << "hop " << h;
        // On an unvoiced hop the processor keeps its last voiced frequency, so there is nothing to
        // compare with the detector's.
        if (expected.voiced)
        {
            ASSERT_EQ (p.frequencyHz.load(), expected.frequencyHz) << "hop " << h;
        }

        voicedCount += expected.voiced ? 1 : 0;
        // A level at or above the gate leaves strictness to explain the unvoiced result. The first
        // eight hops are left out, as they may be unvoiced merely because the window has little
        // signal in it.
        unvoicedAboveGate += (! expected.voiced && expected.levelDb >= setting.gate && h >= 8) ? 1 : 0;
    }

    // The schedule must really have switched decisions, through the gate and through strictness.
    EXPECT_GT (voicedCount, 10);
    EXPECT_GT (unvoicedAboveGate, 0);
}

TEST (Worker, AStopDuringADetectionStillPublishesItAndReleasesItsHop)
{
    const auto signal = steppedLevels (30);
    const auto levels = referenceLevels (signal);

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        OrvaneAudioProcessor p;
        p.prepareToPlay (48000, 30 * hop);
        play (p, signal.data(), 30 * hop);
        std::this_thread::sleep_for (std::chrono::microseconds (attempt * 150)); // vary where the stop lands
        p.releaseResources();

        // The worker has stopped, so the queue and the level no longer change between these reads.
        const int queued = ProcessorProbe::queued (p);
        ASSERT_EQ (queued % hop, 0) << "a hop was left half taken";
        const int analysed = 30 - queued / hop;
        // With 10 hops still queued, 20 were analysed and levels[19] is expected; with none
        // analysed, the starting level must stand.
        const float expected = analysed == 0 ? -120.0f : levels[static_cast<size_t> (analysed - 1)];
        EXPECT_EQ (p.levelDb.load(), expected) << analysed << " hops analysed";
    }
}

TEST (Worker, ANewSampleRatePreparesTheDetectorAfresh)
{
    OrvaneAudioProcessor p;
    for (const double rate : { 48000.0, 96000.0, 44100.0 })
    {
        // The same processor is used for all three rates, going up and then down. A detector still
        // at 48000 would read the 330 Hz tone at 96000 as 165 Hz.
        p.prepareToPlay (rate, hop);
        const auto tone = TestSignals::sine (330.0, rate, 16 * hop, 0.4);
        for (int h = 0; h < 16; ++h)
            playAndSettle (p, tone.data() + h * hop, hop);

        EXPECT_TRUE (p.voiced.load()) << rate;
        EXPECT_NEAR (p.frequencyHz.load(), 330.0f, 0.05f) << "a detector left at the old rate would misread the tone at " << rate;
        p.releaseResources();
    }
}

TEST (Worker, RepeatedStartStopAndDestructionLeaveNoThreadBehind)
{
    const auto tone = TestSignals::sine (220.0, 48000.0, 4096, 0.3);

    // One cycle first, so that threads a runtime starts once (a sanitizer's, say) already exist.
    {
        OrvaneAudioProcessor warmUp;
        warmUp.prepareToPlay (48000, 512);
        play (warmUp, tone.data(), 1024);
    }
    const int before = Shell::threadsInProcess();

    for (int cycle = 0; cycle < 30; ++cycle)
    {
        auto p = std::make_unique<OrvaneAudioProcessor>();
        for (int restart = 0; restart < 3; ++restart)
        {
            // The second start finds the worker still running, the third finds it stopped by
            // releaseResources.
            p->prepareToPlay (restart % 2 == 0 ? 48000 : 96000, 512);
            EXPECT_TRUE (p->isThreadRunning());
            // Blocks of 1500, 2200 and 2900 samples exceed the announced 512 and are not whole
            // hops, so a remainder can be queued when the worker stops.
            play (*p, tone.data(), 1500 + 700 * restart);
            if (restart == 1)
            {
                p->releaseResources();
                EXPECT_FALSE (p->isThreadRunning());
            }
        }
        p.reset(); // while the worker is still running
    }

    // A running process has at least one thread, so a count of zero or less cannot serve as a
    // baseline.
    if (before > 0)
    {
        EXPECT_TRUE (eventually ([&] { return Shell::threadsInProcess() <= before; }, std::chrono::seconds (5)))
            << Shell::threadsInProcess() << " threads now, " << before << " before";
    }
}
