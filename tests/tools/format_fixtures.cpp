// Makes the compressed files orvane-analyze's tests read (FormatFixtures.h) in a folder, with this
// machine's encoders, for a cross-built test that runs where they cannot (under Wine):
//   format_fixtures FOLDER
// Exit status 0 when every file was made.

#include "FormatFixtures.h"

#include <filesystem>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: format_fixtures FOLDER" << std::endl;
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories (argv[1], ec);
    const auto error = FormatFixtures::make (argv[1]);
    if (! error.empty())
    {
        std::cerr << "format_fixtures: " << error << std::endl;
        return 1;
    }
    return 0;
}
