/*
 * Turns the focused element of JUCE's accessibility tree into short phrases for the sink. The
 * timer and the focus listener both end in look(), which finds the handler through focused(),
 * copies its facts into an Element and compares them with the previous look to choose what to say.
 * The wording functions work on an Element alone, so only look() touches the remembered state,
 * which has no lock.
 */
#include "FocusSpeaker.h"

namespace
{
/** The text of a label attached to `c` (Label::attachToComponent), without its closing colon, as
    a screen reader takes a label that names a control; empty when there is none. */
juce::String attachedLabel (const juce::Component& c)
{
    // Searches siblings because JUCE gives an attached label the same parent as its component. The
    // second trim handles a space before the colon: "Gain :" becomes "Gain".
    if (auto* parent = c.getParentComponent())
        for (auto* sibling : parent->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (sibling); label != nullptr && label->getAttachedComponent() == &c)
                return label->getText().trim().trimCharactersAtEnd (":").trim();
    return {};
}

void addPart (juce::StringArray& parts, const juce::String& part)
{
    // Skipping empty parts keeps doubled commas out of the joined phrase.
    if (part.isNotEmpty())
        parts.add (part);
}

juce::String valueWithDescription (const FocusSpeaker::Element& e)
{
    // A value equal to the name would be heard twice, so only the description is left to add.
    if (e.value.isEmpty() || e.value == e.name)
        return e.description;
    return e.description.isEmpty() ? e.value : e.value + " " + e.description;
}

juce::String checkedWords (bool checked) { return checked ? "ticked" : "not ticked"; }
} // namespace

FocusSpeaker::FocusSpeaker (Sink s) : sink (std::move (s))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    startTimerHz (looksPerSecond);
}

FocusSpeaker::~FocusSpeaker() { juce::Desktop::getInstance().removeFocusChangeListener (this); }

void FocusSpeaker::look()
{
    auto* handler = focused();
    if (handler == nullptr)
    {
        // Forgetting the element makes a later return to the same control count as a move, so it
        // is said in full again.
        lastComponent = nullptr;
        lastHandler = nullptr;
        return;
    }

    const auto element = elementOf (*handler);
    const auto value = onValueChange (element);
    // Both are compared because a new handler can be allocated at a freed one's address; the
    // SafePointer turns null when its component is deleted, which still shows the move.
    const bool moved = handler != lastHandler || &handler->getComponent() != lastComponent.getComponent();

    juce::String said;
    if (moved)
        said = onFocus (element);
    else if (value != lastValue)
        said = value;
    else if (element.checkable && element.checked != lastChecked)
        said = checkedWords (element.checked);

    // Stored before the sink runs, so a sink that leads back into look() finds nothing new to say.
    // It is stored even when nothing is said, so the next look compares with the current state.
    lastComponent = &handler->getComponent();
    lastHandler = handler;
    lastValue = value;
    lastChecked = element.checked;

    if (said.isNotEmpty() && sink)
        sink (said);
}

FocusSpeaker::Element FocusSpeaker::elementOf (const juce::AccessibilityHandler& handler)
{
    Element e;
    e.role = handler.getRole();
    e.name = handler.getTitle().trim();
    if (auto* valueInterface = handler.getValueInterface())
        e.value = valueInterface->getCurrentValueAsString().trim();
    e.description = handler.getDescription().trim();

    // JUCE's own combo box takes its chosen item for its name; a label attached to it names it.
    if (e.name.isEmpty() || e.name == e.value)
        if (const auto label = attachedLabel (handler.getComponent()); label.isNotEmpty())
            e.name = label;

    const auto state = handler.getCurrentState();
    e.checkable = state.isCheckable();
    e.checked = state.isChecked();
    e.expandable = state.isExpandable();
    // Must follow the name check above, which compares against the value. With the value empty,
    // onValueChange() gives nothing and look() reports a change through the tick instead.
    if (e.checkable)
        e.value.clear(); // a check box's value ("On") is its tick, said as such
    return e;
}

juce::String FocusSpeaker::onFocus (const Element& e)
{
    // The order is name, value, kind, state: a ticked box named "Mute" with no description gives
    // "Mute, check box, ticked".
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

juce::String FocusSpeaker::onValueChange (const Element& e)
{
    if (e.value.isEmpty() || e.value == e.name)
        return {};
    // Includes the description, so look() also notices when only that changes.
    return valueWithDescription (e);
}

juce::String FocusSpeaker::kind (juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a newly added role.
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
    auto& desktop = juce::Desktop::getInstance();
    // Counts down because JUCE keeps the frontmost windows at the end of its list.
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
    // Neither search found a handler; look() takes this as the focus being gone.
    return nullptr;
}
