#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Painting that does not wait for ever on the display's vertical blank.

    On Windows, JUCE 7 keeps a window's repaint requests until a thread watching the monitor sees
    a vertical blank. Where that signal fails or never comes (the wait fails, the monitor has no
    output the graphics driver lists, the output went away, a compatibility layer lacks the call),
    the window stands still at its last frame: the editor, and as much the settings dialog, menus
    and pop-ups of the app. Elsewhere the signal is the platform's repaint timer and always comes.

    The editor notes each vertical blank that reaches it; at each of its ticks, once none has come
    for `maxGapMs`, tick() hands over the pending repaints of every window of the app itself. While
    vertical blanks come, it does nothing. */
class RepaintFallback
{
public:
    /** `flush` paints what is pending; by default every window's pending repaints, now. */
    explicit RepaintFallback (juce::Component& editor, double nowMs, std::function<void()> flush = flushAllWindows);

    /** A vertical blank reached the editor at the clock reading `nowMs` (ms). */
    void noteVBlank (double nowMs) noexcept { lastVBlankMs = nowMs; }

    /** Called at each display tick; flushes when no vertical blank has come for `maxGapMs`.
        Returns whether it did. */
    bool tick (double nowMs);

    /** Paints now what every window of the app (the editor's, dialogs, menus, pop-ups) has asked
        to repaint. Call it on the message thread. */
    static void flushAllWindows();

    static constexpr double maxGapMs = 100.0; // six frames at 60 Hz

private:
    std::function<void()> flush;
    double lastVBlankMs;
    juce::VBlankAttachment vblank;
};
