// The virtual-desktop manager for tests under Wine: an in-process COM server for
// CLSID_VirtualDesktopManager ({AA509086-5CA9-4C25-8F95-589D3C07B48A}), which a test registers for
// its own run only, under HKLM\Software\Classes\CLSID (Wine 8 has no manager of its own, so a
// program's CoCreateInstance fails there otherwise; and it reads no classes from HKCU). The DLL
// registers itself, by its own path, as regsvr32 asks: DllRegisterServer for the machine,
// DllInstall with "user" for the current user, and DllUnregisterServer takes both away.
//
// Every window is on the current desktop. What makes it a double is what real Windows may do while
// a program asks: the manager lives in another process, and while the call waits for its answer
// the asking thread's window messages are dispatched, among them a scale change (WM_DPICHANGED)
// when the window has just been dragged to a monitor at another scale. Here each question about a
// visible window lets one such change through before it is answered, alternating between 144 and
// 96 DPI: the window is sent WM_DPICHANGED with a suggested rectangle that keeps its top-left and
// scales its current size by the new DPI over the one it was last sent (at first its own). A
// question asked while that message is handled, by the asking thread or any other, is answered
// without one.
//
// Controlled through the folder named by ORVANE_VIRTUAL_DESKTOP_DOUBLE (a Windows path, or a Unix
// path reached through Wine's Z: drive); without it the manager only answers, and sends nothing.
//   limit     a number: the scale changes to let through in all, after which questions are only
//             answered (missing file or no number: no end). Read on every question.
//   stats     rewritten after every question (a new file renamed over the old one):
//               calls N          IsWindowOnCurrentVirtualDesktop calls so far
//               nested N         of them, the ones asked while a scale change was being handled
//               scale_changes N  WM_DPICHANGED messages sent and handled
//               dpi N            the DPI of the last one (0 before the first)
//               size WxH         the size it suggested

#include "../DoubleSupport.h"

#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace
{
constexpr GUID managerClass = { 0xaa509086, 0x5ca9, 0x4c25, { 0x8f, 0x95, 0x58, 0x9d, 0x3c, 0x07, 0xb4, 0x8a } };
// The one desktop there is.
constexpr GUID desktopId = { 0x6f72766e, 0x6465, 0x736b, { 0x74, 0x6f, 0x70, 0x2d, 0x6f, 0x6e, 0x65, 0x00 } };
// The window property that holds the DPI a window was last sent.
constexpr const wchar_t* dpiProperty = L"OrvaneVirtualDesktopDpi";

constexpr UINT highDpi = 144, defaultDpi = 96;

std::atomic<long> calls { 0 }, nested { 0 }, scaleChanges { 0 }, lastDpi { 0 }, lastWidth { 0 }, lastHeight { 0 };
std::atomic<long> liveObjects { 0 };
std::atomic<bool> changing { false };

// The control folder, once read from the environment (empty: not controlled).
const wchar_t* folder()
{
    static wchar_t path[MAX_PATH];
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce (
        &once,
        [] (INIT_ONCE*, void*, void**) -> BOOL
        {
            DoubleSupport::controlFolder (L"ORVANE_VIRTUAL_DESKTOP_DOUBLE", path);
            return TRUE;
        },
        nullptr, nullptr);
    return path;
}

// The folder's `limit` file as a number, or -1 when there is none.
long readLimit()
{
    char text[32];
    if (! DoubleSupport::readFile (folder(), L"limit", text, sizeof (text)))
        return -1;
    char* end = nullptr;
    const auto limit = strtol (text, &end, 10);
    return end != text && limit >= 0 ? limit : -1;
}

void writeStats()
{
    char text[256];
    snprintf (text, sizeof (text), "calls %ld\nnested %ld\nscale_changes %ld\ndpi %ld\nsize %ldx%ld\n", calls.load(), nested.load(),
              scaleChanges.load(), lastDpi.load(), lastWidth.load(), lastHeight.load());
    DoubleSupport::writeFile (folder(), L"stats", text);
}

// Sends `window` the next scale change and returns once it has been handled.
void changeScale (HWND window)
{
    auto from = static_cast<UINT> (reinterpret_cast<UINT_PTR> (GetPropW (window, dpiProperty)));
    if (from == 0)
        from = GetDpiForWindow (window);
    if (from == 0)
        from = defaultDpi;
    const auto dpi = from == highDpi ? defaultDpi : highDpi;

    RECT bounds;
    if (! GetWindowRect (window, &bounds))
        return;

    const auto width = MulDiv (bounds.right - bounds.left, static_cast<int> (dpi), static_cast<int> (from));
    const auto height = MulDiv (bounds.bottom - bounds.top, static_cast<int> (dpi), static_cast<int> (from));
    RECT suggested { bounds.left, bounds.top, bounds.left + width, bounds.top + height };

    SetPropW (window, dpiProperty, reinterpret_cast<HANDLE> (static_cast<UINT_PTR> (dpi)));
    // SendMessage from the window's own thread calls its window procedure directly, as a
    // dispatched message would be; from another thread it returns once that thread has handled it.
    // Either way `suggested` outlives the handling.
    SendMessageW (window, WM_DPICHANGED, MAKEWPARAM (dpi, dpi), reinterpret_cast<LPARAM> (&suggested));

    lastDpi = static_cast<long> (dpi);
    lastWidth = width;
    lastHeight = height;
    ++scaleChanges;
}

//==============================================================================
class Manager final : public DoubleSupport::Unknown<IVirtualDesktopManager>
{
public:
    Manager() { ++liveObjects; }
    ~Manager() override { --liveObjects; }

    HRESULT STDMETHODCALLTYPE IsWindowOnCurrentVirtualDesktop (HWND window, BOOL* onCurrentDesktop) override
    {
        if (onCurrentDesktop == nullptr)
            return E_POINTER;
        if (! IsWindow (window))
            return E_INVALIDARG;

        ++calls;
        if (*folder() != 0)
        {
            if (changing.exchange (true))
            {
                ++nested;
            }
            else
            {
                const auto limit = readLimit();
                // Only a window on screen is dragged to another monitor.
                if (IsWindowVisible (window) && (limit < 0 || scaleChanges.load() < limit))
                    changeScale (window);
                changing = false;
            }
            writeStats();
        }

        *onCurrentDesktop = TRUE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetWindowDesktopId (HWND window, GUID* desktop) override
    {
        if (desktop == nullptr)
            return E_POINTER;
        if (! IsWindow (window))
            return E_INVALIDARG;
        *desktop = desktopId;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveWindowToDesktop (HWND window, REFGUID desktop) override
    {
        return IsWindow (window) && desktop == desktopId ? S_OK : E_INVALIDARG;
    }
};

DoubleSupport::ClassFactory<Manager> factory;

// The class's key, under Software\Classes of the machine or the user.
std::wstring classKey()
{
    wchar_t id[40] = {};
    StringFromGUID2 (managerClass, id, 40);
    return std::wstring (L"Software\\Classes\\CLSID\\") + id;
}

HRESULT registerIn (HKEY root)
{
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH];
    if (! GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR> (&registerIn), &self) ||
        GetModuleFileNameW (self, path, MAX_PATH) == 0)
        return E_FAIL;

    const auto server = classKey() + L"\\InprocServer32";
    const auto bytes = [] (const wchar_t* text) { return static_cast<DWORD> ((wcslen (text) + 1) * sizeof (wchar_t)); };
    const wchar_t* model = L"Both";
    return RegSetKeyValueW (root, server.c_str(), nullptr, REG_SZ, path, bytes (path)) == ERROR_SUCCESS &&
                   RegSetKeyValueW (root, server.c_str(), L"ThreadingModel", REG_SZ, model, bytes (model)) == ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}
} // namespace

// The exports (virtual_desktop.def).
extern "C" HRESULT WINAPI DllRegisterServer() { return registerIn (HKEY_LOCAL_MACHINE); }

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    RegDeleteTreeW (HKEY_CURRENT_USER, classKey().c_str());
    RegDeleteTreeW (HKEY_LOCAL_MACHINE, classKey().c_str());
    return S_OK;
}

/** regsvr32 /i:user registers for the current user only. */
extern "C" HRESULT WINAPI DllInstall (BOOL install, LPCWSTR commandLine)
{
    if (! install)
        return DllUnregisterServer();
    const bool user = commandLine != nullptr && _wcsicmp (commandLine, L"user") == 0;
    return registerIn (user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
}

extern "C" HRESULT WINAPI DllGetClassObject (REFCLSID classId, REFIID iid, void** result)
{
    return factory.classObject (managerClass, classId, iid, result);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return liveObjects.load() == 0 && factory.serverLocks.load() == 0 ? S_OK : S_FALSE; }
