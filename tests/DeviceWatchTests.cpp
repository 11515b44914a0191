#include "app/DeviceWatch.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** Devices as a device manager shows them: what is listed, what is open, the user's choice; and
    what JUCE's manager does by itself when the open device is no longer listed (it closes it and
    opens the chosen devices, or else the first listed ones). The open device hands out blocks at
    its rate; a runaway hands them out far faster; a stopped one hands out none. */
struct Devices : DeviceWatch::Devices
{
    juce::StringArray inputs { "USB mic", "Built-in mic" }, outputs { "Speakers" };
    bool hasChoice = true;
    juce::String choiceIn = "USB mic", choiceOut = "Speakers";
    bool isOpen = false;
    DeviceWatch::Setup setup;
    enum class Flow
    {
        running,
        stopped,
        runaway
    } flow = Flow::running;
    std::uint32_t blocks = 0;
    int reopens = 0;

    Devices() { openDefault(); }

    const DeviceWatch::Setup* open() const override { return isOpen ? &setup : nullptr; }
    bool isListed (const juce::String& name, bool input) const override { return (input ? inputs : outputs).contains (name); }
    bool chosen (juce::String& in, juce::String& out) const override
    {
        in = choiceIn;
        out = choiceOut;
        return hasChoice;
    }
    void close() override { isOpen = false; }
    bool reopen (const DeviceWatch::Setup& s) override
    {
        ++reopens;
        if (! listed (s.inputDeviceName, true) || ! listed (s.outputDeviceName, false))
            return false;
        setup = s;
        if (setup.sampleRate <= 0.0)
            setup.sampleRate = 48000.0;
        if (setup.bufferSize <= 0)
            setup.bufferSize = 512;
        isOpen = true;
        flow = Flow::running;
        return true;
    }

    bool listed (const juce::String& name, bool input) const { return name.isEmpty() || isListed (name, input); }

    void openDefault()
    {
        DeviceWatch::Setup s;
        s.inputDeviceName = choiceIn.isNotEmpty() || ! hasChoice ? inputs[0] : juce::String();
        s.outputDeviceName = choiceOut.isNotEmpty() || ! hasChoice ? outputs[0] : juce::String();
        reopen (s);
        reopens = 0;
    }

    /** JUCE's manager when the list changes: a device it no longer finds by its name, the
        output's when it has one, is closed and another opened. */
    void listChanged()
    {
        const auto& name = setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
        if (! isOpen || listed (name, setup.outputDeviceName.isEmpty()))
            return;
        isOpen = false;
        DeviceWatch::Setup s = setup;
        s.inputDeviceName = choiceIn.isNotEmpty() ? inputs[0] : juce::String();
        s.outputDeviceName = choiceOut.isNotEmpty() ? outputs[0] : juce::String();
        if (! reopen (s))
            isOpen = false;
    }

    void unplug (const juce::String& name)
    {
        inputs.removeString (name);
        outputs.removeString (name);
        if (setup.inputDeviceName == name && isOpen)
            flow = Flow::stopped; // its driver stops handing out blocks, or hands out silence
        listChanged();
    }

    void plug (const juce::String& name, bool input)
    {
        (input ? inputs : outputs).insert (0, name);
        listChanged();
    }

    void run (double ms)
    {
        if (! isOpen || flow == Flow::stopped)
            return;
        const auto perMs = setup.sampleRate / setup.bufferSize / 1000.0;
        blocks += static_cast<std::uint32_t> (ms * perMs * (flow == Flow::runaway ? 20.0 : 1.0) + 0.5);
    }

    juce::String openInput() const { return isOpen ? setup.inputDeviceName : "(closed)"; }
};

struct Watched
{
    Devices devices;
    double now = 0.0;
    DeviceWatch watch { devices, now };
    juce::String notice;
    bool outputMuted = false;

    void tickFor (double ms)
    {
        for (const auto end = now + ms; now < end;)
        {
            now += 250.0;
            devices.run (250.0);
            notice = watch.tick (now, devices.blocks, false, outputMuted);
        }
    }
};

juce::String text (const char* t) { return t == nullptr ? juce::String() : juce::String (t); }
} // namespace

TEST (AudioNotice, SaysWhatIsWrongWithTheAudioBeforeTheMute)
{
    struct Case
    {
        const char* name;
        bool hasDevice, deviceLost;
        double msSinceLastBlock;
        bool muted;
        const char* expected; // nullptr: no strip
    };
    const Case cases[] = {
        { "audio arriving", true, false, 10.0, false, nullptr },
        { "muted, audio arriving", true, false, 10.0, true, AudioNotice::muted },
        { "a short gap is no stop", true, false, AudioNotice::silenceMs - 1.0, false, nullptr },
        { "device stopped", true, false, AudioNotice::silenceMs, false, AudioNotice::deviceStopped },
        { "device stopped while muted", true, false, 60000.0, true, AudioNotice::deviceStopped },
        { "none chosen", false, false, 0.0, false, AudioNotice::noDevice },
        { "none chosen while muted", false, false, 60000.0, true, AudioNotice::noDevice },
        { "the device failed and was closed", false, true, 60000.0, false, AudioNotice::deviceStopped },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioNotice::textFor (c.hasDevice, c.deviceLost, c.msSinceLastBlock, c.muted), text (c.expected)) << c.name;
}

TEST (AudioNotice, ADeviceDeliveringFarFasterThanItRunsIsARunaway)
{
    struct Case
    {
        const char* name;
        std::uint32_t blocks;
        double seconds, rate;
        int blockSize;
        bool runaway;
    };
    const Case cases[] = {
        { "its own pace", 94, 1.0, 48000.0, 512, false },
        { "a start-up burst on top", 94 + 8, 1.0, 48000.0, 512, false },
        { "far faster", 2000, 1.0, 48000.0, 512, true },
        { "judged over a second at least", 2000, 0.5, 48000.0, 512, false },
        { "a device reporting no rate", 2000, 1.0, 0.0, 512, false },
        { "a device reporting no block size", 2000, 1.0, 48000.0, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioNotice::isRunaway (c.blocks, c.seconds, c.rate, c.blockSize), c.runaway) << c.name;
}

// Each scenario runs a tuning device for five seconds, does something to it, and looks a second
// later (what the strip says, which input is open) and again three seconds after a second thing
// (a re-plug), by which time the chosen device must be back.
TEST (DeviceWatch, KeepsTheChosenDeviceThroughWhatHappensToIt)
{
    using F = std::function<void (Devices&)>;
    struct Case
    {
        const char* name;
        F before, event;
        const char* notice; // a second after the event (nullptr: none)
        juce::String input; // open then ("(closed)": none)
        F after;
        juce::String inputAtEnd;
        const char* noticeAtEnd;
    };
    const F nothing = [] (Devices&) {};
    const auto unplugMic = [] (Devices& d) { d.unplug ("USB mic"); };
    const auto replugMic = [] (Devices& d) { d.plug ("USB mic", true); };
    const auto noChoice = [] (Devices& d) { d.hasChoice = false; };
    const auto onlyInputChosen = [] (Devices& d)
    {
        d.choiceOut = {};
        d.openDefault();
    };

    const Case cases[] = {
        { "tuning", nothing, nothing, nullptr, "USB mic", nothing, "USB mic", nullptr },
        { "the whole interface unplugged and back",
          [] (Devices& d)
          {
              d.outputs.set (0, "USB mic");
              d.choiceOut = "USB mic";
              d.openDefault();
          },
          [] (Devices& d)
          {
              d.unplug ("USB mic");
              d.outputs.add ("Speakers");
          },
          AudioNotice::deviceStopped, "(closed)",
          [] (Devices& d)
          {
              d.plug ("USB mic", true);
              d.plug ("USB mic", false);
          },
          "USB mic", nullptr },
        { "only the microphone unplugged, the speakers stay", nothing, unplugMic, AudioNotice::deviceStopped, "(closed)", replugMic,
          "USB mic", nullptr },
        { "the same with no choice kept", noChoice, unplugMic, AudioNotice::deviceStopped, "(closed)", replugMic, "USB mic", nullptr },
        { "only the input chosen: no fallback to the built-in microphone", onlyInputChosen, unplugMic, AudioNotice::deviceStopped,
          "(closed)", replugMic, "USB mic", nullptr },
        { "the microphone stays away", nothing, unplugMic, AudioNotice::deviceStopped, "(closed)", nothing, "(closed)",
          AudioNotice::deviceStopped },
        { "the driver stops handing out audio", nothing, [] (Devices& d) { d.flow = Devices::Flow::stopped; }, AudioNotice::deviceStopped,
          "USB mic", [] (Devices& d) { d.flow = Devices::Flow::running; }, "USB mic", nullptr },
        { "a runaway is closed, then opened again", nothing, [] (Devices& d) { d.flow = Devices::Flow::runaway; },
          AudioNotice::deviceStopped, "(closed)", nothing, "USB mic", nullptr },
        { "the user chose none", nothing,
          [] (Devices& d)
          {
              d.choiceIn = d.choiceOut = {};
              d.close();
          },
          AudioNotice::noDevice, "(closed)", nothing, "(closed)", AudioNotice::noDevice },
        { "the user chose the other microphone", nothing,
          [] (Devices& d)
          {
              d.choiceIn = "Built-in mic";
              d.setup.inputDeviceName = "Built-in mic";
          },
          nullptr, "Built-in mic", nothing, "Built-in mic", nullptr },
        { "an external rate change is followed", nothing, [] (Devices& d) { d.setup.sampleRate = 44100.0; }, nullptr, "USB mic", nothing,
          "USB mic", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Watched run;
        c.before (run.devices);
        run.tickFor (5000.0);
        ASSERT_EQ (run.notice, juce::String()) << "tuning before";

        c.event (run.devices);
        run.tickFor (1250.0);
        EXPECT_EQ (run.notice, text (c.notice));
        EXPECT_EQ (run.devices.openInput(), c.input);

        c.after (run.devices);
        run.tickFor (3000.0);
        EXPECT_EQ (run.devices.openInput(), c.inputAtEnd);
        EXPECT_EQ (run.notice, text (c.noticeAtEnd));
    }
}

TEST (DeviceWatch, ARateChangeIsKeptWhenTheDeviceIsOpenedAgain)
{
    Watched run;
    run.tickFor (1000.0);
    run.devices.setup.sampleRate = 44100.0;
    run.tickFor (1000.0);
    run.devices.flow = Devices::Flow::runaway;
    run.tickFor (4000.0);
    ASSERT_GE (run.devices.reopens, 1);
    EXPECT_EQ (run.devices.setup.sampleRate, 44100.0);
}

TEST (DeviceWatch, TheOutputMutedForHearingItselfIsSaidWhileAudioArrives)
{
    Watched run;
    run.outputMuted = true;
    run.tickFor (1000.0);
    EXPECT_EQ (run.notice, juce::String (AudioNotice::hearsItself));

    run.devices.flow = Devices::Flow::stopped;
    run.tickFor (1250.0);
    EXPECT_EQ (run.notice, juce::String (AudioNotice::deviceStopped)) << "no audio outranks it";
}
