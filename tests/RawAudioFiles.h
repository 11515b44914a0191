#pragma once

// WAV and AIFF files written byte by byte, for headers and chunks that no writer would make:
// damaged ones the tool must refuse, and odd but valid ones it must read.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace RawAudioFiles
{
/** A 16-bit PCM WAV file with any channel count and rate, and a little silence; optionally with a
    metadata chunk in front of the audio (or after it) that declares `chunkBytes` but holds 16, and
    optionally in the extensible format (0xFFFE) with a speaker mask. */
inline juce::File writeWav (const juce::File& file, int channels, int rate, juce::uint32 chunkBytes = 0, bool chunkAfterAudio = false,
                            std::optional<juce::uint32> speakerMask = std::nullopt)
{
    juce::MemoryOutputStream m;
    const int dataBytes = 4096;
    const int fmtBytes = speakerMask ? 40 : 16;
    const int blockAlign = juce::jmax (1, channels) * 2;
    const auto writeChunk = [&]
    {
        m.write ("bext", 4);
        m.writeInt (static_cast<int> (chunkBytes));
        m.writeRepeatedByte (0, 16);
    };
    m.write ("RIFF", 4);
    m.writeInt (4 + 8 + fmtBytes + 8 + dataBytes);
    m.write ("WAVE", 4);
    if (chunkBytes != 0 && ! chunkAfterAudio)
        writeChunk();
    m.write ("fmt ", 4);
    m.writeInt (fmtBytes);
    m.writeShort (static_cast<short> (speakerMask ? 0xfffe : 1));
    m.writeShort (static_cast<short> (channels));
    m.writeInt (rate);
    m.writeInt (static_cast<int> (static_cast<juce::uint32> (static_cast<juce::int64> (rate) * blockAlign))); // wraps for absurd headers
    m.writeShort (static_cast<short> (static_cast<juce::uint16> (blockAlign)));
    m.writeShort (16);
    if (speakerMask)
    {
        m.writeShort (22); // the extension's size
        m.writeShort (16); // valid bits
        m.writeInt (static_cast<int> (*speakerMask));
        const unsigned char pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        m.write (pcm, sizeof (pcm));
    }
    m.write ("data", 4);
    m.writeInt (dataBytes);
    m.writeRepeatedByte (0, dataBytes);
    if (chunkBytes != 0 && chunkAfterAudio)
        writeChunk();
    file.replaceWithData (m.getData(), m.getDataSize());
    return file;
}

/** A mono AIFF at 48 kHz of 100 frames whose header gives any sample size, with the 200 bytes of
    silence a 16-bit file would hold; optionally followed by a comment chunk that holds one comment
    but says it has `comments`. */
inline juce::File writeAiff (const juce::File& file, int bits, int comments = -1)
{
    juce::MemoryOutputStream m;
    const int frames = 100, dataBytes = 200;
    m.write ("FORM", 4);
    m.writeIntBigEndian (4 + 26 + 16 + dataBytes + (comments >= 0 ? 18 : 0));
    m.write ("AIFF", 4);
    m.write ("COMM", 4);
    m.writeIntBigEndian (18);
    m.writeShortBigEndian (1);
    m.writeIntBigEndian (frames);
    m.writeShortBigEndian (static_cast<short> (bits));
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 80-bit extended 48000
    m.write (rate48k, sizeof (rate48k));
    m.write ("SSND", 4);
    m.writeIntBigEndian (8 + dataBytes);
    m.writeIntBigEndian (0);
    m.writeIntBigEndian (0);
    m.writeRepeatedByte (0, dataBytes);
    if (comments >= 0)
    {
        m.write ("COMT", 4);
        m.writeIntBigEndian (10);
        m.writeShortBigEndian (static_cast<short> (static_cast<juce::uint16> (comments)));
        m.writeIntBigEndian (0);   // time stamp
        m.writeShortBigEndian (0); // marker
        m.writeShortBigEndian (0); // text length
    }
    file.replaceWithData (m.getData(), m.getDataSize());
    return file;
}

/** The WAV file with one more chunk appended after its audio, and its RIFF size to match. */
inline juce::File withChunk (const juce::File& wav, const char* id, const std::string& contents)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (wav.loadFileAsData (data));
    juce::MemoryOutputStream m (data, true);
    m.write (id, 4);
    m.writeInt (static_cast<int> (contents.size()));
    m.write (contents.data(), contents.size());
    if (contents.size() % 2 != 0)
        m.writeByte (0);
    m.flush();
    const auto riffSize = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (data.getSize() - 8));
    data.copyFrom (&riffSize, 4, 4);
    wav.replaceWithData (data.getData(), data.getSize());
    return wav;
}
} // namespace RawAudioFiles
