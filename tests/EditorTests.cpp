/*
 * Checks the plug-in editor's layout, the link between its controls and the processor's
 * parameters, and the pixels it paints. The attachment tests move values through saved state,
 * controls and parameters. The painting tests store values in the processor or editor, render to
 * an image and sample pixels, so their coordinates rest on the rectangles that the first layout
 * test fixes.
 */
#include "EditorProbe.h"
#include "PixelHelpers.h"
#include "TestProcessor.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

namespace
{
using P = EditorProbe;
using R = juce::Rectangle<int>;

// GoogleTest builds a new fixture object for each TEST_F, so a test can resize the editor or
// change parameters without affecting the next one.
struct EditorFixture : ::testing::Test, ProcessorWithEditor
{
};
} // namespace

//==============================================================================
using EditorLayout = EditorFixture;

TEST_F (EditorLayout, At820x470EveryPieceIsWhereItBelongs)
{
    EXPECT_EQ (e.getWidth(), 820);
    EXPECT_EQ (e.getHeight(), 470);
    EXPECT_FALSE (e.isResizable());
    EXPECT_FALSE (e.isOpaque());

    // Matched by index with expected below, and the loop runs to the length of this array, so a
    // new piece needs its rectangle at the same position there.
    const std::pair<const char*, R> pieces[] = {
        { "a4Label", P::a4Label (e).getBounds() },
        { "a4Slider", P::a4Slider (e).getBounds() },
        { "gateLabel", P::gateLabel (e).getBounds() },
        { "gateSlider", P::gateSlider (e).getBounds() },
        { "strictLabel", P::strictLabel (e).getBounds() },
        { "strictSlider", P::strictSlider (e).getBounds() },
        { "sensLabel", P::sensLabel (e).getBounds() },
        { "sensSlider", P::sensSlider (e).getBounds() },
        { "windowLabel", P::windowLabel (e).getBounds() },
        { "windowSlider", P::windowSlider (e).getBounds() },
        { "driveLabel", P::driveLabel (e).getBounds() },
        { "driveBox", P::driveBox (e).getBounds() },
        { "noteArea", P::noteArea (e) },
        { "readoutArea", P::readoutArea (e) },
        { "bandsArea", P::bandsArea (e) },
        { "bandX1", P::bandX1 (e).getBounds() },
        { "bandX4", P::bandX4 (e).getBounds() },
        { "meterArea", P::meterArea (e) },
    };
    // With a 14 px margin, the 238 px control column starts at 820 - 14 - 238 = 568, and a 12 px
    // gap leaves 542 px for the display. Control rows repeat every 64 px: 18 for the caption, 34
    // for the control, 12 between. Two 72 px bands and a 6 px gap fill the bands area, and the
    // meter is centred at 14 + (542 - 240) / 2 = 165.
    const R expected[] = {
        { 568, 14, 238, 18 },  { 568, 32, 238, 34 },  { 568, 78, 238, 18 },  { 568, 96, 238, 34 },  { 568, 142, 238, 18 },
        { 568, 160, 238, 34 }, { 568, 206, 238, 18 }, { 568, 224, 238, 34 }, { 568, 270, 238, 18 }, { 568, 288, 238, 34 },
        { 568, 334, 238, 18 }, { 568, 352, 238, 34 }, { 14, 14, 542, 120 },  { 14, 134, 542, 34 },  { 14, 184, 542, 150 },
        { 14, 184, 542, 72 },  { 14, 262, 542, 72 },  { 165, 349, 240, 8 },
    };

    for (size_t i = 0; i < std::size (pieces); ++i)
        EXPECT_EQ (pieces[i].second, expected[i]) << pieces[i].first << " is " << pieces[i].second.toString();
}

TEST_F (EditorLayout, ChildrenStackFromBandsToTheDriveSelector)
{
    // JUCE paints children from index 0 upwards, so this is also the stacking order, back to
    // front. The drive caption, unlike the slider captions, comes before its control.
    const juce::Component* expected[] = { &P::bandX1 (e),     &P::bandX4 (e),    &P::a4Slider (e),     &P::a4Label (e),
                                          &P::gateSlider (e), &P::gateLabel (e), &P::strictSlider (e), &P::strictLabel (e),
                                          &P::sensSlider (e), &P::sensLabel (e), &P::windowSlider (e), &P::windowLabel (e),
                                          &P::driveLabel (e), &P::driveBox (e) };
    ASSERT_EQ (e.getNumChildComponents(), static_cast<int> (std::size (expected)));
    for (int i = 0; i < e.getNumChildComponents(); ++i)
    {
        EXPECT_EQ (e.getChildComponent (i), expected[i]) << "child " << i;
        EXPECT_TRUE (e.getChildComponent (i)->isVisible()) << "child " << i;
    }
}

TEST_F (EditorLayout, SmallSizesCollapseThePiecesWithoutGoingNegative)
{
    struct Case
    {
        int width, height;
    };
    // Two 14 px margins use up 28 px, so the first case has nothing left in either direction,
    // while the others run out in one direction only. Sizes must then stop at zero instead of
    // going negative.
    for (const auto& c : { Case { 28, 28 }, Case { 20, 470 }, Case { 820, 10 } })
    {
        e.setSize (c.width, c.height);
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));

        if (c.height <= 28)
        {
            EXPECT_EQ (P::noteArea (e).getHeight(), 0);
            EXPECT_EQ (P::bandsArea (e).getHeight(), 0);
            EXPECT_EQ (P::a4Slider (e).getHeight(), 0);
        }
        if (c.width <= 28)
        {
            EXPECT_EQ (P::noteArea (e).getWidth(), 0);
            EXPECT_EQ (P::driveBox (e).getWidth(), 0);
        }
        EXPECT_EQ (P::meterArea (e).getHeight(), 8);
        EXPECT_GE (P::bandX1 (e).getHeight(), 0);
        EXPECT_GE (P::bandX4 (e).getHeight(), 0);
    }

    // A bands area lower than 6 px leaves no room for either band.
    e.setSize (820, 14 + 120 + 34 + 16 + 5 + 14);
    EXPECT_EQ (P::bandsArea (e).getHeight(), 5);
    EXPECT_EQ (P::bandX1 (e).getHeight(), 0);
    EXPECT_EQ (P::bandX4 (e).getHeight(), 0);

    // A display area narrower than 240 px gives the meter its full width, from its left edge.
    e.setSize (28 + 250 + 200, 470);
    // Of the 478 px, 28 go to the margins and 250 to the gap and control column (12 + 238),
    // leaving 200 for the display.
    EXPECT_EQ (P::meterArea (e), R (14, 349, 200, 8));
}

//==============================================================================
using EditorControls = EditorFixture;

TEST_F (EditorControls, CaptionsAndSliderValueBoxes)
{
    const char* captions[] = { "A4 calibration (Hz)", "Noise gate (dB)",        "Detection strictness",
                               "Strobe sensitivity",  "In-tune window (cents)", "Strobe drive" };
    const juce::Label defaultLabel;

    for (int i = 0; i < 6; ++i)
    {
        auto& label = *P::labels (e)[static_cast<size_t> (i)];
        EXPECT_EQ (label.getText(), captions[i]);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), dimTextColour) << captions[i];
        EXPECT_EQ (label.getFont().getHeight(), i < 5 ? 14.0f : defaultLabel.getFont().getHeight()) << captions[i];
        EXPECT_EQ (label.getAttachedComponent(), nullptr);
    }

    for (auto [sliderPointer, parameter] : P::sliders (e))
    {
        auto& slider = *sliderPointer;
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_TRUE (slider.isTextBoxEditable());
        EXPECT_EQ (slider.getTextBoxWidth(), 64);
        EXPECT_EQ (slider.getTextBoxHeight(), 18);
    }

    auto& box = P::driveBox (e);
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), Parameters::drive.choices[0]);
    EXPECT_EQ (box.getItemText (1), Parameters::drive.choices[1]);
    // Item ids are the choice index plus one, since JUCE uses id 0 for no selection; index 1 is
    // therefore id 2.
    EXPECT_EQ (box.getItemId (1), 2);
}

TEST (EditorAttachments, AStateLoadedBeforeTheEditorOpensShowsAtOnce)
{
    // A second processor supplies the state, so the values can reach p only through
    // setStateInformation, before its editor is built.
    OrvaneAudioProcessor source;
    const std::pair<const ParameterInfo*, float> values[] = { { &Parameters::a4, 432.5f },
                                                              { &Parameters::gate, -47.0f },
                                                              { &Parameters::strict, 0.83f },
                                                              { &Parameters::sens, 13.0f },
                                                              { &Parameters::window, 7.5f } };
    for (auto [parameter, value] : values)
        setParameter (source, *parameter, value);
    setParameter (source, Parameters::drive, 1.0f);
    const auto state = savedState (source);

    OrvaneAudioProcessor p;
    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const auto editor = makeEditor (p);
    auto& e = *editor;

    for (auto [slider, parameter] : P::sliders (e))
    {
        SCOPED_TRACE (parameter->id);
        // The pointer is copied by init-capture because C++17 does not let a lambda capture a
        // structured binding by name. The result is dereferenced unchecked, so each parameter from
        // sliders() needs an entry in values.
        const auto expected = std::find_if (std::begin (values), std::end (values), [p = parameter] (auto v) { return v.first == p; });
        EXPECT_FLOAT_EQ (static_cast<float> (slider->getValue()), expected->second);
        EXPECT_EQ (slider->getMinimum(), static_cast<double> (parameter->start));
        EXPECT_EQ (slider->getMaximum(), static_cast<double> (parameter->end));
    }
    EXPECT_EQ (P::driveBox (e).getSelectedId(), 2);
}

TEST_F (EditorControls, DriveSelectorAndParameterFollowEachOther)
{
    auto* drive = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (Parameters::drive.id));
    ASSERT_NE (drive, nullptr);
    EXPECT_EQ (P::driveBox (e).getSelectedId(), 1);

    // A synchronous notification runs the listeners before setSelectedId returns, so the parameter
    // can be checked on the next line. Id 2 maps to choice index 1.
    P::driveBox (e).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (drive->getIndex(), 1);

    setParameter (processor, Parameters::drive, 0.0f);
    EXPECT_EQ (P::driveBox (e).getSelectedId(), 1);

    P::a4Slider (e).setValue (450.0, juce::sendNotificationSync);
    EXPECT_EQ (liveValue (processor, Parameters::a4).load(), 450.0f);
}

TEST (EditorAttachments, ClosingTheEditorLeavesTheProcessorUsable)
{
    OrvaneAudioProcessor p;
    for (int round = 0; round < 3; ++round)
    {
        // The caller owns the editor, and its destructor makes the processor forget it. Resetting
        // the pointer must therefore clear getActiveEditor, or the next round would be handed a
        // dangling editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        EXPECT_EQ (p.getActiveEditor(), editor.get());
        editor.reset();
        EXPECT_EQ (p.getActiveEditor(), nullptr);

        // Parameter changes after the editor has gone must not reach its destroyed controls.
        setParameter (p, Parameters::a4, 420.0f + static_cast<float> (round));
        setParameter (p, Parameters::drive, static_cast<float> (round % 2));
    }
    EXPECT_EQ (liveValue (p, Parameters::a4).load(), 422.0f);
}

//==============================================================================
using EditorPainting = EditorFixture;

TEST_F (EditorPainting, BackgroundCaptionsAndCentreMarker)
{
    const auto image = render (e);

    EXPECT_EQ (image.getPixelAt (3, 3), backgroundColour);
    EXPECT_EQ (image.getPixelAt (560, 460), backgroundColour);

    // Captions in dim text, each within its own box: small text is anti-aliased, so look for
    // pixels between the background and the text colour.
    const auto isDimText = [] (juce::Colour p) {
        return p.getRed() > backgroundColour.getRed() + 20 && p.getRed() <= dimTextColour.getRed() &&
               p.getBlue() <= dimTextColour.getBlue();
    };
    for (const R box : { R (16, 166, 80, 16), R (474, 166, 80, 16), R (121, 346, 38, 14), R (14, 440, 792, 16) })
        EXPECT_TRUE (anyPixel (image, box, isDimText)) << box.toString();

    // Centre bar (284, 176, 3, 166) over both bands, and the triangle above it.
    for (const int y : { 177, 200, 260, 300, 341 })
        for (const int x : { 284, 285, 286 })
            EXPECT_EQ (image.getPixelAt (x, y), accentColour) << x << ", " << y;
    // Columns 283 and 287 flank the three-pixel bar and so pin its width. The rows sampled above
    // include both ends (177 and 341) and the 6 px gap between the bands (260).
    EXPECT_NE (image.getPixelAt (283, 200), accentColour);
    EXPECT_NE (image.getPixelAt (287, 200), accentColour);
    EXPECT_EQ (image.getPixelAt (285, 168), accentColour);
    EXPECT_EQ (image.getPixelAt (279, 174), backgroundColour) << "outside the triangle's slope";
}

TEST_F (EditorPainting, LevelMeterBarAndGateLine)
{
    // Meter trough (165, 349, 240, 8); sample its middle row away from the rounded corners.
    const int y = 353;
    struct Case
    {
        float level;
        int filledUpTo; // pixel columns before this are bar, from 165
        juce::Colour bar;
    };
    // The 240 px trough spans -72 to 0 dB, so the bar ends at 165 + (level + 72) / 72 * 240,
    // clamped at both ends: -36 gives 285, -68 gives about 178 and 6 stops at 405. The bar is dim
    // below the gate, and a level equal to it already counts as open.
    const Case cases[] = {
        { -120.0f, 165, panelColour },  { -72.0f, 165, panelColour }, { -36.0f, 285, inTuneColour },
        { 0.0f, 405, inTuneColour },    { 6.0f, 405, inTuneColour },  { -65.0f, 188, inTuneColour }, // level equal to the gate
        { -68.0f, 178, dimTextColour },
    };

    for (const auto& c : cases)
    {
        processor.levelDb.store (c.level);
        const auto image = render (e);
        SCOPED_TRACE (c.level);

        // An empty bar has no interior to sample, so the colour listed for those cases is not
        // read. Elsewhere the sample sits 4 px before the bar's end.
        if (c.filledUpTo > 170)
        {
            EXPECT_EQ (image.getPixelAt (c.filledUpTo - 4, y), c.bar);
        }
        if (c.filledUpTo < 400)
        {
            // Column 192 is the minimum because the gate line stands near 188 and could be sampled
            // instead of the trough; for -68 this moves the sample from 181 to 192.
            EXPECT_EQ (image.getPixelAt (juce::jmax (c.filledUpTo + 3, 192), y), panelColour);
        }
    }

    // The gate line: 7/72 of the way along (x about 188.33) at the default -65, on the left edge
    // at or below -72. It reaches 2 px above the trough.
    processor.levelDb.store (-120.0f);
    // Row 347 is above the trough, which starts at 349, so the reddest column there marks the
    // line. The strict comparison keeps the leftmost of equally red columns.
    auto gateColumn = [&] (const juce::Image& image)
    {
        int best = -1, bestRed = -1;
        for (int x = 150; x < 420; ++x)
            if (image.getPixelAt (x, 347).getRed() > bestRed)
            {
                bestRed = image.getPixelAt (x, 347).getRed();
                best = x;
            }
        return best;
    };
    EXPECT_EQ (gateColumn (render (e)), 188);

    setParameter (processor, Parameters::gate, -80.0f);
    const int left = gateColumn (render (e));
    // Unclamped, -80 would land near x = 138, outside the scanned range. The left edge at 165 is
    // the boundary between columns 164 and 165, so a line centred there can cover both and either
    // is accepted.
    EXPECT_TRUE (left == 164 || left == 165) << left;
}

TEST_F (EditorPainting, NoteAndReadoutColoursFollowTheDisplayState)
{
    struct Case
    {
        const char* name;
        bool voiced;
        float hz;
        juce::Colour colour;
    };
    // 452 Hz is about 47 cents above 440 Hz, too far to count as in tune yet still nearer to that
    // note than to the next semitone.
    const Case cases[] = {
        { "idle", false, 0.0f, dimTextColour },
        { "in tune", true, 440.0f, inTuneColour },
        { "sharp", true, 452.0f, brightTextColour },
    };

    for (const auto& c : cases)
    {
        // A new processor and editor for each case keep a pitch held from one case out of the
        // next.
        OrvaneAudioProcessor p;
        const auto ed = makeEditor (p);
        p.audioSamples.fetch_add (1);
        p.voiced.store (c.voiced);
        p.frequencyHz.store (c.hz);
        // The time is given relative to the editor's last tick, so the refresh sees 16 ms pass
        // whatever the clock read when it opened.
        ed->refresh (P::lastTickMs (*ed) + 16.0);
        const auto image = render (*ed);

        for (const auto area : { P::noteArea (*ed), P::readoutArea (*ed) })
        {
            EXPECT_TRUE (anyPixelOf (image, area, c.colour)) << c.name << " in " << area.toString();
            for (const auto other : { dimTextColour, inTuneColour, brightTextColour })
                if (other != c.colour)
                {
                    EXPECT_FALSE (anyPixelOf (image, area, other)) << c.name << " in " << area.toString();
                }
        }
    }
}

TEST_F (EditorPainting, OverlongTextStaysInItsBox)
{
    P::noteText (e) = "WWWWWWWWWWWWWWWWWWWW";
    P::readoutText (e) = "a readout line far too long to fit into the width of the display area at all";
    const auto image = render (e);

    const auto isText = [] (juce::Colour p) { return p == dimTextColour; };
    EXPECT_TRUE (anyPixel (image, P::noteArea (e), isText));
    EXPECT_TRUE (anyPixel (image, P::readoutArea (e), isText));
    // Nothing of either text to the left of the display or in the gap before the controls.
    EXPECT_FALSE (anyPixel (image, R (0, 14, 14, 154), isText));
    // The strip is the 12 px gap from 556 to 568, and its 154 px height covers the note and
    // readout areas, 120 + 34.
    EXPECT_FALSE (anyPixel (image, R (556, 14, 12, 154), isText));
}
