#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one accommodation for running under Wine.

    On Windows, JUCE 7 hands a window its pending repaints only when the display signals a vertical
    blank (IDXGIOutput::WaitForVBlank). Wine 8 does not implement that signal, so under Wine a
    window would keep its first frame for ever. When Wine is detected at run time (ntdll exports
    wine_get_version), the editor hands its repaints over itself after each tick. Anywhere else,
    real Windows included, flush() does nothing. */
namespace WineRepaints
{
bool runningUnderWine() noexcept;

/** Paints what `component` has asked to repaint, now, when running under Wine. */
void flush (juce::Component& component);
} // namespace WineRepaints
