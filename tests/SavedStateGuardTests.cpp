#include "TestProcessor.h"
#include "processor/SavedStateGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

// Saved states from outside (host projects, state files, the settings file) that JUCE's
// parser or parameter tree would mishandle: each is refused whole, or read as far as it is sound.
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

/** `text` in JUCE's binary wrapper, under a header declaring `declared` bytes: for text that
    JUCE's own writer would never produce. The header's magic number is the one JUCE's writer
    puts first. */
juce::MemoryBlock wrapped (const std::string& text, juce::uint32 declared)
{
    static const auto magic = []
    {
        juce::MemoryBlock written;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("STATE"), written);
        return juce::ByteOrder::littleEndianInt (written.getData());
    }();

    juce::MemoryOutputStream block;
    block.writeInt (static_cast<int> (magic));
    block.writeInt (static_cast<int> (declared));
    block.write (text.data(), text.size());
    return block.getMemoryBlock();
}

/** The text as it stands, NUL-terminated, in JUCE's binary wrapper. */
juce::MemoryBlock rawState (const std::string& text) { return wrapped (text + '\0', static_cast<juce::uint32> (text.size() + 1)); }

void load (OrvaneAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

std::unique_ptr<juce::XmlElement> savedXml (OrvaneAudioProcessor& p)
{
    const auto block = savedState (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

std::string repeat (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string a4At436 = "<PARAM id=\"a4\" value=\"436\"/>";
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr int deep = 200000;
} // namespace

// Each row is loaded over a state with a4 = 450: a refused state leaves 450, one that is read sets
// what it says (436, or what its odd value is read as).
TEST (BadState, EachStateIsRefusedWholeOrReadAsFarAsItIsSound)
{
    struct Case
    {
        std::string why;
        juce::MemoryBlock block;
        float a4;
    };

    auto notUtf8 = [] (unsigned char lead)
    {
        const std::string head = "<?xml version=\"";
        return wrapped (head + std::string (240 - head.size(), static_cast<char> (lead)), 240);
    };
    auto withTwo = [] (const char* two) { return rawState (std::string ("<PARAMS><PAR") + two + "/>" + a4At436 + "</PARAMS>"); };
    auto withValue = [] (const char* value)
    { return stateFromXml (juce::String ("<PARAMS><PARAM id=\"a4\" value=\"") + value + "\"/></PARAMS>"); };
    auto withRoot = [] (const juce::String& root)
    { return stateFromXml ("<" + root + "><PARAM id=\"a4\" value=\"436\"/></" + root + ">"); };
    auto nested = [] (const std::string& inside) { return rawState ("<PARAMS>" + a4At436 + inside + "</PARAMS>"); };

    const Case cases[] = {
        // JUCE's parser steps over what a broken lead byte announces, past the end of the
        // text (found by the state fuzzer; AddressSanitizer reports the overflow).
        { "not UTF-8: lead byte f6", notUtf8 (0xf6), 450.0f },
        { "not UTF-8: lead byte c3", notUtf8 (0xc3), 450.0f },
        { "not UTF-8: lead byte e2", notUtf8 (0xe2), 450.0f },
        { "not UTF-8: byte ff", notUtf8 (0xff), 450.0f },
        { "not UTF-8: a continuation byte", notUtf8 (0x80), 450.0f },
        { "valid UTF-8 up to the largest code point",
          rawState ("<PARAMS note=\"caf\xc3\xa9 \xe2\x99\xaf \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf\">" + a4At436 + "</PARAMS>"), 436.0f },

        // Malformed UTF-8 that JUCE's own check lets through: its strings compare by
        // code point, so a name spelt with an overlong '2' was pooled as "PAR2", and every state
        // saved after a plain <PAR2/> held bytes no reader accepts (found by the state fuzzer).
        { "two-byte overlong", withTwo ("\xc0\xb2"), 450.0f },
        { "three-byte overlong", withTwo ("\xe0\x80\xb2"), 450.0f },
        { "four-byte overlong", withTwo ("\xf0\x80\x80\xb2"), 450.0f },
        { "a surrogate", withTwo ("2\xed\xa0\x80"), 450.0f },
        { "beyond U+10FFFF", withTwo ("2\xf4\x90\x80\x80"), 450.0f },
        { "a stray continuation byte", withTwo ("2\x84"), 450.0f },
        // JUCE reads the text up to its NUL: bytes after it (a block padded by its host)
        // are not the state's.
        { "bad bytes after the NUL", rawState ("<PARAMS>" + a4At436 + "</PARAMS>" + std::string ("\0\x84\xff", 3)), 436.0f },

        // Only the parameters' own tree replaces theirs: another root would reset every parameter
        // to its default and be saved under its own name from then on.
        { "root OTHER", withRoot ("OTHER"), 450.0f },
        { "root params", withRoot ("params"), 450.0f },
        { "root PARAMSX", withRoot ("PARAMSX"), 450.0f },
        { "root PAR2", withRoot ("PAR2"), 450.0f },

        // JUCE's parser loops forever on an instruction followed by text inside an
        // element (found by the state fuzzer): without the check this test hangs.
        { "an instruction inside an element", rawState ("<PARAMS>" + a4At436 + "<?x?>text</PARAMS>"), 450.0f },
        { "an instruction after the declaration", rawState (declaration + "<PARAMS><?8\"?>\n.83\"" + a4At436 + "</PARAMS>"), 450.0f },
        { "an instruction before the root", rawState (declaration + "<?other?><PARAMS>" + a4At436 + "</PARAMS>"), 450.0f },
        { "the declaration alone", rawState (declaration + "<PARAMS>" + a4At436 + "</PARAMS>"), 436.0f },
        { "the declaration after white space", rawState ("  <?xml version=\"1.0\"?><PARAMS>" + a4At436 + "</PARAMS>"), 436.0f },

        // JUCE's parser and value trees recurse once per level: 200000 levels overflow
        // the stack (20000 do under the address sanitizer). Nesting the parser skips does not
        // count, and a "/>" inside a quoted value does not close an element.
        { "deep nesting", nested (repeat ("<a>", deep) + repeat ("</a>", deep)), 450.0f },
        { "deep nesting behind quoted />", nested (repeat ("<a x=\"/>\">", deep) + repeat ("</a>", deep)), 450.0f },
        { "64 levels with the root", nested (repeat ("<a>", 63) + repeat ("</a>", 63)), 436.0f },
        { "65 levels with the root", nested (repeat ("<a>", 64) + repeat ("</a>", 64)), 450.0f },
        { "many empty elements side by side", nested (repeat ("<a/>", deep)), 436.0f },
        { "nesting in a comment", nested ("<!--" + repeat ("<a>", deep) + "-->"), 436.0f },
        { "nesting in a CDATA section", nested ("<b><![CDATA[" + repeat ("<a>", deep) + "]]></b>"), 436.0f },

        // JUCE's number parser counts an exponent in an int, which overflows past nine
        // digits (undefined behaviour, reported by UBSan; found by the state fuzzer).
        { "an exponent beyond a double: dropped, so the default", withValue ("2e99900000000000000000"), 440.0f },
        { "beyond a double the other way: dropped too", withValue ("1e-99999999999"), 440.0f },
        { "zero with a long exponent, clamped to the range", withValue ("0e99999999999"), 415.0f },
        { "white space and a plus sign, as JUCE allows", withValue (" +4.5e2"), 450.0f },
        { "what follows the number is ignored", withValue ("440.0.1"), 440.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        OrvaneAudioProcessor p;
        load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
        load (p, c.block);
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), c.a4);

        // Whatever was loaded, the next save is the parameters' own tree, with every parameter.
        const auto xml = savedXml (p);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PARAMS");
        int entries = 0;
        for (auto* child : xml->getChildIterator())
            entries += child->hasTagName ("PARAM") ? 1 : 0;
        EXPECT_EQ (entries, static_cast<int> (std::size (Parameters::all)));
        for (const auto* parameter : Parameters::all)
            EXPECT_NE (xml->getChildByAttribute ("id", parameter->id), nullptr) << parameter->id;
    }
}

// JUCE's parser mishandles every '&' but the forms its writer makes: it steps over the character
// that ends a hexadecimal character reference, over the text's end when the reference runs into
// it; it parses an unknown entity's text again as elements from a small string of its own, and
// reads past that string's end at a hexadecimal reference; and it expands a declared entity that
// names itself until the stack overflows (found by the state fuzzer and by hand; AddressSanitizer
// reports the over-reads where the text fills its allocation, so each is tried at four lengths,
// its declared length ending the text, with no NUL after it, as in a host's block).
TEST (BadState, ReferencesOnlyInTheFormsJuceWrites)
{
    struct Case
    {
        const char* why;
        std::string text; // after the parameters' own entry
        bool accepted;
    };
    const std::string entityElement = "<!DOCTYPE d [<!ENTITY e \"<a>&#x41\">]>";
    const Case cases[] = {
        { "a hex reference at the end", "&#x", false },
        { "a hex reference with digits at the end", "&#X1f", false },
        { "a hex reference in a value at the end", "<a b=\"&#x0000abcd", false },
        { "an unknown entity holding an element and a hex reference", "&<a>&#x41;</PARAMS>", false },
        { "the same in a value", "<a b=\"&<a>&#x41;\"/></PARAMS>", false },
        { "an unknown named entity", "<a>&foo;</a></PARAMS>", false },
        { "a named entity in capitals", "<a>&AMP;</a></PARAMS>", false },
        { "a bare ampersand", "<a b=\"x & y\"/></PARAMS>", false },
        { "a reference without digits", "<a>&#;</a></PARAMS>", false },
        { "a reference beyond the last code point", "<a>&#x110000;</a></PARAMS>", false },
        { "a reference to a surrogate", "<a>&#55296;</a></PARAMS>", false },
        { "a reference to NUL", "<a>&#0;</a></PARAMS>", false },
        { "thirteen digits", "<a>&#0000000000065;</a></PARAMS>", false },
        { "decimal at the end", "&#123", false },
        { "an entity at the end", "&amp", false },
        { "an unknown entity at the end", "&foo", false },
        { "an unterminated CDATA section", "<a><![CDATA[x", false },
        { "an unterminated comment", "<!-- x", false },
        { "an attribute cut off", "<a b=\"x", false },
        { "JUCE's five entities", "<a b=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</a></PARAMS>", true },
        { "JUCE's character references", "<a b=\"&#10;&#13;\">&#x41;&#X1f600;&#9;</a></PARAMS>", true },
    };
    const Case withDocumentType[] = {
        { "a declared entity holding an element and a hex reference", entityElement + "<PARAMS>" + a4At436 + "&e;</PARAMS>", false },
        { "a declared entity that names itself", "<!DOCTYPE d [<!ENTITY a \"x&a;\">]><PARAMS v=\"&a;\">" + a4At436 + "</PARAMS>", false },
        { "a document type alone", "<!DOCTYPE PARAMS><PARAMS>" + a4At436 + "</PARAMS>", false },
    };

    const auto loadsAs = [] (const std::string& text, bool accepted)
    {
        for (int pad = 0; pad < 4; ++pad)
        {
            SCOPED_TRACE ("padded by " + std::to_string (pad));
            OrvaneAudioProcessor p;
            load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"450\"/></PARAMS>"));
            const auto padded = std::string (static_cast<size_t> (pad), ' ') + text;
            load (p, wrapped (padded, static_cast<juce::uint32> (padded.size())));
            EXPECT_EQ (liveValue (p, Parameters::a4).load(), accepted ? 436.0f : 450.0f);
        }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        loadsAs ("<PARAMS>" + a4At436 + c.text, c.accepted);
    }
    for (const auto& c : withDocumentType)
    {
        SCOPED_TRACE (c.why);
        loadsAs (c.text, c.accepted);
    }
}

// What JUCE's writer escapes reads back as it was: every character a value may hold.
TEST (SavedState, EscapedTextRoundTrips)
{
    const juce::String odd = juce::String ("a&b<c>d\"e'f\tg\nh\ri") + juce::String::charToString (0x1f600) +
                             juce::String::charToString (0x01) + juce::String::charToString (0xe9);
    OrvaneAudioProcessor p;
    auto state = p.apvts.copyState();
    state.setProperty ("note", odd, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), block);
    ASSERT_TRUE (SavedStateGuard::holdsParseableText (block.getData(), static_cast<int> (block.getSize())));

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("note"), odd);
}

TEST (BadState, APlainNameAfterARefusedMisspellingIsSavedAsItself)
{
    for (const char* two : { "\xc0\xb2", "\xe0\x80\xb2", "\xf0\x80\x80\xb2", "2\xed\xa0\x80", "2\xf4\x90\x80\x80", "2\x84" })
    {
        OrvaneAudioProcessor p;
        load (p, rawState (std::string ("<PARAMS><PAR") + two + "/>" + a4At436 + "</PARAMS>"));
        load (p, stateFromXml ("<PARAMS><PAR2/><PARAM id=\"a4\" value=\"436\"/></PARAMS>"));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), 436.0f);
        const auto xml = savedXml (p);
        ASSERT_NE (xml, nullptr);
        EXPECT_NE (xml->getChildByName ("PAR2"), nullptr);
    }
}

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

TEST (BadState, UnknownAndMissingIdsLeaveTheOthersAsLoaded)
{
    OrvaneAudioProcessor p;
    load (p, stateFromXml ("<PARAMS><PARAM id=\"window\" value=\"8.5\"/></PARAMS>"));
    ASSERT_EQ (liveValue (p, Parameters::window).load(), 8.5f);

    load (p, stateFromXml ("<PARAMS><PARAM id=\"a4\" value=\"444\"/><PARAM id=\"colour\" value=\"7\"/>"
                           "<PARAM value=\"3\"/><OTHER id=\"sens\" value=\"19\"/><PARAM id=\"gate\" value=\"-40\"/></PARAMS>"));
    EXPECT_EQ (liveValue (p, Parameters::a4).load(), 444.0f);
    EXPECT_EQ (liveValue (p, Parameters::gate).load(), -40.0f);
    EXPECT_EQ (liveValue (p, Parameters::sens).load(), 19.0f) << "JUCE matches entries by id, whatever their tag";
    EXPECT_EQ (liveValue (p, Parameters::window).load(), 3.0f) << "missing from the state: JUCE gives it its default";
    EXPECT_EQ (liveValue (p, Parameters::strict).load(), 0.70f);

    // The state saved afterwards is whole again.
    OrvaneAudioProcessor q;
    load (q, savedState (p));
    EXPECT_EQ (liveValue (q, Parameters::a4).load(), 444.0f);
    EXPECT_EQ (liveValue (q, Parameters::sens).load(), 19.0f);
}

TEST (SavedState, UnreadableBlocksChangeNothing)
{
    OrvaneAudioProcessor reference;
    setParameter (reference, Parameters::a4, 450.0f);
    setParameter (reference, Parameters::window, 2.0f);
    const auto good = savedState (reference);

    std::mt19937 rng (7);
    std::vector<char> randomBytes (400);
    for (auto& b : randomBytes)
        b = static_cast<char> (rng());

    const juce::String notXml = "this is not xml at all";
    const auto wrappedNotXml = rawState (notXml.toStdString()); // the binary wrapper around text that does not parse

    struct Block
    {
        const char* name;
        const void* data;
        int size;
    };

    const Block blocks[] = {
        { "empty", nullptr, 0 },
        { "random", randomBytes.data(), static_cast<int> (randomBytes.size()) },
        { "truncated", good.getData(), static_cast<int> (good.getSize() / 2) },
        { "header only", good.getData(), 8 },
        { "plain text", notXml.toRawUTF8(), static_cast<int> (notXml.getNumBytesAsUTF8()) },
        { "wrapped non-xml", wrappedNotXml.getData(), static_cast<int> (wrappedNotXml.getSize()) },
    };

    for (const auto& block : blocks)
    {
        OrvaneAudioProcessor p;
        p.setStateInformation (good.getData(), static_cast<int> (good.getSize()));
        const auto before = allValues (p);

        p.setStateInformation (block.data, block.size);
        EXPECT_EQ (allValues (p), before) << block.name;
    }
}

TEST (SavedState, DeclaredTextLengthIsBoundedByTheBlock)
{
    OrvaneAudioProcessor reference;
    setParameter (reference, Parameters::a4, 450.0f);
    const auto good = savedState (reference);
    const auto* text = static_cast<const char*> (good.getData()) + 8;
    const auto textBytes = good.getSize() - 9; // without its terminating NUL

    // The block's own text, with no terminator, under a header declaring the given length: any
    // read past the block is an error under the address sanitizer.
    auto withLength = [&] (juce::uint32 declared)
    {
        std::vector<char> block (8 + textBytes);
        std::memcpy (block.data(), good.getData(), 4);
        const auto le = juce::ByteOrder::swapIfBigEndian (declared);
        std::memcpy (block.data() + 4, &le, 4);
        std::memcpy (block.data() + 8, text, textBytes);
        return block;
    };

    struct Case
    {
        const char* name;
        juce::uint32 declared;
        bool loads;
    };
    const Case cases[] = {
        { "negative (0x80000000)", 0x80000000u, false }, { "minus one", 0xffffffffu, false },           { "zero", 0, false },
        { "longer than the block", 1u << 30, true },     { "the largest positive", 0x7fffffffu, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = withLength (c.declared);
        OrvaneAudioProcessor p;
        p.setStateInformation (block.data(), static_cast<int> (block.size()));
        EXPECT_EQ (liveValue (p, Parameters::a4).load(), c.loads ? 450.0f : 440.0f);
    }
}
