/*
 * Plays the part of a WASAPI stream in memory, with no sound device behind it. A caller
 * initialises a client, asks it for a capture, render or session service, and starts it; those
 * services forward their calls back to the client they hold. Time moves through serve(), which
 * turns elapsed clock ticks into frames and either queues generated packets for the capture side
 * or consumes what the render side has queued. Both directions share one float buffer whose live
 * frames lie at begin for queued frames, guarded by the common lock, and a handed-out buffer must
 * be released before the next is asked for.
 */
#include "AudioClient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace AudioEndpointDouble
{
// Plain pointers without a reference: a client adds itself when constructed and takes itself out
// when destroyed, both under the lock, so an entry found under the lock has not yet been
// destroyed.
std::vector<Client*> clients;

namespace
{
constexpr double twoPi = 6.283185307179586476925;

// What a render buffer's guard samples hold until a client writes over them: a NaN that no
// conversion of audio gives.
constexpr UINT32 guardPattern = 0x7fc0dead;

// A tone's sample, in steps of 2^-23: another program's sine, a frame apart in its last bits, gives
// the same.
float toneSample (double amplitude, double hz, UINT64 frame, DWORD rate)
{
    const auto value = amplitude * std::sin (twoPi * hz * static_cast<double> (frame) / rate);
    // Adding 0.5 before the floor rounds to the nearest step. A float has 24 significant bits, so
    // multiples of 2^-23 up to 2 in size fit exactly and the cast adds no second rounding.
    return static_cast<float> (std::floor (value * 8388608.0 + 0.5) / 8388608.0);
}

// True when samples are packed without padding: two channels of 16 bits need a block of 4 bytes,
// and two of 24 bits need 6.
bool blockAligned (const WAVEFORMATEX& format) { return format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8; }

// A service of a client, holding it.
template <class Interface>
class Service : public DoubleSupport::Unknown<Interface>
{
public:
    // The reference taken here keeps the client alive for as long as the service exists, even
    // after the caller has released its own pointer to the client. The destructor gives it back,
    // which may destroy the client.
    explicit Service (Client& c) : client (c) { client.AddRef(); }
    ~Service() override { client.Release(); }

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

// State and notifications go through to the client. The setters accept their values and keep
// nothing, so the getters answer the same before and after a set.
class SessionControl final : public Service<IAudioSessionControl>
{
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetState (AudioSessionState* state) override { return client.sessionState (state); }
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
} // namespace

// Copies the endpoint's generation as it stands now. working() compares the two later, so once the
// endpoint's number changes this client fails its calls, and the program has to make a new one.
Client::Client (Endpoint& e) : endpoint (e)
{
    const auto locked = enter();
    generation = endpoint.generation;
    clients.push_back (this);
    ++counts.liveClients;
}

Client::~Client()
{
    // Takes the lock directly and not through enter(), so that releasing a client does not wait
    // for a hung endpoint.
    Locked locked;
    clients.erase (std::find (clients.begin(), clients.end(), this));
    // Sinks never unregistered still carry the reference that registerSessionSink() took.
    for (auto* sink : sessionSinks)
        sink->Release();
    --counts.liveClients;
}

// The lock, once the endpoint no longer holds its callers up.
Locked Client::enter() const
{
    // Waits before the lock is taken, not while holding it; otherwise the clock and other clients,
    // which need the same lock, would stand still for as long as the endpoint hangs.
    while (endpoint.hung)
        Sleep (5);
    return {};
}

// Each refusal for a lost device goes through here, so failedCalls is the total, while the
// counters passed to refusal() tell apart the kinds of call that matter singly.
HRESULT Client::failure()
{
    ++counts.failedCalls;
    return AUDCLNT_E_DEVICE_INVALIDATED;
}

// In the order WASAPI checks: a client whose device has gone fails whatever else is wrong with
// the call, and only then is one that is not initialised refused.
HRESULT Client::refusal (Needs needs, std::atomic<long long>* failures)
{
    // A lost device adds to both the caller's own counter and the total. A call refused below for
    // want of initialising adds to neither.
    if (! working())
    {
        if (failures != nullptr)
            ++*failures;
        return failure();
    }
    if (needs == Needs::initialised && ! initialised)
        return AUDCLNT_E_NOT_INITIALIZED;
    return S_OK;
}

//==============================================================================
HRESULT STDMETHODCALLTYPE Client::Initialize (AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                                              const WAVEFORMATEX* format, LPCGUID)
{
    // The checks come before any field is set, so a refused call leaves the client as it was and
    // may be tried again with another format.
    const auto locked = enter();
    if (const auto refused = refusal (Needs::working); refused != S_OK)
        return refused;
    if (initialised)
        return AUDCLNT_E_ALREADY_INITIALIZED;
    if (format == nullptr)
        return E_POINTER;
    // The buffer is a vector of floats, and the rest of the code counts 4 bytes a sample, so other
    // sample types cannot be let through here.
    if (! isFloat (*format) || format->nChannels < 1 || format->nChannels > 8 || format->nBlockAlign != format->nChannels * 4)
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // A rate other than the mix rate passes only in shared mode with automatic conversion asked
    // for. The stream then simply runs at the caller's rate; no resampling takes place.
    if (format->nSamplesPerSec != mixRate && (mode == AUDCLNT_SHAREMODE_EXCLUSIVE || (flags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM) == 0))
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (format->nSamplesPerSec < 8000 || format->nSamplesPerSec > 384000)
        return AUDCLNT_E_UNSUPPORTED_FORMAT;

    rate = format->nSamplesPerSec;
    channels = format->nChannels;
    eventDriven = (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    // A period is 10 ms: 480 frames at 48000 Hz, 441 at 44100.
    periodFrames = rate / 100;
    burstFrames = endpoint.flow == eCapture ? endpoint.burstFrames : 0;
    // The duration is in units of 100 ns and is rounded up to whole frames: 200001 units at 48000
    // Hz make 961 frames. The floor of two periods lets one be filled while another is played, and
    // a bursting endpoint gets room for two bursts and a period, so that one unread burst does not
    // cost the next.
    bufferFrames = std::max<UINT32> ({ static_cast<UINT32> ((duration * rate + 9999999) / 10000000), 2 * periodFrames,
                                       burstFrames > 0 ? 2 * burstFrames + periodFrames : 0 });
    // A capture buffer has room for a whole buffer beyond the frames queued, so that the clock
    // appends without moving the packet a caller may be reading; a render buffer has room for the
    // guard after the last frame it can hand out.
    data.assign (endpoint.flow == eCapture ? static_cast<size_t> (bufferFrames) * channels * 2
                                           : static_cast<size_t> (bufferFrames) * channels + guardSamples,
                 0.0f);
    initialised = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::GetBufferSize (UINT32* frames)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::initialised); refused != S_OK)
        return refused;
    if (frames == nullptr)
        return E_POINTER;
    *frames = bufferFrames;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::GetStreamLatency (REFERENCE_TIME* latency)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::initialised); refused != S_OK)
        return refused;
    if (latency == nullptr)
        return E_POINTER;
    *latency = periodTime;
    return S_OK;
}

// For a render stream these are the frames not yet played, for a capture stream the frames of all
// unread packets together. Between this call and GetBuffer the clock can only lower a render
// stream's figure, so the space a caller works out from it still fits.
HRESULT STDMETHODCALLTYPE Client::GetCurrentPadding (UINT32* padding)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::initialised, &counts.failedPadding); refused != S_OK)
        return refused;
    if (padding == nullptr)
        return E_POINTER;
    *padding = queued;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::IsFormatSupported (AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest)
{
    // Cleared before any check, so that the caller finds null here whenever no nearest format is
    // offered, failures included.
    if (closest != nullptr)
        *closest = nullptr;
    {
        const auto locked = enter();
        if (const auto refused = refusal (Needs::working); refused != S_OK)
            return refused;
        if (format == nullptr || (mode == AUDCLNT_SHAREMODE_SHARED && closest == nullptr))
            return E_POINTER;
        // Formats that match exactly are settled here in either mode. A stereo float format at
        // another rate falls through: shared mode answers S_FALSE with the mix format, exclusive
        // mode refuses it.
        if (format->nSamplesPerSec == mixRate && blockAligned (*format))
        {
            if (isFloat (*format) && format->nChannels == endpoint.channels)
                return S_OK;
            // A mono endpoint's driver takes its hardware's own integer formats as they are.
            if (endpoint.channels == 1 && isPcm (*format) && format->nChannels <= 2)
                return S_OK;
        }
    }
    // In shared mode the engine converts what it can, and says which format is nearest.
    if (mode == AUDCLNT_SHAREMODE_SHARED && (isFloat (*format) || isPcm (*format)) && format->nChannels > 0)
    {
        *closest = mixFormatCopy (endpoint);
        return S_FALSE;
    }
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
}

HRESULT STDMETHODCALLTYPE Client::GetMixFormat (WAVEFORMATEX** format)
{
    {
        const auto locked = enter();
        if (const auto refused = refusal (Needs::working); refused != S_OK)
            return refused;
    }
    if (format == nullptr)
        return E_POINTER;
    *format = mixFormatCopy (endpoint);
    return *format != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE Client::GetDevicePeriod (REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::working); refused != S_OK)
        return refused;
    // Either pointer may be null when the caller wants just one of the periods, but not both.
    if (defaultPeriod == nullptr && minimumPeriod == nullptr)
        return E_POINTER;
    if (defaultPeriod != nullptr)
        *defaultPeriod = periodTime;
    if (minimumPeriod != nullptr)
        *minimumPeriod = minimumPeriodTime;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::Start()
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::initialised); refused != S_OK)
        return refused;
    if (started)
        return AUDCLNT_E_NOT_STOPPED;
    // An event-driven stream has to be given its event between Initialize and Start, or nothing
    // would wake its caller.
    if (eventDriven && event == nullptr)
        return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    started = true;
    // Time counts from here. serve() leaves servedAt alone while the stream is stopped, so without
    // this the whole pause would come due at the first tick. Frames already queued are kept, which
    // lets a render client fill its buffer before starting.
    servedAt = now();
    framesDue = 0;
    framesDone = 0;
    framesWithheld = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::Stop()
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::initialised); refused != S_OK)
        return refused;
    if (! started)
        return S_FALSE;
    // Queued frames stay where they are: a later Start goes on with them, and Reset is what drops
    // them.
    started = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::Reset()
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::initialised); refused != S_OK)
        return refused;
    if (started)
        return AUDCLNT_E_NOT_STOPPED;
    // A caller still holding a buffer has a pointer into data and a release to come, which must
    // find the stream as GetBuffer left it.
    if (held)
        return AUDCLNT_E_BUFFER_OPERATION_PENDING;
    // Only the queue is emptied. The source position runs on, so a tone or file continues from
    // where it was and does not begin again.
    begin = queued = 0;
    packets = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::SetEventHandle (HANDLE handle)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::initialised); refused != S_OK)
        return refused;
    if (! eventDriven)
        return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return E_INVALIDARG;
    // The handle is kept as given, not duplicated, so the caller must leave it open for as long as
    // the clock may signal it.
    event = handle;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::GetService (REFIID iid, void** result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    {
        // The lock is taken directly, so this call answers even while the endpoint hangs.
        Locked locked;
        if (const auto refused = refusal (Needs::initialised); refused != S_OK)
            return refused;
    }
    // Capture and render services exist only for an endpoint of that direction; asking for the
    // other gives E_NOINTERFACE. The casts matter because the caller reads the void pointer back
    // as the interface itself, not as the class that implements it.
    if (iid == __uuidof(IAudioCaptureClient) && endpoint.flow == eCapture)
        *result = static_cast<IAudioCaptureClient*> (new CaptureClient (*this));
    else if (iid == __uuidof(IAudioRenderClient) && endpoint.flow == eRender)
        *result = static_cast<IAudioRenderClient*> (new RenderClient (*this));
    else if (iid == __uuidof(IAudioSessionControl))
        *result = static_cast<IAudioSessionControl*> (new SessionControl (*this));
    return *result != nullptr ? S_OK : E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Client::IsOffloadCapable (AUDIO_STREAM_CATEGORY, WINBOOL* capable)
{
    if (capable == nullptr)
        return E_POINTER;
    *capable = FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::GetSharedModeEnginePeriod (const WAVEFORMATEX* format, UINT32* defaultFrames, UINT32* fundamentalFrames,
                                                             UINT32* minimumFrames, UINT32* maximumFrames)
{
    // One fixed period of 10 ms is reported as default, step, minimum and maximum, so a caller has
    // no other to choose: 480 frames at 48000 Hz.
    if (format == nullptr || defaultFrames == nullptr || fundamentalFrames == nullptr || minimumFrames == nullptr ||
        maximumFrames == nullptr)
        return E_POINTER;
    *defaultFrames = *fundamentalFrames = *minimumFrames = *maximumFrames = format->nSamplesPerSec / 100;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::GetCurrentSharedModeEnginePeriod (WAVEFORMATEX** format, UINT32* frames)
{
    if (format == nullptr || frames == nullptr)
        return E_POINTER;
    *format = mixFormatCopy (endpoint);
    *frames = (*format)->nSamplesPerSec / 100;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Client::InitializeSharedAudioStream (DWORD flags, UINT32 frames, const WAVEFORMATEX* format, LPCGUID session)
{
    // The rate is a divisor below, so zero must be turned away here.
    if (format == nullptr || format->nSamplesPerSec == 0)
        return E_POINTER;
    // Multiplies before dividing to keep the precision. 500 frames at 48000 Hz become 104166
    // units, which Initialize rounds back up to 500 and then raises to its minimum of two periods,
    // 960.
    return Initialize (AUDCLNT_SHAREMODE_SHARED, flags, static_cast<REFERENCE_TIME> (frames) * 10000000 / format->nSamplesPerSec, 0, format,
                       session);
}

//==============================================================================
HRESULT Client::getCaptureBuffer (BYTE** buffer, UINT32* frames, DWORD* flags, UINT64* position, UINT64* counter)
{
    const auto locked = enter();
    // Asking for a working device is enough: a service is handed out only by a client already
    // initialised.
    if (const auto refused = refusal (Needs::working, &counts.failedGetBuffer); refused != S_OK)
        return refused;
    if (buffer == nullptr || frames == nullptr || flags == nullptr)
        return E_POINTER;
    if (held)
        return AUDCLNT_E_OUT_OF_ORDER;
    *buffer = nullptr;
    *frames = 0;
    *flags = 0;
    // The empty answer is a success code, so callers have to compare it and not just test for
    // failure. Nothing is held after it, and no release is due.
    if (packets == 0)
        return AUDCLNT_S_BUFFER_EMPTY;

    *buffer = reinterpret_cast<BYTE*> (data.data() + static_cast<size_t> (begin) * channels);
    *frames = packetFrames[0];
    *flags = packetDiscontinuity[0] ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
    if (position != nullptr)
        *position = capturedPosition;
    // The time of this call, not the time at which the packet's frames were made.
    if (counter != nullptr)
        *counter = static_cast<UINT64> (now());
    // The packet stays at the head of the queue until it is released, so packets added by the
    // clock meanwhile go behind it.
    held = true;
    ++counts.captureBuffers;
    return S_OK;
}

HRESULT Client::releaseCaptureBuffer (UINT32 frames)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::working); refused != S_OK)
        return refused;
    if (! held)
        return AUDCLNT_E_OUT_OF_ORDER;
    held = false;
    // Releasing zero frames puts the packet back: the next GetBuffer hands out the same one.
    if (frames == 0)
        return S_OK;
    // A packet is consumed whole or not at all; a part of it is refused and the packet stays
    // queued.
    if (frames != packetFrames[0])
        return AUDCLNT_E_INVALID_SIZE;

    begin += frames;
    queued -= frames;
    capturedPosition += frames;
    // Lowered first, so that the moves below shift just the packets that remain. With lengths 480,
    // 480 and 40, two are left and the list becomes 480, 40.
    --packets;
    std::move (packetFrames + 1, packetFrames + 1 + packets, packetFrames);
    std::move (packetDiscontinuity + 1, packetDiscontinuity + 1 + packets, packetDiscontinuity);
    // The caller holds no pointer into the buffer now: its frames can move to the front.
    std::move (data.begin() + static_cast<ptrdiff_t> (begin) * channels, data.begin() + static_cast<ptrdiff_t> (begin + queued) * channels,
               data.begin());
    begin = 0;
    return S_OK;
}

HRESULT Client::nextPacketSize (UINT32* frames)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::working); refused != S_OK)
        return refused;
    // The size of the first packet alone, not of everything queued, since that is what the next
    // GetBuffer returns.
    if (frames == nullptr)
        return E_POINTER;
    *frames = packets > 0 ? packetFrames[0] : 0;
    return S_OK;
}

//==============================================================================
HRESULT Client::getRenderBuffer (UINT32 frames, BYTE** buffer)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::working, &counts.failedGetBuffer); refused != S_OK)
        return refused;
    if (buffer == nullptr)
        return E_POINTER;
    *buffer = nullptr;
    if (held)
        return AUDCLNT_E_OUT_OF_ORDER;
    // Written as a subtraction because queued never exceeds bufferFrames, whereas queued plus a
    // very large request could wrap round and pass.
    if (frames > bufferFrames - queued)
        return AUDCLNT_E_BUFFER_TOO_LARGE;

    // Brings the queued frames to the front so that all the free space is in one piece. With a
    // buffer of 960, begin at 480 and 480 queued, the new frames would otherwise start at 960,
    // past the last frame. It is done here because no caller holds a pointer at this moment.
    std::move (data.begin() + static_cast<ptrdiff_t> (begin) * channels, data.begin() + static_cast<ptrdiff_t> (begin + queued) * channels,
               data.begin());
    begin = 0;
    *buffer = reinterpret_cast<BYTE*> (data.data() + static_cast<size_t> (queued) * channels);
    held = true;
    heldFrames = frames;
    // guard() is worked out from begin, queued and heldFrames, so the guard can be laid only once
    // all three are set.
    for (size_t i = 0; i < guardSamples; ++i)
        memcpy (guard() + i, &guardPattern, sizeof (float));
    return S_OK;
}

HRESULT Client::releaseRenderBuffer (UINT32 frames, DWORD flags)
{
    const auto locked = enter();
    if (const auto refused = refusal (Needs::working); refused != S_OK)
        return refused;
    if (! held)
        return AUDCLNT_E_OUT_OF_ORDER;
    held = false;
    // play() moves frames from queued to begin, leaving their sum alone, so guard() still finds
    // the place laid out by GetBuffer. The bytes are compared because a NaN is unequal even to
    // itself. One buffer counts as one overrun, however many samples were overwritten.
    for (size_t i = 0; i < guardSamples; ++i)
        if (memcmp (guard() + i, &guardPattern, sizeof (float)) != 0)
        {
            ++counts.overruns;
            break;
        }
    // Fewer frames than were asked for may be released; the rest are simply not queued.
    if (frames > heldFrames)
        return AUDCLNT_E_INVALID_SIZE;
    // The clock may have played frames from the front since GetBuffer: the new ones follow
    // those still queued.
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
        std::fill_n (data.begin() + static_cast<ptrdiff_t> (begin + queued) * channels, frames * channels, 0.0f);
    // Frames join the queue only now, so the clock cannot play any that the caller is still
    // writing.
    queued += frames;
    if (frames > 0)
        ++counts.renderBuffers;
    return S_OK;
}

//==============================================================================
HRESULT Client::registerSessionSink (IAudioSessionEvents* sink)
{
    if (sink == nullptr)
        return E_POINTER;
    const auto locked = enter();
    sink->AddRef();
    // The same sink may be registered twice. It then holds two references, is called twice for
    // each change, and has to be unregistered twice.
    sessionSinks.push_back (sink);
    return S_OK;
}

HRESULT Client::unregisterSessionSink (IAudioSessionEvents* sink)
{
    const auto locked = enter();
    const auto found = std::find (sessionSinks.begin(), sessionSinks.end(), sink);
    if (found == sessionSinks.end())
        return E_INVALIDARG;
    sessionSinks.erase (found);
    sink->Release();
    return S_OK;
}

HRESULT Client::sessionState (AudioSessionState* state)
{
    if (state == nullptr)
        return E_POINTER;
    // Neither waits for a hung endpoint nor checks the device, so the state can be asked for even
    // after the device has gone.
    Locked locked;
    *state = started && ! endpoint.inactive ? AudioSessionStateActive : AudioSessionStateInactive;
    return S_OK;
}

void Client::disconnect (Delivery& delivery, AudioSessionDisconnectReason reason)
{
    for (auto* sink : sessionSinks)
    {
        // The delivery has a reference of its own, so a sink unregistered before the calls are
        // made is still alive when its turn comes.
        sink->AddRef();
        delivery.disconnects.emplace_back (sink, reason);
    }
}

void Client::reportState (Delivery& delivery, AudioSessionState state)
{
    for (auto* sink : sessionSinks)
    {
        sink->AddRef();
        delivery.stateChanges.emplace_back (sink, state);
    }
}

//==============================================================================
void Client::serve (LONGLONG time, LONGLONG frequency)
{
    // servedAt is not moved on here; Start sets it afresh.
    if (! started)
        return;
    // The frames due accumulate at the rate of the endpoint's clock, even while nothing is handed
    // over, so that a stream held up gets what came due meanwhile (as far as its buffer holds).
    framesDue += static_cast<double> (time - servedAt) * rate * (endpoint.fast ? fastFactor : 1) / static_cast<double> (frequency);
    servedAt = time;
    if (! working() || endpoint.hung)
        return;

    // The fraction stays in framesDue and is not lost. At 44100 Hz with ticks of 1 ms, 44.1 frames
    // come due each time: 44 are handed over, and the tenths add up to one more frame about every
    // ten ticks.
    const auto due = static_cast<UINT64> (framesDue);
    // Marking the frames as done means that no backlog is waiting when the endpoint becomes active
    // again, unlike after a hang, where framesDone stays behind and the stream catches up.
    if (endpoint.inactive)
    {
        // Not run: the stream's frames of this period are neither made nor played.
        framesDone = std::max (framesDone, due);
        return;
    }
    if (due <= framesDone)
        return;
    // After a long hold-up at most one buffer's worth is handed over. The rest is dropped, because
    // framesDone jumps to all that was due.
    auto frames = static_cast<UINT32> (std::min<UINT64> (due - framesDone, bufferFrames));
    framesDone = due;

    // A bursting endpoint keeps frames back until a burst is complete, then queues it in packets
    // of at most a period. With a burst of 1000 and 480 frames a tick, the third tick reaches
    // 1440: packets of 480, 480 and 40 are queued, and 440 are kept for the next burst.
    if (endpoint.flow == eRender)
        play (frames);
    else if (burstFrames == 0)
        capture (frames);
    else
        for (framesWithheld += frames; framesWithheld >= burstFrames; framesWithheld -= burstFrames)
            for (UINT32 left = burstFrames; left > 0; left -= std::min (left, periodFrames))
                capture (std::min (left, periodFrames));

    // Signalled whenever frames came due, also when they are being kept for a burst, so a woken
    // caller may find no packet.
    if (event != nullptr)
        SetEvent (event);
}

void Client::capture (UINT32 frames)
{
    // A packet that does not fit is dropped whole. With room for 960 frames and two packets of 480
    // unread, the third is lost. Small packets can run out of packet slots before they run out of
    // frames.
    if (queued + frames > bufferFrames || packets == maxPackets)
    {
        // The caller did not keep up: these frames are lost, and the next packet says so.
        sourcePosition += frames;
        counts.lostFrames += frames;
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
    // Cleared once a packet carries the mark, so only the first packet after a loss is flagged.
    discontinuity = false;
}

float Client::sample (UINT64 n, UINT32 channel) const
{
    switch (endpoint.source)
    {
        case Source::tone:
        {
            // A whole number of hertz repeats every second: its frames count modulo the rate,
            // so that the samples of any second can be told from its start.
            const auto hz = channel == 0 ? endpoint.hz : endpoint.hz2;
            // Frame 48001 of a 440 Hz tone at 48000 Hz gives exactly the sample of frame 1. A
            // fractional frequency does not repeat each second, so it needs the full count.
            const auto frame = hz == std::floor (hz) ? n % rate : n;
            return toneSample (endpoint.amplitude, hz, frame, rate);
        }
        case Source::file:
            // The samples are taken by frame number alone, so every channel gets the same value,
            // and the file starts over when it ends.
            return endpoint.samples.empty() ? 0.0f : endpoint.samples[n % endpoint.samples.size()];
        case Source::silence:
            break;
    }
    return 0.0f;
}

void Client::play (UINT32 frames)
{
    const auto available = std::min (frames, queued);
    // Counts what the client failed to supply, whether or not a recording is being made.
    counts.starvedFrames += frames - available;
    std::vector<float> silence;
    if (endpoint.recording != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        WriteFile (endpoint.recording, data.data() + static_cast<size_t> (begin) * channels, available * channels * 4, &written, nullptr);
        endpoint.recordedBytes += written;
        // The gap is logged before the silence is written, so the first number is the recording's
        // frame at which it starts. In stereo, 7680 bytes so far are 960 frames, and 100 missing
        // give the line "960 100". The silence then keeps the recording as long as the time
        // played.
        if (available < frames)
        {
            char line[64];
            const auto length = snprintf (line, sizeof (line), "%llu %lu\n", endpoint.recordedBytes / (4 * channels),
                                          static_cast<unsigned long> (frames - available));
            WriteFile (endpoint.starvedLog, line, static_cast<DWORD> (length), &written, nullptr);
            silence.assign (static_cast<size_t> (frames - available) * channels, 0.0f);
            WriteFile (endpoint.recording, silence.data(), static_cast<DWORD> (silence.size() * 4), &written, nullptr);
            endpoint.recordedBytes += written;
        }
    }
    // Played frames are passed over by moving begin, and the data stays put, because a render
    // client may be writing behind them. getRenderBuffer() closes the gap later.
    begin += available;
    queued -= available;
}
} // namespace AudioEndpointDouble
