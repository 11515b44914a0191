#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "processor/PluginProcessor.h"

#include <cstdint>
#include <functional>
#include <optional>

/** What the strip over the editor says, if anything. */
struct AudioNotice
{
    static constexpr const char* inputMuted = "Audio input is muted to avoid feedback loop";
    static constexpr const char* noDevice = "No audio: no audio device is open";
    static constexpr const char* deviceStopped = "No audio: the input device stopped";
    static constexpr const char* outputMuted = "Output muted: the input was hearing it";

    /** How long no audio may arrive from an open device before the strip says so, in ms: longer
        than a device restart takes, shorter than a musician waits. */
    static constexpr double silenceMs = 1000.0;

    /** The strip's text for what the app knows now (empty: no strip), the first that holds of: no
        device (`deviceLost`: the last one stopped or failed, rather than none being chosen), no
        audio from it, the input muted by the user, the output muted because the input hears it.
        A mute is only worth telling while audio arrives. */
    static juce::String textFor (bool hasDevice, bool deviceLost, double msSinceLastBlock, bool isInputMuted, bool isOutputMuted);
};

/** Keeps the standalone app on the audio device the user chose, on a clock its owner drives.

    Each `tick` it looks at the device and:
    - closes a device that hands out samples far faster than its rate (`isRunaway`);
    - closes a device whose input or output is no longer listed: a USB microphone unplugged while
      the speakers stay would otherwise leave an open device with a dead, silent input;
    - closes a device other than the chosen one that was opened in its place (the device manager
      falls back to the default devices when the chosen ones go), as long as the chosen one is
      missing: the app says it has no audio rather than listening to another microphone and
      playing to other speakers;
    - opens the chosen device again, `reopenIntervalMs` after the last attempt ended, once it is
      listed, after it stopped, went away or was replaced, or when it was never open (it was
      missing at the start): with its set-up as last seen open, or else as the user's choice keeps
      it; a device the user closed ("<< none >>") stays closed;
    - says in the strip why there is no audio.

    The chosen device is the one the device manager keeps as the user's choice (the settings
    dialog's, or the settings file's), of the device type it was chosen in; with none kept, the
    first device seen open. While it is missing, its type's list is scanned again every
    `reopenIntervalMs`: JACK lists its devices only when asked, and only while its server runs,
    and the device manager, finding nothing there at the start, falls back to another type.

    What still follows JUCE 7's stock standalone window here, for the next update of JUCE: the
    device manager and its settings dialog are the plug-in holder's; it falls back to the default
    devices by itself when the open device is no longer listed, and it keeps the user's choice as
    its "state XML". A device type whose list does not change when its server goes (JACK) still
    lists the chosen device, which is then simply tried again. */
class DeviceWatch
{
public:
    using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

    /** A device: the type that lists it (empty: whichever type is current) and its set-up. */
    struct Device
    {
        juce::String type;
        Setup setup;

        /** The same devices, of the same type where both name one. */
        bool isSameAs (const Device& other) const;
    };

    /** The device manager, as the watch sees and drives it. */
    struct Devices
    {
        virtual ~Devices() = default;

        /** The open device, or nothing when none is open. */
        virtual std::optional<Device> open() const = 0;
        /** Whether `type` (empty: the current one) lists a device of this name as an input or an
            output, as it last scanned them. */
        virtual bool isListed (const juce::String& type, const juce::String& name, bool input) const = 0;
        /** Asks `type` (empty: the current one) for its devices again. */
        virtual void rescan (const juce::String& type) = 0;
        /** The user's choice as the device manager keeps it, with the channels, rate and buffer
            size kept with it (zero: the device's own), and its type where the manager has that
            type; nothing when it keeps none. */
        virtual std::optional<Device> chosen() const = 0;
        virtual void close() = 0;
        /** Opens this device, of its type, which may take seconds; `open()` then tells what came of
            it. */
        virtual void reopen (const Device&) = 0;
    };

    static constexpr double reopenIntervalMs = 2000.0; // how long after an attempt ends a device is tried again
    static constexpr double paceMs = 1000.0;           // the shortest span a device's pace is judged over

    /** Whether `samples` samples in `seconds` are far more than a device running at `sampleRate`
        can deliver: a driver whose server has died may hand out blocks as fast as it is asked
        (PipeWire's ALSA plug-in does), burning a core with audio that is not there. Counted in
        samples, so that a device changing its block size while it runs (JACK's does) keeps its
        pace. Judged over `paceMs` or more. */
    static bool isRunaway (std::uint32_t samples, double seconds, double sampleRate);

    /** `clockMs` gives the time in ms, as the owner's clock that drives `tick` tells it. */
    DeviceWatch (Devices&, std::function<double()> clockMs);

    /** Looks at the devices now: `samples` is the count of audio samples the processor has had so
        far (`OrvaneAudioProcessor::audioSamples`). Returns the strip's text (empty: no strip);
        `inputMuted` is the holder's input mute, `outputMuted` whether the output was muted
        because the input hears it. */
    juce::String tick (std::uint32_t samples, bool inputMuted, bool outputMuted);

    /** Forgets the device's history, when the processor it counts the samples of is replaced. */
    void restart (std::uint32_t samples);

private:
    void closeRunaway (double nowMs, std::uint32_t samples);
    void keepChosen (double nowMs);
    void lose (double nowMs);
    bool listed (const Device&) const;

    Devices& devices;
    std::function<double()> clock;
    std::optional<Device> last;   // the chosen device when it was last seen open
    std::optional<Device> choice; // the user's choice, its set-up as the device manager keeps it

    AudioArrival arrival;          // when samples were last seen to arrive
    std::uint32_t paceSamples = 0; // the count when the current second of counting began
    double paceStartMs = 0.0;
    double paceRate = 0.0;     // the open device's rate then (none: 0)
    double lastReopenMs = 0.0; // when the last attempt to open the chosen device ended
    double lastRescanMs = 0.0; // when its type was last asked for its devices
    bool deviceLost = false;   // the last device stopped, went or failed by itself
};

/** JUCE's device manager, as the device watch sees and drives it (the plug-in holder's, in the
    app), and the device set-up that the settings file keeps for it. */
class HolderDevices : public DeviceWatch::Devices
{
public:
    using Setup = DeviceWatch::Setup;

    /** The settings' key for the device manager's state XML, as JUCE's plug-in holder reads it at
        the start. */
    static constexpr const char* settingsKey = "audioSetup";

    explicit HolderDevices (juce::AudioDeviceManager& m) : manager (m) {}

    std::optional<DeviceWatch::Device> open() const override;
    bool isListed (const juce::String& type, const juce::String& name, bool input) const override;
    void rescan (const juce::String& type) override;
    std::optional<DeviceWatch::Device> chosen() const override;
    void close() override;
    void reopen (const DeviceWatch::Device&) override;

    /** Writes the user's choice of device to `settings`, when it is what the next start should
        open: while a device is open, and when the user chose none ("<< none >>"). Otherwise (the
        chosen device went with its server, or was missing at the start) the choice saved stays. */
    void save (juce::PropertySet& settings) const;

    /** The set-up a device manager's state XML keeps, read as the manager reads it. */
    static Setup setupFrom (const juce::XmlElement& state);

private:
    /** The manager's device type of this name (empty: the current one), or nullptr. */
    juce::AudioIODeviceType* typeNamed (const juce::String& type) const;

    juce::AudioDeviceManager& manager;
};
