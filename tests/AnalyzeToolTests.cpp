#include "Shell.h"
#include "TestSignals.h"
#include "editor/NoteNaming.h"
#include "processor/ParameterTable.h"
#include "processor/YinPitchDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using TestSignals::hop;

struct ToolRun
{
    int status;
    juce::String out, err;
};

struct AnalyzeTool : ::testing::Test
{
    juce::TemporaryFile tempDir;
    juce::File dir;

    void SetUp() override
    {
        dir = tempDir.getFile();
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    ToolRun run (const juce::StringArray& args)
    {
        const auto out = dir.getChildFile ("stdout.txt"), err = dir.getChildFile ("stderr.txt");
        const auto command = Shell::commandLine (ORVANE_ANALYZE_PATH, args) + " < " + Shell::nullDevice + " > " +
                             Shell::quote (out.getFullPathName()) + " 2> " + Shell::quote (err.getFullPathName());
        const int status = Shell::run (command);
        return { status, out.loadFileAsString(), err.loadFileAsString() };
    }

    /** Writes 32-bit float WAV, so that the tool reads back exactly these samples. */
    juce::File writeWav (const juce::String& name, double rate, const std::vector<std::vector<float>>& channels)
    {
        const auto file = dir.getChildFile (name);
        file.deleteFile(); // a file output stream appends
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, static_cast<unsigned> (channels.size()), 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        std::vector<const float*> pointers;
        for (const auto& c : channels)
            pointers.push_back (c.data());
        writer->writeFromFloatArrays (pointers.data(), static_cast<int> (pointers.size()), static_cast<int> (channels[0].size()));
        return file;
    }

    /** A 16-bit PCM WAV header with any channel count and rate, and a little silence. */
    juce::File writeRawWav (const juce::String& name, int channels, int rate)
    {
        juce::MemoryOutputStream m;
        const int dataBytes = 4096;
        const int blockAlign = juce::jmax (1, channels) * 2;
        m.write ("RIFF", 4);
        m.writeInt (36 + dataBytes);
        m.write ("WAVEfmt ", 8);
        m.writeInt (16);
        m.writeShort (1);
        m.writeShort (static_cast<short> (channels));
        m.writeInt (rate);
        m.writeInt (rate * blockAlign);
        m.writeShort (static_cast<short> (blockAlign));
        m.writeShort (16);
        m.write ("data", 4);
        m.writeInt (dataBytes);
        m.writeRepeatedByte (0, dataBytes);
        const auto file = dir.getChildFile (name);
        file.replaceWithData (m.getData(), m.getDataSize());
        return file;
    }
};

std::vector<float> concat (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

std::vector<float> silence (int n) { return std::vector<float> (static_cast<size_t> (n), 0.0f); }

std::vector<PitchResult> detectDirectly (const std::vector<float>& mono, double rate)
{
    YinPitchDetector d;
    d.prepare (rate);
    return TestSignals::runHops (d, mono, Parameters::gate.defaultValue, Parameters::strict.defaultValue);
}

juce::StringArray dataLines (const juce::String& csv)
{
    auto lines = juce::StringArray::fromLines (csv.trimEnd());
    lines.remove (0);
    return lines;
}

/** Checks every CSV row against the detector run directly on the same mono samples. */
void expectRowsMatch (const juce::String& csv, const std::vector<float>& mono, double rate)
{
    const auto expected = detectDirectly (mono, rate);
    const auto lines = dataLines (csv);
    ASSERT_EQ (lines.size(), static_cast<int> (expected.size())) << "one row per whole hop";

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto f = juce::StringArray::fromTokens (lines[i], ",", "");
        ASSERT_EQ (f.size(), 7) << lines[i];
        const auto& e = expected[static_cast<size_t> (i)];
        SCOPED_TRACE (lines[i]);

        EXPECT_NEAR (f[0].getDoubleValue(), (i + 1) * hop / rate, 1e-6);
        EXPECT_EQ (f[1], e.voiced ? "1" : "0");
        EXPECT_EQ (std::strtof (f[2].toRawUTF8(), nullptr), e.frequencyHz) << "the frequency must round-trip";
        EXPECT_EQ (std::strtof (f[3].toRawUTF8(), nullptr), e.confidence);
        EXPECT_EQ (std::strtof (f[4].toRawUTF8(), nullptr), e.levelDb);

        if (e.voiced)
        {
            const auto note = noteInfoFor (e.frequencyHz, 440.0);
            EXPECT_EQ (f[5], note.name);
            EXPECT_NEAR (f[6].getDoubleValue(), note.cents, 0.01);
        }
        else
        {
            EXPECT_TRUE (f[5].isEmpty() && f[6].isEmpty());
        }
    }
}
} // namespace

TEST_F (AnalyzeTool, TonesAndSilencesGiveTheDetectorsOwnRows)
{
    const double rate = 48000;
    const auto mono = concat ({ silence (24000), TestSignals::sine (440.0, rate, 48000, 0.4), silence (14400),
                                TestSignals::sine (82.41, rate, 48000, 0.4), silence (300) });
    const auto file = writeWav ("tones.wav", rate, { mono });

    const auto r = run ({ file.getFullPathName() });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_TRUE (r.err.isEmpty()) << r.err;
    EXPECT_TRUE (r.out.startsWith ("time_s,voiced,frequency_hz,confidence,level_db,note,cents\n"));
    expectRowsMatch (r.out, mono, rate);
    EXPECT_TRUE (r.out.contains (",A4,"));
    EXPECT_TRUE (r.out.contains (",E2,"));

    const auto summary = run ({ "--summary", file.getFullPathName() });
    ASSERT_EQ (summary.status, 0) << summary.err;
    const auto notes = dataLines (summary.out);
    ASSERT_EQ (notes.size(), 2) << summary.out;
    const auto a4 = juce::StringArray::fromTokens (notes[0], ",", ""), e2 = juce::StringArray::fromTokens (notes[1], ",", "");
    EXPECT_EQ (a4[2], "A4");
    EXPECT_NEAR (a4[0].getDoubleValue(), 0.5, 0.1);
    EXPECT_NEAR (a4[1].getDoubleValue(), 1.5, 0.1);
    EXPECT_NEAR (a4[3].getDoubleValue(), 0.0, 0.1);
    EXPECT_NEAR (a4[5].getDoubleValue(), 440.0, 0.05);
    EXPECT_EQ (e2[2], "E2");
    EXPECT_NEAR (e2[3].getDoubleValue(), 0.07, 0.05);
}

TEST_F (AnalyzeTool, StereoAndWiderFilesMixTheFirstTwoChannelsLikeTheCapture)
{
    const double rate = 48000;
    const auto left = TestSignals::sine (220.0, rate, 20 * hop, 0.5);
    const auto right = TestSignals::sine (331.0, rate, 20 * hop, 0.3);
    const auto third = TestSignals::sine (1000.0, rate, 20 * hop, 0.9);

    std::vector<float> mix (left.size());
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = (left[i] + right[i]) / 2.0f;

    for (const auto& channels : { std::vector<std::vector<float>> { left, right }, std::vector<std::vector<float>> { left, right, third } })
    {
        const auto file = writeWav ("mix" + juce::String (channels.size()) + ".wav", rate, channels);
        const auto r = run ({ file.getFullPathName() });
        ASSERT_EQ (r.status, 0) << r.err;
        expectRowsMatch (r.out, mix, rate);
    }
}

TEST_F (AnalyzeTool, EachFileIsAnalysedAtItsOwnRate)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto mono = TestSignals::sine (440.0, rate, static_cast<int> (rate), 0.4);
        const auto file = writeWav ("rate.wav", rate, { mono });
        const auto r = run ({ "--format", "json", file.getFullPathName() });
        ASSERT_EQ (r.status, 0) << r.err;

        const auto json = juce::JSON::parse (r.out);
        ASSERT_TRUE (json.isArray()) << r.out.substring (0, 200);
        const auto& entry = (*json.getArray())[0];
        EXPECT_EQ (static_cast<double> (entry["sample_rate"]), rate);
        const auto* hops = entry["hops"].getArray();
        const auto expected = detectDirectly (mono, rate);
        ASSERT_EQ (hops->size(), static_cast<int> (expected.size()));
        const auto& last = (*hops)[hops->size() - 1];
        EXPECT_NEAR (static_cast<double> (last["time_s"]), expected.size() * hop / rate, 1e-6);
        EXPECT_TRUE (static_cast<bool> (last["voiced"]));
        EXPECT_EQ (static_cast<float> (static_cast<double> (last["frequency_hz"])), expected.back().frequencyHz);
        EXPECT_EQ (last["note"].toString(), "A4");
    }
}

TEST_F (AnalyzeTool, OptionsChangeTheAnalysis)
{
    const auto mono = TestSignals::sine (440.0, 48000, 20 * hop, 0.01); // about -43 dBFS
    const auto file = writeWav ("quiet.wav", 48000, { mono });

    const auto open = run ({ "--gate", "-60", file.getFullPathName() });
    const auto shut = run ({ "--gate=-30", file.getFullPathName() });
    EXPECT_TRUE (open.out.contains (",1,"));
    EXPECT_FALSE (shut.out.contains (",1,")) << "a gate above the level keeps every hop unvoiced";

    const auto lowA = run ({ "--a4", "415", file.getFullPathName() });
    EXPECT_TRUE (lowA.out.contains (",A#4,")) << lowA.out.substring (0, 300);
}

TEST_F (AnalyzeTool, ErrorsNameTheFileOrOptionAndOtherFilesStillRun)
{
    const auto good = writeWav ("good.wav", 48000, { TestSignals::sine (440.0, 48000, 10 * hop, 0.4) });
    const auto text = dir.getChildFile ("notes.wav");
    text.replaceWithText ("this is not audio");
    const auto noChannels = writeRawWav ("nochannels.wav", 0, 48000);
    const auto badRate = writeRawWav ("slow.wav", 1, 20);
    const auto truncated = writeWav ("truncated.wav", 48000, { TestSignals::sine (440.0, 48000, 40 * hop, 0.4) });
    {
        juce::MemoryBlock whole;
        ASSERT_TRUE (truncated.loadFileAsData (whole));
        truncated.replaceWithData (whole.getData(), whole.getSize() / 2);
    }
    const auto missing = dir.getChildFile ("missing.wav");
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();

    for (const auto& bad : { missing, text, noChannels, badRate, folder, truncated })
    {
        const auto r = run ({ bad.getFullPathName(), good.getFullPathName() });
        SCOPED_TRACE (bad.getFileName());
        EXPECT_EQ (r.status, 1);
        EXPECT_TRUE (r.err.contains (bad.getFullPathName())) << r.err;
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << "one message: " << r.err;
        EXPECT_FALSE (r.out.contains (bad.getFullPathName())) << "no rows for the failing file";
        EXPECT_EQ (dataLines (r.out).size(), 10) << "the good file still runs";
        EXPECT_TRUE (r.out.startsWith ("file,time_s,"));
    }

    struct Usage
    {
        juce::StringArray args;
        const char* named;
    };
    const Usage usages[] = {
        { { "--a4", "500", good.getFullPathName() }, "--a4" },
        { { "--a4", "abc", good.getFullPathName() }, "--a4" },
        { { "--gate", "-90", good.getFullPathName() }, "--gate" },
        { { "--strict", "0.3", good.getFullPathName() }, "--strict" },
        { { "--strict", "", good.getFullPathName() }, "--strict" },
        { { "--format", "xml", good.getFullPathName() }, "--format" },
        { { "--frobnicate", good.getFullPathName() }, "--frobnicate" },
        { { "--a4" }, "--a4" },
        { {}, "no input file" },
    };
    for (const auto& u : usages)
    {
        const auto r = run (u.args);
        SCOPED_TRACE (u.args.joinIntoString (" "));
        EXPECT_EQ (r.status, 2);
        EXPECT_TRUE (r.err.contains (u.named)) << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
    }

    // Output that cannot be written is a failure, not a silent success: standard output opened
    // for reading only, and where the system has one, a full disk.
    const auto err = dir.getChildFile ("unwritable-err.txt");
    const auto readOnly = dir.getChildFile ("read-only.txt");
    ASSERT_TRUE (readOnly.replaceWithText ("x"));
    const auto toolLine = Shell::commandLine (ORVANE_ANALYZE_PATH, { good.getFullPathName() });
    EXPECT_EQ (Shell::runWithReadOnlyStdout (toolLine, readOnly, err), 1);
    EXPECT_TRUE (err.loadFileAsString().contains ("could not write")) << err.loadFileAsString();
    EXPECT_EQ (readOnly.loadFileAsString(), "x");
    if (Shell::fullDevice != nullptr)
    {
        const auto line = toolLine + " < " + Shell::nullDevice + " > " + Shell::fullDevice + " 2> " + Shell::quote (err.getFullPathName());
        EXPECT_EQ (Shell::run (line), 1);
        EXPECT_TRUE (err.loadFileAsString().contains ("could not write")) << err.loadFileAsString();
    }

    const auto help = run ({ "--help" });
    EXPECT_EQ (help.status, 0);
    EXPECT_TRUE (help.out.contains ("usage: orvane-analyze"));
    EXPECT_EQ (run ({ "--version" }).out.trim(), "orvane-analyze 1.0.0");
}
