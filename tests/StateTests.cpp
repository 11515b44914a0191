/*
 * Checks the parameter table against literal values, then uses the table as the yardstick for the
 * processor's live parameters and for the state it saves. The order of trust matters: the layout
 * and XML tests take names, ranges and defaults from the table, so they mean little unless the
 * first test passes. Each test builds its own processors, so no values carry over from one to
 * another.
 */
#include "TestProcessor.h"

#include <gtest/gtest.h>

// The table everything else reads the parameters from holds the tuner's documented set; the
// literals here are the one place where the values are written out again, as the check on it.
TEST (Parameters, TableHoldsTheDocumentedSet)
{
    struct Row
    {
        // A reference, not a copy, because the loop below compares its address with the table's
        // entry.
        const ParameterInfo& parameter;
        const char* id;
        const char* name;
        float start, end, interval, defaultValue;
    };
    const Row rows[] = {
        { Parameters::a4, "a4", "A4 Calibration", 415.0f, 466.0f, 0.5f, 440.0f },
        { Parameters::gate, "gate", "Noise Gate", -80.0f, -30.0f, 1.0f, -65.0f },
        { Parameters::strict, "strict", "Detection Strictness", 0.40f, 0.95f, 0.01f, 0.70f },
        { Parameters::sens, "sens", "Strobe Sensitivity", 2.0f, 20.0f, 1.0f, 6.0f },
        { Parameters::window, "window", "In-Tune Window", 1.0f, 10.0f, 0.5f, 3.0f },
        { Parameters::drive, "drive", "Strobe Drive", 0.0f, 1.0f, 1.0f, 0.0f },
    };

    // Fatal, because the loop indexes the table by the rows' count and would read past the end of
    // a shorter one.
    ASSERT_EQ (std::size (rows), Parameters::all.size());
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (Parameters::all[i], &row.parameter) << "creation order";
        EXPECT_STREQ (row.parameter.id, row.id);
        EXPECT_STREQ (row.parameter.name, row.name);
        EXPECT_EQ (row.parameter.start, row.start);
        EXPECT_EQ (row.parameter.end, row.end);
        EXPECT_EQ (row.parameter.interval, row.interval);
        EXPECT_EQ (row.parameter.defaultValue, row.defaultValue);
        // Only the row whose address is that of drive may be a choice; the other five must be
        // plain ranges.
        EXPECT_EQ (row.parameter.isChoice(), &row.parameter == &Parameters::drive);
    }
    ASSERT_EQ (Parameters::drive.numChoices, 2);
    EXPECT_STREQ (Parameters::drive.choices[0], "cents (uniform)");
    EXPECT_STREQ (Parameters::drive.choices[1], "true strobe (Hz)");
}

TEST (Parameters, LayoutFollowsTheTable)
{
    OrvaneAudioProcessor p;
    const auto& all = p.getParameters();
    ASSERT_EQ (static_cast<size_t> (all.size()), Parameters::all.size());

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& expected = *Parameters::all[static_cast<size_t> (i)];
        SCOPED_TRACE (expected.id);
        // The processor's list holds a base type without ID or range, so each entry is cast down,
        // and a null ends the test before it is used.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (64), expected.name);
        EXPECT_EQ (liveValue (p, expected).load(), expected.defaultValue);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, expected.start);
        EXPECT_EQ (range.end, expected.end);
        EXPECT_EQ (range.interval, expected.interval);
        // A skew of 1 keeps the mapping to 0..1 linear.
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr, expected.isChoice());
    }

    auto* drive = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (Parameters::drive.id));
    ASSERT_NE (drive, nullptr);
    EXPECT_EQ (drive->choices, juce::StringArray (Parameters::drive.choices, Parameters::drive.numChoices));
    EXPECT_EQ (drive->getIndex(), 0);
}

TEST (SavedState, RoundTripsEveryParameterExactlyIntoAFreshProcessor)
{
    // Every value differs from its default, so a target that ignored the state would fail, and
    // each lies on its parameter's interval, so snapping leaves it alone: 432.5 is 415 plus 35
    // steps of 0.5.
    OrvaneAudioProcessor source;
    setParameter (source, Parameters::a4, 432.5f);
    setParameter (source, Parameters::gate, -47.0f);
    setParameter (source, Parameters::strict, 0.83f);
    setParameter (source, Parameters::sens, 13.0f);
    setParameter (source, Parameters::window, 7.5f);
    setParameter (source, Parameters::drive, 1.0f);
    const auto state = savedState (source);

    OrvaneAudioProcessor target;
    target.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    EXPECT_EQ (allValues (target), allValues (source));
    // Equality with the source alone would also hold if neither processor had taken the values;
    // the literals rule that out.
    EXPECT_EQ (allValues (target), (std::vector<float> { 432.5f, -47.0f, 0.83f, 13.0f, 7.5f, 1.0f }));
}

TEST (SavedState, XmlHasRootParamsAndOneParamPerId)
{
    OrvaneAudioProcessor p;
    const auto state = savedState (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    // Together with one match for each ID below, this leaves no room for a stray or duplicate
    // child.
    EXPECT_EQ (xml->getNumChildElements(), 6);

    for (const auto* parameter : Parameters::all)
    {
        const auto& e = *parameter;
        int found = 0;
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == e.id)
            {
                ++found;
                EXPECT_EQ (child->getTagName(), "PARAM");
                // Narrowed to float before comparing, since 0.7 read as a double does not equal
                // 0.70f.
                EXPECT_EQ (static_cast<float> (child->getDoubleAttribute ("value")), e.defaultValue) << e.id;
            }
        EXPECT_EQ (found, 1) << e.id;
    }
}
