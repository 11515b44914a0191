// Drives the display double (dxgi.dll beside this program, run with WINEDLLOVERRIDES=dxgi=n) the
// way JUCE's vertical-blank thread does: a visible top-level window, the factory's
// adapters and their outputs enumerated until DXGI_ERROR_NOT_FOUND, the output whose monitor is
// the window's, and WaitForVBlank in a loop.
//   probe which              which dxgi.dll was loaded (its file and its first adapter), and
//                            what one WaitForVBlank returns
//   probe rates SECONDS MODE...
//                            per mode: WaitForVBlank calls and S_OK returns per second
//   probe check              the double's behaviour in every mode; exit status 0 when it holds
// `rates` and `check` use ORVANE_DISPLAY_DOUBLE's folder, or make one under %TEMP%.

#include "../DoubleSupport.h"
#include "../ProbeSupport.h"

#include <dxgi.h>
#include <windows.h>

#include <atomic>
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
using ProbeSupport::seconds;
using ProbeSupport::waitFor;

namespace
{
// Set once in main, before the first factory is made, and afterwards only read, by writeControl
// and stats on the main thread. A Unix path has its Z: prefix by then.
std::wstring folder;

void writeControl (const wchar_t* name, const char* text) { DoubleSupport::writeFile (folder.c_str(), name, text); }

// Counts the reads of the stats file that gave something other than all of its values; check
// expects it to be 0 at the end of a run that has polled the file many times.
int tornStats = 0;

// The double's stats file as name -> value; empty while there is none.
std::map<std::string, std::string> stats()
{
    auto values = DoubleSupport::readStats (folder.c_str());
    // A whole file has five entries: waits, ok, mode, dpi_sent and objects. An empty map means
    // there is no file yet, which is not counted as torn.
    if (! values.empty() && values.size() != 5)
        ++tornStats;
    return values;
}

// Before the first stats file is written the lookup gives an empty string, so this is false and
// can be polled with waitFor.
bool reportsMode (const char* mode) { return stats()["mode"] == mode; }

//==============================================================================
// The windows and what they were sent, on a thread of their own as a UI thread would be.
struct Windows
{
    // Index 0 in the arrays below stands for the shown window and index 1 for the hidden one.
    HWND shown = nullptr, hidden = nullptr;
    // Raised by the window thread and polled by the main thread, hence atomic. The vectors of DPI
    // changes cross the same two threads and are touched only under the lock.
    std::atomic<int> displayChanges[2] {};
    std::mutex lock;
    std::vector<std::pair<WPARAM, RECT>> dpiChanges[2];
    std::thread thread;
    DWORD threadId = 0;

    // Files each message under the window it was sent to. Messages that arrive while
    // CreateWindowExW is still running find no user data yet, so self is null and they go straight
    // to the default procedure.
    static LRESULT CALLBACK procedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<Windows*> (GetWindowLongPtrW (window, GWLP_USERDATA));
        const int which = self != nullptr && window == self->hidden ? 1 : 0;
        if (self != nullptr && message == WM_DISPLAYCHANGE)
            ++self->displayChanges[which];
        if (self != nullptr && message == WM_DPICHANGED)
        {
            // Copied at once, because the sender's rectangle is only good until this message has
            // been handled.
            const auto suggested = *reinterpret_cast<const RECT*> (lParam);
            {
                // The lock ends before SetWindowPos, which sends messages back into this procedure
                // on the same thread; a std::mutex must not be held across such a re-entry if the
                // handler may lock it again.
                std::lock_guard<std::mutex> guard (self->lock);
                self->dpiChanges[which].push_back ({ wParam, suggested });
            }
            // Taking the suggested bounds is what makes the sizes in check build on each other:
            // 400x300 becomes 600x450 at 144 DPI, and 192 DPI then scales those 600x450 to
            // 800x600.
            SetWindowPos (window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                          suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }

    // Returns once the thread has made both windows and stored its id, so that the handles can be
    // used directly afterwards. The wait also keeps `ready`, a local the thread refers to, alive
    // until it has been set.
    Windows()
    {
        std::atomic<bool> ready { false };
        thread = std::thread (
            [this, &ready]
            {
                WNDCLASSW windowClass {};
                windowClass.lpfnWndProc = procedure;
                windowClass.hInstance = GetModuleHandleW (nullptr);
                windowClass.lpszClassName = L"DisplayDoubleProbe";
                RegisterClassW (&windowClass);
                // Both windows are made on this thread because Windows delivers a window's
                // messages to the thread that created it. The popup style adds no frame, and check
                // relies on the position 100,100 and the size 400x300 given here.
                for (auto* window : { &shown, &hidden })
                {
                    *window = CreateWindowExW (0, windowClass.lpszClassName, L"probe", WS_POPUP, 100, 100, 400, 300, nullptr, nullptr,
                                               windowClass.hInstance, nullptr);
                    SetWindowLongPtrW (*window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (this));
                }
                // Only the first window becomes visible, and without taking the focus; the other
                // stays hidden to show which messages reach hidden windows as well.
                ShowWindow (shown, SW_SHOWNOACTIVATE);
                threadId = GetCurrentThreadId();
                // Set last: the atomic store makes the handles and the thread id written before it
                // visible to the thread that sees it true.
                ready = true;
                MSG message;
                // Messages sent from the double's watcher thread are handled inside GetMessageW,
                // without it returning. WM_QUIT gives 0 and an error gives -1, and both end the
                // loop.
                while (GetMessageW (&message, nullptr, 0, 0) > 0)
                    DispatchMessageW (&message);
                // Destroyed here because DestroyWindow works only on the thread that created the
                // window.
                DestroyWindow (shown);
                DestroyWindow (hidden);
            });
        waitFor ([&] { return ready.load(); });
    }

    ~Windows()
    {
        // Ends the message loop; the join then makes sure that no window procedure still uses the
        // members when they are destroyed.
        PostThreadMessageW (threadId, WM_QUIT, 0, 0);
        thread.join();
    }

    // Gives a copy made under the lock, so the caller can look through it while further messages
    // arrive.
    std::vector<std::pair<WPARAM, RECT>> dpi (int which)
    {
        std::lock_guard<std::mutex> guard (lock);
        return dpiChanges[which];
    }
};

// The output of the window's monitor, found as JUCE finds it; null when there is none.
IDXGIOutput* outputFor (HWND window, IDXGIFactory** factoryOut = nullptr)
{
    // The output returned carries a reference the caller must release, and so does the factory
    // when factoryOut is given. If no factory can be made, factoryOut is left unwritten.
    IDXGIFactory* factory = nullptr;
    if (FAILED (CreateDXGIFactory (__uuidof(IDXGIFactory), reinterpret_cast<void**> (&factory))))
        return nullptr;

    const auto monitor = MonitorFromWindow (window, MONITOR_DEFAULTTONULL);
    IDXGIOutput* found = nullptr;
    IDXGIAdapter* adapter = nullptr;
    for (UINT a = 0; found == nullptr && factory->EnumAdapters (a, &adapter) != DXGI_ERROR_NOT_FOUND; ++a)
    {
        IDXGIOutput* output = nullptr;
        // Only DXGI_ERROR_NOT_FOUND ends the search. With the monitor gone, index 0 answers
        // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE and a null output, so the loop passes over it, and
        // index 1 then answers DXGI_ERROR_NOT_FOUND.
        for (UINT o = 0; found == nullptr && adapter->EnumOutputs (o, &output) != DXGI_ERROR_NOT_FOUND; ++o)
        {
            DXGI_OUTPUT_DESC desc {};
            if (output != nullptr && SUCCEEDED (output->GetDesc (&desc)) && desc.AttachedToDesktop && desc.Monitor == monitor)
                found = output;
            else if (output != nullptr)
                output->Release();
        }
        // Released even when an output was found: the double's output holds its own reference to
        // the adapter, and the adapter one to the factory.
        adapter->Release();
    }
    if (factoryOut != nullptr)
        *factoryOut = factory;
    else
        factory->Release();
    return found;
}

// Calls WaitForVBlank for `duration` seconds as JUCE's thread does (sleeping 1 ms after
// a failure); gives calls and S_OK returns per second.
std::pair<double, double> rate (IDXGIOutput* output, double duration)
{
    long long calls = 0, ok = 0;
    const auto start = seconds();
    while (seconds() - start < duration)
    {
        ++calls;
        if (output->WaitForVBlank() == S_OK)
            ++ok;
        else
            Sleep (1);
    }
    // Measured again rather than taken from `duration`, since the last call may block past the
    // end.
    const auto elapsed = seconds() - start;
    return { static_cast<double> (calls) / elapsed, static_cast<double> (ok) / elapsed };
}

//==============================================================================

// What EnumOutputs(0) of a new factory's first adapter answers, and whether it left no output.
HRESULT enumerateFirstOutput (bool& leftNull)
{
    IDXGIFactory* factory = nullptr;
    IDXGIAdapter* adapter = nullptr;
    CreateDXGIFactory (__uuidof(IDXGIFactory), reinterpret_cast<void**> (&factory));
    factory->EnumAdapters (0, &adapter);
    // A non-null marker that is never dereferenced. If EnumOutputs wrote nothing, output would
    // still equal it, which tells an untouched pointer from one set to null; it must not be
    // released either.
    auto* const untouched = reinterpret_cast<IDXGIOutput*> (&leftNull);
    auto* output = untouched;
    const auto result = adapter->EnumOutputs (0, &output);
    leftNull = output == nullptr;
    if (output != nullptr && output != untouched)
        output->Release();
    adapter->Release();
    factory->Release();
    return result;
}

// Reference counting, interfaces and parents, then each mode as JUCE's thread meets it,
// then the DPI messages.
int check (Windows& windows)
{
    {
        IDXGIFactory* factory = nullptr;
        auto* output = outputFor (windows.shown, &factory);
        expect (output != nullptr, "the window's monitor has an output");
        if (output == nullptr)
            return 1;

        void* same = nullptr;
        for (const auto& iid : { __uuidof(IUnknown), __uuidof(IDXGIObject), __uuidof(IDXGIOutput) })
        {
            expect (output->QueryInterface (iid, &same) == S_OK && same == output, "QueryInterface gives the output itself");
            // The search left one reference and QueryInterface added a second, so giving that one
            // back must leave exactly 1.
            expect (output->Release() == 1, "... with one reference, given back");
        }
        // Set to something other than null first, so that the null expected afterwards can only
        // have been written by the failing call.
        same = output;
        expect (output->QueryInterface (__uuidof(IDXGIAdapter), &same) == E_NOINTERFACE && same == nullptr,
                "an interface it has not: E_NOINTERFACE and null");
        same = factory;
        expect (factory->QueryInterface (__uuidof(IDXGIFactory1), &same) == E_NOINTERFACE && same == nullptr,
                "the factory is no IDXGIFactory1");

        IDXGIAdapter* parent = nullptr;
        IDXGIFactory* grandparent = nullptr;
        // The second call is reached only when the first succeeded, so parent is not used while
        // null.
        expect (output->GetParent (__uuidof(IDXGIAdapter), reinterpret_cast<void**> (&parent)) == S_OK &&
                    parent->GetParent (__uuidof(IDXGIFactory), reinterpret_cast<void**> (&grandparent)) == S_OK && grandparent == factory,
                "GetParent: output, adapter, the factory");
        if (grandparent != nullptr)
            grandparent->Release();
        if (parent != nullptr)
            parent->Release();

        // The count is exact only because the references from GetParent were given back above:
        // what remains is the one outputFor handed over, released here, and the adapter's own.
        expect (factory->Release() == 1, "the factory's reference released; its adapter holds it");
        DXGI_OUTPUT_DESC desc {};
        expect (output->GetDesc (&desc) == S_OK && desc.AttachedToDesktop, "the output works on, holding its parents");
        // Polled, because the stats are rewritten only about every 250 ms and an older count may
        // still be in the file.
        expect (waitFor ([] { return stats()["objects"] == "3"; }), "stats: factory, adapter and output alive");
        // Freeing the output releases its adapter, and that in turn its factory, so this one call
        // takes the object count from 3 to 0.
        expect (output->Release() == 0, "the output's last reference released");
        expect (waitFor ([] { return stats()["objects"] == "0"; }), "stats: every object freed");
    }

    struct ModeCase
    {
        const char* mode;
        HRESULT wait;       // what WaitForVBlank returns
        int calls;          // that many calls return ...
        double within;      // ... within this many seconds
        // For 60hz, 31 returns fall on 31 different boundaries. The first may come almost at once,
        // but the other 30 are at least 30/60 = 0.5 s in all.
        double notBefore;   // ... and not sooner: one S_OK per 1/60 s boundary at most
        HRESULT enumerate;  // what EnumOutputs(0) answers
        int displayChanges; // WM_DISPLAYCHANGE sent to each window on entering the mode
    };
    // The order matters, since displayChanges depends on the mode before. Starting from 60hz, the
    // two steps into gone and the two out of it make four messages for each window by the end.
    const ModeCase cases[] = {
        { "asleep", S_OK, 3000, 5.0, 0, S_OK, 0 },
        { "failing", E_NOTIMPL, 1000, 5.0, 0, S_OK, 0 },
        { "gone", DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, 1000, 5.0, 0, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, 1 },
        { "60hz", S_OK, 31, 10.0, 30.0 / 60, S_OK, 1 },
        { "gone", DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, 1000, 5.0, 0, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, 1 },
        { "asleep", S_OK, 3000, 5.0, 0, S_OK, 1 },
    };
    // One output is kept through all the modes, so the loop also shows how an output obtained
    // earlier behaves once its monitor has gone and come back.
    auto* output = outputFor (windows.shown);
    // Totals over all the modes, compared at the end with the double's own. They can agree because
    // nothing before this point in check has called WaitForVBlank.
    long long waits = 0, ok = 0;
    int displayChanges = 0;
    for (const auto& c : cases)
    {
        printf ("-- %s\n", c.mode);
        writeControl (L"mode", c.mode);
        // The double re-reads the mode at most every 50 ms, so calls made before it reports the
        // new word could still be answered in the old mode.
        expect (waitFor ([&] { return reportsMode (c.mode); }), "stats report the mode");

        const auto start = seconds();
        bool asExpected = true;
        int calls = 0;
        // Running out of time leaves calls below the number wanted, which the check on c.calls
        // below reports as a failure.
        for (; calls < c.calls && seconds() - start < c.within; ++calls)
        {
            const auto result = output->WaitForVBlank();
            ok += result == S_OK ? 1 : 0;
            asExpected = asExpected && result == c.wait;
        }
        waits += calls;
        const auto elapsed = seconds() - start;
        printf ("     %d calls in %.3f s\n", calls, elapsed);
        expect (asExpected, "WaitForVBlank answers as the mode says");
        expect (calls == c.calls && elapsed >= c.notBefore, "... as often as the mode says");

        bool leftNull = false;
        expect (enumerateFirstOutput (leftNull) == c.enumerate && leftNull == (c.enumerate != S_OK),
                "EnumOutputs(0) answers as the mode says");
        DXGI_OUTPUT_DESC desc {};
        expect (output->GetDesc (&desc) == S_OK && (desc.AttachedToDesktop != FALSE) == (c.enumerate == S_OK),
                "the output handed out earlier is attached unless the monitor is gone");

        // Every window, shown or not, hears of a monitor that comes or goes; and only then.
        displayChanges += c.displayChanges;
        // Waiting for at least the expected number lets the wait end even when too many arrived;
        // the exact comparison after it then catches the surplus.
        expect (waitFor ([&] { return windows.displayChanges[0] >= displayChanges && windows.displayChanges[1] >= displayChanges; }),
                "WM_DISPLAYCHANGE reached both windows");
        expect (windows.displayChanges[0] == displayChanges && windows.displayChanges[1] == displayChanges,
                "... as often as the monitor came or went");
    }

    expect (waitFor (
                [&]
                {
                    auto s = stats();
                    return s["waits"] == std::to_string (waits) && s["ok"] == std::to_string (ok);
                }),
            "stats count the calls and the S_OK returns");
    output->Release();

    // DPI: 144 from the window's 96, then 192 from 144; the same number written again sends
    // nothing, so after 96 the window has had exactly three. Hidden windows get none.
    struct DpiCase
    {
        const char* text;
        // 0 marks a case in which no message is due.
        UINT dpi;
        LONG width, height;
    };
    // The texts also vary the white space around the number: "192\n" and "192" read as the same
    // DPI, and " 96" as 96. Returning to 96 from 192 halves 800x600 to 400x300.
    const DpiCase dpiCases[] = { { "144", 144, 600, 450 }, { "192\n", 192, 800, 600 }, { "192", 0, 0, 0 }, { " 96", 96, 400, 300 } };
    size_t expected = 0;
    for (const auto& c : dpiCases)
    {
        writeControl (L"dpi", c.text);
        if (c.dpi == 0)
            continue;
        ++expected;
        printf ("-- dpi %u\n", c.dpi);
        expect (waitFor ([&] { return windows.dpi (0).size() >= expected; }), "WM_DPICHANGED reached the window");
        const auto changes = windows.dpi (0);
        expect (changes.size() == expected, "... once");
        const auto [wParam, r] = changes.back();
        printf ("     wParam %#llx, rect %ld,%ld %ldx%ld\n", static_cast<unsigned long long> (wParam), r.left, r.top, r.right - r.left,
                r.bottom - r.top);
        expect (wParam == MAKEWPARAM (c.dpi, c.dpi), "... for the new DPI");
        expect (r.left == 100 && r.top == 100 && r.right - r.left == c.width && r.bottom - r.top == c.height,
                "... with the bounds scaled from the DPI before");
    }
    expect (windows.dpi (1).empty(), "the hidden window got none");
    // The double counts one per window told, so with only the shown window visible its count
    // equals the number of changes, 3.
    expect (waitFor ([&] { return stats()["dpi_sent"] == std::to_string (expected); }), "stats count them");
    expect (tornStats == 0, "the stats file was never read half written");

    printf ("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}

// The output is fetched once, before the first mode is written, so that even `gone` can be
// measured on it. A word the double does not know is never reported back, and the run ends with
// status 1 after waitFor's 10 seconds.
int measureRates (Windows& windows, double duration, int count, char** modes)
{
    auto* output = outputFor (windows.shown);
    for (int i = 0; i < count; ++i)
    {
        writeControl (L"mode", modes[i]);
        if (! waitFor ([&] { return reportsMode (modes[i]); }))
            return 1;
        const auto [calls, ok] = rate (output, duration);
        printf ("%-8s %10.1f calls/s %10.1f S_OK/s\n", modes[i], calls, ok);
        fflush (stdout);
    }
    output->Release();
    return 0;
}

int which (Windows& windows)
{
    wchar_t path[MAX_PATH] = L"(none)";
    GetModuleFileNameW (GetModuleHandleW (L"dxgi.dll"), path, MAX_PATH);
    printf ("dxgi.dll: %ls\n", path);

    IDXGIFactory* factory = nullptr;
    IDXGIAdapter* adapter = nullptr;
    DXGI_ADAPTER_DESC desc {};
    // Each step runs only if the one before succeeded, so neither pointer is used while null, and
    // the adapter line is left out on failure.
    if (SUCCEEDED (CreateDXGIFactory (__uuidof(IDXGIFactory), reinterpret_cast<void**> (&factory))) &&
        SUCCEEDED (factory->EnumAdapters (0, &adapter)) && SUCCEEDED (adapter->GetDesc (&desc)))
        printf ("adapter: %ls\n", desc.Description);

    if (auto* output = outputFor (windows.shown))
    {
        // Printed in hexadecimal: S_OK shows as 0 and E_NOTIMPL as 0x80004001.
        printf ("WaitForVBlank: %#lx\n", static_cast<unsigned long> (output->WaitForVBlank()));
        output->Release();
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // A crash ends the process at once, saying so, instead of waiting in Wine's debugger.
    SetUnhandledExceptionFilter (
        [] (EXCEPTION_POINTERS* exception) -> LONG
        {
            fprintf (stderr, "crashed: exception %#lx\n", static_cast<unsigned long> (exception->ExceptionRecord->ExceptionCode));
            fflush (stderr);
            // Status 3 sets a crash apart from failed checks (1) and wrong usage (2).
            TerminateProcess (GetCurrentProcess(), 3);
            return EXCEPTION_EXECUTE_HANDLER;
        });

    const std::string command = argc > 1 ? argv[1] : "";
    // `rates` needs at least four arguments counting the program's name: the command, the seconds
    // and one mode.
    if (command != "which" && command != "check" && ! (command == "rates" && argc > 3))
    {
        fprintf (stderr, "usage: probe which | rates SECONDS MODE... | check\n");
        return 2;
    }

    wchar_t value[MAX_PATH];
    // Must come before the first factory is made, because the double looks up its folder once, at
    // that moment.
    if (command != "which" && GetEnvironmentVariableW (L"ORVANE_DISPLAY_DOUBLE", value, MAX_PATH) == 0)
    {
        GetTempPathW (MAX_PATH, value);
        // GetTempPathW leaves a backslash at the end, so the name can be appended directly.
        wcscat (value, L"display-double-probe");
        CreateDirectoryW (value, nullptr);
        // Left over from an earlier run, a dpi file would send an unexpected WM_DPICHANGED, and a
        // stats file could report a mode before the double has written anything.
        DeleteFileW ((std::wstring (value) + L"\\dpi").c_str());
        DeleteFileW ((std::wstring (value) + L"\\stats").c_str());
        SetEnvironmentVariableW (L"ORVANE_DISPLAY_DOUBLE", value);
    }
    folder = std::wstring (value[0] == L'/' ? L"Z:" : L"") + value;
    // Written before the double starts, so that it begins with a monitor attached. A leftover
    // `gone` would leave check without an output and upset its count of display changes.
    if (command == "check")
        writeControl (L"mode", "60hz");

    // Lives until main returns, so the windows are still there to answer the double's messages for
    // as long as the chosen command runs.
    Windows windows;
    if (command == "which")
        return which (windows);
    if (command == "rates")
        return measureRates (windows, atof (argv[2]), argc - 3, argv + 3);
    return check (windows);
}
