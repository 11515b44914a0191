#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

/** Renders a component (and its children) into an image, as the screen would show it. */
inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

inline juce::Colour opaque (juce::Colour c) { return c.withAlpha (1.0f); }

/** One character per pixel along a row, for readable failure messages: '#' for `a`, '.' for `b`,
    '?' for anything else (such as an anti-aliased edge). */
inline std::string sketchRow (const juce::Image& image, int y, int x0, int x1, juce::Colour a, juce::Colour b)
{
    std::string s;
    for (int x = x0; x < x1; ++x)
    {
        const auto p = image.getPixelAt (x, y);
        s += p == a ? '#' : (p == b ? '.' : '?');
    }
    return s;
}

/** Whether any pixel in `area` satisfies `predicate`. */
inline bool anyPixel (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& predicate)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                return true;
    return false;
}

inline bool anyPixelOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return anyPixel (image, area, [colour] (juce::Colour p) { return p == colour; });
}
