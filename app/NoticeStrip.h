#pragma once

#include <juce_graphics/juce_graphics.h>

/** How the standalone window's notification strip over the editor is laid out and coloured. */
struct NoticeStrip
{
    static constexpr int height = 30;      // px
    static constexpr int margin = 5;       // px around the message and the button
    static constexpr int buttonWidth = 70; // px, the "Settings..." button at the right

    static juce::Colour background() { return juce::Colours::lightgoldenrodyellow; }
    static juce::Colour bottomLine() { return juce::Colours::darkgoldenrod; }
};
