#include "SpeechOutput.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Where JUCE itself reaches the screen reader: each sentence becomes its announcement,
// whatever made it due, made for the owner where JUCE takes that (the Windows build's
// JUCE, scripts/patches/juce/10-uia-notification-announcements.patch). No engine of its own: JUCE
// queues and speaks, and the user's switch changes nothing here.

class SpeechOutput::Native
{
public:
    explicit Native (juce::Component& o) : owner (o) {}

    void say (const juce::String& text)
    {
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium, owner);
    }

private:
    juce::Component& owner; // what the announcements are made for
};

SpeechOutput::SpeechOutput (juce::Component& owner) : native (std::make_unique<Native> (owner)) {}
SpeechOutput::~SpeechOutput() = default;

void SpeechOutput::setUserSwitch (bool) {}

void SpeechOutput::say (const juce::String& text, ReadingAnnouncer::Cause) { native->say (text); }
