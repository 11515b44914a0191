#pragma once

#include "editor/PluginEditor.h"

/** Reads and sets the editor's private display state and layout, for tests. */
struct EditorProbe
{
    using E = OrvaneAudioProcessorEditor;

    static StrobeBand& bandX1 (E& e) { return e.bandX1; }
    static StrobeBand& bandX4 (E& e) { return e.bandX4; }

    static juce::Slider& slider (E& e, int index)
    {
        juce::Slider* s[] = { &e.a4Slider, &e.gateSlider, &e.strictSlider, &e.sensSlider, &e.windowSlider };
        return *s[index];
    }
    static juce::Label& label (E& e, int index)
    {
        juce::Label* l[] = { &e.a4Label, &e.gateLabel, &e.strictLabel, &e.sensLabel, &e.windowLabel, &e.driveLabel };
        return *l[index];
    }
    static juce::ComboBox& driveBox (E& e) { return e.driveBox; }

    static juce::Rectangle<int>& noteArea (E& e) { return e.noteArea; }
    static juce::Rectangle<int>& readoutArea (E& e) { return e.readoutArea; }
    static juce::Rectangle<int>& bandsArea (E& e) { return e.bandsArea; }
    static juce::Rectangle<int>& meterArea (E& e) { return e.meterArea; }

    static double lastTickMs (const E& e) { return e.lastTickMs; }
    static float heldHz (const E& e) { return e.heldHz; }
    static bool hasPitch (const E& e) { return e.hasPitch; }
    static bool inTune (const E& e) { return e.inTune; }
    static juce::String& noteText (E& e) { return e.noteText; }
    static juce::String& readoutText (E& e) { return e.readoutText; }
    static juce::Colour& noteColour (E& e) { return e.noteColour; }
};
