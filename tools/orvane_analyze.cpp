// orvane-analyze: the tuner's own analysis over audio files, one row per 512-sample hop or one
// line per stable note. See --help. This file wires the parts together: the command line
// (CommandLine), the file reader (AudioFileReader), the analysis (Analysis), the output (Report)
// and the chart (IntonationChart).

#include "Analysis.h"
#include "AudioFileReader.h"
#include "CommandLine.h"
#include "Console.h"
#include "IntonationChart.h"
#include "Report.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
/** Analyses one file. On failure returns an error message. */
std::string analyse (const std::string& path, const Options& o, Analysis::Result& result)
{
    const juce::File file = fileNamed (path);
    if (! file.existsAsFile())
        return "no such file";

    std::string error;
    std::unique_ptr<MonoFileReader> reader;
    {
        const Console::QuietStderr quiet;
        reader = openAudio ([&] { return std::unique_ptr<juce::InputStream> (file.createInputStream()); }, file.getSize(), error);
    }
    if (reader == nullptr)
        return error;

    // Progress on a terminal, for files over a minute long.
    const bool showProgress = Console::stderrIsTerminal() && reader->lengthInFrames > static_cast<juce::int64> (reader->sampleRate * 60.0);
    int lastPercent = -1;
    const auto progress = [&] (int percent)
    {
        if (percent != lastPercent)
            std::fprintf (stderr, "\r%s: %d%%", path.c_str(), lastPercent = percent);
    };

    error = Analysis::run (*reader, { o.a4, o.gate, o.strictness }, result, showProgress ? progress : std::function<void (int)> {});
    if (showProgress)
        std::fprintf (stderr, "\r%*s\r", static_cast<int> (path.size()) + 8, "");
    return error;
}

/** Writes the chart of one analysed file; returns an error message on failure. */
std::string writeChart (const std::string& path, const Options& o, const Analysis::Result& result)
{
    auto chart = fileNamed (o.plot);
    if (o.plotFolder)
    {
        if (! chart.createDirectory())
            return o.plot + ": could not make the folder for the charts";
        chart = chart.getChildFile (chartName (path));
    }

    std::vector<IntonationChart::Hop> chartHops;
    for (const auto& h : result.hops)
        chartHops.push_back ({ h.time, h.result.voiced, h.result.voiced ? h.note.cents : 0.0, h.result.levelDb });
    std::vector<IntonationChart::Note> notes;
    for (const auto& n : Analysis::segments (result.hops, result.sampleRate))
        notes.push_back ({ n.start, n.end, n.note, n.medianCents });

    const IntonationChart::Settings settings {
        fileNamed (path).getFileName().toStdString(), result.duration, YinPitchDetector::hopSize / result.sampleRate, o.window, o.gate, o.a4
    };
    const auto svg = IntonationChart::svg (chartHops, notes, settings);
    if (! chart.replaceWithData (svg.data(), svg.size()))
        return chart.getFullPathName().toStdString() + ": could not write the chart";
    return {};
}
} // namespace

int main (int argc, char** argv)
{
    Console::useBinaryStdout();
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

    Report::Writer report (options.json, options.summary, options.files.size() > 1);
    bool failed = false, started = false;

    for (const auto& path : options.files)
    {
        Analysis::Result result;
        const auto error = analyse (path, options, result);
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
            std::fputs (report.begin().c_str(), stdout);
        }

        // Written only once the whole file has been analysed: a failing file leaves no rows.
        std::fputs (report.file (path, result).c_str(), stdout);

        if (! options.plot.empty())
        {
            const auto chartError = writeChart (path, options, result);
            if (! chartError.empty())
            {
                std::fprintf (stderr, "orvane-analyze: %s\n", chartError.c_str());
                failed = true;
            }
        }
    }

    if (started)
        std::fputs (report.end().c_str(), stdout);

    if (std::fflush (stdout) != 0 || std::ferror (stdout))
    {
        std::fprintf (stderr, "orvane-analyze: could not write the output\n");
        return 1;
    }
    return failed ? 1 : 0;
}
