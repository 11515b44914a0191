#include "AccessibilityProbe.h"
#include "EditorProbe.h"
#include "PixelHelpers.h"
#include "TestProcessor.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using P = EditorProbe;

/** What a screen reader says on reaching a control: its name, its value, then its description. */
juce::String spoken (const juce::AccessibilityHandler& h)
{
    auto text = h.getTitle() + ", " + h.getValueInterface()->getCurrentValueAsString();
    return h.getDescription().isEmpty() ? text : text + " " + h.getDescription();
}
} // namespace

//==============================================================================
TEST_F (AccessibleEditor, EachControlCarriesItsCaptionsNameAndItsValueWithTheUnit)
{
    struct Row
    {
        juce::AccessibilityRole role;
        const char* title;
        const char* value;
        const char* description;
        const char* spoken;
    };
    const Row rows[] = {
        { juce::AccessibilityRole::slider, "A4 calibration", "440.0", "hertz", "A4 calibration, 440.0 hertz" },
        { juce::AccessibilityRole::slider, "Noise gate", "-65", "decibels", "Noise gate, -65 decibels" },
        { juce::AccessibilityRole::slider, "Detection strictness", "0.70", "", "Detection strictness, 0.70" },
        { juce::AccessibilityRole::slider, "Strobe sensitivity", "6", "", "Strobe sensitivity, 6" },
        { juce::AccessibilityRole::slider, "In-tune window", "3.0", "cents", "In-tune window, 3.0 cents" },
        { juce::AccessibilityRole::comboBox, "Strobe drive", "cents (uniform)", "", "Strobe drive, cents (uniform)" },
    };

    const auto controls = P::controls (e);
    const auto captions = P::labels (e);
    for (size_t i = 0; i < controls.size(); ++i)
    {
        SCOPED_TRACE (rows[i].title);
        const auto handler = handlerOf (*controls[i]);
        ASSERT_NE (handler->getValueInterface(), nullptr);
        EXPECT_EQ (handler->getRole(), rows[i].role);
        EXPECT_EQ (handler->getTitle(), rows[i].title);
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), rows[i].value);
        EXPECT_EQ (handler->getDescription(), rows[i].description);
        EXPECT_EQ (spoken (*handler), rows[i].spoken);
        EXPECT_TRUE (controls[i]->isAccessible());
        EXPECT_TRUE (handler->getCurrentState().isFocusable());

        // The caption shows the same words; a reader hears them once, from the control.
        EXPECT_TRUE (captions[i]->getText().startsWith (rows[i].title));
        EXPECT_FALSE (captions[i]->isAccessible());
    }

    // The values follow the parameters, and the drive box stays named after its title.
    setParameter (processor, Parameters::a4, 442.5f);
    setParameter (processor, Parameters::gate, -40.0f);
    setParameter (processor, Parameters::drive, 1.0f);
    EXPECT_EQ (spoken (*handlerOf (P::a4Slider (e))), "A4 calibration, 442.5 hertz");
    EXPECT_EQ (spoken (*handlerOf (P::gateSlider (e))), "Noise gate, -40 decibels");
    EXPECT_EQ (spoken (*handlerOf (P::driveBox (e))), "Strobe drive, true strobe (Hz)");
}

TEST_F (AccessibleEditor, TheDisplayIsTheReadingInWordsAndTheStripesAreSilent)
{
    const auto handler = handlerOf (e);
    EXPECT_EQ (handler->getTitle(), "Tuner");
    EXPECT_EQ (handler->getDescription(), "no note");
    EXPECT_FALSE (P::bandX1 (e).isAccessible());
    EXPECT_FALSE (P::bandX4 (e).isAccessible());

    // A held E2, 30 cents flat: the words and the big note text come from the same tick.
    double now = P::lastTickMs (e);
    processor.audioSamples.fetch_add (1);
    processor.levelDb.store (-20.0f);
    processor.frequencyHz.store (static_cast<float> (440.0 * std::exp2 ((40 - 69 - 0.30) / 12.0)));
    processor.voiced.store (true);
    e.refresh (now += 16.0);
    EXPECT_EQ (P::noteText (e), "E2");
    EXPECT_EQ (handler->getDescription(), "E2, 30 cents flat");

    // The same frequency against A4 = 432.5 Hz lies 0.2 cents below E2.
    setParameter (processor, Parameters::a4, 432.5f);
    processor.audioSamples.fetch_add (1);
    e.refresh (now += 16.0);
    EXPECT_EQ (handler->getDescription(), "E2, in tune");

    processor.voiced.store (false);
    for (int i = 0; i < 20; ++i)
    {
        processor.audioSamples.fetch_add (1);
        e.refresh (now += 16.0);
    }
    EXPECT_EQ (handler->getDescription(), "no note");
}

TEST_F (AccessibleEditor, TabAndShiftTabGoThroughTheSixControlsInTheOrderTheyStand)
{
    const auto controls = P::controls (e);
    const std::vector<juce::Component*> expected (controls.begin(), controls.end());

    const auto traverser = e.createKeyboardFocusTraverser();
    EXPECT_EQ (traverser->getAllComponents (&e), expected) << "only the controls take the keyboard focus";
    EXPECT_EQ (traverser->getDefaultComponent (&e), controls.front());

    for (size_t i = 0; i + 1 < controls.size(); ++i)
    {
        EXPECT_EQ (traverser->getNextComponent (controls[i]), controls[i + 1]) << "Tab from " << i;
        EXPECT_EQ (traverser->getPreviousComponent (controls[i + 1]), controls[i]) << "Shift+Tab from " << i + 1;
        EXPECT_LT (controls[i]->getY(), controls[i + 1]->getY());
        EXPECT_EQ (controls[i]->getExplicitFocusOrder(), static_cast<int> (i) + 1);
    }
}

//==============================================================================
namespace
{
struct KeyCase
{
    const ParameterInfo* parameter;
    double step, page;
};

class SliderKeys : public ::testing::TestWithParam<KeyCase>
{
protected:
    OrvaneAudioProcessor processor;
    std::unique_ptr<OrvaneAudioProcessorEditor> editor = makeEditor (processor);
};

juce::Slider& sliderFor (OrvaneAudioProcessorEditor& e, const ParameterInfo& parameter)
{
    for (auto [slider, info] : P::sliders (e))
        if (info == &parameter)
            return *slider;
    throw std::logic_error ("no slider");
}
} // namespace

TEST_P (SliderKeys, ArrowsMoveByAStepPageKeysByATenthOfTheRangeHomeAndEndToTheEnds)
{
    const auto& c = GetParam();
    auto& slider = sliderFor (*editor, *c.parameter);
    const double start = c.parameter->defaultValue;
    EXPECT_TRUE (slider.getWantsKeyboardFocus());

    struct Press
    {
        int key;
        double expected;
    };
    const Press presses[] = {
        { juce::KeyPress::rightKey, start + c.step },    { juce::KeyPress::leftKey, start },
        { juce::KeyPress::upKey, start + c.step },       { juce::KeyPress::downKey, start },
        { juce::KeyPress::pageUpKey, start + c.page },   { juce::KeyPress::pageDownKey, start },
        { juce::KeyPress::pageDownKey, start - c.page }, { juce::KeyPress::pageUpKey, start },
        { juce::KeyPress::endKey, c.parameter->end },    { juce::KeyPress::homeKey, c.parameter->start },
    };
    for (const auto& press : presses)
    {
        EXPECT_TRUE (slider.keyPressed (juce::KeyPress (press.key)));
        EXPECT_NEAR (slider.getValue(), press.expected, 1e-5) << "after key " << press.key;
        EXPECT_NEAR (liveValue (processor, *c.parameter).load(), press.expected, 1e-5) << "the parameter follows";
    }

    // Keys with a modifier are not the slider's; other keys pass on.
    EXPECT_FALSE (slider.keyPressed (juce::KeyPress (juce::KeyPress::pageUpKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (slider.keyPressed (juce::KeyPress ('a')));
    EXPECT_NEAR (slider.getValue(), c.parameter->start, 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Table, SliderKeys,
                          ::testing::Values (KeyCase { &Parameters::a4, 0.5, 5.0 }, KeyCase { &Parameters::gate, 1.0, 5.0 },
                                             KeyCase { &Parameters::strict, 0.01, 0.06 }, KeyCase { &Parameters::sens, 1.0, 2.0 },
                                             KeyCase { &Parameters::window, 0.5, 1.0 }),
                          [] (const auto& info) { return std::string (info.param.parameter->id); });

TEST_F (AccessibleEditor, ReturnOpensASlidersValueBoxForTypingNamedAsTheSliderIs)
{
    auto& slider = P::a4Slider (e);
    auto* box = slider.valueBox();
    ASSERT_NE (box, nullptr);
    EXPECT_FALSE (box->isBeingEdited());

    EXPECT_TRUE (slider.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (box->isBeingEdited());
    auto* typing = box->getCurrentTextEditor();
    EXPECT_EQ (typing->getTitle(), "A4 calibration");
    EXPECT_EQ (typing->getDescription(), "hertz");
    EXPECT_EQ (typing->getText(), "440.0");

    typing->setText ("442.5");
    box->hideEditor (false); // as Return in the box does, on the next turn of the message loop
    EXPECT_EQ (liveValue (processor, Parameters::a4).load(), 442.5f);
    EXPECT_EQ (box->getText(), "442.5");
}

TEST_F (AccessibleEditor, TheDriveBoxOpensWithReturnAndChoosesWithTheArrows)
{
    auto& box = P::driveBox (e);
    EXPECT_TRUE (box.getWantsKeyboardFocus());

    // The arrows choose the next and the previous item, and stop at the ends. (The parameter
    // follows the choice on the message loop's next turn, as it does for a mouse's choice.)
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (handlerOf (box)->getValueInterface()->getCurrentValueAsString(), "true strobe (Hz)");
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (box.getSelectedId(), 1);

    // Return asks for the list; JUCE opens it on the next turn of the message loop, which a unit
    // test never runs, and a reader sees the box expanded.
    EXPECT_FALSE (handlerOf (box)->getCurrentState().isExpanded());
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (box.isPopupActive());
    const auto handler = handlerOf (box);
    EXPECT_TRUE (handler->getCurrentState().isExpanded());
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::showMenu));
    box.hidePopup();
}

//==============================================================================
namespace
{
/** The pixels of the frame a focus mark draws around `control`. */
juce::Rectangle<int> markRing (juce::Component& control, int side)
{
    auto outer = control.getBounds().expanded (OrvaneAudioProcessorEditor::focusMarkGap);
    switch (side)
    {
        case 0:
            return outer.removeFromTop (2);
        case 1:
            return outer.removeFromBottom (2);
        case 2:
            return outer.removeFromLeft (2);
        default:
            return outer.removeFromRight (2);
    }
}

bool marked (const juce::Image& image, juce::Component& control)
{
    for (int side = 0; side < 4; ++side)
        if (anyPixel (image, markRing (control, side), [] (juce::Colour c) { return c != brightTextColour; }))
            return false;
    return true;
}
} // namespace

TEST_F (AccessibleEditor, TheFocusMarkAppearsOnlyOnceTheKeyboardIsUsed)
{
    const auto atLaunch = render (e);
    for (auto* control : P::controls (e))
        for (int side = 0; side < 4; ++side)
            EXPECT_FALSE (anyPixelOf (atLaunch, markRing (*control, side), brightTextColour)) << control->getTitle();

    // The focus moved by the mouse, or by the window as it opens: the picture stays as it is.
    P::focusMoved (e, &P::gateSlider (e));
    const auto afterClick = render (e);
    ASSERT_EQ (afterClick.getBounds(), atLaunch.getBounds());
    int differing = 0;
    for (int y = 0; y < atLaunch.getHeight(); ++y)
        for (int x = 0; x < atLaunch.getWidth(); ++x)
            differing += atLaunch.getPixelAt (x, y) != afterClick.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // Tab on the first slider: the key goes on to move the focus, and the mark follows it.
    EXPECT_FALSE (P::keyReaches (e, P::a4Slider (e), juce::KeyPress (juce::KeyPress::tabKey)));
    P::focusMoved (e, &P::gateSlider (e));
    auto image = render (e);
    EXPECT_TRUE (marked (image, P::gateSlider (e)));
    EXPECT_FALSE (marked (image, P::a4Slider (e)));

    // Into the drive box's list and out of the editor.
    P::focusMoved (e, &P::driveBox (e));
    image = render (e);
    EXPECT_TRUE (marked (image, P::driveBox (e)));
    EXPECT_FALSE (marked (image, P::gateSlider (e)));
    P::focusMoved (e, nullptr);
    for (auto* control : P::controls (e))
        EXPECT_FALSE (marked (render (e), *control));
}
