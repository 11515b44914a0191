#pragma once

// Sounds a musician sends into the tuner, rendered whole, mono, from fixed seeds: the same
// samples on every run, and with every standard library (Draw): up to the last bits of the maths
// library's sine, logarithm and the like, which may differ between systems.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace played
{
constexpr double twoPi = 6.283185307179586;

using Signal = std::vector<float>;

/** Numbers drawn from a seed as every standard library draws them: the standard fixes
    std::mt19937's output, but not what its distributions make of it (libstdc++, libc++ and MSVC
    each make their own). */
class Draw
{
public:
    explicit Draw (std::uint32_t seed) : engine (seed) {}

    /** Uniform in [-1, 1), from 24 bits. */
    float uniform() { return static_cast<float> (static_cast<double> (engine() >> 8) / 8388608.0 - 1.0); }

    /** Uniform in [low, high). */
    double between (double low, double high) { return low + (high - low) * 0.5 * (uniform() + 1.0); }

    /** One of 0 to `count` - 1. */
    int below (int count) { return static_cast<int> (engine() % static_cast<std::uint32_t> (count)); }

    /** Normal, of mean 0 and spread `sd` (Box and Muller's transform). */
    double normal (double sd)
    {
        const double u1 = (static_cast<double> (engine()) + 1.0) / 4294967297.0; // (0, 1]
        const double u2 = static_cast<double> (engine()) / 4294967296.0;
        return sd * std::sqrt (-2.0 * std::log (u1)) * std::cos (twoPi * u2);
    }

private:
    std::mt19937 engine;
};

inline Signal silence (double rate, double seconds) { return Signal (static_cast<size_t> (rate * seconds), 0.0f); }

/** Adds `sound` into `into` from `at` seconds, scaled; what falls past the end is dropped. */
inline void mixIn (Signal& into, const Signal& sound, double rate, double at, float gain = 1.0f)
{
    const auto start = static_cast<size_t> (std::max (0.0, at * rate));
    for (size_t i = 0; i < sound.size() && start + i < into.size(); ++i)
        into[start + i] += gain * sound[i];
}

/** A sine with its first harmonics, as a held or gated note has them. */
inline float tone (double hz, double t, int harmonics = 3)
{
    double sum = 0.0;
    for (int h = 1; h <= harmonics; ++h)
        sum += std::sin (twoPi * hz * h * t + 0.7 * h) / h;
    return static_cast<float> (sum / 1.5);
}

inline Signal held (double rate, double seconds, double hz, float amp, int harmonics = 1)
{
    auto out = silence (rate, seconds);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = amp * tone (hz, static_cast<double> (n) / rate, harmonics) * (harmonics == 1 ? 1.5f : 1.0f);
    return out;
}

/** A plucked string (Karplus-Strong), `ringSeconds` to fall by 60 dB, `mutedSeconds` > 0 for
    a palm mute that stops it sooner. */
inline Signal pluck (double rate, double hz, double seconds, float amp, std::uint32_t seed, double ringSeconds = 2.0,
                     double mutedSeconds = 0.0)
{
    Draw draw (seed);
    const auto period = std::max (2, static_cast<int> (std::lround (rate / hz)));
    std::vector<float> line (static_cast<size_t> (period));
    for (auto& x : line)
        x = draw.uniform();
    const auto loss = static_cast<float> (std::pow (10.0, -3.0 * period / (rate * ringSeconds)));
    auto out = silence (rate, seconds);
    float previous = 0.0f;
    for (size_t n = 0; n < out.size(); ++n)
    {
        auto& x = line[n % line.size()];
        const float next = loss * 0.5f * (x + previous);
        previous = x;
        out[n] = amp * x;
        x = next;
        if (mutedSeconds > 0.0)
            out[n] *= static_cast<float> (std::exp (-static_cast<double> (n) / (rate * mutedSeconds)));
    }
    return out;
}

/** Cuts `signal` to exact zero outside [from, from + length), with 2 ms edges: a noise gate. */
inline Signal gated (Signal signal, double rate, double length)
{
    const double edge = 0.002 * rate, end = length * rate;
    for (size_t n = 0; n < signal.size(); ++n)
    {
        const auto x = static_cast<double> (n);
        const double g = x >= end ? 0.0 : std::min (1.0, std::min (x / edge, (end - x) / edge));
        signal[n] *= static_cast<float> (g);
    }
    return signal;
}

/** Notes started at `times`, each the sound `note (i)`. */
template <typename Note>
Signal notesAt (double rate, double seconds, const std::vector<double>& times, Note&& note)
{
    auto out = silence (rate, seconds);
    for (size_t i = 0; i < times.size(); ++i)
        mixIn (out, note (i), rate, times[i]);
    return out;
}

/** Times every `interval` seconds; `jitter` > 0 moves each by a normal spread of that many
    seconds, as a player's hands do. */
inline std::vector<double> beats (double seconds, double interval, double jitter, std::uint32_t seed)
{
    Draw draw (seed);
    std::vector<double> times;
    for (double t = 0.05; t < seconds; t += interval)
        times.push_back (std::max (0.0, t + (jitter > 0.0 ? draw.normal (jitter) : 0.0)));
    return times;
}

/** A small room: a few damped feedback combs and two all-passes, the dry sound beside it, and
    the room's own noise at `noiseDb`. */
inline Signal inARoom (const Signal& dry, double rate, float noiseDb = -66.0f, std::uint32_t seed = 7)
{
    const std::array<double, 4> combSeconds { 0.0297, 0.0371, 0.0411, 0.0437 };
    const std::array<double, 2> allpassSeconds { 0.005, 0.0017 };
    std::array<std::vector<float>, 4> combs;
    std::array<float, 4> damped {};
    std::array<std::vector<float>, 2> allpasses;
    for (size_t i = 0; i < combs.size(); ++i)
        combs[i].assign (static_cast<size_t> (combSeconds[i] * rate), 0.0f);
    for (size_t i = 0; i < allpasses.size(); ++i)
        allpasses[i].assign (static_cast<size_t> (allpassSeconds[i] * rate), 0.0f);

    Draw draw (seed);
    const double noiseSpread = std::pow (10.0, noiseDb / 20.0);
    Signal out (dry.size());
    for (size_t n = 0; n < dry.size(); ++n)
    {
        float wet = 0.0f;
        for (size_t i = 0; i < combs.size(); ++i)
        {
            auto& slot = combs[i][n % combs[i].size()];
            damped[i] = 0.7f * slot + 0.3f * damped[i];
            wet += slot;
            slot = dry[n] + 0.8f * damped[i];
        }
        wet *= 0.25f;
        for (auto& line : allpasses)
        {
            auto& slot = line[n % line.size()];
            const float delayed = slot;
            slot = wet + 0.5f * delayed;
            wet = delayed - 0.5f * slot;
        }
        out[n] = 0.8f * dry[n] + 0.4f * wet + static_cast<float> (draw.normal (noiseSpread));
    }
    return out;
}

/** A delay pedal: the dry sound and its repeats, each `feedback` times the one before. */
inline Signal throughADelay (const Signal& dry, double rate, double delaySeconds, float feedback)
{
    const auto delay = static_cast<size_t> (delaySeconds * rate);
    Signal out (dry.size());
    for (size_t n = 0; n < dry.size(); ++n)
        out[n] = dry[n] + (n >= delay ? feedback * out[n - delay] : 0.0f);
    return out;
}

inline Signal whiteNoise (double rate, double seconds, float amp, std::uint32_t seed)
{
    Draw draw (seed);
    auto out = silence (rate, seconds);
    for (auto& x : out)
        x = amp * draw.uniform();
    return out;
}
} // namespace played
