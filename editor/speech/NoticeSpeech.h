#pragma once

#include "ReadingAnnouncer.h"

#include <juce_core/juce_core.h>

/** When the standalone window's notice strip is said to a screen reader's user: as it appears
    or changes, but never two within a second (as no two readings are), so that a notice that
    comes and goes, or changes, within a second is said once, as it stands then. The same text is
    said again only once the strip has stayed empty for half a minute (or after another notice was
    said): a device that keeps reopening and failing clears the strip for a second or two between
    failures (the watch tries it again two seconds after each attempt), and its notice, said once,
    would otherwise come again every few seconds for as long as it fails. Half a minute of audio is
    a device that worked, and its failing again is news. Driven by its owner's clock. */
class NoticeSpeech
{
public:
    /** One look at the strip's text (empty: no strip) at the time `nowMs`, in ms; returns what is
        to be said now, or nothing. */
    juce::String update (double nowMs, const juce::String& shown)
    {
        if (shown.isEmpty())
        {
            if (! empty)
                emptySinceMs = nowMs;
            empty = true;
            if (nowMs - emptySinceMs >= quietMs)
                said.clear();
            return {};
        }

        empty = false;
        if (shown == said || nowMs - saidMs < ReadingAnnouncer::minGapMs)
            return {};
        said = shown;
        saidMs = nowMs;
        return said;
    }

    static constexpr double quietMs = 30000.0; // empty this long, the same notice is news again

private:
    juce::String said;
    double saidMs = -1e9;
    bool empty = true;
    double emptySinceMs = 0.0;
};
