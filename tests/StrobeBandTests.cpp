#include "PixelHelpers.h"
#include "editor/Palette.h"
#include "editor/StrobeBand.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour stripe { 200, 100, 50 };
constexpr int row = 20; // below the caption box (y 2 to 16)

juce::Image renderBand (float period, float phase, int width, const juce::String& label = {}, juce::Colour colour = stripe)
{
    StrobeBand band;
    band.period = period;
    band.phase = phase;
    band.label = label;
    band.colour = colour;
    band.setBounds (0, 0, width, 24);
    return render (band);
}

std::string expectedRow (std::initializer_list<std::pair<char, int>> runs)
{
    std::string s;
    for (const auto& [c, n] : runs)
        s.append (static_cast<size_t> (n), c);
    return s;
}
} // namespace

TEST (StrobeBand, DefaultsAreAPeriodOf56AtPhase0InTheStrobeColour)
{
    StrobeBand band;
    EXPECT_EQ (band.period, 56.0f);
    EXPECT_EQ (band.phase, 0.0f);
    EXPECT_TRUE (band.label.isEmpty());
    EXPECT_EQ (band.colour, strobeColour);
    EXPECT_FALSE (band.isOpaque());
}

TEST (StrobeBand, StripesByPixelColumn)
{
    // '#' stripe, '.' panel.
    struct Case
    {
        float phase;
        int width;
        std::string expected;
    };
    const Case cases[] = {
        // Phase 0: the first stripe (-56 to -28) is out of sight; the next starts at x 0, 28 px wide.
        { 0.0f, 200,
          expectedRow ({ { '#', 28 }, { '.', 28 }, { '#', 28 }, { '.', 28 }, { '#', 28 }, { '.', 28 }, { '#', 28 }, { '.', 4 } }) },
        // Phase 40: the first stripe covers -16 to 12, a 12 px part-stripe at the left edge.
        { 40.0f, 120, expectedRow ({ { '#', 12 }, { '.', 28 }, { '#', 28 }, { '.', 28 }, { '#', 24 } }) },
        // The last stripe starts left of the right edge (at 168) and is cut by it.
        { 0.0f, 180, expectedRow ({ { '#', 28 }, { '.', 28 }, { '#', 28 }, { '.', 28 }, { '#', 28 }, { '.', 28 }, { '#', 12 } }) },
    };

    for (const auto& c : cases)
    {
        const auto image = renderBand (56.0f, c.phase, c.width);
        EXPECT_EQ (sketchRow (image, row, 0, c.width, stripe, panelColour), c.expected) << "phase " << c.phase << ", width " << c.width;
    }
}

TEST (StrobeBand, SubPixelPhaseMovesTheEdgeSmoothly)
{
    // A stripe from `phase` to `phase` + 28: as the phase moves right by quarter pixels, pixel 10
    // holds less and less of it, instead of jumping from stripe to panel at a whole pixel.
    int previousRed = 256;
    for (const float phase : { 10.0f, 10.25f, 10.5f, 10.75f })
    {
        const auto image = renderBand (56.0f, phase, 60);
        const int red = image.getPixelAt (10, row).getRed();
        EXPECT_LT (red, previousRed) << "phase " << phase;
        EXPECT_GT (red, panelColour.getRed()) << "phase " << phase;
        previousRed = red;

        EXPECT_EQ (image.getPixelAt (9, row), panelColour);
        EXPECT_EQ (image.getPixelAt (12, row), stripe);
    }
}

TEST (StrobeBand, CaptionIsDrawnInDimTextAndCutToItsBox)
{
    for (const juce::String& label : { juce::String ("x1"), juce::String ("a caption much longer than its box") })
    {
        // Stripes in the panel colour leave only the caption to see.
        const auto image = renderBand (56.0f, 0.0f, 200, label, panelColour);
        const auto isText = [] (juce::Colour p) { return p != panelColour; };

        // Anti-aliased small text: its pixels lie between the panel and the dim text colour.
        EXPECT_TRUE (anyPixel (image, { 6, 2, 30, 14 },
                               [] (juce::Colour p)
                               { return p.getRed() > panelColour.getRed() + 30 && p.getRed() <= dimTextColour.getRed(); }))
            << label;
        EXPECT_FALSE (anyPixel (image, { 36, 0, 164, 24 }, isText)) << label << " spills out of its box";
        EXPECT_FALSE (anyPixel (image, { 0, 16, 200, 8 }, isText)) << label;
    }
}
