// A small plug-in host for tests, on JUCE's own hosting code: loads the built LV2 or VST3 plug-in,
// reports what a host sees, runs audio through it and round-trips its state. Prints one JSON
// object; exits non-zero if the plug-in cannot be found or instantiated.
//
//   plugin_host vst3 path/to/Orvane.vst3 ["A4 Calibration" 432.5 ...]
//   plugin_host lv2 urn:kessmar:orvane ...    (found in the folders of LV2_PATH; not on Windows)
//   plugin_host load-unload path/to/Orvane.vst3/Contents/x86_64-win/Orvane.vst3 CYCLES
//   plugin_host editor-size path/to/.../x86_64-win/Orvane.vst3 SCALE CYCLES          (Windows)
//   plugin_host editor-wheel path/to/.../x86_64-win/Orvane.vst3                      (Windows)
//   plugin_host process-while-activating path/to/.../x86_64-win/Orvane.vst3 TOGGLES  (Windows)
//
// The name/value pairs are set before the state is saved; the restored instance's values are
// reported. load-unload loads the VST3 module (the library inside the bundle) and unloads it
// again, CYCLES times in this one process, as a host's scanner does. editor-size and
// process-while-activating talk to the module through the VST3 interfaces themselves, as a
// Windows host does, without JUCE's hosting code between: editor-size opens the editor CYCLES
// times at the content scale SCALE (1.25 for 125 %) and checks that it keeps its size while the
// host hands that size back to it; editor-wheel opens the editor in a host window larger than it
// and checks where the mouse wheel ends up; process-while-activating switches the plug-in on and
// off TOGGLES times while another thread keeps processing, and checks that the audio passes
// through.

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <iostream>

#if JUCE_WINDOWS
    #include <pluginterfaces/base/smartpointer.h>
    #include <pluginterfaces/gui/iplugview.h>
    #include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
    #include <pluginterfaces/vst/ivstaudioprocessor.h>
    #include <pluginterfaces/vst/ivstcomponent.h>
    #include <pluginterfaces/vst/ivsteditcontroller.h>
    #include <pluginterfaces/vst/ivstmessage.h>
    #include <pluginterfaces/vst/vstspeaker.h>

    #include <algorithm>
    #include <atomic>
    #include <cmath>
    #include <cstring>
    #include <optional>
    #include <random>
    #include <thread>
    #include <utility>
    #include <vector>

    #ifndef WIN32_LEAN_AND_MEAN
        #define WIN32_LEAN_AND_MEAN
    #endif
    #include <windows.h>
#endif

namespace
{
juce::var describeParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::var> list;
    for (auto* p : plugin.getParameters())
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", p->getName (256));
        entry->setProperty ("default", p->getText (p->getDefaultValue(), 256));
        entry->setProperty ("minimum", p->getText (0.0f, 256));
        entry->setProperty ("maximum", p->getText (1.0f, 256));
        entry->setProperty ("steps", p->getNumSteps());
        list.add (juce::var (entry));
    }
    return list;
}

/** Runs one block of silence: some formats (LV2) pass parameter changes between host and plug-in
    only while processing. */
void processOneBlock (juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (juce::jmax (2, juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels())),
                                     512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    plugin.releaseResources();
}

/** Random stereo audio through the plug-in, block by block: how many samples came out different. */
int processedSamplesThatDiffer (juce::AudioPluginInstance& plugin, int blocks)
{
    plugin.setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin.prepareToPlay (48000.0, 512);
    juce::Random random (42);
    juce::AudioBuffer<float> buffer (juce::jmax (2, juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels())),
                                     512);
    juce::MidiBuffer midi;
    int differing = 0;

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
        const juce::AudioBuffer<float> input (buffer);

        plugin.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                differing += buffer.getSample (c, i) != input.getSample (c, i) ? 1 : 0;
    }

    plugin.releaseResources();
    return differing;
}

/** Loads the VST3 module `binary` and unloads it again, `cycles` times: its entry function, its
    factory and the factory's class count, the factory released, its exit function, the library
    closed, as a host does each time it scans or opens the plug-in. Prints one JSON object and
    returns 0 when every cycle went through and the factory offered classes each time; otherwise
    says which cycle failed and how, and returns 1. */
int loadAndUnload (const juce::File& binary, int cycles)
{
#if JUCE_WINDOWS
    using Entry = bool (*)();
    const char *const entryName = "InitDll", *const exitName = "ExitDll";
#else
    using Entry = bool (*) (void*);
    const char *const entryName = "ModuleEntry", *const exitName = "ModuleExit";
#endif
    using Exit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();

    int classes = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        const auto fail = [&] (const juce::String& what)
        {
            std::cerr << "plugin_host: cycle " << cycle << ": " << what << std::endl;
            return 1;
        };

        juce::DynamicLibrary module;
        if (! module.open (binary.getFullPathName()))
            return fail ("cannot load " + binary.getFullPathName());
        const auto entry = reinterpret_cast<Entry> (module.getFunction (entryName));
        const auto moduleExit = reinterpret_cast<Exit> (module.getFunction (exitName));
        const auto getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
        if (entry == nullptr || moduleExit == nullptr || getFactory == nullptr)
            return fail ("the module lacks its entry points");
#if JUCE_WINDOWS
        if (! entry())
#else
        if (! entry (module.getNativeHandle()))
#endif
            return fail (juce::String (entryName) + " failed");

        auto* factory = getFactory();
        if (factory == nullptr)
            return fail ("no factory");
        classes = factory->countClasses();
        factory->release();
        if (classes <= 0)
            return fail ("the factory offers no classes");

        if (! moduleExit())
            return fail (juce::String (exitName) + " failed");
        module.close();
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("cycles", cycles);
    report->setProperty ("classes", classes);
    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;
    return 0;
}

#if JUCE_WINDOWS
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

/** A step of the host's conversation with the plug-in that did not go through. */
struct HostFailure
{
    juce::String what;
};

void require (bool ok, const juce::String& what)
{
    if (! ok)
        throw HostFailure { what };
}

/** Runs whatever waits in this thread's Win32 message queue: the plug-in's copy of JUCE made this
    thread its message thread (it was created here), and its timers, repaints and asynchronous
    calls arrive as messages, as they do in a host's own message loop. */
void pumpMessages()
{
    MSG message;
    while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
    }
}

/** The VST3 module, loaded and entered as a host does (InitDll, then its factory); left again
    (the factory released, ExitDll, the library closed) when this goes. */
class Vst3Module
{
public:
    explicit Vst3Module (const juce::File& binary)
    {
        using Entry = bool (*)();
        using GetFactory = Steinberg::IPluginFactory* (*)();

        require (library.open (binary.getFullPathName()), "cannot load " + binary.getFullPathName());
        const auto initDll = reinterpret_cast<Entry> (library.getFunction ("InitDll"));
        exitDll = reinterpret_cast<Entry> (library.getFunction ("ExitDll"));
        const auto getFactory = reinterpret_cast<GetFactory> (library.getFunction ("GetPluginFactory"));
        require (initDll != nullptr && exitDll != nullptr && getFactory != nullptr, "the module lacks its entry points");
        require (initDll(), "InitDll failed");

        factory = Steinberg::owned (getFactory());
        if (factory == nullptr)
            exitDll();
        require (factory != nullptr, "no factory");
    }

    ~Vst3Module()
    {
        factory = nullptr;
        exitDll();
    }

    /** A new object of the class `classId`, asked for as `Interface`. */
    template <typename Interface>
    Steinberg::IPtr<Interface> create (const Steinberg::TUID classId, const char* what)
    {
        Interface* object = nullptr;
        const auto result = factory->createInstance (classId, Interface::iid, reinterpret_cast<void**> (&object));
        require (result == Steinberg::kResultOk && object != nullptr, juce::String ("the factory cannot make the ") + what);
        return Steinberg::owned (object);
    }

    /** The class ID of the module's audio processor (its component). */
    Steinberg::FUID audioClass()
    {
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info;
            if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                return Steinberg::FUID::fromTUID (info.cid);
        }
        throw HostFailure { "the factory offers no audio processor" };
    }

private:
    juce::DynamicLibrary library;
    bool (*exitDll)() = nullptr;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
};

/** One instance of the plug-in as a host makes it: its component, initialised, and (for an
    editor) its edit controller, initialised and connected to the component both ways. Terminated
    and released in the reverse order when this goes. */
class Vst3Instance
{
public:
    enum class Controller
    {
        none,
        connected
    };

    Vst3Instance (Vst3Module& module, Controller withController)
    {
        Steinberg::TUID classId;
        module.audioClass().toTUID (classId);
        component = module.create<Steinberg::Vst::IComponent> (classId, "component");
        require (component->initialize (nullptr) == Steinberg::kResultOk, "IComponent::initialize failed");
        componentInitialised = true;

        if (withController == Controller::none)
            return;

        // A plug-in whose component is its controller too answers for both; otherwise the
        // controller is a class of its own, which the component names.
        controller = Steinberg::FUnknownPtr<Steinberg::Vst::IEditController> (component);
        if (controller == nullptr)
        {
            Steinberg::TUID controllerId;
            require (component->getControllerClassId (controllerId) == Steinberg::kResultOk, "the component names no controller");
            controller = module.create<Steinberg::Vst::IEditController> (controllerId, "edit controller");
            require (controller->initialize (nullptr) == Steinberg::kResultOk, "IEditController::initialize failed");
            controllerInitialised = true;

            componentPoint = Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> (component);
            controllerPoint = Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> (controller);
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }
        }
    }

    ~Vst3Instance()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (controllerInitialised)
            controller->terminate();
        if (componentInitialised)
            component->terminate();
    }

    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;

private:
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool componentInitialised = false, controllerInitialised = false;
};

juce::String toText (const Steinberg::ViewRect& size) { return juce::String (size.getWidth()) + "x" + juce::String (size.getHeight()); }

/** Every size the host sees of the editor, cycle by cycle, each size listed once where it follows
    another; apart from them, the sizes the editor asks for while it is being attached. */
struct SizeLog
{
    void startCycle() { cycles.emplace_back(); }

    void add (const Steinberg::ViewRect& size)
    {
        const std::pair<int, int> wh { size.getWidth(), size.getHeight() };
        if (attaching)
        {
            if (std::find (whileAttaching.begin(), whileAttaching.end(), wh) == whileAttaching.end())
                whileAttaching.push_back (wh);
            return;
        }
        if (! first)
            first = wh;
        allEqual = allEqual && wh == *first;
        if (cycles.back().empty() || cycles.back().back() != wh)
            cycles.back().push_back (wh);
    }

    std::optional<std::pair<int, int>> first;
    bool allEqual = true;
    std::vector<std::vector<std::pair<int, int>>> cycles;
    bool attaching = false;
    std::vector<std::pair<int, int>> whileAttaching;
};

/** The host's side of an editor: a visible top-level window, and the IPlugFrame through which the
    editor asks for a new size. As a host does, it fits its window to the size asked for and then
    tells the view with onSize(). It lives on the stack, for one view, and counts no references. */
class HostWindow final : public Steinberg::IPlugFrame
{
public:
    explicit HostWindow (SizeLog& sizesSeen) : sizes (sizesSeen)
    {
        static const auto windowClass = []
        {
            WNDCLASSEXW description {};
            description.cbSize = sizeof (description);
            description.lpfnWndProc = windowProc;
            description.hInstance = GetModuleHandleW (nullptr);
            description.hCursor = LoadCursor (nullptr, IDC_ARROW);
            description.lpszClassName = L"OrvanePluginHost";
            return RegisterClassExW (&description);
        }();
        require (windowClass != 0, "cannot register the host's window class");

        window = CreateWindowExW (0, L"OrvanePluginHost", L"plugin_host", style | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 400, 300,
                                  nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
        require (window != nullptr, "cannot create the host's window");
        SetWindowLongPtrW (window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (this));
    }

    ~HostWindow() { DestroyWindow (window); }

    HWND handle() const { return window; }

    /** Makes the window's inside (the part the editor fills) `size` large, and `extraWidth` wider
        than that: the host's own area, right of the editor. */
    void fitTo (const Steinberg::ViewRect& size, int extraWidth = 0)
    {
        RECT outer { 0, 0, size.getWidth() + extraWidth, size.getHeight() };
        AdjustWindowRectEx (&outer, style, FALSE, 0);
        SetWindowPos (window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return Steinberg::kInvalidArgument;
        sizes.add (*newSize);
        fitTo (*newSize);
        return view->onSize (newSize);
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IPlugFrame::iid))
        {
            *object = static_cast<Steinberg::IPlugFrame*> (this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    /** How many wheel messages the host's window has been given. */
    int wheels = 0;

    /** A message the host posts to itself: it has seen every message posted before it. */
    static constexpr UINT marker = WM_APP + 1;
    bool markerSeen = false;

private:
    static LRESULT CALLBACK windowProc (HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (auto* host = reinterpret_cast<HostWindow*> (GetWindowLongPtrW (hwnd, GWLP_USERDATA)))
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

    static constexpr DWORD style = WS_OVERLAPPEDWINDOW;
    SizeLog& sizes;
    HWND window = nullptr;
};

/** The plug-in's editor, made by its controller for a host that puts it in a window (HWND). */
Steinberg::IPtr<Steinberg::IPlugView> makeEditorView (Vst3Instance& plugin)
{
    auto view = Steinberg::owned (plugin.controller->createView (Steinberg::Vst::ViewType::kEditor));
    require (view != nullptr, "the controller makes no editor");
    require (view->isPlatformTypeSupported (Steinberg::kPlatformTypeHWND) == Steinberg::kResultOk,
             "the editor cannot live in a window (HWND)");
    return view;
}

/** Opens the plug-in's editor `cycles` times at the content scale `scale`, as a host on a screen
    at that scale does, and each time asks it for its size and gives that size back a few times,
    as a host does when its window is re-laid out or the user drags its edge: getSize(),
    checkSizeConstraint(), onSize(). Prints every size seen; returns 0 only if all were the same,
    the editor's own size times `scale` to the nearest pixel (within one). */
int editorSize (const juce::File& binary, float scale, int cycles)
{
    using Steinberg::kResultOk;
    constexpr int roundTrips = 8;

    Vst3Module module (binary);
    Vst3Instance plugin (module, Vst3Instance::Controller::connected);
    SizeLog sizes;
    std::optional<Steinberg::ViewRect> unscaled;

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        sizes.startCycle();
        HostWindow window (sizes);
        pumpMessages();

        auto view = makeEditorView (plugin);

        // The editor's own size, before it is told of any scale.
        Steinberg::ViewRect size;
        require (view->getSize (&size) == kResultOk, "the editor tells no size");
        require (! unscaled || toText (*unscaled) == toText (size), "the editor's own size changed to " + toText (size));
        unscaled = size;

        require (view->setFrame (&window) == kResultOk, "IPlugView::setFrame failed");
        Steinberg::FUnknownPtr<Steinberg::IPlugViewContentScaleSupport> scaling (view);
        require (scaling != nullptr, "the editor takes no content scale");
        require (scaling->setContentScaleFactor (scale) == kResultOk, "setContentScaleFactor failed");
        pumpMessages();

        require (view->getSize (&size) == kResultOk, "the editor tells no size");
        sizes.add (size);
        window.fitTo (size);

        // JUCE 7.0.5 drops a factor given before attached() and takes the scale of
        // the window it is attached to instead, from the window's DPI: Wine's windows are at 96 DPI,
        // 100 %, so the editor shrinks to its own size as it is attached. On a screen at `scale` the
        // two agree. Here the host gives the factor again once attached, as it does whenever the
        // window's scale changes, and the sizes asked for in between are kept apart.
        sizes.attaching = true;
        require (view->attached (window.handle(), Steinberg::kPlatformTypeHWND) == kResultOk, "the editor cannot be attached");
        pumpMessages();
        sizes.attaching = false;
        require (scaling->setContentScaleFactor (scale) == kResultOk, "setContentScaleFactor failed");
        pumpMessages();

        for (int trip = 0; trip < roundTrips; ++trip)
        {
            require (view->getSize (&size) == kResultOk, "the editor tells no size");
            sizes.add (size);
            require (view->checkSizeConstraint (&size) == kResultOk, "checkSizeConstraint failed");
            sizes.add (size);
            window.fitTo (size);
            require (view->onSize (&size) == kResultOk, "onSize failed");
            pumpMessages();
        }
        require (view->getSize (&size) == kResultOk, "the editor tells no size");
        sizes.add (size);

        view->removed();
        view->setFrame (nullptr);
        view = nullptr;
        pumpMessages();
    }

    const auto expectedWidth = static_cast<int> (std::lround (unscaled->getWidth() * scale));
    const auto expectedHeight = static_cast<int> (std::lround (unscaled->getHeight() * scale));
    const auto sizeText = [] (std::pair<int, int> wh) { return juce::String (wh.first) + "x" + juce::String (wh.second); };

    juce::Array<juce::var> perCycle;
    for (const auto& cycle : sizes.cycles)
    {
        juce::Array<juce::var> seen;
        for (const auto& wh : cycle)
            seen.add (sizeText (wh));
        perCycle.add (seen);
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("scale", scale);
    report->setProperty ("cycles", cycles);
    report->setProperty ("editor_size", toText (*unscaled));
    report->setProperty ("expected", juce::String (expectedWidth) + "x" + juce::String (expectedHeight));
    report->setProperty ("first", sizeText (*sizes.first));
    report->setProperty ("all_equal", sizes.allEqual);
    report->setProperty ("sizes", perCycle);
    juce::Array<juce::var> whileAttaching;
    for (const auto& wh : sizes.whileAttaching)
        whileAttaching.add (sizeText (wh));
    report->setProperty ("while_attaching", whileAttaching);
    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;

    if (! sizes.allEqual)
    {
        std::cerr << "plugin_host: the editor's size changed as the host gave it back" << std::endl;
        return 1;
    }
    if (std::abs (sizes.first->first - expectedWidth) > 1 || std::abs (sizes.first->second - expectedHeight) > 1)
    {
        std::cerr << "plugin_host: the editor is " << sizeText (*sizes.first) << " at this scale, not " << expectedWidth << "x"
                  << expectedHeight << std::endl;
        return 1;
    }
    return 0;
}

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
    pumpMessages();

    auto view = makeEditorView (plugin);
    require (view->setFrame (&window) == kResultOk, "IPlugView::setFrame failed");
    Steinberg::FUnknownPtr<Steinberg::IPlugViewContentScaleSupport> scaling (view);
    require (scaling != nullptr, "the editor takes no content scale");
    require (scaling->setContentScaleFactor (1.0f) == kResultOk, "setContentScaleFactor failed");
    Steinberg::ViewRect size;
    require (view->getSize (&size) == kResultOk, "the editor tells no size");
    window.fitTo (size);
    require (view->attached (window.handle(), Steinberg::kPlatformTypeHWND) == kResultOk, "the editor cannot be attached");
    pumpMessages();
    require (view->getSize (&size) == kResultOk, "the editor tells no size");
    window.fitTo (size, hostAreaWidth);
    pumpMessages();

    const auto editor = GetWindow (window.handle(), GW_CHILD);
    require (editor != nullptr, "the editor made no window in the host's");
    RECT editorRect, hostRect;
    GetWindowRect (editor, &editorRect);
    GetClientRect (window.handle(), &hostRect);
    MapWindowPoints (window.handle(), nullptr, reinterpret_cast<POINT*> (&hostRect), 2);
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
        require (under != nullptr && editorUnder == c.overEditor && (editorUnder || under == window.handle()),
                 juce::String ("the point meant to be ") + c.where + " is not");
        pumpMessages();

        window.wheels = 0;
        window.markerSeen = false;
        require (PostMessageW (editor, WM_MOUSEWHEEL, MAKEWPARAM (0, -WHEEL_DELTA), MAKELPARAM (c.point.x, c.point.y)),
                 "cannot post to the editor's window");
        require (PostMessageW (window.handle(), HostWindow::marker, 0, 0), "cannot post to the host's window");
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! window.markerSeen && juce::Time::getMillisecondCounter() < deadline)
        {
            pumpMessages();
            if (! window.markerSeen)
                MsgWaitForMultipleObjects (0, nullptr, FALSE, 100, QS_ALLINPUT);
        }
        require (window.markerSeen, "the host's window never got its own message back");

        report->setProperty (c.where, window.wheels);
        if (window.wheels != c.expectedWheels && failure.isEmpty())
            failure = juce::String ("a wheel ") + c.where + " reached the host's window " + juce::String (window.wheels) + " times, not " +
                      juce::String (c.expectedWheels);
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

                AudioBusBuffers inBus {}, outBus {};
                inBus.numChannels = outBus.numChannels = channels;
                inBus.channelBuffers32 = inChannels;
                outBus.channelBuffers32 = outChannels;
                ProcessData data;
                data.processMode = kRealtime;
                data.symbolicSampleSize = kSample32;
                data.numSamples = blockSize;
                data.numInputs = data.numOutputs = 1;
                data.inputs = &inBus;
                data.outputs = &outBus;

                duringSetActive += inSetActive.load() ? 1 : 0;
                const auto result = processor->process (data);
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
#endif
} // namespace

int main (int argc, char** argv)
{
#if JUCE_WINDOWS
    SetUnhandledExceptionFilter (endOnCrash);
#endif

    if (argc == 4 && juce::String (argv[1]) == "load-unload" && juce::String (argv[3]).getIntValue() > 0)
        return loadAndUnload (juce::File (argv[2]), juce::String (argv[3]).getIntValue());

#if JUCE_WINDOWS
    try
    {
        if (argc == 5 && juce::String (argv[1]) == "editor-size" && juce::String (argv[3]).getFloatValue() > 0.0f &&
            juce::String (argv[4]).getIntValue() > 0)
            return editorSize (juce::File (argv[2]), juce::String (argv[3]).getFloatValue(), juce::String (argv[4]).getIntValue());
        if (argc == 3 && juce::String (argv[1]) == "editor-wheel")
            return editorWheel (juce::File (argv[2]));
        if (argc == 4 && juce::String (argv[1]) == "process-while-activating" && juce::String (argv[3]).getIntValue() > 0)
            return processWhileActivating (juce::File (argv[2]), juce::String (argv[3]).getIntValue());
    }
    catch (const HostFailure& failure)
    {
        std::cerr << "plugin_host: " << failure.what << std::endl;
        return 1;
    }
#endif

    if (argc < 3 || argc % 2 == 0)
    {
        std::cerr << "usage: plugin_host vst3|lv2 PATH-OR-URI [PARAMETER-NAME VALUE-TEXT]...\n"
                     "       plugin_host load-unload VST3-MODULE CYCLES\n"
                     "       plugin_host editor-size VST3-MODULE SCALE CYCLES          (Windows)\n"
                     "       plugin_host editor-wheel VST3-MODULE                      (Windows)\n"
                     "       plugin_host process-while-activating VST3-MODULE TOGGLES  (Windows)"
                  << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String kind (argv[1]), where (argv[2]);

    juce::AudioPluginFormatManager formats;
    if (kind == "vst3")
        formats.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
    else
        formats.addFormat (new juce::LV2PluginFormat());
#endif
    if (formats.getNumFormats() == 0)
    {
        std::cerr << "plugin_host: this build hosts no " << kind << " plug-ins" << std::endl;
        return 2;
    }
    auto* format = formats.getFormat (0);

    // LV2 plug-ins are known by URI once the folders on LV2_PATH have been scanned.
    if (kind == "lv2")
        format->searchPathsForPlugins (juce::FileSearchPath (juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {})), true);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, where);
    if (found.isEmpty())
    {
        std::cerr << "plugin_host: no plug-in found at " << where << std::endl;
        return 1;
    }

    const auto& description = *found[0];
    juce::String error;
    auto plugin = formats.createPluginInstance (description, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << "plugin_host: cannot instantiate: " << error << std::endl;
        return 1;
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("name", description.name);
    report->setProperty ("manufacturer", description.manufacturerName);
    report->setProperty ("version", description.version);
    report->setProperty ("format", description.pluginFormatName);
    report->setProperty ("inputs", description.numInputChannels);
    report->setProperty ("outputs", description.numOutputChannels);
    report->setProperty ("instrument", description.isInstrument);
    report->setProperty ("accepts_midi", plugin->acceptsMidi());
    report->setProperty ("latency", plugin->getLatencySamples());
    report->setProperty ("tail", plugin->getTailLengthSeconds());
    report->setProperty ("has_editor", plugin->hasEditor());
    report->setProperty ("parameters", describeParameters (*plugin));
    report->setProperty ("samples_changed", processedSamplesThatDiffer (*plugin, 16));

    // State: set every parameter away from its default (given as text on the command line, in
    // the plug-in's own units), save through the host, restore into a fresh instance and report
    // what that instance shows.
    for (int i = 3; i + 1 < argc; i += 2)
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == juce::String (argv[i]))
                p->setValueNotifyingHost (p->getValueForText (argv[i + 1]));

    processOneBlock (*plugin);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto restored = formats.createPluginInstance (description, 48000.0, 512, error);
    if (restored == nullptr)
    {
        std::cerr << "plugin_host: cannot instantiate a second time: " << error << std::endl;
        return 1;
    }
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    processOneBlock (*restored);

    auto* restoredValues = new juce::DynamicObject();
    for (auto* p : restored->getParameters())
        restoredValues->setProperty (p->getName (64), p->getCurrentValueAsText());

    report->setProperty ("state_bytes", static_cast<int> (state.getSize()));
    report->setProperty ("restored", juce::var (restoredValues));

    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;
    restored = nullptr;
    plugin = nullptr;
    return 0;
}
