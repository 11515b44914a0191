// mmdevapi.dll for tests under Wine: Windows' audio endpoints as a program sees them through WASAPI,
// with no sound server behind them, so that the framework's WASAPI code runs as on Windows and a
// test decides what the endpoints hear and when they go. An in-process COM server for
// CLSID_MMDeviceEnumerator; loaded only when a run asks for it (WINEDLLOVERRIDES=mmdevapi=n, this
// file beside the program, and the class registered by the DLL's bare name rather than by Wine's
// path in system32: see CMakeLists.txt).
//
// Four endpoints, each with its id, friendly name (PKEY_Device_FriendlyName) and endpoint GUID
// (PKEY_AudioEndpoint_GUID). A key names each in the control files:
//   usb-in       capture  "Microphone (USB Audio Interface)"
//   builtin-in   capture  "Microphone (Built-in Audio)"
//   usb-out      render   "Speakers (USB Audio Interface)"
//   builtin-out  render   "Speakers (Built-in Audio)"
// The default endpoint of each direction, for every role, is the first of its direction in that
// order that is plugged in. Every endpoint mixes in 32-bit float stereo at the mix rate; a client
// may ask for 1 to 8 float channels, and for another rate with AUTOCONVERTPCM. Every 10 ms (one
// period) a clock thread hands each started capture client the frames of that period, takes the
// frames of that period from each started render client, and signals their events. A capture
// buffer holds whole periods as packets; a render buffer that runs short plays silence.
//
// Controlled through the folder named by ORVANE_AUDIO_DOUBLE (a Windows path, or a Unix path
// reached through Wine's Z: drive); without it all four endpoints are plugged in, hear silence
// and mix at 48 kHz. The files are read every 50 ms; a missing file means the default.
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
//             gave them, appended as they play.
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
//               failed_padding N    GetCurrentPadding calls that failed
//               failed_get_buffer N GetBuffer calls (capture or render) that failed
//               failed_calls N      client calls of any kind that failed
//               notifications N     IMMNotificationClient calls made
//               disconnects N       OnSessionDisconnected calls made
//               state_changes N     OnStateChanged calls made
//               KEY STATE           per endpoint: active, notpresent, invalidated, hung or inactive
//               default_capture KEY, default_render KEY (or none)
// The clock thread, started with the first enumerator, reads the files and makes the calls.

#include "../DoubleSupport.h"

#include <windows.h>

#include <initguid.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
constexpr GUID enumeratorClass = { 0xbcde0395, 0xe52f, 0x467c, { 0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e } };
constexpr GUID floatSubtype = { 0x00000003, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 } };
constexpr GUID pcmSubtype = { 0x00000001, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 } };
constexpr PROPERTYKEY friendlyNameKey = { { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 14 };
constexpr PROPERTYKEY deviceDescriptionKey = { { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 2 };
constexpr PROPERTYKEY interfaceNameKey = { { 0x026e516e, 0xb814, 0x414b, { 0x83, 0xcd, 0x85, 0x6d, 0x6f, 0xef, 0x48, 0x22 } }, 2 };
constexpr PROPERTYKEY endpointGuidKey = { { 0x1da5d803, 0xd492, 0x4edd, { 0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e } }, 4 };
constexpr PROPERTYKEY deviceFormatKey = { { 0xf19f064d, 0x082c, 0x4e27, { 0xbc, 0x73, 0x68, 0x82, 0xa1, 0xbb, 0x8e, 0x4c } }, 0 };

constexpr REFERENCE_TIME periodTime = 100000; // 10 ms
constexpr REFERENCE_TIME minimumPeriodTime = 30000;
constexpr int ticksPerControlRead = 5;
constexpr int ticksPerStats = 25;
constexpr DWORD defaultRate = 48000;
constexpr int maxPackets = 64;
constexpr double twoPi = 6.283185307179586476925;

// A tone's sample, in steps of 2^-23: another program's sine, a frame apart in its last bits, gives
// the same.
float toneSample (double amplitude, double hz, UINT64 frame, DWORD rate)
{
    const auto value = amplitude * std::sin (twoPi * hz * static_cast<double> (frame) / rate);
    return static_cast<float> (std::floor (value * 8388608.0 + 0.5) / 8388608.0);
}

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
    bool unplugged = false, invalidated = false, inactive = false;
    std::atomic<bool> hung { false }; // read without the lock by the calls it holds up
    unsigned generation = 0;          // advanced whenever the endpoint's clients are invalidated

    Source source = Source::silence;
    double hz = 0, hz2 = 0, amplitude = 0;
    std::vector<float> samples; // a `file` source
    char sourceLine[128] = {};

    HANDLE recording = INVALID_HANDLE_VALUE;
};

Endpoint endpoints[] = {
    { "usb-in", L"{0.0.1.00000000}.{6f72766e-5553-4220-696e-000000000001}", L"Microphone (USB Audio Interface)", L"Microphone",
      L"USB Audio Interface", L"{6f72766e-5553-4220-696e-000000000001}", eCapture },
    { "builtin-in", L"{0.0.1.00000000}.{6f72766e-4255-494c-5420-000000000002}", L"Microphone (Built-in Audio)", L"Microphone",
      L"Built-in Audio", L"{6f72766e-4255-494c-5420-000000000002}", eCapture },
    { "usb-out", L"{0.0.0.00000000}.{6f72766e-5553-4220-6f75-000000000003}", L"Speakers (USB Audio Interface)", L"Speakers",
      L"USB Audio Interface", L"{6f72766e-5553-4220-6f75-000000000003}", eRender },
    { "builtin-out", L"{0.0.0.00000000}.{6f72766e-4255-494c-5420-000000000004}", L"Speakers (Built-in Audio)", L"Speakers",
      L"Built-in Audio", L"{6f72766e-4255-494c-5420-000000000004}", eRender },
};
constexpr int numEndpoints = 4;

CRITICAL_SECTION lock;
wchar_t folder[MAX_PATH];
bool controlled = false;
DWORD mixRate = defaultRate;

std::atomic<long long> captureBuffers { 0 }, renderBuffers { 0 }, failedPadding { 0 }, failedGetBuffer { 0 }, failedCalls { 0 },
    notificationsMade { 0 }, disconnectsMade { 0 }, stateChangesMade { 0 };
std::atomic<long> liveClients { 0 }, liveObjects { 0 };

struct Locked
{
    Locked() { EnterCriticalSection (&lock); }
    ~Locked() { LeaveCriticalSection (&lock); }
    Locked (const Locked&) = delete;
    Locked& operator= (const Locked&) = delete;
};

bool plugged (const Endpoint& e) { return ! e.unplugged; }

// The default endpoint of a direction: the first plugged in, or null.
Endpoint* defaultEndpoint (EDataFlow flow)
{
    for (auto& e : endpoints)
        if (e.flow == flow && plugged (e))
            return &e;
    return nullptr;
}

wchar_t* copyToTaskMemory (const wchar_t* text)
{
    const auto bytes = (wcslen (text) + 1) * sizeof (wchar_t);
    auto* copy = static_cast<wchar_t*> (CoTaskMemAlloc (bytes));
    if (copy != nullptr)
        memcpy (copy, text, bytes);
    return copy;
}

WAVEFORMATEXTENSIBLE mixFormatAt (DWORD rate)
{
    WAVEFORMATEXTENSIBLE format {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = 8;
    format.Format.nAvgBytesPerSec = rate * 8;
    format.Format.cbSize = sizeof (WAVEFORMATEXTENSIBLE) - sizeof (WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format.SubFormat = floatSubtype;
    return format;
}

WAVEFORMATEX* mixFormatCopy()
{
    auto* copy = static_cast<WAVEFORMATEXTENSIBLE*> (CoTaskMemAlloc (sizeof (WAVEFORMATEXTENSIBLE)));
    if (copy != nullptr)
    {
        Locked locked;
        *copy = mixFormatAt (mixRate);
    }
    return reinterpret_cast<WAVEFORMATEX*> (copy);
}

bool isFloat (const WAVEFORMATEX& format)
{
    if (format.wBitsPerSample != 32)
        return false;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return true;
    return format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22 &&
           reinterpret_cast<const WAVEFORMATEXTENSIBLE&> (format).SubFormat == floatSubtype;
}

bool isPcm (const WAVEFORMATEX& format)
{
    return format.wFormatTag == WAVE_FORMAT_PCM || (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22 &&
                                                    reinterpret_cast<const WAVEFORMATEXTENSIBLE&> (format).SubFormat == pcmSubtype);
}

LONGLONG now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter (&counter);
    return counter.QuadPart;
}

LONGLONG counterFrequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency (&frequency);
    return frequency.QuadPart;
}

//==============================================================================
class Client;
std::vector<Client*> clients;                          // guarded by `lock`
std::vector<IMMNotificationClient*> notificationSinks; // guarded by `lock`, each held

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

    void deviceCall (DeviceCall call)
    {
        for (auto* sink : notificationSinks)
        {
            sink->AddRef();
            call.sink = sink;
            deviceCalls.push_back (call);
        }
    }

    void deliver()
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
                    call.sink->OnPropertyValueChanged (call.id, deviceFormatKey);
                    break;
            }
            call.sink->Release();
            ++notificationsMade;
        }
        for (auto& [sink, reason] : disconnects)
        {
            sink->OnSessionDisconnected (reason);
            sink->Release();
            ++disconnectsMade;
        }
        for (auto& [sink, state] : stateChanges)
        {
            sink->OnStateChanged (state);
            sink->Release();
            ++stateChangesMade;
        }
    }
};

//==============================================================================
// One IAudioClient, with its stream's buffer. Its services (capture or render client, session
// control) hold a reference to it.
class Client final : public DoubleSupport::Unknown<IAudioClient3, IAudioClient, IAudioClient2>
{
public:
    explicit Client (Endpoint& e) : endpoint (e)
    {
        const auto locked = enter();
        generation = endpoint.generation;
        clients.push_back (this);
        ++liveClients;
    }

    ~Client() override
    {
        Locked locked;
        clients.erase (std::find (clients.begin(), clients.end(), this));
        for (auto* sink : sessionSinks)
            sink->Release();
        --liveClients;
    }

    // The lock, once the endpoint no longer holds its callers up.
    Locked enter() const
    {
        while (endpoint.hung)
            Sleep (5);
        return {};
    }

    // Under the lock.
    bool working() const { return plugged (endpoint) && ! endpoint.invalidated && generation == endpoint.generation; }

    HRESULT failure()
    {
        ++failedCalls;
        return AUDCLNT_E_DEVICE_INVALIDATED;
    }

    //==========================================================================
    HRESULT STDMETHODCALLTYPE Initialize (AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                                          const WAVEFORMATEX* format, LPCGUID) override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (initialised)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (format == nullptr)
            return E_POINTER;
        if (! isFloat (*format) || format->nChannels < 1 || format->nChannels > 8 || format->nBlockAlign != format->nChannels * 4)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (format->nSamplesPerSec != mixRate && (mode == AUDCLNT_SHAREMODE_EXCLUSIVE || (flags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM) == 0))
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (format->nSamplesPerSec < 8000 || format->nSamplesPerSec > 384000)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;

        rate = format->nSamplesPerSec;
        channels = format->nChannels;
        eventDriven = (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
        periodFrames = rate / 100;
        bufferFrames = std::max<UINT32> (static_cast<UINT32> ((duration * rate + 9999999) / 10000000), 2 * periodFrames);
        // A capture buffer has room for a whole buffer beyond the frames queued, so that the clock
        // appends without moving the packet a caller may be reading.
        data.assign (static_cast<size_t> (bufferFrames) * channels * (endpoint.flow == eCapture ? 2 : 1), 0.0f);
        initialised = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize (UINT32* frames) override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (frames == nullptr)
            return E_POINTER;
        *frames = bufferFrames;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetStreamLatency (REFERENCE_TIME* latency) override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (latency == nullptr)
            return E_POINTER;
        *latency = periodTime;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPadding (UINT32* padding) override
    {
        const auto locked = enter();
        if (! working())
        {
            ++failedPadding;
            return failure();
        }
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (padding == nullptr)
            return E_POINTER;
        *padding = queued;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE IsFormatSupported (AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override
    {
        if (closest != nullptr)
            *closest = nullptr;
        {
            const auto locked = enter();
            if (! working())
                return failure();
            if (format == nullptr || (mode == AUDCLNT_SHAREMODE_SHARED && closest == nullptr))
                return E_POINTER;
            if (isFloat (*format) && format->nChannels == 2 && format->nSamplesPerSec == mixRate && format->nBlockAlign == 8)
                return S_OK;
        }
        // In shared mode the engine converts what it can, and says which format is nearest.
        if (mode == AUDCLNT_SHAREMODE_SHARED && (isFloat (*format) || isPcm (*format)) && format->nChannels > 0)
        {
            *closest = mixFormatCopy();
            return S_FALSE;
        }
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    HRESULT STDMETHODCALLTYPE GetMixFormat (WAVEFORMATEX** format) override
    {
        {
            const auto locked = enter();
            if (! working())
                return failure();
        }
        if (format == nullptr)
            return E_POINTER;
        *format = mixFormatCopy();
        return *format != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetDevicePeriod (REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (defaultPeriod == nullptr && minimumPeriod == nullptr)
            return E_POINTER;
        if (defaultPeriod != nullptr)
            *defaultPeriod = periodTime;
        if (minimumPeriod != nullptr)
            *minimumPeriod = minimumPeriodTime;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (started)
            return AUDCLNT_E_NOT_STOPPED;
        if (eventDriven && event == nullptr)
            return AUDCLNT_E_EVENTHANDLE_NOT_SET;
        started = true;
        startTime = now();
        framesDone = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (! started)
            return S_FALSE;
        started = false;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Reset() override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (started)
            return AUDCLNT_E_NOT_STOPPED;
        if (held)
            return AUDCLNT_E_BUFFER_OPERATION_PENDING;
        begin = queued = 0;
        packets = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetEventHandle (HANDLE handle) override
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (! eventDriven)
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return E_INVALIDARG;
        event = handle;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetService (REFIID iid, void** result) override;

    HRESULT STDMETHODCALLTYPE IsOffloadCapable (AUDIO_STREAM_CATEGORY, WINBOOL* capable) override
    {
        if (capable == nullptr)
            return E_POINTER;
        *capable = FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetClientProperties (const AudioClientProperties*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits (const WAVEFORMATEX*, WINBOOL, REFERENCE_TIME*, REFERENCE_TIME*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetSharedModeEnginePeriod (const WAVEFORMATEX* format, UINT32* defaultFrames, UINT32* fundamentalFrames,
                                                         UINT32* minimumFrames, UINT32* maximumFrames) override
    {
        if (format == nullptr || defaultFrames == nullptr || fundamentalFrames == nullptr || minimumFrames == nullptr ||
            maximumFrames == nullptr)
            return E_POINTER;
        *defaultFrames = *fundamentalFrames = *minimumFrames = *maximumFrames = format->nSamplesPerSec / 100;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCurrentSharedModeEnginePeriod (WAVEFORMATEX** format, UINT32* frames) override
    {
        if (format == nullptr || frames == nullptr)
            return E_POINTER;
        *format = mixFormatCopy();
        *frames = (*format)->nSamplesPerSec / 100;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE InitializeSharedAudioStream (DWORD flags, UINT32 frames, const WAVEFORMATEX* format, LPCGUID session) override
    {
        if (format == nullptr || format->nSamplesPerSec == 0)
            return E_POINTER;
        return Initialize (AUDCLNT_SHAREMODE_SHARED, flags, static_cast<REFERENCE_TIME> (frames) * 10000000 / format->nSamplesPerSec, 0,
                           format, session);
    }

    //==========================================================================
    // The capture client's side.
    HRESULT getCaptureBuffer (BYTE** buffer, UINT32* frames, DWORD* flags, UINT64* position, UINT64* counter)
    {
        const auto locked = enter();
        if (! working())
        {
            ++failedGetBuffer;
            return failure();
        }
        if (buffer == nullptr || frames == nullptr || flags == nullptr)
            return E_POINTER;
        if (held)
            return AUDCLNT_E_OUT_OF_ORDER;
        *buffer = nullptr;
        *frames = 0;
        *flags = 0;
        if (packets == 0)
            return AUDCLNT_S_BUFFER_EMPTY;

        *buffer = reinterpret_cast<BYTE*> (data.data() + static_cast<size_t> (begin) * channels);
        *frames = packetFrames[0];
        *flags = packetDiscontinuity[0] ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
        if (position != nullptr)
            *position = capturedPosition;
        if (counter != nullptr)
            *counter = static_cast<UINT64> (now());
        held = true;
        ++captureBuffers;
        return S_OK;
    }

    HRESULT releaseCaptureBuffer (UINT32 frames)
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! held)
            return AUDCLNT_E_OUT_OF_ORDER;
        held = false;
        if (frames == 0)
            return S_OK;
        if (frames != packetFrames[0])
            return AUDCLNT_E_INVALID_SIZE;

        begin += frames;
        queued -= frames;
        capturedPosition += frames;
        --packets;
        std::move (packetFrames + 1, packetFrames + 1 + packets, packetFrames);
        std::move (packetDiscontinuity + 1, packetDiscontinuity + 1 + packets, packetDiscontinuity);
        // The caller holds no pointer into the buffer now: its frames can move to the front.
        std::move (data.begin() + static_cast<ptrdiff_t> (begin) * channels,
                   data.begin() + static_cast<ptrdiff_t> (begin + queued) * channels, data.begin());
        begin = 0;
        return S_OK;
    }

    HRESULT nextPacketSize (UINT32* frames)
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (frames == nullptr)
            return E_POINTER;
        *frames = packets > 0 ? packetFrames[0] : 0;
        return S_OK;
    }

    //==========================================================================
    // The render client's side: the queued frames lie at [begin, begin + queued) of `data`.
    HRESULT getRenderBuffer (UINT32 frames, BYTE** buffer)
    {
        const auto locked = enter();
        if (! working())
        {
            ++failedGetBuffer;
            return failure();
        }
        if (buffer == nullptr)
            return E_POINTER;
        *buffer = nullptr;
        if (held)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (frames > bufferFrames - queued)
            return AUDCLNT_E_BUFFER_TOO_LARGE;

        std::move (data.begin() + static_cast<ptrdiff_t> (begin) * channels,
                   data.begin() + static_cast<ptrdiff_t> (begin + queued) * channels, data.begin());
        begin = 0;
        *buffer = reinterpret_cast<BYTE*> (data.data() + static_cast<size_t> (queued) * channels);
        held = true;
        heldFrames = frames;
        return S_OK;
    }

    HRESULT releaseRenderBuffer (UINT32 frames, DWORD flags)
    {
        const auto locked = enter();
        if (! working())
            return failure();
        if (! held)
            return AUDCLNT_E_OUT_OF_ORDER;
        held = false;
        if (frames > heldFrames)
            return AUDCLNT_E_INVALID_SIZE;
        // The clock may have played frames from the front since GetBuffer: the new ones follow
        // those still queued.
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
            std::fill_n (data.begin() + static_cast<ptrdiff_t> (begin + queued) * channels, frames * channels, 0.0f);
        queued += frames;
        if (frames > 0)
            ++renderBuffers;
        return S_OK;
    }

    //==========================================================================
    // The session control's side.
    HRESULT registerSessionSink (IAudioSessionEvents* sink)
    {
        if (sink == nullptr)
            return E_POINTER;
        const auto locked = enter();
        sink->AddRef();
        sessionSinks.push_back (sink);
        return S_OK;
    }

    HRESULT unregisterSessionSink (IAudioSessionEvents* sink)
    {
        const auto locked = enter();
        const auto found = std::find (sessionSinks.begin(), sessionSinks.end(), sink);
        if (found == sessionSinks.end())
            return E_INVALIDARG;
        sessionSinks.erase (found);
        sink->Release();
        return S_OK;
    }

    void disconnect (Delivery& delivery, AudioSessionDisconnectReason reason)
    {
        for (auto* sink : sessionSinks)
        {
            sink->AddRef();
            delivery.disconnects.emplace_back (sink, reason);
        }
    }

    void reportState (Delivery& delivery, AudioSessionState state)
    {
        for (auto* sink : sessionSinks)
        {
            sink->AddRef();
            delivery.stateChanges.emplace_back (sink, state);
        }
    }

    //==========================================================================
    // A period of the clock, under the lock: the frames due since the start handed over.
    void serve (LONGLONG time, LONGLONG frequency)
    {
        if (! started || ! working() || endpoint.hung)
            return;

        const auto due = static_cast<UINT64> ((time - startTime) * static_cast<LONGLONG> (rate) / frequency);
        if (endpoint.inactive)
        {
            // Not run: the stream's frames of this period are neither made nor played.
            framesDone = std::max (framesDone, due);
            return;
        }
        if (due <= framesDone)
            return;
        auto frames = static_cast<UINT32> (std::min<UINT64> (due - framesDone, bufferFrames));
        framesDone = due;

        if (endpoint.flow == eCapture)
            capture (frames);
        else
            play (frames);

        if (event != nullptr)
            SetEvent (event);
    }

    void capture (UINT32 frames)
    {
        if (queued + frames > bufferFrames || packets == maxPackets)
        {
            // The caller did not keep up: these frames are lost, and the next packet says so.
            sourcePosition += frames;
            discontinuity = true;
            return;
        }

        auto* out = data.data() + static_cast<size_t> (begin + queued) * channels;
        for (UINT32 i = 0; i < frames; ++i, ++sourcePosition)
            for (UINT32 c = 0; c < channels; ++c)
                *out++ = sample (sourcePosition, c);
        queued += frames;
        packetFrames[packets] = frames;
        packetDiscontinuity[packets] = discontinuity;
        ++packets;
        discontinuity = false;
    }

    float sample (UINT64 n, UINT32 channel) const
    {
        switch (endpoint.source)
        {
            case Source::tone:
            {
                // A whole number of hertz repeats every second: its frames count modulo the rate,
                // so that the samples of any second can be told from its start.
                const auto hz = channel == 0 ? endpoint.hz : endpoint.hz2;
                const auto frame = hz == std::floor (hz) ? n % rate : n;
                return toneSample (endpoint.amplitude, hz, frame, rate);
            }
            case Source::file:
                return endpoint.samples.empty() ? 0.0f : endpoint.samples[n % endpoint.samples.size()];
            case Source::silence:
                break;
        }
        return 0.0f;
    }

    void play (UINT32 frames)
    {
        const auto available = std::min (frames, queued);
        std::vector<float> silence;
        if (endpoint.recording != INVALID_HANDLE_VALUE)
        {
            DWORD written = 0;
            WriteFile (endpoint.recording, data.data() + static_cast<size_t> (begin) * channels, available * channels * 4, &written,
                       nullptr);
            if (available < frames)
            {
                silence.assign (static_cast<size_t> (frames - available) * channels, 0.0f);
                WriteFile (endpoint.recording, silence.data(), static_cast<DWORD> (silence.size() * 4), &written, nullptr);
            }
        }
        begin += available;
        queued -= available;
    }

    Endpoint& endpoint;
    unsigned generation = 0;
    bool initialised = false, eventDriven = false, started = false, held = false, discontinuity = false;
    DWORD rate = 0;
    UINT32 channels = 0, periodFrames = 0, bufferFrames = 0, begin = 0, queued = 0, heldFrames = 0;
    UINT32 packetFrames[maxPackets] = {};
    bool packetDiscontinuity[maxPackets] = {};
    int packets = 0;
    std::vector<float> data;
    HANDLE event = nullptr;
    LONGLONG startTime = 0;
    UINT64 framesDone = 0, sourcePosition = 0, capturedPosition = 0;
    std::vector<IAudioSessionEvents*> sessionSinks;
};

// A service of a client, holding it.
template <class Interface>
class Service : public DoubleSupport::Unknown<Interface>
{
public:
    explicit Service (Client& c) : client (c)
    {
        client.AddRef();
        ++liveObjects;
    }
    ~Service() override
    {
        client.Release();
        --liveObjects;
    }

protected:
    Client& client;
};

class CaptureClient final : public Service<IAudioCaptureClient>
{
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetBuffer (BYTE** buffer, UINT32* frames, DWORD* flags, UINT64* position, UINT64* counter) override
    {
        return client.getCaptureBuffer (buffer, frames, flags, position, counter);
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer (UINT32 frames) override { return client.releaseCaptureBuffer (frames); }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize (UINT32* frames) override { return client.nextPacketSize (frames); }
};

class RenderClient final : public Service<IAudioRenderClient>
{
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetBuffer (UINT32 frames, BYTE** buffer) override { return client.getRenderBuffer (frames, buffer); }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer (UINT32 frames, DWORD flags) override { return client.releaseRenderBuffer (frames, flags); }
};

class SessionControl final : public Service<IAudioSessionControl>
{
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetState (AudioSessionState* state) override
    {
        if (state == nullptr)
            return E_POINTER;
        Locked locked;
        *state = client.started && ! client.endpoint.inactive ? AudioSessionStateActive : AudioSessionStateInactive;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName (LPWSTR* name) override
    {
        if (name == nullptr)
            return E_POINTER;
        *name = copyToTaskMemory (L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDisplayName (LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetIconPath (LPWSTR* path) override
    {
        if (path == nullptr)
            return E_POINTER;
        *path = copyToTaskMemory (L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetIconPath (LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetGroupingParam (GUID* group) override
    {
        if (group == nullptr)
            return E_POINTER;
        *group = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGroupingParam (LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification (IAudioSessionEvents* sink) override
    {
        return client.registerSessionSink (sink);
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification (IAudioSessionEvents* sink) override
    {
        return client.unregisterSessionSink (sink);
    }
};

HRESULT STDMETHODCALLTYPE Client::GetService (REFIID iid, void** result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    {
        Locked locked;
        if (! working())
            return failure();
        if (! initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
    }
    if (iid == __uuidof(IAudioCaptureClient) && endpoint.flow == eCapture)
        *result = static_cast<IAudioCaptureClient*> (new CaptureClient (*this));
    else if (iid == __uuidof(IAudioRenderClient) && endpoint.flow == eRender)
        *result = static_cast<IAudioRenderClient*> (new RenderClient (*this));
    else if (iid == __uuidof(IAudioSessionControl))
        *result = static_cast<IAudioSessionControl*> (new SessionControl (*this));
    return *result != nullptr ? S_OK : E_NOINTERFACE;
}

//==============================================================================
class PropertyStore final : public DoubleSupport::Unknown<IPropertyStore>
{
public:
    explicit PropertyStore (Endpoint& e) : endpoint (e) { ++liveObjects; }
    ~PropertyStore() override { --liveObjects; }

    static constexpr const PROPERTYKEY* keys[] = { &friendlyNameKey, &deviceDescriptionKey, &interfaceNameKey, &endpointGuidKey,
                                                   &deviceFormatKey };

    HRESULT STDMETHODCALLTYPE GetCount (DWORD* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = sizeof (keys) / sizeof (keys[0]);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetAt (DWORD index, PROPERTYKEY* key) override
    {
        if (key == nullptr)
            return E_POINTER;
        if (index >= sizeof (keys) / sizeof (keys[0]))
            return E_INVALIDARG;
        *key = *keys[index];
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetValue (REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        PropVariantInit (value);
        const wchar_t* text = nullptr;
        if (key == friendlyNameKey)
            text = endpoint.name;
        else if (key == deviceDescriptionKey)
            text = endpoint.description;
        else if (key == interfaceNameKey)
            text = endpoint.interfaceName;
        else if (key == endpointGuidKey)
            text = endpoint.guid;

        if (text != nullptr)
        {
            value->vt = VT_LPWSTR;
            value->pwszVal = copyToTaskMemory (text);
            return value->pwszVal != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        if (key == deviceFormatKey)
        {
            value->vt = VT_BLOB;
            value->blob.cbSize = sizeof (WAVEFORMATEXTENSIBLE);
            value->blob.pBlobData = reinterpret_cast<BYTE*> (mixFormatCopy());
            return S_OK;
        }
        return S_OK; // VT_EMPTY, as for any property an endpoint does not have
    }

    HRESULT STDMETHODCALLTYPE SetValue (REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

private:
    Endpoint& endpoint;
};

class Device final : public IMMDevice, public IMMEndpoint
{
public:
    explicit Device (Endpoint& e) : endpoint (e) { ++liveObjects; }
    virtual ~Device() { --liveObjects; }
    Device (const Device&) = delete;
    Device& operator= (const Device&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMDevice))
            *result = static_cast<IMMDevice*> (this);
        else if (iid == __uuidof(IMMEndpoint))
            *result = static_cast<IMMEndpoint*> (this);
        else
        {
            *result = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Activate (REFIID iid, DWORD, PROPVARIANT*, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        if (iid != __uuidof(IAudioClient) && iid != __uuidof(IAudioClient2) && iid != __uuidof(IAudioClient3) && iid != __uuidof(IUnknown))
            return E_NOINTERFACE;
        {
            Locked locked;
            if (! plugged (endpoint))
            {
                ++failedCalls;
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
        }
        auto* client = new Client (endpoint);
        const auto status = client->QueryInterface (iid, result);
        client->Release();
        return status;
    }

    HRESULT STDMETHODCALLTYPE OpenPropertyStore (DWORD, IPropertyStore** store) override
    {
        if (store == nullptr)
            return E_POINTER;
        *store = new PropertyStore (endpoint);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetId (LPWSTR* id) override
    {
        if (id == nullptr)
            return E_POINTER;
        *id = copyToTaskMemory (endpoint.id);
        return *id != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetState (DWORD* state) override
    {
        if (state == nullptr)
            return E_POINTER;
        Locked locked;
        *state = plugged (endpoint) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDataFlow (EDataFlow* flow) override
    {
        if (flow == nullptr)
            return E_POINTER;
        *flow = endpoint.flow;
        return S_OK;
    }

private:
    Endpoint& endpoint;
    std::atomic<ULONG> references { 1 };
};

class Collection final : public DoubleSupport::Unknown<IMMDeviceCollection>
{
public:
    explicit Collection (std::vector<Endpoint*> found) : members (std::move (found)) { ++liveObjects; }
    ~Collection() override { --liveObjects; }

    HRESULT STDMETHODCALLTYPE GetCount (UINT* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = static_cast<UINT> (members.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Item (UINT index, IMMDevice** device) override
    {
        if (device == nullptr)
            return E_POINTER;
        *device = nullptr;
        if (index >= members.size())
            return E_INVALIDARG;
        *device = new Device (*members[index]);
        return S_OK;
    }

private:
    std::vector<Endpoint*> members;
};

class Enumerator final : public DoubleSupport::Unknown<IMMDeviceEnumerator>
{
public:
    Enumerator() { ++liveObjects; }
    ~Enumerator() override { --liveObjects; }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints (EDataFlow flow, DWORD mask, IMMDeviceCollection** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        if (flow < eRender || flow > eAll || mask == 0 || (mask & ~DEVICE_STATEMASK_ALL) != 0)
            return E_INVALIDARG;

        std::vector<Endpoint*> found;
        {
            Locked locked;
            for (auto& e : endpoints)
                if ((flow == eAll || e.flow == flow) && (mask & (plugged (e) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT)) != 0)
                    found.push_back (&e);
        }
        *result = new Collection (std::move (found));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint (EDataFlow flow, ERole role, IMMDevice** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications)
            return E_INVALIDARG;
        Endpoint* found;
        {
            Locked locked;
            found = defaultEndpoint (flow);
        }
        if (found == nullptr)
            return E_NOTFOUND;
        *result = new Device (*found);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDevice (LPCWSTR id, IMMDevice** result) override
    {
        if (id == nullptr || result == nullptr)
            return E_POINTER;
        *result = nullptr;
        for (auto& e : endpoints)
            if (wcscmp (e.id, id) == 0)
            {
                *result = new Device (e);
                return S_OK;
            }
        return E_NOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback (IMMNotificationClient* sink) override
    {
        if (sink == nullptr)
            return E_POINTER;
        Locked locked;
        sink->AddRef();
        notificationSinks.push_back (sink);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback (IMMNotificationClient* sink) override
    {
        if (sink == nullptr)
            return E_POINTER;
        IMMNotificationClient* removed = nullptr;
        {
            Locked locked;
            const auto found = std::find (notificationSinks.begin(), notificationSinks.end(), sink);
            if (found == notificationSinks.end())
                return E_NOTFOUND;
            removed = *found;
            notificationSinks.erase (found);
        }
        removed->Release();
        return S_OK;
    }
};

//==============================================================================
// The control files, read by the clock thread.

bool listed (const char* list, const char* key)
{
    const auto length = strlen (key);
    for (auto* at = list; (at = strstr (at, key)) != nullptr; at += length)
        if ((at == list || isspace (static_cast<unsigned char> (at[-1]))) &&
            (at[length] == 0 || isspace (static_cast<unsigned char> (at[length]))))
            return true;
    return false;
}

// The source of a capture endpoint from its file's line (outside the lock: a file is read).
void readSource (Endpoint& e)
{
    char line[128];
    if (! DoubleSupport::readFile (folder, std::wstring (e.key, e.key + strlen (e.key)).c_str(), line, sizeof (line)))
        strcpy (line, "silence");
    {
        Locked locked;
        if (strcmp (line, e.sourceLine) == 0)
            return;
    }

    auto source = Source::silence;
    double hz = 0, amplitude = 0.5, hz2 = -1;
    std::vector<float> samples;
    char name[100];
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
        if (file == INVALID_HANDLE_VALUE)
            return; // not there yet: tried again at the next reading
        LARGE_INTEGER size;
        if (GetFileSizeEx (file, &size) && size.QuadPart < (1 << 28))
        {
            samples.resize (static_cast<size_t> (size.QuadPart) / 4);
            DWORD read = 0;
            if (! ReadFile (file, samples.data(), static_cast<DWORD> (samples.size() * 4), &read, nullptr))
                read = 0;
            samples.resize (read / 4);
        }
        CloseHandle (file);
    }

    Locked locked;
    e.source = source;
    e.hz = hz;
    e.hz2 = hz2;
    e.amplitude = amplitude;
    e.samples.swap (samples);
    strcpy (e.sourceLine, line);
}

void readControl()
{
    char unplugged[256] = "", invalidated[256] = "", hung[256] = "", inactive[256] = "", rateText[32] = "";
    DoubleSupport::readFile (folder, L"unplugged", unplugged, sizeof (unplugged));
    DoubleSupport::readFile (folder, L"hung", hung, sizeof (hung));
    DoubleSupport::readFile (folder, L"invalidated", invalidated, sizeof (invalidated));
    DoubleSupport::readFile (folder, L"inactive", inactive, sizeof (inactive));
    DWORD rate = defaultRate;
    if (DoubleSupport::readFile (folder, L"rate", rateText, sizeof (rateText)))
    {
        const auto value = strtoul (rateText, nullptr, 10);
        if (value >= 8000 && value <= 384000)
            rate = static_cast<DWORD> (value);
    }
    for (auto& e : endpoints)
    {
        e.hung = listed (hung, e.key);
        if (e.flow == eCapture)
            readSource (e);
    }

    Delivery delivery;
    {
        Locked locked;
        Endpoint* defaults[2] = { defaultEndpoint (eRender), defaultEndpoint (eCapture) };

        for (auto& e : endpoints)
        {
            const auto nowUnplugged = listed (unplugged, e.key);
            if (nowUnplugged != e.unplugged)
            {
                e.unplugged = nowUnplugged;
                if (nowUnplugged)
                {
                    ++e.generation;
                    for (auto* client : clients)
                        if (&client->endpoint == &e)
                            client->disconnect (delivery, DisconnectReasonDeviceRemoval);
                }
                delivery.deviceCall ({ nullptr, Delivery::DeviceCall::state, e.id,
                                       static_cast<DWORD> (nowUnplugged ? DEVICE_STATE_NOTPRESENT : DEVICE_STATE_ACTIVE), eRender,
                                       eConsole });
            }

            const auto nowInvalidated = listed (invalidated, e.key);
            if (nowInvalidated != e.invalidated)
            {
                e.invalidated = nowInvalidated;
                if (nowInvalidated)
                    ++e.generation;
            }

            const auto nowInactive = listed (inactive, e.key);
            if (nowInactive != e.inactive)
            {
                e.inactive = nowInactive;
                for (auto* client : clients)
                    if (&client->endpoint == &e)
                        client->reportState (delivery, nowInactive ? AudioSessionStateInactive : AudioSessionStateActive);
            }
        }

        for (const auto flow : { eRender, eCapture })
            if (auto* now = defaultEndpoint (flow); now != defaults[flow])
                for (const auto role : { eConsole, eMultimedia, eCommunications })
                    delivery.deviceCall (
                        { nullptr, Delivery::DeviceCall::defaultDevice, now != nullptr ? now->id : nullptr, 0, flow, role });

        if (rate != mixRate)
        {
            mixRate = rate;
            for (auto& e : endpoints)
            {
                ++e.generation;
                delivery.deviceCall ({ nullptr, Delivery::DeviceCall::property, e.id, 0, eRender, eConsole });
            }
            for (auto* client : clients)
                client->disconnect (delivery, DisconnectReasonFormatChanged);
        }
    }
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
        Locked locked;
        for (auto* client : clients)
            started += client->started && client->working() ? 1 : 0;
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
              "rate %lu\nclients %ld\nstarted %d\ncapture_buffers %lld\nrender_buffers %lld\nfailed_padding %lld\nfailed_get_buffer %lld\n"
              "failed_calls %lld\nnotifications %lld\ndisconnects %lld\nstate_changes %lld\n%sdefault_capture %s\ndefault_render %s\n",
              static_cast<unsigned long> (rate), liveClients.load(), started, captureBuffers.load(), renderBuffers.load(),
              failedPadding.load(), failedGetBuffer.load(), failedCalls.load(), notificationsMade.load(), disconnectsMade.load(),
              stateChangesMade.load(), states.c_str(), defaultCapture != nullptr ? defaultCapture->key : "none",
              defaultRender != nullptr ? defaultRender->key : "none");
    DoubleSupport::writeFile (folder, L"stats", text);
}

// The clock: a period every 10 ms of the performance counter, from the thread's start.
DWORD WINAPI clock (void*)
{
    const auto frequency = counterFrequency();
    const auto start = now();
    for (long long tick = 1;; ++tick)
    {
        const auto due = start + tick * frequency / 100;
        for (LONGLONG left; (left = due - now()) > 0;)
            Sleep (static_cast<DWORD> (std::max<LONGLONG> (1, left * 1000 / frequency)));

        {
            Locked locked;
            const auto time = now();
            for (auto* client : clients)
                client->serve (time, frequency);
        }

        if (controlled && tick % ticksPerControlRead == 0)
            readControl();
        if (controlled && tick % ticksPerStats == 0)
            writeStats();
    }
}

BOOL CALLBACK startClock (INIT_ONCE*, void*, void**)
{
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
                e.recording = CreateFileW (path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
            }
        readControl();
        writeStats();
    }

    // The thread runs this DLL's code until the process ends, so the DLL stays loaded until then.
    HMODULE self;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, reinterpret_cast<LPCWSTR> (&clock), &self);
    if (const auto thread = CreateThread (nullptr, 0, clock, nullptr, 0, nullptr))
    {
        SetThreadPriority (thread, THREAD_PRIORITY_TIME_CRITICAL);
        CloseHandle (thread);
    }
    return TRUE;
}

void startClockOnce()
{
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce (&once, startClock, nullptr, nullptr);
}

DoubleSupport::ClassFactory<Enumerator, startClockOnce> factory;
} // namespace

// The exports (mmdevapi.def): those of Windows' mmdevapi.dll that are named. The DLL pins itself
// once its clock runs, so it is never unloaded.
extern "C" HRESULT WINAPI DllGetClassObject (REFCLSID classId, REFIID iid, void** result)
{
    return factory.classObject (enumeratorClass, classId, iid, result);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

extern "C" HRESULT WINAPI DllRegisterServer() { return S_OK; }

extern "C" HRESULT WINAPI DllUnregisterServer() { return S_OK; }

extern "C" HRESULT WINAPI ActivateAudioInterfaceAsync (LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                                       IActivateAudioInterfaceAsyncOperation** operation)
{
    if (operation != nullptr)
        *operation = nullptr;
    return E_NOTIMPL;
}
