// Drives the audio-endpoint double (mmdevapi.dll beside this program, run with
// WINEDLLOVERRIDES=mmdevapi=n and the enumerator's class registered by the DLL's bare name) the
// way JUCE's WASAPI code does: the enumerator made through COM, the endpoints enumerated
// with their names, a shared-mode event-driven client on each side, its session's events, and the
// notification client.
//   probe which   the friendly names of the active endpoints, one a line ("capture: NAME" or
//                 "render: NAME"), or "no enumerator" with the error
//   probe check   the double's behaviour through every change a test can make; exit status 0
//                 when it holds
// `check` uses ORVANE_AUDIO_DOUBLE's folder, which must be empty at the start.

#include "../DoubleSupport.h"
#include "../ProbeSupport.h"

#include <windows.h>

#include <initguid.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ProbeSupport::expect;
using ProbeSupport::failures;
using ProbeSupport::waitFor;

namespace
{
// isTone compares samples for exact equality, so this needs the full precision of a double; a
// shorter value would shift the rounding of later samples.
constexpr double twoPi = 6.283185307179586476925;

// Set once by check() before the first writeControl or stat; which() touches neither and leaves it
// empty.
std::wstring folder;

// Changes the double's behaviour by replacing the text of one control. For the controls that list
// endpoints, check() passes an empty text to take the names out again.
void writeControl (const wchar_t* name, const char* text) { DoubleSupport::writeFile (folder.c_str(), name, text); }

// Reads the stats afresh on each call, so a waitFor condition that calls it sees a change as soon
// as it is written.
std::string stat (const char* name) { return DoubleSupport::readStats (folder.c_str())[name]; }

// Text that does not start with a number counts as 0, because that is what atoll returns.
long long statNumber (const char* name) { return atoll (stat (name).c_str()); }

using ProbeSupport::Ptr;

//==============================================================================
// What the enumerator and the sessions tell.
std::mutex heardLock;
// Filled by the callbacks, which may run on other threads while check() reads, so each access
// holds heardLock. Nothing is ever removed: a later step must use a new session name or compare
// counts to tell its messages from earlier ones.
std::vector<std::string> heard;

void hear (const std::string& what)
{
    std::lock_guard<std::mutex> locked (heardLock);
    heard.push_back (what);
}

// For messages that may have been heard before, where wasHeard would be true at once: take the
// count, make the change, then wait for a higher count.
size_t timesHeard (const std::string& what)
{
    std::lock_guard<std::mutex> locked (heardLock);
    return static_cast<size_t> (std::count (heard.begin(), heard.end(), what));
}

// Taken before and after a change, this shows that nothing beyond the expected messages was
// announced.
size_t heardCount()
{
    std::lock_guard<std::mutex> locked (heardLock);
    return heard.size();
}

// Looks through everything heard since the program started, not just since the last change.
bool wasHeard (const std::string& what)
{
    std::lock_guard<std::mutex> locked (heardLock);
    for (auto& h : heard)
        if (h == what)
            return true;
    return false;
}

// Keeps the low byte of each character, which is right for ASCII names and ids. A null pointer
// gives "null", so a callback without an id still leaves a readable message.
std::string narrow (const wchar_t* text)
{
    std::string s;
    for (; text != nullptr && *text != 0; ++text)
        s += static_cast<char> (*text);
    return text == nullptr ? "null" : s;
}

// Turns each callback into one line of text that check() can look for, such as "state ID 4" for
// DEVICE_STATE_NOTPRESENT or "state ID 1" for DEVICE_STATE_ACTIVE. Numbers are the enums' values,
// so expectations must spell them the same way.
class Listener final : public DoubleSupport::Unknown<IMMNotificationClient>
{
public:
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged (LPCWSTR id, DWORD state) override
    {
        hear ("state " + narrow (id) + " " + std::to_string (state));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded (LPCWSTR id) override
    {
        hear ("added " + narrow (id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved (LPCWSTR id) override
    {
        hear ("removed " + narrow (id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged (EDataFlow flow, ERole role, LPCWSTR id) override
    {
        // "default 1 0 ID" is eCapture (1) and eConsole (0); roles 1 and 2 are eMultimedia and
        // eCommunications. One change of the default device is therefore expected as three
        // messages.
        hear ("default " + std::to_string (flow) + " " + std::to_string (role) + " " + narrow (id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged (LPCWSTR id, const PROPERTYKEY) override
    {
        // The property key is left out, so a change of any property of the endpoint gives the same
        // message.
        hear ("property " + narrow (id));
        return S_OK;
    }
};

// Records state changes and disconnections under the name given to the stream; the other session
// events are accepted and leave no trace, so they do not count in heardCount.
class SessionListener final : public DoubleSupport::Unknown<IAudioSessionEvents>
{
public:
    explicit SessionListener (std::string nameIn) : name (std::move (nameIn)) {}
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged (LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged (LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged (float, WINBOOL, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged (DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged (LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged (AudioSessionState state) override
    {
        // The number is the AudioSessionState: 0 inactive, 1 active. A name stands where Listener
        // puts an endpoint id, which keeps the two kinds of "state" message apart.
        hear ("state " + name + " " + std::to_string (state));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected (AudioSessionDisconnectReason reason) override
    {
        // The number is the AudioSessionDisconnectReason: 0 for device removal, 2 for a format
        // change.
        hear ("disconnected " + name + " " + std::to_string (reason));
        return S_OK;
    }

private:
    std::string name;
};

//==============================================================================
struct Endpoints
{
    // Looked up with operator[], so a name that was not listed yields an empty id, which check()
    // tests for.
    std::map<std::string, std::string> idOf; // friendly name -> id
    std::vector<std::string> capture, render;
};

// Sorts the active endpoints by data flow. A failed enumeration gives an empty result, and an
// endpoint that fails one of the steps is left out, so callers notice trouble through the counts.
Endpoints activeEndpoints (IMMDeviceEnumerator* enumerator)
{
    Endpoints found;
    Ptr<IMMDeviceCollection> collection;
    UINT count = 0;
    // GetCount is reached only when the enumeration succeeded, since || stops at the first failure
    // and collection would otherwise be unset.
    if (FAILED (enumerator->EnumAudioEndpoints (eAll, DEVICE_STATE_ACTIVE, collection.out())) || FAILED (collection->GetCount (&count)))
        return found;
    for (UINT i = 0; i < count; ++i)
    {
        Ptr<IMMDevice> device;
        Ptr<IPropertyStore> properties;
        Ptr<IMMEndpoint> endpoint;
        if (FAILED (collection->Item (i, device.out())) || FAILED (device->OpenPropertyStore (STGM_READ, properties.out())) ||
            FAILED (device->QueryInterface (__uuidof(IMMEndpoint), endpoint.outVoid())))
            continue;
        PROPVARIANT value;
        // With the value initialised and id null, the clean-up at the end of the loop body is
        // valid even when GetValue or GetId failed or was never called.
        PropVariantInit (&value);
        LPWSTR id = nullptr;
        EDataFlow flow = eAll;
        if (SUCCEEDED (properties->GetValue (PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
            SUCCEEDED (device->GetId (&id)) && SUCCEEDED (endpoint->GetDataFlow (&flow)))
        {
            const auto name = narrow (value.pwszVal);
            // Two endpoints with the same friendly name would share one entry, the later id
            // replacing the earlier, though both would appear in the lists.
            found.idOf[name] = narrow (id);
            (flow == eCapture ? found.capture : found.render).push_back (name);
        }
        CoTaskMemFree (id);
        PropVariantClear (&value);
    }
    return found;
}

// Asks for the eMultimedia role. "none" stands for a failure, so a comparison with a real id
// simply fails.
std::string defaultId (IMMDeviceEnumerator* enumerator, EDataFlow flow)
{
    Ptr<IMMDevice> device;
    LPWSTR id = nullptr;
    if (FAILED (enumerator->GetDefaultAudioEndpoint (flow, eMultimedia, device.out())) || FAILED (device->GetId (&id)))
        return "none";
    const auto s = narrow (id);
    CoTaskMemFree (id);
    return s;
}

// A shared-mode, event-driven stream on one endpoint, opened as JUCE opens it.
struct Stream
{
    Ptr<IMMDevice> device;
    Ptr<IAudioClient> client;
    Ptr<IAudioCaptureClient> capture;
    Ptr<IAudioRenderClient> render;
    Ptr<IAudioSessionControl> session;
    // Holds the reference from its creation until the destructor releases it; stays null when
    // open() fails before the session is obtained.
    SessionListener* listener = nullptr;
    // Auto-reset: each successful wait uses up the signal, so a later wait needs a new one from
    // the stream.
    HANDLE event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    // The whole buffer's size in frames, from which write() subtracts what is still queued.
    UINT32 bufferFrames = 0;
    DWORD rate = 0;

    Stream() = default;
    // A copy would close the same event and release the same listener twice.
    Stream (const Stream&) = delete;
    Stream& operator= (const Stream&) = delete;

    ~Stream()
    {
        // The destructor's body runs before the members are destroyed, so the session is still
        // alive here. Unregistering comes before the listener's own reference is given up.
        if (session && listener != nullptr)
            session->UnregisterAudioSessionNotification (listener);
        if (listener != nullptr)
            listener->Release();
        CloseHandle (event);
    }

    // Takes the stream from an id to running and returns the first failure. After a failure the
    // members set so far stay, and the destructor copes with the null ones. The name labels the
    // session's messages, so a step that waits for one should pass a name not used before.
    HRESULT open (IMMDeviceEnumerator* enumerator, const std::string& id, const char* name)
    {
        // Widens character by character, the reverse of narrow(), so ids survive the round trip as
        // long as they are ASCII.
        std::wstring wide (id.begin(), id.end());
        auto hr = enumerator->GetDevice (wide.c_str(), device.out());
        if (SUCCEEDED (hr))
            hr = device->Activate (__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.outVoid());
        if (FAILED (hr))
            return hr;

        // GetMixFormat allocates this with the COM allocator; it is freed once Initialize has used
        // it, or on the early return before that.
        WAVEFORMATEX* mix = nullptr;
        if (FAILED (hr = client->GetMixFormat (&mix)))
            return hr;
        rate = mix->nSamplesPerSec;
        // take() and write() treat the buffers as interleaved pairs of floats, so no other mix
        // format will do. The tag is tested first because the cast to WAVEFORMATEXTENSIBLE is
        // valid only for that tag.
        const auto isFloatStereo = mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->nChannels == 2 && mix->wBitsPerSample == 32 &&
                                   reinterpret_cast<WAVEFORMATEXTENSIBLE*> (mix)->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        WAVEFORMATEX* closest = nullptr;
        const auto supported = client->IsFormatSupported (AUDCLNT_SHAREMODE_SHARED, mix, &closest);
        CoTaskMemFree (closest);
        // S_FALSE would mean that just a similar format is on offer, so S_OK alone is accepted. A
        // mono endpoint ends here with E_FAIL.
        if (! isFloatStereo || supported != S_OK)
        {
            CoTaskMemFree (mix);
            return E_FAIL;
        }

        REFERENCE_TIME period = 0, minimum = 0;
        client->GetDevicePeriod (&period, &minimum);
        // The default period is also the requested buffer duration, in units of 100 ns. The
        // periodicity argument after it must be 0 in shared mode.
        hr = client->Initialize (AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                     AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                 period, 0, mix, nullptr);
        CoTaskMemFree (mix);
        // An event-driven client needs its event handle before Start, which fails without one.
        if (FAILED (hr) || FAILED (hr = client->GetBufferSize (&bufferFrames)) || FAILED (hr = client->SetEventHandle (event)))
            return hr;
        if (FAILED (hr = client->GetService (__uuidof(IAudioSessionControl), session.outVoid())))
            return hr;
        listener = new SessionListener (name);
        // Registered before Start, so the listener is in place for whatever happens while the
        // stream runs.
        session->RegisterAudioSessionNotification (listener);

        Ptr<IMMEndpoint> endpoint;
        EDataFlow flow = eAll;
        device->QueryInterface (__uuidof(IMMEndpoint), endpoint.outVoid());
        endpoint->GetDataFlow (&flow);
        // Each side has its own service, so exactly one of capture and render is requested: read()
        // and take() need a capture stream, write() a render stream.
        hr = flow == eCapture ? client->GetService (__uuidof(IAudioCaptureClient), capture.outVoid())
                              : client->GetService (__uuidof(IAudioRenderClient), render.outVoid());
        return FAILED (hr) ? hr : client->Start();
    }

    // The next `count` captured frames' first channel, waiting on the event; false on a failure
    // or when a packet's channels differ.
    bool read (std::vector<float>& frames, size_t count)
    {
        // Frames are appended and whole packets taken, so the vector can end up longer than count.
        // Frames already in it count too: with 480 left over, read (frames, 960) waits for just
        // 480 more. Each wait gives up after 2 seconds.
        while (frames.size() < count)
            if (WaitForSingleObject (event, 2000) != WAIT_OBJECT_0 || ! take (frames))
                return false;
        return true;
    }

    // The first channel of every captured packet there is, without waiting.
    bool take (std::vector<float>& frames)
    {
        BYTE* data = nullptr;
        UINT32 available = 0;
        DWORD flags = 0;
        HRESULT hr;
        // An empty queue is reported as AUDCLNT_S_BUFFER_EMPTY, a success code other than S_OK,
        // which ends the loop normally.
        while ((hr = capture->GetBuffer (&data, &available, &flags, nullptr, nullptr)) == S_OK && available > 0)
        {
            const auto* samples = reinterpret_cast<const float*> (data);
            for (UINT32 i = 0; i < available; ++i)
            {
                if (samples[2 * i] != samples[2 * i + 1])
                    return false;
                frames.push_back (samples[2 * i]);
            }
            // Releasing the full packet is what lets the next GetBuffer move on to the one after
            // it.
            capture->ReleaseBuffer (available);
        }
        // True when the queue ran empty, false for an error such as AUDCLNT_E_DEVICE_INVALIDATED.
        return SUCCEEDED (hr);
    }

    // Fills what the buffer has room for with frames from `next`, both channels alike.
    HRESULT write (const std::function<float()>& next)
    {
        // Padding is the number of frames queued and not yet played. On an invalidated client this
        // call is the first to fail, and its error is what write() returns.
        UINT32 padding = 0;
        auto hr = client->GetCurrentPadding (&padding);
        if (FAILED (hr))
            return hr;
        const auto frames = bufferFrames - padding;
        BYTE* data = nullptr;
        if (FAILED (hr = render->GetBuffer (frames, &data)))
            return hr;
        auto* samples = reinterpret_cast<float*> (data);
        // The source is called once per frame, so a counter inside it advances by frames, not by
        // samples.
        for (UINT32 i = 0; i < frames; ++i)
            samples[2 * i] = samples[2 * i + 1] = next();
        return render->ReleaseBuffer (frames, 0);
    }
};

// Compares with a sine rounded to steps of 1/8388608. For 1000 Hz, amplitude 0.25 and 48000 Hz,
// frame 12 is a quarter period in: floor (2097152 + 0.5) / 8388608 = 0.25. Phase starts at frame
// 0, so the vector must begin with the first frame its stream captured.
bool isTone (const std::vector<float>& frames, double hz, double amplitude, DWORD rate)
{
    for (size_t n = 0; n < frames.size(); ++n)
        if (frames[n] != static_cast<float> (
                             std::floor (amplitude * std::sin (twoPi * hz * static_cast<double> (n) / rate) * 8388608.0 + 0.5) / 8388608.0))
            return false;
    // No frames at all is not a tone; without this an empty capture would pass.
    return ! frames.empty();
}

// Reads raw 32-bit floats, interleaved as they were played. A recording that cannot be opened
// gives an empty vector, which the caller's length test turns into a failure.
std::vector<float> recording (const wchar_t* name)
{
    std::vector<float> samples;
    wchar_t path[MAX_PATH];
    DoubleSupport::pathOf (folder.c_str(), name, path);
    if (auto* file = _wfopen (path, L"rb"))
    {
        float buffer[4096];
        // fread returns the number of whole floats read, so the last, shorter block is added
        // correctly and 0 ends the loop.
        for (size_t n; (n = fread (buffer, sizeof (float), 4096, file)) > 0;)
            samples.insert (samples.end(), buffer, buffer + n);
        fclose (file);
    }
    return samples;
}

//==============================================================================
int which()
{
    Ptr<IMMDeviceEnumerator> enumerator;
    const auto hr =
        CoCreateInstance (CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMMDeviceEnumerator), enumerator.outVoid());
    if (FAILED (hr))
    {
        // Having no enumerator is an answer, not an error of the probe, so it is printed and the
        // exit status stays 0.
        printf ("no enumerator: 0x%08lx\n", static_cast<unsigned long> (hr));
        return 0;
    }
    const auto found = activeEndpoints (enumerator.p);
    for (auto& name : found.capture)
        printf ("capture: %s\n", name.c_str());
    for (auto& name : found.render)
        printf ("render: %s\n", name.c_str());
    return 0;
}

// Runs the steps in a fixed order on one enumerator. Most steps empty the control they wrote
// before the next begins, but the mix rate stays at 44100 once changed, so a step added after that
// must not expect 48000. A failed expectation does not stop the run; the failures decide the exit
// status at the end.
int check()
{
    wchar_t path[MAX_PATH];
    DoubleSupport::controlFolder (L"ORVANE_AUDIO_DOUBLE", path);
    folder = path;
    if (folder.empty())
    {
        printf ("FAIL ORVANE_AUDIO_DOUBLE names no folder\n");
        return 1;
    }
    writeControl (L"usb-in", "tone 1000 0.25");
    // No amplitude is given here; the later check of this microphone expects 0.5.
    writeControl (L"builtin-in", "tone 330");

    Ptr<IMMDeviceEnumerator> enumerator;
    expect (SUCCEEDED (CoCreateInstance (CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMMDeviceEnumerator),
                                         enumerator.outVoid())),
            "the enumerator is made through COM");
    // The expectation above merely records a failure, and everything from here on needs the
    // enumerator.
    if (! enumerator)
        return 1;
    // The reference from new is kept until the end of check(), where it is released after
    // unregistering.
    auto* listener = new Listener();
    enumerator->RegisterEndpointNotificationCallback (listener);

    auto found = activeEndpoints (enumerator.p);
    // Ids are copied now because found is replaced later, when the endpoints are listed in another
    // state.
    const std::string usbIn = found.idOf["Microphone (USB Audio Interface)"], builtinIn = found.idOf["Microphone (Built-in Audio)"];
    const std::string usbOut = found.idOf["Speakers (USB Audio Interface)"];
    expect (found.capture.size() == 2 && found.render.size() == 2 && ! usbIn.empty() && ! builtinIn.empty() && ! usbOut.empty(),
            "two microphones and two outputs are listed with their names");
    expect (defaultId (enumerator.p, eCapture) == usbIn && defaultId (enumerator.p, eRender) == usbOut, "the USB interface is the default");

    // A tone into the USB microphone, exactly.
    {
        Stream in;
        expect (SUCCEEDED (in.open (enumerator.p, usbIn, "usb-in")) && in.rate == 48000, "a capture stream opens at the mix rate, 48 kHz");
        std::vector<float> frames;
        // 2400 frames are 50 ms at 48 kHz, or 50 periods of 48 frames. Whatever read() took beyond
        // that is compared as well.
        expect (in.read (frames, 2400) && isTone (frames, 1000, 0.25, 48000), "it hears the tone the test names, sample for sample");
        UINT32 padding = 0;
        in.client->GetCurrentPadding (&padding);
        expect (waitFor ([] { return statNumber ("capture_buffers") > 0 && stat ("usb-in") == "active"; }),
                "the stats count the buffers handed out");
        in.client->Stop();
    }

    // What is played is recorded, exactly.
    {
        Stream out;
        expect (SUCCEEDED (out.open (enumerator.p, usbOut, "usb-out")), "a render stream opens");
        int n = 0;
        // Gives 0.001, 0.002 and so on up to 0.999, then 0 and round again. Its first value is not
        // 0, so the end of the leading silence can be found in the recording.
        const auto ramp = [&n] { return static_cast<float> (++n % 1000) / 1000.0f; };
        for (int periods = 0; periods < 20; ++periods)
        {
            WaitForSingleObject (out.event, 2000);
            out.write (ramp);
        }
        out.client->Stop();
        // Silence until the first frames were queued, then the ramp.
        const auto played = recording (L"usb-out.raw");
        // Skips the leading zeros; the length of that silence depends on when the first buffer was
        // queued.
        size_t first = 0;
        while (first < played.size() && played[first] == 0.0f)
            ++first;
        // 2000 samples are 1000 stereo frames, one full round of the ramp. The length is tested
        // first so that the loop stays inside the vector.
        bool exact = played.size() >= first + 2000;
        // i / 2 is the frame: samples 0 and 1 must both be 0.001, and samples 1998 and 1999, frame
        // 999, must be 1000 % 1000 = 0.
        for (size_t i = 0; exact && i < 2000; ++i)
            exact = played[first + i] == static_cast<float> (static_cast<int> (i / 2 + 1) % 1000) / 1000.0f;
        expect (exact, "the render endpoint's recording holds the frames played, in order");
    }

    // The USB microphone unplugged while a stream runs on it.
    {
        Stream in, out;
        in.open (enumerator.p, usbIn, "usb-in");
        out.open (enumerator.p, usbOut, "usb-out");
        std::vector<float> frames;
        // Frames have arrived before the unplugging, so the stream is known to be running by then.
        in.read (frames, 480);
        writeControl (L"unplugged", "usb-in");
        expect (waitFor ([&] { return wasHeard ("disconnected usb-in 0"); }), "the session hears DisconnectReasonDeviceRemoval");
        // Looked up without waiting, as are the default-device messages below: they must have been
        // heard by the time the session hears of its disconnection.
        expect (wasHeard ("state " + usbIn + " 4"), "the enumerator's listener hears the state change to NOTPRESENT");
        expect (wasHeard ("default 1 0 " + builtinIn) && wasHeard ("default 1 1 " + builtinIn) && wasHeard ("default 1 2 " + builtinIn),
                "and that the built-in microphone is the default now, for every role");
        expect (! wasHeard ("disconnected usb-out 0"), "the output's session is not disconnected");

        BYTE* data = nullptr;
        UINT32 available = 0;
        DWORD flags = 0;
        // Taken before the failing call, so the wait on the stats below needs a rise and is not
        // met by earlier failures.
        const auto failedBefore = statNumber ("failed_get_buffer");
        expect (in.capture->GetBuffer (&data, &available, &flags, nullptr, nullptr) == AUDCLNT_E_DEVICE_INVALIDATED,
                "the capture client's GetBuffer returns AUDCLNT_E_DEVICE_INVALIDATED");
        UINT32 padding = 0;
        expect (in.client->GetCurrentPadding (&padding) == AUDCLNT_E_DEVICE_INVALIDATED, "and so does GetCurrentPadding");
        // Clears a signal left from before the unplugging, which would otherwise satisfy the wait.
        ResetEvent (in.event);
        expect (WaitForSingleObject (in.event, 200) == WAIT_TIMEOUT, "its event is no longer signalled");
        DWORD state = 0;
        in.device->GetState (&state);
        expect (state == DEVICE_STATE_NOTPRESENT, "the device's state is NOTPRESENT");
        found = activeEndpoints (enumerator.p);
        expect (found.capture.size() == 1 && found.capture[0] == "Microphone (Built-in Audio)", "only the built-in microphone is listed");
        Ptr<IAudioClient> another;
        expect (in.device->Activate (__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, another.outVoid()) ==
                    AUDCLNT_E_DEVICE_INVALIDATED,
                "activating it fails the same way");
        expect (waitFor ([&] { return stat ("usb-in") == "notpresent" && statNumber ("failed_get_buffer") > failedBefore; }),
                "the stats say so and count the failing GetBuffer");
        expect (SUCCEEDED (out.write ([] { return 0.0f; })), "the output goes on working");

        // The built-in microphone hears its own tone.
        Stream builtin;
        std::vector<float> builtinFrames;
        expect (SUCCEEDED (builtin.open (enumerator.p, builtinIn, "builtin-in")) && builtin.read (builtinFrames, 960) &&
                    isTone (builtinFrames, 330, 0.5, 48000),
                "the built-in microphone hears its tone");

        // An empty list plugs the microphone back in.
        writeControl (L"unplugged", "");
        expect (waitFor ([&] { return wasHeard ("state " + usbIn + " 1") && wasHeard ("default 1 1 " + usbIn); }),
                "plugged back in: ACTIVE, and the default again");
        expect (in.capture->GetBuffer (&data, &available, &flags, nullptr, nullptr) == AUDCLNT_E_DEVICE_INVALIDATED,
                "a client made before the unplug stays invalidated");
        Stream again;
        // The old frames must go: isTone counts its phase from the first element, which has to be
        // the new stream's first frame.
        frames.clear();
        expect (SUCCEEDED (again.open (enumerator.p, usbIn, "usb-in again")) && again.read (frames, 960) &&
                    isTone (frames, 1000, 0.25, 48000),
                "a new one hears the tone again");
    }

    // Clients invalidated while the endpoint stays listed.
    {
        Stream out;
        out.open (enumerator.p, usbOut, "usb-out invalidated");
        // Taken after the stream is open, so messages from opening it are not counted against the
        // silence expected below.
        const auto heardBefore = heardCount();
        writeControl (L"invalidated", "usb-out");
        // Writes silence repeatedly until the control takes effect. write() asks for the padding
        // first, so GetBuffer gets its own check afterwards.
        expect (waitFor ([&] { return out.write ([] { return 0.0f; }) == AUDCLNT_E_DEVICE_INVALIDATED; }),
                "invalidated: the render client fails with AUDCLNT_E_DEVICE_INVALIDATED");
        BYTE* data = nullptr;
        expect (out.render->GetBuffer (480, &data) == AUDCLNT_E_DEVICE_INVALIDATED, "GetBuffer too");
        DWORD state = 0;
        out.device->GetState (&state);
        found = activeEndpoints (enumerator.p);
        expect (state == DEVICE_STATE_ACTIVE && found.render.size() == 2, "the endpoint stays active and listed");
        expect (waitFor ([] { return stat ("usb-out") == "invalidated" && statNumber ("failed_padding") > 0; }),
                "the stats say so and count the failing GetCurrentPadding");
        expect (heardCount() == heardBefore, "and nothing is announced");
        writeControl (L"invalidated", "");
        Stream again;
        // Waits for the stats to say active before opening; a client made earlier could still meet
        // the invalidated state.
        expect (waitFor ([] { return stat ("usb-out") == "active"; }) && SUCCEEDED (again.open (enumerator.p, usbOut, "usb-out again")) &&
                    SUCCEEDED (again.write ([] { return 0.0f; })),
                "taken out of the list, the endpoint makes working clients again");
    }

    // Both sessions reported inactive, then active again.
    {
        Stream in, out;
        in.open (enumerator.p, usbIn, "usb-in inactive");
        out.open (enumerator.p, usbOut, "usb-out inactive");
        std::vector<float> frames;
        in.read (frames, 480);
        const auto heardBefore = heardCount();
        // Two endpoints in one list, separated by a space.
        writeControl (L"inactive", "usb-in usb-out");
        // The session's name here is "usb-in inactive" and the 0 after it is the state, so the
        // messages read oddly but are distinct from the other streams'.
        expect (waitFor ([] { return wasHeard ("state usb-in inactive 0") && wasHeard ("state usb-out inactive 0"); }),
                "inactive: each session hears OnStateChanged (AudioSessionStateInactive)");
        expect (waitFor ([] { return stat ("usb-in") == "inactive" && stat ("usb-out") == "inactive"; }), "the stats say so");
        expect (heardCount() == heardBefore + 2, "and nothing else is heard");
        // Starts with the opposite of the expected value, so a GetState that left it alone would
        // not pass.
        AudioSessionState state = AudioSessionStateActive;
        expect (SUCCEEDED (in.session->GetState (&state)) && state == AudioSessionStateInactive, "GetState says inactive");

        // The streams are not run: no event, no frames captured, none of the queued ones played.
        frames.clear();
        ResetEvent (in.event);
        ResetEvent (out.event);
        // Tops the buffer up, so the padding must equal bufferFrames and any playing would show as
        // a smaller value.
        const auto wrote = out.write ([] { return 0.25f; });
        // packet starts at 1 so that the 0 expected later has to come from the call.
        UINT32 padding = 0, packet = 1, paddingLater = 0;
        // take() also empties the capture queue here, which the later check for an empty packet
        // queue relies on.
        expect (in.take (frames) && SUCCEEDED (wrote) && SUCCEEDED (out.client->GetCurrentPadding (&padding)) &&
                    padding == out.bufferFrames,
                "every call succeeds meanwhile");
        // The first wait lasts 200 ms and covers both streams, so the second needs no time of its
        // own.
        expect (WaitForSingleObject (in.event, 200) == WAIT_TIMEOUT && WaitForSingleObject (out.event, 0) == WAIT_TIMEOUT,
                "their events are not signalled");
        expect (SUCCEEDED (in.capture->GetNextPacketSize (&packet)) && packet == 0, "the capture stream gets no frames");
        // Read after that 200 ms wait, so an unchanged padding means that no queued frame was
        // played in the meantime.
        expect (SUCCEEDED (out.client->GetCurrentPadding (&paddingLater)) && paddingLater == padding,
                "the render stream's frames are not played");

        writeControl (L"inactive", "");
        expect (waitFor ([] { return wasHeard ("state usb-in inactive 1") && wasHeard ("state usb-out inactive 1"); }),
                "out of the list: OnStateChanged (AudioSessionStateActive)");
        frames.clear();
        expect (in.read (frames, 480), "the capture stream runs again");
        expect (waitFor (
                    [&]
                    {
                        // Starts from the old padding, so now falls below it only when frames have
                        // really been played.
                        UINT32 now = padding;
                        return SUCCEEDED (out.client->GetCurrentPadding (&now)) && now < padding;
                    }),
                "and the render stream plays its queued frames");
        expect (SUCCEEDED (in.session->GetState (&state)) && state == AudioSessionStateActive, "GetState says active");
    }

    // An external change of the mix rate.
    {
        Stream in;
        in.open (enumerator.p, usbIn, "usb-in rate");
        writeControl (L"rate", "44100");
        expect (waitFor ([] { return wasHeard ("disconnected usb-in rate 2"); }),
                "a rate change disconnects the session: DisconnectReasonFormatChanged");
        expect (wasHeard ("property " + usbIn), "and the listener hears the endpoint's format change");
        UINT32 padding = 0;
        expect (in.client->GetCurrentPadding (&padding) == AUDCLNT_E_DEVICE_INVALIDATED, "the old client is invalidated");
        Stream again;
        std::vector<float> frames;
        // 2205 frames are again 50 ms, now at 44100 Hz. The tone keeps its 1000 Hz and so takes
        // 44.1 frames a period.
        expect (SUCCEEDED (again.open (enumerator.p, usbIn, "usb-in 44100")) && again.rate == 44100 && again.read (frames, 2205) &&
                    isTone (frames, 1000, 0.25, 44100),
                "a new client mixes at 44.1 kHz and hears the tone at that rate");
        expect (waitFor ([] { return stat ("rate") == "44100"; }), "the stats give the rate");
    }

    // A mono endpoint, as a headset's speaker: its mix format, the formats its driver takes, and
    // a client that writes past the buffer it was handed.
    {
        // The rate change may already have produced this same message for the output, so the wait
        // is for one more and not for the first.
        const auto formatChanges = timesHeard ("property " + usbOut);
        writeControl (L"mono", "usb-out");
        expect (waitFor ([&] { return timesHeard ("property " + usbOut) > formatChanges; }),
                "turning mono is a format change of the endpoint");
        // The client is built by hand because Stream::open refuses a mix format that is not
        // stereo.
        Ptr<IMMDevice> device;
        Ptr<IAudioClient> client;
        const std::wstring wide (usbOut.begin(), usbOut.end());
        enumerator->GetDevice (wide.c_str(), device.out());
        device->Activate (__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.outVoid());
        WAVEFORMATEX* mix = nullptr;
        const auto mono = SUCCEEDED (client->GetMixFormat (&mix)) && mix->nChannels == 1 && mix->nBlockAlign == 4;
        expect (mono, "its mix format is mono");

        if (mono)
        {
            // Copies the whole extensible structure, so the rate and float subformat are kept and
            // just the channel fields change. A frame is then 2 x 4 = 8 bytes, which at 44100 Hz
            // makes 352800 bytes a second.
            auto stereo = *reinterpret_cast<WAVEFORMATEXTENSIBLE*> (mix);
            stereo.Format.nChannels = 2;
            stereo.Format.nBlockAlign = 8;
            stereo.Format.nAvgBytesPerSec = stereo.Format.nSamplesPerSec * 8;
            stereo.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
            WAVEFORMATEX* closest = nullptr;
            // S_FALSE means not supported as asked, with the nearest format handed back for the
            // caller to free.
            expect (client->IsFormatSupported (AUDCLNT_SHAREMODE_SHARED, &stereo.Format, &closest) == S_FALSE && closest != nullptr &&
                        closest->nChannels == 1,
                    "for stereo float it offers the mono mix format");
            CoTaskMemFree (closest);
            auto pcm = stereo;
            // Two channels of 2 bytes make a frame of 4 bytes, so the block size and byte rate
            // must be set again along with the sample size.
            pcm.Format.wBitsPerSample = pcm.Samples.wValidBitsPerSample = 16;
            pcm.Format.nBlockAlign = 4;
            pcm.Format.nAvgBytesPerSec = pcm.Format.nSamplesPerSec * 4;
            pcm.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            // The earlier pointer was freed; null keeps the CoTaskMemFree below valid if the call
            // sets nothing.
            closest = nullptr;
            expect (client->IsFormatSupported (AUDCLNT_SHAREMODE_SHARED, &pcm.Format, &closest) == S_OK, "16-bit stereo it takes as it is");
            CoTaskMemFree (closest);

            const auto event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
            Ptr<IAudioRenderClient> render;
            // 100000 units of 100 ns are 10 ms, which is 441 frames at 44100 Hz. The client is
            // never started; the buffers are just handed out and released.
            expect (SUCCEEDED (client->Initialize (AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 100000, 0, mix, nullptr)) &&
                        SUCCEEDED (client->SetEventHandle (event)) &&
                        SUCCEEDED (client->GetService (__uuidof(IAudioRenderClient), render.outVoid())),
                    "a mono render client opens");
            // Two buffers of 400 frames, which a client of 10 ms has room for at any rate.
            const auto overrunsBefore = statNumber ("overruns");
            BYTE* data = nullptr;
            // In mono a frame is one float: 400 fills the buffer exactly, and 401 deliberately
            // writes one float beyond it. Both rounds release 400 frames, so the extra one can be
            // noticed only from the memory itself.
            for (const UINT32 written : { 400u, 401u })
                if (SUCCEEDED (render->GetBuffer (400, &data)))
                {
                    std::fill_n (reinterpret_cast<float*> (data), written, 0.25f);
                    render->ReleaseBuffer (400, 0);
                }
            // Exactly one more than before: a count of two would mean that the full buffer was
            // taken for an overrun too.
            expect (waitFor ([&] { return statNumber ("overruns") > overrunsBefore; }) && statNumber ("overruns") == overrunsBefore + 1,
                    "a sample written past the buffer handed out is counted, and a buffer filled exactly is not");
            CloseHandle (event);
        }
        CoTaskMemFree (mix);
        writeControl (L"mono", "");
    }

    // Wine's DirectSound lists its devices from the endpoints, through the same enumerator, when
    // JUCE's DirectSound type scans for devices.
    {
        using Callback = BOOL (CALLBACK*) (GUID*, LPCWSTR, LPCWSTR, void*);
        using Enumerate = HRESULT (WINAPI*) (Callback, void*);
        // Loaded at run time. If the library or its function is absent, names stays empty and the
        // expectation below fails instead of the program not starting.
        const auto dsound = LoadLibraryW (L"dsound.dll");
        const auto enumerateCapture =
            dsound != nullptr
                ? reinterpret_cast<Enumerate> (reinterpret_cast<void*> (GetProcAddress (dsound, "DirectSoundCaptureEnumerateW")))
                : nullptr;
        std::vector<std::string> names;
        if (enumerateCapture != nullptr)
            enumerateCapture (
                [] (GUID*, LPCWSTR description, LPCWSTR, void* context) -> BOOL
                {
                    // The context pointer is the names vector passed as the last argument; a
                    // description that is null is kept as "null".
                    static_cast<std::vector<std::string>*> (context)->push_back (narrow (description));
                    // TRUE asks for the next device; FALSE would end the enumeration.
                    return TRUE;
                },
                &names);
        const auto listed = [&names] (const char* name) { return std::find (names.begin(), names.end(), name) != names.end(); };
        expect (listed ("Microphone (USB Audio Interface)") && listed ("Microphone (Built-in Audio)"), "DirectSound lists the microphones");
    }

    // A driver that stops answering, and answers again.
    {
        Stream in;
        in.open (enumerator.p, usbIn, "usb-in hung");
        writeControl (L"hung", "usb-in");
        expect (waitFor ([] { return stat ("usb-in") == "hung"; }), "hung: the stats say so");
        // Written by the calling thread and read by this one, hence atomic.
        std::atomic<bool> returned { false };
        // The call is expected to block, so it gets its own thread. It starts once the stats say
        // hung, so that it meets an endpoint that has stopped answering.
        std::thread caller (
            [&]
            {
                UINT32 padding = 0;
                in.client->GetCurrentPadding (&padding);
                returned = true;
            });
        Sleep (300);
        // After 300 ms the call must still be waiting.
        expect (! returned, "a call on its client does not return");
        writeControl (L"hung", "");
        expect (waitFor ([&] { return returned.load(); }), "until the endpoint answers again");
        // Returns only when the call has, so the control must be emptied first. The join also
        // keeps in and returned alive for as long as the thread uses them.
        caller.join();
    }

    // Unregistered before the probe's own reference goes, so the enumerator no longer calls the
    // listener after that.
    enumerator->UnregisterEndpointNotificationCallback (listener);
    listener->Release();
    printf ("%s\n", failures == 0 ? "all held" : "some failed");
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // In the multithreaded apartment callbacks can arrive on other threads without a message loop
    // here, which is why heard needs its lock.
    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    const auto command = argc > 1 ? std::string (argv[1]) : std::string();
    // 2 is kept for a missing or unknown command; which() returns 0, and check() returns 0 or 1.
    const auto status = command == "which" ? which() : command == "check" ? check() : 2;
    if (status == 2)
        printf ("usage: probe which | check\n");
    // The COM pointers are locals of which() and check(), so they have been released by now.
    CoUninitialize();
    return status;
}
