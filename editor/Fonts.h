#pragma once

#include <juce_graphics/juce_graphics.h>

/** Every text of the display is JUCE's default typeface at a given height. This is the one place
    that knows how this JUCE version spells that (newer versions take juce::FontOptions). */
inline juce::Font displayFont (float height) { return juce::Font (height, juce::Font::plain); }

inline juce::Font boldDisplayFont (float height) { return displayFont (height).boldened(); }
