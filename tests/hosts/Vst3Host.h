#pragma once

// The test host's side of a VST3 plug-in spoken to through the VST3 interfaces themselves, as a
// host does, without JUCE's hosting code between: the module, an instance, and a window of the
// host's own for its editor. The window and the message loop are the platform's
// (Vst3HostWindows.cpp, Vst3HostLinux.cpp); the rest is the same everywhere.

#include <juce_core/juce_core.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

/** A step of the host's conversation with the plug-in that did not go through. */
struct HostFailure
{
    juce::String what;
};

inline void require (bool ok, const juce::String& what)
{
    if (! ok)
        throw HostFailure { what };
}

/** The VST3 module, loaded and entered as a host does (the platform's entry function, then its
    factory); left again (the factory released, the exit function, the library closed) when this
    goes. */
class Vst3Module
{
public:
    explicit Vst3Module (const juce::File& binary);
    ~Vst3Module();

    /** How many classes the factory offers. */
    int classCount() const;

    /** Releases the factory and calls the module's exit function, which must succeed; the library
        is closed when this goes. */
    void leave();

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
    Steinberg::FUID audioClass();

private:
    juce::DynamicLibrary library;
    bool (*exitModule)() = nullptr;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    bool left = false;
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

    Vst3Instance (Vst3Module& module, Controller withController);
    ~Vst3Instance();

    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;

private:
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool componentInitialised = false, controllerInitialised = false;
};

/** One block through the processor, as a host hands it in real time: one input bus and one output
    bus of `channels` 32-bit channels each. */
Steinberg::tresult processBlock (Steinberg::Vst::IAudioProcessor& processor, float** ins, float** outs, int channels, int numSamples);

/** Every size the host sees of the editor at the host's scale, cycle by cycle, each size listed
    once where it follows another; apart from them, each listed once, the sizes the editor asks for
    while it is being attached and those seen while the host's factor is 1.0. */
struct SizeLog
{
    enum class Phase
    {
        scaled,
        attaching,
        factorOne
    };

    void startCycle() { cycles.emplace_back(); }
    void add (const Steinberg::ViewRect& size);

    std::optional<std::pair<int, int>> first;
    bool allEqual = true;
    std::vector<std::vector<std::pair<int, int>>> cycles;
    Phase phase = Phase::scaled;
    std::vector<std::pair<int, int>> whileAttaching, atFactorOne;
};

/** The host's side of an editor: a visible top-level window of the platform's, and the IPlugFrame
    through which the editor asks for a new size. As a host does, it fits its window to the size
    asked for and then tells the view with onSize(). It lives on the stack, for one view, and
    counts no references. */
class HostWindow final : public Steinberg::IPlugFrame
{
public:
    explicit HostWindow (SizeLog& sizesSeen);
    ~HostWindow();

    /** The window as the editor is attached to it, and the VST3 name of its kind. */
    void* handle() const;
    static const Steinberg::FIDString platformType;

    /** Makes the window's inside (the part the editor fills) `size` large, and `extraWidth` wider
        than that: the host's own area, right of the editor. */
    void fitTo (const Steinberg::ViewRect& size, int extraWidth = 0);

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    struct Native; // the platform's window and what goes with it
    std::unique_ptr<Native> native;

private:
    /** What the platform's hosts offer beside the frame (nullptr: nothing by that IID). */
    void* platformInterface (const Steinberg::TUID iid);

    SizeLog& sizes;
};

/** Runs whatever waits for this thread: the plug-in's copy of JUCE made it its message thread,
    and its timers, repaints and asynchronous calls arrive here, as they do in a host's own
    message loop. */
void pumpMessages();

/** The plug-in's editor, made by its controller for a host that puts it in a HostWindow. */
Steinberg::IPtr<Steinberg::IPlugView> makeEditorView (Vst3Instance& plugin);

/** Opens the plug-in's editor `cycles` times at the content scale `scale`, as a host on a screen
    at that scale does, and each time asks it for its size and gives that size back a few times,
    as a host does when its window is re-laid out or the user drags its edge: getSize(),
    checkSizeConstraint(), onSize(). Then, the editor still open, changes the factor to 1.0 and
    back to `scale` a few times, as a host does when its window moves to a screen at another scale
    and back, handing the size back and forth after each change. Prints every size seen; returns 0
    only if all those at `scale` were the same, the editor's own size times `scale` to the nearest
    pixel (within one), and all those at 1.0 were the editor's own size. */
int editorSize (const juce::File& binary, float scale, int cycles);

/** Opens the plug-in's editor in a host window and plays it a steady A4 in real time, block by
    block, for `seconds`, or, with `untilSpeech`, until the plug-in's speech worker appears (at most
    that long); then closes the editor, releases everything and unloads the module, as a host does
    when its user closes the plug-in. Prints whether the module is still loaded after that, and how
    many of the process's threads are the plug-in's speech worker; returns 0 when it got that far. */
#if JUCE_LINUX
int editorUnload (const juce::File& binary, double seconds, bool untilSpeech);
#endif

/** What the platform's hosts do first, before any plug-in is loaded: on Windows, a crash ends the
    process with status 3, saying so; on Linux, Xlib is made ready for the plug-in's threads and
    its errors are not fatal. */
void setUpHostProcess();

#if JUCE_WINDOWS
/** Opens the plug-in's editor at 100 % in a host window wider than it and checks where the mouse
    wheel ends up (Vst3HostWindows.cpp). */
int editorWheel (const juce::File& binary);

/** Switches the plug-in on and off `toggles` times while another thread keeps processing, and
    checks that the audio passes through (Vst3HostWindows.cpp). */
int processWhileActivating (const juce::File& binary, int toggles);
#endif
