#pragma once

// The audio-endpoint double's IAudioClient, with its stream's buffer, and the services it hands
// out (capture or render client, session control), each holding a reference to it.

#include "../DoubleSupport.h"
#include "Endpoints.h"

#include <atomic>
#include <vector>

namespace AudioEndpointDouble
{
class Client final : public DoubleSupport::Unknown<IAudioClient3, IAudioClient, IAudioClient2>
{
public:
    explicit Client (Endpoint& e);
    ~Client() override;

    // Under the lock.
    bool working() const { return plugged (endpoint) && ! endpoint.invalidated && generation == endpoint.generation; }

    //==========================================================================
    HRESULT STDMETHODCALLTYPE Initialize (AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                                          const WAVEFORMATEX* format, LPCGUID) override;
    HRESULT STDMETHODCALLTYPE GetBufferSize (UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE GetStreamLatency (REFERENCE_TIME* latency) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPadding (UINT32* padding) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported (AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override;
    HRESULT STDMETHODCALLTYPE GetMixFormat (WAVEFORMATEX** format) override;
    HRESULT STDMETHODCALLTYPE GetDevicePeriod (REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE SetEventHandle (HANDLE handle) override;
    HRESULT STDMETHODCALLTYPE GetService (REFIID iid, void** result) override;

    HRESULT STDMETHODCALLTYPE IsOffloadCapable (AUDIO_STREAM_CATEGORY, WINBOOL* capable) override;
    HRESULT STDMETHODCALLTYPE SetClientProperties (const AudioClientProperties*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits (const WAVEFORMATEX*, WINBOOL, REFERENCE_TIME*, REFERENCE_TIME*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSharedModeEnginePeriod (const WAVEFORMATEX* format, UINT32* defaultFrames, UINT32* fundamentalFrames,
                                                         UINT32* minimumFrames, UINT32* maximumFrames) override;
    HRESULT STDMETHODCALLTYPE GetCurrentSharedModeEnginePeriod (WAVEFORMATEX** format, UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE InitializeSharedAudioStream (DWORD flags, UINT32 frames, const WAVEFORMATEX* format,
                                                           LPCGUID session) override;

    //==========================================================================
    // The capture client's side.
    HRESULT getCaptureBuffer (BYTE** buffer, UINT32* frames, DWORD* flags, UINT64* position, UINT64* counter);
    HRESULT releaseCaptureBuffer (UINT32 frames);
    HRESULT nextPacketSize (UINT32* frames);

    // The render client's side: the queued frames lie at [begin, begin + queued) of `data`.
    HRESULT getRenderBuffer (UINT32 frames, BYTE** buffer);
    HRESULT releaseRenderBuffer (UINT32 frames, DWORD flags);

    // The session control's side.
    HRESULT registerSessionSink (IAudioSessionEvents* sink);
    HRESULT unregisterSessionSink (IAudioSessionEvents* sink);
    HRESULT sessionState (AudioSessionState* state);

    // Under the lock: the session sinks' calls for a change, gathered to be made after it.
    void disconnect (Delivery& delivery, AudioSessionDisconnectReason reason);
    void reportState (Delivery& delivery, AudioSessionState state);

    /** A tick of the clock, under the lock: the frames due since the last one handed over. */
    void serve (LONGLONG time, LONGLONG frequency);

    Endpoint& endpoint;
    bool started = false; // guarded by `lock`

private:
    static constexpr int maxPackets = 64;
    static constexpr size_t guardSamples = 16; // after a render buffer handed out

    enum class Needs
    {
        working,
        initialised
    };

    Locked enter() const;
    HRESULT failure();
    // Under the lock: what a call answers before it does anything (counted in `failures` too when
    // the client has gone), or S_OK.
    HRESULT refusal (Needs needs, std::atomic<long long>* failures = nullptr);
    void capture (UINT32 frames);
    float sample (UINT64 n, UINT32 channel) const;
    void play (UINT32 frames);
    // The guard after a render buffer handed out, which starts after the frames queued before it.
    float* guard() { return data.data() + static_cast<size_t> (begin + queued + heldFrames) * channels; }

    unsigned generation = 0;
    bool initialised = false, eventDriven = false, held = false, discontinuity = false;
    DWORD rate = 0;
    UINT32 channels = 0, periodFrames = 0, bufferFrames = 0, begin = 0, queued = 0, heldFrames = 0;
    UINT32 burstFrames = 0, framesWithheld = 0; // frames come due but kept for the next burst
    UINT32 packetFrames[maxPackets] = {};
    bool packetDiscontinuity[maxPackets] = {};
    int packets = 0;
    std::vector<float> data;
    HANDLE event = nullptr;
    LONGLONG servedAt = 0;
    double framesDue = 0;
    UINT64 framesDone = 0, sourcePosition = 0, capturedPosition = 0;
    std::vector<IAudioSessionEvents*> sessionSinks;
};

extern std::vector<Client*> clients; // guarded by `lock`
} // namespace AudioEndpointDouble
