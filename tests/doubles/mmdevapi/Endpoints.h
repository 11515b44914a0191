#pragma once

// The audio-endpoint double's endpoints, the state a test gives them through the control folder,
// and the clock that runs their streams.
//
// Four endpoints, each with its id, friendly name (PKEY_Device_FriendlyName) and endpoint GUID
// (PKEY_AudioEndpoint_GUID). A key names each in the control files:
//   usb-in       capture  "Microphone (USB Audio Interface)"
//   builtin-in   capture  "Microphone (Built-in Audio)"
//   usb-out      render   "Speakers (USB Audio Interface)"
//   builtin-out  render   "Speakers (Built-in Audio)"
// The default endpoint of each direction, for every role, is the first of its direction in that
// order that is plugged in. Every endpoint mixes in 32-bit float stereo at the mix rate (mono if a
// test says so); a client may ask for 1 to 8 float channels, and for another rate with
// AUTOCONVERTPCM. Every 10 ms (one period) a clock thread hands each started capture client the
// frames of that period, takes the frames of that period from each started render client, and
// signals their events. A capture buffer holds whole periods as packets; a render buffer that runs
// short plays silence. A render buffer handed out by GetBuffer is followed by guard samples, checked
// when it is released: a client that wrote past the frames it asked for is counted (`overruns`).
//
// Controlled through the folder named by ORVANE_AUDIO_DOUBLE (a Windows path, or a Unix path
// reached through Wine's Z: drive); without it all four endpoints are plugged in, hear silence
// and mix in stereo at 48 kHz. The files are read every 50 ms; a missing file means the default.
//   usb-in, builtin-in
//             what that capture endpoint hears (default silence):
//               tone HZ [AMPLITUDE [HZ2]]
//                                     frame n of a client is AMPLITUDE * sin(2 pi HZ n / rate),
//                                     rounded to a multiple of 2^-23 (floor(x 2^23 + 0.5) / 2^23),
//                                     n counted from the client's first frame (AMPLITUDE 0.5);
//                                     with HZ2, every channel but the first has HZ2 instead;
//                                     for a whole number of hertz n counts modulo the rate
//               file NAME             the folder's file NAME, raw 32-bit floats, one per frame
//                                     for every channel, looped; read when this line appears or
//                                     changes
//               silence
//   usb-out.raw, builtin-out.raw
//             written by the double: everything that render endpoint plays (silence included,
//             while a started client has nothing queued), raw 32-bit float frames as its client
//             gave them (as many channels as the client has), appended as they play.
//   usb-out.starved, builtin-out.starved
//             written by the double: a line "FRAME COUNT" each time that render endpoint played
//             COUNT frames of silence because its started client had too few queued (FRAME in
//             frames of that client from the start of the .raw file), so that a test can tell a gap
//             the client left from one in what it gave.
//   unplugged the keys of the endpoints that are unplugged, separated by white space. Going:
//             the endpoint's state is DEVICE_STATE_NOTPRESENT and it is not enumerated as active;
//             every call on its clients returns AUDCLNT_E_DEVICE_INVALIDATED and their events are
//             no longer signalled; Activate fails the same way; the registered
//             IMMNotificationClients get OnDeviceStateChanged (NOTPRESENT) and, when it was the
//             default, OnDefaultDeviceChanged for each role (the new default's id, or null); each
//             client's registered IAudioSessionEvents gets
//             OnSessionDisconnected (DisconnectReasonDeviceRemoval). Coming back: the state is
//             DEVICE_STATE_ACTIVE again, with OnDeviceStateChanged and OnDefaultDeviceChanged as
//             they apply; clients made before the unplug stay invalidated, as on Windows.
//   invalidated
//             the keys of the endpoints whose clients fail while the endpoint stays listed and
//             active (as after a driver reset): every call on a client of the endpoint returns
//             AUDCLNT_E_DEVICE_INVALIDATED and its events stop, with no notification at all. Taken
//             out of the list, the endpoint makes working clients again; the old ones stay dead.
//   hung      the keys of the endpoints whose driver stops answering: every call on their clients
//             waits until the endpoint is out of the list again, and their events stop meanwhile.
//   inactive  the keys of the endpoints whose sessions are inactive, as Windows reports a session
//             none of whose streams is running: each client's registered IAudioSessionEvents gets
//             OnStateChanged (AudioSessionStateInactive), and GetState says so. Its started
//             streams are not run meanwhile: their events are not signalled, a capture stream
//             gets no frames and a render stream's queued frames are not played (nor recorded),
//             while every call still succeeds; a client made meanwhile is not run either. Out of
//             the list again: OnStateChanged (AudioSessionStateActive), and the streams run on from
//             where they were.
//   mono      the keys of the endpoints that mix in mono, as a USB microphone or a headset's
//             speaker does: the mix format has one channel (SPEAKER_FRONT_CENTER). Their driver
//             also takes the hardware's own integer formats, mono or stereo, at the mix rate, so
//             IsFormatSupported accepts those as they are (S_OK), while for a stereo float format
//             it offers the mono mix format as the nearest (S_FALSE). A change is an external
//             format change of the endpoint, as for `rate`.
//   fast      the keys of the endpoints whose clock runs ten times too fast, as a device with a
//             broken clock: their started streams get a period's frames and events every
//             millisecond instead of every 10 ms. Out of the list again, they run at their rate.
//   bursts    lines "KEY FRAMES": the capture endpoints whose frames come in bursts, as from a
//             driver or a sound server that hands over its own periods (a JACK server's 1024
//             frames, under Wine's ALSA route): a started client gets FRAMES frames at once, as
//             packets of at most a period, each time FRAMES more have come due on its clock, and
//             none in between, while its event is signalled every period as before. Such a
//             client's buffer holds two bursts and a period at least. Read when a client is
//             initialised.
//   rate      the mix rate in Hz (default 48000). A change is an external format change: each
//             client gets OnSessionDisconnected (DisconnectReasonFormatChanged) and is
//             invalidated, and the notification clients get OnPropertyValueChanged
//             (PKEY_AudioEngine_DeviceFormat) for each endpoint.
//   stats     rewritten about every 250 ms (a new file renamed over the old one):
//               rate N              the mix rate in force
//               clients N           audio clients not yet released
//               started N           of them, the ones started and working
//               capture_buffers N   capture GetBuffer calls that handed out frames
//               render_buffers N    render ReleaseBuffer calls that queued frames
//               overruns N          render ReleaseBuffer calls whose client had written past
//                                   the frames its GetBuffer asked for
//               starved_frames N    frames of silence played because a render client had too
//                                   few queued
//               lost_frames N       capture frames lost because a client's buffer was full
//               failed_padding N    GetCurrentPadding calls that failed
//               failed_get_buffer N GetBuffer calls (capture or render) that failed
//               failed_calls N      client calls of any kind that failed
//               notifications N     IMMNotificationClient calls made
//               disconnects N       OnSessionDisconnected calls made
//               state_changes N     OnStateChanged calls made
//               KEY STATE           per endpoint: active, notpresent, invalidated, hung or inactive
//               default_capture KEY, default_render KEY (or none)
// The clock thread, started with the first enumerator, reads the files and makes the calls.

#include <windows.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <utility>
#include <vector>

namespace AudioEndpointDouble
{
constexpr REFERENCE_TIME periodTime = 100000; // 10 ms
constexpr REFERENCE_TIME minimumPeriodTime = 30000;
constexpr DWORD defaultRate = 48000;
constexpr int fastFactor = 10; // how much faster than its rate a `fast` endpoint's clock runs

enum class Source
{
    silence,
    tone,
    file
};

struct Endpoint
{
    Endpoint (const char* k, const wchar_t* i, const wchar_t* n, const wchar_t* d, const wchar_t* in, const wchar_t* g, EDataFlow f) :
        key (k), id (i), name (n), description (d), interfaceName (in), guid (g), flow (f)
    {
    }

    const char* key;
    const wchar_t* id;
    const wchar_t* name;
    const wchar_t* description;
    const wchar_t* interfaceName;
    const wchar_t* guid;
    EDataFlow flow;

    // The state below is guarded by `lock`.
    bool unplugged = false, invalidated = false, inactive = false, fast = false;
    std::atomic<bool> hung { false }; // read without the lock by the calls it holds up
    unsigned generation = 0;          // advanced whenever the endpoint's clients are invalidated
    WORD channels = 2;                // of the mix format
    UINT32 burstFrames = 0;           // a capture endpoint's frames come this many at once (0: each period)

    Source source = Source::silence;
    double hz = 0, hz2 = 0, amplitude = 0;
    std::vector<float> samples; // a `file` source
    char sourceLine[128] = {};

    HANDLE recording = INVALID_HANDLE_VALUE, starvedLog = INVALID_HANDLE_VALUE;
    UINT64 recordedBytes = 0; // of `recording`
};

extern Endpoint endpoints[4];
extern DWORD mixRate; // guarded by `lock`

extern CRITICAL_SECTION lock;

struct Locked
{
    Locked() { EnterCriticalSection (&lock); }
    ~Locked() { LeaveCriticalSection (&lock); }
    Locked (const Locked&) = delete;
    Locked& operator= (const Locked&) = delete;
};

// What the stats file reports.
struct Counts
{
    std::atomic<long long> captureBuffers { 0 }, renderBuffers { 0 }, overruns { 0 }, starvedFrames { 0 }, lostFrames { 0 },
        failedPadding { 0 }, failedGetBuffer { 0 }, failedCalls { 0 }, notificationsMade { 0 }, disconnectsMade { 0 },
        stateChangesMade { 0 };
    std::atomic<long> liveClients { 0 };
};
extern Counts counts;

extern std::vector<IMMNotificationClient*> notificationSinks; // guarded by `lock`, each held

inline bool plugged (const Endpoint& e) { return ! e.unplugged; }

/** The default endpoint of a direction, under the lock: the first plugged in, or null. */
Endpoint* defaultEndpoint (EDataFlow flow);

/** The endpoint's mix format, under the lock. */
WAVEFORMATEXTENSIBLE mixFormatOf (const Endpoint& e);

/** A copy of the endpoint's mix format in task memory, as GetMixFormat hands it out. */
WAVEFORMATEX* mixFormatCopy (const Endpoint& e);

bool isFloat (const WAVEFORMATEX& format);
bool isPcm (const WAVEFORMATEX& format);

wchar_t* copyToTaskMemory (const wchar_t* text);

LONGLONG now();

/** Starts the clock thread (and reads the control folder) once per process. */
void startClockOnce();

// The calls made on notification and session sinks once a change of state has been worked out
// under the lock; made after it is left, each sink held meanwhile.
struct Delivery
{
    struct DeviceCall
    {
        IMMNotificationClient* sink;
        enum
        {
            state,
            defaultDevice,
            property
        } kind;
        const wchar_t* id;
        DWORD newState;
        EDataFlow flow;
        ERole role;
    };
    std::vector<DeviceCall> deviceCalls;
    std::vector<std::pair<IAudioSessionEvents*, AudioSessionDisconnectReason>> disconnects;
    std::vector<std::pair<IAudioSessionEvents*, AudioSessionState>> stateChanges;

    /** Under the lock: `call` for each notification sink. */
    void deviceCall (DeviceCall call);

    /** Outside the lock: every call gathered. */
    void deliver();
};
} // namespace AudioEndpointDouble
