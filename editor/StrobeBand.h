#pragma once

#include "Fonts.h"
#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** One band of evenly spaced vertical stripes over a dark panel, with a caption in its top-left
    corner. Its owner moves the stripes by writing `phase` and calls repaint(); stripes that stand
    still mean in tune. The band computes nothing itself. */
class StrobeBand : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

    float period = 56.0f; // px from one stripe's left edge to the next; above 0
    float phase = 0.0f;   // px offset of the pattern, kept in [0, period) by the writer
    juce::String label;
    juce::Colour colour = strobeColour;

private:
    const juce::Font captionFont = displayFont (12.0f); // built once, so that painting only draws
};
