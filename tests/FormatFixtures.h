#pragma once

// The compressed files orvane-analyze's tests read: tones and silences in a 16-bit WAV, and that
// WAV encoded by Debian's own encoders, one file per row of `encoders` (tones.EXTENSION beside
// tones.wav). The unit tests make them where they run. A cross-built test run where the encoders
// cannot run (the Windows build, under Wine) reads the files this machine made with the same code
// (tools/format_fixtures.cpp). Plain C++, without JUCE, for that program's sake.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace FormatFixtures
{
/** Opus always decodes at 48 kHz; the others keep the WAV's rate. */
constexpr int sampleRate = 48000;

struct Encoder
{
    const char* extension;
    const char* command; // %in and %out, each replaced by a quoted path
};

inline constexpr Encoder encoders[] = {
    { "flac", "flac -s -f %in -o %out" },
    { "ogg", "oggenc -Q %in -o %out" },
    { "opus", "opusenc --quiet %in %out" },
    { "mp3", "lame --quiet %in %out" },
};

/** Half a second of silence, A4 and E2 for a second each, C5 20 cents sharp for half a second,
    with pauses between them. */
inline std::vector<float> tonesAndSilences()
{
    std::vector<float> out;
    const auto silence = [&] (int n) { out.insert (out.end(), static_cast<size_t> (n), 0.0f); };
    const auto sine = [&] (double frequency, int n, double amplitude)
    {
        for (int i = 0; i < n; ++i)
            out.push_back (static_cast<float> (amplitude * std::sin (6.283185307179586476925286766559 * frequency * i / sampleRate)));
    };
    silence (24000);
    sine (440.0, 48000, 0.4);
    silence (14400);
    sine (82.41, 48000, 0.4);
    silence (9600);
    sine (523.25 * std::pow (2.0, 20.0 / 1200.0), 24000, 0.3);
    silence (4800);
    return out;
}

/** Writes `samples` as a mono 16-bit PCM WAV at `sampleRate`; false when the file cannot be written. */
inline bool writeWav (const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out (path, std::ios::binary);
    const auto put = [&] (std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.put (static_cast<char> ((value >> (8 * i)) & 0xff));
    };
    const auto dataBytes = static_cast<std::uint32_t> (samples.size() * 2);
    out.write ("RIFF", 4);
    put (36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    put (16, 4);
    put (1, 2); // PCM
    put (1, 2); // one channel
    put (sampleRate, 4);
    put (sampleRate * 2, 4);
    put (2, 2);
    put (16, 2);
    out.write ("data", 4);
    put (dataBytes, 4);
    for (const float s : samples)
        put (static_cast<std::uint16_t> (static_cast<std::int16_t> (std::lround (std::fmax (-1.0f, std::fmin (1.0f, s)) * 32767.0f))), 2);
    return static_cast<bool> (out.flush());
}

/** A path quoted for the POSIX shell, where the encoders run. */
inline std::string shellQuoted (const std::string& path)
{
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return quoted + "'";
}

/** Writes tones.wav into the folder `dir` (which must exist) and runs every encoder on it, quietly.
    Returns what went wrong, or nothing. */
inline std::string make (const std::string& dir)
{
    const auto wav = dir + "/tones.wav";
    if (! writeWav (wav, tonesAndSilences()))
        return "cannot write " + wav;
    for (const auto& e : encoders)
    {
        std::string command = e.command;
        const auto replace = [&] (const std::string& key, const std::string& value)
        { command.replace (command.find (key), key.size(), shellQuoted (value)); };
        replace ("%in", wav);
        replace ("%out", dir + "/tones." + e.extension);
        if (std::system ((command + " > /dev/null 2>&1").c_str()) != 0)
            return "\"" + command +
                   "\" failed: encoder missing? (scripts/install-deps.sh installs flac, vorbis-tools, opus-tools and lame)";
    }
    return {};
}
} // namespace FormatFixtures
