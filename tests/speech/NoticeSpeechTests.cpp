#include "editor/speech/NoticeSpeech.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// The strip's text as a screen reader's user hears it, on the window's ticks.
TEST (NoticeSpeech, SaidAsItAppearsOrChangesNeverTwiceInASecondOnceWhileTheDeviceFlaps)
{
    const juce::String stopped = "No audio: the input device stopped", none = "No audio: no audio device is open";
    struct Case
    {
        const char* what;
        std::vector<std::pair<double, juce::String>> shown; // from that time on, in ms
        std::vector<std::pair<double, juce::String>> said;
    };
    // A device that keeps reopening and failing: the strip shows for a second or two, then clears
    // for a second or two while the watch tries again, for as long as it fails.
    std::vector<std::pair<double, juce::String>> flapping;
    for (double t = 0; t < 40000; t += 3000)
    {
        flapping.emplace_back (t, stopped);
        flapping.emplace_back (t + 2000, "");
    }
    const Case cases[] = {
        { "appears and stays", { { 0, "" }, { 500, stopped } }, { { 500, stopped } } },
        { "comes and goes within a second, twice", { { 0, stopped }, { 250, "" }, { 500, stopped }, { 750, "" } }, { { 0, stopped } } },
        { "changes within a second: said as it stands then", { { 0, stopped }, { 250, none } }, { { 0, stopped }, { 1000, none } } },
        { "changes and goes within a second", { { 0, stopped }, { 250, none }, { 500, "" } }, { { 0, stopped } } },
        { "changes back within a second", { { 0, stopped }, { 250, none }, { 500, stopped } }, { { 0, stopped } } },
        { "a device that flaps: said once", flapping, { { 0, stopped } } },
        { "gone for a few seconds, then back", { { 0, stopped }, { 250, "" }, { 5000, stopped } }, { { 0, stopped } } },
        { "another notice in between: the first is news again",
          { { 0, stopped }, { 1000, "" }, { 2000, none }, { 3000, "" }, { 4000, stopped } },
          { { 0, stopped }, { 2000, none }, { 4000, stopped } } },
        { "gone for half a minute, then back",
          { { 0, stopped }, { 250, "" }, { 31000, stopped } },
          { { 0, stopped }, { 31000, stopped } } },
    };
    for (const auto& c : cases)
    {
        NoticeSpeech speech;
        std::vector<std::pair<double, juce::String>> said;
        size_t next = 0;
        juce::String shown;
        for (double t = 0; t <= 45000; t += 250) // the window's tick, 4 Hz
        {
            while (next < c.shown.size() && c.shown[next].first <= t)
                shown = c.shown[next++].second;
            if (const auto text = speech.update (t, shown); text.isNotEmpty())
                said.emplace_back (t, text);
        }
        EXPECT_EQ (said, c.said) << c.what;
    }
}
