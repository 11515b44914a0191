// orvane-analyze: the tuner's own analysis over audio files, one row per 512-sample hop or one
// line per stable note. See --help.

#include "editor/NoteNaming.h"
#include "processor/MonoMix.h"
#include "processor/ParameterTable.h"
#include "processor/YinPitchDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The console and standard output are the only platform matters here: the output is written
// byte for byte ("\n" line ends) on every platform, so files made anywhere compare equal.
#if defined(_WIN32)
    #include <fcntl.h>
    #include <io.h>
static bool stderrIsTerminal() { return _isatty (_fileno (stderr)) != 0; }
static void useBinaryStdout() { _setmode (_fileno (stdout), _O_BINARY); }
#else
    #include <unistd.h>
static bool stderrIsTerminal() { return isatty (2) != 0; }
static void useBinaryStdout() {}
#endif

namespace
{
const char* const usageHead = "usage: orvane-analyze [options] FILE...\n"
                              "\n"
                              "Runs the Orvane tuner's pitch detection over WAV or AIFF files: the first two channels are\n"
                              "averaged to mono and analysed in consecutive hops of 512 samples at the file's own rate.\n"
                              "\n"
                              "options:\n";
const char* const usageTail = "  --format csv|json  output format (default csv)\n"
                              "  --summary          one line per stable note instead of one row per hop\n"
                              "  --help             this text\n"
                              "  --version          the version\n"
                              "\n"
                              "Per hop: time_s (end of the hop), voiced, frequency_hz, confidence, level_db, and for voiced\n"
                              "hops the nearest note and its deviation in cents. With several files a first column names\n"
                              "the file. The summary lists each note held for at least 50 ms (gaps under 100 ms bridged)\n"
                              "with its start, end, median and interquartile spread of cents, and median frequency.\n"
                              "Exit status: 0 when every file was analysed, 1 when one failed, 2 for a usage error.\n";

struct Options
{
    double a4 = Parameters::a4.defaultValue;
    float gate = Parameters::gate.defaultValue;
    float strictness = Parameters::strict.defaultValue;
    bool json = false;
    bool summary = false;
    std::vector<std::string> files;
};

struct Hop
{
    double time;
    PitchResult result;
    NoteInfo note;
};

/** The options that set one of the tuner's parameters, with the app's ranges and defaults. */
struct NumberOption
{
    const char* name;
    const char* valueName;
    const char* meaning;
    const ParameterInfo& parameter;
};

const NumberOption numberOptions[] = { { "--a4", "HZ", "A4 reference for note names", Parameters::a4 },
                                       { "--gate", "DB", "noise gate in dBFS", Parameters::gate },
                                       { "--strict", "X", "detection strictness", Parameters::strict } };

void printUsage()
{
    std::fputs (usageHead, stdout);
    for (const auto& option : numberOptions)
    {
        const auto& p = option.parameter;
        const std::string invocation = std::string (option.name) + " " + option.valueName;
        std::printf ("  %-18s %s, %g to %g (default %g)\n", invocation.c_str(), option.meaning, static_cast<double> (p.start),
                     static_cast<double> (p.end), static_cast<double> (p.defaultValue));
    }
    std::fputs (usageTail, stdout);
}

/** A number option: the whole text must be a finite number that lies within [low, high] once
    stored as the parameter's float. */
std::optional<double> parseNumber (const std::string& text, float low, float high)
{
    if (text.empty())
        return std::nullopt;

    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || ! std::isfinite (value) || static_cast<float> (value) < low ||
        static_cast<float> (value) > high)
        return std::nullopt;

    return value;
}

enum class ParseResult
{
    run,
    exitOk,
    usageError
};

ParseResult parseArguments (int argc, char** argv, Options& o)
{
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-")
        {
            o.files.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            onlyFiles = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
        {
            printUsage();
            return ParseResult::exitOk;
        }
        if (arg == "--version")
        {
            std::printf ("orvane-analyze %s\n", JucePlugin_VersionString);
            return ParseResult::exitOk;
        }
        if (arg == "--summary")
        {
            o.summary = true;
            continue;
        }

        // Both "--a4 432" and "--a4=432".
        const auto equals = arg.find ('=');
        const std::string name = arg.substr (0, equals);
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = arg.substr (equals + 1);

        auto takeValue = [&]() -> std::optional<std::string>
        {
            if (value)
                return value;
            if (i + 1 < argc)
                return std::string (argv[++i]);
            return std::nullopt;
        };

        if (name == "--format")
        {
            const auto v = takeValue();
            if (v && (*v == "csv" || *v == "json"))
            {
                o.json = *v == "json";
                continue;
            }
            std::fprintf (stderr, "orvane-analyze: --format takes csv or json\n");
            return ParseResult::usageError;
        }

        const auto* option =
            std::find_if (std::begin (numberOptions), std::end (numberOptions), [&] (const auto& n) { return name == n.name; });
        if (option == std::end (numberOptions))
        {
            std::fprintf (stderr, "orvane-analyze: unknown option %s (see --help)\n", arg.c_str());
            return ParseResult::usageError;
        }

        const auto text = takeValue();
        const auto& range = option->parameter;
        const auto number = text ? parseNumber (*text, range.start, range.end) : std::nullopt;
        if (! number)
        {
            std::fprintf (stderr, "orvane-analyze: %s takes a number from %g to %g, not '%s'\n", option->name,
                          static_cast<double> (range.start), static_cast<double> (range.end), text ? text->c_str() : "");
            return ParseResult::usageError;
        }

        if (&range == &Parameters::a4)
            o.a4 = *number;
        else if (&range == &Parameters::gate)
            o.gate = static_cast<float> (*number);
        else
            o.strictness = static_cast<float> (*number);
    }

    if (o.files.empty())
    {
        std::fprintf (stderr, "orvane-analyze: no input file (see --help)\n");
        return ParseResult::usageError;
    }
    return ParseResult::run;
}

/** Analyses one file. On failure returns an error message and no hops. */
std::string analyse (const std::string& path, const Options& options, juce::AudioFormatManager& formats, std::vector<Hop>& hops,
                     double& sampleRate)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (path.c_str())));
    if (! file.existsAsFile())
        return "no such file";

    auto stream = file.createInputStream();
    if (stream == nullptr)
        return "cannot be read";

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return "not a WAV or AIFF file this tool can read";

    sampleRate = reader->sampleRate;
    if (reader->numChannels == 0)
        return "has no audio channels";

    // A cut-off file still announces its full length, and the reader would make up the rest as
    // silence.
    const auto announcedBytes = reader->lengthInSamples * static_cast<juce::int64> (reader->numChannels) * (reader->bitsPerSample / 8);
    if (announcedBytes > file.getSize())
        return "is truncated: it holds less audio than its header announces";

    YinPitchDetector detector;
    detector.prepare (sampleRate);
    if (! std::isfinite (sampleRate) || detector.getMinLag() > detector.getMaxLag())
        return "has a sample rate of " + std::to_string (sampleRate) + " Hz, which the detector cannot use";

    const int channels = std::min (static_cast<int> (reader->numChannels), 2);
    const auto total = reader->lengthInSamples;
    constexpr int hopSize = YinPitchDetector::hopSize;
    constexpr int hopsPerRead = 256;

    juce::AudioBuffer<float> buffer (channels, hopSize * hopsPerRead);
    std::vector<float> mono (static_cast<size_t> (buffer.getNumSamples()));
    const bool showProgress = stderrIsTerminal() && total > static_cast<juce::int64> (sampleRate * 60.0);
    int lastPercent = -1;

    for (juce::int64 start = 0; start + hopSize <= total; start += buffer.getNumSamples())
    {
        const auto wholeHops = std::min<juce::int64> (hopsPerRead, (total - start) / hopSize);
        const int count = static_cast<int> (wholeHops) * hopSize;
        if (! reader->read (&buffer, 0, count, start, true, channels > 1))
            return "could not be read to its end";

        mixToMono (buffer.getReadPointer (0), channels > 1 ? buffer.getReadPointer (1) : nullptr, mono.data(), count);

        for (int h = 0; h < static_cast<int> (wholeHops); ++h)
        {
            Hop hop;
            hop.result = detector.process (mono.data() + h * hopSize, options.gate, options.strictness);
            hop.time = static_cast<double> (start + (h + 1) * hopSize) / sampleRate;
            if (hop.result.voiced)
                hop.note = noteInfoFor (hop.result.frequencyHz, options.a4);
            hops.push_back (hop);
        }

        if (showProgress)
        {
            const int percent = static_cast<int> (100 * (start + count) / total);
            if (percent != lastPercent)
                std::fprintf (stderr, "\r%s: %d%%", path.c_str(), lastPercent = percent);
        }
    }

    if (showProgress)
        std::fprintf (stderr, "\r%*s\r", static_cast<int> (path.size()) + 8, "");

    return {};
}

std::string jsonString (const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s)
    {
        if (c == '"' || c == '\\')
            out += std::string ("\\") + static_cast<char> (c);
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            out += escaped;
        }
        else
            out += static_cast<char> (c);
    }
    return out + "\"";
}

std::string csvField (const std::string& s)
{
    if (s.find_first_of (",\"\n\r") == std::string::npos)
        return s;

    std::string out = "\"";
    for (const char c : s)
        out += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return out + "\"";
}

std::string format (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

//==============================================================================
struct Segment
{
    double start, end;
    std::string note;
    double medianCents, spreadCents, medianHz;
};

double quantile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    const double position = q * static_cast<double> (v.size() - 1);
    const auto below = static_cast<size_t> (position);
    const auto above = std::min (below + 1, v.size() - 1);
    return v[below] + (position - static_cast<double> (below)) * (v[above] - v[below]);
}

/** Stable notes: runs of voiced hops naming the same note, bridging unvoiced gaps shorter than
    100 ms, kept when they last at least 50 ms. */
std::vector<Segment> segments (const std::vector<Hop>& hops, double sampleRate)
{
    const double hopSeconds = YinPitchDetector::hopSize / sampleRate;
    std::vector<Segment> out;

    size_t i = 0;
    while (i < hops.size())
    {
        if (! hops[i].result.voiced)
        {
            ++i;
            continue;
        }

        const auto name = hops[i].note.name;
        std::vector<double> cents, hz;
        size_t last = i, j = i;
        for (; j < hops.size(); ++j)
        {
            if (hops[j].result.voiced)
            {
                if (hops[j].note.name != name)
                    break;
                cents.push_back (hops[j].note.cents);
                hz.push_back (hops[j].result.frequencyHz);
                last = j;
            }
            else if (hops[j].time - hops[last].time >= 0.1)
            {
                break;
            }
        }

        const double start = hops[i].time - hopSeconds;
        const double end = hops[last].time;
        if (end - start >= 0.05)
            out.push_back ({ start, end, name.toStdString(), quantile (cents, 0.5), quantile (cents, 0.75) - quantile (cents, 0.25),
                             quantile (hz, 0.5) });

        i = last + 1;
    }
    return out;
}

//==============================================================================
std::string render (const std::string& path, bool withFileColumn, const Options& o, const std::vector<Hop>& hops, double rate,
                    bool& firstJson)
{
    std::string out;
    const std::string fileField = withFileColumn ? csvField (path) + "," : std::string();

    if (o.json)
    {
        out += firstJson ? "  " : ",\n  ";
        firstJson = false;
        out += "{\"file\": " + jsonString (path) + ", \"sample_rate\": " + format ("%.17g", rate);
    }

    if (o.summary)
    {
        const auto list = segments (hops, rate);
        if (o.json)
        {
            out += ", \"notes\": [";
            for (size_t i = 0; i < list.size(); ++i)
            {
                const auto& s = list[i];
                out += (i == 0 ? "\n    " : ",\n    ");
                out += "{\"start_s\": " + format ("%.6f", s.start) + ", \"end_s\": " + format ("%.6f", s.end) +
                       ", \"note\": " + jsonString (s.note) + ", \"median_cents\": " + format ("%.3f", s.medianCents) +
                       ", \"spread_cents\": " + format ("%.3f", s.spreadCents) + ", \"median_hz\": " + format ("%.9g", s.medianHz) + "}";
            }
            out += list.empty() ? "]}" : "\n  ]}";
        }
        else
        {
            for (const auto& s : list)
                out += fileField + format ("%.6f", s.start) + "," + format ("%.6f", s.end) + "," + s.note + "," +
                       format ("%.3f", s.medianCents) + "," + format ("%.3f", s.spreadCents) + "," + format ("%.9g", s.medianHz) + "\n";
        }
        return out;
    }

    if (o.json)
        out += ", \"hops\": [";

    for (size_t i = 0; i < hops.size(); ++i)
    {
        const auto& h = hops[i];
        const auto& r = h.result;
        // %.9g gives every float back exactly when read again.
        const std::string time = format ("%.6f", h.time), hz = format ("%.9g", r.frequencyHz), confidence = format ("%.9g", r.confidence),
                          level = format ("%.9g", r.levelDb);

        if (o.json)
        {
            out += (i == 0 ? "\n    " : ",\n    ");
            out += "{\"time_s\": " + time + ", \"voiced\": " + (r.voiced ? "true" : "false") + ", \"frequency_hz\": " + hz +
                   ", \"confidence\": " + confidence + ", \"level_db\": " + level +
                   ", \"note\": " + (r.voiced ? jsonString (h.note.name.toStdString()) : "null") +
                   ", \"cents\": " + (r.voiced ? format ("%.6f", h.note.cents) : "null") + "}";
        }
        else
        {
            out += fileField + time + "," + (r.voiced ? "1" : "0") + "," + hz + "," + confidence + "," + level + "," +
                   (r.voiced ? h.note.name.toStdString() + "," + format ("%.6f", h.note.cents) : ",") + "\n";
        }
    }

    if (o.json)
        out += hops.empty() ? "]}" : "\n  ]}";
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    useBinaryStdout();
    Options options;
    switch (parseArguments (argc, argv, options))
    {
        case ParseResult::exitOk:
            return 0;
        case ParseResult::usageError:
            return 2;
        case ParseResult::run:
            break;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const bool withFileColumn = options.files.size() > 1;
    bool failed = false, firstJson = true;

    if (options.json)
        std::fputs ("[\n", stdout);
    else if (options.summary)
        std::printf ("%sstart_s,end_s,note,median_cents,spread_cents,median_hz\n", withFileColumn ? "file," : "");
    else
        std::printf ("%stime_s,voiced,frequency_hz,confidence,level_db,note,cents\n", withFileColumn ? "file," : "");

    for (const auto& path : options.files)
    {
        std::vector<Hop> hops;
        double rate = 0.0;
        const auto error = analyse (path, options, formats, hops, rate);

        if (! error.empty())
        {
            std::fprintf (stderr, "orvane-analyze: %s: %s\n", path.c_str(), error.c_str());
            failed = true;
            continue;
        }

        // Written only once the whole file has been analysed: a failing file leaves no rows.
        std::fputs (render (path, withFileColumn, options, hops, rate, firstJson).c_str(), stdout);
    }

    if (options.json)
        std::fputs (firstJson ? "]\n" : "\n]\n", stdout);

    if (std::fflush (stdout) != 0 || std::ferror (stdout))
    {
        std::fprintf (stderr, "orvane-analyze: could not write the output\n");
        return 1;
    }
    return failed ? 1 : 0;
}
