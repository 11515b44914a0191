/*
 * Gives the combo box an accessibility handler that reports the chosen item as its value and
 * leaves the name to JUCE's default, the component's title. The component owns the handler, which
 * owns the value interface; both hold a plain reference to the box and must not outlive it.
 */
#include "NamedComboBox.h"

namespace
{
class ChosenItem : public juce::AccessibilityTextValueInterface
{
public:
    explicit ChosenItem (juce::ComboBox& b) : box (b) {}

    bool isReadOnly() const override { return true; }
    // Read from the box on each call, so there is no copy to keep in step.
    juce::String getCurrentValueAsString() const override { return box.getText(); }
    void setValueAsString (const juce::String&) override {}

private:
    juce::ComboBox& box;
};

class NamedComboBoxHandler : public juce::AccessibilityHandler
{
public:
    explicit NamedComboBoxHandler (juce::ComboBox& b) :
        juce::AccessibilityHandler (b, juce::AccessibilityRole::comboBox,
                                    juce::AccessibilityActions()
                                        .addAction (juce::AccessibilityActionType::press, [&b] { b.showPopup(); })
                                        .addAction (juce::AccessibilityActionType::showMenu, [&b] { b.showPopup(); }),
                                    { std::make_unique<ChosenItem> (b) }),
        box (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        // Worked out afresh on each query, so the state follows the popup.
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

private:
    juce::ComboBox& box;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> NamedComboBox::createAccessibilityHandler()
{
    return std::make_unique<NamedComboBoxHandler> (*this);
}
