#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one accommodation for running under Wine.

    On Windows, JUCE 7 keeps a window's repaint requests until the display signals a vertical
    blank: a thread per monitor waits in IDXGIOutput::WaitForVBlank and, each time it returns
    S_OK, the window turns its requests into invalidated areas, which bring WM_PAINT. Wine 8 has
    that call as a stub that fails at once (the thread then sleeps 1 ms and asks again, for ever),
    so under Wine no window repaints after the paint it gets when it is shown, uncovered or
    resized: the editor, and just as much the settings dialog, menus and pop-ups the app opens.

    When Wine is detected at run time (ntdll exports wine_get_version, which Windows' ntdll does
    not), flush() hands over the repaint requests of every window the app has on the desktop.
    Anywhere else, real Windows included, it does nothing. */
namespace WineRepaints
{
bool runningUnderWine() noexcept;

/** Under Wine: paints now what every window of the app (the editor's, dialogs, menus, pop-ups)
    has asked to repaint. Call it on the message thread, at the frame rate. */
void flush();
} // namespace WineRepaints
