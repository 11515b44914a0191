// mmdevapi.dll for tests under Wine: Windows' audio endpoints as a program sees them through WASAPI,
// with no sound server behind them, so that JUCE's WASAPI code runs as on Windows and a test
// decides what the endpoints hear and when they go. An in-process COM server for
// CLSID_MMDeviceEnumerator; loaded only when a run asks for it (WINEDLLOVERRIDES=mmdevapi=n, this
// file beside the program, and the class registered by the DLL's bare name rather than by Wine's
// path in system32: see CMakeLists.txt).
//
// This file is the enumerator, with the devices, collections and property stores it hands out.
// The endpoints, the control folder through which a test drives them, and the clock that runs
// their streams: Endpoints.h. The audio clients and their services: AudioClient.h.

#include <windows.h>

#include <initguid.h>

#include "../DoubleSupport.h"
#include "AudioClient.h"
#include "Endpoints.h"

#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <vector>

using namespace AudioEndpointDouble;

namespace
{
// Answers a program's search for audio devices from the endpoint table. DllGetClassObject hands
// out the factory, whose Enumerator gives Devices, singly or through a Collection; a Device in
// turn gives a PropertyStore or activates a Client, where the streaming begins. Devices and stores
// hold no state but a reference to their row of the table, which lasts as long as the DLL, so they
// stay usable after an unplug and report the state at the time of the call. Plug state and format
// are read under `lock`; names and ids are constant and read without it.
class PropertyStore final : public DoubleSupport::Unknown<IPropertyStore>
{
public:
    explicit PropertyStore (Endpoint& e) : endpoint (e) {}

    // GetCount and GetAt both go by this list, and GetValue has a branch for each entry. A
    // property added to one needs adding to the other, or it is listed without a value or has a
    // value and is not listed.
    static constexpr const PROPERTYKEY* keys[] = { &PKEY_Device_FriendlyName, &PKEY_Device_DeviceDesc, &PKEY_DeviceInterface_FriendlyName,
                                                   &PKEY_AudioEndpoint_GUID, &PKEY_AudioEngine_DeviceFormat };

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
        // Makes the value VT_EMPTY first, so each path below leaves something the caller can pass
        // to PropVariantClear.
        PropVariantInit (value);
        const wchar_t* text = nullptr;
        if (key == PKEY_Device_FriendlyName)
            text = endpoint.name;
        else if (key == PKEY_Device_DeviceDesc)
            text = endpoint.description;
        else if (key == PKEY_DeviceInterface_FriendlyName)
            text = endpoint.interfaceName;
        else if (key == PKEY_AudioEndpoint_GUID)
            text = endpoint.guid;

        if (text != nullptr)
        {
            value->vt = VT_LPWSTR;
            // PropVariantClear frees the string with CoTaskMemFree, so it has to be a copy in task
            // memory and not the table's own constant.
            value->pwszVal = copyToTaskMemory (text);
            return value->pwszVal != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        if (key == PKEY_AudioEngine_DeviceFormat)
        {
            value->vt = VT_BLOB;
            value->blob.cbSize = sizeof (WAVEFORMATEXTENSIBLE);
            // mixFormatCopy takes the lock itself and reads the format as it is now, so after a
            // rate change the same store gives the new one. The blob owns the copy.
            value->blob.pBlobData = reinterpret_cast<BYTE*> (mixFormatCopy (endpoint));
            return S_OK;
        }
        return S_OK; // VT_EMPTY, as for any property an endpoint does not have
    }

    // The store is read-only: writes are refused whatever access OpenPropertyStore was asked for.
    HRESULT STDMETHODCALLTYPE SetValue (REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

private:
    Endpoint& endpoint;
};

class Device final : public DoubleSupport::Unknown<IMMDevice, IMMEndpoint>
{
public:
    explicit Device (Endpoint& e) : endpoint (e) {}

    // The class context and the activation parameters are ignored. The interface is checked before
    // the plug, so an unsupported one gives E_NOINTERFACE even on an unplugged endpoint, and is
    // not counted as a failed call.
    HRESULT STDMETHODCALLTYPE Activate (REFIID iid, DWORD, PROPVARIANT*, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        if (iid != __uuidof(IAudioClient) && iid != __uuidof(IAudioClient2) && iid != __uuidof(IAudioClient3) && iid != __uuidof(IUnknown))
            return E_NOINTERFACE;
        {
            Locked locked;
            // Unplugged is the one state that stops activation here; for an invalidated or hung
            // endpoint a client is still made.
            if (! plugged (endpoint))
            {
                ++counts.failedCalls;
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
        }
        auto* client = new Client (endpoint);
        const auto status = client->QueryInterface (iid, result);
        // QueryInterface took a reference for the caller, so this gives back the one from
        // creation. If the query failed, it was the last and the client goes.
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
        // The caller frees the string with CoTaskMemFree.
        return *id != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetState (DWORD* state) override
    {
        if (state == nullptr)
            return E_POINTER;
        // Two states are possible: an invalidated, hung or inactive endpoint still reports
        // DEVICE_STATE_ACTIVE, because just `unplugged` is asked.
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
};

// A snapshot of the endpoints that matched when it was made. Count and order stay the same through
// later unplugs, so a loop over the indexes is not upset; the state of each Device is still the
// current one.
class Collection final : public DoubleSupport::Unknown<IMMDeviceCollection>
{
public:
    explicit Collection (std::vector<Endpoint*> found) : members (std::move (found)) {}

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
        // Valid indexes run from 0 to the count less one, so an empty collection refuses index 0
        // too.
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
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints (EDataFlow flow, DWORD mask, IMMDeviceCollection** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        // A mask of 0 or with bits outside DEVICE_STATEMASK_ALL is an error. A valid one that
        // nothing matches, such as DEVICE_STATE_DISABLED alone, gives an empty collection and
        // S_OK.
        if (flow < eRender || flow > eAll || mask == 0 || (mask & ~DEVICE_STATEMASK_ALL) != 0)
            return E_INVALIDARG;

        std::vector<Endpoint*> found;
        {
            Locked locked;
            // Each endpoint is in exactly one of two states, so its bit is picked first and then
            // looked for in the mask. Both bits together list all endpoints of the direction, in
            // the table's order.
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
        // eAll is refused, since a default belongs to one direction. The role is checked for its
        // range and then plays no part: all three give the same endpoint.
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications)
            return E_INVALIDARG;
        Endpoint* found;
        {
            Locked locked;
            found = defaultEndpoint (flow);
        }
        // Happens when every endpoint of the direction is unplugged.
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
        // Plug state is not looked at, so a program told that a device has gone can still open it
        // by id and ask its state. The id has to match exactly, case included.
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
        // The list keeps its own reference until the sink is unregistered. A sink registered twice
        // is stored twice, gets each notification twice and needs unregistering twice.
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
            // Compared by pointer, so the sink has to be passed as the same interface pointer that
            // was registered. The first match alone is removed.
            const auto found = std::find (notificationSinks.begin(), notificationSinks.end(), sink);
            if (found == notificationSinks.end())
                return E_NOTFOUND;
            removed = *found;
            notificationSinks.erase (found);
        }
        // Released after the lock is left, as this may be the last reference and would then run
        // the program's own destructor. Calls already queued in a Delivery hold references of
        // their own and may still arrive after this returns.
        removed->Release();
        return S_OK;
    }
};

// Being given startClockOnce ties the clock to the making of enumerators, so loading the DLL by
// itself starts no thread.
DoubleSupport::ClassFactory<Enumerator, startClockOnce> factory;
} // namespace

// The exports (mmdevapi.def): those of Windows' mmdevapi.dll that are named. The DLL pins itself
// once its clock runs, so it is never unloaded.
extern "C" HRESULT WINAPI DllGetClassObject (REFCLSID classId, REFIID iid, void** result)
{
    return factory.classObject (CLSID_MMDeviceEnumerator, classId, iid, result);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

// Reports success and writes nothing to the registry, as does DllUnregisterServer.
extern "C" HRESULT WINAPI DllRegisterServer() { return S_OK; }

extern "C" HRESULT WINAPI DllUnregisterServer() { return S_OK; }

extern "C" HRESULT WINAPI ActivateAudioInterfaceAsync (LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                                       IActivateAudioInterfaceAsyncOperation** operation)
{
    // Clears the output so that a caller who releases it regardless finds null. The completion
    // handler is not called, so the return value is the one sign of the refusal.
    if (operation != nullptr)
        *operation = nullptr;
    return E_NOTIMPL;
}
