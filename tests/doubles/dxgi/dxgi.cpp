// dxgi.dll for tests under Wine: one adapter with one output on the primary monitor, whose
// vertical blank the test controls, so that JUCE's Windows repaint path (a thread per
// monitor blocked in IDXGIOutput::WaitForVBlank) runs as it does on Windows. Loaded only when a
// run asks for it (WINEDLLOVERRIDES=dxgi=n, this file beside the program).
//
// Controlled through the folder named by ORVANE_DISPLAY_DOUBLE (a Windows path, or a Unix path
// reached through Wine's Z: drive); without it the display is a steady 60 Hz one.
//   mode      one word, read at most every 50 ms (missing file: 60hz; an empty or unknown word
//             leaves the mode as it was, so a half-written file changes nothing):
//               60hz     WaitForVBlank returns S_OK at the next 1/60 s boundary of the
//                        performance counter
//               asleep   the display is off: WaitForVBlank returns S_OK at once, as Windows does
//               failing  WaitForVBlank returns E_NOTIMPL at once, as Wine 8's own does
//               gone     the monitor is unplugged: EnumOutputs answers
//                        DXGI_ERROR_NOT_CURRENTLY_AVAILABLE with no output, an output already
//                        handed out is no longer attached to the desktop, and its WaitForVBlank
//                        returns DXGI_ERROR_NOT_CURRENTLY_AVAILABLE
//             Going to or from `gone` sends WM_DISPLAYCHANGE to every top-level window of the
//             process, as Windows does when a monitor comes or goes.
//   dpi       a number (144): when it appears or changes, each visible top-level window of the
//             process is sent WM_DPICHANGED for that DPI, as when the monitor's scale changes.
//   stats     rewritten about every 250 ms (a new file renamed over the old one):
//               waits N      WaitForVBlank calls so far
//               ok N         of them, the ones that returned S_OK
//               mode WORD    the mode in force
//               dpi_sent N   WM_DPICHANGED messages sent (one per window)
//               objects N    the factories, adapters and outputs not yet released
// The files are watched by a thread of this DLL that wakes every 50 ms once a factory has been
// made; it is the thread that sends the messages.

#include "../DoubleSupport.h"

#include <dxgi.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace
{
enum class Mode
{
    steady60Hz,
    asleep,
    failing,
    gone
};
constexpr const char* modeNames[] = { "60hz", "asleep", "failing", "gone" };

constexpr ULONGLONG modeReadIntervalMs = 50;
constexpr DWORD watchIntervalMs = 50;
constexpr int statsEveryTicks = 5;

wchar_t folder[MAX_PATH];
bool controlled = false;

std::atomic<Mode> mode { Mode::steady60Hz };
std::atomic<ULONGLONG> nextModeRead { 0 };
std::atomic<long long> waits { 0 }, oks { 0 };
std::atomic<long> dpiSent { 0 }, liveObjects { 0 };

void readMode()
{
    char word[16];
    if (! DoubleSupport::readFile (folder, L"mode", word, sizeof (word)))
    {
        mode = Mode::steady60Hz;
        return;
    }

    for (int i = 0; i < 4; ++i)
        if (strcmp (word, modeNames[i]) == 0)
            mode = static_cast<Mode> (i);
}

// The mode in force, re-read from its file when the last reading is 50 ms old. Called on every
// WaitForVBlank (tens of thousands of times a second while asleep): between readings it costs
// one clock read, and only the caller that wins the exchange reads the file.
Mode currentMode()
{
    if (controlled)
    {
        const auto now = GetTickCount64();
        auto due = nextModeRead.load();
        if (now >= due && nextModeRead.compare_exchange_strong (due, now + modeReadIntervalMs))
            readMode();
    }
    return mode;
}

// Returns at or just after the next 1/60 s boundary of the performance counter, so that calls
// one after another return once per boundary, never twice.
void waitForNextVBlank()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency (&frequency);
    QueryPerformanceCounter (&now);
    const auto ticksPerSecond = frequency.QuadPart;
    const auto next = now.QuadPart * 60 / ticksPerSecond + 1;
    const auto boundary = (next * ticksPerSecond + 59) / 60;

    for (;;)
    {
        QueryPerformanceCounter (&now);
        const auto left = boundary - now.QuadPart;
        if (left <= 0)
            return;
        Sleep (static_cast<DWORD> ((left * 1000 + ticksPerSecond - 1) / ticksPerSecond));
    }
}

//==============================================================================
// The IUnknown and IDXGIObject parts shared by the three objects. Each holds a reference to the
// object it came from, which GetParent hands out.
template <class Interface>
class Object : public DoubleSupport::Unknown<Interface, IDXGIObject>
{
public:
    explicit Object (IUnknown* parentIn) : parent (parentIn)
    {
        if (parent != nullptr)
            parent->AddRef();
        ++liveObjects;
    }

    ~Object() override
    {
        if (parent != nullptr)
            parent->Release();
        --liveObjects;
    }

    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }

    HRESULT STDMETHODCALLTYPE GetParent (REFIID iid, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        if (parent == nullptr)
        {
            *result = nullptr;
            return E_NOINTERFACE;
        }
        return parent->QueryInterface (iid, result);
    }

private:
    IUnknown* const parent;
};

class Output final : public Object<IDXGIOutput>
{
public:
    using Object::Object;

    HRESULT STDMETHODCALLTYPE GetDesc (DXGI_OUTPUT_DESC* desc) override
    {
        if (desc == nullptr)
            return E_INVALIDARG;

        *desc = {};
        const auto monitor = MonitorFromPoint ({ 0, 0 }, MONITOR_DEFAULTTOPRIMARY);
        MONITORINFOEXW info {};
        info.cbSize = sizeof (info);
        if (GetMonitorInfoW (monitor, &info))
        {
            wcsncpy (desc->DeviceName, info.szDevice, 31);
            desc->DesktopCoordinates = info.rcMonitor;
        }
        desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
        desc->AttachedToDesktop = currentMode() != Mode::gone;
        desc->Monitor = desc->AttachedToDesktop ? monitor : nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE WaitForVBlank() override
    {
        ++waits;
        auto now = currentMode();
        if (now == Mode::steady60Hz)
        {
            // A change of mode during the wait holds for its end: once the stats say "failing",
            // no wait begun before still counts a vertical blank.
            waitForNextVBlank();
            now = mode.load();
        }
        switch (now)
        {
            case Mode::asleep:
            case Mode::steady60Hz:
                break;
            case Mode::failing:
                return E_NOTIMPL;
            case Mode::gone:
                return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
        }
        ++oks;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDisplayModeList (DXGI_FORMAT, UINT, UINT*, DXGI_MODE_DESC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindClosestMatchingMode (const DXGI_MODE_DESC*, DXGI_MODE_DESC*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TakeOwnership (IUnknown*, WINBOOL) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE ReleaseOwnership() override {}
    HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities (DXGI_GAMMA_CONTROL_CAPABILITIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetGammaControl (const DXGI_GAMMA_CONTROL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGammaControl (DXGI_GAMMA_CONTROL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplaySurface (IDXGISurface*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData (IDXGISurface*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics (DXGI_FRAME_STATISTICS*) override { return E_NOTIMPL; }
};

class Adapter final : public Object<IDXGIAdapter>
{
public:
    using Object::Object;

    HRESULT STDMETHODCALLTYPE EnumOutputs (UINT index, IDXGIOutput** result) override
    {
        if (result == nullptr)
            return E_INVALIDARG;

        *result = nullptr;
        if (index > 0)
            return DXGI_ERROR_NOT_FOUND;
        if (currentMode() == Mode::gone)
            return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;

        *result = new Output (this);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDesc (DXGI_ADAPTER_DESC* desc) override
    {
        if (desc == nullptr)
            return E_INVALIDARG;
        *desc = {};
        wcscpy (desc->Description, L"Orvane display double");
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport (REFGUID, LARGE_INTEGER*) override { return DXGI_ERROR_UNSUPPORTED; }
};

class Factory final : public Object<IDXGIFactory>
{
public:
    Factory() : Object (nullptr) {}

    HRESULT STDMETHODCALLTYPE EnumAdapters (UINT index, IDXGIAdapter** result) override
    {
        if (result == nullptr)
            return E_INVALIDARG;

        *result = nullptr;
        if (index > 0)
            return DXGI_ERROR_NOT_FOUND;

        *result = new Adapter (this);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MakeWindowAssociation (HWND, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation (HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSwapChain (IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter (HMODULE, IDXGIAdapter**) override { return E_NOTIMPL; }
};

//==============================================================================
// The watcher thread.

void writeStats()
{
    char text[256];
    snprintf (text, sizeof (text), "waits %lld\nok %lld\nmode %s\ndpi_sent %ld\nobjects %ld\n", waits.load(), oks.load(),
              modeNames[static_cast<int> (mode.load())], dpiSent.load(), liveObjects.load());
    DoubleSupport::writeFile (folder, L"stats", text);
}

template <typename Function>
void forEachTopLevelWindow (Function&& function)
{
    EnumWindows (
        [] (HWND window, LPARAM context) -> BOOL
        {
            DWORD process = 0;
            GetWindowThreadProcessId (window, &process);
            if (process == GetCurrentProcessId())
                (*reinterpret_cast<Function*> (context)) (window);
            return TRUE;
        },
        reinterpret_cast<LPARAM> (&function));
}

void announceDisplayChange()
{
    const auto width = GetSystemMetrics (SM_CXSCREEN), height = GetSystemMetrics (SM_CYSCREEN);
    // As Windows broadcasts it: sent, but a window whose thread does not answer within a few
    // seconds is passed over rather than stopping the watcher.
    forEachTopLevelWindow (
        [&] (HWND window)
        { SendMessageTimeoutW (window, WM_DISPLAYCHANGE, 32, MAKELPARAM (width, height), SMTO_NORMAL | SMTO_ABORTIFHUNG, 5000, nullptr); });
}

// `from` is the DPI the windows are at: the last one announced, or at first the window's own.
void announceDpi (UINT dpi, UINT from)
{
    forEachTopLevelWindow (
        [&] (HWND window)
        {
            if (! IsWindowVisible (window))
                return;

            const auto current = from != 0 ? from : GetDpiForWindow (window);
            RECT bounds;
            if (current == 0 || ! GetWindowRect (window, &bounds))
                return;

            // The suggested bounds: the same top-left, the size scaled to the new DPI.
            RECT suggested { bounds.left, bounds.top,
                             bounds.left + MulDiv (bounds.right - bounds.left, static_cast<int> (dpi), static_cast<int> (current)),
                             bounds.top + MulDiv (bounds.bottom - bounds.top, static_cast<int> (dpi), static_cast<int> (current)) };

            // The window belongs to this process, so the pointer means the same to the thread that
            // receives the message; SendMessage returns only once it has been handled, while
            // `suggested` still lives. (No timeout here for that reason.)
            SendMessageW (window, WM_DPICHANGED, MAKEWPARAM (dpi, dpi), reinterpret_cast<LPARAM> (&suggested));
            ++dpiSent;
        });
}

DWORD WINAPI watch (void*)
{
    auto announcedGone = currentMode() == Mode::gone;
    UINT announcedDpi = 0, dpiInFile = 0;

    for (int tick = 0;; ++tick)
    {
        const auto gone = currentMode() == Mode::gone;
        if (gone != announcedGone)
        {
            announcedGone = gone;
            announceDisplayChange();
        }

        char text[16];
        const auto dpi = DoubleSupport::readFile (folder, L"dpi", text, sizeof (text)) ? strtoul (text, nullptr, 10) : 0;
        if (dpi != dpiInFile)
        {
            dpiInFile = static_cast<UINT> (dpi);
            if (dpi > 0 && dpi < 10000)
            {
                announceDpi (dpiInFile, announcedDpi);
                announcedDpi = dpiInFile;
            }
        }

        if (tick % statsEveryTicks == 0)
            writeStats();

        Sleep (watchIntervalMs);
    }
}

BOOL CALLBACK start (INIT_ONCE*, void*, void**)
{
    DoubleSupport::controlFolder (L"ORVANE_DISPLAY_DOUBLE", folder);
    if (folder[0] == 0)
        return TRUE;

    controlled = true;
    readMode();

    // The thread runs this DLL's code until the process ends, so the DLL stays loaded until then.
    HMODULE self;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, reinterpret_cast<LPCWSTR> (&watch), &self);
    if (const auto thread = CreateThread (nullptr, 0, watch, nullptr, 0, nullptr))
        CloseHandle (thread);
    return TRUE;
}

HRESULT createFactory (REFIID iid, void** result)
{
    if (result == nullptr)
        return E_INVALIDARG;

    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce (&once, start, nullptr, nullptr);

    auto* factory = new Factory();
    const auto status = factory->QueryInterface (iid, result);
    factory->Release();
    return status;
}
} // namespace

// The exports (dxgi.def). A factory answers for IDXGIFactory only: asked for IDXGIFactory1 or
// later it fails with E_NOINTERFACE, as on a system without them.
extern "C" HRESULT WINAPI CreateDXGIFactory (REFIID iid, void** factory) { return createFactory (iid, factory); }

extern "C" HRESULT WINAPI CreateDXGIFactory1 (REFIID iid, void** factory) { return createFactory (iid, factory); }

extern "C" HRESULT WINAPI CreateDXGIFactory2 (UINT, REFIID iid, void** factory) { return createFactory (iid, factory); }
