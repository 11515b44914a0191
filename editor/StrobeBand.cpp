#include "StrobeBand.h"

void StrobeBand::paint (juce::Graphics& g)
{
    g.fillAll (panelColour);

    // Stripes sit at unrounded positions, so sub-pixel phase steps move them smoothly. Starting a
    // whole period left of the phase covers the left edge whatever the phase.
    g.setColour (colour);
    const float stripeWidth = period * 0.5f;
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());

    for (float x = phase - period; x < width; x += period)
        g.fillRect (juce::Rectangle<float> (x, 0.0f, stripeWidth, height));

    g.setColour (dimTextColour);
    g.setFont (captionFont);
    g.drawText (label, 6, 2, 30, 14, juce::Justification::centredLeft, true);
}
