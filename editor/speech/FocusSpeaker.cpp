/*
 * Watches the focused accessibility element and turns changes into short phrases for a callback.
 * The timer and JUCE's focus callback both call look(), which takes a snapshot of the element with
 * elementOf() and passes it to Rule::next() with what happened since the last look. Keys arrive
 * between looks through a listener that follows the focused component, and are stored until the
 * next look consumes them. Rule holds the history of what was seen and said, so it alone decides
 * between speaking, waiting and silence.
 */
#include "FocusSpeaker.h"

#include <utility>

namespace
{
/** The text of a label attached to `c` (Label::attachToComponent), without its closing colon, as
    a screen reader takes a label that names a control; empty when there is none. */
juce::String attachedLabel (const juce::Component& c)
{
    // JUCE puts an attached label into its owner's parent, hence the search among siblings. The
    // second trim serves text such as "Pitch :", which becomes "Pitch " once the colon is cut.
    if (auto* parent = c.getParentComponent())
        for (auto* sibling : parent->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (sibling); label != nullptr && label->getAttachedComponent() == &c)
                return label->getText().trim().trimCharactersAtEnd (":").trim();
    return {};
}

void addPart (juce::StringArray& parts, const juce::String& part)
{
    if (part.isNotEmpty())
        parts.add (part);
}

juce::String valueWithDescription (const FocusSpeaker::Element& e)
{
    // A value equal to the name would be heard twice, so only the description is left to say.
    if (e.value.isEmpty() || e.value == e.name)
        return e.description;
    return e.description.isEmpty() ? e.value : e.value + " " + e.description;
}

juce::String checkedWords (bool checked) { return checked ? "ticked" : "not ticked"; }

/** What `before` held that `after` lacks, where one stretch of it was deleted. */
juce::String removed (const juce::String& before, const juce::String& after)
{
    // "440" becoming "40" gives head 1 and tail 1, so "4" was removed. Both tail limits subtract
    // head, or the remaining 4 would be matched from both ends and the result would be empty. A
    // pure insertion also gives an empty string.
    int head = 0, tail = 0;
    while (head < before.length() && head < after.length() && before[head] == after[head])
        ++head;
    while (tail < before.length() - head && tail < after.length() - head &&
           before[before.length() - 1 - tail] == after[after.length() - 1 - tail])
        ++tail;
    return before.substring (head, before.length() - tail);
}
} // namespace

FocusSpeaker::FocusSpeaker (Sink s, Finder f) : sink (std::move (s)), finder (f != nullptr ? std::move (f) : Finder (focused))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    // A change that no focus callback reports waits about 50 ms for the next look.
    startTimerHz (looksPerSecond);
}

FocusSpeaker::~FocusSpeaker()
{
    // The component holds a plain pointer to this listener, so it must be taken back before the
    // object goes.
    listenTo (nullptr);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

// The sink is called last, when the stored state already describes this look.
void FocusSpeaker::look (double nowMs)
{
    auto* handler = finder();
    auto* component = handler != nullptr ? &handler->getComponent() : nullptr;

    // A dialog that the focus was in and that has gone (Escape, its close button) says so, as the
    // focus it leaves behind may be nowhere.
    Rule::Seen seen;
    // Tested before a new dialog can overwrite the title below. The exchange empties the title, so
    // one closing is said once. A deleted dialog reads as nullptr here, a hidden one as not
    // showing.
    if (dialogTitle.isNotEmpty() && (dialog == nullptr || ! dialog->isShowing()))
        seen.closed = std::exchange (dialogTitle, {});
    // Focus moving to a window that is no dialog leaves the stored one in place, so its closing is
    // still noticed later.
    if (component != nullptr)
        if (auto* top = component->getTopLevelComponent(); top != nullptr && top != dialog.getComponent())
            if (auto* topHandler = top->getAccessibilityHandler();
                topHandler != nullptr && topHandler->getRole() == juce::AccessibilityRole::dialogWindow)
            {
                dialog = top;
                // The component's name stands in for an empty title, since the closing test above
                // skips a dialog without one.
                dialogTitle = topHandler->getTitle().isNotEmpty() ? topHandler->getTitle() : top->getName();
            }

    Element element;
    if (handler != nullptr)
    {
        element = elementOf (*handler);
        seen.element = &element;
        // The address alone could be reused by a new handler after the old one was deleted. The
        // safe pointer turns null with its component, so that case still counts as a move.
        seen.moved = handler != lastHandler || component != lastComponent.getComponent();
    }
    // Consumed even when nothing has the focus, so that old keys are not credited to the next
    // element.
    seen.keyed = std::exchange (keyed, false);
    seen.typed = std::exchange (typed, {});

    lastComponent = component;
    lastHandler = handler;
    listenTo (component);

    // Calling an empty std::function would throw, hence the test of the sink.
    if (const auto said = rule.next (nowMs, seen); said.isNotEmpty() && sink)
        sink (said);
}

bool FocusSpeaker::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Set for every key, so that an arrow key stepping a slider has its new value said at once.
    keyed = true;
    // Backspace and other control characters add no text. next() then finds `typed` empty and
    // works out what was deleted instead.
    if (const auto c = key.getTextCharacter(); c >= ' ' && c != 0x7f && ! key.getModifiers().isCommandDown())
        typed += juce::String::charToString (c);
    return false; // heard, never taken
}

void FocusSpeaker::listenTo (juce::Component* component)
{
    if (component == listened.getComponent())
        return;
    // Null when the old component has been deleted, its listener list having gone with it.
    if (auto* old = listened.getComponent())
        old->removeKeyListener (this);
    listened = component;
    if (component != nullptr)
        component->addKeyListener (this);
}

juce::String FocusSpeaker::Rule::next (double nowMs, const Seen& seen)
{
    juce::StringArray said;
    if (seen.closed.isNotEmpty())
        said.add (seen.closed + " closed");

    // A value still waiting to settle is dropped with the rest of the history, but a dialog's
    // closing is still said.
    if (seen.element == nullptr)
    {
        *this = {};
        return said.joinIntoString (". ");
    }

    // What the element holds in words: a check box's tick, anything else's value.
    const auto& e = *seen.element;
    const auto current = e.checkable ? checkedWords (e.checked) : onValueChange (e);
    if (seen.moved)
    {
        // The focus sentence already holds the value, so it counts as spoken and any wait from the
        // previous element ends.
        said.add (onFocus (e));
        spoken = current;
        waiting = false;
    }
    else if (current != lastCurrent && seen.keyed)
    {
        // Typed into a text field: what was typed, or what was deleted, as screen readers echo
        // it; elsewhere, the new value.
        const bool text = e.role == juce::AccessibilityRole::editableText;
        // Typing 5 says "5"; Backspace turning "440" into "44" says "0". The raw value is
        // compared, as `current` may carry the description too.
        if (const auto words = ! text ? current : echo (seen.typed.isNotEmpty() ? seen.typed : removed (lastText, e.value));
            words.isNotEmpty())
            said.add (words);
        spoken = current;
        waiting = false;
    }
    else if (current != lastCurrent)
    {
        // Moved by itself: said once it stays put, as it stands then.
        waiting = true;
        // Each further change restarts the wait: moves seen at 0, 200 and 400 ms are said at the
        // first look from 900 ms on.
        movedMs = nowMs;
    }
    else if (waiting && nowMs - movedMs >= settleMs)
    {
        // A value that went away and came back, 440 to 441 to 440, needs no words.
        if (current != spoken)
            said.add (current);
        spoken = current;
        waiting = false;
    }

    // Updated on silent looks too: changes are measured from the last look, while `spoken` keeps
    // what was last said.
    lastCurrent = current;
    lastText = e.value;
    return said.joinIntoString (". ");
}

// Works character by character, so "-4.5" becomes "minus 4 dot 5".
juce::String FocusSpeaker::echo (const juce::String& text)
{
    static const std::pair<juce::juce_wchar, const char*> names[] = {
        { ' ', "space" }, { '.', "dot" }, { ',', "comma" }, { '-', "minus" }, { '+', "plus" },
    };
    juce::StringArray parts;
    for (auto c : text)
    {
        auto part = juce::String::charToString (c);
        for (const auto& [character, name] : names)
            if (c == character)
                part = name;
        parts.add (part);
    }
    return parts.joinIntoString (" ");
}

FocusSpeaker::Element FocusSpeaker::elementOf (const juce::AccessibilityHandler& handler)
{
    Element e;
    e.role = handler.getRole();
    e.name = handler.getTitle().trim();
    // Field text stays untrimmed, so that a typed trailing space counts as a change. Protected
    // text leaves the value empty, so next() sees no change and does not echo the keys.
    if (auto* valueInterface = handler.getValueInterface())
        e.value = valueInterface->getCurrentValueAsString().trim();
    else if (auto* text = handler.getTextInterface(); text != nullptr && ! text->isDisplayingProtectedText())
        e.value = text->getAllText(); // a text field's value is its text, as it stands
    e.description = handler.getDescription().trim();

    // JUCE's own combo box takes its chosen item for its name; a label attached to it names it.
    if (e.name.isEmpty() || e.name == e.value)
        if (const auto label = attachedLabel (handler.getComponent()); label.isNotEmpty())
            e.name = label;

    const auto state = handler.getCurrentState();
    e.checkable = state.isCheckable();
    e.checked = state.isChecked();
    e.expandable = state.isExpandable();
    // Done after the label test above, which still needs the value.
    if (e.checkable)
        e.value.clear(); // a check box's value ("On") is its tick, said as such
    return e;
}

// Empty parts are left out, so a check box without a description gives "Sync, check box, ticked"
// with no stray commas.
juce::String FocusSpeaker::onFocus (const Element& e)
{
    juce::StringArray parts;
    addPart (parts, e.name);
    addPart (parts, valueWithDescription (e));
    addPart (parts, kind (e.role));
    if (e.role == juce::AccessibilityRole::menuItem && e.expandable)
        addPart (parts, "submenu");
    if (e.checkable)
        addPart (parts, checkedWords (e.checked));
    return parts.joinIntoString (", ");
}

// Without a value the description alone is not said, unlike in onFocus().
juce::String FocusSpeaker::onValueChange (const Element& e)
{
    if (e.value.isEmpty() || e.value == e.name)
        return {};
    return valueWithDescription (e);
}

juce::String FocusSpeaker::kind (juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    // There is no default case, so a compiler that checks enum switches can point out a role added
    // to JUCE.
    switch (role)
    {
        case R::button:
            return "button";
        case R::toggleButton:
            return "check box";
        case R::radioButton:
            return "radio button";
        case R::comboBox:
            return "combo box";
        case R::image:
            return "image";
        case R::slider:
            return "slider";
        case R::editableText:
            return "edit text";
        case R::menuItem:
            return "menu item";
        case R::menuBar:
            return "menu bar";
        case R::popupMenu:
            return "menu";
        case R::table:
            return "table";
        case R::tableHeader:
            return "table header";
        case R::column:
            return "column";
        case R::row:
            return "row";
        case R::cell:
            return "cell";
        case R::hyperlink:
            return "link";
        case R::list:
            return "list";
        case R::listItem:
            return "list item";
        case R::tree:
            return "tree";
        case R::treeItem:
            return "tree item";
        case R::progressBar:
            return "progress bar";
        case R::group:
            return "group";
        case R::dialogWindow:
            return "dialog";
        case R::window:
            return "window";
        case R::scrollBar:
            return "scroll bar";
        case R::label:
        case R::staticText:
        case R::tooltip:
        case R::splashScreen:
        case R::ignored:
        case R::unspecified:
            break;
    }
    return {};
}

juce::AccessibilityHandler* FocusSpeaker::focused()
{
    // JUCE keeps the frontmost window last, so counting down asks an open menu before the window
    // beneath it.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent (i))
            if (auto* handler = window->getAccessibilityHandler())
                if (auto* focus = handler->getChildFocus())
                    return focus;

    // A closed menu leaves no accessibility focus behind, though the keyboard is back on the
    // control that opened it.
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* handler = c->getAccessibilityHandler(); handler != nullptr && ! handler->isIgnored())
            return handler;
    return nullptr;
}
