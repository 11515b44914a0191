#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
struct Expected
{
    const char* id;
    float defaultValue, start, end;
};

const Expected parameters[] = {
    { ParameterIds::a4, 440.0f, 415.0f, 466.0f },  { ParameterIds::gate, -65.0f, -80.0f, -30.0f },
    { ParameterIds::strict, 0.70f, 0.40f, 0.95f }, { ParameterIds::sens, 6.0f, 2.0f, 20.0f },
    { ParameterIds::window, 3.0f, 1.0f, 10.0f },   { ParameterIds::drive, 0.0f, 0.0f, 1.0f },
};

float valueOf (OrvaneAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

void set (OrvaneAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock save (OrvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

std::vector<float> allValues (OrvaneAudioProcessor& p)
{
    std::vector<float> values;
    for (const auto& e : parameters)
        values.push_back (valueOf (p, e.id));
    return values;
}
} // namespace

TEST (Parameters, DefaultsRangesAndOrder)
{
    OrvaneAudioProcessor p;
    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        const auto& e = parameters[i];
        SCOPED_TRACE (e.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), e.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (valueOf (p, e.id), e.defaultValue);
        EXPECT_EQ (ranged->getNormalisableRange().start, e.start);
        EXPECT_EQ (ranged->getNormalisableRange().end, e.end);
    }

    auto* drive = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (ParameterIds::drive));
    ASSERT_NE (drive, nullptr);
    EXPECT_EQ (drive->choices, (juce::StringArray { "cents (uniform)", "true strobe (Hz)" }));
    EXPECT_EQ (drive->getIndex(), 0);
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::a4)->getName (64), "A4 Calibration");
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::strict)->getName (64), "Detection Strictness");
}

TEST (SavedState, RoundTripsEveryParameterExactlyIntoAFreshProcessor)
{
    OrvaneAudioProcessor source;
    set (source, ParameterIds::a4, 432.5f);
    set (source, ParameterIds::gate, -47.0f);
    set (source, ParameterIds::strict, 0.83f);
    set (source, ParameterIds::sens, 13.0f);
    set (source, ParameterIds::window, 7.5f);
    set (source, ParameterIds::drive, 1.0f);
    const auto state = save (source);

    OrvaneAudioProcessor target;
    target.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (allValues (target), (std::vector<float> { 432.5f, -47.0f, 0.83f, 13.0f, 7.5f, 1.0f }));
}

TEST (SavedState, XmlHasRootParamsAndOneParamPerId)
{
    OrvaneAudioProcessor p;
    const auto state = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getNumChildElements(), 6);

    for (const auto& e : parameters)
    {
        int found = 0;
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == e.id)
            {
                ++found;
                EXPECT_EQ (child->getTagName(), "PARAM");
                EXPECT_EQ (static_cast<float> (child->getDoubleAttribute ("value")), e.defaultValue) << e.id;
            }
        EXPECT_EQ (found, 1) << e.id;
    }
}

TEST (SavedState, UnreadableBlocksChangeNothing)
{
    OrvaneAudioProcessor reference;
    set (reference, ParameterIds::a4, 450.0f);
    set (reference, ParameterIds::window, 2.0f);
    const auto good = save (reference);

    std::mt19937 rng (7);
    std::vector<char> randomBytes (400);
    for (auto& b : randomBytes)
        b = static_cast<char> (rng());

    const juce::String notXml = "this is not xml at all";
    juce::MemoryBlock wrappedNotXml;
    {
        // The binary wrapper's header around text that does not parse.
        juce::MemoryOutputStream out (wrappedNotXml, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (notXml.getNumBytesAsUTF8() + 1));
        out.write (notXml.toRawUTF8(), notXml.getNumBytesAsUTF8() + 1);
    }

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
    set (reference, ParameterIds::a4, 450.0f);
    const auto good = save (reference);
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
        EXPECT_EQ (valueOf (p, ParameterIds::a4), c.loads ? 450.0f : 440.0f);
    }
}
