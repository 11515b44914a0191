// Drives the virtual-desktop double (virtual_desktop.dll beside this program) the way JUCE's
// drop shadow does: the manager made with CoCreateInstance on a window's own thread,
// and IsWindowOnCurrentVirtualDesktop asked about the window, here from its window procedure too.
// The probe registers the double through the DLL's own exports, and removes it again: for the
// current user first, which Windows reads before the machine's classes and Wine 8 does not read
// at all (it says which), then for the machine, which both read.
//   probe check     the double's behaviour, through the folder named by
//                   ORVANE_VIRTUAL_DESKTOP_DOUBLE; exit status 0 when it holds
//   probe passive   without that folder: answers, and no scale change; exit status 0 when so

#include "../DoubleSupport.h"
#include "../ProbeSupport.h"

#include <shobjidl.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using ProbeSupport::expect;
using ProbeSupport::failures;

namespace
{
constexpr GUID managerClass = { 0xaa509086, 0x5ca9, 0x4c25, { 0x8f, 0x95, 0x58, 0x9d, 0x3c, 0x07, 0xb4, 0x8a } };

std::wstring folder;

void writeControl (const wchar_t* name, const char* text) { DoubleSupport::writeFile (folder.c_str(), name, text); }

// The double's stats file as name -> value; empty while there is none.
std::map<std::string, std::string> stats() { return DoubleSupport::readStats (folder.c_str()); }

// Calls one of the double's registration exports, as regsvr32 does, with the DLL beside this
// program loaded for the call only: whether the DLL is loaded tells below who made a manager.
bool callDouble (const char* name, bool install = true, const wchar_t* commandLine = nullptr)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW (nullptr, path, MAX_PATH);
    auto dll = std::wstring (path);
    dll = dll.substr (0, dll.find_last_of (L'\\') + 1) + L"virtual_desktop.dll";
    const auto module = LoadLibraryW (dll.c_str());
    if (module == nullptr)
        return false;
    const auto entry = GetProcAddress (module, name);
    HRESULT result = E_FAIL;
    if (entry != nullptr && commandLine != nullptr)
        result = reinterpret_cast<HRESULT (WINAPI*) (BOOL, LPCWSTR)> (reinterpret_cast<void*> (entry)) (install, commandLine);
    else if (entry != nullptr)
        result = reinterpret_cast<HRESULT (WINAPI*)()> (reinterpret_cast<void*> (entry))();
    FreeLibrary (module);
    return result == S_OK;
}

bool registerDouble (HKEY root)
{
    return root == HKEY_CURRENT_USER ? callDouble ("DllInstall", true, L"user") : callDouble ("DllRegisterServer");
}

void unregisterDouble() { callDouble ("DllUnregisterServer"); }

IVirtualDesktopManager* makeManager (HRESULT* status = nullptr)
{
    IVirtualDesktopManager* manager = nullptr;
    const auto result = CoCreateInstance (managerClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS (&manager));
    if (status != nullptr)
        *status = result;
    return SUCCEEDED (result) ? manager : nullptr;
}

//==============================================================================
// The window and what it was sent. Its procedure acts as JUCE's does: it takes the
// suggested bounds, and what it does then asks the manager again.
struct Window
{
    struct Change
    {
        WPARAM wParam;
        RECT suggested;
        HRESULT nestedResult;
        BOOL nestedAnswer;
    };

    HWND handle = nullptr;
    IVirtualDesktopManager* manager = nullptr;
    std::vector<Change> changes;

    static LRESULT CALLBACK procedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<Window*> (GetWindowLongPtrW (window, GWLP_USERDATA));
        if (self != nullptr && message == WM_DPICHANGED)
        {
            const auto suggested = *reinterpret_cast<const RECT*> (lParam);
            SetWindowPos (window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                          suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
            BOOL nestedAnswer = FALSE;
            const auto nestedResult = self->manager->IsWindowOnCurrentVirtualDesktop (window, &nestedAnswer);
            self->changes.push_back ({ wParam, suggested, nestedResult, nestedAnswer });
            return 0;
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }

    explicit Window (IVirtualDesktopManager* managerIn) : manager (managerIn)
    {
        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW (nullptr);
        windowClass.lpszClassName = L"VirtualDesktopDoubleProbe";
        RegisterClassW (&windowClass);
        handle = CreateWindowExW (0, windowClass.lpszClassName, L"probe", WS_POPUP, 100, 100, 400, 300, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
        SetWindowLongPtrW (handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (this));
    }

    ~Window() { DestroyWindow (handle); }

    // Asks about the window; true when it is answered S_OK and on the current desktop.
    bool ask()
    {
        BOOL answer = FALSE;
        return manager->IsWindowOnCurrentVirtualDesktop (handle, &answer) == S_OK && answer == TRUE;
    }
};

bool countsAre (long calls, long nested, long changes)
{
    auto s = stats();
    return s["calls"] == std::to_string (calls) && s["nested"] == std::to_string (nested) && s["scale_changes"] == std::to_string (changes);
}

int check()
{
    HRESULT status = S_OK;
    if (auto* other = makeManager (&status))
    {
        expect (GetModuleHandleW (L"virtual_desktop.dll") == nullptr, "unregistered, the system's manager answers");
        other->Release();
    }
    else
    {
        printf ("     unregistered, CoCreateInstance: %#lx\n", static_cast<unsigned long> (status));
    }

    expect (registerDouble (HKEY_CURRENT_USER), "registered for the current user");
    if (auto* user = makeManager (&status))
    {
        printf ("     for the current user, CoCreateInstance makes %s\n",
                GetModuleHandleW (L"virtual_desktop.dll") != nullptr ? "the double" : "another manager");
        user->Release();
    }
    else
    {
        printf ("     for the current user, CoCreateInstance: %#lx\n", static_cast<unsigned long> (status));
    }
    unregisterDouble();

    expect (registerDouble (HKEY_LOCAL_MACHINE), "registered for the machine");
    auto* manager = makeManager (&status);
    expect (manager != nullptr && GetModuleHandleW (L"virtual_desktop.dll") != nullptr, "registered, CoCreateInstance makes the double");
    if (manager == nullptr)
        return 1;

    void* same = nullptr;
    expect (manager->QueryInterface (__uuidof(IUnknown), &same) == S_OK && same == manager && manager->Release() == 1,
            "QueryInterface(IUnknown) gives the manager itself");
    same = manager;
    expect (manager->QueryInterface (__uuidof(IClassFactory), &same) == E_NOINTERFACE && same == nullptr,
            "an interface it has not: E_NOINTERFACE and null");

    Window window (manager);
    BOOL answer = FALSE;
    expect (manager->IsWindowOnCurrentVirtualDesktop (window.handle, nullptr) == E_POINTER, "no answer to write: E_POINTER");
    expect (manager->IsWindowOnCurrentVirtualDesktop (nullptr, &answer) == E_INVALIDARG, "no window: E_INVALIDARG");

    // A hidden window is on the current desktop, and its scale stays.
    expect (window.ask() && window.changes.empty(), "hidden: on the current desktop, no scale change");
    expect (countsAre (1, 0, 0), "stats: one call, no scale change");

    // Shown, each question lets one scale change through, 144 and 96 in turn, the suggested bounds
    // keeping the top-left and scaled from the window's size; the question the handler asks is
    // answered without another.
    ShowWindow (window.handle, SW_SHOWNOACTIVATE);
    struct Case
    {
        UINT dpi;
        LONG width, height;
    };
    const Case cases[] = { { 144, 600, 450 }, { 96, 400, 300 }, { 144, 600, 450 }, { 96, 400, 300 } };
    long calls = 1, changes = 0;
    for (const auto& c : cases)
    {
        printf ("-- dpi %u\n", c.dpi);
        expect (window.ask(), "shown: on the current desktop");
        calls += 2; // the question and the handler's
        ++changes;
        expect (window.changes.size() == static_cast<size_t> (changes), "... after exactly one WM_DPICHANGED");
        if (window.changes.size() != static_cast<size_t> (changes))
            return 1;
        const auto& change = window.changes.back();
        const auto& r = change.suggested;
        printf ("     wParam %#llx, rect %ld,%ld %ldx%ld\n", static_cast<unsigned long long> (change.wParam), r.left, r.top,
                r.right - r.left, r.bottom - r.top);
        expect (change.wParam == MAKEWPARAM (c.dpi, c.dpi), "... for the next DPI");
        expect (r.left == 100 && r.top == 100 && r.right - r.left == c.width && r.bottom - r.top == c.height,
                "... with the bounds scaled from the DPI before");
        expect (change.nestedResult == S_OK && change.nestedAnswer == TRUE, "the handler's own question is answered");
        expect (countsAre (calls, changes, changes), "stats count the calls, the nested ones and the scale changes");
        auto s = stats();
        expect (s["dpi"] == std::to_string (c.dpi) && s["size"] == std::to_string (c.width) + "x" + std::to_string (c.height),
                "stats give the last DPI and size");
    }

    // A limit stops the scale changes once that many have gone through; questions go on.
    writeControl (L"limit", "5");
    expect (window.ask() && window.changes.size() == 5, "limit 5: the fifth goes through");
    expect (window.ask() && window.ask() && window.changes.size() == 5, "... and no more");
    expect (countsAre (calls + 4, 5, 5), "stats count every question");

    window.manager = nullptr;
    expect (manager->Release() == 0, "the manager's last reference released");

    unregisterDouble();
    if (auto* other = makeManager (&status))
    {
        BOOL otherAnswer = FALSE;
        other->IsWindowOnCurrentVirtualDesktop (window.handle, &otherAnswer);
        expect (countsAre (calls + 4, 5, 5), "unregistered again, the double is not asked");
        other->Release();
    }
    else
    {
        printf ("ok   unregistered again, CoCreateInstance: %#lx\n", static_cast<unsigned long> (status));
    }

    printf ("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}

int passive()
{
    expect (registerDouble (HKEY_LOCAL_MACHINE), "registered for the machine");
    auto* manager = makeManager();
    expect (manager != nullptr && GetModuleHandleW (L"virtual_desktop.dll") != nullptr, "CoCreateInstance makes the double");
    if (manager != nullptr)
    {
        Window window (manager);
        ShowWindow (window.handle, SW_SHOWNOACTIVATE);
        expect (window.ask() && window.ask() && window.ask(), "on the current desktop");
        expect (window.changes.empty(), "without its folder, no scale change");
        window.manager = nullptr;
        manager->Release();
    }
    unregisterDouble();
    printf ("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: probe check | passive\n");
        return 2;
    }
    CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
    const std::string command = argv[1];

    int result = 2;
    if (command == "check")
    {
        wchar_t value[MAX_PATH];
        const auto length = GetEnvironmentVariableW (L"ORVANE_VIRTUAL_DESKTOP_DOUBLE", value, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
        {
            fprintf (stderr, "ORVANE_VIRTUAL_DESKTOP_DOUBLE names no folder\n");
            return 2;
        }
        folder = (value[0] == L'/' ? L"Z:" : L"") + std::wstring (value);
        result = check();
    }
    else if (command == "passive")
    {
        result = passive();
    }
    unregisterDouble();
    CoUninitialize();
    return result;
}
