/*
 * Tests the processor from the host's side: accepted layouts, fixed properties, what a block
 * leaves in the analysis queue and in the output, the worker's life cycle, and heap use. The
 * capture tests never call prepareToPlay, so no worker runs and ProcessorProbe can drain the queue
 * to compare it with the input sample by sample. The lifecycle test does start the worker, so it
 * has to wait for results to be published. The allocation tests do their setup first and count
 * only around the calls under test.
 */
#include "AllocationCounter.h"
#include "Eventually.h"
#include "ProcessorProbe.h"
#include "TestProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace
{
using TestSignals::hop;
using Set = juce::AudioChannelSet;

// Builds a layout with exactly one bus in each direction. A disabled set still adds a bus, one
// without channels, which differs from the layout with no buses at all.
juce::AudioProcessor::BusesLayout makeLayout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

/** A processor that accepts any layout, to reach the capture paths for channel counts the real one
    refuses (no input, fewer inputs than outputs). */
struct AnyLayoutProcessor : OrvaneAudioProcessor
{
    // Only the acceptance check is replaced, so setBusesLayout succeeds while processBlock stays
    // the real one.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

// The seed makes a failure repeatable. Random samples also show up a swapped, shifted or skipped
// sample, which a constant signal would hide.
juce::AudioBuffer<float> randomBuffer (int channels, int samples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

// Passes an empty MIDI buffer, since these tests look only at audio. The block is processed in
// place: afterwards the buffer holds the output.
void process (OrvaneAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

} // namespace

//==============================================================================
struct LayoutCase
{
    const char* name;
    Set in, out;
    bool accepted;
};

class BusLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (BusLayouts, OnlyMatchingMonoOrStereo)
{
    OrvaneAudioProcessor p;
    EXPECT_EQ (p.isBusesLayoutSupported (makeLayout (GetParam().in, GetParam().out)), GetParam().accepted);
}

// Matching input and output is not enough: two disabled buses, two quadraphonic ones and two LCR
// ones match and are still refused.
INSTANTIATE_TEST_SUITE_P (Table, BusLayouts,
                          ::testing::Values (LayoutCase { "MonoMono", Set::mono(), Set::mono(), true },
                                             LayoutCase { "StereoStereo", Set::stereo(), Set::stereo(), true },
                                             LayoutCase { "MonoStereo", Set::mono(), Set::stereo(), false },
                                             LayoutCase { "StereoMono", Set::stereo(), Set::mono(), false },
                                             LayoutCase { "DisabledStereo", Set::disabled(), Set::stereo(), false },
                                             LayoutCase { "StereoDisabled", Set::stereo(), Set::disabled(), false },
                                             LayoutCase { "BothDisabled", Set::disabled(), Set::disabled(), false },
                                             LayoutCase { "QuadQuad", Set::quadraphonic(), Set::quadraphonic(), false },
                                             LayoutCase { "LcrLcr", Set::createLCR(), Set::createLCR(), false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (BusLayouts, NoBusesAtAllIsRejected)
{
    OrvaneAudioProcessor p;
    // The empty braces make a layout with no buses in either list, so the check must not assume
    // that a first bus exists.
    EXPECT_FALSE (p.isBusesLayoutSupported ({}));
}

//==============================================================================
TEST (Processor, HostFacingProperties)
{
    OrvaneAudioProcessor p;
    EXPECT_EQ (p.getName(), "Orvane");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    // Stereo is the layout before any host has asked for another; the mono tests below have to set
    // theirs.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getThreadName(), "OrvaneAnalysis");
    EXPECT_FALSE (p.isThreadRunning()) << "construction must not start the worker";

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    // Selecting and renaming are accepted but must change nothing: there is one program and its
    // name stays empty.
    p.setCurrentProgram (0);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
}

TEST (Processor, PublishedValuesBeforeTheFirstHop)
{
    OrvaneAudioProcessor p;
    EXPECT_FALSE (p.voiced.load());
    EXPECT_EQ (p.frequencyHz.load(), 0.0f);
    // A reader that starts before any analysis sees this floor rather than 0 dB, which would look
    // like a loud signal.
    EXPECT_EQ (p.levelDb.load(), -120.0f);
}

//==============================================================================
TEST (Capture, StereoIsAveragedMonoIsQueuedAsIs)
{
    {
        OrvaneAudioProcessor stereo;
        juce::AudioBuffer<float> buffer (2, 300);
        // Opposite channels must cancel, (0.5 + -0.5) / 2 = 0. Queuing just one channel would give
        // 0.5 or -0.5.
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 300);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -0.5f, 300);
        process (stereo, buffer);
        EXPECT_EQ (ProcessorProbe::drain (stereo), std::vector<float> (300, 0.0f));
    }
    {
        OrvaneAudioProcessor stereo;
        auto buffer = randomBuffer (2, 300, 1);
        process (stereo, buffer);
        const auto queued = ProcessorProbe::drain (stereo);
        ASSERT_EQ (queued.size(), 300u);
        // The expected value is taken from the buffer after processing, which works because the
        // audio passes through unchanged. Exact comparison holds as both sides do the same float
        // sum and halving.
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (queued[static_cast<size_t> (i)], (buffer.getSample (0, i) + buffer.getSample (1, i)) / 2.0f);
    }
    {
        OrvaneAudioProcessor mono;
        ASSERT_TRUE (mono.setBusesLayout (makeLayout (Set::mono(), Set::mono())));
        auto buffer = randomBuffer (1, 300, 2);
        process (mono, buffer);
        const auto queued = ProcessorProbe::drain (mono);
        EXPECT_EQ (queued, std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 300));
    }
}

TEST (Capture, NoInputChannelsQueuesZerosAndClearsTheOutputs)
{
    AnyLayoutProcessor p;
    // The stereo output still gives the block two channels, filled with noise that must reach
    // neither the queue nor the output.
    ASSERT_TRUE (p.setBusesLayout (makeLayout (Set::disabled(), Set::stereo())));
    ASSERT_EQ (p.getTotalNumInputChannels(), 0);

    auto buffer = randomBuffer (2, 256, 3);
    process (p, buffer);

    // Zeros are queued for the whole block, so the queue advances by 256 samples even without an
    // input.
    EXPECT_EQ (ProcessorProbe::drain (p), std::vector<float> (256, 0.0f));
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST (Capture, AudioPassesThroughAndUnmatchedOutputsAreCleared)
{
    {
        OrvaneAudioProcessor p;
        auto buffer = randomBuffer (2, 480, 4);
        // A deep copy, needed because processing overwrites the buffer in place.
        const auto original = buffer;
        process (p, buffer);
        // Compares bits rather than values, so even a change from 0.0 to -0.0 would fail.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 480 * sizeof (float)), 0) << "channel " << c;
    }
    {
        AnyLayoutProcessor p;
        ASSERT_TRUE (p.setBusesLayout (makeLayout (Set::mono(), Set::stereo())));
        auto buffer = randomBuffer (2, 480, 5);
        const auto original = buffer;
        process (p, buffer);
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), original.getReadPointer (0), 480 * sizeof (float)), 0);
        // Channel 1 has no matching input and arrived full of noise; it must leave silent, not as
        // leftover data.
        EXPECT_EQ (buffer.getMagnitude (1, 0, 480), 0.0f);
    }
}

TEST (Capture, EmptyBlockQueuesNothingButWakesTheWorker)
{
    OrvaneAudioProcessor p;
    // With a timeout of 0, wait returns at once and tells whether a signal is pending. Checking it
    // first proves that the later true comes from the empty block.
    EXPECT_FALSE (p.wait (0)) << "nothing has signalled the worker yet";

    juce::AudioBuffer<float> empty (2, 0);
    process (p, empty);

    EXPECT_EQ (ProcessorProbe::queued (p), 0);
    EXPECT_TRUE (p.wait (0));
}

TEST (Capture, ABlockLargerThanTheFreeSpaceKeepsItsFirstSamples)
{
    OrvaneAudioProcessor p;
    juce::AudioBuffer<float> buffer (1, 20000);
    // Each sample holds its own index, which a float represents exactly at this size, so any gap
    // or reordering in the queue shows up.
    for (int i = 0; i < 20000; ++i)
        buffer.setSample (0, i, static_cast<float> (i));
    ASSERT_TRUE (p.setBusesLayout (makeLayout (Set::mono(), Set::mono())));

    process (p, buffer);
    const auto queued = ProcessorProbe::drain (p);

    // One less than 16384: the FIFO keeps one slot free to tell full from empty. Of the 20000
    // samples, the last 3617 are dropped.
    ASSERT_EQ (queued.size(), 16383u);
    for (size_t i = 0; i < queued.size(); ++i)
        ASSERT_EQ (queued[i], static_cast<float> (i));

    // Once full, later samples are dropped and the queued ones are never overwritten.
    process (p, buffer);
    // The drain emptied the queue, so the first of these two calls fills it again and the second
    // finds no room.
    process (p, buffer);
    EXPECT_EQ (ProcessorProbe::queued (p), 16383);
}

//==============================================================================
TEST (Lifecycle, ReleaseKeepsThePublishedValuesAndPrepareClearsOnlyVoiced)
{
    OrvaneAudioProcessor p;
    p.prepareToPlay (48000, 512);

    const auto tone = TestSignals::sine (440.0, 48000.0, 48000, 0.5);
    // Sends the tone one hop at a time and stops as soon as a note is published. The short sleep
    // lets the worker keep up with the queue, and the size check keeps the last hop inside the
    // tone.
    for (size_t start = 0; start + hop <= tone.size() && ! p.voiced.load(); start += hop)
    {
        play (p, tone.data() + start, hop);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // The worker publishes on its own thread, so the result may come after the last hop was sent.
    ASSERT_TRUE (eventually ([&] { return p.voiced.load(); }));

    p.releaseResources();
    EXPECT_FALSE (p.isThreadRunning());
    EXPECT_TRUE (p.voiced.load());
    // Read after the worker has stopped, so both values are final and can be compared exactly
    // after the next prepare.
    const float frequency = p.frequencyHz.load();
    const float level = p.levelDb.load();
    EXPECT_NEAR (frequency, 440.0f, 5.0f);
    EXPECT_GT (level, -30.0f);

    // Preparing at another rate restarts the worker and clears the voiced flag, but leaves the
    // last frequency and level for readers to go on showing.
    p.prepareToPlay (96000, 512);
    EXPECT_TRUE (p.isThreadRunning());
    EXPECT_FALSE (p.voiced.load());
    EXPECT_EQ (p.frequencyHz.load(), frequency);
    EXPECT_EQ (p.levelDb.load(), level);
    EXPECT_EQ (ProcessorProbe::detector (p).getSampleRate(), 96000.0);
    EXPECT_EQ (ProcessorProbe::detector (p).getMaxLag(), 2048);
}

//==============================================================================
// Neither the audio callback (bypassed or not, guarding against hearing itself as the standalone
// app's does or not) nor the detector may touch the heap, at any rate or block size.
TEST (RealTime, ProcessBlockAndDetectorNeverAllocate)
{
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        // Two processors, so that each block size runs both with and without the guard.
        OrvaneAudioProcessor p, guarded;
        guarded.guardAgainstHearingItself (true);
        guarded.prepareToPlay (rate, 4096);
        p.prepareToPlay (rate, 4096);

        // Includes the empty block, sizes above the 4096 announced to prepareToPlay, and 20000,
        // which is more than the queue can hold at once.
        for (const int blockSize : { 0, 1, 64, 441, 512, 4096, 8192, 20000 })
        {
            auto buffer = randomBuffer (2, blockSize, static_cast<unsigned> (blockSize));
            juce::MidiBuffer midi;

            // Starts after the audio and MIDI buffers exist, since creating those may allocate. A
            // new counter for each block size lets a failure name the size that caused it.
            AllocationCounter counter;
            // Repeats so that later calls are covered too, including those that meet a queue
            // already filled by earlier blocks.
            for (int repeat = 0; repeat < 8; ++repeat)
            {
                p.processBlock (buffer, midi);
                p.processBlockBypassed (buffer, midi);
                guarded.processBlock (buffer, midi);
            }
            EXPECT_EQ (counter.count(), 0u) << rate << " Hz, blocks of " << blockSize;
        }

        p.releaseResources();
        guarded.releaseResources();

        // Runs the detector directly on this thread, apart from the queue and the worker. Its
        // prepare call and the tone come before the counter, so only process is held to zero
        // allocations.
        YinPitchDetector detector;
        detector.prepare (rate);
        // Twelve hops, all of which the loop below feeds, so the detector is measured over a run
        // of calls and not just its first.
        const auto tone = TestSignals::sine (220.0, rate, 12 * hop, 0.5);
        AllocationCounter counter;
        for (size_t start = 0; start + hop <= tone.size(); start += hop)
            detector.process (tone.data() + start, Parameters::gate.defaultValue, Parameters::strict.defaultValue);
        EXPECT_EQ (counter.count(), 0u) << "detector at " << rate << " Hz";
    }
}

// The control for the test above: a counter that never counted would let every zero there pass.
TEST (RealTime, TheCounterSeesAnAllocation)
{
    static std::vector<float>* volatile sink = nullptr; // keeps the compiler from eliding the pair

    AllocationCounter counter;
    sink = new std::vector<float> (100);
    delete sink;
    EXPECT_GT (counter.count(), 0u);
}
