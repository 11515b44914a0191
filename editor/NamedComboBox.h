#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A combo box that screen readers name after its title. JUCE 7.0.5's own combo box names itself
    after the chosen item, so a reader would hear "cents (uniform)" and never what it chooses; this
    one gives the title as its name and the chosen item as its value, and otherwise behaves as
    JUCE's: Return opens the list, the arrow keys choose the next or previous item, a reader's
    press opens the list. */
class NamedComboBox : public juce::ComboBox
{
private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
