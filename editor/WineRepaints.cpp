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

void flush (juce::Component& component)
{
    if (! runningUnderWine())
        return;

    if (auto* peer = component.getPeer())
        peer->performAnyPendingRepaintsNow();
}
} // namespace WineRepaints
