// INITGUID before the first include of Windows' audio headers: this file defines the GUIDs and
// property keys it uses, as those headers name them.
#include <windows.h>

#include <initguid.h>

#include "Endpoints.h"

#include "../DoubleSupport.h"
#include "AudioClient.h"

#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace AudioEndpointDouble
{
// Holds the endpoint table and runs the thread that drives it. startClockOnce leads to startClock,
// which sets up the lock, opens the recordings, takes a first reading of the control folder and
// then creates the clock thread. That thread serves the clients tick by tick and, when a folder is
// set, calls readControl and writeStats between ticks. readControl reads the files without the
// lock, applies the changes under it, and gathers the resulting sink calls in a Delivery made once
// the lock is left. Shared state is atomic or guarded by `lock`, so startClockOnce has to run
// before a Locked is made.
Endpoint endpoints[4] = {
    { "usb-in", L"{0.0.1.00000000}.{6f72766e-5553-4220-696e-000000000001}", L"Microphone (USB Audio Interface)", L"Microphone",
      L"USB Audio Interface", L"{6f72766e-5553-4220-696e-000000000001}", eCapture },
    { "builtin-in", L"{0.0.1.00000000}.{6f72766e-4255-494c-5420-000000000002}", L"Microphone (Built-in Audio)", L"Microphone",
      L"Built-in Audio", L"{6f72766e-4255-494c-5420-000000000002}", eCapture },
    { "usb-out", L"{0.0.0.00000000}.{6f72766e-5553-4220-6f75-000000000003}", L"Speakers (USB Audio Interface)", L"Speakers",
      L"USB Audio Interface", L"{6f72766e-5553-4220-6f75-000000000003}", eRender },
    { "builtin-out", L"{0.0.0.00000000}.{6f72766e-4255-494c-5420-000000000004}", L"Speakers (Built-in Audio)", L"Speakers",
      L"Built-in Audio", L"{6f72766e-4255-494c-5420-000000000004}", eRender },
};

DWORD mixRate = defaultRate;
CRITICAL_SECTION lock;
Counts counts;
std::vector<IMMNotificationClient*> notificationSinks;

namespace
{
constexpr int ticksPerPeriod = 10; // the clock's ticks are of 1 ms
// Five periods of 10 ms give a reading every 50 ms.
constexpr int periodsPerControlRead = 5;
// 25 periods are 250 ms. As this is a multiple of periodsPerControlRead, each writing follows a
// reading in the same pass of the clock and shows what that reading changed.
constexpr int periodsPerStats = 25;

wchar_t folder[MAX_PATH];
bool controlled = false;
// Spares the clock a search of the table at each tick. readControl works it out afresh each time,
// so it drops when the last fast endpoint leaves the list.
bool anyFast = false; // guarded by `lock`
} // namespace

Endpoint* defaultEndpoint (EDataFlow flow)
{
    // The order of the table decides: with both outputs plugged in usb-out wins, with usb-out
    // unplugged builtin-out does. Invalidated, hung and inactive endpoints still count, as
    // `unplugged` is the one flag looked at.
    for (auto& e : endpoints)
        if (e.flow == flow && plugged (e))
            return &e;
    return nullptr;
}

WAVEFORMATEXTENSIBLE mixFormatOf (const Endpoint& e)
{
    WAVEFORMATEXTENSIBLE format {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = e.channels;
    format.Format.nSamplesPerSec = mixRate;
    format.Format.wBitsPerSample = 32;
    // A frame is one 4-byte float per channel: 8 bytes in stereo, so 48000 Hz gives 384000 bytes
    // per second below; in mono 4 and 192000.
    format.Format.nBlockAlign = static_cast<WORD> (4 * e.channels);
    format.Format.nAvgBytesPerSec = mixRate * format.Format.nBlockAlign;
    // 40 - 18 = 22 bytes of extension, the least that isFloat and isPcm accept before they look at
    // SubFormat.
    format.Format.cbSize = sizeof (WAVEFORMATEXTENSIBLE) - sizeof (WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = e.channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format;
}

WAVEFORMATEX* mixFormatCopy (const Endpoint& e)
{
    // The caller owns the copy and frees it with CoTaskMemFree; it is null when memory runs out.
    auto* copy = static_cast<WAVEFORMATEXTENSIBLE*> (CoTaskMemAlloc (sizeof (WAVEFORMATEXTENSIBLE)));
    if (copy != nullptr)
    {
        // Rate and channel count are read under one lock, so a control reading in between cannot
        // mix the old rate with the new channels.
        Locked locked;
        *copy = mixFormatOf (e);
    }
    return reinterpret_cast<WAVEFORMATEX*> (copy);
}

bool isFloat (const WAVEFORMATEX& format)
{
    if (format.wBitsPerSample != 32)
        return false;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return true;
    // cbSize is checked before the cast: a header with a shorter extension has no SubFormat, and
    // reading it would run past the caller's structure.
    return format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22 &&
           reinterpret_cast<const WAVEFORMATEXTENSIBLE&> (format).SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

bool isPcm (const WAVEFORMATEX& format)
{
    // The sample size is left open here, unlike in isFloat, so a caller that depends on 16, 24 or
    // 32 bits checks wBitsPerSample itself.
    return format.wFormatTag == WAVE_FORMAT_PCM ||
           (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22 &&
            reinterpret_cast<const WAVEFORMATEXTENSIBLE&> (format).SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
}

wchar_t* copyToTaskMemory (const wchar_t* text)
{
    // The terminating null is counted too: "Speakers" takes 9 characters, 18 bytes. `text` must
    // not be null.
    const auto bytes = (wcslen (text) + 1) * sizeof (wchar_t);
    auto* copy = static_cast<wchar_t*> (CoTaskMemAlloc (bytes));
    if (copy != nullptr)
        memcpy (copy, text, bytes);
    return copy;
}

LONGLONG now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter (&counter);
    return counter.QuadPart;
}

//==============================================================================
void Delivery::deviceCall (DeviceCall call)
{
    // Runs under the lock because it walks notificationSinks. `call` is taken by value, so callers
    // leave its sink null and each queued copy gets its own.
    for (auto* sink : notificationSinks)
    {
        // One reference per queued call, not per sink, to match the Release after each call in
        // deliver. A sink unregistered in between therefore stays alive, and still gets the call.
        sink->AddRef();
        call.sink = sink;
        deviceCalls.push_back (call);
    }
}

// Made without the lock, since a sink may wait for another thread that needs it. The lists are not
// emptied and each entry's reference is given back here, so a Delivery is delivered once. Device
// calls go first, then disconnects, then state changes, whatever order they were gathered in.
void Delivery::deliver()
{
    for (auto& call : deviceCalls)
    {
        switch (call.kind)
        {
            case DeviceCall::state:
                call.sink->OnDeviceStateChanged (call.id, call.newState);
                break;
            case DeviceCall::defaultDevice:
                call.sink->OnDefaultDeviceChanged (call.flow, call.role, call.id);
                break;
            case DeviceCall::property:
                call.sink->OnPropertyValueChanged (call.id, PKEY_AudioEngine_DeviceFormat);
                break;
        }
        call.sink->Release();
        // Counted after the call has returned, so a test that sees the new number knows the sink
        // has finished with it.
        ++counts.notificationsMade;
    }
    for (auto& [sink, reason] : disconnects)
    {
        sink->OnSessionDisconnected (reason);
        sink->Release();
        ++counts.disconnectsMade;
    }
    for (auto& [sink, state] : stateChanges)
    {
        sink->OnStateChanged (state);
        sink->Release();
        ++counts.stateChangesMade;
    }
}

//==============================================================================
// The control files, read by the clock thread.
namespace
{
// Finds `key` as a whole word: in "usb-in2 usb-in" the first hit is followed by '2' and passed
// over, the second ends at the terminating null and counts.
bool listed (const char* list, const char* key)
{
    const auto length = strlen (key);
    for (auto* at = list; (at = strstr (at, key)) != nullptr; at += length)
        if ((at == list || isspace (static_cast<unsigned char> (at[-1]))) &&
            (at[length] == 0 || isspace (static_cast<unsigned char> (at[length]))))
            return true;
    return false;
}

// The frames of a burst that the `bursts` lines give the endpoint, or 0.
UINT32 burstFramesOf (const char* lines, const char* key)
{
    char name[32];
    unsigned long frames = 0;
    // Steps to the next line feed and past it, or stops at the terminating null when the last line
    // has none. The first line that fits the key with at most 65536 frames wins; one asking for
    // more is passed over and the search goes on.
    for (auto* line = lines; *line != 0; line += strcspn (line, "\n"), line += *line == '\n' ? 1 : 0)
        if (sscanf (line, "%31s %lu", name, &frames) == 2 && strcmp (name, key) == 0 && frames <= 65536)
            return static_cast<UINT32> (frames);
    return 0;
}

// The source of a capture endpoint from its file's line (outside the lock: a file is read).
void readSource (Endpoint& e)
{
    char line[128];
    if (! DoubleSupport::readFile (folder, std::wstring (e.key, e.key + strlen (e.key)).c_str(), line, sizeof (line)))
        strcpy (line, "silence");
    {
        Locked locked;
        // An unchanged line ends the work here, so a sample file is not loaded again at every
        // reading. Lines are compared, not file contents: new samples under the same name go
        // unnoticed until the line changes.
        if (strcmp (line, e.sourceLine) == 0)
            return;
    }

    auto source = Source::silence;
    double hz = 0, amplitude = 0.5, hz2 = -1;
    std::vector<float> samples;
    char name[100];
    // One number is enough: "tone 440" keeps amplitude 0.5 and leaves hz2 at -1, which then
    // becomes 440 for every channel. "tone 440 0.25 880" sets all three. A line that is neither a
    // tone nor a file counts as silence.
    if (sscanf (line, "tone %lf %lf %lf", &hz, &amplitude, &hz2) >= 1)
    {
        source = Source::tone;
        if (hz2 < 0)
            hz2 = hz;
    }
    else if (sscanf (line, "file %99s", name) == 1)
    {
        source = Source::file;
        wchar_t path[MAX_PATH], wideName[100];
        mbstowcs (wideName, name, 100);
        DoubleSupport::pathOf (folder, wideName, path);
        const auto file = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        // Neither the source nor sourceLine has been touched yet, so the endpoint goes on with
        // what it had and the next comparison still sees a new line.
        if (file == INVALID_HANDLE_VALUE)
            return; // not there yet: tried again at the next reading
        LARGE_INTEGER size;
        // The limit of 256 MiB keeps the byte count within ReadFile's DWORD. A larger file leaves
        // `samples` empty.
        if (GetFileSizeEx (file, &size) && size.QuadPart < (1 << 28))
        {
            // Whole samples only: a file of 10 bytes gives 2, and its last 2 bytes are dropped.
            samples.resize (static_cast<size_t> (size.QuadPart) / 4);
            DWORD read = 0;
            if (! ReadFile (file, samples.data(), static_cast<DWORD> (samples.size() * 4), &read, nullptr))
                read = 0;
            // Cut to what really arrived, so a file that shrank or failed to read leaves no
            // made-up zeros in the loop.
            samples.resize (read / 4);
        }
        CloseHandle (file);
    }

    // The file has been read by now, so clients wait just for the assignments. The old samples end
    // up in the local vector, which is freed after the lock is left.
    Locked locked;
    e.source = source;
    e.hz = hz;
    e.hz2 = hz2;
    e.amplitude = amplitude;
    e.samples.swap (samples);
    strcpy (e.sourceLine, line);
}

// The endpoint's clients, under the lock, told that their stream is gone for `reason`.
void disconnectClients (Endpoint& e, Delivery& delivery, AudioSessionDisconnectReason reason)
{
    // Clients of all endpoints share one list, so each is matched by the address of its endpoint.
    for (auto* client : clients)
        if (&client->endpoint == &e)
            client->disconnect (delivery, reason);
}

void readControl()
{
    char unplugged[256] = "", invalidated[256] = "", hung[256] = "", inactive[256] = "", mono[256] = "", fast[256] = "", rateText[32] = "";
    DoubleSupport::readFile (folder, L"unplugged", unplugged, sizeof (unplugged));
    DoubleSupport::readFile (folder, L"hung", hung, sizeof (hung));
    DoubleSupport::readFile (folder, L"invalidated", invalidated, sizeof (invalidated));
    DoubleSupport::readFile (folder, L"inactive", inactive, sizeof (inactive));
    DoubleSupport::readFile (folder, L"mono", mono, sizeof (mono));
    DoubleSupport::readFile (folder, L"fast", fast, sizeof (fast));
    char bursts[256] = "";
    DoubleSupport::readFile (folder, L"bursts", bursts, sizeof (bursts));
    // Starts from the default, not from the rate in force, so removing the file or writing a value
    // outside 8000 to 384000 brings 48000 back.
    DWORD rate = defaultRate;
    if (DoubleSupport::readFile (folder, L"rate", rateText, sizeof (rateText)))
    {
        const auto value = strtoul (rateText, nullptr, 10);
        if (value >= 8000 && value <= 384000)
            rate = static_cast<DWORD> (value);
    }
    for (auto& e : endpoints)
    {
        // `hung` is atomic and set ahead of the lock, so calls being held up can go on without
        // waiting for the rest of this reading.
        e.hung = listed (hung, e.key);
        if (e.flow == eCapture)
            readSource (e);
    }

    Delivery delivery;
    {
        Locked locked;
        // The defaults before any change, to be compared below once all the plugs have been moved.
        // Unplugging one endpoint while another returns thus gives one change per direction, not
        // two.
        Endpoint* defaults[2] = { defaultEndpoint (eRender), defaultEndpoint (eCapture) };

        anyFast = false;
        for (auto& e : endpoints)
        {
            const auto nowUnplugged = listed (unplugged, e.key);
            // Acts on a change alone; a key that stays in the file is not reported again every 50
            // ms.
            if (nowUnplugged != e.unplugged)
            {
                e.unplugged = nowUnplugged;
                if (nowUnplugged)
                {
                    ++e.generation;
                    disconnectClients (e, delivery, DisconnectReasonDeviceRemoval);
                }
                delivery.deviceCall ({ nullptr, Delivery::DeviceCall::state, e.id,
                                       static_cast<DWORD> (nowUnplugged ? DEVICE_STATE_NOTPRESENT : DEVICE_STATE_ACTIVE), eRender,
                                       eConsole });
            }

            const auto nowInvalidated = listed (invalidated, e.key);
            // The generation advances on the way in and not on the way out, so clients from before
            // stay dead while new ones take the current number.
            if (nowInvalidated != e.invalidated)
            {
                e.invalidated = nowInvalidated;
                if (nowInvalidated)
                    ++e.generation;
            }

            const auto nowInactive = listed (inactive, e.key);
            // The generation is left as it is, since these clients are to run on later.
            if (nowInactive != e.inactive)
            {
                e.inactive = nowInactive;
                for (auto* client : clients)
                    if (&client->endpoint == &e)
                        client->reportState (delivery, nowInactive ? AudioSessionStateInactive : AudioSessionStateActive);
            }

            e.fast = listed (fast, e.key);
            anyFast = anyFast || e.fast;
            e.burstFrames = burstFramesOf (bursts, e.key);
        }

        // If the last endpoint of a direction went, `now` is null and the sinks get a null id.
        // Each of the three roles is reported by itself, so one change queues three calls per
        // sink.
        for (const auto flow : { eRender, eCapture })
            if (auto* now = defaultEndpoint (flow); now != defaults[flow])
                for (const auto role : { eConsole, eMultimedia, eCommunications })
                    delivery.deviceCall (
                        { nullptr, Delivery::DeviceCall::defaultDevice, now != nullptr ? now->id : nullptr, 0, flow, role });

        // A new mix format, of every endpoint at a new rate, or of one that turns mono or stereo.
        const auto rateChanged = rate != mixRate;
        // The comparison above has to come first, as this line overwrites the old rate.
        mixRate = rate;
        for (auto& e : endpoints)
        {
            const WORD channels = listed (mono, e.key) ? 1 : 2;
            // A new rate reaches all four endpoints, a mono change just the one concerned. Rate
            // and channels changing together still advance the generation once.
            if (rateChanged || channels != e.channels)
            {
                e.channels = channels;
                ++e.generation;
                delivery.deviceCall ({ nullptr, Delivery::DeviceCall::property, e.id, 0, eRender, eConsole });
                disconnectClients (e, delivery, DisconnectReasonFormatChanged);
            }
        }
    }
    // The block above has ended and with it the lock, as deliver needs.
    delivery.deliver();
}

void writeStats()
{
    char text[1024];
    int started = 0;
    std::string states;
    Endpoint *defaultCapture, *defaultRender;
    DWORD rate;
    {
        // States, defaults and rate are taken in one go so that they agree with each other. The
        // counters are atomics read later and may be a moment newer.
        Locked locked;
        for (auto* client : clients)
            started += client->started && client->working() ? 1 : 0;
        // The first condition that holds is named: an endpoint that is both unplugged and hung
        // shows as notpresent.
        for (auto& e : endpoints)
            states += std::string (e.key) + (e.unplugged     ? " notpresent\n"
                                             : e.invalidated ? " invalidated\n"
                                             : e.hung        ? " hung\n"
                                             : e.inactive    ? " inactive\n"
                                                             : " active\n");
        defaultCapture = defaultEndpoint (eCapture);
        defaultRender = defaultEndpoint (eRender);
        rate = mixRate;
    }
    snprintf (text, sizeof (text),
              "rate %lu\nclients %ld\nstarted %d\ncapture_buffers %lld\nrender_buffers %lld\noverruns %lld\nstarved_frames %lld\n"
              "lost_frames %lld\nfailed_padding %lld\n"
              "failed_get_buffer %lld\nfailed_calls %lld\nnotifications %lld\ndisconnects %lld\nstate_changes %lld\n%sdefault_capture %s\n"
              "default_render %s\n",
              static_cast<unsigned long> (rate), counts.liveClients.load(), started, counts.captureBuffers.load(),
              counts.renderBuffers.load(), counts.overruns.load(), counts.starvedFrames.load(), counts.lostFrames.load(),
              counts.failedPadding.load(), counts.failedGetBuffer.load(), counts.failedCalls.load(), counts.notificationsMade.load(),
              counts.disconnectsMade.load(), counts.stateChangesMade.load(), states.c_str(),
              defaultCapture != nullptr ? defaultCapture->key : "none", defaultRender != nullptr ? defaultRender->key : "none");
    DoubleSupport::writeFile (folder, L"stats", text);
}

// The clock: a tick every millisecond of the performance counter from the thread's start, of which
// every tenth (a period) serves every started stream; the others serve only the streams of a fast
// endpoint, and are skipped while there is none.
DWORD WINAPI clock (void*)
{
    LARGE_INTEGER frequencyValue;
    QueryPerformanceFrequency (&frequencyValue);
    const auto frequency = frequencyValue.QuadPart;
    const auto start = now();
    // Ticks are numbered from the start rather than timed from the last one, so a late wake-up
    // does not add up: tick 500 is due 500 ms after the start whatever happened before.
    for (long long tick = 1;; ++tick)
    {
        bool fastNow;
        {
            Locked locked;
            fastNow = anyFast;
        }
        // Rounds up to the next period: 11 becomes (11 + 9) / 10 * 10 = 20, while 20 stays 20. A
        // fast endpoint is thus first noticed after the period being waited for.
        if (! fastNow)
            tick = (tick + ticksPerPeriod - 1) / ticksPerPeriod * ticksPerPeriod;

        const auto due = start + tick * frequency / (100 * ticksPerPeriod);
        // Sleeps at least 1 ms, as Sleep (0) would spin. With a 10 MHz counter, 25000 counts left
        // make 2 ms, then 1 ms for the rest. A clock that has fallen behind skips the loop and
        // runs ticks back to back until it has caught up.
        for (LONGLONG left; (left = due - now()) > 0;)
            Sleep (static_cast<DWORD> (std::max<LONGLONG> (1, left * 1000 / frequency)));

        const auto period = tick % ticksPerPeriod == 0;
        {
            Locked locked;
            // One time for all clients, taken once the lock is held, so that time spent waiting
            // for it is included and streams advance to the same moment.
            const auto time = now();
            for (auto* client : clients)
                if (period || client->endpoint.fast)
                    client->serve (time, frequency);
        }

        // Files are touched on whole periods only, and not at all without a folder. The lock has
        // been left by now, which readControl needs for its reading and its sink calls.
        if (! period || ! controlled)
            continue;
        const auto periods = tick / ticksPerPeriod;
        if (periods % periodsPerControlRead == 0)
            readControl();
        if (periods % periodsPerStats == 0)
            writeStats();
    }
}

BOOL CALLBACK startClock (INIT_ONCE*, void*, void**)
{
    // Comes before everything else here, since readControl and writeStats below already take the
    // lock.
    InitializeCriticalSection (&lock);
    DoubleSupport::controlFolder (L"ORVANE_AUDIO_DOUBLE", folder);
    controlled = folder[0] != 0;
    if (controlled)
    {
        for (auto& e : endpoints)
            if (e.flow == eRender)
            {
                wchar_t name[32], path[MAX_PATH];
                _snwprintf (name, 32, L"%hs.raw", e.key);
                DoubleSupport::pathOf (folder, name, path);
                // CREATE_ALWAYS empties what an earlier run left. Sharing lets a test read or
                // delete the file while it is still being written.
                e.recording = CreateFileW (path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
                _snwprintf (name, 32, L"%hs.starved", e.key);
                DoubleSupport::pathOf (folder, name, path);
                e.starvedLog = CreateFileW (path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            }
        // Done before the thread exists, so whoever waits in startClockOnce finds the test's state
        // already in force, and a stats file to read.
        readControl();
        writeStats();
    }

    // The thread runs this DLL's code until the process ends, so the DLL stays loaded until then.
    HMODULE self;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, reinterpret_cast<LPCWSTR> (&clock), &self);
    if (const auto thread = CreateThread (nullptr, 0, clock, nullptr, 0, nullptr))
    {
        SetThreadPriority (thread, THREAD_PRIORITY_TIME_CRITICAL);
        // Closes just the handle; the thread runs on.
        CloseHandle (thread);
    }
    return TRUE;
}
} // namespace

void startClockOnce()
{
    // Threads that arrive together wait until the first has finished startClock, so none gets past
    // here with the lock not yet set up.
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce (&once, startClock, nullptr, nullptr);
}
} // namespace AudioEndpointDouble
