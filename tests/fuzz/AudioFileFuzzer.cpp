// libFuzzer target: any bytes handed to orvane-analyze's file reader must give either a reader
// that reads to the end or one error message, and must neither crash, hang nor ask for memory the
// bytes cannot justify.

#include "AudioFileReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::string error;
    auto reader = openAudio ([&] { return std::make_unique<juce::MemoryInputStream> (data, size, false); },
                             static_cast<juce::int64> (size), error);
    if (reader == nullptr)
    {
        if (error.empty() || error.find ('\n') != std::string::npos)
        {
            std::fprintf (stderr, "a refused input needs one line of explanation, got '%s'\n", error.c_str());
            std::abort();
        }
        return 0;
    }

    if (reader->numChannels < 1 || reader->numChannels > maxChannels || reader->lengthInFrames < 0)
    {
        std::fprintf (stderr, "header bounds let through %lld channels, %lld frames\n", static_cast<long long> (reader->numChannels),
                      static_cast<long long> (reader->lengthInFrames));
        std::abort();
    }

    // Read as the tool does, in blocks, up to a bound that keeps each input quick.
    std::vector<float> mono (512 * 16);
    const auto frames = std::min<juce::int64> (reader->lengthInFrames, 1 << 20);
    for (juce::int64 start = 0; start < frames; start += static_cast<juce::int64> (mono.size()))
    {
        const auto count = static_cast<int> (std::min<juce::int64> (static_cast<juce::int64> (mono.size()), frames - start));
        if (! reader->read (mono.data(), count).empty())
            break;
    }
    return 0;
}
