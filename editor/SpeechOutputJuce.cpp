#include "SpeechOutput.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Where JUCE itself reaches the screen reader: each sentence becomes its announcement,
// whatever made it due, made for the owner where JUCE takes that (the Windows build's
// JUCE, scripts/patches/juce/10-uia-notification-announcements.patch). No engine of its own: JUCE
// queues and speaks, and the user's switch changes nothing here.

SpeechOutput::SpeechOutput (juce::Component& o) : owner (o) {}
SpeechOutput::~SpeechOutput() = default;

void SpeechOutput::setUserSwitch (bool on) { userSwitch = on; }

void SpeechOutput::say (const juce::String& text, ReadingAnnouncer::Cause)
{
    constexpr auto priority = juce::AccessibilityHandler::AnnouncementPriority::medium;
#if JUCE_ACCESSIBILITY_ANNOUNCEMENT_SOURCE
    juce::AccessibilityHandler::postAnnouncement (text, priority, owner);
#else
    juce::AccessibilityHandler::postAnnouncement (text, priority);
#endif
}
