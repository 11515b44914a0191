// The compressed formats (and whatever else libsndfile knows) through libsndfile.

#include "AudioFileReader.h"

#include "processor/MonoMix.h"

#include <sndfile.h>

#include <limits>
#include <vector>

// tools/NoSndfileReader.cpp defines these two names and openWithSndfile() as well, so a build
// takes one of the two files.
const bool readsCompressedFormats = true;
const char* const sndfileFormats = "WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3 and the other formats of libsndfile (CAF, W64, AU...)";

namespace
{
// libsndfile reads through these, from any stream: a file, or bytes in memory.
sf_count_t streamLength (void* user) { return static_cast<juce::InputStream*> (user)->getTotalLength(); }

// Returns the new position, or -1 for a target that is negative, too large for 64 bits or refused
// by the stream. With 1000 bytes, SEEK_END and -100 lead to 900.
sf_count_t streamSeek (sf_count_t offset, int whence, void* user)
{
    auto* in = static_cast<juce::InputStream*> (user);
    const auto base = whence == SEEK_CUR ? in->getPosition() : whence == SEEK_END ? in->getTotalLength() : 0;
    // Tested before the addition, because a signed overflow would be undefined.
    if (offset > std::numeric_limits<juce::int64>::max() - base)
        return -1;
    const auto target = base + offset;
    if (target < 0 || ! in->setPosition (target))
        return -1;
    return in->getPosition();
}

// The stream's read takes an int while libsndfile asks with a 64-bit count, so large requests go
// in pieces of at most 1 MiB: 2,500,000 bytes are read as 1,048,576 twice and then 402,848. A
// piece may come back short, so the loop goes on until the stream gives nothing more. The return
// value is what was really read.
sf_count_t streamRead (void* destination, sf_count_t count, void* user)
{
    auto* in = static_cast<juce::InputStream*> (user);
    sf_count_t done = 0;
    while (done < count)
    {
        const auto chunk = static_cast<int> (std::min<sf_count_t> (count - done, 1 << 20));
        const int got = in->read (static_cast<char*> (destination) + done, chunk);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// Fills its place in the callback table; the file is opened for reading only.
sf_count_t streamWrite (const void*, sf_count_t, void*) { return 0; }
sf_count_t streamTell (void* user) { return static_cast<juce::InputStream*> (user)->getPosition(); }

class SndfileReader final : public MonoFileReader
{
public:
    SndfileReader (std::unique_ptr<juce::InputStream> s, SNDFILE* f, const SF_INFO& info) : stream (std::move (s)), file (f)
    {
        sampleRate = info.samplerate;
        numChannels = info.channels;
        lengthInFrames = info.frames;
    }

    // The destructor's body runs before the members are destroyed, so the stream still exists if
    // closing the file calls back into it.
    ~SndfileReader() override { sf_close (file); }

    // Fills mono with exactly count frames and returns an empty string, or returns an error. A
    // short read counts as damage, so the caller must not ask for more frames than are left.
    // Blocks decoded before a failure have already been written to mono.
    std::string read (float* mono, int count) override
    {
        constexpr int framesPerRead = 512;
        interleaved.resize (static_cast<size_t> (framesPerRead * numChannels));
        first.resize (framesPerRead);
        second.resize (framesPerRead);

        for (int done = 0; done < count;)
        {
            const int wanted = std::min (framesPerRead, count - done);
            const auto got = sf_readf_float (file, interleaved.data(), wanted);
            if (got != wanted)
                return "is truncated or damaged: it holds less audio than its header announces";

            // The first two channels apart, then the capture's own mix of them.
            const auto stride = static_cast<size_t> (numChannels);
            // Channels beyond the second are skipped. A mono file fills both buffers with the same
            // samples, but the mix is then given only the first.
            for (int i = 0; i < wanted; ++i)
            {
                first[static_cast<size_t> (i)] = interleaved[static_cast<size_t> (i) * stride];
                second[static_cast<size_t> (i)] = interleaved[static_cast<size_t> (i) * stride + (numChannels > 1 ? 1 : 0)];
            }
            mixToMono (first.data(), numChannels > 1 ? second.data() : nullptr, mono + done, wanted);
            done += wanted;
        }
        return {};
    }

private:
    // libsndfile holds the plain pointer to this stream, so it must live as long as the file is
    // open.
    std::unique_ptr<juce::InputStream> stream;
    SNDFILE* file;
    std::vector<float> interleaved, first, second;
};
} // namespace

// Takes over the stream. On failure it returns null and puts the reason in error, worded to follow
// the file's name.
std::unique_ptr<MonoFileReader> openWithSndfile (std::unique_ptr<juce::InputStream> stream, juce::int64 streamBytes, std::string& error)
{
    if (stream == nullptr)
    {
        error = "cannot be read";
        return {};
    }

    SF_VIRTUAL_IO io { streamLength, streamSeek, streamRead, streamWrite, streamTell };
    SF_INFO info {};
    SNDFILE* file = sf_open_virtual (&io, SFM_READ, &info, stream.get());

    if (file == nullptr)
    {
        // There is no handle after a failed open, so the null asks for the error of that last
        // attempt.
        switch (sf_error (nullptr))
        {
            case SF_ERR_UNRECOGNISED_FORMAT:
                error = "not an audio file this tool can read";
                break;
            case SF_ERR_UNSUPPORTED_ENCODING:
                error = "uses an audio encoding this tool cannot read";
                break;
            case SF_ERR_MALFORMED_FILE:
                error = "is damaged: its header is malformed";
                break;
            default:
                error = std::string ("cannot be read: ") + sf_strerror (nullptr);
                break;
        }
        return {};
    }

    // From here on the reader owns both the stream and the file, so the early returns below close
    // them. The move changes the owner, not the stream's address, which libsndfile already holds.
    auto reader = std::make_unique<SndfileReader> (std::move (stream), file, info);

    // An Ogg stream cut short has no last page to take its length from.
    if (info.frames == SF_COUNT_MAX)
    {
        error = "is truncated: its stream has no end";
        return {};
    }

    // Even silence takes a few bytes per block of frames in any of these formats; a header that
    // announces far more than that is damaged, and would only be found out by decoding on.
    constexpr juce::int64 maxFramesPerByte = 8192;
    // A file of 1,000 bytes may announce up to 8,192,000 frames. The test for an endless stream
    // has to come first, as its huge frame count would fail here too and get the wrong message.
    if (info.channels > 0 && info.frames > streamBytes * maxFramesPerByte)
    {
        error = "is damaged: its header announces more audio than a file of its size can hold";
        return {};
    }
    return reader;
}
