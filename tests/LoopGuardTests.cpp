#include "processor/LoopGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr double twoPi = 6.283185307179586;

/** A sound that reaches the input from outside, by the time in seconds. */
using Source = std::function<float (double)>;

float sine (double hz, double t, float amp = 0.5f) { return amp * static_cast<float> (std::sin (twoPi * hz * t)); }

/** The guard in a processor's place: stereo blocks in, passed through, and, from `loopFrom`
    seconds on, the input hears the output `loopDelay` samples late (a desktop linking the
    capture to the monitor of the sink it plays to), besides the source until `sourceUntil`. */
struct Loop
{
    LoopGuard guard;
    double loopFrom = 1e9, sourceUntil = 1e9;
    int loopDelay = 3001;
    std::vector<float> in, out; // every sample in and out, left channel

    explicit Loop (bool enabled = true)
    {
        guard.setEnabled (enabled);
        guard.prepare (rate);
    }

    /** Runs until `seconds`; returns true when every block came out as it went in. */
    bool run (double seconds, const Source& source)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        bool unchanged = true;
        while (static_cast<double> (out.size()) / rate < seconds)
        {
            const auto first = out.size();
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = first + static_cast<size_t> (i);
                const double t = static_cast<double> (n) / rate;
                float x = t < sourceUntil ? source (t) : 0.0f;
                if (t >= loopFrom && n >= static_cast<size_t> (loopDelay))
                    x += out[n - static_cast<size_t> (loopDelay)];
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            juce::AudioBuffer<float> before;
            before.makeCopyOf (buffer);
            guard.process (buffer, 2);
            for (int i = 0; i < blockSize; ++i)
            {
                unchanged =
                    unchanged && buffer.getSample (0, i) == before.getSample (0, i) && buffer.getSample (1, i) == before.getSample (1, i);
                in.push_back (before.getSample (0, i));
                // The monitor carries the output only up to its ceiling.
                out.push_back (juce::jlimit (-1.0f, 1.0f, buffer.getSample (0, i)));
            }
        }
        return unchanged;
    }

    /** RMS of the output over the `seconds` before `at`. */
    double rmsBefore (double at, double seconds) const
    {
        const auto end = static_cast<size_t> (at * rate), start = static_cast<size_t> ((at - seconds) * rate);
        double sum = 0.0;
        for (auto n = start; n < end; ++n)
            sum += static_cast<double> (out[n]) * out[n];
        return std::sqrt (sum / static_cast<double> (end - start));
    }
};
} // namespace

// The source plays, then goes (the microphone is unplugged), and a moment of silence later the
// input hears the output: what was playing circulates, as far as the guard lets it.
TEST (LoopGuard, AnOutputThatReachesTheInputIsMutedWithinASecond)
{
    struct Case
    {
        const char* name;
        int delay; // samples
        Source source;
    };
    const Case cases[] = {
        { "a held A, 68 ms round", 3001, [] (double t) { return sine (440.0, t); } },
        { "a held low E, 23 ms round", 1013, [] (double t) { return sine (82.41, t, 0.3f); } },
        { "a voice, 200 ms round", 8821,
          [] (double t) { return sine (220.0, t) * (0.7f + 0.3f * static_cast<float> (std::sin (twoPi * 5.0 * t))); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const bool guarded : { true, false })
        {
            Loop loop (guarded);
            loop.loopDelay = c.delay;
            loop.sourceUntil = 3.0;
            loop.loopFrom = 3.01;
            loop.run (8.0, c.source);

            if (! guarded)
            {
                // What the guard is for: unguarded, the sound goes round for ever.
                EXPECT_GT (loop.rmsBefore (8.0, 1.0), 0.05);
                continue;
            }
            EXPECT_LT (loop.rmsBefore (4.01, 0.1), 1e-4) << "silent within a second";
            EXPECT_LT (loop.rmsBefore (8.0, 3.9), 1e-4) << "and silent after";
            EXPECT_TRUE (loop.guard.hearsItself());
        }
    }
}

TEST (LoopGuard, WhatAPlayerPlaysPassesUntouched)
{
    struct Case
    {
        const char* name;
        Source source;
    };
    const Case cases[] = {
        { "a steady A", [] (double t) { return sine (440.0, t); } },
        { "a steady low E", [] (double t) { return sine (82.41, t, 0.8f); } },
        { "a note with vibrato", [] (double t)
          { return 0.5f * static_cast<float> (std::sin (twoPi * (440.0 * t - 4.0 / (twoPi * 5.5) * std::cos (twoPi * 5.5 * t)))); } },
        { "a pluck left to ring", [] (double t) { return sine (196.0, t) * static_cast<float> (std::exp (-t / 1.5)); } },
        { "a pluck every 0.7 s", [] (double t) { return sine (196.0, t) * static_cast<float> (std::exp (-std::fmod (t, 0.7) / 0.3)); } },
        { "noise", [] (double) { return static_cast<float> (juce::Random::getSystemRandom().nextDouble() * 0.4 - 0.2); } },
        { "silence", [] (double) { return 0.0f; } },
    };
    for (const auto& c : cases)
    {
        Loop loop;
        EXPECT_TRUE (loop.run (10.0, c.source)) << c.name;
        EXPECT_FALSE (loop.guard.hearsItself()) << c.name;
    }
}

TEST (LoopGuard, WhatRepeatsLikeALoopIsProbedRarelyAndNeverMuted)
{
    // A rhythm or a tremolo repeats as a loop would: the guard may mute moments of it to find
    // out, no more than once in five seconds, and passes the rest.
    struct Case
    {
        const char* name;
        Source source;
    };
    const Case cases[] = {
        { "a pluck every 0.3 s", [] (double t) { return sine (196.0, t) * static_cast<float> (std::exp (-std::fmod (t, 0.3) / 0.05)); } },
        { "a square tremolo at 6 Hz", [] (double t) { return sine (330.0, t) * (std::fmod (t, 1.0 / 6.0) < 1.0 / 12.0 ? 1.0f : 0.2f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Loop loop;
        loop.run (20.0, c.source);
        EXPECT_FALSE (loop.guard.hearsItself());

        // Probes: times when a loud input went out silent, more than half a second apart.
        int probes = 0;
        double lastMutedAt = -1.0;
        for (size_t n = 0; n < loop.out.size(); ++n)
        {
            if (std::abs (loop.in[n]) < 0.01f || loop.out[n] != 0.0f)
                continue;
            const double t = static_cast<double> (n) / rate;
            probes += t - lastMutedAt > 0.5 ? 1 : 0;
            lastMutedAt = t;
        }
        EXPECT_GE (probes, 1) << "it does repeat like a loop";
        EXPECT_LE (probes, 4);
    }
}

TEST (LoopGuard, PassesAgainOnceTheInputHearsSomethingElse)
{
    Loop loop;
    loop.sourceUntil = 3.0;
    loop.loopFrom = 3.01;
    loop.run (6.0, [] (double t) { return sine (440.0, t); });
    ASSERT_TRUE (loop.guard.hearsItself());

    // A microphone again: the desktop links the input to it, away from the monitor.
    loop.loopFrom = 1e9;
    loop.sourceUntil = 1e9;
    loop.run (8.0, [] (double t) { return sine (330.0, t); });
    EXPECT_FALSE (loop.guard.hearsItself());
    EXPECT_GT (loop.rmsBefore (8.0, 0.5), 0.3);
}
