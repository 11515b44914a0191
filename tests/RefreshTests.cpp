/*
 * Runs the editor's display logic on a hand-moved clock: a test publishes a detection into the
 * processor, calls refresh with a chosen time in milliseconds and reads the result back through
 * EditorProbe. The order matters: parameters and detection are stored first, the tick picks them
 * up, and only then is anything checked. Stripe phase and the held pitch carry over from tick to
 * tick, so the cases inside one test build on each other. The NoAudio test at the end plays real
 * blocks instead and waits for the worker, to show that a published reading expires once the audio
 * stops.
 */
#include "EditorProbe.h"
#include "Eventually.h"
#include "PixelHelpers.h"
#include "ProcessorProbe.h"
#include "RepaintRecorder.h"
#include "TestProcessor.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using P = EditorProbe;

// The processor and its editor come from the second base, so both exist before the members below
// are initialised from `e`. GoogleTest builds a new fixture for each test, so no phase or held
// pitch leaks between tests.
struct Refresh : ::testing::Test, ProcessorWithEditor
{
    // Starting from the editor's own last tick makes the first tickAfter (16.0) an elapsed time of
    // 16 ms.
    const double t0 = P::lastTickMs (e);
    double now = t0;

    void set (const ParameterInfo& parameter, float value) { setParameter (processor, parameter, value); }

    /** Publishes a detection as the worker would, for a block of audio that just arrived. */
    void detect (bool voiced, float hz, float levelDb = -20.0f)
    {
        // The sample count is how the display tells fresh audio from a stale reading: `voiced`
        // stays true after the last block, and a hold is renewed only while the count moves.
        processor.audioSamples.fetch_add (1);
        processor.levelDb.store (levelDb);
        // An unvoiced detection leaves the previous frequency published, so the `hz` passed with
        // it has no effect and callers give 0.
        if (voiced)
            processor.frequencyHz.store (hz);
        processor.voiced.store (voiced);
    }

    // Tests that need an absolute time call e.refresh themselves. That leaves `now` behind, so the
    // two ways must not be mixed carelessly within one test.
    void tickAfter (double ms)
    {
        now += ms;
        e.refresh (now);
    }

    /** Phase change of a band over one tick of `ms`, unwrapped for moves under half a period. */
    float phaseStep (StrobeBand& band, double ms)
    {
        const float before = band.phase;
        tickAfter (ms);
        float d = band.phase - before;
        // A forward move that wrapped looks like a long move back, and the reverse. With a period
        // of 40, going from 38 to 3 gives -35, which the second correction turns into +5; going
        // from 3 to 38 gives +35, which becomes -5 here.
        if (d > band.period / 2)
            d -= band.period;
        if (d < -band.period / 2)
            d += band.period;
        return d;
    }
};

// The stripe colour expected at brightness `k`, which must lie between 0 and 1 to keep each
// channel within a byte. Channels are cut off, not rounded: 101 at 0.5 gives 50.
juce::Colour scaled (juce::Colour c, float k)
{
    auto ch = [k] (juce::uint8 v) { return static_cast<juce::uint8> (static_cast<int> (static_cast<float> (v) * k)); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()));
}
} // namespace

TEST_F (Refresh, FirstTickShowsNoPitch)
{
    tickAfter (16.0);
    EXPECT_FALSE (P::hasPitch (e));
    EXPECT_EQ (P::noteText (e), "--");
    EXPECT_EQ (P::readoutText (e), "listening...");
    EXPECT_EQ (P::noteColour (e), dimTextColour);
    // Compared exactly, because a tick without a pitch must add nothing at all to the phase.
    EXPECT_EQ (P::bandX1 (e).phase, 0.0f);
    EXPECT_EQ (P::bandX1 (e).colour, idleStrobeColour);
    EXPECT_EQ (P::bandX4 (e).colour, idleStrobeColour);
}

TEST_F (Refresh, ElapsedTimeIsClampedBetweenZeroAnd50Milliseconds)
{
    set (Parameters::sens, 20.0f);
    detect (true, 440.0f * std::pow (2.0f, 40.0f / 1200.0f)); // +40 cents: 800 px/s, clamped to 600
    tickAfter (16.0);
    ASSERT_TRUE (P::hasPitch (e));

    auto& band = P::bandX1 (e);
    const float before = band.phase;
    processor.audioSamples.fetch_add (1); // audio kept arriving while the timer stalled
    tickAfter (2000.0);                  // a stalled timer
    // The phase wraps, so the later value can be the smaller one; adding a period before fmod
    // keeps the difference from going negative. The expected 30 px can only come out if the period
    // is longer than that.
    EXPECT_NEAR (std::fmod (band.phase - before + band.period, band.period), 30.0f, 1e-3f) << "0.05 s at 600 px/s";

    const float afterStall = band.phase;
    now -= 500.0; // a clock reading earlier than the last tick
    e.refresh (now);
    // Negative elapsed time counts as zero, so the stripes stand still instead of running
    // backwards. The stored tick time still follows the clock back, so the next tick is measured
    // from the earlier reading and not stuck until the clock catches up.
    EXPECT_EQ (band.phase, afterStall);
    EXPECT_EQ (P::lastTickMs (e), now);
}

TEST_F (Refresh, VoicedDetectionAtZeroHertzIsIgnored)
{
    processor.frequencyHz.store (0.0f);
    processor.voiced.store (true);
    tickAfter (16.0);
    EXPECT_FALSE (P::hasPitch (e));
    EXPECT_EQ (P::heldHz (e), 0.0f);

    detect (true, 220.0f);
    tickAfter (16.0);
    processor.frequencyHz.store (0.0f); // voiced stays true
    tickAfter (290.0);
    EXPECT_TRUE (P::hasPitch (e));
    // 290 + 10 ms makes 300 ms since the tick that saw 220 Hz, the point where the hold ends.
    tickAfter (10.0);
    EXPECT_FALSE (P::hasPitch (e)) << "a 0 Hz detection must not refresh the hold";
}

TEST_F (Refresh, HoldEndsExactly300MillisecondsAfterTheLastDetection)
{
    detect (true, 440.0f);
    tickAfter (16.0);
    const double seen = now;
    // Audio still arrives here but is unvoiced, so it must not renew the hold that began at
    // `seen`.
    detect (false, 0.0f);

    // Both times are counted from `seen`, not from the previous refresh, to pin the limit from
    // either side: 299.999 ms still shows the note and 300 ms does not.
    e.refresh (seen + 299.999);
    EXPECT_TRUE (P::hasPitch (e));
    EXPECT_EQ (P::noteText (e), "A4");
    EXPECT_EQ (P::heldHz (e), 440.0f);

    e.refresh (seen + 300.0);
    EXPECT_FALSE (P::hasPitch (e));
    EXPECT_EQ (P::noteText (e), "--");
}

TEST_F (Refresh, InTuneWindowIsInclusive)
{
    // Exactly 0 cents against a window of exactly 0 (written straight to the live value, below the
    // control's range) is in tune only if the comparison includes its limit.
    liveValue (processor, Parameters::window).store (0.0f);
    // With the reference at 440 Hz this is exactly 0 cents, with no rounding on the way.
    detect (true, 440.0f);
    tickAfter (16.0);
    EXPECT_TRUE (P::inTune (e));

    set (Parameters::window, 3.0f);
    // The values stay 0.01 cents clear of the limit because 3 cents has no exact float frequency.
    // Neighbouring floats near 440 Hz lie about 0.00012 cents apart, so a case at exactly 3 could
    // fall on either side.
    for (const auto& [cents, inTune] :
         { std::pair { 2.99f, true }, std::pair { -2.99f, true }, std::pair { 3.01f, false }, std::pair { -3.01f, false } })
    {
        detect (true, 440.0f * std::pow (2.0f, cents / 1200.0f));
        tickAfter (16.0);
        EXPECT_EQ (P::inTune (e), inTune) << cents;
        EXPECT_EQ (P::noteColour (e), inTune ? inTuneColour : brightTextColour) << cents;
        // Dimming scales red and green alike, so comparing their ratio recognises the in-tune
        // stripes at whatever brightness the level gives.
        EXPECT_EQ (P::bandX1 (e).colour.getGreen() > P::bandX1 (e).colour.getRed() * 2, inTune) << cents;
    }
}

TEST_F (Refresh, StripeBrightnessFollowsTheLevelAboveTheGate)
{
    // +20 cents, out of tune: stripes in strobeColour, bandX1 slow enough (120 px/s) not to blur.
    const float sharp = 440.0f * std::pow (2.0f, 20.0f / 1200.0f);
    struct Case
    {
        float level;
        juce::Colour expected;
    };
    // Brightness rises in a straight line from 0.45 at the gate of -65 dB to 1 at 0 dB. At -52 dB,
    // 13 of the 65 dB are covered, so it is 0.45 + 0.2 * 0.55 = 0.56. Outside that range it stays
    // at the nearer end, as the 3 dB and -75 dB cases show.
    const Case cases[] = {
        { -65.0f, juce::Colour (76, 81, 86) }, // 0.45 at the gate; channels truncated, not rounded
        { -52.0f, scaled (strobeColour, 0.56f) }, { 0.0f, strobeColour }, { 3.0f, strobeColour },
        { -75.0f, juce::Colour (76, 81, 86) }, // below the gate while the pitch is still held
    };

    for (const auto& c : cases)
    {
        detect (true, sharp, c.level);
        tickAfter (16.0);
        ASSERT_TRUE (P::hasPitch (e));
        EXPECT_EQ (P::bandX1 (e).colour, c.expected) << c.level << " dBFS";
    }

    // With no pitch held the stripes are idle, at full brightness.
    detect (false, 0.0f, -75.0f);
    // Longer than the 300 ms hold. The 50 ms limit on elapsed time applies to stripe movement, not
    // to the age of the held pitch, so one long tick is enough to drop it.
    tickAfter (400.0);
    EXPECT_EQ (P::bandX1 (e).colour, idleStrobeColour);
    EXPECT_EQ (P::bandX4 (e).colour, idleStrobeColour);
}

TEST_F (Refresh, FastStripesAreDimmedByTheBlurFactor)
{
    // bandX4 in cents mode at sens 6 moves 24 px/s per cent.
    struct Case
    {
        float cents;
        float blur;
    };
    // Blur starts above 240 px/s. 9 cents gives 216 px/s and stays at full brightness; 19 cents
    // gives 456, so 1 - 216 / 700, about 0.69; 40 cents would give 960 but is clamped to 600
    // first, so 1 - 360 / 700, about 0.49.
    for (const auto& c : { Case { 9.0f, 1.0f }, Case { 19.0f, 1.0f - (456.0f - 240.0f) / 700.0f }, Case { 40.0f, 1.0f - 360.0f / 700.0f } })
    {
        // A level of 0 dB keeps the level's own dimming at 1, so only the blur shows in the
        // colour.
        detect (true, 440.0f * std::pow (2.0f, c.cents / 1200.0f), 0.0f);
        tickAfter (16.0);
        const auto expected = scaled (strobeColour, c.blur);
        const auto actual = P::bandX4 (e).colour;
        EXPECT_NEAR (actual.getRed(), expected.getRed(), 1) << c.cents;
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 1) << c.cents;
    }
}

TEST_F (Refresh, BandSpeedsInBothDriveModes)
{
    struct Case
    {
        const char* name;
        float drive, sens, hz;
        float x1, x4; // px per second
    };
    const float c10 = 440.0f * std::pow (2.0f, 10.0f / 1200.0f);   // +10 cents
    const float cm30 = 440.0f * std::pow (2.0f, -30.0f / 1200.0f); // -30 cents
    const double c10Hz = static_cast<double> (c10) - 440.0;        // about +2.55 Hz
    const double cm30Hz = static_cast<double> (cm30) - 440.0;      // about -7.57 Hz
    const float c40 = 440.0f * std::pow (2.0f, 40.0f / 1200.0f);   // +40 cents
    const double c40Hz = static_cast<double> (c40) - 440.0;        // about +10.28 Hz: x4 would be 740 px/s
    // In cents mode bandX1 moves at cents * sens and bandX4 at four times that: -30 * 6 = -180,
    // and -720 clamped to -600. In true strobe mode the speeds are 56 and 72 px/s for each Hz of
    // deviation, whatever the sens, so +10.28 Hz gives about 576 unclamped and 740 clamped to 600.
    const Case cases[] = {
        { "cents sharp", 0.0f, 6.0f, c10, 60.0f, 240.0f },
        { "cents flat, x4 clamped", 0.0f, 6.0f, cm30, -180.0f, -600.0f },
        { "cents, sens 20, both clamped", 0.0f, 20.0f, cm30, -600.0f, -600.0f },
        { "true strobe sharp", 1.0f, 6.0f, c10, static_cast<float> (c10Hz * 56.0), static_cast<float> (c10Hz * 72.0) },
        { "true strobe flat", 1.0f, 6.0f, cm30, static_cast<float> (cm30Hz * 56.0), static_cast<float> (cm30Hz * 72.0) },
        { "true strobe, x4 clamped", 1.0f, 6.0f, c40, static_cast<float> (c40Hz * 56.0), 600.0f },
    };

    for (const auto& c : cases)
    {
        set (Parameters::drive, c.drive);
        set (Parameters::sens, c.sens);
        detect (true, c.hz);
        // Lets the new mode and pitch take effect before either band is measured.
        tickAfter (16.0);

        // 5 ms ticks keep every move under half a stripe period, so its direction is plain.
        const float x1 = phaseStep (P::bandX1 (e), 5.0) / 0.005f;
        detect (true, c.hz);
        const float x4 = phaseStep (P::bandX4 (e), 5.0) / 0.005f;
        EXPECT_NEAR (x1, c.x1, std::abs (c.x1) * 0.01f + 1.0f) << c.name;
        EXPECT_NEAR (x4, c.x4, std::abs (c.x4) * 0.01f + 1.0f) << c.name;
    }
}

TEST_F (Refresh, PhaseStaysWithinOnePeriod)
{
    // The fixed seed repeats the same run each time, so a failure can be reproduced.
    std::mt19937 rng (3);
    // Ticks reach past the 50 ms limit on purpose, so clamped and unclamped steps both occur.
    std::uniform_real_distribution<float> cents (-50.0f, 50.0f), ms (0.0f, 80.0f);
    std::uniform_int_distribution<int> drive (0, 1);

    for (int i = 0; i < 3000; ++i)
    {
        set (Parameters::drive, static_cast<float> (drive (rng)));
        // 300 Hz lies about 37 cents above D4, so this spread runs from 13 cents below D4 to 87
        // above it, where the nearest note has become D#4. The stripes therefore move both ways
        // and wrap at both ends.
        detect (true, 300.0f * std::pow (2.0f, cents (rng) / 1200.0f));
        tickAfter (ms (rng));
        for (auto* band : { &P::bandX1 (e), &P::bandX4 (e) })
        {
            ASSERT_GE (band->phase, 0.0f);
            // Strictly below: a tiny negative phase plus the period can round to the period itself
            // in float arithmetic, and that counts as out of range.
            ASSERT_LT (band->phase, band->period);
        }
    }
}

TEST_F (Refresh, ReadoutFormat)
{
    struct Case
    {
        float hz;
        const char* readout;
    };
    // Both numbers sit in fixed-width columns, so the text does not shift as digits come and go.
    // The sign is kept even when the value rounds to zero (-0.03 reads -0.0), and -49.96 rounds to
    // -50.0.
    const Case cases[] = {
        { 82.41f, "  82.41 Hz     +0.1 cents" },
        { 440.0f, " 440.00 Hz     +0.0 cents" },
        { 440.0f * std::pow (2.0f, -0.03f / 1200.0f), " 439.99 Hz     -0.0 cents" },
        { 440.0f * std::pow (2.0f, -49.96f / 1200.0f), " 427.48 Hz    -50.0 cents" },
    };
    for (const auto& c : cases)
    {
        detect (true, c.hz);
        tickAfter (16.0);
        EXPECT_EQ (P::readoutText (e), c.readout);
    }
}

TEST_F (Refresh, IdleReadoutTellsSignalFromSilence)
{
    detect (false, 0.0f, -60.0f);
    tickAfter (16.0);
    EXPECT_EQ (P::readoutText (e), "signal detected - no stable pitch");

    detect (false, 0.0f, -65.0f); // at the gate counts as signal
    tickAfter (16.0);
    EXPECT_EQ (P::readoutText (e), "signal detected - no stable pitch");

    detect (false, 0.0f, -66.0f);
    tickAfter (16.0);
    EXPECT_EQ (P::readoutText (e), "listening...");
}

TEST_F (Refresh, ParameterChangesApplyAtOnceWhileAPitchIsHeld)
{
    detect (true, 440.0f);
    tickAfter (16.0);
    // From here on the note comes from the held 440 Hz alone. The six ticks below add up to 78 ms,
    // well within the 300 ms hold; adding many more would end it and break the later checks.
    detect (false, 0.0f);
    EXPECT_EQ (P::noteText (e), "A4");

    set (Parameters::a4, 415.0f); // A#4 is then 439.68 Hz: 440 Hz reads +1.26 cents
    tickAfter (16.0);
    EXPECT_EQ (P::noteText (e), "A#4");
    EXPECT_TRUE (P::inTune (e));

    // Windows of 1 and 1.5 cents lie on either side of the held pitch's offset, so the same
    // frequency goes out of tune and back in.
    set (Parameters::window, 1.0f);
    tickAfter (16.0);
    EXPECT_FALSE (P::inTune (e));
    set (Parameters::window, 1.5f);
    tickAfter (16.0);
    EXPECT_TRUE (P::inTune (e));

    set (Parameters::a4, 439.0f); // +3.94 cents

    set (Parameters::sens, 2.0f);
    const float slow = phaseStep (P::bandX1 (e), 10.0);
    set (Parameters::sens, 20.0f);
    const float fast = phaseStep (P::bandX1 (e), 10.0);
    // Speed is proportional to sens, so 20 against 2 gives a ratio of 10. At about 3.94 cents even
    // the fast one is near 79 px/s, far from the clamp that would spoil the ratio.
    EXPECT_NEAR (fast / slow, 10.0f, 0.01f);

    set (Parameters::drive, 1.0f); // 1 Hz sharp of 439: 56 px/s
    const float trueStrobe = phaseStep (P::bandX1 (e), 10.0);
    EXPECT_NEAR (trueStrobe / 0.01f, 56.0f, 0.5f);
}

TEST_F (Refresh, RepaintsOnlyTheRegionsThatChange)
{
    // JUCE ignores repaints of an invisible component, so nothing would be recorded without this.
    e.setVisible (true);
    auto* recorder = new RepaintRecorder();
    e.setCachedComponentImage (recorder); // the editor owns it

    auto expectRegions = [&] (std::vector<juce::Rectangle<int>> expected)
    {
        recorder->areas.clear();
        tickAfter (16.0);
        // Repaint order does not matter, so both lists are sorted, by text because rectangles have
        // no order of their own. A missing, extra or repeated region still makes them differ.
        auto sorted = [] (std::vector<juce::Rectangle<int>> v)
        {
            std::sort (v.begin(), v.end(), [] (auto a, auto b) { return a.toString() < b.toString(); });
            return v;
        };
        EXPECT_EQ (sorted (recorder->areas), sorted (expected));
    };

    const auto bands = std::vector<juce::Rectangle<int>> { P::bandX1 (e).getBounds(), P::bandX4 (e).getBounds() };
    auto with = [&] (std::initializer_list<juce::Rectangle<int>> extra)
    {
        auto v = bands;
        v.insert (v.end(), extra);
        return v;
    };

    const juce::Rectangle<int> meterRegion (105, 341, 360, 24);
    expectRegions (with ({ { 14, 14, 542, 154 }, meterRegion }));

    // The note (y 14 to 134) and the readout (134 to 168) were repainted as one region 154 high.
    // With the readout's area empty, only the note's 120 may remain.
    P::readoutArea (e) = {};
    expectRegions (with ({ { 14, 14, 542, 120 }, meterRegion }));

    P::readoutArea (e) = { 14, 134, 542, 34 };
    // Zero width makes the rectangle empty although it has a height, so it must add nothing to the
    // readout's region.
    P::noteArea (e) = { 14, 14, 0, 120 };
    expectRegions (with ({ { 14, 134, 542, 34 }, meterRegion }));
}

//==============================================================================
// When audio stops arriving, the worker's last detection stays published: the display must not
// show it as a reading, and must tune again by itself once audio returns.
TEST (NoAudio, TheReadingGoesOneHoldAfterTheLastBlockAndComesBackWithTheAudio)
{
    using Feed = void (OrvaneAudioProcessor::*) (juce::AudioBuffer<float>&, juce::MidiBuffer&);
    struct Case
    {
        const char* name;
        Feed feed;
        bool released; // the device stopped: the processor is released as well
    };
    // processBlock is overloaded in JUCE for float and double buffers; the cast picks the float
    // one.
    const Case cases[] = {
        { "blocks stop", static_cast<Feed> (&OrvaneAudioProcessor::processBlock), false },
        { "device stopped and released", static_cast<Feed> (&OrvaneAudioProcessor::processBlock), true },
        { "bypassed, then the host stops", static_cast<Feed> (&OrvaneAudioProcessor::processBlockBypassed), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorWithEditor pe;
        auto& p = pe.processor;
        auto& e = pe.e;
        double now = P::lastTickMs (e);

        ContinuousTone tone { 440.0, 48000.0, 0.3 };
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        auto playUntilTuned = [&]
        {
            // Needed again before the second round, since one case has released the processor by
            // then.
            p.prepareToPlay (48000.0, 512);
            return eventually (
                [&]
                {
                    tone.fill (block);
                    const auto in = block;
                    (p.*c.feed) (block, midi);
                    EXPECT_EQ (block.getMagnitude (0, 512), in.getMagnitude (0, 512)) << "passes through";
                    // Waits until the worker has less than a hop left to analyse, so the tick
                    // below sees the detection made from this block.
                    eventually ([&] { return ProcessorProbe::queued (p) < TestSignals::hop; });
                    e.refresh (now += 10.0);
                    return P::hasPitch (e) && P::inTune (e);
                });
        };

        ASSERT_TRUE (playUntilTuned());
        EXPECT_EQ (P::noteText (e), "A4");
        // The last tick that saw new audio, and so the start of the hold that the times below are
        // counted from.
        const double lastBlock = now;
        if (c.released)
            p.releaseResources();

        e.refresh (lastBlock + 290.0);
        EXPECT_TRUE (P::hasPitch (e)) << "within the hold";
        EXPECT_TRUE (p.voiced.load()) << "the stale detection is still published";

        for (const double after : { 300.0, 316.0, 5000.0 })
        {
            e.refresh (lastBlock + after);
            EXPECT_FALSE (P::hasPitch (e)) << after << " ms after the last block";
            EXPECT_FALSE (P::inTune (e));
            EXPECT_EQ (P::noteText (e), "--");
            EXPECT_EQ (P::readoutText (e), "listening...") << "no audio is not a signal";
            EXPECT_EQ (P::noteColour (e), dimTextColour);
            EXPECT_EQ (P::bandX1 (e).colour, idleStrobeColour);
            EXPECT_EQ (P::bandX4 (e).colour, idleStrobeColour);

            // The level meter sits at its floor: the trough's colour all along its middle row.
            const auto image = render (e);
            const auto meter = P::meterArea (e);
            for (int x = meter.getX() + 4; x < meter.getRight() - 4; x += 8)
                EXPECT_EQ (image.getPixelAt (x, meter.getCentreY()), panelColour) << x;
        }
        // Carries the clock past the last refresh above; otherwise the second round would begin
        // with time running backwards.
        now = lastBlock + 5000.0;

        ASSERT_TRUE (playUntilTuned()) << "tunes again once audio arrives";
        EXPECT_EQ (P::noteText (e), "A4");
    }
}
