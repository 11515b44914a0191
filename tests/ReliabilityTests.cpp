#include "EditorProbe.h"
#include "Eventually.h"
#include "PixelHelpers.h"
#include "ProcessorProbe.h"
#include "TestProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{
using TestSignals::hop;
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

struct BadBlock
{
    const char* name;
    std::vector<float> samples;
};

std::vector<BadBlock> badBlocks()
{
    std::vector<float> square (hop);
    for (int i = 0; i < hop; ++i)
        square[static_cast<size_t> (i)] = (i / 27) % 2 == 0 ? 1.0f : -1.0f;

    auto tone = TestSignals::sine (440.0, 48000, hop, 0.5);
    auto oneNan = tone, onePositiveInf = tone, oneNegativeInf = tone;
    oneNan[100] = notANumber;
    onePositiveInf[200] = infinity;
    oneNegativeInf[300] = -infinity;

    return {
        { "all NaN", std::vector<float> (hop, notANumber) },
        { "one NaN", oneNan },
        { "+inf", onePositiveInf },
        { "-inf", oneNegativeInf },
        { "denormals", std::vector<float> (hop, std::numeric_limits<float>::denorm_min() * 7.0f) },
        { "full-scale square", square },
        { "largest floats", std::vector<float> (hop, std::numeric_limits<float>::max()) },
    };
}

} // namespace

// The detector after a burst of bad samples: always a finite result, and the first hop whose
// window is clean again reads exactly what a detector that never saw the burst reads.
TEST (BadAudio, DetectorReportsOnlyFiniteValuesAndRecoversWithTheFirstCleanWindow)
{
    const double rate = 48000;
    const int before = 12, bad = 2, after = 12;
    const auto tone = TestSignals::sine (440.0, rate, (before + bad + after) * hop, 0.5);

    for (const auto& block : badBlocks())
    {
        SCOPED_TRACE (block.name);
        YinPitchDetector d, clean;
        d.prepare (rate);
        clean.prepare (rate);

        for (int h = 0; h < before + bad + after; ++h)
        {
            const bool isBad = h >= before && h < before + bad;
            const float* input = isBad ? block.samples.data() : tone.data() + h * hop;
            const auto r = d.process (input, Parameters::gate.defaultValue, Parameters::strict.defaultValue);
            const auto reference = clean.process (tone.data() + h * hop, Parameters::gate.defaultValue, Parameters::strict.defaultValue);

            ASSERT_TRUE (std::isfinite (r.levelDb) && std::isfinite (r.frequencyHz) && std::isfinite (r.confidence)) << "hop " << h;
            ASSERT_GE (r.levelDb, -140.0f);

            // From the hop whose window holds no bad sample on, the results are the clean ones.
            if (h >= before + bad - 1 + YinPitchDetector::windowSize / hop)
            {
                EXPECT_EQ (r.voiced, reference.voiced) << "hop " << h;
                EXPECT_EQ (r.frequencyHz, reference.frequencyHz) << "hop " << h;
                EXPECT_EQ (r.levelDb, reference.levelDb) << "hop " << h;
            }
        }
        EXPECT_NEAR (d.getLastFrequency(), 440.0f, 0.05f);
    }
}

TEST (BadAudio, PassesThroughUnchangedAndNothingNonFiniteIsPublished)
{
    OrvaneAudioProcessor p;
    p.prepareToPlay (48000, hop);
    const auto tone = TestSignals::sine (440.0, 48000, 40 * hop, 0.5);
    juce::MidiBuffer midi;

    auto playHop = [&] (const float* samples)
    {
        const auto output = play (p, samples, hop);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (output.getReadPointer (c), samples, hop * sizeof (float)), 0) << "channel " << c;

        ASSERT_TRUE (eventually ([&] { return ProcessorProbe::queued (p) < hop; }));
        EXPECT_TRUE (std::isfinite (p.levelDb.load()));
        EXPECT_TRUE (std::isfinite (p.frequencyHz.load()));
    };

    int h = 0;
    for (const auto& block : badBlocks())
    {
        SCOPED_TRACE (block.name);
        for (int i = 0; i < 10; ++i, h = (h + 1) % 40)
            playHop (tone.data() + h * hop);
        EXPECT_TRUE (p.voiced.load());
        playHop (block.samples.data());
    }
}

TEST (BadAudio, DisplayNeverTurnsANonFiniteValueIntoAPixelOrColour)
{
    OrvaneAudioProcessor p;
    const auto editor = makeEditor (p);
    auto& e = *editor;
    double now = EditorProbe::lastTickMs (e);

    const float values[] = { notANumber, infinity, -infinity };
    for (const float v : values)
    {
        for (const auto* parameter : { &Parameters::a4, &Parameters::gate, &Parameters::sens, &Parameters::window, &Parameters::drive })
        {
            const char* id = parameter->id;
            // Written straight into the live values, as a faulty host could.
            liveValue (p, *parameter).store (v);
            p.voiced.store (true);
            p.frequencyHz.store (440.0f);
            p.levelDb.store (v);

            for (int tick = 0; tick < 5; ++tick)
            {
                p.audioBlocks.fetch_add (1);
                e.refresh (now += 16.0);
                for (auto* band : { &EditorProbe::bandX1 (e), &EditorProbe::bandX4 (e) })
                {
                    ASSERT_TRUE (band->phase >= 0.0f && band->phase < band->period) << id << " = " << v;
                    ASSERT_TRUE (band->colour.isOpaque());
                }
            }
            EXPECT_FALSE (EditorProbe::readoutText (e).containsIgnoreCase ("nan")) << EditorProbe::readoutText (e);
            render (e);
            liveValue (p, *parameter).store (parameter->defaultValue);
        }

        // A voiced detection of a non-finite frequency is ignored.
        p.frequencyHz.store (v);
        e.refresh (now += 400.0);
        EXPECT_FALSE (EditorProbe::hasPitch (e)) << v;
    }
}

//==============================================================================
namespace
{
juce::MemoryBlock stateFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    EXPECT_NE (xml, nullptr) << xmlText;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

/** The text as it stands, NUL-terminated, in the framework's binary wrapper: for text that
    the framework's own writer would never produce. */
juce::MemoryBlock rawState (const std::string& text)
{
    juce::MemoryOutputStream block;
    block.writeInt (0x21324356);
    block.writeInt (static_cast<int> (text.size() + 1));
    block.write (text.c_str(), text.size() + 1);
    return block.getMemoryBlock();
}

void load (OrvaneAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

std::unique_ptr<juce::XmlElement> savedXml (OrvaneAudioProcessor& p)
{
    const auto block = savedState (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

} // namespace

TEST (BadState, EveryParameterStaysInItsRangeWhateverTheValues)
{
    const char* oddValues[] = { "nan", "NaN", "inf", "-inf", "1e999", "-1e999", "abc", "", "1e10", "-1e10", "0x10", "440.0.1" };

    for (const char* odd : oddValues)
    {
        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        juce::String xml = "<PARAMS>";
        for (const auto* parameter : Parameters::all)
            xml << "<PARAM id=\"" << parameter->id << "\" value=\"" << odd << "\"/>";
        xml << "</PARAMS>";
        load (p, stateFromXml (xml));

        for (const auto* parameter : Parameters::all)
        {
            const float v = liveValue (p, *parameter).load();
            EXPECT_TRUE (std::isfinite (v) && v >= parameter->start && v <= parameter->end)
                << parameter->id << " = " << v << " from '" << odd << "'";
        }
        if (! std::isfinite (juce::String (odd).getDoubleValue()))
        {
            EXPECT_EQ (liveValue (p, Parameters::a4).load(), 440.0f)
                << "an unusable value counts as missing, which gives the default: " << odd;
        }
    }
}

TEST (BadState, TextThatIsNotUtf8IsRefusedBeforeParsing)
{
    // The framework's parser steps over what a broken lead byte announces, past the end of the
    // text; found by the state fuzzer (AddressSanitizer reports the overflow).
    for (const unsigned char lead : { 0xf6, 0xc3, 0xe2, 0xff, 0x80 })
    {
        juce::MemoryOutputStream block;
        const std::string head = "<?xml version=\"";
        block.writeInt (0x21324356);
        block.writeInt (240);
        block.write (head.data(), head.size());
        block.writeRepeatedByte (static_cast<juce::uint8> (lead), 240 - head.size());

        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        p.setStateInformation (block.getData(), static_cast<int> (block.getDataSize()));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), 450.0f);
    }

    // Valid multi-byte text still loads, up to the largest code point.
    OrvaneAudioProcessor p;
    load (p, rawState (
                 "<PARAMS note=\"caf\xc3\xa9 \xe2\x99\xaf \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf\"><PARAM id=\"a4\" value=\"436\"/></PARAMS>"));
    EXPECT_EQ (liveValue (p, Parameters::a4).load(), 436.0f);
}

TEST (BadState, MalformedUtf8ThatTheFrameworkLetsThroughIsRefusedToo)
{
    // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF pass the framework's own
    // check. Its strings compare by code point, so an element name spelt with an overlong '2' was
    // pooled as the name "PAR2"; a later state holding a plain <PAR2/> then saved the overlong
    // bytes, and that saved state could no longer be read. Found by the state fuzzer.
    const char* spellingsOfTwo[] = {
        "\xc0\xb2",          // two-byte overlong
        "\xe0\x80\xb2",      // three-byte overlong
        "\xf0\x80\x80\xb2",  // four-byte overlong
        "2\xed\xa0\x80",     // followed by a surrogate
        "2\xf4\x90\x80\x80", // followed by a code point beyond U+10FFFF
        "2\x84",             // followed by a stray continuation byte
    };

    for (const char* two : spellingsOfTwo)
    {
        SCOPED_TRACE (juce::String::toHexString (two, static_cast<int> (std::strlen (two))));
        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        load (p, rawState (std::string ("<PARAMS><PAR") + two + "/><PARAM id=\"a4\" value=\"436\"/></PARAMS>"));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), 450.0f);

        load (p, stateFromXml ("<PARAMS><PAR2/><PARAM id=\"a4\" value=\"436\"/></PARAMS>"));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), 436.0f);
        const auto xml = savedXml (p);
        ASSERT_NE (xml, nullptr);
        EXPECT_NE (xml->getChildByName ("PAR2"), nullptr);
    }

    // The framework reads the text up to its NUL; bytes after it (a block padded by its host) are
    // not the state's and do not refuse it.
    OrvaneAudioProcessor p;
    load (p, rawState (std::string ("<PARAMS><PARAM id=\"a4\" value=\"436\"/></PARAMS>\0\x84\xff", 48)));
    EXPECT_EQ (liveValue (p, Parameters::a4).load(), 436.0f);
}

TEST (BadState, AStateWithAnotherRootChangesNothing)
{
    // Only the parameters' own tree replaces theirs: another root would reset every parameter to
    // its default and be saved under its own name from then on.
    for (const char* root : { "OTHER", "params", "PARAMSX", "PAR2" })
    {
        SCOPED_TRACE (root);
        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        load (p, stateFromXml (juce::String ("<") + root + "><PARAM id=\"window\" value=\"8\"/></" + root + ">"));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), 450.0f);
        EXPECT_EQ (liveValue (p, Parameters::window).load(), 3.0f);

        const auto xml = savedXml (p);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PARAMS");
        EXPECT_EQ (xml->getNumChildElements(), static_cast<int> (std::size (Parameters::all)));
    }
}

TEST (BadState, ProcessingInstructionsAfterTheDeclarationAreRefusedBeforeParsing)
{
    // The framework's parser loops forever on an instruction followed by text inside an element;
    // found by the state fuzzer. Without the check this test hangs until its timeout.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::pair<std::string, float> cases[] = {
        { "<PARAMS><PARAM id=\"a4\" value=\"436\"/><?x?>text</PARAMS>", 450.0f },
        { declaration + "<PARAMS><?8\"?>\n.83\"<PARAM id=\"a4\" value=\"436\"/></PARAMS>", 450.0f },
        { declaration + "<?other?><PARAMS><PARAM id=\"a4\" value=\"436\"/></PARAMS>", 450.0f },
        { declaration + "<PARAMS><PARAM id=\"a4\" value=\"436\"/></PARAMS>", 436.0f },
        { "  <?xml version=\"1.0\"?><PARAMS><PARAM id=\"a4\" value=\"436\"/></PARAMS>", 436.0f },
    };

    for (const auto& [text, expected] : cases)
    {
        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        load (p, rawState (text));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), expected) << text;
    }
}

TEST (BadState, DeepNestingIsRefusedBeforeParsing)
{
    // The framework's parser and value trees recurse once per level: 200000 levels overflow the
    // stack (20000 do under the address sanitizer). Nesting the parser skips (in a comment or a CDATA section) does not count, and a
    // "/>" inside a quoted value does not close an element.
    auto repeat = [] (const std::string& piece, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    const std::string a4 = "<PARAM id=\"a4\" value=\"436\"/>";
    const int deep = 200000;
    const std::pair<std::string, float> cases[] = {
        { "<PARAMS>" + a4 + repeat ("<a>", deep) + repeat ("</a>", deep) + "</PARAMS>", 450.0f },
        { "<PARAMS>" + a4 + repeat ("<a x=\"/>\">", deep) + repeat ("</a>", deep) + "</PARAMS>", 450.0f },
        { "<PARAMS>" + a4 + repeat ("<a>", 63) + repeat ("</a>", 63) + "</PARAMS>", 436.0f }, // 64 levels with the root
        { "<PARAMS>" + a4 + repeat ("<a>", 64) + repeat ("</a>", 64) + "</PARAMS>", 450.0f },
        { "<PARAMS>" + a4 + repeat ("<a/>", deep) + "</PARAMS>", 436.0f },
        { "<PARAMS>" + a4 + "<!--" + repeat ("<a>", deep) + "--></PARAMS>", 436.0f },
        { "<PARAMS>" + a4 + "<b><![CDATA[" + repeat ("<a>", deep) + "]]></b></PARAMS>", 436.0f },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text.substr (0, 80));
        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        load (p, rawState (text));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), expected);
    }
}

TEST (BadState, LongExponentsAreReadWithoutTheFrameworksNumberParser)
{
    // The framework's number parser counts an exponent in an int, which overflows past nine
    // digits (undefined behaviour, reported by UBSan); found by the state fuzzer.
    const std::pair<const char*, float> cases[] = {
        { "2e99900000000000000000", 440.0f }, // beyond a double: dropped, so the default
        { "1e-99999999999", 440.0f },         // beyond a double the other way: dropped too
        { "0e99999999999", 415.0f },          // zero, clamped to the range
        { " +4.5e2", 450.0f },                // white space and a plus sign, as the framework allows
        { "440.0.1", 440.0f },                // what follows the number is ignored
    };
    for (const auto& [text, expected] : cases)
    {
        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        load (p, stateFromXml (juce::String ("<PARAMS><PARAM id=\"a4\" value=\"") + text + "\"/></PARAMS>"));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), expected) << text;
    }
}

TEST (BadState, UnknownAndMissingIdsLeaveTheOthersAsLoaded)
{
    OrvaneAudioProcessor p;
    load (p, stateFromXml ("<PARAMS><PARAM id=\"window\" value=\"8.5\"/></PARAMS>"));
    ASSERT_EQ (liveValue (p, Parameters::window).load(), 8.5f);

    load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"444\"/><PARAM id=\"colour\" value=\"7\"/>"
                           "<PARAM value=\"3\"/><OTHER id=\"sens\" value=\"19\"/><PARAM id=\"gate\" value=\"-40\"/></PARAMS>"));
    EXPECT_EQ (liveValue (p, Parameters::a4).load(), 444.0f);
    EXPECT_EQ (liveValue (p, Parameters::gate).load(), -40.0f);
    EXPECT_EQ (liveValue (p, Parameters::sens).load(), 19.0f) << "the framework matches entries by id, whatever their tag";
    EXPECT_EQ (liveValue (p, Parameters::window).load(), 3.0f) << "missing from the state: the framework gives it its default";
    EXPECT_EQ (liveValue (p, Parameters::strict).load(), 0.70f);

    // The state saved afterwards is whole again.
    OrvaneAudioProcessor q;
    load (q, savedState (p));
    EXPECT_EQ (liveValue (q, Parameters::a4).load(), 444.0f);
    EXPECT_EQ (liveValue (q, Parameters::sens).load(), 19.0f);
}

//==============================================================================
TEST (ExtremeRates, EveryRateAndBlockSizeRunsWithoutBacklog)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 96000.0, 176400.0, 384000.0 })
    {
        OrvaneAudioProcessor p;
        p.prepareToPlay (rate, 8192);
        juce::MidiBuffer midi;
        ContinuousTone tone { 220.0, rate, 0.4 };

        for (const int blockSize : { 1, 7, 64, 100, 512, 1023, 4096, 8192 })
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int i = 0; i < 2 * 8192 / blockSize + 2; ++i)
            {
                tone.fill (buffer);
                p.processBlock (buffer, midi);
            }
            ASSERT_LE (ProcessorProbe::queued (p), OrvaneAudioProcessor::fifoCapacity - 1);
        }

        // With the input stopped, the worker works the queue off.
        EXPECT_TRUE (eventually ([&] { return ProcessorProbe::queued (p) < hop; })) << rate;

        // Faster than real time the queue overflowed above and dropped input; played at the pace
        // the worker keeps up with, the tone reads true again.
        juce::AudioBuffer<float> buffer (2, hop);
        for (int i = 0; i < 16; ++i)
        {
            tone.fill (buffer);
            p.processBlock (buffer, midi);
            ASSERT_TRUE (eventually ([&] { return ProcessorProbe::queued (p) < hop; }));
        }
        EXPECT_TRUE (std::isfinite (p.levelDb.load()));
        EXPECT_TRUE (p.voiced.load()) << "220 Hz at " << rate << " Hz";
        EXPECT_NEAR (p.frequencyHz.load(), 220.0f, 0.5f) << rate;
    }
}
