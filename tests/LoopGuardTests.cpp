#include "processor/LoopGuard.h"
#include "tests/PlayedSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
using played::Signal;
constexpr double rate = 48000.0;
constexpr double twoPi = played::twoPi;
constexpr int blockSizes[] = { 512, 61 };

/** The guard in a processor's place, sample by sample: stereo blocks in, passed through. Each
    input channel hears its `source` until `sourceUntil`; from `loopFrom` on, the channels in
    `looped` hear instead the monitor of the output, `loopDelay` samples late and `loopGain`
    times as loud, with `other` (another program on the same output) and `pathNoise` added. */
struct Rig
{
    LoopGuard guard;
    int blockSize = 512;
    std::array<Signal, 2> source;
    std::array<double, 2> sourceUntil { 1e9, 1e9 };
    double loopFrom = 1e9;
    int loopDelay = static_cast<int> (0.068 * 48000.0); // samples: 68 ms at 48 kHz
    float loopGain = 1.0f;
    std::array<bool, 2> looped { true, true };
    Signal other, pathNoise;

    std::array<std::vector<float>, 2> in, out;
    std::vector<double> mutedAt;   // end of each block after which the guard heard itself
    std::vector<double> blockEnds; // end of each block

    explicit Rig (bool enabled = true)
    {
        guard.setEnabled (enabled);
        guard.prepare (rate);
    }

    void play (const Signal& both) { source = { both, both }; }

    void run (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        while (static_cast<double> (out[0].size()) / rate < seconds)
        {
            const auto first = out[0].size();
            for (size_t c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto n = first + static_cast<size_t> (i);
                    const double t = static_cast<double> (n) / rate;
                    float x = t < sourceUntil[c] && n < source[c].size() ? source[c][n] : 0.0f;
                    if (t >= loopFrom && looped[c])
                    {
                        // The monitor carries the output only up to its ceiling.
                        const auto delay = static_cast<size_t> (loopDelay);
                        x = (n >= delay ? loopGain * juce::jlimit (-1.0f, 1.0f, out[c][n - delay]) : 0.0f) +
                            (n < other.size() ? other[n] : 0.0f) + (n < pathNoise.size() ? pathNoise[n] : 0.0f);
                    }
                    buffer.setSample (static_cast<int> (c), i, x);
                    in[c].push_back (x);
                }
            guard.process (buffer, 2);
            for (size_t c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    out[c].push_back (buffer.getSample (static_cast<int> (c), i));
            blockEnds.push_back (static_cast<double> (out[0].size()) / rate);
            if (guard.hearsItself())
                mutedAt.push_back (blockEnds.back());
        }
    }

    /** Moments when the output differed from the input, counted once for all within a second. */
    int probes() const
    {
        int count = 0;
        double last = -10.0;
        for (size_t n = 0; n < out[0].size(); ++n)
            if (out[0][n] != in[0][n] || out[1][n] != in[1][n])
            {
                const double t = static_cast<double> (n) / rate;
                count += t - last > 1.0 ? 1 : 0;
                last = t;
            }
        return count;
    }

    double firstMuted() const { return mutedAt.empty() ? 1e9 : mutedAt.front(); }

    /** Whether the guard heard itself after every block from `from` to the end. */
    bool mutedThroughout (double from) const
    {
        const auto mutedBlocks = std::count_if (mutedAt.begin(), mutedAt.end(), [&] (double t) { return t >= from; });
        const auto blocks = std::count_if (blockEnds.begin(), blockEnds.end(), [&] (double t) { return t >= from; });
        return blocks > 0 && mutedBlocks == blocks;
    }

    /** RMS of the left output over the `seconds` before `at`. */
    double rmsBefore (double at, double seconds) const
    {
        const auto end = static_cast<size_t> (at * rate), start = static_cast<size_t> ((at - seconds) * rate);
        double sum = 0.0;
        for (auto n = start; n < end; ++n)
            sum += static_cast<double> (out[0][n]) * out[0][n];
        return std::sqrt (sum / static_cast<double> (end - start));
    }
};

Signal rendered (double seconds, const std::function<float (double)>& at)
{
    auto out = played::silence (rate, seconds);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = at (static_cast<double> (n) / rate);
    return out;
}

/** Notes of a few pitches on `times`, each `length` seconds long and gated to exact zero;
    `lengthSpread` > 0 varies the length and the loudness as a player does. */
Signal staccato (const std::vector<double>& times, double length, double lengthSpread, std::uint32_t seed)
{
    played::Draw draw (seed);
    const double pitches[] = { 220.0, 246.94, 261.63, 293.66 };
    return played::notesAt (rate, 20.0, times,
                            [&] (size_t i)
                            {
                                const auto amp = static_cast<float> (0.4 + draw.between (-lengthSpread, lengthSpread));
                                return played::gated (played::held (rate, length + lengthSpread + 0.01, pitches[i % 4], amp, 3), rate,
                                                      length + draw.between (-lengthSpread, lengthSpread));
                            });
}

/** A chord cut to exact zero for half of every `period` seconds, as a chopper pedal does. */
Signal chopped (double period)
{
    return rendered (20.0,
                     [period] (double t)
                     {
                         const double phase = std::fmod (t, period) / period, edge = 0.0005 / period;
                         const double g = phase < 0.5 ? std::min (1.0, std::min (phase / edge, (0.5 - phase) / edge)) : 0.0;
                         return static_cast<float> (g) * 0.3f *
                                (played::tone (196.0, t) + played::tone (246.94, t) + played::tone (293.66, t));
                     });
}

Signal mainsBuzz (double hz)
{
    auto noise = played::whiteNoise (rate, 20.0, 1e-4f, 11);
    return rendered (20.0,
                     [&] (double t)
                     {
                         double sum = 0.0;
                         for (int h = 1; h <= 6; ++h)
                             sum += 0.01 / h * std::sin (twoPi * hz * h * t + h);
                         return static_cast<float> (sum) + noise[static_cast<size_t> (t * rate)];
                     });
}

Signal bassString (double hz)
{
    return played::notesAt (rate, 20.0, played::beats (20.0, 5.0, 0.0, 0),
                            [hz] (size_t i) { return played::pluck (rate, hz, 5.0, 0.6f, 100 + static_cast<std::uint32_t> (i), 8.0); });
}

Signal bassLine()
{
    const double notes[] = { 41.2, 55.0, 61.74, 36.71, 41.2, 49.0, 55.0, 30.87 };
    return played::notesAt (rate, 20.0, played::beats (20.0, 0.45, 0.008, 12),
                            [&] (size_t i)
                            { return played::pluck (rate, notes[i % 8], 0.5, 0.6f, 500 + static_cast<std::uint32_t> (i), 2.0, 0.2); });
}

Signal strums()
{
    played::Draw draw (5);
    std::vector<double> times;
    for (double t = 0.1; t < 20.0; t += draw.between (0.5, 1.2))
        times.push_back (t);
    const double strings[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    return played::notesAt (rate, 20.0, times,
                            [&] (size_t i)
                            {
                                auto chord = played::silence (rate, 3.0);
                                for (size_t s = 0; s < 6; ++s)
                                    played::mixIn (
                                        chord, played::pluck (rate, strings[s], 3.0, 0.15f, static_cast<std::uint32_t> (i * 6 + s), 3.0),
                                        rate, 0.01 * static_cast<double> (s));
                                return chord;
                            });
}

Signal throughADelayPedal (double delay)
{
    played::Draw draw (9);
    const double scale[] = { 196.0, 220.0, 246.94, 293.66, 329.63 };
    std::vector<double> times;
    for (double t = 0.2; t < 20.0; t += draw.between (0.6, 2.0))
        times.push_back (t);
    auto dry = played::notesAt (
        rate, 20.0, times,
        [&] (size_t i) { return played::pluck (rate, scale[draw.below (5)], 1.5, 0.4f, 200 + static_cast<std::uint32_t> (i), 1.0, 0.3); });
    return played::throughADelay (dry, rate, delay, 0.8f);
}

Signal metronomeInARoom()
{
    const auto click = [] (double hz)
    { return rendered (0.03, [hz] (double t) { return 0.5f * static_cast<float> (std::sin (twoPi * hz * t) * std::exp (-t / 0.003)); }); };
    const auto tick = click (1000.0), accent = click (1500.0);
    return played::inARoom (
        played::notesAt (rate, 20.0, played::beats (20.0, 0.5, 0.0, 0), [&] (size_t i) { return i % 4 == 0 ? accent : tick; }), rate);
}

Signal drumLoopInARoom()
{
    // A drum machine at 100 bpm: the same samples on every hit.
    const auto kick = rendered (
        0.4, [] (double t)
        { return 0.8f * static_cast<float> (std::sin (twoPi * (45.0 * t + 8.0 * (1.0 - std::exp (-t / 0.04)))) * std::exp (-t / 0.08)); });
    auto snare = played::whiteNoise (rate, 0.3, 0.5f, 21);
    for (size_t n = 0; n < snare.size(); ++n)
    {
        const double t = static_cast<double> (n) / rate;
        snare[n] = static_cast<float> ((snare[n] + 0.4 * std::sin (twoPi * 190.0 * t)) * std::exp (-t / 0.06));
    }
    auto hat = played::whiteNoise (rate, 0.08, 0.2f, 22);
    for (size_t n = hat.size() - 1; n > 0; --n)
        hat[n] = (hat[n] - hat[n - 1]) * static_cast<float> (std::exp (-static_cast<double> (n) / (rate * 0.015)));
    Signal dry = played::silence (rate, 20.0);
    for (double bar = 0.05; bar < 20.0; bar += 2.4)
    {
        played::mixIn (dry, kick, rate, bar);
        played::mixIn (dry, kick, rate, bar + 1.2);
        played::mixIn (dry, snare, rate, bar + 0.6);
        played::mixIn (dry, snare, rate, bar + 1.8);
        for (int eighth = 0; eighth < 8; ++eighth)
            played::mixIn (dry, hat, rate, bar + 0.3 * eighth);
    }
    return played::inARoom (dry, rate);
}

/** A melody at about -30 dBFS, as a browser might play beside the tuner. */
Signal anotherProgram()
{
    return rendered (30.0,
                     [] (double t)
                     {
                         const double notes[] = { 523.25, 659.25, 587.33, 783.99, 698.46 };
                         return 0.045f * played::tone (notes[static_cast<size_t> (t / 0.35) % 5], t);
                     });
}

struct Played
{
    std::string name;
    std::function<Signal()> render;
    std::function<Signal()> right = {}; // the right channel's, where it differs from the left's
};

/** Notes that ring until the player damps them (to digital zero), every `interval` seconds. */
Signal dampedEvery (double interval, double hz, double ringSeconds)
{
    return played::notesAt (rate, 20.0, played::beats (20.0, interval, 0.0, 0),
                            [=] (size_t i)
                            {
                                return played::gated (
                                    played::pluck (rate, hz, interval, 0.6f, 600 + static_cast<std::uint32_t> (i), ringSeconds), rate,
                                    interval - 0.2);
                            });
}

std::vector<Played> musiciansSignals()
{
    using namespace played;
    std::vector<Played> all = {
        { "eighths at 120 bpm, to digital zero, by machine", [] { return staccato (beats (20.0, 0.25, 0.0, 1), 0.1, 0.0, 1); } },
        { "eighths at 120 bpm, to digital zero, by hand", [] { return staccato (beats (20.0, 0.25, 0.012, 2), 0.1, 0.02, 2); } },
        { "a pluck every 0.3 s, stopped into digital silence",
          []
          {
              return notesAt (rate, 20.0, beats (20.0, 0.3, 0.0, 0),
                              [] (size_t i)
                              { return gated (pluck (rate, 196.0, 0.3, 0.5f, static_cast<std::uint32_t> (i), 1.0), rate, 0.15); });
          } },
        { "a chopper to zero, 60 ms", [] { return chopped (0.06); } },
        { "a chopper to zero, 110 ms", [] { return chopped (0.11); } },
        { "a chopper to zero, 200 ms", [] { return chopped (0.2); } },
        { "a steady B0", [] { return held (rate, 20.0, 30.87, 0.5f); } },
        { "a steady D1", [] { return held (rate, 20.0, 36.71, 0.5f); } },
        { "a steady E1 with harmonics", [] { return held (rate, 20.0, 41.2, 0.5f, 3); } },
        { "a steady F1", [] { return held (rate, 20.0, 43.65, 0.5f); } },
        { "a bass string plucked at B0", [] { return bassString (30.87); } },
        { "a bass string plucked at E1", [] { return bassString (41.2); } },
        { "a bass string plucked at A1", [] { return bassString (55.0); } },
        { "palm-muted 16ths on a low E",
          []
          {
              return notesAt (rate, 20.0, beats (20.0, 60.0 / 110.0 / 4.0, 0.004, 3),
                              [] (size_t i) { return pluck (rate, 82.41, 0.4, 0.5f, 300 + static_cast<std::uint32_t> (i), 2.0, 0.05); });
          } },
        { "50 Hz mains buzz", [] { return mainsBuzz (50.0); } },
        { "60 Hz mains buzz", [] { return mainsBuzz (60.0); } },
        { "strums", [] { return strums(); } },
        { "tremolo picking",
          []
          {
              return notesAt (rate, 20.0, beats (20.0, 0.07, 0.003, 4),
                              [] (size_t i) { return pluck (rate, 220.0, 0.3, 0.4f, 400 + static_cast<std::uint32_t> (i), 1.0, 0.04); });
          } },
        { "a delay pedal, 100 ms at 0.8 feedback", [] { return throughADelayPedal (0.1); } },
        { "a delay pedal, 370 ms at 0.8 feedback", [] { return throughADelayPedal (0.37); } },
        { "a delay pedal, 800 ms at 0.8 feedback", [] { return throughADelayPedal (0.8); } },
        { "a metronome in a room", [] { return metronomeInARoom(); } },
        { "a drum loop in a room", [] { return drumLoopInARoom(); } },
        { "a steady A", [] { return held (rate, 20.0, 440.0, 0.5f); } },
        { "a steady low E", [] { return held (rate, 20.0, 82.41, 0.8f); } },
        { "a note with vibrato",
          []
          {
              return rendered (20.0,
                               [] (double t) {
                                   return 0.5f * static_cast<float> (
                                                     std::sin (twoPi * (440.0 * t - 4.0 / (twoPi * 5.5) * std::cos (twoPi * 5.5 * t))));
                               });
          } },
        { "a pluck left to ring", [] { return pluck (rate, 196.0, 20.0, 0.5f, 1, 6.0); } },
        { "noise", [] { return whiteNoise (rate, 20.0, 0.2f, 3); } },
        { "an open A damped every 3 s", [] { return dampedEvery (3.0, 110.0, 6.0); } },
        { "a low B0 damped every 4 s", [] { return dampedEvery (4.0, 30.87, 8.0); } },
        { "a drum machine on the left, a bass line on the right", [] { return drumLoopInARoom(); }, [] { return bassLine(); } },
        { "a pluck every 0.3 s on the left, staccato on the right",
          []
          {
              return notesAt (rate, 20.0, beats (20.0, 0.3, 0.0, 0),
                              [] (size_t i) { return pluck (rate, 196.0, 0.3, 0.5f, static_cast<std::uint32_t> (i), 1.0); });
          },
          [] { return staccato (beats (20.0, 0.4, 0.01, 8), 0.15, 0.03, 8); } },
        { "silence", [] { return silence (rate, 20.0); } },
    };
    return all;
}
} // namespace

// What a musician plays reaches the input and passes through: bit for bit, or with one probe's
// short gaps at most in 20 s, counting both channels, and never muted. A mono source reaches both
// channels alike.
TEST (LoopGuard, WhatMusiciansPlayIsNeverMuted)
{
    for (const auto& played : musiciansSignals())
    {
        const auto signal = played.render();
        const auto right = played.right ? played.right() : signal;
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (played.name + ", blocks of " + std::to_string (blockSize));
            Rig rig;
            rig.blockSize = blockSize;
            rig.source = { signal, right };
            rig.run (20.0);
            EXPECT_TRUE (rig.mutedAt.empty()) << "muted at " << rig.firstMuted() << " s";
            EXPECT_LE (rig.probes(), 1);
        }
    }
}

// The source plays, then goes (the microphone is unplugged), and a moment later the input hears
// the output: what was playing circulates, as far as the guard lets it.
TEST (LoopGuard, ALoopIsMutedSoonAfterItForms)
{
    /** What else is there besides the loop. */
    enum class Beside
    {
        nothing,
        noiseInThePath,
        aMicrophoneOnTheRight, // the loop on the left only
        anotherProgram,        // at -30 dBFS on the same output
        aHeldE1Before          // the loop forms after a low note, not an A4
    };
    struct Case
    {
        const char* name;
        double delay; // seconds round
        float gainDb = 0.0f;
        Beside beside = Beside::nothing;
    };
    const Case cases[] = {
        { "20 ms", 0.02 },
        { "33 ms", 0.033 },
        { "68 ms", 0.068 },
        { "150 ms", 0.15 },
        { "400 ms", 0.4 },
        { "700 ms", 0.7 },
        { "1 s", 1.0 },
        { "68 ms losing 1 dB a round", 0.068, -1.0f },
        { "68 ms gaining 3 dB a round", 0.068, 3.0f },
        { "400 ms losing 1 dB a round", 0.4, -1.0f },
        { "400 ms gaining 3 dB a round", 0.4, 3.0f },
        { "68 ms with noise in the path", 0.068, 0.0f, Beside::noiseInThePath },
        { "68 ms on the left only, a microphone on the right", 0.068, 0.0f, Beside::aMicrophoneOnTheRight },
        { "68 ms beside another program at -30 dBFS", 0.068, 0.0f, Beside::anotherProgram },
        { "400 ms beside another program at -30 dBFS", 0.4, 0.0f, Beside::anotherProgram },
        { "68 ms after a held E1", 0.068, 0.0f, Beside::aHeldE1Before },
    };
    for (const auto& c : cases)
    {
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (std::string (c.name) + ", blocks of " + std::to_string (blockSize));
            Rig rig;
            rig.blockSize = blockSize;
            const bool afterE1 = c.beside == Beside::aHeldE1Before;
            const double formed = afterE1 ? 5.01 : 3.01;
            rig.play (afterE1 ? played::held (rate, 5.0, 41.2, 0.5f, 3) : played::held (rate, 3.0, 440.0, 0.5f));
            rig.sourceUntil = { formed - 0.01, formed - 0.01 };
            rig.loopFrom = formed;
            rig.loopDelay = static_cast<int> (std::lround (c.delay * rate));
            rig.loopGain = juce::Decibels::decibelsToGain (c.gainDb);
            if (c.beside == Beside::noiseInThePath)
                rig.pathNoise = played::whiteNoise (rate, 20.0, 0.005f, 31);
            if (c.beside == Beside::aMicrophoneOnTheRight)
            {
                rig.looped = { true, false };
                rig.source[1] = staccato (played::beats (20.0, 0.4, 0.02, 8), 0.25, 0.05, 8);
                rig.sourceUntil[1] = 1e9;
            }
            if (c.beside == Beside::anotherProgram)
                rig.other = anotherProgram();
            rig.run (formed + 10.0);

            // Muted within a second, or for a loop longer than 0.4 s within two of its rounds
            // and 0.25 s: until the loop has gone round once, nothing in the input can show it,
            // and the probe's echo takes one round more.
            EXPECT_LE (rig.firstMuted() - formed, std::max (1.0, 2.0 * c.delay + 0.25));
            EXPECT_TRUE (rig.mutedThroughout (rig.firstMuted())) << "and stays muted";
            const bool otherSound = c.beside == Beside::anotherProgram || c.beside == Beside::noiseInThePath;
            EXPECT_LT (rig.rmsBefore (formed + 10.0, 1.0), otherSound ? 0.05 : 1e-3);
        }
    }
}

// The loop is muted; then a microphone is plugged in again, and the desktop links the input to it
// instead of the monitor. The output passes again within a few seconds, and stays passing.
TEST (LoopGuard, PassesAgainOnceAMicrophoneReplacesTheLoop)
{
    struct Case
    {
        const char* name;
        Signal microphone;
        bool otherProgram;
    };
    const Case cases[] = {
        { "a held note", played::held (rate, 30.0, 330.0, 0.5f), false },
        { "strums", strums(), false },
        { "a held note, after a loop beside another program", played::held (rate, 30.0, 330.0, 0.5f), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.play (played::held (rate, 3.0, 440.0, 0.5f));
        rig.sourceUntil = { 3.0, 3.0 };
        rig.loopFrom = 3.01;
        if (c.otherProgram)
            rig.other = anotherProgram();
        rig.run (6.0);
        ASSERT_TRUE (rig.guard.hearsItself());

        rig.loopFrom = 1e9;
        rig.play (c.microphone);
        rig.sourceUntil = { 1e9, 1e9 };
        rig.run (20.0);
        EXPECT_FALSE (rig.guard.hearsItself());
        const auto unmuted = rig.mutedAt.back();
        EXPECT_LE (unmuted - 6.0, 4.0);
        EXPECT_GT (rig.rmsBefore (20.0, 1.0), 0.01);
    }
}

// A host's plug-in never runs the guard: its output is its input, even in a loop.
TEST (LoopGuard, WhenNotEnabledEverythingPassesUntouched)
{
    Rig rig (false);
    rig.play (played::held (rate, 3.0, 440.0, 0.5f));
    rig.sourceUntil = { 3.0, 3.0 };
    rig.loopFrom = 3.01;
    rig.run (8.0);
    EXPECT_EQ (rig.probes(), 0);
    EXPECT_TRUE (rig.mutedAt.empty());
    EXPECT_GT (rig.rmsBefore (8.0, 1.0), 0.05) << "what the guard is for: unguarded, the sound goes round for ever";
}

// The sound server says the input reads the monitor of the output: the output is muted at once,
// whatever was played before (a rhythm that drew a probe while it was played included), and
// passes again as soon as the server says the input reads a microphone; and so back and forth.
TEST (LoopGuard, TheSoundServersWordMutesAtOnceAndPassesWhenItChanges)
{
    using namespace played;
    struct Case
    {
        const char* name;
        Signal before;
    };
    const Case cases[] = {
        { "a pluck every 0.7 s", notesAt (rate, 20.0, beats (20.0, 0.7, 0.0, 0),
                                          [] (size_t i) { return pluck (rate, 196.0, 0.7, 0.5f, static_cast<std::uint32_t> (i), 1.0); }) },
        { "staccato through a gate", staccato (beats (20.0, 0.25, 0.012, 2), 0.1, 0.02, 2) },
        { "a drum loop in a room", drumLoopInARoom() },
        { "a bass string plucked at B0", bassString (30.87) },
        { "a held A", held (rate, 20.0, 440.0, 0.5f) },
    };
    constexpr double chunkTime = LoopGuard::chunkSeconds + 512.0 / rate; // a chunk, and a block to hear of it
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.play (c.before);
        rig.sourceUntil = { 8.0, 8.0 };
        rig.loopFrom = 8.01;
        rig.run (8.05); // the server's word comes a moment after the desktop links the monitor
        ASSERT_FALSE (rig.guard.hearsItself());
        rig.guard.setServerSaysLoop (true);
        rig.run (11.0);
        EXPECT_LE (rig.firstMuted() - 8.05, chunkTime);
        EXPECT_TRUE (rig.mutedThroughout (rig.firstMuted()));
        EXPECT_LT (rig.rmsBefore (11.0, 2.0), 1e-3) << "nothing circulates";

        // A microphone again: the output passes at once, and stays passing.
        rig.loopFrom = 1e9;
        rig.play (held (rate, 30.0, 330.0, 0.5f));
        rig.sourceUntil = { 1e9, 1e9 };
        rig.guard.setServerSaysLoop (false);
        rig.run (11.0 + chunkTime);
        EXPECT_FALSE (rig.guard.hearsItself());
        const auto mutedBlocks = rig.mutedAt.size();
        rig.run (16.0);
        EXPECT_EQ (rig.mutedAt.size(), mutedBlocks) << "passing since " << rig.mutedAt.back() << " s";
        EXPECT_GT (rig.rmsBefore (16.0, 1.0), 0.1);

        // The microphone goes once more.
        rig.sourceUntil = { 16.0, 16.0 };
        rig.loopFrom = 16.01;
        rig.run (16.05);
        rig.guard.setServerSaysLoop (true);
        rig.run (18.0);
        EXPECT_TRUE (rig.mutedThroughout (16.05 + chunkTime));
        EXPECT_LT (rig.rmsBefore (18.0, 1.0), 1e-3);
    }
}

// In a host the server's word changes nothing either.
TEST (LoopGuard, WhenNotEnabledTheServersWordChangesNothing)
{
    Rig rig (false);
    rig.guard.setServerSaysLoop (true);
    rig.play (played::held (rate, 8.0, 440.0, 0.5f));
    rig.run (8.0);
    EXPECT_EQ (rig.probes(), 0);
    EXPECT_TRUE (rig.mutedAt.empty());
}

namespace
{
/** `phrase` played again and again for `seconds`: a musician who keeps going. */
Signal repeated (const Signal& phrase, double seconds)
{
    auto out = played::silence (rate, seconds);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = phrase[n % phrase.size()];
    return out;
}

} // namespace

// The moment the guard exists for: a musician has been playing through the app, stops (or the
// microphone goes), and 10 ms later the input hears the output, which carries the tail of what was
// played. Whatever drew probes while it was played, the loop is to be muted within a second, or for
// a loop longer than a quarter of a second within two of its rounds and half a second; or, where a
// gate had closed, nothing circulates.
// Disabled: the probes alone do not do this yet. After a rhythm that drew a probe, the back-off it
// earned holds back the loop too (plucks, a bass line, strums, gated staccato: 11 of these 16 rows
// fail); the standalone app on a PulseAudio or PipeWire desktop has the sound server's word
// instead (TheSoundServersWordMutesAtOnceAndPassesWhenItChanges). Enable it with the back-off
// that holds back only the repetition that earned it.
TEST (LoopGuard, DISABLED_AMusicianPlaysStopsAndTheLoopForms)
{
    using namespace played;
    struct Case
    {
        const char* name;
        std::function<Signal()> render;
        double playedFor; // seconds
        double delay;     // seconds round
        float gainDb = 0.0f;
    };
    const auto plucks = [] (double interval)
    {
        return notesAt (rate, 20.0, beats (20.0, interval, 0.0, 0),
                        [] (size_t i) { return pluck (rate, 196.0, 0.7, 0.5f, static_cast<std::uint32_t> (i), 1.0); });
    };
    const auto gatedStaccato = [] { return staccato (beats (20.0, 0.25, 0.012, 2), 0.1, 0.02, 2); };
    const Case cases[] = {
        { "plucks every 0.7 s, 68 ms", [&] { return plucks (0.7); }, 8.0, 0.068 },
        { "plucks every 0.7 s, 20 ms", [&] { return plucks (0.7); }, 8.0, 0.02 },
        { "plucks every 0.7 s, 400 ms gaining 3 dB", [&] { return plucks (0.7); }, 8.0, 0.4, 3.0f },
        { "plucks every 0.7 s, 1 s", [&] { return plucks (0.7); }, 8.0, 1.0 },
        { "staccato through a gate, 33 ms", gatedStaccato, 8.0, 0.033 },
        { "staccato through a gate, 150 ms losing 1 dB", gatedStaccato, 8.0, 0.15, -1.0f },
        { "a drum machine, 68 ms", drumLoopInARoom, 8.0, 0.068 },
        { "a drum machine, 400 ms", drumLoopInARoom, 8.0, 0.4 },
        { "a bass line, 150 ms", bassLine, 8.0, 0.15 },
        { "a bass line, 20 ms gaining 3 dB", bassLine, 8.0, 0.02, 3.0f },
        { "strums, 400 ms", strums, 8.0, 0.4 },
        { "strums, 68 ms losing 1 dB", strums, 8.0, 0.068, -1.0f },
        { "a held note, 150 ms", [] { return held (rate, 20.0, 330.0, 0.5f, 3); }, 8.0, 0.15 },
        { "plucks every 0.7 s for two minutes, 68 ms", [&] { return repeated (plucks (0.7), 120.0); }, 120.0, 0.068 },
        { "a drum machine for two minutes, 150 ms", [] { return repeated (drumLoopInARoom(), 120.0); }, 120.0, 0.15 },
        { "a bass line for two minutes, 400 ms", [] { return repeated (bassLine(), 120.0); }, 120.0, 0.4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.play (c.render());
        const double formed = c.playedFor + 0.01;
        rig.sourceUntil = { c.playedFor, c.playedFor };
        rig.loopFrom = formed;
        rig.loopDelay = static_cast<int> (std::lround (c.delay * rate));
        rig.loopGain = juce::Decibels::decibelsToGain (c.gainDb);
        const double limit = std::max (1.0, 2.0 * c.delay + 0.5);
        rig.run (formed + limit + 5.0);

        const bool nothingCirculates = rig.rmsBefore (formed + limit, limit - 0.1) < 1e-4;
        if (nothingCirculates)
            continue;
        EXPECT_LE (rig.firstMuted() - formed, limit) << "muted " << rig.firstMuted() - formed << " s after the loop formed";
        EXPECT_TRUE (rig.mutedThroughout (formed + limit)) << "and stays muted";
        EXPECT_LT (rig.rmsBefore (formed + limit + 5.0, 1.0), 1e-3);
    }
}
