#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Says what has the keyboard focus, for a screen reader's user where JUCE gives the screen reader
    nothing of its own. It reads JUCE's accessibility tree, the same that JUCE hands to UI
    Automation elsewhere, so that every window is covered alike, the editor's controls, the menus
    and the dialogs, and a control added later speaks without more code:
    - when the focus moves, the element's name, its value with its description (which the editor's
      controls use for their unit), its kind and its state ("A4 calibration, 440.0 hertz, slider");
    - when only the focused element's value changes: at once when a key changed it ("440.5
      hertz"); when it moves by itself (a host's automation, a MIDI controller), once it has
      settled, the latest value alone, rather than a sentence for every step that cuts off the last;
    - in a text field, what is typed, as it is typed, and what is deleted ("4", "dot");
    - when a dialog closes, that it did ("Audio/MIDI Settings closed").

    The focus is JUCE's accessibility focus across the desktop's windows: the focused control, or
    the item highlighted in an open menu or list. It is looked at on each focus change and a few
    times a second, for a menu's highlight moves without one. Message thread only. */
class FocusSpeaker : private juce::Timer, private juce::FocusChangeListener, private juce::KeyListener
{
public:
    using Sink = std::function<void (const juce::String&)>;
    using Finder = std::function<juce::AccessibilityHandler*()>;

    /** `finder` tells where the focus is; by default, focused(). */
    explicit FocusSpeaker (Sink sink, Finder finder = nullptr);
    ~FocusSpeaker() override;

    /** One look at the focus at the time `nowMs` (ms, on the getMillisecondCounterHiRes scale):
        says what the rule (Rule) finds due. */
    void look (double nowMs);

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

    /** What is said as the focus and its value move, look by look, apart from the windows, so
        that it can be driven with chosen times. */
    class Rule
    {
    public:
        /** What one look saw. */
        struct Seen
        {
            const Element* element = nullptr; // what has the focus; nullptr: nothing
            bool moved = false;               // another element than at the last look
            bool keyed = false;               // a key reached the focused control since the last look
            juce::String typed;               // the text those keys typed
            juce::String closed;              // the title of a dialog that closed since the last look
        };

        /** What is to be said at the time `nowMs` (ms), or nothing. */
        juce::String next (double nowMs, const Seen& seen);

        /** How long a value that moves by itself must stay put before it is said, in ms. */
        static constexpr double settleMs = 500.0;

    private:
        juce::String lastCurrent; // what the element held in words at the last look
        juce::String lastText;    // its value as it stood then, for what was deleted
        juce::String spoken;      // what it held when that was last said
        bool waiting = false;     // it moved by itself, and is said once it settles
        double movedMs = 0.0;     // when it last moved
    };

    /** A typed or deleted piece of text as a screen reader echoes it: "4", "dot", "space". */
    static juce::String echo (const juce::String& text);

    static constexpr int looksPerSecond = 20;

private:
    void timerCallback() override { look (juce::Time::getMillisecondCounterHiRes()); }
    void globalFocusChanged (juce::Component*) override { look (juce::Time::getMillisecondCounterHiRes()); }
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
    void listenTo (juce::Component* component);

    Sink sink;
    Finder finder;
    Rule rule;
    juce::Component::SafePointer<juce::Component> lastComponent; // whose element was seen last
    const juce::AccessibilityHandler* lastHandler = nullptr;     // compared, never followed
    juce::Component::SafePointer<juce::Component> listened;      // where the keys are heard
    bool keyed = false;                                          // since the last look
    juce::String typed;                                          // since the last look
    juce::Component::SafePointer<juce::Component> dialog;        // the dialog the focus was last in
    juce::String dialogTitle;

    JUCE_DECLARE_NON_COPYABLE (FocusSpeaker)
};
