#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Says what has the keyboard focus, for a screen reader's user where JUCE gives the screen reader
    nothing of its own. It reads JUCE's accessibility tree, the same that JUCE hands to UI
    Automation elsewhere, so that every window is covered alike, the editor's controls, the menus
    and the dialogs, and a control added later speaks without more code:
    - when the focus moves, the element's name, its value with its description (which the editor's
      controls use for their unit), its kind and its state ("A4 calibration, 440.0 hertz, slider");
    - when only the focused element's value changes, as it does by key, the new value ("440.5
      hertz").

    The focus is JUCE's accessibility focus across the desktop's windows: the focused control, or
    the item highlighted in an open menu or list. It is looked at on each focus change and a few
    times a second, for a menu's highlight moves without one. Message thread only. */
class FocusSpeaker : private juce::Timer, private juce::FocusChangeListener
{
public:
    using Sink = std::function<void (const juce::String&)>;

    explicit FocusSpeaker (Sink sink);
    ~FocusSpeaker() override;

    /** One look at the focus: says it if it moved, or its value if that changed. */
    void look();

    /** What an element says, as plain facts, so that the words can be checked without windows. */
    struct Element
    {
        juce::String name, value, description;
        juce::AccessibilityRole role = juce::AccessibilityRole::unspecified;
        bool checkable = false, checked = false, expandable = false;
    };

    static Element elementOf (const juce::AccessibilityHandler& handler);

    /** Said when the focus reaches the element. */
    static juce::String onFocus (const Element& e);

    /** Said when the focused element's value changes; empty when it has none. */
    static juce::String onValueChange (const Element& e);

    /** The kind of element in words ("slider", "menu item"); empty for kinds not worth saying. */
    static juce::String kind (juce::AccessibilityRole role);

    /** The accessibility focus across the desktop's windows, else the keyboard focus, or nullptr. */
    static juce::AccessibilityHandler* focused();

    static constexpr int looksPerSecond = 20;

private:
    void timerCallback() override { look(); }
    void globalFocusChanged (juce::Component*) override { look(); }

    Sink sink;
    juce::Component::SafePointer<juce::Component> lastComponent; // whose element was said last
    const juce::AccessibilityHandler* lastHandler = nullptr;     // compared, never followed
    juce::String lastValue;
    bool lastChecked = false;

    JUCE_DECLARE_NON_COPYABLE (FocusSpeaker)
};
