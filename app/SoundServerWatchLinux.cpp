#include "SoundServerWatch.h"

#include "SoundServerGraph.h"

// Only libpulse's declarations: the library itself is loaded at run time, so that the app starts
// where it is not installed.
#include <pulse/pulseaudio.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <type_traits>

// Linux: the desktop's sound server, PulseAudio or PipeWire's PulseAudio server, is asked through
// libpulse's introspection. A threaded main loop of libpulse's own holds the connection; every
// callback below runs on its thread, with its lock held.

namespace
{
/** libpulse's functions used here, looked up by name, each with the type its header declares. */
struct Pulse
{
    decltype (&pa_threaded_mainloop_new) mainloopNew = nullptr;
    decltype (&pa_threaded_mainloop_start) mainloopStart = nullptr;
    decltype (&pa_threaded_mainloop_stop) mainloopStop = nullptr;
    decltype (&pa_threaded_mainloop_free) mainloopFree = nullptr;
    decltype (&pa_threaded_mainloop_lock) lock = nullptr;
    decltype (&pa_threaded_mainloop_unlock) unlock = nullptr;
    decltype (&pa_threaded_mainloop_get_api) api = nullptr;
    decltype (&pa_context_new) contextNew = nullptr;
    decltype (&pa_context_set_state_callback) onState = nullptr;
    decltype (&pa_context_set_subscribe_callback) onEvent = nullptr;
    decltype (&pa_context_connect) connect = nullptr;
    decltype (&pa_context_disconnect) disconnect = nullptr;
    decltype (&pa_context_unref) contextUnref = nullptr;
    decltype (&pa_context_get_state) state = nullptr;
    decltype (&pa_context_subscribe) subscribe = nullptr;
    decltype (&pa_context_get_client_info_list) clients = nullptr;
    decltype (&pa_context_get_source_output_info_list) captures = nullptr;
    decltype (&pa_context_get_sink_input_info_list) playbacks = nullptr;
    decltype (&pa_context_get_source_info_list) sources = nullptr;
    decltype (&pa_operation_unref) operationUnref = nullptr;
    decltype (&pa_proplist_gets) property = nullptr;

    /** Loads the library; false where it is missing or lacks a function. It stays loaded for the
        rest of the process: its threads may outlive a watch by a moment. */
    bool load()
    {
        void* library = dlopen ("libpulse.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr)
            return false;

        int missing = 0;
        const auto find = [&] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));
            missing += function == nullptr ? 1 : 0;
        };
        find (mainloopNew, "pa_threaded_mainloop_new");
        find (mainloopStart, "pa_threaded_mainloop_start");
        find (mainloopStop, "pa_threaded_mainloop_stop");
        find (mainloopFree, "pa_threaded_mainloop_free");
        find (lock, "pa_threaded_mainloop_lock");
        find (unlock, "pa_threaded_mainloop_unlock");
        find (api, "pa_threaded_mainloop_get_api");
        find (contextNew, "pa_context_new");
        find (onState, "pa_context_set_state_callback");
        find (onEvent, "pa_context_set_subscribe_callback");
        find (connect, "pa_context_connect");
        find (disconnect, "pa_context_disconnect");
        find (contextUnref, "pa_context_unref");
        find (state, "pa_context_get_state");
        find (subscribe, "pa_context_subscribe");
        find (clients, "pa_context_get_client_info_list");
        find (captures, "pa_context_get_source_output_info_list");
        find (playbacks, "pa_context_get_sink_input_info_list");
        find (sources, "pa_context_get_source_info_list");
        find (operationUnref, "pa_operation_unref");
        find (property, "pa_proplist_gets");
        dlclose (library); // the count taken back; RTLD_NODELETE keeps it loaded
        return missing == 0;
    }
};

std::optional<int> processIdIn (const Pulse& pulse, const pa_proplist* properties)
{
    const char* text = properties != nullptr ? pulse.property (properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    const long id = std::strtol (text, &end, 10);
    return *end == '\0' ? std::optional<int> (static_cast<int> (id)) : std::nullopt;
}
} // namespace

struct SoundServerWatch::Native
{
    explicit Native (std::function<void (bool)> c) : changed (std::move (c))
    {
        if (! pulse.load() || (mainloop = pulse.mainloopNew()) == nullptr)
            return;
        connect();
        if (pulse.mainloopStart (mainloop) < 0)
        {
            dropContext();
            pulse.mainloopFree (mainloop);
            mainloop = nullptr;
        }
    }

    ~Native()
    {
        if (mainloop == nullptr)
            return;
        pulse.mainloopStop (mainloop); // joins its thread: no callback runs after this
        dropContext();
        pulse.mainloopFree (mainloop);
    }

    void tick()
    {
        if (mainloop == nullptr)
            return;
        const auto now = std::chrono::steady_clock::now();
        pulse.lock (mainloop);
        if (lost && now >= nextConnect)
        {
            dropContext();
            connect();
        }
        pulse.unlock (mainloop);
    }

private:
    static constexpr auto reconnectInterval = std::chrono::seconds (5);

    // Main loop's thread (or before it starts, or with its lock held).
    void connect()
    {
        lost = false;
        nextConnect = std::chrono::steady_clock::now() + reconnectInterval;
        context = pulse.contextNew (pulse.api (mainloop), "Orvane");
        if (context == nullptr)
        {
            lost = true;
            return;
        }
        pulse.onState (context, onState, this);
        pulse.onEvent (context, onEvent, this);
        // No server is started for the app: where none runs, there is nothing to ask.
        if (pulse.connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost = true;
    }

    void dropContext()
    {
        if (context == nullptr)
            return;
        pulse.onState (context, nullptr, nullptr);
        pulse.onEvent (context, nullptr, nullptr);
        pulse.disconnect (context);
        pulse.contextUnref (context);
        context = nullptr;
        asked = 0;
        askAgain = false;
    }

    static void onState (pa_context* c, void* self)
    {
        auto& watch = *static_cast<Native*> (self);
        switch (watch.pulse.state (c))
        {
            case PA_CONTEXT_READY:
            {
                const auto mask =
                    static_cast<pa_subscription_mask_t> (PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                         PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CLIENT);
                watch.finish (watch.pulse.subscribe (c, mask, nullptr, nullptr));
                watch.ask();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // The server went (its audio with it): nothing is known of a loop any more.
                watch.lost = true;
                watch.report (false);
                break;
            default:
                break;
        }
    }

    static void onEvent (pa_context*, pa_subscription_event_type_t, uint32_t, void* self) { static_cast<Native*> (self)->ask(); }

    /** Asks for the whole graph afresh: the app's streams may have come, gone or moved. A change
        while the answers are coming in asks again once they are in. */
    void ask()
    {
        if (asked > 0)
        {
            askAgain = true;
            return;
        }
        building = {};
        asked = 4;
        finishOrAnswered (pulse.clients (context, onClient, this));
        finishOrAnswered (pulse.captures (context, onCapture, this));
        finishOrAnswered (pulse.playbacks (context, onPlayback, this));
        finishOrAnswered (pulse.sources (context, onSource, this));
    }

    void finish (pa_operation* operation)
    {
        if (operation != nullptr)
            pulse.operationUnref (operation);
    }

    void finishOrAnswered (pa_operation* operation)
    {
        if (operation != nullptr)
            pulse.operationUnref (operation);
        else
            answered();
    }

    /** One of the four lists is complete (or failed). */
    void answered()
    {
        if (--asked > 0)
            return;
        report (building.inputHearsOutput (static_cast<int> (getpid())));
        if (askAgain)
        {
            askAgain = false;
            ask();
        }
    }

    void report (bool loop)
    {
        if (loop == reported)
            return;
        reported = loop;
        changed (loop);
    }

    static void onClient (pa_context*, const pa_client_info* info, int eol, void* self)
    {
        auto& watch = *static_cast<Native*> (self);
        if (eol != 0)
            return watch.answered();
        watch.building.clients.push_back ({ info->index, processIdIn (watch.pulse, info->proplist) });
    }

    static void onCapture (pa_context*, const pa_source_output_info* info, int eol, void* self)
    {
        auto& watch = *static_cast<Native*> (self);
        if (eol != 0)
            return watch.answered();
        watch.building.captures.push_back ({ info->source, info->client, processIdIn (watch.pulse, info->proplist) });
    }

    static void onPlayback (pa_context*, const pa_sink_input_info* info, int eol, void* self)
    {
        auto& watch = *static_cast<Native*> (self);
        if (eol != 0)
            return watch.answered();
        watch.building.playbacks.push_back ({ info->sink, info->client, processIdIn (watch.pulse, info->proplist) });
    }

    static void onSource (pa_context*, const pa_source_info* info, int eol, void* self)
    {
        auto& watch = *static_cast<Native*> (self);
        if (eol != 0)
            return watch.answered();
        watch.building.sources.push_back ({ info->index, info->monitor_of_sink });
    }

    const std::function<void (bool)> changed;
    Pulse pulse;
    pa_threaded_mainloop* mainloop = nullptr;

    // With the main loop's lock held.
    pa_context* context = nullptr;
    bool lost = false; // the connection failed or ended: made again by `tick`
    std::chrono::steady_clock::time_point nextConnect {};
    int asked = 0; // lists still to come in
    bool askAgain = false;
    SoundServerGraph building;
    bool reported = false;
};

SoundServerWatch::SoundServerWatch (std::function<void (bool)> changed) : native (std::make_unique<Native> (std::move (changed))) {}

SoundServerWatch::~SoundServerWatch() = default;

void SoundServerWatch::tick() { native->tick(); }
