#include "AccessibilityProbe.h"

namespace
{
/** JUCE makes a component's accessibility handler only once the component sits in a window on
    the desktop, which unit tests never open, and the factory that makes it is private. An explicit
    template instantiation is the one place where C++ lets code name a private member: this one
    hands out that factory, so that the tests look at the very handler a screen reader would get. */
using HandlerFactory = std::unique_ptr<juce::AccessibilityHandler> (juce::Component::*)();
HandlerFactory handlerFactory();

template <HandlerFactory factory>
struct HandlerFactoryAccess
{
    friend HandlerFactory handlerFactory() { return factory; }
};
template struct HandlerFactoryAccess<&juce::Component::createAccessibilityHandler>;
} // namespace

std::unique_ptr<juce::AccessibilityHandler> handlerOf (juce::Component& c) { return (c.*handlerFactory())(); }
