#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A slider that the keyboard reaches and works in full. It takes the keyboard focus (JUCE's
    slider does not by default); the arrow keys move it by one step, as JUCE's own slider does;
    Page Up and Page Down move it by a tenth of its range in whole steps (at least one), Home and
    End to its ends. Keys held with a modifier are left to others. */
class KeyboardSlider : public juce::Slider
{
public:
    KeyboardSlider();

    bool keyPressed (const juce::KeyPress& key) override;

    /** How far Page Up and Page Down move it, in its own units. */
    double pageStep() const;
};
