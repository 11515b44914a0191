#include "KeyboardSlider.h"

#include <cmath>

KeyboardSlider::KeyboardSlider() { setWantsKeyboardFocus (true); }

double KeyboardSlider::pageStep() const
{
    const double length = getRange().getLength();
    const double step = getInterval() > 0.0 ? getInterval() : length / 100.0;
    return step * juce::jmax (1.0, std::round (length / 10.0 / step));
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
    else
        return juce::Slider::keyPressed (key);

    // As the arrow keys do: synchronously, so that the parameter has moved when this returns.
    setValue (target, juce::sendNotificationSync);
    return true;
}
