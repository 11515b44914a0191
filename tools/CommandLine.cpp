/*
 * Turns the command line into an Options value and a ParseResult that tells the caller whether to
 * go on, and prints the help, the version and the usage errors itself. One table describes the
 * numeric options; both the help text and the parser read it, so their ranges and names agree.
 * Arguments are taken from left to right, and the checks that need the whole list, such as
 * clashing chart names, come after the loop. Options is filled in place as parsing goes, so it is
 * complete only when the result is run.
 */
#include "CommandLine.h"

#include "AudioFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace
{
// A printf format: its one %s receives the readable formats, and a literal percent sign added here
// would have to be doubled.
const char* const usageHead = "usage: orvane-analyze [options] FILE...\n"
                              "\n"
                              "Runs the Orvane tuner's pitch detection over audio files: the first two channels are averaged\n"
                              "to mono and analysed in consecutive hops of 512 samples at the file's own rate.\n"
                              "Reads: %s.\n"
                              "(A build without libsndfile reads WAV and AIFF only.)\n"
                              "\n"
                              "options:\n";
// Printed with fputs, not as a format, so a percent sign here would stand for itself.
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

/** The options that set one of the tuner's parameters, with the app's ranges and defaults. */
struct NumberOption
{
    const char* name;
    const char* valueName;
    const char* meaning;
    // Held by reference, so the ParameterInfo must outlive the table.
    const ParameterInfo& parameter;
    // Points to the member of Options that receives the number, which lets one piece of parsing
    // code serve every row.
    double Options::*value;
};

// A new row is enough to add a numeric option to both the help and the parser, provided Options
// has a double for it.
const NumberOption numberOptions[] = { { "--a4", "HZ", "A4 reference for note names", Parameters::a4, &Options::a4 },
                                       { "--gate", "DB", "noise gate in dBFS", Parameters::gate, &Options::gate },
                                       { "--strict", "X", "detection strictness", Parameters::strict, &Options::strictness },
                                       { "--window", "CENTS", "the in-tune window shaded in the chart", Parameters::window,
                                         &Options::window } };

void printUsage()
{
    std::printf (usageHead, readableFormats());
    for (const auto& option : numberOptions)
    {
        const auto& p = option.parameter;
        const std::string invocation = std::string (option.name) + " " + option.valueName;
        // Padding to 18 characters lines the descriptions up with those in usageTail; a longer
        // name and value would push its own description to the right.
        std::printf ("  %-18s %s, %g to %g (default %g)\n", invocation.c_str(), option.meaning, static_cast<double> (p.start),
                     static_cast<double> (p.end), static_cast<double> (p.defaultValue));
    }
    std::fputs (usageTail, stdout);
}

/** A number option: the whole text must be a finite number that lies within [low, high] once
    stored as the parameter's float. */
std::optional<double> parseNumber (const std::string& text, float low, float high)
{
    // Without this check strtod would consume nothing, leave end at the text's end and let an
    // empty value pass as 0.
    if (text.empty())
        return std::nullopt;

    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // Comparing end with the text's end rejects trailing characters, as in "432x", and isfinite
    // rejects "nan" and "1e999". The limits are compared as floats because they are floats: 0.1 as
    // a double is slightly less than 0.1f, so without the cast a lower limit of 0.1f would refuse
    // "0.1".
    if (end != text.c_str() + text.size() || ! std::isfinite (value) || static_cast<float> (value) < low ||
        static_cast<float> (value) > high)
        return std::nullopt;

    return value;
}

} // namespace

juce::File fileNamed (const std::string& path)
{
    // getChildFile returns an absolute path as it is, so only relative ones are resolved against
    // the working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
}

// The folder part is dropped and the extension kept: a/take1.flac gives take1.flac.svg, and so
// does b/take1.flac.
juce::String chartName (const std::string& path) { return fileNamed (path).getFileName() + ".svg"; }

// Files pile up in the order given, while a repeated option overwrites its earlier value. Help and
// version end the parsing at once, so they need no input file, but a usage error further left is
// reported first.
ParseResult parseArguments (int argc, char** argv, Options& o)
{
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        // A lone "-" and an empty argument count as file names, as does everything after "--",
        // even when it starts with a dash.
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
        // Splits at the first equals sign only, so "--plot=a=b.svg" keeps "a=b.svg" as its value.
        // With no sign, find returns npos and substr yields the whole argument.
        const std::string name = arg.substr (0, equals);
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = arg.substr (equals + 1);

        auto takeValue = [&]() -> std::optional<std::string>
        {
            // "--a4=" has an empty value, not a missing one, so the next argument is left alone.
            if (value)
                return value;
            // Moving i on keeps the loop from reading the value as an argument of its own. The
            // value may start with a dash, which negative numbers such as "--gate -40" need.
            if (i + 1 < argc)
                return std::string (argv[++i]);
            return std::nullopt;
        };

        if (name == "--plot")
        {
            const auto v = takeValue();
            // An empty path is refused because an empty o.plot means that no chart was asked for.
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
        // Must come before option is used, since the end of the table is not a row.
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

        o.*(option->value) = *number;
    }

    if (o.files.empty())
    {
        std::fprintf (stderr, "orvane-analyze: no input file (see --help)\n");
        return ParseResult::usageError;
    }

    if (! o.plot.empty())
    {
        // An existing folder makes even a single input's chart go inside it, instead of to a file
        // of that name.
        o.plotFolder = o.files.size() > 1 || fileNamed (o.plot).isDirectory();
        std::vector<juce::String> names;
        for (const auto& f : o.files)
            names.push_back (chartName (f));
        // Sorting puts equal names side by side, the only place adjacent_find looks. Thus
        // a/take.wav and b/take.wav, both giving take.wav.svg, are refused before one chart can
        // replace the other.
        std::sort (names.begin(), names.end());
        if (o.plotFolder && std::adjacent_find (names.begin(), names.end()) != names.end())
        {
            std::fprintf (stderr, "orvane-analyze: --plot: two input files have the same name, and their charts would too\n");
            return ParseResult::usageError;
        }
    }
    return ParseResult::run;
}
