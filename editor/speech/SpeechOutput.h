#pragma once

#include "ReadingAnnouncer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Where the reading in words is heard. On Linux, where JUCE has no screen-reader
    support, it is spoken through speech-dispatcher, the desktop's speech service, which is loaded
    only when first needed, so that nothing here depends on it being installed. It speaks while a
    screen reader runs, or when the user has turned speech on; until one of them does, no thread is
    started and nothing is loaded (in a host: the plug-in stays unloadable). News is said at once
    and a drifting reading replaces a waiting one rather than queueing behind it. Elsewhere each
    sentence goes to JUCE's announcement, made for the component that owns this output:
    the Windows build's JUCE raises it as a UI Automation notification from that component's
    element while a screen reader runs, a newer one replacing one not yet spoken (its speech voice
    only where the system has no notifications); the user's switch changes nothing there. The
    platform's part lives in one source file each (SpeechOutputJuce.cpp, SpeechOutputLinux.cpp),
    behind `Native`. Message thread only; nothing here waits for the speech service, whatever it does. */
class SpeechOutput
{
public:
    explicit SpeechOutput (juce::Component& owner);
    ~SpeechOutput();

    void say (const juce::String& text, ReadingAnnouncer::Cause cause);

    /** The user's own choice to hear speech, without a screen reader. */
    void setUserSwitch (bool on);

    /** The name of Linux's one speech worker thread, as the system lists it (at most 15 bytes). */
    static constexpr const char* workerThreadName = "OrvaneSpeech";

private:
    class Native; // the platform's own, in its source file
    std::unique_ptr<Native> native;

    JUCE_DECLARE_NON_COPYABLE (SpeechOutput)
};
