/*
 * Runs the command line tool as a child process on audio made for the test, and checks its CSV,
 * JSON, SVG charts, error text and exit status. The expected values come from the same detector
 * run in this process, so rows can be compared to the last bit of a float. The fixture gives a
 * test its own folder: input files are written there first, then the shell sends the tool's two
 * output streams to files there, which are read back once it has ended. Status 0 means success, 1
 * a file that could not be read or output that could not be written, 2 a usage error. Damaged
 * headers skip the process and go through the reader and analysis in memory, and the note
 * segmentation is fed with hops made by hand.
 */
#include "FormatFixtures.h"
#include "RawAudioFiles.h"
#include "Shell.h"
#include "TestSignals.h"
#include "editor/NoteNaming.h"
#include "processor/ParameterTable.h"
#include "processor/YinPitchDetector.h"
#include "tools/Analysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace
{
using TestSignals::hop;

// Holds the output as text rather than as files, because the next run writes over the same two
// files. A test can thus keep several results side by side and compare them.
struct ToolRun
{
    int status;
    juce::String out, err;
};

// GoogleTest builds a new fixture object for each test, so files with the same name in two tests
// do not meet.
struct AnalyzeTool : ::testing::Test
{
    // Supplies an unused path only. SetUp makes a folder, not a file, at that path.
    juce::TemporaryFile tempDir;
    juce::File dir;

    void SetUp() override
    {
        dir = tempDir.getFile();
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE (dir.createDirectory());
    }
    // Recursive because tests leave files and subfolders behind.
    void TearDown() override { dir.deleteRecursively(); }

    // Blocks until the tool has ended. The arguments go in as a list and are turned into one shell
    // line, so a test can pass paths or an empty argument without quoting them itself.
    ToolRun run (const juce::StringArray& args)
    {
        const auto out = dir.getChildFile ("stdout.txt"), err = dir.getChildFile ("stderr.txt");
        // Standard input comes from the null device, so a tool that tried to read it would meet
        // the end of the file instead of waiting. The two output streams go to separate files,
        // which lets a test demand that one is empty while the other holds a message.
        const auto command = Shell::commandLine (ORVANE_ANALYZE_PATH, args) + " < " + Shell::nullDevice + " > " +
                             Shell::quote (out.getFullPathName()) + " 2> " + Shell::quote (err.getFullPathName());
        const int status = Shell::run (command);
        return { status, out.loadFileAsString(), err.loadFileAsString() };
    }

    /** tones.wav and its encodings (FormatFixtures.h), made here; or, when ORVANE_FORMAT_FIXTURES
        names a folder, the ones made there before the test ran (by the machine that runs a
        cross-built test under Wine, where the encoders cannot run). */
    juce::File formatFixtures()
    {
        const auto madeBefore = juce::SystemStats::getEnvironmentVariable ("ORVANE_FORMAT_FIXTURES", {});
        if (madeBefore.isNotEmpty())
            return juce::File (madeBefore);
        const auto error = FormatFixtures::make (dir.getFullPathName().toStdString());
        // An empty string means success. EXPECT is used because GoogleTest's ASSERT macros return
        // without a value and so cannot stand in a function that returns a file.
        EXPECT_TRUE (error.empty()) << error;
        return dir;
    }

    /** Writes 32-bit float WAV (so that the tool reads back exactly these samples), or 16-bit PCM
        for the encoders. */
    juce::File writeWav (const juce::String& name, double rate, const std::vector<std::vector<float>>& channels, int bits = 32)
    {
        const auto file = dir.getChildFile (name);
        file.deleteFile(); // a file output stream appends
        juce::WavAudioFormat wav;
        // The writer takes over the released stream. It is destroyed when this function returns,
        // which completes the WAV header and closes the file, so callers can hand the file to the
        // tool at once.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, static_cast<unsigned> (channels.size()), bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        std::vector<const float*> pointers;
        for (const auto& c : channels)
            pointers.push_back (c.data());
        // The pointers refer to the caller's vectors, without a copy. The length is taken from the
        // first channel, so there must be at least one channel and no other may be shorter than
        // the first.
        writer->writeFromFloatArrays (pointers.data(), static_cast<int> (pointers.size()), static_cast<int> (channels[0].size()));
        return file;
    }

    /** A WAV or an AIFF written byte by byte (RawAudioFiles.h). */
    juce::File rawWav (const juce::String& name, int channels, int rate, juce::uint32 chunkBytes = 0, bool chunkAfterAudio = false,
                       std::optional<juce::uint32> speakerMask = std::nullopt)
    {
        // The mask is optional because a mask of 0 is a case of its own in the tests and differs
        // from having no mask.
        return RawAudioFiles::writeWav (dir.getChildFile (name), channels, rate, chunkBytes, chunkAfterAudio, speakerMask);
    }
    juce::File rawAiff (const juce::String& name, int bits, int comments = -1)
    {
        return RawAudioFiles::writeAiff (dir.getChildFile (name), bits, comments);
    }

    /** The files of the error tests: a good one of ten hops, one that is text, and a WAV cut in
        half. */
    juce::File goodWav() { return writeWav ("good.wav", 48000, { TestSignals::sine (440.0, 48000, 10 * hop, 0.4) }); }
    // The name ends in .wav, so the refusal has to come from the content and not from the
    // extension.
    juce::File notAudio()
    {
        const auto text = dir.getChildFile ("notes.wav");
        EXPECT_TRUE (text.replaceWithText ("this is not audio"));
        return text;
    }
    juce::File truncatedWav()
    {
        const auto truncated = writeWav ("truncated.wav", 48000, { TestSignals::sine (440.0, 48000, 40 * hop, 0.4) });
        juce::MemoryBlock whole;
        EXPECT_TRUE (truncated.loadFileAsData (whole));
        // The header was completed before the cut and still announces all 40 hops, while about
        // half of the audio is left.
        truncated.replaceWithData (whole.getData(), whole.getSize() / 2);
        return truncated;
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

// Gives the reference for the tool's rows. A new detector is made for each call, so nothing heard
// in an earlier signal can affect the result. Gate and strictness are the defaults, so the
// reference fits only runs of the tool that leave both options alone.
std::vector<PitchResult> detectDirectly (const std::vector<float>& mono, double rate)
{
    YinPitchDetector d;
    d.prepare (rate);
    return TestSignals::runHops (d, mono, Parameters::gate.defaultValue, Parameters::strict.defaultValue);
}

// Drops the header line. Text that is empty or holds just a header gives an empty list, so a count
// of 0 does not tell the two apart.
juce::StringArray dataLines (const juce::String& csv)
{
    // Without the trim, the line break after the last row would count as one more, empty line.
    auto lines = juce::StringArray::fromLines (csv.trimEnd());
    lines.remove (0);
    return lines;
}

/** Checks every CSV row against the detector run directly on the same mono samples. */
void expectRowsMatch (const juce::String& csv, const std::vector<float>& mono, double rate)
{
    const auto expected = detectDirectly (mono, rate);
    const auto lines = dataLines (csv);
    // Samples left over after the last whole hop give no row. The equal sizes also guard the
    // indexing below. A failure leaves only this helper, and the calling test goes on.
    ASSERT_EQ (lines.size(), static_cast<int> (expected.size())) << "one row per whole hop";

    for (int i = 0; i < lines.size(); ++i)
    {
        // Empty fields are kept as tokens, so an unvoiced row that ends in two commas still has
        // seven fields.
        const auto f = juce::StringArray::fromTokens (lines[i], ",", "");
        ASSERT_EQ (f.size(), 7) << lines[i];
        const auto& e = expected[static_cast<size_t> (i)];
        SCOPED_TRACE (lines[i]);

        // A row carries the time at which its hop ends, so the first row is at hop / rate and not
        // at 0.
        EXPECT_NEAR (f[0].getDoubleValue(), (i + 1) * hop / rate, 1e-6);
        EXPECT_EQ (f[1], e.voiced ? "1" : "0");
        // Exact comparison: the tool must print enough digits for the text to give back the same
        // float. strtof rounds straight to float, where going through a double would round twice.
        EXPECT_EQ (std::strtof (f[2].toRawUTF8(), nullptr), e.frequencyHz) << "the frequency must round-trip";
        EXPECT_EQ (std::strtof (f[3].toRawUTF8(), nullptr), e.confidence);
        EXPECT_EQ (std::strtof (f[4].toRawUTF8(), nullptr), e.levelDb);

        if (e.voiced)
        {
            // The name and cents are worked out for A4 at 440 Hz, so output made with another --a4
            // does not belong here.
            const auto note = noteInfoFor (e.frequencyHz, 440.0);
            EXPECT_EQ (f[5], note.name);
            EXPECT_NEAR (f[6].getDoubleValue(), note.cents, 0.01);
        }
        else
        {
            // An unvoiced row still carries frequency, confidence and level, compared above, but
            // names no note.
            EXPECT_TRUE (f[5].isEmpty() && f[6].isEmpty());
        }
    }
}
} // namespace

TEST_F (AnalyzeTool, TonesAndSilencesGiveTheDetectorsOwnRows)
{
    const double rate = 48000;
    // At 48 kHz the first tone runs from sample 24000 to 72000, which is 0.5 s to 1.5 s, the times
    // expected of the summary below. The silence between the tones lasts 0.3 s.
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
    // One row per held note and none for the silences. The fields read here are start, end, name,
    // median cents and, at index 5, the median frequency.
    ASSERT_EQ (notes.size(), 2) << summary.out;
    const auto a4 = juce::StringArray::fromTokens (notes[0], ",", ""), e2 = juce::StringArray::fromTokens (notes[1], ",", "");
    EXPECT_EQ (a4[2], "A4");
    EXPECT_NEAR (a4[0].getDoubleValue(), 0.5, 0.1);
    EXPECT_NEAR (a4[1].getDoubleValue(), 1.5, 0.1);
    EXPECT_NEAR (a4[3].getDoubleValue(), 0.0, 0.1);
    EXPECT_NEAR (a4[5].getDoubleValue(), 440.0, 0.05);
    EXPECT_EQ (e2[2], "E2");
    // Equal temperament puts E2 at about 82.407 Hz, so the 82.41 Hz tone is about 0.07 cents
    // sharp.
    EXPECT_NEAR (e2[3].getDoubleValue(), 0.07, 0.05);
}

TEST_F (AnalyzeTool, StereoAndWiderFilesMixTheFirstTwoChannelsLikeTheCapture)
{
    const double rate = 48000;
    const auto left = TestSignals::sine (220.0, rate, 20 * hop, 0.5);
    // Two different pitches, so that taking one channel alone gives other rows than the mix.
    const auto right = TestSignals::sine (331.0, rate, 20 * hop, 0.3);
    // The loudest of the three, so any leak of it into the mix would change the rows.
    const auto third = TestSignals::sine (1000.0, rate, 20 * hop, 0.9);

    std::vector<float> mix (left.size());
    // The average is taken in float, because the rows are compared exactly and a rounding
    // difference in a sample could show in them.
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = (left[i] + right[i]) / 2.0f;

    // Both files must give the rows of the same mix: the third channel is to be ignored, not
    // averaged in.
    for (const auto& channels : { std::vector<std::vector<float>> { left, right }, std::vector<std::vector<float>> { left, right, third } })
    {
        const auto file = writeWav ("mix" + juce::String (channels.size()) + ".wav", rate, channels);
        const auto r = run ({ file.getFullPathName() });
        ASSERT_EQ (r.status, 0) << r.err;
        expectRowsMatch (r.out, mix, rate);
    }
}

TEST_F (AnalyzeTool, XmlMetadataIsSkippedWhateverItHolds)
{
    // Field recorders write iXML, which the tool does not use. JUCE's XML parser read
    // past the end of text cut inside a character (found by the audio file fuzzer) and loops
    // forever on a processing instruction followed by text.
    const auto tone = TestSignals::sine (440.0, 48000, 20 * hop, 0.4);
    // The same tone without metadata is the reference. Its row count is checked first, since two
    // empty outputs would also be equal.
    const auto plain = run ({ writeWav ("plain.wav", 48000, { tone }).getFullPathName() });
    ASSERT_EQ (plain.status, 0) << plain.err;
    ASSERT_EQ (dataLines (plain.out).size(), 20);

    // First a well-formed text, then one that ends after two bytes of a four-byte UTF-8 character,
    // then a processing instruction followed by text under both chunk names.
    const std::pair<const char*, std::string> chunks[] = {
        { "iXML", "<?xml version=\"1.0\"?><BWFXML><PROJECT>take 1</PROJECT></BWFXML>" },
        { "iXML", "<BWFXML><NOTE>\xf4\x8c" },
        { "iXML", "<BWFXML><?x?>text</BWFXML>" },
        { "axml", "<ebucore><?x?>text</ebucore>" },
    };
    for (const auto& [id, text] : chunks)
    {
        SCOPED_TRACE (text);
        // The WAV is written anew for each case, so chunks do not pile up in one file.
        const auto file = RawAudioFiles::withChunk (writeWav ("meta.wav", 48000, { tone }), id, text);
        const auto r = run ({ file.getFullPathName() });
        EXPECT_EQ (r.status, 0) << r.err;
        // The whole output must match, not just the status. The replacement evens out the file
        // name wherever the output mentions it.
        EXPECT_EQ (r.out.replace ("meta.wav", "plain.wav"), plain.out);
    }
}

TEST_F (AnalyzeTool, EachFileIsAnalysedAtItsOwnRate)
{
    // A tool that assumed 48 kHz would be caught by both rates: it would read the 440 Hz tone as
    // about 479 Hz in the 44.1 kHz file and as 220 Hz in the 96 kHz one.
    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto mono = TestSignals::sine (440.0, rate, static_cast<int> (rate), 0.4);
        const auto file = writeWav ("rate.wav", rate, { mono });
        const auto r = run ({ "--format", "json", file.getFullPathName() });
        ASSERT_EQ (r.status, 0) << r.err;

        const auto json = juce::JSON::parse (r.out);
        ASSERT_TRUE (json.isArray()) << r.out.substring (0, 200);
        // The JSON is an array with an entry per input file, even for a single input.
        const auto& entry = (*json.getArray())[0];
        EXPECT_EQ (static_cast<double> (entry["sample_rate"]), rate);
        const auto* hops = entry["hops"].getArray();
        const auto expected = detectDirectly (mono, rate);
        ASSERT_EQ (hops->size(), static_cast<int> (expected.size()));
        const auto& last = (*hops)[hops->size() - 1];
        // The last hop ends after all the whole hops, so its time is their number times hop /
        // rate.
        EXPECT_NEAR (static_cast<double> (last["time_s"]), expected.size() * hop / rate, 1e-6);
        EXPECT_TRUE (static_cast<bool> (last["voiced"]));
        // JSON numbers are read as doubles. Narrowing to float must give back exactly the
        // detector's value.
        EXPECT_EQ (static_cast<float> (static_cast<double> (last["frequency_hz"])), expected.back().frequencyHz);
        EXPECT_EQ (last["note"].toString(), "A4");
    }
}

TEST_F (AnalyzeTool, OptionsChangeTheAnalysis)
{
    // An amplitude of 0.01 is -40 dB at the peak and 3 dB less as RMS, between the two gates tried
    // below.
    const auto mono = TestSignals::sine (440.0, 48000, 20 * hop, 0.01); // about -43 dBFS
    const auto file = writeWav ("quiet.wav", 48000, { mono });

    // The two runs also cover both ways to give a value, as the next argument and after an equals
    // sign. A value that starts with a minus must not be taken for an option.
    const auto open = run ({ "--gate", "-60", file.getFullPathName() });
    const auto shut = run ({ "--gate=-30", file.getFullPathName() });
    // Looks for the voiced column, a 1 between two commas.
    EXPECT_TRUE (open.out.contains (",1,"));
    EXPECT_FALSE (shut.out.contains (",1,")) << "a gate above the level keeps every hop unvoiced";

    // With A4 at 415 Hz, 440 Hz lies about 101 cents above it, so the nearest note is a semitone
    // higher, A#4.
    const auto lowA = run ({ "--a4", "415", file.getFullPathName() });
    EXPECT_TRUE (lowA.out.contains (",A#4,")) << lowA.out.substring (0, 300);
}

namespace
{
/** What the tool's reader and analysis make of a file's bytes, held in memory as the fuzzer
    gives them: the error message, or nothing. */
std::string analyseInMemory (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    std::string error;
    // The reader gets a function that makes streams, not one stream. The streams read the block in
    // place without copying it, so the block has to outlive the reader; being declared first, it
    // is destroyed last.
    auto reader = openAudio ([&] { return std::make_unique<juce::MemoryInputStream> (bytes, false); },
                             static_cast<juce::int64> (bytes.getSize()), error);
    if (reader == nullptr)
        return error;
    Analysis::Result result;
    // The analysis can fail after the reader has accepted the header, so its message counts as
    // well. The result itself is dropped.
    return Analysis::run (*reader, { Parameters::a4.defaultValue, Parameters::gate.defaultValue, Parameters::strict.defaultValue }, result);
}
} // namespace

TEST_F (AnalyzeTool, DamagedFilesAreRefusedWithOneLine)
{
    // The files get different names because they are all written before the first one is analysed.
    const juce::File damaged[] = {
        notAudio(),
        truncatedWav(),
        rawWav ("nochannels.wav", 0, 48000),
        rawWav ("slow.wav", 1, 20),
        // Damaged headers that once made the tool abort on an allocation, ending the whole batch.
        rawWav ("manychannels.wav", 60000, 48000),
        rawWav ("hugechunk.wav", 1, 48000, 0xfffffff0u),
        // Sample sizes the readers cannot convert: 0 bits once divided by zero and crashed the tool.
        rawAiff ("zerobits.aiff", 0),
        rawAiff ("twelvebits.aiff", 12),
        // Metadata that once made the readers allocate or loop on: a huge chunk after the audio,
        // and a comment chunk that claims 65535 comments (JUCE loops past the file's end).
        rawWav ("hugechunkafter.wav", 1, 48000, 0xfffffff0u, true),
        rawAiff ("manycomments.aiff", 16, 65535),
        // A negative rate made JUCE divide INT_MIN by -1.
        rawWav ("negativerate.wav", 1, -1),
        // Past 128 channels beyond its speaker mask, JUCE names an extensible WAV's channels with
        // values outside their type (undefined behaviour).
        rawWav ("manyextensible.wav", 129, 48000, 0, false, 0u),
    };

    // Each is refused by the reader or the analysis, in memory as the fuzzer gives them, with one
    // line saying what is wrong.
    for (const auto& bad : damaged)
    {
        // An empty message would mean that the file was accepted. The line break check keeps the
        // promise of one line per failing file.
        const auto error = analyseInMemory (bad);
        EXPECT_FALSE (error.empty()) << bad.getFileName();
        EXPECT_EQ (error.find ('\n'), std::string::npos) << bad.getFileName() << ": " << error;
    }
}

// The counterpart of the damaged files, so that the limits are not drawn too tight: 128 channels
// pass where 129 are refused, and a chunk that claims one comment passes where a claim of 65535
// does not.
TEST_F (AnalyzeTool, OddButValidHeadersAreRead)
{
    // A comment chunk that holds what it says is read, and so are extensible WAV files up to the
    // limit.
    for (const auto& fine : { rawAiff ("onecomment.aiff", 16, 1), rawWav ("stereo.wav", 2, 48000, 0, false, 3u),
                              rawWav ("widest.wav", 128, 48000, 0, false, 0u) })
        EXPECT_EQ (analyseInMemory (fine), "") << fine.getFileName();
}

TEST_F (AnalyzeTool, BadFilesBesideGoodOnesFailAloneAndTheOthersRun)
{
    const auto good = goodWav();
    // A folder with an audio file's extension, so that the name alone does not give it away.
    const auto folder = dir.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());

    // What is not a file, and a damaged header and a damaged body, each give the exit status, one
    // message naming the file, and leave the other files to run.
    for (const auto& bad : { dir.getChildFile ("missing.wav"), folder, notAudio(), truncatedWav() })
    {
        // The bad file comes first, so the good one gets its rows only if the tool carries on
        // after a failure.
        const auto r = run ({ bad.getFullPathName(), good.getFullPathName() });
        SCOPED_TRACE (bad.getFileName());
        EXPECT_EQ (r.status, 1);
        EXPECT_TRUE (r.err.contains (bad.getFullPathName())) << r.err;
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << "one message: " << r.err;
        EXPECT_FALSE (r.out.contains (bad.getFullPathName())) << "no rows for the failing file";
        EXPECT_EQ (dataLines (r.out).size(), 10) << "the good file still runs";
        // With more than one input, the CSV starts with a column for the file. This holds even
        // when just one of them could be read.
        EXPECT_TRUE (r.out.startsWith ("file,time_s,"));

        // Tried as JSON because an empty array would be easy to print by mistake here.
        const auto alone = run ({ "--format", "json", bad.getFullPathName() });
        EXPECT_EQ (alone.status, 1);
        EXPECT_TRUE (alone.out.isEmpty()) << "no output at all when no file could be read: " << alone.out;
    }
}

TEST_F (AnalyzeTool, UsageErrorsNameTheOptionAndWriteNothing)
{
    const auto good = goodWav().getFullPathName();
    // The arguments of one run and the text that its error message must contain.
    struct Usage
    {
        juce::StringArray args;
        const char* named;
    };
    // Where an option is at fault, a good file is given as well, so the missing input cannot be
    // the cause; the exception is the option that ends the line without its value. An empty value
    // is refused too, not read as 0 or as the default. The last case has no arguments at all.
    const Usage usages[] = {
        { { "--a4", "500", good }, "--a4" },
        { { "--a4", "abc", good }, "--a4" },
        { { "--gate", "-90", good }, "--gate" },
        { { "--strict", "0.3", good }, "--strict" },
        { { "--strict", "", good }, "--strict" },
        { { "--format", "xml", good }, "--format" },
        { { "--frobnicate", good }, "--frobnicate" },
        { { "--a4" }, "--a4" },
        { {}, "no input file" },
    };
    for (const auto& u : usages)
    {
        const auto r = run (u.args);
        SCOPED_TRACE (u.args.joinIntoString (" "));
        // A status apart from the 1 of a failing file, so a script can tell a wrong call from bad
        // audio.
        EXPECT_EQ (r.status, 2);
        EXPECT_TRUE (r.err.contains (u.named)) << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
    }
}

TEST_F (AnalyzeTool, OutputThatCannotBeWrittenIsAFailure)
{
    // Not a silent success: standard output opened for reading only, and where the system has
    // one, a full disk.
    const auto err = dir.getChildFile ("unwritable-err.txt");
    const auto readOnly = dir.getChildFile ("read-only.txt");
    ASSERT_TRUE (readOnly.replaceWithText ("x"));
    // Holds no redirections, since the two checks below each attach their own standard output.
    const auto toolLine = Shell::commandLine (ORVANE_ANALYZE_PATH, { goodWav().getFullPathName() });
    EXPECT_EQ (Shell::runWithReadOnlyStdout (toolLine, readOnly, err), 1);
    EXPECT_TRUE (err.loadFileAsString().contains ("could not write")) << err.loadFileAsString();
    // The old content must survive, which shows that the output really had nowhere to go.
    EXPECT_EQ (readOnly.loadFileAsString(), "x");
    // Null where the system has no such device; this half is then left out.
    if (Shell::fullDevice != nullptr)
    {
        const auto line = toolLine + " < " + Shell::nullDevice + " > " + Shell::fullDevice + " 2> " + Shell::quote (err.getFullPathName());
        EXPECT_EQ (Shell::run (line), 1);
        EXPECT_TRUE (err.loadFileAsString().contains ("could not write")) << err.loadFileAsString();
    }
}

TEST_F (AnalyzeTool, HelpNamesTheFormatsAndVersionTheRelease)
{
    const auto help = run ({ "--help" });
    EXPECT_EQ (help.status, 0);
    EXPECT_TRUE (help.out.contains ("usage: orvane-analyze"));
    // The list comes from the function linked into this test, so the test and the tool must be
    // built with the same format support.
    EXPECT_TRUE (help.out.contains (readableFormats())) << "--help names the formats this build reads";
    EXPECT_EQ (run ({ "--version" }).out.trim(), juce::String ("orvane-analyze ") + JucePlugin_VersionString);
}

namespace
{
// The part of a summary row that the comparison between formats needs. Times are in seconds.
struct Note
{
    std::string name;
    double start, end, medianCents, medianHz;
};

// Turns the summary into numbers in row order, so notes of two files can be compared by index. The
// field at index 4 is passed over.
std::vector<Note> summaryNotes (const juce::String& csv)
{
    std::vector<Note> notes;
    for (const auto& line : dataLines (csv))
    {
        const auto f = juce::StringArray::fromTokens (line, ",", "");
        notes.push_back (
            { f[2].toStdString(), f[0].getDoubleValue(), f[1].getDoubleValue(), f[3].getDoubleValue(), f[5].getDoubleValue() });
    }
    return notes;
}
} // namespace

TEST_F (AnalyzeTool, CompressedFormatsGiveTheSameNotesAsTheWav)
{
    if (! readsCompressedFormats)
        GTEST_SKIP() << "this build of the tool reads WAV and AIFF only";

    const auto fixtures = formatFixtures();
    const auto wav = fixtures.getChildFile ("tones.wav");
    const auto reference = run ({ wav.getFullPathName() });
    // The status of this run is not looked at: a failed run would give no notes, and the count
    // below would catch it.
    const auto referenceNotes = summaryNotes (run ({ "--summary", wav.getFullPathName() }).out);
    ASSERT_EQ (referenceNotes.size(), 3u);

    for (const auto& e : FormatFixtures::encoders)
    {
        SCOPED_TRACE (e.extension);
        const auto file = fixtures.getChildFile (juce::String ("tones.") + e.extension);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        const auto rows = run ({ file.getFullPathName() });
        ASSERT_EQ (rows.status, 0) << rows.err;
        EXPECT_TRUE (rows.err.isEmpty()) << rows.err;

        if (juce::String (e.extension) == "flac")
        {
            // Lossless: the very samples of the WAV, so the very rows.
            EXPECT_EQ (rows.out, reference.out);
            continue;
        }

        // Lossy: the same notes at the same times; each note's median within 1 cent of the WAV's
        // (measured: within 0.1 cent for these encoders' defaults), its ends within 20 ms.
        const auto notes = summaryNotes (run ({ "--summary", file.getFullPathName() }).out);
        // Guards the indexing below, and catches a note that the encoding split, lost or added.
        ASSERT_EQ (notes.size(), referenceNotes.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].name, referenceNotes[i].name);
            EXPECT_NEAR (notes[i].start, referenceNotes[i].start, 0.02);
            EXPECT_NEAR (notes[i].end, referenceNotes[i].end, 0.02);
            EXPECT_NEAR (notes[i].medianCents, referenceNotes[i].medianCents, 1.0);
            // The ratio of the two frequencies in cents. At 440 Hz, one cent is about 0.25 Hz.
            EXPECT_NEAR (1200.0 * std::log2 (notes[i].medianHz / referenceNotes[i].medianHz), 0.0, 1.0);
        }
    }
}

TEST_F (AnalyzeTool, CutShortFilesOfEveryFormatAreRefused)
{
    const auto good = writeWav ("good.wav", 48000, { TestSignals::sine (440.0, 48000, 10 * hop, 0.4) });

    std::vector<juce::File> files;
    if (readsCompressedFormats)
    {
        const auto fixtures = formatFixtures();
        files.push_back (fixtures.getChildFile ("tones.wav"));
        for (const auto& e : FormatFixtures::encoders)
            files.push_back (fixtures.getChildFile (juce::String ("tones.") + e.extension));
    }
    else
    {
        // Without the encoders, the WAV is written here from the same signal and under the same
        // name, so the loop below has at least one file.
        files.push_back (writeWav ("tones.wav", FormatFixtures::sampleRate, { FormatFixtures::tonesAndSilences() }, 16));
    }

    for (const auto& whole : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        // Half a file is an obvious loss. At 0.97 the header and nearly all of the audio are
        // there, so the tool has to notice that just the end is missing.
        for (const double kept : { 0.5, 0.97 })
        {
            // The cut copy goes to the test's own folder, because the fixtures may lie in a folder
            // prepared beforehand, which must stay as it is.
            const auto cut = dir.getChildFile ("cut-" + juce::String (kept) + "-" + whole.getFileName());
            cut.replaceWithData (bytes.getData(), static_cast<size_t> (static_cast<double> (bytes.getSize()) * kept));
            SCOPED_TRACE (cut.getFileName());

            const auto alone = run ({ cut.getFullPathName() });
            EXPECT_EQ (alone.status, 1);
            EXPECT_TRUE (alone.err.contains (cut.getFullPathName()) && alone.err.contains ("truncated")) << alone.err;
            EXPECT_EQ (juce::StringArray::fromLines (alone.err.trimEnd()).size(), 1) << "one message: " << alone.err;
            // Most of the audio before the cut can be decoded, so rows must be held back until the
            // file has been read to its end.
            EXPECT_TRUE (alone.out.isEmpty()) << "no header without a file that could be read: " << alone.out.substring (0, 200);

            const auto withGood = run ({ cut.getFullPathName(), good.getFullPathName() });
            EXPECT_EQ (withGood.status, 1);
            EXPECT_EQ (dataLines (withGood.out).size(), 10) << "the good file still runs";
        }
    }
}

// Held notes, from hops made by hand: one character per hop of 512 samples at 48 kHz (10.67 ms),
// a letter for a voiced hop naming that note, '.' for an unvoiced one.
TEST (Segments, HeldNotesBridgeShortGapsAndLastAtLeastFiftyMilliseconds)
{
    constexpr double rate = 48000.0, hopSeconds = 512.0 / rate;
    // Builds hops from a pattern. A hop's cents are firstCents plus its index, so the values in a
    // run differ and their median is known. The frequency stays at 440 Hz whatever the letter, so
    // a split between A and B can only come from the name or the cents.
    auto hopsOf = [&] (const std::string& pattern, double firstCents = 0.0)
    {
        std::vector<Analysis::Hop> hops;
        for (size_t i = 0; i < pattern.size(); ++i)
        {
            // The time is the end of the hop, as in the tool's rows: the first hop is at 10.67 ms,
            // not 0.
            Analysis::Hop h { static_cast<double> (i + 1) * hopSeconds, {}, {} };
            if (pattern[i] != '.')
            {
                h.result = { true, 440.0f, 0.9f, -20.0f };
                h.note = { juce::String::charToString (static_cast<juce::juce_wchar> (pattern[i])) + "4", 440.0,
                           firstCents + static_cast<double> (i) };
            }
            hops.push_back (h);
        }
        return hops;
    };

    // The spans hold hop indices and include the last hop, so five hops from the start are 0 to 4.
    struct Case
    {
        const char* name;
        std::string pattern;
        std::vector<std::pair<std::string, std::pair<size_t, size_t>>> expected; // note, first and last hop
    };
    // The pairs sit on both sides of the limits: 5 hops last 53.3 ms and 4 last 42.7 ms, around
    // the 50 ms minimum; gaps of 9 and 10 hops last 96 ms and 106.7 ms. In the case with the short
    // note, the two B hops are too short to be reported but still end the run of A, though a
    // silence of that length would be bridged.
    const Case cases[] = {
        { "five hops (53 ms) make a note", "AAAAA", { { "A4", { 0, 4 } } } },
        { "four hops (43 ms) do not", "AAAA", {} },
        { "silence around it", "...AAAAA...", { { "A4", { 3, 7 } } } },
        { "a gap of 96 ms is bridged", "AAAAA.........AAAAA", { { "A4", { 0, 18 } } } },
        { "a gap of 107 ms is not", "AAAAA..........AAAAA", { { "A4", { 0, 4 } }, { "A4", { 15, 19 } } } },
        { "a new note starts a new run", "AAAAABBBBB", { { "A4", { 0, 4 } }, { "B4", { 5, 9 } } } },
        { "a short note between two held ones", "AAAAABBAAAAA", { { "A4", { 0, 4 } }, { "A4", { 7, 11 } } } },
        { "nothing voiced", "..........", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto hops = hopsOf (c.pattern);
        const auto found = Analysis::segments (hops, rate);
        ASSERT_EQ (found.size(), c.expected.size());
        for (size_t k = 0; k < found.size(); ++k)
        {
            const auto& [note, span] = c.expected[k];
            EXPECT_EQ (found[k].note, note);
            // A hop's time marks its end, so a note starts one hop before the time of its first
            // hop. For hops 3 to 7 this gives 32 ms to 85.3 ms, a length of five hops.
            EXPECT_DOUBLE_EQ (found[k].start, hops[span.first].time - hopSeconds);
            EXPECT_DOUBLE_EQ (found[k].end, hops[span.second].time);
        }
    }

    // Cents: median and interquartile spread of the run's hops (here 10, 11, 12, 13, 14).
    const auto one = Analysis::segments (hopsOf ("AAAAA", 10.0), rate);
    ASSERT_EQ (one.size(), 1u);
    EXPECT_DOUBLE_EQ (one[0].medianCents, 12.0);
    // The quartiles of the five values are 11 and 13, and the spread is their difference.
    EXPECT_DOUBLE_EQ (one[0].spreadCents, 2.0);
    EXPECT_DOUBLE_EQ (one[0].medianHz, 440.0);
}

namespace
{
struct ChartPoint
{
    double x, y;
};

// One note of the chart, in the SVG's own coordinates, where y grows downwards: windowTop is a
// smaller number than windowBottom. The median stays text so that its sign can be checked.
struct ChartStrip
{
    juce::String note, median;
    double zeroY, windowTop, windowBottom, left, right;
    std::vector<ChartPoint> curve;
};

// Looks at direct children only and returns the first match, or null. The class is matched by its
// start, so an element with further words after the class is found too. The pointer belongs to the
// parent and must not outlive the parsed document.
juce::XmlElement* childWithClass (juce::XmlElement& parent, const juce::String& cls)
{
    for (auto* c : parent.getChildIterator())
        if (c->getStringAttribute ("class").startsWith (cls))
            return c;
    return nullptr;
}

std::vector<ChartStrip> chartStrips (juce::XmlElement& svg)
{
    std::vector<ChartStrip> strips;
    for (auto* g : svg.getChildWithTagNameIterator ("g"))
    {
        // Groups of other classes are not notes and are passed over.
        if (g->getStringAttribute ("class") != "note")
            continue;
        ChartStrip s;
        auto* label = childWithClass (*g, "label");
        auto* median = childWithClass (*g, "median");
        auto* zero = childWithClass (*g, "zero");
        auto* window = childWithClass (*g, "window");
        auto* strip = childWithClass (*g, "strip");
        // One incomplete note empties the whole list, so a test that expects a number of strips
        // fails at its count instead of reading a null pointer.
        if (label == nullptr || median == nullptr || zero == nullptr || window == nullptr || strip == nullptr)
            return {};
        s.note = label->getAllSubText();
        s.median = median->getAllSubText();
        s.zeroY = zero->getDoubleAttribute ("y1");
        s.windowTop = window->getDoubleAttribute ("y");
        s.windowBottom = s.windowTop + window->getDoubleAttribute ("height");
        s.left = strip->getDoubleAttribute ("x");
        s.right = s.left + strip->getDoubleAttribute ("width");
        // The points are pairs with a comma, separated by spaces: "12.5,40" gives x 12.5 and y 40.
        // If a note has several polylines, their points are joined in document order.
        for (auto* line : g->getChildWithTagNameIterator ("polyline"))
            for (const auto& point : juce::StringArray::fromTokens (line->getStringAttribute ("points"), " ", ""))
                s.curve.push_back ({ point.upToFirstOccurrenceOf (",", false, false).getDoubleValue(),
                                     point.fromFirstOccurrenceOf (",", false, false).getDoubleValue() });
        strips.push_back (s);
    }
    return strips;
}
} // namespace

TEST_F (AnalyzeTool, ChartShowsEachHeldNoteAgainstZeroAndTheWindow)
{
    // In tune, 20 cents sharp, 8 cents flat.
    const double rate = 48000;
    // 1200 cents make an octave, so 20 cents above 523.25 Hz is about 529.33 Hz, and 8 cents below
    // 329.63 Hz is about 328.11 Hz.
    auto detuned = [] (double hz, double cents) { return hz * std::pow (2.0, cents / 1200.0); };
    const auto mono = concat ({ silence (24000), TestSignals::sine (440.0, rate, 48000, 0.4), silence (14400),
                                TestSignals::sine (detuned (523.2511, 20.0), rate, 48000, 0.4), silence (14400),
                                TestSignals::sine (detuned (329.6276, -8.0), rate, 38400, 0.4), silence (9600) });
    const auto file = writeWav ("three.wav", rate, { mono });
    const auto chart = dir.getChildFile ("three.svg");

    struct Expected
    {
        const char* note;
        double cents;
        int side; // -1 below the window (flat), 0 inside, 1 above (sharp)
    };
    struct Case
    {
        const char* window;
        Expected notes[3];
    };
    // The audio is the same in both cases. A note 8 cents flat lies outside a window of 3 cents
    // and inside one of 10, so only the expected side of E4 changes.
    const Case cases[] = {
        { "3", { { "A4", 0.0, 0 }, { "C5", 20.0, 1 }, { "E4", -8.0, -1 } } },
        { "10", { { "A4", 0.0, 0 }, { "C5", 20.0, 1 }, { "E4", -8.0, 0 } } }, // the flat note is in a wider window
    };

    const auto plain = run ({ file.getFullPathName() });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("window ") + c.window);
        // A chart left by the previous case could otherwise pass for this one's.
        chart.deleteFile();
        const auto r = run ({ "--plot", chart.getFullPathName(), "--window", c.window, file.getFullPathName() });
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (r.out, plain.out) << "the chart comes beside the usual output";

        const auto svg = juce::parseXML (chart);
        ASSERT_NE (svg, nullptr) << chart.loadFileAsString().substring (0, 300);
        EXPECT_TRUE (svg->hasTagName ("svg"));
        const auto strips = chartStrips (*svg);
        ASSERT_EQ (strips.size(), 3u);

        for (size_t i = 0; i < strips.size(); ++i)
        {
            const auto& s = strips[i];
            const auto& e = c.notes[i];
            SCOPED_TRACE (e.note);
            EXPECT_EQ (s.note, e.note);
            EXPECT_NEAR (s.median.getDoubleValue(), e.cents, 0.5) << s.median;
            // The tone in tune has no expected sign, since its measured median may fall a little
            // to either side of 0.
            if (e.cents != 0.0)
            {
                EXPECT_EQ (s.median[0], e.cents > 0 ? '+' : '-') << s.median;
            }

            // y grows downwards: sharp is above the zero line. The detector's first and last hops
            // of a tone swing while the tone starts and stops, so the curve's bulk is checked:
            // nine points in ten on the expected side.
            EXPECT_LT (s.windowTop, s.zeroY);
            // The window must reach equally far above and below the zero line.
            EXPECT_NEAR (s.zeroY - s.windowTop, s.windowBottom - s.zeroY, 0.2);
            // With just a few points, nine in ten would say little.
            ASSERT_GT (s.curve.size(), 20u);
            // onSide counts the points in the expected zone, above, inside or below the window.
            // onHalf counts those on the expected side of the zero line. The second is needed for
            // E4 in the wide window: its zone is the inside, which a note in tune would satisfy as
            // well.
            size_t onSide = 0, onHalf = 0;
            for (const auto& p : s.curve)
            {
                EXPECT_TRUE (p.x >= s.left && p.x <= s.right);
                const int side = p.y < s.windowTop ? 1 : p.y > s.windowBottom ? -1 : 0;
                onSide += side == e.side ? 1 : 0;
                onHalf += (e.cents > 0 ? p.y < s.zeroY : p.y > s.zeroY) ? 1 : 0;
            }
            // Multiplied out to stay in whole numbers: of 90 points, at least 81 must be on the
            // expected side.
            EXPECT_GE (onSide * 10, s.curve.size() * 9) << onSide << " of " << s.curve.size();
            if (e.cents != 0.0)
            {
                EXPECT_GE (onHalf * 10, s.curve.size() * 9) << onHalf << " of " << s.curve.size();
            }
        }
    }

    // Silence: the chart says there is nothing to show instead of being empty.
    const auto quiet = writeWav ("quiet.wav", rate, { silence (96000) });
    const auto silentChart = dir.getChildFile ("quiet.svg");
    // A file without any held note is not an error, so the status stays 0.
    ASSERT_EQ (run ({ "--plot", silentChart.getFullPathName(), quiet.getFullPathName() }).status, 0);
    const auto svg = juce::parseXML (silentChart);
    ASSERT_NE (svg, nullptr);
    EXPECT_TRUE (chartStrips (*svg).empty());
    EXPECT_TRUE (svg->getAllSubText().contains ("No held note")) << svg->getAllSubText();
}

TEST_F (AnalyzeTool, SeveralInputsGetOneChartEachInAFolder)
{
    const auto a = writeWav ("a.wav", 48000, { TestSignals::sine (440.0, 48000, 48000, 0.4) });
    const auto b = writeWav ("b.wav", 48000, { TestSignals::sine (220.0, 48000, 48000, 0.4) });
    const auto bad = dir.getChildFile ("bad.wav");
    bad.replaceWithText ("not audio");
    // Not created here: the tool has to make the folder itself.
    const auto folder = dir.getChildFile ("charts");

    // The unreadable file stands between the good ones, so the chart of b.wav shows that the tool
    // went on after the failure.
    const auto r = run ({ "--plot", folder.getFullPathName(), a.getFullPathName(), bad.getFullPathName(), b.getFullPathName() });
    EXPECT_EQ (r.status, 1);
    // A chart is named after the whole file name with its extension, so a.wav gives a.wav.svg.
    EXPECT_TRUE (folder.getChildFile ("a.wav.svg").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("b.wav.svg").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("bad.wav.svg").exists()) << "no chart for a file that could not be read";
    const auto svg = juce::parseXML (folder.getChildFile ("b.wav.svg"));
    ASSERT_NE (svg, nullptr);
    const auto strips = chartStrips (*svg);
    ASSERT_EQ (strips.size(), 1u);
    // The chart of b.wav must show its own 220 Hz tone, A3, and not the A4 of the first input.
    EXPECT_EQ (strips[0].note, "A3");

    // Two inputs of the same name would overwrite each other's chart.
    const auto other = dir.getChildFile ("other");
    ASSERT_TRUE (other.createDirectory());
    // The same name in another folder: both inputs would want a.wav.svg.
    ASSERT_TRUE (a.copyFileTo (other.getChildFile ("a.wav")));
    const auto clash = run ({ "--plot", folder.getFullPathName(), a.getFullPathName(), other.getChildFile ("a.wav").getFullPathName() });
    // Refused as a usage error, the 2 of a wrong call, and not as the 1 of a failing file.
    EXPECT_EQ (clash.status, 2);
    EXPECT_TRUE (clash.err.contains ("--plot")) << clash.err;
}
