/*
 * Lets tests reach into an open editor through static functions that take the editor and hand back
 * its members. The members are private, so this compiles only as long as the editor class grants
 * the struct access. Controls, rectangles and texts come back as references or pointers into the
 * editor and must not outlive it, while numbers and flags come back as copies. The last two
 * functions drive input handling instead of reading state.
 */
#pragma once

#include "editor/PluginEditor.h"
#include "processor/ParameterTable.h"

#include <array>
#include <utility>

/** Reads and sets the editor's private display state and layout, for tests. */
struct EditorProbe
{
    using E = OrvaneAudioProcessorEditor;

    static StrobeBand& bandX1 (E& e) { return e.bandX1; }
    static StrobeBand& bandX4 (E& e) { return e.bandX4; }

    static KeyboardSlider& a4Slider (E& e) { return e.a4Slider; }
    static KeyboardSlider& gateSlider (E& e) { return e.gateSlider; }
    static KeyboardSlider& strictSlider (E& e) { return e.strictSlider; }
    static KeyboardSlider& sensSlider (E& e) { return e.sensSlider; }
    static KeyboardSlider& windowSlider (E& e) { return e.windowSlider; }
    static juce::ComboBox& driveBox (E& e) { return e.driveBox; }

    static juce::Label& a4Label (E& e) { return e.a4Label; }
    static juce::Label& gateLabel (E& e) { return e.gateLabel; }
    static juce::Label& strictLabel (E& e) { return e.strictLabel; }
    static juce::Label& sensLabel (E& e) { return e.sensLabel; }
    static juce::Label& windowLabel (E& e) { return e.windowLabel; }
    static juce::Label& driveLabel (E& e) { return e.driveLabel; }

    /** The five sliders and their parameters, top to bottom. */
    static std::array<std::pair<juce::Slider*, const ParameterInfo*>, 5> sliders (E& e)
    {
        /* The address of the parameter description serves as its identity: tests look values up by
           comparing these pointers, so each entry must pair a slider with its own parameter. */
        return { { { &e.a4Slider, &Parameters::a4 },
                   { &e.gateSlider, &Parameters::gate },
                   { &e.strictSlider, &Parameters::strict },
                   { &e.sensSlider, &Parameters::sens },
                   { &e.windowSlider, &Parameters::window } } };
    }
    /** The six controls, top to bottom. */
    static std::array<juce::Component*, 6> controls (E& e)
    {
        /* Holds the same order as labels(), so index i gives a control and its caption. The combo
           box is not a slider, which is why the common base type is used. */
        return { &e.a4Slider, &e.gateSlider, &e.strictSlider, &e.sensSlider, &e.windowSlider, &e.driveBox };
    }
    /** The six captions, top to bottom. */
    static std::array<juce::Label*, 6> labels (E& e)
    {
        return { &e.a4Label, &e.gateLabel, &e.strictLabel, &e.sensLabel, &e.windowLabel, &e.driveLabel };
    }

    /* These are plain rectangles, not child components, so they are read directly and change when
       the editor is resized. */
    static juce::Rectangle<int>& noteArea (E& e) { return e.noteArea; }
    static juce::Rectangle<int>& readoutArea (E& e) { return e.readoutArea; }
    static juce::Rectangle<int>& bandsArea (E& e) { return e.bandsArea; }
    static juce::Rectangle<int>& meterArea (E& e) { return e.meterArea; }

    static double lastTickMs (const E& e) { return e.lastTickMs; }
    static float heldHz (const E& e) { return e.heldHz; }
    static bool hasPitch (const E& e) { return e.hasPitch; }
    static bool audioArriving (const E& e) { return e.audioArriving; }
    static bool inTune (const E& e) { return e.inTune; }
    static juce::String& noteText (E& e) { return e.noteText; }
    static juce::String& readoutText (E& e) { return e.readoutText; }
    static juce::Colour& noteColour (E& e) { return e.noteColour; }
    static ReadingAnnouncer& announcer (E& e) { return e.announcer; }

    /** What the controls tell the editor of each key that reaches them, and of each move of the
        focus, as the window would. */
    static bool keyReaches (E& e, juce::Component& control, const juce::KeyPress& key) { return e.keyboardUse.keyPressed (key, &control); }
    static void focusMoved (E& e, juce::Component* focused) { e.globalFocusChanged (focused); }
};
