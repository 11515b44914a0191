#include "KeyboardSlider.h"

#include <cmath>
#include <utility>

KeyboardSlider::KeyboardSlider()
{
    setWantsKeyboardFocus (true);

    // The value box is a stop of its own for Tab unless the slider contains the keyboard's
    // traversal; it is reached with Return instead.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

double KeyboardSlider::pageStep() const
{
    // Counted in whole steps first, so that a range of 55 steps pages by 6, not by whatever its
    // ends' rounding makes of 5.5.
    const double length = getRange().getLength();
    const double step = getInterval() > 0.0 ? getInterval() : length / 100.0;
    return step * juce::jmax (1.0, std::round (std::round (length / step) / 10.0));
}

juce::Label* KeyboardSlider::valueBox() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

bool KeyboardSlider::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const int code = key.getKeyCode();
    double target;
    if (code == juce::KeyPress::pageUpKey)
        target = getValue() + pageStep();
    else if (code == juce::KeyPress::pageDownKey)
        target = getValue() - pageStep();
    else if (code == juce::KeyPress::homeKey)
        target = getMinimum();
    else if (code == juce::KeyPress::endKey)
        target = getMaximum();
    else if (code == juce::KeyPress::returnKey)
        return typeValue();
    else
        return juce::Slider::keyPressed (key);

    // As the arrow keys do: synchronously, so that the parameter has moved when this returns.
    setValue (target, juce::sendNotificationSync);
    return true;
}

bool KeyboardSlider::typeValue()
{
    // The box is made anew when the slider's look changes, so it is named each time it opens.
    auto* box = valueBox();
    if (box == nullptr || ! box->isEditable())
        return false;

    box->onEditorShow = [this, box]
    {
        if (auto* editor = box->getCurrentTextEditor())
        {
            editor->setTitle (getTitle());
            editor->setDescription (getDescription());
        }
    };

    // The box's editor goes with the focus when it closes; the slider takes it back once the box
    // has left its modal state.
    box->onEditorHide = [this]
    {
        if (std::exchange (typing, false))
            juce::MessageManager::callAsync (
                [slider = juce::Component::SafePointer<KeyboardSlider> (this)]
                {
                    if (slider != nullptr)
                        slider->grabKeyboardFocus();
                });
    };

    typing = true;
    showTextBox();
    return true;
}
