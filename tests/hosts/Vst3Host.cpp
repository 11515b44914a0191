/*
 * Loads a VST3 module, makes an instance from it and measures how its editor's size behaves as a
 * host rescales it. A module must outlive the instances made from it, since their code lives in
 * its library, so callers declare the module first and let scope undo the order. Failed steps
 * throw HostFailure through require(), while editorSize() reports a wrong size by returning 1.
 * Sizes reach the SizeLog from two sides, the host asking the view and the view calling
 * resizeView(), and the log's current phase decides where they are filed.
 */
#include "Vst3Host.h"

#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

// Goes from library to entry points to entry call to factory, and throws at the first step that
// fails. A constructor that throws gets no destructor call, so whatever was entered by then has to
// be left here.
Vst3Module::Vst3Module (const juce::File& binary)
{
    // The module's entry function: Windows' takes nothing, Linux's the library's handle.
#if JUCE_WINDOWS
    using Entry = bool (*)();
    const char *const entryName = "InitDll", *const exitName = "ExitDll";
#else
    using Entry = bool (*) (void*);
    const char *const entryName = "ModuleEntry", *const exitName = "ModuleExit";
#endif
    using GetFactory = Steinberg::IPluginFactory* (*)();

    require (library.open (binary.getFullPathName()), "cannot load " + binary.getFullPathName());
    const auto entry = reinterpret_cast<Entry> (library.getFunction (entryName));
    exitModule = reinterpret_cast<bool (*)()> (library.getFunction (exitName));
    const auto getFactory = reinterpret_cast<GetFactory> (library.getFunction ("GetPluginFactory"));
    // All three functions are checked before the entry function is called, so a module that could
    // not be left again is not entered.
    require (entry != nullptr && exitModule != nullptr && getFactory != nullptr, "the module lacks its entry points");
#if JUCE_WINDOWS
    require (entry(), juce::String (entryName) + " failed");
#else
    require (entry (library.getNativeHandle()), juce::String (entryName) + " failed");
#endif

    factory = Steinberg::owned (getFactory());
    // The entry function has already succeeded, so it is paired with the exit function by hand
    // before the throw below, which skips the destructor.
    if (factory == nullptr)
        exitModule();
    require (factory != nullptr, "no factory");
}

Vst3Module::~Vst3Module()
{
    // After leave() the exit function has already run, and a second call would unbalance the one
    // entry. Its result is ignored here, because a destructor must not throw.
    if (! left)
    {
        // The factory's release() is code inside the module, so it has to run before the exit
        // function and before the library member closes.
        factory = nullptr;
        exitModule();
    }
}

int Vst3Module::classCount() const { return factory->countClasses(); }

// Instances and views must be gone before this call. Afterwards the factory is null, so
// classCount(), audioClass() and create() may no longer be used.
void Vst3Module::leave()
{
    factory = nullptr;
    // Set before the exit call, so that if require() throws, the destructor does not call the exit
    // function a second time.
    left = true;
    require (exitModule(), "the module's exit function failed");
}

// Takes the first class whose category is the audio effect one. A module also lists other classes,
// such as a separate edit controller, and an entry whose info cannot be read is passed over.
Steinberg::FUID Vst3Module::audioClass()
{
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info;
        if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            return Steinberg::FUID::fromTUID (info.cid);
    }
    throw HostFailure { "the factory offers no audio processor" };
}

Vst3Instance::Vst3Instance (Vst3Module& module, Controller withController)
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
    // When one object plays both parts, initialising the component has initialised the controller
    // too. controllerInitialised then stays false, and the destructor terminates that object once
    // rather than twice.
    if (controller == nullptr)
    {
        Steinberg::TUID controllerId;
        require (component->getControllerClassId (controllerId) == Steinberg::kResultOk, "the component names no controller");
        controller = module.create<Steinberg::Vst::IEditController> (controllerId, "edit controller");
        require (controller->initialize (nullptr) == Steinberg::kResultOk, "IEditController::initialize failed");
        controllerInitialised = true;

        // Connection points are optional: if either side lacks one, nothing is connected, and the
        // destructor tests the same pair before it disconnects.
        componentPoint = Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> (component);
        controllerPoint = Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> (controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }
}

// Both sides are disconnected while still initialised, then the controller is terminated before
// the component. The smart pointers release the objects after this body has run.
Vst3Instance::~Vst3Instance()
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

// Files a size by the current phase. startCycle() must have been called before a size arrives in
// the scaled phase, because cycles.back() needs an entry.
void SizeLog::add (const Steinberg::ViewRect& size)
{
    const std::pair<int, int> wh { size.getWidth(), size.getHeight() };
    if (phase != Phase::scaled)
    {
        auto& apart = phase == Phase::attaching ? whileAttaching : atFactorOne;
        if (std::find (apart.begin(), apart.end(), wh) == apart.end())
            apart.push_back (wh);
        return;
    }
    if (! first)
        first = wh;
    // Compared with the first size of the whole run, not of the cycle, and once false it stays
    // false. Sizes 800x600, 800x600, 801x600, 800x600 are listed as three entries, since just the
    // direct repeat is dropped, and leave allEqual false.
    allEqual = allEqual && wh == *first;
    if (cycles.back().empty() || cycles.back().back() != wh)
        cycles.back().push_back (wh);
}

// The window is fitted before onSize(), so the view lays itself out in a parent that already has
// the new size. The view's own answer is passed back to it as the result.
Steinberg::tresult PLUGIN_API HostWindow::resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize)
{
    if (view == nullptr || newSize == nullptr)
        return Steinberg::kInvalidArgument;
    sizes.add (*newSize);
    fitTo (*newSize);
    return view->onSize (newSize);
}

Steinberg::tresult PLUGIN_API HostWindow::queryInterface (const Steinberg::TUID iid, void** object)
{
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid) ||
        Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IPlugFrame::iid))
    {
        *object = static_cast<Steinberg::IPlugFrame*> (this);
        return Steinberg::kResultOk;
    }
    *object = platformInterface (iid);
    return *object != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
}

// Needs an instance made with Controller::connected, as the controller is null otherwise.
// createView() hands over a reference, which owned() takes without adding another.
Steinberg::IPtr<Steinberg::IPlugView> makeEditorView (Vst3Instance& plugin)
{
    auto view = Steinberg::owned (plugin.controller->createView (Steinberg::Vst::ViewType::kEditor));
    require (view != nullptr, "the controller makes no editor");
    require (view->isPlatformTypeSupported (HostWindow::platformType) == Steinberg::kResultOk,
             juce::String ("the editor cannot live in a window of this platform (") + HostWindow::platformType + ")");
    return view;
}

// The processor must already be set up and active, with numSamples within the block size it was
// set up for. The buses start zeroed, so no channel is flagged silent, and no events or parameter
// changes are passed.
Steinberg::tresult processBlock (Steinberg::Vst::IAudioProcessor& processor, float** ins, float** outs, int channels, int numSamples)
{
    using namespace Steinberg::Vst;
    AudioBusBuffers inBus {}, outBus {};
    inBus.numChannels = outBus.numChannels = channels;
    inBus.channelBuffers32 = ins;
    outBus.channelBuffers32 = outs;
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    return processor.process (data);
}

namespace
{
juce::String toText (const Steinberg::ViewRect& size) { return juce::String (size.getWidth()) + "x" + juce::String (size.getHeight()); }
juce::String toText (std::pair<int, int> wh) { return juce::String (wh.first) + "x" + juce::String (wh.second); }
} // namespace

// cycles must be at least 1, because the report reads unscaled and sizes.first, which the loop
// fills. One instance serves all cycles, while the window and the view are new in each.
int editorSize (const juce::File& binary, float scale, int cycles)
{
    using Steinberg::kResultOk;
    // Per cycle this gives 8 + 3 x 2 = 14 round trips at `scale` and 3 x 2 = 6 at 1.0.
    constexpr int roundTrips = 8, scaleChanges = 3, roundTripsPerChange = 2;

    Vst3Module module (binary);
    Vst3Instance plugin (module, Vst3Instance::Controller::connected);
    SizeLog sizes;
    std::optional<Steinberg::ViewRect> unscaled;

    // What a host does when its window is re-laid out: it asks the editor for its size, has the
    // size checked, fits its window to it and gives it back; then asks again.
    const auto handBack = [&sizes] (Steinberg::IPlugView& view, HostWindow& window, int trips)
    {
        // Each trip starts from what the view reports after the last onSize(), so a rounding error
        // that grows with every trip shows up as a changing size. checkSizeConstraint() may alter
        // `size` in place, and the altered value is what the window and the view get.
        Steinberg::ViewRect size;
        for (int trip = 0; trip < trips; ++trip)
        {
            require (view.getSize (&size) == kResultOk, "the editor tells no size");
            sizes.add (size);
            require (view.checkSizeConstraint (&size) == kResultOk, "checkSizeConstraint failed");
            sizes.add (size);
            window.fitTo (size);
            require (view.onSize (&size) == kResultOk, "onSize failed");
            pumpMessages();
        }
        require (view.getSize (&size) == kResultOk, "the editor tells no size");
        sizes.add (size);
    };

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        sizes.startCycle();
        HostWindow window (sizes);
        pumpMessages();

        auto view = makeEditorView (plugin);

        // The editor's own size, before it is told of any scale.
        Steinberg::ViewRect size;
        require (view->getSize (&size) == kResultOk, "the editor tells no size");
        // Passes in the first cycle, when there is nothing to compare with. Later it catches an
        // editor that reopens at a size left over from the previous scale.
        require (! unscaled || toText (*unscaled) == toText (size), "the editor's own size changed to " + toText (size));
        unscaled = size;

        require (view->setFrame (&window) == kResultOk, "IPlugView::setFrame failed");
        // This pointer holds its own reference to the view until the cycle ends. Being declared
        // after the window, it lets go before the window is destroyed.
        Steinberg::FUnknownPtr<Steinberg::IPlugViewContentScaleSupport> scaling (view);
        require (scaling != nullptr, "the editor takes no content scale");
        require (scaling->setContentScaleFactor (scale) == kResultOk, "setContentScaleFactor failed");
        pumpMessages();

        require (view->getSize (&size) == kResultOk, "the editor tells no size");
        // In the first cycle this becomes the size that all later ones at `scale` are measured
        // against, unless the editor already asked for one through the frame.
        sizes.add (size);
        window.fitTo (size);

        // On Windows JUCE 7.0.5 drops a factor given before attached() and takes the scale of
        // the window it is attached to instead, from the window's DPI: Wine's windows are at 96 DPI,
        // 100 %, so the editor shrinks to its own size as it is attached. On a screen at `scale` the
        // two agree. Here the host gives the factor again once attached, as it does whenever the
        // window's scale changes, and the sizes asked for in between are kept apart.
        sizes.phase = SizeLog::Phase::attaching;
        require (view->attached (window.handle(), HostWindow::platformType) == kResultOk, "the editor cannot be attached");
        pumpMessages();
        // Switched after the messages have run, so late requests from attaching stay apart, and
        // before the factor is given, so the resize it triggers counts as one at `scale`.
        sizes.phase = SizeLog::Phase::scaled;
        require (scaling->setContentScaleFactor (scale) == kResultOk, "setContentScaleFactor failed");
        pumpMessages();
        handBack (*view, window, roundTrips);

        // The host's window moved to a screen at 100 % and back while the editor is open: the host
        // gives the new factor each time, and hands the size back and forth at it. The sizes the
        // editor asks for as the factor changes to 1.0 are logged with those seen at 1.0.
        for (int change = 0; change < scaleChanges; ++change)
        {
            sizes.phase = SizeLog::Phase::factorOne;
            require (scaling->setContentScaleFactor (1.0f) == kResultOk, "setContentScaleFactor (1.0) failed");
            pumpMessages();
            handBack (*view, window, roundTripsPerChange);
            sizes.phase = SizeLog::Phase::scaled;
            require (scaling->setContentScaleFactor (scale) == kResultOk, "setContentScaleFactor failed");
            pumpMessages();
            handBack (*view, window, roundTripsPerChange);
        }

        view->removed();
        view->setFrame (nullptr);
        view = nullptr;
        // Lets calls the closing editor left queued run while the host's window still exists.
        pumpMessages();
    }

    // lround() takes halves away from zero: a width of 333 at 1.5 is 499.5 and gives 500.
    const auto expectedWidth = static_cast<int> (std::lround (unscaled->getWidth() * scale));
    const auto expectedHeight = static_cast<int> (std::lround (unscaled->getHeight() * scale));

    juce::Array<juce::var> perCycle;
    for (const auto& cycle : sizes.cycles)
    {
        juce::Array<juce::var> seen;
        for (const auto& wh : cycle)
            seen.add (toText (wh));
        perCycle.add (seen);
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("scale", scale);
    report->setProperty ("cycles", cycles);
    report->setProperty ("editor_size", toText (*unscaled));
    report->setProperty ("expected", juce::String (expectedWidth) + "x" + juce::String (expectedHeight));
    report->setProperty ("first", toText (*sizes.first));
    report->setProperty ("all_equal", sizes.allEqual);
    report->setProperty ("sizes", perCycle);
    juce::Array<juce::var> whileAttaching;
    for (const auto& wh : sizes.whileAttaching)
        whileAttaching.add (toText (wh));
    report->setProperty ("while_attaching", whileAttaching);
    report->setProperty ("scale_changes", scaleChanges);
    juce::StringArray atFactorOne;
    for (const auto& wh : sizes.atFactorOne)
        atFactorOne.add (toText (wh));
    report->setProperty ("at_factor_1", atFactorOne);
    // Printed before the checks, so a failing run still shows what was measured. The var takes
    // over the report object, which is reference counted and needs no delete.
    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;

    if (! sizes.allEqual)
    {
        std::cerr << "plugin_host: the editor's size changed as the host gave it back or changed the scale" << std::endl;
        return 1;
    }
    const std::pair<int, int> ownSize { unscaled->getWidth(), unscaled->getHeight() };
    // The log must hold exactly one entry, the editor's own size: a passing extra size fails the
    // run, and so does an empty log.
    if (sizes.atFactorOne != std::vector<std::pair<int, int>> { ownSize })
    {
        std::cerr << "plugin_host: at the factor 1.0 the editor was " << atFactorOne.joinIntoString (", ") << ", not only its own size "
                  << toText (ownSize) << std::endl;
        return 1;
    }
    // Looking at the first size is enough, since all sizes at `scale` are known to be equal by
    // now. With 500 expected, 499 to 501 pass, which leaves room for an editor that rounds
    // differently.
    if (std::abs (sizes.first->first - expectedWidth) > 1 || std::abs (sizes.first->second - expectedHeight) > 1)
    {
        std::cerr << "plugin_host: the editor is " << toText (*sizes.first) << " at this scale, not " << expectedWidth << "x"
                  << expectedHeight << std::endl;
        return 1;
    }
    return 0;
}
