#include "AccessibilityProbe.h"
#include "EditorProbe.h"
#include "TestProcessor.h"
#include "editor/speech/FocusSpeaker.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using P = EditorProbe;
using Role = juce::AccessibilityRole;
using Element = FocusSpeaker::Element;

struct FocusCase
{
    const char* what;
    Element element;
    const char* onFocus;
    const char* onValueChange;
};
} // namespace

// What the focus says, kind by kind: the name, the value with its description (the editor's
// controls keep their unit there), the kind, and the state worth saying.
TEST (FocusSpeech, EachKindOfElementInWords)
{
    const FocusCase cases[] = {
        // what, { name, value, description, role, checkable, checked, expandable }, on focus, on a change of value
        { "slider with a unit",
          { "A4 calibration", "440.0", "hertz", Role::slider, false, false, false },
          "A4 calibration, 440.0 hertz, slider",
          "440.0 hertz" },
        { "slider without", { "Strictness", "0.50", "", Role::slider, false, false, false }, "Strictness, 0.50, slider", "0.50" },
        { "combo box",
          { "Strobe drive", "cents (uniform)", "", Role::comboBox, false, false, true },
          "Strobe drive, cents (uniform), combo box",
          "cents (uniform)" },
        { "named by its value", { "JACK", "JACK", "", Role::comboBox, false, false, true }, "JACK, combo box", "" },
        { "menu item", { "Audio/MIDI Settings...", "", "", Role::menuItem, false, false, false }, "Audio/MIDI Settings..., menu item", "" },
        { "ticked item", { "On change", "", "", Role::menuItem, true, true, false }, "On change, menu item, ticked", "" },
        { "submenu", { "Speech", "", "", Role::menuItem, false, false, true }, "Speech, menu item, submenu", "" },
        { "check box",
          { "Mute audio input", "", "", Role::toggleButton, true, false, false },
          "Mute audio input, check box, not ticked",
          "" },
        { "button", { "Options", "", "", Role::button, false, false, false }, "Options, button", "" },
        { "unnamed menu", { "", "", "", Role::popupMenu, false, false, false }, "menu", "" },
        { "text", { "Audio device type", "", "", Role::staticText, false, false, false }, "Audio device type", "" },
        { "description alone", { "Tuner", "", "no note", Role::unspecified, false, false, false }, "Tuner, no note", "" },
        { "typed value",
          { "A4 calibration", "440.5", "", Role::editableText, false, false, false },
          "A4 calibration, 440.5, edit text",
          "440.5" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (FocusSpeaker::onFocus (c.element), c.onFocus) << c.what;
        EXPECT_EQ (FocusSpeaker::onValueChange (c.element), c.onValueChange) << c.what;
    }
}

// The same words from the handlers JUCE makes for real components: the editor's controls, and a
// combo box named by the label attached to it, as in JUCE's audio settings.
TEST_F (AccessibleEditor, EachControlSaysWhatItIsAndHolds)
{
    juce::Component dialog;
    juce::ComboBox deviceType;
    deviceType.addItem ("JACK", 1);
    deviceType.setSelectedId (1, juce::dontSendNotification);
    dialog.addAndMakeVisible (deviceType);
    juce::Label label ({}, "Audio device type:");
    label.attachToComponent (&deviceType, true);
    juce::ToggleButton mute ("Mute audio input");

    const std::pair<juce::Component*, const char*> cases[] = {
        { &P::a4Slider (e), "A4 calibration, 440.0 hertz, slider" },
        { &P::driveBox (e), "Strobe drive, cents (uniform), combo box" },
        { &deviceType, "Audio device type, JACK, combo box" },
        { &mute, "Mute audio input, check box, not ticked" },
    };
    for (auto [component, expected] : cases)
        EXPECT_EQ (FocusSpeaker::onFocus (FocusSpeaker::elementOf (*handlerOf (*component))), expected);
}

//==============================================================================
namespace
{
/** One look at the focus: when, what it is on (a name of focusElements, empty: nothing), its
    value then, the keys that reached it since the last look and what they typed, a dialog that
    closed, and what is to be said. */
struct Look
{
    double ms;
    const char* on;
    const char* value;
    bool keyed;
    const char* typed;
    const char* closed;
    const char* said;
};

struct FocusStory
{
    const char* what;
    std::vector<Look> looks;
};

Element focusElement (const juce::String& on, const juce::String& value)
{
    if (on == "a4")
        return { "A4 calibration", value, "hertz", Role::slider, false, false, false };
    if (on == "box")
        return { "A4 calibration", value, "hertz", Role::editableText, false, false, false };
    if (on == "mute")
        return { "Mute audio input", "", "", Role::toggleButton, true, value == "on", false };
    return { on, "", "", Role::button, false, false, false };
}
} // namespace

// What is said as the focus and its value move, look by look (20 a second in the app): a value
// that a key changed at once; one that moves by itself (automation, MIDI) once it has stayed put
// for half a second, the latest alone; in a text field, what is typed or deleted.
TEST (FocusSpeech, WhatIsSaidAsTheFocusAndItsValueMove)
{
    const FocusStory stories[] = {
        { "a key moves the value: said at once",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "440.5", true, "", "", "440.5 hertz" },
            { 100, "a4", "441.0", true, "", "", "441.0 hertz" },
            { 700, "a4", "441.0", false, "", "", "" } } },
        { "automation moves it: the latest value, once it has stayed put for half a second",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "440.5", false, "", "", "" },
            { 100, "a4", "441.0", false, "", "", "" },
            { 400, "a4", "441.5", false, "", "", "" },
            { 850, "a4", "441.5", false, "", "", "" },
            { 900, "a4", "441.5", false, "", "", "441.5 hertz" },
            { 2000, "a4", "441.5", false, "", "", "" } } },
        { "automation, then the user's key: the key's value at once, nothing after",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "445.0", false, "", "", "" },
            { 100, "a4", "445.5", true, "", "", "445.5 hertz" },
            { 1000, "a4", "445.5", false, "", "", "" } } },
        { "automation moves it back where it was said: nothing new to say",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "445.0", false, "", "", "" },
            { 100, "a4", "440.0", false, "", "", "" },
            { 1000, "a4", "440.0", false, "", "", "" } } },
        { "the focus moves on while a value settles: the new focus only",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "445.0", false, "", "", "" },
            { 100, "Options", "", true, "", "", "Options, button" },
            { 1000, "Options", "", false, "", "", "" } } },
        { "a check box ticked by key, then by itself",
          { { 0, "mute", "off", false, "", "", "Mute audio input, check box, not ticked" },
            { 50, "mute", "on", true, " ", "", "ticked" },
            { 100, "mute", "off", false, "", "", "" },
            { 600, "mute", "off", false, "", "", "not ticked" } } },
        { "the value box: its value as it opens, what is typed, what is deleted",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "box", "440.0", true, "", "", "A4 calibration, 440.0 hertz, edit text" },
            { 100, "box", "4", true, "4", "", "4" },
            { 150, "box", "44", true, "4", "", "4" },
            { 200, "box", "44.", true, ".", "", "dot" },
            { 250, "box", "44.5", true, "5", "", "5" },
            { 300, "box", "44.", true, "", "", "5" },
            { 350, "box", "4.", true, "", "", "4" },
            { 400, "box", "42.5", true, "25", "", "2 5" },
            { 450, "box", "42.5", true, "", "", "" } } },
        { "a dialog closes and leaves the focus nowhere, or on a control",
          { { 0, "Test", "", false, "", "", "Test, button" },
            { 50, "", "", true, "", "Audio/MIDI Settings", "Audio/MIDI Settings closed" },
            { 100, "Options", "", false, "", "", "Options, button" },
            { 150, "Options", "", false, "", "Audio/MIDI Settings", "Audio/MIDI Settings closed" },
            { 200, "Test", "", false, "", "", "Test, button" },
            { 250, "Options", "", true, "", "Audio/MIDI Settings", "Audio/MIDI Settings closed. Options, button" } } },
        { "the focus lost and back on the same control: said again",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "", "", false, "", "", "" },
            { 100, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" } } },
    };
    for (const auto& story : stories)
    {
        FocusSpeaker::Rule rule;
        juce::String lastOn;
        for (const auto& look : story.looks)
        {
            const auto element = focusElement (look.on, look.value);
            FocusSpeaker::Rule::Seen seen;
            seen.element = *look.on != 0 ? &element : nullptr;
            seen.moved = *look.on != 0 && lastOn != look.on;
            seen.keyed = look.keyed;
            seen.typed = look.typed;
            seen.closed = look.closed;
            lastOn = look.on;
            EXPECT_EQ (rule.next (look.ms, seen), look.said) << story.what << ", at " << look.ms << " ms";
        }
    }
}

// A host's automation moves the focused slider for two seconds, 20 steps a second, while the
// focus is looked at as often: one sentence once it stops, with the last value, not forty that
// cut each other off.
TEST_F (AccessibleEditor, AutomationMovingTheFocusedSliderIsSaidOnceItSettles)
{
    const auto handler = handlerOf (P::a4Slider (e));
    std::vector<std::pair<double, juce::String>> said;
    double now = 0.0;
    FocusSpeaker speaker ([&] (const juce::String& text) { said.emplace_back (now, text); }, [&] { return handler.get(); });

    speaker.look (now);
    for (int step = 1; step <= 40; ++step)
    {
        now += 50.0;
        setParameter (processor, Parameters::a4, 440.0f + 0.5f * static_cast<float> (step));
        speaker.look (now);
    }
    for (int idle = 0; idle < 40; ++idle)
        speaker.look (now += 50.0);

    const std::vector<std::pair<double, juce::String>> expected = { { 0.0, "A4 calibration, 440.0 hertz, slider" },
                                                                    { 2500.0, "460.0 hertz" } };
    EXPECT_EQ (said, expected);
}

// What a value box (a slider's text box, opened with Return) holds, as the focus reads it.
TEST_F (AccessibleEditor, TheValueBoxSaysItsValueAsItOpens)
{
    auto& slider = P::a4Slider (e);
    ASSERT_TRUE (slider.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    auto* typing = slider.valueBox()->getCurrentTextEditor();
    ASSERT_NE (typing, nullptr);
    EXPECT_EQ (FocusSpeaker::onFocus (FocusSpeaker::elementOf (*handlerOf (*typing))), "A4 calibration, 440.0 hertz, edit text");
    typing->setText ("44");
    EXPECT_EQ (FocusSpeaker::elementOf (*handlerOf (*typing)).value, "44");
    slider.valueBox()->hideEditor (true);
}
