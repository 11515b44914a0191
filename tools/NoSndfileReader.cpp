// Builds without libsndfile read WAV and AIFF only.

#include "AudioFileReader.h"

const bool readsCompressedFormats = false;
const char* const sndfileFormats = "WAV and AIFF only: this build has no libsndfile for FLAC, Ogg Vorbis, Opus or MP3";

std::unique_ptr<MonoFileReader> openWithSndfile (std::unique_ptr<juce::InputStream>, juce::int64, std::string& error)
{
    error = "not a WAV or AIFF file this tool can read";
    return {};
}
