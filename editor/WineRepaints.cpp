#if defined(_WIN32)
    #define NOMINMAX
    #define WIN32_LEAN_AND_MEAN
    #include <windows.h>
#endif

#include "WineRepaints.h"

namespace WineRepaints
{
bool runningUnderWine() noexcept
{
#if defined(_WIN32)
    static const bool wine = []
    {
        const auto ntdll = GetModuleHandleW (L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
#else
    return false;
#endif
}

void flush()
{
    if (! runningUnderWine())
        return;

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
} // namespace WineRepaints
