#pragma once

#include <cstdint>
#include <optional>
#include <vector>

/** What a desktop's sound server (PulseAudio, or PipeWire's PulseAudio server) says of its graph,
    as far as it matters for whether the app hears its own output: the streams that capture and
    play, the sources (a sink's monitor is one), and the clients behind the streams. Indices are
    the server's own. */
struct SoundServerGraph
{
    static constexpr std::uint32_t none = 0xffffffffu; // the server's "no index"

    struct Stream
    {
        std::uint32_t device = none;       // the source it reads, or the sink it feeds
        std::uint32_t client = none;       // the client that made it
        std::optional<int> processId = {}; // the stream's own application.process.id, if it has one
    };

    struct Source
    {
        std::uint32_t index = none;
        std::uint32_t monitorOf = none; // the sink whose monitor it is; `none` for a microphone
    };

    struct Client
    {
        std::uint32_t index = none;
        std::optional<int> processId = {}; // its application.process.id
    };

    std::vector<Stream> captures;  // source outputs
    std::vector<Stream> playbacks; // sink inputs
    std::vector<Source> sources;
    std::vector<Client> clients;

    /** Whether a capture stream of the process `processId` reads the monitor of a sink that a
        playback stream of the same process feeds: whatever it plays comes back to it, a loop. A
        stream is the process's when its own properties name the process, or else its client's
        do. */
    bool inputHearsOutput (int processId) const;
};
