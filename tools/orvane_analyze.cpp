// orvane-analyze: the tuner's own analysis over audio files, one row per 512-sample hop or one
// line per stable note. See --help.

#include "editor/NoteNaming.h"
#include "processor/ParameterTable.h"
#include "processor/YinPitchDetector.h"

#include "AudioFileReader.h"
#include "Console.h"
#include "IntonationChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace
{
const char* const usageHead = "usage: orvane-analyze [options] FILE...\n"
                              "\n"
                              "Runs the Orvane tuner's pitch detection over audio files: the first two channels are averaged\n"
                              "to mono and analysed in consecutive hops of 512 samples at the file's own rate.\n"
                              "Reads: %s.\n"
                              "(Builds without libsndfile, the Windows build unless it was built with one, read WAV and AIFF\n"
                              "only.)\n"
                              "\n"
                              "options:\n";
const char* const usageTail = "  --format csv|json  output format (default csv)\n"
                              "  --summary          one line per stable note instead of one row per hop\n"
                              "  --plot PATH        also draw an intonation chart (SVG) of each file: with one input file PATH\n"
                              "                     is the chart's file name; with several, or when PATH is an existing\n"
                              "                     folder, PATH is a folder (made if missing) that gets one chart per input,\n"
                              "                     named after it: take1.flac gives take1.flac.svg\n"
                              "  --help             this text\n"
                              "  --version          the version\n"
                              "\n"
                              "Per hop: time_s (end of the hop), voiced, frequency_hz, confidence, level_db, and for voiced\n"
                              "hops the nearest note and its deviation in cents. With several files a first column names\n"
                              "the file. The summary lists each note held for at least 50 ms (gaps under 100 ms bridged)\n"
                              "with its start, end, median and interquartile spread of cents, and median frequency.\n"
                              "The chart shows each of those notes as a strip of its deviation over time (-50 to +50 cents),\n"
                              "with the note's name and median, and the input level with the gate underneath.\n"
                              "Exit status: 0 when every file was analysed, 1 when one failed, 2 for a usage error.\n";

struct Options
{
    double a4 = Parameters::a4.defaultValue;
    float gate = Parameters::gate.defaultValue;
    float strictness = Parameters::strict.defaultValue;
    double window = Parameters::window.defaultValue;
    bool json = false;
    bool summary = false;
    std::string plot; // a chart's file, or a folder of charts
    bool plotFolder = false;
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
                                       { "--strict", "X", "detection strictness", Parameters::strict },
                                       { "--window", "CENTS", "the in-tune window shaded in the chart", Parameters::window } };

void printUsage()
{
    std::printf (usageHead, readableFormats());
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

/** A file named on the command line, relative to the working folder. */
juce::File fileNamed (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
}

/** In a folder of charts, an input's chart is named after it: take1.flac gives take1.flac.svg. */
juce::String chartName (const std::string& path) { return fileNamed (path).getFileName() + ".svg"; }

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

        if (name == "--plot")
        {
            const auto v = takeValue();
            if (! v || v->empty())
            {
                std::fprintf (stderr, "orvane-analyze: --plot takes a file name (one input) or a folder (several)\n");
                return ParseResult::usageError;
            }
            o.plot = *v;
            continue;
        }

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
        else if (&range == &Parameters::window)
            o.window = *number;
        else
            o.strictness = static_cast<float> (*number);
    }

    if (o.files.empty())
    {
        std::fprintf (stderr, "orvane-analyze: no input file (see --help)\n");
        return ParseResult::usageError;
    }

    if (! o.plot.empty())
    {
        o.plotFolder = o.files.size() > 1 || fileNamed (o.plot).isDirectory();
        std::vector<juce::String> names;
        for (const auto& f : o.files)
            names.push_back (chartName (f));
        std::sort (names.begin(), names.end());
        if (o.plotFolder && std::adjacent_find (names.begin(), names.end()) != names.end())
        {
            std::fprintf (stderr, "orvane-analyze: --plot: two input files have the same name, and their charts would too\n");
            return ParseResult::usageError;
        }
    }
    return ParseResult::run;
}

/** Analyses one file. On failure returns an error message and no hops. */
std::string analyse (const std::string& path, const Options& options, std::vector<Hop>& hops, double& sampleRate, double& duration)
{
    const juce::File file = fileNamed (path);
    if (! file.existsAsFile())
        return "no such file";

    std::string error;
    std::unique_ptr<MonoFileReader> reader;
    {
        const QuietStderr quiet;
        reader = openAudio ([&] { return std::unique_ptr<juce::InputStream> (file.createInputStream()); }, file.getSize(), error);
    }
    if (reader == nullptr)
        return error;

    sampleRate = reader->sampleRate;
    YinPitchDetector detector;
    detector.prepare (sampleRate);
    if (! std::isfinite (sampleRate) || detector.getMinLag() > detector.getMaxLag())
        return "has a sample rate of " + std::to_string (sampleRate) + " Hz, which the detector cannot use";

    const auto total = reader->lengthInFrames;
    duration = static_cast<double> (total) / sampleRate;
    constexpr int hopSize = YinPitchDetector::hopSize;
    constexpr int hopsPerRead = 256;

    std::vector<float> mono (static_cast<size_t> (hopSize * hopsPerRead));
    const bool showProgress = stderrIsTerminal() && total > static_cast<juce::int64> (sampleRate * 60.0);
    int lastPercent = -1;

    // Everything is read, the last part hop too, so that a file that ends early is found out.
    for (juce::int64 start = 0; start < total; start += static_cast<juce::int64> (mono.size()))
    {
        const auto count = static_cast<int> (std::min<juce::int64> (static_cast<juce::int64> (mono.size()), total - start));
        {
            const QuietStderr quiet;
            error = reader->read (mono.data(), count);
        }
        if (! error.empty())
            return error;

        for (int h = 0; h < count / hopSize; ++h)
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
//==============================================================================
/** Writes the chart of one analysed file; returns an error message on failure. */
std::string writeChart (const std::string& path, const Options& o, const std::vector<Hop>& hops, double rate, double duration)
{
    auto chart = fileNamed (o.plot);
    if (o.plotFolder)
    {
        if (! chart.createDirectory())
            return o.plot + ": could not make the folder for the charts";
        chart = chart.getChildFile (chartName (path));
    }

    std::vector<IntonationChart::Hop> chartHops;
    for (const auto& h : hops)
        chartHops.push_back ({ h.time, h.result.voiced, h.result.voiced ? h.note.cents : 0.0, h.result.levelDb });
    std::vector<IntonationChart::Note> notes;
    for (const auto& n : segments (hops, rate))
        notes.push_back ({ n.start, n.end, n.note, n.medianCents });

    const IntonationChart::Settings settings {
        fileNamed (path).getFileName().toStdString(), duration, YinPitchDetector::hopSize / rate, o.window, o.gate, o.a4
    };
    const auto svg = IntonationChart::svg (chartHops, notes, settings);
    if (! chart.replaceWithData (svg.data(), svg.size()))
        return chart.getFullPathName().toStdString() + ": could not write the chart";
    return {};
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

    const bool withFileColumn = options.files.size() > 1;
    bool failed = false, firstJson = true, started = false;

    for (const auto& path : options.files)
    {
        std::vector<Hop> hops;
        double rate = 0.0, duration = 0.0;
        const auto error = analyse (path, options, hops, rate, duration);

        if (! error.empty())
        {
            std::fprintf (stderr, "orvane-analyze: %s: %s\n", path.c_str(), error.c_str());
            failed = true;
            continue;
        }

        // The header comes with the first file that could be read: when none could, the output
        // stays empty.
        if (! started)
        {
            started = true;
            if (options.json)
                std::fputs ("[\n", stdout);
            else if (options.summary)
                std::printf ("%sstart_s,end_s,note,median_cents,spread_cents,median_hz\n", withFileColumn ? "file," : "");
            else
                std::printf ("%stime_s,voiced,frequency_hz,confidence,level_db,note,cents\n", withFileColumn ? "file," : "");
        }

        // Written only once the whole file has been analysed: a failing file leaves no rows.
        std::fputs (render (path, withFileColumn, options, hops, rate, firstJson).c_str(), stdout);

        if (! options.plot.empty())
        {
            const auto error = writeChart (path, options, hops, rate, duration);
            if (! error.empty())
            {
                std::fprintf (stderr, "orvane-analyze: %s\n", error.c_str());
                failed = true;
            }
        }
    }

    if (options.json && started)
        std::fputs ("\n]\n", stdout);

    if (std::fflush (stdout) != 0 || std::ferror (stdout))
    {
        std::fprintf (stderr, "orvane-analyze: could not write the output\n");
        return 1;
    }
    return failed ? 1 : 0;
}
