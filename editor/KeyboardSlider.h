#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A slider that the keyboard reaches and works in full. It takes the keyboard focus (JUCE's
    slider does not by default), and Tab passes over the value box inside it, so that Tab goes
    from slider to slider. The arrow keys move it by one step, as JUCE's own slider does; Page Up
    and Page Down by a tenth of its range in whole steps (at least one); Home and End to its
    ends. Return opens the value box for typing, named as the slider is; Return there sets the
    value, Escape leaves it, and either gives the keyboard back to the slider. Keys held with a
    modifier are left to others. */
class KeyboardSlider : public juce::Slider
{
public:
    KeyboardSlider();

    bool keyPressed (const juce::KeyPress& key) override;

    /** How far Page Up and Page Down move it, in its own units. */
    double pageStep() const;

    /** The value box, while the slider has one. */
    juce::Label* valueBox() const;

private:
    bool typeValue();

    bool typing = false; // the value box was opened from the keyboard
};
