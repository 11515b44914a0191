#include "AudioFileReader.h"

#include "processor/MonoMix.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/** WAV and AIFF through JUCE's readers: the samples as the tool has always read them. */
class JuceReader final : public MonoFileReader
{
public:
    explicit JuceReader (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r))
    {
        sampleRate = reader->sampleRate;
        numChannels = reader->numChannels;
        lengthInFrames = reader->lengthInSamples;
    }

    std::string read (float* mono, int count) override
    {
        const int channels = numChannels > 1 ? 2 : 1;
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() < count)
            buffer.setSize (channels, count);

        if (position + count > lengthInFrames || ! reader->read (&buffer, 0, count, position, true, channels > 1))
            return "could not be read to its end";
        position += count;

        mixToMono (buffer.getReadPointer (0), channels > 1 ? buffer.getReadPointer (1) : nullptr, mono, count);
        return {};
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> buffer;
    juce::int64 position = 0;
};

/** A stream that reads as its source does, except that the four-byte chunk IDs at the given
    offsets read as "JUNK", a chunk every reader skips. */
class ChunkHidingStream final : public juce::InputStream
{
public:
    ChunkHidingStream (std::unique_ptr<juce::InputStream> s, std::vector<juce::int64> ids) :
        source (std::move (s)), hidden (std::move (ids))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* dest, int bytes) override
    {
        const auto start = source->getPosition();
        const int got = source->read (dest, bytes);
        for (const auto id : hidden)
            for (juce::int64 i = std::max (id, start); i < std::min (id + 4, start + got); ++i)
                static_cast<char*> (dest)[i - start] = "JUNK"[i - id];
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hidden;
};

/** JUCE's readers trust a RIFF or AIFF file's chunk headers: they allocate whatever a
    metadata chunk's size asks for before reading it, and an AIFF comment or marker chunk makes
    them loop as many times as it says it has entries, even past the end of the file. The chunks
    are therefore walked first, all of them, also after the audio: each one must lie within the
    stream, and those lists must fit in their chunks. (An audio chunk that runs past the end is a
    truncated file, which the length check reports; the walk stops there.)

    A WAV file's XML metadata (iXML and axml chunks), which the tool does not use, would go
    through JUCE's XML parser, which steps past the end of text that is not valid UTF-8
    and loops forever on some processing instructions. The offsets of their IDs are added to
    `xmlChunks`, so that the readers can be shown them as chunks to skip. */
std::string checkChunks (juce::InputStream& in, juce::int64 streamBytes, std::vector<juce::int64>& xmlChunks)
{
    char id[4] = {};
    if (in.read (id, 4) != 4)
        return {};

    const bool riff = std::memcmp (id, "RIFF", 4) == 0 || std::memcmp (id, "RF64", 4) == 0;
    const bool form = std::memcmp (id, "FORM", 4) == 0;
    if (! riff && ! form)
        return {};

    juce::int64 offset = 12;
    while (offset + 8 <= streamBytes && in.setPosition (offset) && in.read (id, 4) == 4)
    {
        const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (riff ? in.readInt() : in.readIntBigEndian()));
        if (size > streamBytes - offset - 8)
        {
            if (std::memcmp (id, riff ? "data" : "SSND", 4) == 0)
                return {};
            return "is damaged: a header chunk is larger than the file";
        }

        // JUCE divides the byte rate by a WAV's sample rate, which must be positive
        // (INT_MIN / -1 overflows). For an extensible WAV it names the channels beyond those of
        // the speaker mask from a range of 128 discrete channels; past that its channel type is
        // out of range (undefined behaviour).
        if (riff && std::memcmp (id, "fmt ", 4) == 0 && size >= 8)
        {
            const auto format = static_cast<juce::uint16> (in.readShort());
            const auto channels = static_cast<juce::uint16> (in.readShort());
            if (in.readInt() <= 0)
                return "is damaged: its header gives no positive sample rate";
            if (format == 0xfffe && channels > maxExtensibleWavChannels)
                return "declares more channels than the " + std::to_string (maxExtensibleWavChannels) +
                       " this tool reads from an extensible WAV file";
        }

        // Comments and markers: a count, then entries of at least 8 and 7 bytes.
        const bool comments = form && std::memcmp (id, "COMT", 4) == 0;
        const bool markers = form && std::memcmp (id, "MARK", 4) == 0;
        if (comments || markers)
        {
            const auto entries = static_cast<juce::int64> (static_cast<juce::uint16> (in.readShortBigEndian()));
            if (size < 2 || entries * (comments ? 8 : 7) > size - 2)
                return "is damaged: a header chunk lists more entries than it holds";
        }

        if (riff && (std::memcmp (id, "iXML", 4) == 0 || std::memcmp (id, "axml", 4) == 0))
            xmlChunks.push_back (offset);
        offset += 8 + size + (size & 1);
    }
    return {};
}

std::string checkHeader (const MonoFileReader& r)
{
    if (r.numChannels <= 0)
        return "has no audio channels";
    if (r.numChannels > maxChannels)
        return "declares more channels than the " + std::to_string (maxChannels) + " this tool reads";
    if (r.lengthInFrames < 0)
        return "is damaged: its header announces a negative length";
    return {};
}
} // namespace

std::unique_ptr<MonoFileReader> openAudio (const std::function<std::unique_ptr<juce::InputStream>()>& open, juce::int64 streamBytes,
                                           std::string& error)
{
    error.clear();
    auto stream = open();
    if (stream == nullptr)
    {
        error = "cannot be read";
        return {};
    }

    std::vector<juce::int64> xmlChunks;
    error = checkChunks (*stream, streamBytes, xmlChunks);
    if (! error.empty())
        return {};
    if (! xmlChunks.empty())
        stream = std::make_unique<ChunkHidingStream> (std::move (stream), std::move (xmlChunks));
    stream->setPosition (0);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    for (juce::AudioFormat* format : { static_cast<juce::AudioFormat*> (&wav), static_cast<juce::AudioFormat*> (&aiff) })
    {
        stream->setPosition (0);
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));
        if (reader == nullptr)
            continue;

        // The reader now owns the stream.
        stream.release();

        // JUCE's readers convert 8, 16, 24 and 32-bit samples; with any other size a
        // header asks for (0 bits, 12 bits...) they would divide by zero or fill in nothing.
        if (reader->bitsPerSample != 8 && reader->bitsPerSample != 16 && reader->bitsPerSample != 24 && reader->bitsPerSample != 32)
        {
            error = "uses an audio encoding this tool cannot read";
            return {};
        }

        const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * (reader->bitsPerSample / 8);
        auto result = std::make_unique<JuceReader> (std::move (reader));
        error = checkHeader (*result);
        if (! error.empty())
            return {};

        // A cut-off file still announces its full length, and the reader would make up the rest
        // as silence.
        if (result->lengthInFrames > streamBytes / std::max<juce::int64> (1, bytesPerFrame))
        {
            error = "is truncated: it holds less audio than its header announces";
            return {};
        }
        return result;
    }

    stream.reset();
    auto result = openWithSndfile (open(), streamBytes, error);
    if (result == nullptr)
    {
        if (error.empty())
            error = "not a WAV or AIFF file this tool can read";
        return {};
    }

    error = checkHeader (*result);
    if (! error.empty())
        return {};
    return result;
}

const char* readableFormats() { return sndfileFormats; }
