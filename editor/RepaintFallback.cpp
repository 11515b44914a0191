#include "RepaintFallback.h"

RepaintFallback::RepaintFallback (juce::Component& editor, double nowMs, std::function<void()> flushIn) :
    flush (std::move (flushIn)), lastVBlankMs (nowMs), vblank (&editor, [this] { noteVBlank (juce::Time::getMillisecondCounterHiRes()); })
{
}

bool RepaintFallback::tick (double nowMs)
{
    if (nowMs - lastVBlankMs < maxGapMs)
        return false;

    flush();
    return true;
}

void RepaintFallback::flushAllWindows()
{
    // Painting lets a window handle messages sent to it, which may close another one: the
    // windows are held by safe pointers, and each one's peer is looked up when its turn comes.
    juce::Array<juce::Component::SafePointer<juce::Component>> windows;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            windows.add (&peer->getComponent());

    for (auto& window : windows)
        if (window != nullptr)
            if (auto* peer = window->getPeer())
                peer->performAnyPendingRepaintsNow();
}
