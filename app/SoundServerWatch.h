#pragma once

#include <functional>
#include <memory>

/** Follows what the desktop's sound server says of the app's own streams, and tells its owner
    whether the app's input reads the monitor of the very sink its output plays to
    (SoundServerGraph::inputHearsOutput): the loop that a desktop makes when the last microphone
    goes. The server states it outright, so no probe of the audio is needed to prove it.

    On Linux it asks a PulseAudio server (PipeWire's included) through libpulse, loaded when the
    watch starts, so that the app runs where there is none (SoundServerWatchLinux.cpp); the
    library's own thread runs the conversation, never the message or audio threads. Where no
    server answers, or the library is missing, and on other platforms, it never reports a loop.
    For the standalone app only: a host routes the audio itself. */
class SoundServerWatch
{
public:
    /** `changed` is called, on the watch's own thread, each time the answer changes. */
    explicit SoundServerWatch (std::function<void (bool inputHearsOutput)> changed);
    ~SoundServerWatch();

    /** Message thread, now and then: connects again to a server that went away or was not there,
        at most every few seconds. */
    void tick();

    struct Native; // the platform's part; none where there is no server to ask

private:
    std::unique_ptr<Native> native;
};
