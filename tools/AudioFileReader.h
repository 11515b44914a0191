#pragma once

// The audio files orvane-analyze reads, as the mono mix the tuner's capture makes of them.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

class MonoFileReader
{
public:
    virtual ~MonoFileReader() = default;

    /** The next `count` samples of the mix (mixToMono, as the capture makes it). Returns an error text, empty on success, when the
        file ends before them or cannot be decoded; nothing is made up for a missing part. */
    virtual std::string read (float* mono, int count) = 0;

    double sampleRate = 0.0;
    juce::int64 numChannels = 0;
    juce::int64 lengthInFrames = 0;
};

/** Most channels a file may have; the mix uses two of them. */
constexpr int maxChannels = 1024;
/** Most channels an extensible WAV file (format 0xFFFE, with a speaker mask) may have. */
constexpr int maxExtensibleWavChannels = 128;

/** Opens audio from the streams `open` makes (one for each reader tried), each `streamBytes` long.
    WAV and AIFF go through JUCE's own readers, everything else through the compressed-
    format reader when the build has one. On failure returns nothing and sets `error` to one line
    saying what is wrong. The header's channel count, rate and length are checked against these
    bounds and the stream's size before anything is allocated for them. */
std::unique_ptr<MonoFileReader> openAudio (const std::function<std::unique_ptr<juce::InputStream>()>& open, juce::int64 streamBytes,
                                           std::string& error);

/** The formats this build reads, for --help. */
const char* readableFormats();

//==============================================================================
// The compressed-format reader: libsndfile when the build has it (SndfileReader.cpp), else none
// (NoSndfileReader.cpp).
std::unique_ptr<MonoFileReader> openWithSndfile (std::unique_ptr<juce::InputStream> stream, juce::int64 streamBytes, std::string& error);
extern const char* const sndfileFormats;

/** Whether this build reads the compressed formats (FLAC, Ogg Vorbis, Opus, MP3...). */
extern const bool readsCompressedFormats;
