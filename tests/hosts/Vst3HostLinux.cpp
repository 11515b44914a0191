// The Linux host's side of the test host: an X11 window that the editor is embedded in (by its
// window ID), and the host's run loop, which a Linux host must offer through its frame: the
// plug-in has its file descriptors watched and its timers run there, on the host's thread.

#include "Vst3Host.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** The run loop: the file descriptors and timers the plug-in has registered, served by
    pumpMessages() on this one thread. */
class RunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                        Steinberg::Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return Steinberg::kInvalidArgument;
        watched.push_back ({ handler, fd });
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        watched.erase (std::remove_if (watched.begin(), watched.end(), [&] (const Watch& w) { return w.handler == handler; }),
                       watched.end());
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override
    {
        if (handler == nullptr || ms == 0)
            return Steinberg::kInvalidArgument;
        const auto interval = std::chrono::milliseconds (ms);
        timers.push_back ({ handler, interval, Clock::now() + interval });
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (const Timer& t) { return t.handler == handler; }), timers.end());
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Linux::IRunLoop::iid))
        {
            *object = static_cast<Steinberg::Linux::IRunLoop*> (this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    /** Calls the handler of every watched descriptor that is readable now, and every timer that is
        due; true if anything was called. The lists are copied first: a handler may change them. */
    bool serveOnce()
    {
        bool served = false;

        const auto current = watched;
        std::vector<pollfd> fds;
        for (const auto& w : current)
            fds.push_back ({ w.fd, POLLIN, 0 });
        if (! fds.empty() && poll (fds.data(), fds.size(), 0) > 0)
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && isWatched (current[i]))
                {
                    current[i].handler->onFDIsSet (current[i].fd);
                    served = true;
                }

        const auto now = Clock::now();
        for (const auto& t : std::vector<Timer> (timers))
            if (t.due <= now && isTimer (t.handler))
            {
                for (auto& kept : timers)
                    if (kept.handler == t.handler)
                        kept.due = now + kept.interval;
                t.handler->onTimer();
                served = true;
            }
        return served;
    }

private:
    struct Watch
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    bool isWatched (const Watch& w) const
    {
        return std::any_of (watched.begin(), watched.end(),
                            [&] (const Watch& other) { return other.handler == w.handler && other.fd == w.fd; });
    }
    bool isTimer (Steinberg::Linux::ITimerHandler* handler) const
    {
        return std::any_of (timers.begin(), timers.end(), [&] (const Timer& t) { return t.handler == handler; });
    }

    std::vector<Watch> watched;
    std::vector<Timer> timers;
};

RunLoop& runLoop()
{
    static RunLoop loop;
    return loop;
}

/** An X error, on the host's connection or the plug-in's (the handler is the process's): not
    fatal, as in a host's toolkit, and said the first time. Xlib's own handler would end the
    process, and a plug-in's JUCE leaves the handler to its host: it asks for and sets
    window-manager properties whose atoms a server without a window manager has never made, which
    the server refuses. */
int letXErrorPass (Display* x, XErrorEvent* error)
{
    static bool said = false;
    if (! std::exchange (said, true))
    {
        char text[128] = {};
        XGetErrorText (x, error->error_code, text, sizeof (text));
        std::cerr << "plugin_host: X error (" << text << ") on request " << static_cast<int> (error->request_code)
                  << ", let pass, as are any after it" << std::endl;
    }
    return 0;
}

/** The host's own connection to the X server (DISPLAY), open for the process's life. */
Display* display()
{
    static Display* const connection = XOpenDisplay (nullptr);
    require (connection != nullptr, "cannot open the X display (DISPLAY)");
    return connection;
}
} // namespace

void setUpHostProcess()
{
    // As a host's toolkit does before anything else: Xlib made safe for threads, as the plug-in's
    // copy of JUCE expects of its host (it uses X from a thread of its own until it is attached),
    // and X errors said rather than fatal.
    XInitThreads();
    XSetErrorHandler (letXErrorPass);
}

void pumpMessages()
{
    // Everything that is ready now, and what that sets off in turn; a bound, so that a descriptor
    // that stays readable cannot hold the host here for ever.
    for (int round = 0; round < 1000 && runLoop().serveOnce(); ++round)
    {
    }

    // The host's own window's events, which it has no use for.
    while (XPending (display()) > 0)
    {
        XEvent event;
        XNextEvent (display(), &event);
    }
}

struct HostWindow::Native
{
    Window window = 0;
};

const Steinberg::FIDString HostWindow::platformType = Steinberg::kPlatformTypeX11EmbedWindowID;

HostWindow::HostWindow (SizeLog& sizesSeen) : native (std::make_unique<Native>()), sizes (sizesSeen)
{
    auto* const x = display();
    native->window = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, 400, 300, 0, BlackPixel (x, DefaultScreen (x)),
                                          BlackPixel (x, DefaultScreen (x)));
    require (native->window != 0, "cannot create the host's window");
    XStoreName (x, native->window, "plugin_host");
    XMapWindow (x, native->window);
    XSync (x, False);
}

HostWindow::~HostWindow()
{
    XDestroyWindow (display(), native->window);
    XSync (display(), False);
}

void* HostWindow::handle() const { return reinterpret_cast<void*> (static_cast<uintptr_t> (native->window)); }

void HostWindow::fitTo (const Steinberg::ViewRect& size, int extraWidth)
{
    XResizeWindow (display(), native->window, static_cast<unsigned> (size.getWidth() + extraWidth),
                   static_cast<unsigned> (size.getHeight()));
    XSync (display(), False);
}

void* HostWindow::platformInterface (const Steinberg::TUID iid)
{
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Linux::IRunLoop::iid))
        return static_cast<Steinberg::Linux::IRunLoop*> (&runLoop());
    return nullptr;
}

//==============================================================================
namespace
{
/** How many of this process's threads carry the plug-in's speech worker's name. */
int speechWorkers()
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        count += task.getChildFile ("comm").loadFileAsString().trim() == "OrvaneSpeech" ? 1 : 0;
    return count;
}
} // namespace

int editorUnload (const juce::File& binary, double seconds, bool untilSpeech)
{
    using namespace Steinberg::Vst;
    constexpr int blockSize = 512;
    constexpr double rate = 48000.0;
    {
        Vst3Module module (binary);
        {
            Vst3Instance plugin (module, Vst3Instance::Controller::connected);
            Steinberg::FUnknownPtr<IAudioProcessor> processor (plugin.component);
            require (processor != nullptr, "the component is no audio processor");
            SpeakerArrangement inputs = SpeakerArr::kStereo, outputs = SpeakerArr::kStereo;
            require (processor->setBusArrangements (&inputs, 1, &outputs, 1) == Steinberg::kResultOk, "no stereo buses");
            plugin.component->activateBus (kAudio, kInput, 0, true);
            plugin.component->activateBus (kAudio, kOutput, 0, true);
            ProcessSetup setup { kRealtime, kSample32, blockSize, rate };
            require (processor->setupProcessing (setup) == Steinberg::kResultOk, "setupProcessing failed");
            plugin.component->setActive (true);
            processor->setProcessing (true);

            SizeLog sizes;
            sizes.startCycle();
            HostWindow window (sizes);
            pumpMessages();
            auto view = makeEditorView (plugin);
            require (view->setFrame (&window) == Steinberg::kResultOk, "IPlugView::setFrame failed");
            Steinberg::ViewRect size;
            require (view->getSize (&size) == Steinberg::kResultOk, "the editor tells no size");
            window.fitTo (size);
            require (view->attached (window.handle(), HostWindow::platformType) == Steinberg::kResultOk, "the editor cannot be attached");

            // A steady A4, in real time: the editor's reading changes, which is said where speech is heard.
            std::vector<float> left (blockSize), right (blockSize);
            float* in[2] = { left.data(), right.data() };
            std::vector<float> outLeft (blockSize), outRight (blockSize);
            float* out[2] = { outLeft.data(), outRight.data() };
            const auto start = Clock::now();
            long played = 0;
            while (std::chrono::duration<double> (Clock::now() - start).count() < seconds && ! (untilSpeech && speechWorkers() > 0))
            {
                const double due = static_cast<double> (played) / rate;
                if (std::chrono::duration<double> (Clock::now() - start).count() >= due)
                {
                    for (int i = 0; i < blockSize; ++i)
                        left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] =
                            0.5f * static_cast<float> (
                                       std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * static_cast<double> (played + i) / rate));
                    processBlock (*processor, in, out, 2, blockSize);
                    played += blockSize;
                }
                pumpMessages();
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            require (view->removed() == Steinberg::kResultOk, "the editor cannot be removed");
            view = nullptr;
            pumpMessages();
            processor->setProcessing (false);
            plugin.component->setActive (false);
        }
        module.leave();
    }

    // The module is closed: a host that unloaded it finds it gone, unless something pinned it.
    void* still = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    if (still != nullptr)
        dlclose (still);

    auto* report = new juce::DynamicObject();
    report->setProperty ("still_loaded", still != nullptr);
    report->setProperty ("speech_workers", speechWorkers());
    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;
    return 0;
}
