#include "app/DeviceWatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
class Type;

/** The machine's audio devices as a device type of its own lists and opens them, under JUCE's
    real AudioDeviceManager: what is plugged in, how the open device hands out audio, and what
    opening one costs. It outlives a start of the app (a device manager, with its device type).
    Time is the test's own, in ms: moved on by the test, and by an open that hangs. */
struct Machine
{
    juce::StringArray inputs { "USB mic", "Built-in mic" }, outputs { "Speakers" };

    enum class Flow
    {
        running,
        stopped, // hands out no audio, as a device whose driver stopped
        runaway  // hands out blocks twenty times faster than its rate
    } flow = Flow::running;

    // A sound server's device type beside it, as JACK's: its one device, "system", is listed
    // only while the server is up, and only once the type is asked to scan again.
    bool serverUp = false;
    int serverScans = 0;

    double now = 0.0;
    double openHangsMs = 0.0; // how long opening a device takes
    bool opensFail = false;
    struct Open
    {
        double startMs, endMs;
        juce::BigInteger inputs;
        double rate;
        int blockSize;
        juce::String type;
    };
    std::vector<Open> opens; // every attempt to open a device

    Type* type = nullptr;                // the running app's device type
    juce::AudioIODevice* live = nullptr; // its device that plays, if any

    void listChanged();
    void unplug (const juce::String& name)
    {
        inputs.removeString (name);
        outputs.removeString (name);
        listChanged();
    }
    void plug (const juce::String& name, bool input)
    {
        (input ? inputs : outputs).insert (0, name);
        listChanged();
    }

    /** The open device's block size, changed while it runs, as JACK's changes. */
    void changeBlockSize (int samples);
    /** The open device restarts itself at another rate, as one does when another program or the
        driver's own panel changes it. */
    void changeRate (double rate);

    /** `ms` of audio from the device that plays, in its blocks. */
    void run (double ms);
};

class Device : public juce::AudioIODevice
{
public:
    Device (Machine& m, const juce::String& name, const juce::String& type) : juce::AudioIODevice (name, type), machine (m) {}
    ~Device() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0, 192000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 128, 256, 512, 1024, 2048 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double sampleRate, int bufferSize) override
    {
        const auto start = machine.now;
        machine.now += machine.openHangsMs;
        machine.opens.push_back ({ start, machine.now, ins, sampleRate, bufferSize, getTypeName() });
        if (machine.opensFail || (getTypeName() == "Server" && ! machine.serverUp))
            return "the device does not answer";

        inputs = ins;
        outputs = outs;
        rate = sampleRate;
        blockSize = bufferSize;
        isOpen_ = true;
        return {};
    }

    void close() override
    {
        stop();
        isOpen_ = false;
    }

    bool isOpen() override { return isOpen_; }

    void start (juce::AudioIODeviceCallback* c) override
    {
        callback = c;
        callback->audioDeviceAboutToStart (this);
        machine.live = this;
        machine.flow = Machine::Flow::running;
    }

    void stop() override
    {
        if (callback == nullptr)
            return;
        if (machine.live == this)
            machine.live = nullptr;
        std::exchange (callback, nullptr)->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override { return inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    void restartAt (double newRate)
    {
        auto* c = callback;
        close();
        open (inputs, outputs, newRate, blockSize);
        start (c);
    }

    /** Hands out `samples` samples of silence, in blocks. */
    void play (int samples)
    {
        std::vector<float> in (static_cast<size_t> (blockSize)), out (static_cast<size_t> (blockSize)), out2 (out);
        const float* ins[] = { in.data(), in.data() };
        float* outs[] = { out.data(), out2.data() };
        for (int done = 0; done < samples && callback != nullptr; done += blockSize)
            callback->audioDeviceIOCallbackWithContext (ins, 2, outs, 2, blockSize, {});
    }

    int blockSize = 0;
    double rate = 0.0;

private:
    Machine& machine;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger inputs, outputs;
    bool isOpen_ = false;
};

class Type : public juce::AudioIODeviceType
{
public:
    explicit Type (Machine& m) : juce::AudioIODeviceType ("Machine"), machine (m) { machine.type = this; }
    ~Type() override { machine.type = nullptr; }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? machine.inputs : machine.outputs; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override { return getDeviceNames (asInput).indexOf (d->getName()); }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // Named after its output, when it has one, as ALSA's and JACK's devices are.
        if (machine.inputs.contains (inputName) || machine.outputs.contains (outputName))
            return new Device (machine, outputName.isNotEmpty() ? outputName : inputName, getTypeName());
        return nullptr;
    }

    void listChanged() { callDeviceChangeListeners(); }

private:
    Machine& machine;
};

class ServerType : public juce::AudioIODeviceType
{
public:
    explicit ServerType (Machine& m) : juce::AudioIODeviceType ("Server"), machine (m) {}

    void scanForDevices() override
    {
        ++machine.serverScans;
        names = machine.serverUp ? juce::StringArray { "system" } : juce::StringArray();
    }
    juce::StringArray getDeviceNames (bool) const override { return names; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return names.indexOf (d->getName()); }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        if (names.contains (outputName) || names.contains (inputName))
            return new Device (machine, "system", getTypeName());
        return nullptr;
    }

private:
    Machine& machine;
    juce::StringArray names;
};

void Machine::listChanged()
{
    if (type != nullptr)
        type->listChanged();
}

void Machine::changeBlockSize (int samples)
{
    if (auto* d = dynamic_cast<Device*> (live))
        d->blockSize = samples;
}

void Machine::changeRate (double rate)
{
    if (auto* d = dynamic_cast<Device*> (live))
        d->restartAt (rate);
}

void Machine::run (double ms)
{
    auto* d = dynamic_cast<Device*> (live);
    if (d == nullptr || flow == Flow::stopped)
        return;
    d->play (static_cast<int> (d->rate * ms / 1000.0 * (flow == Flow::runaway ? 20.0 : 1.0)));
}

/** Counts the samples that reach the app, as its processor does. */
struct SampleCounter : juce::AudioIODeviceCallback
{
    std::uint32_t samples = 0;

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        samples += static_cast<std::uint32_t> (numSamples);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

/** One start of the app: the device manager, started from the settings as JUCE's plug-in holder
    starts it, the watch on it, and the samples that arrive. */
struct App
{
    App (Machine& m, juce::PropertySet& settings) : machine (m)
    {
        manager.addAudioDeviceType (std::make_unique<Type> (machine));
        manager.addAudioDeviceType (std::make_unique<ServerType> (machine));
        const auto saved = settings.getXmlValue (HolderDevices::settingsKey);
        manager.initialise (2, 2, saved.get(), true);
        manager.addAudioCallback (&counter);
    }

    ~App() { manager.removeAudioCallback (&counter); }

    Machine& machine;
    juce::AudioDeviceManager manager;
    SampleCounter counter;
    HolderDevices devices { manager };
    DeviceWatch watch { devices, [this] { return machine.now; } };
};

/** The machine, its settings file, and the app running on them, its watch looked at four times
    a second, the settings written each time, as the app's window does. The settings start with
    the user's choice of the USB microphone and the speakers. */
struct AppRun
{
    Machine machine;
    juce::PropertySet settings;
    std::unique_ptr<App> app;
    juce::String notice;
    bool outputMuted = false;

    AppRun() { choose ("USB mic", "Speakers"); }

    /** The settings as the user's choice in the settings dialog left them. */
    void choose (const juce::String& input, const juce::String& output, double rate = 0.0, const juce::String& type = "Machine")
    {
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", type);
        setup.setAttribute ("audioInputDeviceName", input);
        setup.setAttribute ("audioOutputDeviceName", output);
        if (rate > 0.0)
            setup.setAttribute ("audioDeviceRate", rate);
        settings.setValue (HolderDevices::settingsKey, &setup);
    }

    /** Quits (or is killed) and starts again, with the settings as they were last written. */
    void start()
    {
        app.reset();
        app = std::make_unique<App> (machine, settings);
    }

    /** The user chooses in the settings dialog, which keeps it as the user's choice. */
    void userChooses (const juce::String& input, const juce::String& output)
    {
        auto setup = app->manager.getAudioDeviceSetup();
        setup.inputDeviceName = input;
        setup.outputDeviceName = output;
        app->manager.setAudioDeviceSetup (setup, true);
    }

    void tickFor (double ms)
    {
        for (const auto end = machine.now + ms; machine.now < end;)
        {
            machine.now += 250.0;
            machine.run (250.0);
            notice = app->watch.tick (app->counter.samples, false, outputMuted);
            app->devices.save (settings);
        }
    }

    const Device* open() const
    {
        auto* d = app->manager.getCurrentAudioDevice();
        return d != nullptr && d->isOpen() ? dynamic_cast<const Device*> (d) : nullptr;
    }

    juce::String openInput() const { return open() != nullptr ? app->manager.getAudioDeviceSetup().inputDeviceName : "(closed)"; }
    juce::String openType() const { return open() != nullptr ? app->manager.getCurrentAudioDeviceType() : "(closed)"; }
};

juce::String text (const char* t) { return t == nullptr ? juce::String() : juce::String (t); }
} // namespace

TEST (AudioNotice, SaysWhatIsWrongWithTheAudioBeforeEitherMute)
{
    struct Case
    {
        const char* name;
        bool hasDevice, deviceLost;
        double msSinceLastBlock;
        bool inputMuted, outputMuted;
        const char* expected; // nullptr: no strip
    };
    constexpr double arriving = 10.0, longAgo = 60000.0;
    const Case cases[] = {
        { "audio arriving", true, false, arriving, false, false, nullptr },
        { "the input muted, audio arriving", true, false, arriving, true, false, AudioNotice::inputMuted },
        { "the output muted, audio arriving", true, false, arriving, false, true, AudioNotice::outputMuted },
        { "both muted: the user's own mute first", true, false, arriving, true, true, AudioNotice::inputMuted },
        { "a short gap is no stop", true, false, AudioNotice::silenceMs - 1.0, false, false, nullptr },
        { "device stopped", true, false, AudioNotice::silenceMs, false, false, AudioNotice::deviceStopped },
        { "device stopped while both are muted", true, false, longAgo, true, true, AudioNotice::deviceStopped },
        { "none chosen", false, false, 0.0, false, false, AudioNotice::noDevice },
        { "none chosen while both are muted", false, false, longAgo, true, true, AudioNotice::noDevice },
        { "the device failed and was closed", false, true, longAgo, false, false, AudioNotice::deviceStopped },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioNotice::textFor (c.hasDevice, c.deviceLost, c.msSinceLastBlock, c.inputMuted, c.outputMuted), text (c.expected))
            << c.name;
}

TEST (DeviceWatch, ADeviceDeliveringFarFasterThanItsRateIsARunaway)
{
    struct Case
    {
        const char* name;
        std::uint32_t samples;
        double seconds, rate;
        bool runaway;
    };
    const Case cases[] = {
        { "its own pace", 48000, 1.0, 48000.0, false },
        { "its pace over two seconds", 96000, 2.0, 48000.0, false },
        { "a start-up burst on top", 48000 + 8 * 1024, 1.0, 48000.0, false },
        { "four and a half times its rate is still a burst", 4 * 48000 + 24000, 1.0, 48000.0, false },
        { "five times its rate", 5 * 48000, 1.0, 48000.0, true },
        { "far faster", 2000 * 512, 1.0, 48000.0, true },
        { "far faster at a low rate", 2000 * 512, 1.0, 8000.0, true },
        { "judged over a second at least", 2000 * 512, 0.5, 48000.0, false },
        { "a device reporting no rate", 2000 * 512, 1.0, 0.0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DeviceWatch::isRunaway (c.samples, c.seconds, c.rate), c.runaway) << c.name;
}

// Each scenario runs a tuning device for five seconds, does something to it, and looks a second
// later (what the strip says, which input is open) and again three seconds after a second thing
// (a re-plug), by which time the chosen device must be back. JUCE's own device manager does what
// it does by itself meanwhile (it closes a device no longer listed and falls back to others).
TEST (DeviceWatch, KeepsTheChosenDeviceThroughWhatHappensToIt)
{
    using F = std::function<void (AppRun&)>;
    /** What the app shows: the input open ("(closed)": none) and the strip's text (nullptr: none). */
    struct Seen
    {
        juce::String input;
        const char* notice;
    };
    enum class Opened
    {
        once, // the device opened at the start is the one open at the end, never closed
        maybeAgain
    };
    struct Case
    {
        const char* name;
        F before, event;
        Seen afterEvent; // a second after the event
        F after;
        Seen atEnd; // three seconds after that
        Opened opened;
    };
    const F nothing = [] (AppRun&) {};
    const auto unplugMic = [] (AppRun& r) { r.machine.unplug ("USB mic"); };
    const auto replugMic = [] (AppRun& r) { r.machine.plug ("USB mic", true); };
    const Seen tuning { "USB mic", nullptr }, stopped { "(closed)", AudioNotice::deviceStopped };

    const Case cases[] = {
        { "tuning", nothing, nothing, tuning, nothing, tuning, Opened::once },
        { "the whole interface unplugged and back",
          [] (AppRun& r)
          {
              r.machine.outputs.insert (0, "USB mic");
              r.choose ("USB mic", "USB mic");
          },
          unplugMic, stopped,
          [] (AppRun& r)
          {
              r.machine.plug ("USB mic", true);
              r.machine.plug ("USB mic", false);
          },
          tuning, Opened::maybeAgain },
        { "only the microphone unplugged, the speakers stay", nothing, unplugMic, stopped, replugMic, tuning, Opened::maybeAgain },
        { "the same with no choice kept", [] (AppRun& r) { r.settings.clear(); }, unplugMic, stopped, replugMic, tuning,
          Opened::maybeAgain },
        { "only the input chosen: no fallback to the built-in microphone", [] (AppRun& r) { r.choose ("USB mic", {}); }, unplugMic, stopped,
          replugMic, tuning, Opened::maybeAgain },
        { "the microphone stays away", nothing, unplugMic, stopped, nothing, stopped, Opened::maybeAgain },
        { "the driver stops handing out audio",
          nothing,
          [] (AppRun& r) { r.machine.flow = Machine::Flow::stopped; },
          { "USB mic", AudioNotice::deviceStopped },
          [] (AppRun& r) { r.machine.flow = Machine::Flow::running; },
          tuning,
          Opened::once },
        { "a runaway is closed, then opened again", nothing, [] (AppRun& r) { r.machine.flow = Machine::Flow::runaway; }, stopped, nothing,
          tuning, Opened::maybeAgain },
        { "the user chose none",
          nothing,
          [] (AppRun& r) { r.userChooses ({}, {}); },
          { "(closed)", AudioNotice::noDevice },
          nothing,
          { "(closed)", AudioNotice::noDevice },
          Opened::maybeAgain },
        { "the user chose the other microphone",
          nothing,
          [] (AppRun& r) { r.userChooses ("Built-in mic", "Speakers"); },
          { "Built-in mic", nullptr },
          nothing,
          { "Built-in mic", nullptr },
          Opened::maybeAgain },
        { "an external rate change is followed", nothing, [] (AppRun& r) { r.machine.changeRate (44100.0); }, tuning, nothing, tuning,
          Opened::maybeAgain },
        { "a rate a quarter of the last is followed", [] (AppRun& r) { r.choose ("USB mic", "Speakers", 192000.0); },
          [] (AppRun& r) { r.machine.changeRate (44100.0); }, tuning, nothing, tuning, Opened::maybeAgain },
        { "the block size changes while it runs, down and up", nothing, [] (AppRun& r) { r.machine.changeBlockSize (64); }, tuning,
          [] (AppRun& r) { r.machine.changeBlockSize (2048); }, tuning, Opened::once },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppRun run;
        c.before (run);
        run.start();
        run.tickFor (5000.0);
        ASSERT_EQ (run.notice, juce::String()) << "tuning before";
        const auto* tuningDevice = run.open();
        const auto opensBefore = run.machine.opens.size();

        c.event (run);
        run.tickFor (1250.0);
        EXPECT_EQ (run.openInput(), c.afterEvent.input);
        EXPECT_EQ (run.notice, text (c.afterEvent.notice));

        c.after (run);
        run.tickFor (3000.0);
        EXPECT_EQ (run.openInput(), c.atEnd.input);
        EXPECT_EQ (run.notice, text (c.atEnd.notice));
        if (c.opened == Opened::once)
        {
            EXPECT_EQ (run.open(), tuningDevice);
            EXPECT_EQ (run.machine.opens.size(), opensBefore) << "opened again";
        }
    }
}

// What the settings keep from one start to the next: the app quits (or is killed) and starts
// again with the settings as it last wrote them.
TEST (DeviceWatch, KeepsTheUsersChoiceAcrossARestart)
{
    AppRun run;
    run.start();
    run.tickFor (2000.0);
    ASSERT_EQ (run.openInput(), "USB mic");

    run.userChooses ({}, {}); // "<< none >>"
    run.tickFor (500.0);
    run.start();
    run.tickFor (3000.0);
    EXPECT_EQ (run.openInput(), "(closed)") << "none chosen is none at the next start";
    EXPECT_EQ (run.notice, juce::String (AudioNotice::noDevice));

    run.userChooses ("USB mic", "Speakers");
    run.tickFor (500.0);
    run.start();
    run.tickFor (1000.0);
    EXPECT_EQ (run.openInput(), "USB mic") << "and a device chosen again is that device";
}

TEST (DeviceWatch, ADeviceMissingAtTheStartIsOpenedAsSavedOnceItComes)
{
    // Saved with its rate, block size and the second input channel only, then missing when the
    // app starts: the device manager opens the built-in microphone instead, which is not used.
    AppRun run;
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "Machine");
    setup.setAttribute ("audioInputDeviceName", "USB mic");
    setup.setAttribute ("audioOutputDeviceName", "Speakers");
    setup.setAttribute ("audioDeviceRate", 96000.0);
    setup.setAttribute ("audioDeviceBufferSize", 128);
    setup.setAttribute ("audioDeviceInChans", "10");
    run.settings.setValue (HolderDevices::settingsKey, &setup);
    run.machine.inputs.removeString ("USB mic");

    run.start();
    run.tickFor (1250.0);
    EXPECT_EQ (run.openInput(), "(closed)");
    EXPECT_EQ (run.notice, juce::String (AudioNotice::deviceStopped));

    run.machine.plug ("USB mic", true);
    run.tickFor (3000.0);
    ASSERT_EQ (run.openInput(), "USB mic");
    EXPECT_EQ (run.notice, juce::String());
    const auto& opened = run.machine.opens.back();
    EXPECT_EQ (opened.rate, 96000.0);
    EXPECT_EQ (opened.blockSize, 128);
    EXPECT_EQ (opened.inputs, juce::BigInteger (2)) << "the second input channel only";
    EXPECT_EQ (run.settings.getXmlValue (HolderDevices::settingsKey)->getStringAttribute ("audioDeviceInChans"), "10")
        << "the choice saved stays the user's";
}

TEST (DeviceWatch, AnOpenThatHangsLeavesTheMessageThreadTheIntervalBetweenAttempts)
{
    // The device goes (its driver runs away, as when its server has died), and every attempt to
    // open it again hangs for two seconds, then fails, until it answers again.
    AppRun run;
    run.start();
    run.tickFor (2000.0);
    const auto opensBefore = run.machine.opens.size();

    run.machine.openHangsMs = 2000.0;
    run.machine.opensFail = true;
    run.machine.flow = Machine::Flow::runaway;
    run.tickFor (20000.0);
    const std::vector<Machine::Open> attempts (run.machine.opens.begin() + static_cast<std::ptrdiff_t> (opensBefore),
                                               run.machine.opens.end());
    ASSERT_GE (attempts.size(), 2u);
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE (attempts[i].startMs - attempts[i - 1].endMs, DeviceWatch::reopenIntervalMs) << "attempt " << i;

    run.machine.opensFail = false;
    run.tickFor (5000.0);
    EXPECT_EQ (run.openInput(), "USB mic");
    EXPECT_EQ (run.notice, juce::String());
}

TEST (DeviceWatch, ARateChangeIsKeptWhenTheDeviceIsOpenedAgain)
{
    AppRun run;
    run.start();
    run.tickFor (1000.0);
    run.machine.changeRate (44100.0);
    run.tickFor (1000.0);
    const auto opensBefore = run.machine.opens.size();
    run.machine.flow = Machine::Flow::runaway;
    run.tickFor (4000.0);
    ASSERT_GT (run.machine.opens.size(), opensBefore);
    EXPECT_EQ (run.machine.opens.back().rate, 44100.0);
    ASSERT_NE (run.open(), nullptr);
    EXPECT_EQ (run.open()->rate, 44100.0);
}

TEST (DeviceWatch, TheOutputMutedForHearingItselfIsSaidWhileAudioArrives)
{
    AppRun run;
    run.start();
    run.outputMuted = true;
    run.tickFor (1000.0);
    EXPECT_EQ (run.notice, juce::String (AudioNotice::outputMuted));

    run.machine.flow = Machine::Flow::stopped;
    run.tickFor (1250.0);
    EXPECT_EQ (run.notice, juce::String (AudioNotice::deviceStopped)) << "no audio outranks it";
}

// The user chose the sound server's device (JACK's, say), with its rate, block size and second
// input channel. At the start the server may be down, and the device manager then opens the other
// type's default device instead; the server's type lists its device only once asked again.
TEST (DeviceWatch, TheChosenDeviceOfAServerIsOpenedOnceTheServerIsUp)
{
    struct Case
    {
        const char* name;
        double upAfterMs; // from the start; negative: up before it, infinite: never
    };
    constexpr double never = std::numeric_limits<double>::infinity();
    const Case cases[] = { { "up at the start", -1.0 }, { "up six seconds later", 6000.0 }, { "never up", never } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppRun run;
        run.choose ("system", "system", 96000.0, "Server");
        {
            auto setup = run.settings.getXmlValue (HolderDevices::settingsKey);
            setup->setAttribute ("audioDeviceBufferSize", 128);
            setup->setAttribute ("audioDeviceInChans", "10");
            run.settings.setValue (HolderDevices::settingsKey, setup.get());
        }
        run.machine.serverUp = c.upAfterMs < 0.0;
        run.start();
        const auto opensAtStart = run.machine.opens.size(); // the device manager's own, at the start
        const auto scansAtStart = run.machine.serverScans;

        const double startMs = run.machine.now;
        if (c.upAfterMs > 0.0 && c.upAfterMs < never)
        {
            run.tickFor (c.upAfterMs);
            EXPECT_EQ (run.openType(), "(closed)") << "no other type's device, while the server is down";
            EXPECT_EQ (run.notice, juce::String (AudioNotice::deviceStopped));
            run.machine.serverUp = true;
        }
        run.tickFor (DeviceWatch::reopenIntervalMs + 500.0); // a scan, then the open
        const double secondsRun = (run.machine.now - startMs) / 1000.0;

        for (auto i = opensAtStart; i < run.machine.opens.size(); ++i)
            EXPECT_EQ (run.machine.opens[i].type, "Server") << "open " << i << " is of another type";
        EXPECT_LE (run.machine.serverScans - scansAtStart, static_cast<int> (secondsRun * 1000.0 / DeviceWatch::reopenIntervalMs) + 1)
            << "asked again at most once an interval";

        if (c.upAfterMs == never)
        {
            EXPECT_EQ (run.openType(), "(closed)");
            EXPECT_EQ (run.notice, juce::String (AudioNotice::deviceStopped));
            continue;
        }
        ASSERT_EQ (run.openType(), "Server");
        EXPECT_EQ (run.openInput(), "system");
        EXPECT_EQ (run.notice, juce::String());
        ASSERT_NE (run.open(), nullptr);
        EXPECT_EQ (run.open()->rate, 96000.0);
        EXPECT_EQ (run.open()->blockSize, 128);
        EXPECT_EQ (run.machine.opens.back().inputs, juce::BigInteger (2)) << "the second input channel only";
        EXPECT_EQ (run.settings.getXmlValue (HolderDevices::settingsKey)->getStringAttribute ("deviceType"), "Server")
            << "the choice saved stays the user's";
    }
}
