#pragma once

// orvane-analyze's command line: its options, their ranges (the app's own) and --help.

#include "processor/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

struct Options
{
    double a4 = Parameters::a4.defaultValue;
    double gate = Parameters::gate.defaultValue;
    double strictness = Parameters::strict.defaultValue;
    double window = Parameters::window.defaultValue;
    bool json = false;
    bool summary = false;
    std::string plot; // a chart's file, or a folder of charts
    bool plotFolder = false;
    std::vector<std::string> files;
};

enum class ParseResult
{
    run,
    exitOk,
    usageError
};

/** Reads the arguments into `o`; prints --help, --version and usage errors itself. */
ParseResult parseArguments (int argc, char** argv, Options& o);

/** A file named on the command line, relative to the working folder. */
juce::File fileNamed (const std::string& path);

/** In a folder of charts, an input's chart is named after it: take1.flac gives take1.flac.svg. */
juce::String chartName (const std::string& path);
