#include "app/SoundServerGraph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Graph = SoundServerGraph;

// A desktop as its sound server describes it: two sinks (the speakers the app plays to, and
// another output) with their monitors, and a microphone; the app's client, and a browser's.
constexpr int app = 4242, browser = 777;
constexpr std::uint32_t speakers = 1, hdmi = 2;
constexpr std::uint32_t speakersMonitor = 10, hdmiMonitor = 11, microphone = 12, unknownSource = 99;
constexpr std::uint32_t appClient = 100, browserClient = 101;

/** The app's streams as PipeWire's ALSA plug-in makes them: each names the process itself. */
Graph::Stream own (std::uint32_t device) { return { device, appClient, app }; }
/** A stream that names no process: its client tells whose it is. */
Graph::Stream ofClient (std::uint32_t device, std::uint32_t client) { return { device, client, std::nullopt }; }
Graph::Stream browsers (std::uint32_t device) { return { device, browserClient, browser }; }

Graph desktop (std::vector<Graph::Stream> captures, std::vector<Graph::Stream> playbacks)
{
    Graph g;
    g.captures = std::move (captures);
    g.playbacks = std::move (playbacks);
    g.sources = { { speakersMonitor, speakers }, { hdmiMonitor, hdmi }, { microphone, Graph::none } };
    g.clients = { { appClient, app }, { browserClient, browser } };
    return g;
}
} // namespace

// Whether the server's graph, as it answers, holds the loop from the app's own output back to its
// own input.
TEST (SoundServerGraph, ALoopIsTheAppsOwnCaptureOnTheMonitorOfItsOwnSink)
{
    struct Case
    {
        const char* name;
        Graph graph;
        bool loop;
    };
    const Case cases[] = {
        { "own capture on the monitor of its own sink", desktop ({ own (speakersMonitor) }, { own (speakers) }), true },
        { "own capture on another sink's monitor", desktop ({ own (hdmiMonitor) }, { own (speakers) }), false },
        { "own capture on a microphone", desktop ({ own (microphone) }, { own (speakers) }), false },
        { "streams known as the app's by their client only",
          desktop ({ ofClient (speakersMonitor, appClient) }, { ofClient (speakers, appClient) }), true },
        { "a stream's own process outranks its client's", desktop ({ { speakersMonitor, appClient, browser } }, { own (speakers) }),
          false },
        { "own capture on its own sink's monitor, a second one on the microphone",
          desktop ({ own (microphone), own (speakersMonitor) }, { own (speakers) }), true },
        { "own capture on a monitor that only the browser plays to",
          desktop ({ own (speakersMonitor) }, { own (hdmi), browsers (speakers) }), false },
        { "a browser's recorder on the app's monitor, the app on the microphone",
          desktop ({ browsers (speakersMonitor), own (microphone) }, { own (speakers) }), false },
        { "a browser that hears itself", desktop ({ browsers (hdmiMonitor) }, { browsers (hdmi), own (speakers) }), false },
        { "own capture on the monitor, nothing played", desktop ({ own (speakersMonitor) }, {}), false },
        { "own capture on a source the server did not list", desktop ({ own (unknownSource) }, { own (speakers) }), false },
        { "a client of another process's streams", desktop ({ ofClient (speakersMonitor, browserClient) }, { own (speakers) }), false },
        { "no streams at all", desktop ({}, {}), false },
        { "no server", Graph {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.graph.inputHearsOutput (app), c.loop) << c.name;
}

// The desktop moves the app's capture back and forth (the microphone unplugged and plugged in again,
// the user choosing the monitor in a mixer): each answer follows where the capture is now.
TEST (SoundServerGraph, FollowsTheCaptureMovedBackAndForth)
{
    struct Step
    {
        std::uint32_t source;
        bool loop;
    };
    const Step steps[] = { { microphone, false },  { speakersMonitor, true }, { microphone, false },
                           { hdmiMonitor, false }, { speakersMonitor, true }, { microphone, false } };
    for (const auto& step : steps)
    {
        const auto graph = desktop ({ own (step.source) }, { own (speakers), browsers (speakers) });
        EXPECT_EQ (graph.inputHearsOutput (app), step.loop) << "capture on source " << step.source;
    }
}
