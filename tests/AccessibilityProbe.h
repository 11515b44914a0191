#pragma once

#include "TestProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The accessibility handler a screen reader would get for `c`, made for a component that sits
    in no window (AccessibilityProbe.cpp says how). */
std::unique_ptr<juce::AccessibilityHandler> handlerOf (juce::Component& c);

/** A processor and its editor, whose controls the tests look at as a screen reader would: the
    editor's own suite (AccessibleEditorTests.cpp) and the focus's words on its controls
    (speech/FocusSpeakerTests.cpp). */
struct AccessibleEditor : ::testing::Test, ProcessorWithEditor
{
};
