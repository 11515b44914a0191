// The Windows host's side of the test host: its window and message loop for the editor, and the
// modes that only a Windows host's ways call for (a wheel passed between child and parent
// windows, FL Studio's processing while it switches a plug-in on and off).

#include "Vst3Host.h"

#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
    #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace
{
/** Under Wine a crash hands the process to Wine's debugger, which prints a backtrace and then
    lets the process end with status 0, as if all went well. Crashes end it with status 3 here
    instead, saying so, before the debugger is asked. */
LONG WINAPI endOnCrash (EXCEPTION_POINTERS* exception)
{
    std::cerr << "plugin_host: crashed, exception 0x" << std::hex << exception->ExceptionRecord->ExceptionCode << " at "
              << exception->ExceptionRecord->ExceptionAddress << std::endl;
    TerminateProcess (GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

constexpr DWORD hostWindowStyle = WS_OVERLAPPEDWINDOW;
} // namespace

void setUpHostProcess() { SetUnhandledExceptionFilter (endOnCrash); }

void pumpMessages()
{
    MSG message;
    while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
    }
}

struct HostWindow::Native
{
    HWND window = nullptr;

    /** How many wheel messages the host's window has been given. */
    int wheels = 0;

    /** A message the host posts to itself: it has seen every message posted before it. */
    static constexpr UINT marker = WM_APP + 1;
    bool markerSeen = false;

    static LRESULT CALLBACK windowProc (HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (auto* host = reinterpret_cast<Native*> (GetWindowLongPtrW (hwnd, GWLP_USERDATA)))
        {
            if (message == WM_MOUSEWHEEL)
            {
                ++host->wheels;
                return 0;
            }
            if (message == marker)
            {
                host->markerSeen = true;
                return 0;
            }
        }
        return DefWindowProcW (hwnd, message, wParam, lParam);
    }
};

const Steinberg::FIDString HostWindow::platformType = Steinberg::kPlatformTypeHWND;

HostWindow::HostWindow (SizeLog& sizesSeen) : native (std::make_unique<Native>()), sizes (sizesSeen)
{
    static const auto windowClass = []
    {
        WNDCLASSEXW description {};
        description.cbSize = sizeof (description);
        description.lpfnWndProc = Native::windowProc;
        description.hInstance = GetModuleHandleW (nullptr);
        description.hCursor = LoadCursor (nullptr, IDC_ARROW);
        description.lpszClassName = L"OrvanePluginHost";
        return RegisterClassExW (&description);
    }();
    require (windowClass != 0, "cannot register the host's window class");

    native->window = CreateWindowExW (0, L"OrvanePluginHost", L"plugin_host", hostWindowStyle | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                      400, 300, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
    require (native->window != nullptr, "cannot create the host's window");
    SetWindowLongPtrW (native->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (native.get()));
}

HostWindow::~HostWindow() { DestroyWindow (native->window); }

void* HostWindow::handle() const { return native->window; }

void HostWindow::fitTo (const Steinberg::ViewRect& size, int extraWidth)
{
    RECT outer { 0, 0, size.getWidth() + extraWidth, size.getHeight() };
    AdjustWindowRectEx (&outer, hostWindowStyle, FALSE, 0);
    SetWindowPos (native->window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                  SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void* HostWindow::platformInterface (const Steinberg::TUID) { return nullptr; }

/** Opens the plug-in's editor at 100 % in a host window wider than it, and posts a wheel message
    to the editor's window with the mouse over the editor and then over the host's own area, as
    Windows does when the editor has the focus or when it is the window under the mouse. A wheel
    over the editor is the editor's to keep; one over the host's area must reach the host's window
    once, passed up as Windows passes a wheel a child leaves alone, and not be swallowed. Prints
    the counts; returns 0 only if both went where they belong. */
int editorWheel (const juce::File& binary)
{
    using Steinberg::kResultOk;
    constexpr int hostAreaWidth = 160;

    Vst3Module module (binary);
    Vst3Instance plugin (module, Vst3Instance::Controller::connected);
    SizeLog sizes;
    sizes.startCycle();
    HostWindow window (sizes);
    const auto host = static_cast<HWND> (window.handle());
    pumpMessages();

    auto view = makeEditorView (plugin);
    require (view->setFrame (&window) == kResultOk, "IPlugView::setFrame failed");
    Steinberg::FUnknownPtr<Steinberg::IPlugViewContentScaleSupport> scaling (view);
    require (scaling != nullptr, "the editor takes no content scale");
    require (scaling->setContentScaleFactor (1.0f) == kResultOk, "setContentScaleFactor failed");
    Steinberg::ViewRect size;
    require (view->getSize (&size) == kResultOk, "the editor tells no size");
    window.fitTo (size);
    require (view->attached (window.handle(), HostWindow::platformType) == kResultOk, "the editor cannot be attached");
    pumpMessages();
    require (view->getSize (&size) == kResultOk, "the editor tells no size");
    window.fitTo (size, hostAreaWidth);
    pumpMessages();

    const auto editor = GetWindow (host, GW_CHILD);
    require (editor != nullptr, "the editor made no window in the host's");
    RECT editorRect, hostRect;
    GetWindowRect (editor, &editorRect);
    GetClientRect (host, &hostRect);
    MapWindowPoints (host, nullptr, reinterpret_cast<POINT*> (&hostRect), 2);
    require (editorRect.right + hostAreaWidth / 2 < hostRect.right, "the editor fills the host's window: there is no host area");

    struct Case
    {
        const char* where;
        POINT point;
        bool overEditor;
        int expectedWheels;
    };
    const auto middleY = (editorRect.top + editorRect.bottom) / 2;
    const Case cases[] = {
        { "over the editor", { (editorRect.left + editorRect.right) / 2, middleY }, true, 0 },
        { "over the host's own area", { (editorRect.right + hostRect.right) / 2, middleY }, false, 1 },
    };

    auto* report = new juce::DynamicObject();
    const juce::var reportVar (report);
    juce::String failure;
    for (const auto& c : cases)
    {
        require (SetCursorPos (c.point.x, c.point.y), "SetCursorPos failed");
        const auto under = WindowFromPoint (c.point);
        const auto editorUnder = under == editor || IsChild (editor, under);
        require (under != nullptr && editorUnder == c.overEditor && (editorUnder || under == host),
                 juce::String ("the point meant to be ") + c.where + " is not");
        pumpMessages();

        window.native->wheels = 0;
        window.native->markerSeen = false;
        require (PostMessageW (editor, WM_MOUSEWHEEL, MAKEWPARAM (0, -WHEEL_DELTA), MAKELPARAM (c.point.x, c.point.y)),
                 "cannot post to the editor's window");
        require (PostMessageW (host, HostWindow::Native::marker, 0, 0), "cannot post to the host's window");
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! window.native->markerSeen && juce::Time::getMillisecondCounter() < deadline)
        {
            pumpMessages();
            if (! window.native->markerSeen)
                MsgWaitForMultipleObjects (0, nullptr, FALSE, 100, QS_ALLINPUT);
        }
        require (window.native->markerSeen, "the host's window never got its own message back");

        report->setProperty (c.where, window.native->wheels);
        if (window.native->wheels != c.expectedWheels && failure.isEmpty())
            failure = juce::String ("a wheel ") + c.where + " reached the host's window " + juce::String (window.native->wheels) +
                      " times, not " + juce::String (c.expectedWheels);
    }

    view->removed();
    view->setFrame (nullptr);
    view = nullptr;
    pumpMessages();

    std::cout << juce::JSON::toString (reportVar, true) << std::endl;
    if (failure.isNotEmpty())
    {
        std::cerr << "plugin_host: " << failure << std::endl;
        return 1;
    }
    return 0;
}

/** Switches the plug-in on and off `toggles` times (setActive(), setProcessing()) on this thread,
    while another thread calls process() on blocks of random stereo audio all along, as a host does
    that keeps its audio thread running while it re-activates a plug-in. Every block that process()
    reports done must have come out as it went in. Prints what happened; returns 0 if every
    reported block was a copy of its input and some were processed while setActive() ran. */
int processWhileActivating (const juce::File& binary, int toggles)
{
    using namespace Steinberg::Vst;
    constexpr int blockSize = 512, channels = 2;

    Vst3Module module (binary);
    Vst3Instance plugin (module, Vst3Instance::Controller::none);
    auto& component = plugin.component;
    Steinberg::FUnknownPtr<IAudioProcessor> processor (component);
    require (processor != nullptr, "the component is no audio processor");

    SpeakerArrangement inputs = SpeakerArr::kStereo, outputs = SpeakerArr::kStereo;
    require (processor->setBusArrangements (&inputs, 1, &outputs, 1) == Steinberg::kResultOk, "no stereo buses");
    require (component->activateBus (kAudio, kInput, 0, true) == Steinberg::kResultOk, "cannot activate the input bus");
    require (component->activateBus (kAudio, kOutput, 0, true) == Steinberg::kResultOk, "cannot activate the output bus");
    require (processor->canProcessSampleSize (kSample32) == Steinberg::kResultOk, "no 32-bit float processing");
    ProcessSetup setup { kRealtime, kSample32, blockSize, 48000.0 };
    require (processor->setupProcessing (setup) == Steinberg::kResultOk, "setupProcessing failed");

    std::atomic<bool> toggling { true }, inSetActive { false };
    std::atomic<long> blocks { 0 };
    long reported = 0, differing = 0, duringSetActive = 0;
    juce::String firstDifference;

    std::thread audio (
        [&]
        {
            std::mt19937 random (42);
            std::uniform_real_distribution<float> sample (-0.8f, 0.8f);
            std::vector<float> in (channels * blockSize), out (channels * blockSize);
            float* inChannels[channels] = { in.data(), in.data() + blockSize };
            float* outChannels[channels] = { out.data(), out.data() + blockSize };

            while (toggling.load())
            {
                for (auto& s : in)
                    s = sample (random);
                // Outside the input's range: an output left as it was cannot pass for a copy.
                std::fill (out.begin(), out.end(), 2.0f);

                duringSetActive += inSetActive.load() ? 1 : 0;
                const auto result = processBlock (*processor, inChannels, outChannels, channels, blockSize);
                ++blocks;
                if (result != Steinberg::kResultOk)
                    continue;

                ++reported;
                const auto mismatch = std::mismatch (in.begin(), in.end(), out.begin());
                if (mismatch.first != in.end())
                {
                    if (differing++ == 0)
                    {
                        const auto at = mismatch.first - in.begin();
                        firstDifference = "block " + juce::String (blocks.load()) + ", channel " + juce::String (at / blockSize) +
                                          ", sample " + juce::String (at % blockSize) + ": " + juce::String (*mismatch.first) + " in, " +
                                          juce::String (*mismatch.second) + " out";
                    }
                }
            }
        });

    const auto stopAudio = [&]
    {
        toggling = false;
        audio.join();
    };

    // The audio thread must be running before the toggling starts, or the two would not overlap.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (blocks.load() == 0 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    if (blocks.load() == 0)
    {
        stopAudio();
        throw HostFailure { "process() was never called within a minute" };
    }

    for (int toggle = 0; toggle < toggles; ++toggle)
    {
        inSetActive = true;
        component->setActive (true);
        inSetActive = false;
        processor->setProcessing (true);
        pumpMessages();
        processor->setProcessing (false);
        inSetActive = true;
        component->setActive (false);
        inSetActive = false;
        pumpMessages();
    }
    stopAudio();

    auto* report = new juce::DynamicObject();
    report->setProperty ("toggles", toggles);
    report->setProperty ("blocks", static_cast<juce::int64> (blocks.load()));
    report->setProperty ("blocks_during_set_active", static_cast<juce::int64> (duringSetActive));
    report->setProperty ("reported", static_cast<juce::int64> (reported));
    report->setProperty ("differing", static_cast<juce::int64> (differing));
    if (differing > 0)
        report->setProperty ("first_difference", firstDifference);
    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;

    if (differing > 0)
    {
        std::cerr << "plugin_host: " << differing << " of " << reported << " blocks came out changed; first at " << firstDifference
                  << std::endl;
        return 1;
    }
    if (reported == 0 || duringSetActive == 0)
    {
        std::cerr << "plugin_host: no block was processed while setActive() ran: nothing was tested" << std::endl;
        return 1;
    }
    return 0;
}
