#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Installed as a component's cached image, records every region the component (or a child of
    it) asks to repaint, in the component's own coordinates. */
struct RepaintRecorder : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> areas;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back ({ 0, 0, 1 << 16, 1 << 16 });
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}
};
