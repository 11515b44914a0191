#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>

/** What the strip over the editor says, if anything. */
struct AudioNotice
{
    static constexpr const char* muted = "Audio input is muted to avoid feedback loop";
    static constexpr const char* noDevice = "No audio: no audio device is open";
    static constexpr const char* deviceStopped = "No audio: the input device stopped";
    static constexpr const char* hearsItself = "Output muted: the input was hearing it";

    /** How long no audio may arrive from an open device before the strip says so, in ms: longer
        than a device restart takes, shorter than a musician waits. */
    static constexpr double silenceMs = 1000.0;

    /** The strip's text for what the app knows now (empty: no strip). `deviceLost`: the last
        device stopped or failed, rather than none being chosen. No audio outranks the mute, which
        is only worth telling while audio arrives. */
    static juce::String textFor (bool hasDevice, bool deviceLost, double msSinceLastBlock, bool inputMuted);

    /** Whether `blocks` blocks in `seconds` are far more than a device running at `sampleRate`
        in blocks of `blockSize` samples can deliver: a driver whose server has died may hand
        out blocks as fast as it is asked (PipeWire's ALSA plug-in does), burning a core with
        audio that is not there. Judged over a second or more. */
    static bool isRunaway (std::uint32_t blocks, double seconds, double sampleRate, int blockSize);
};

/** Keeps the standalone app on the audio device the user chose, on a clock its owner drives.

    Each `tick` it looks at the device and:
    - closes a device that hands out blocks far faster than it runs (`AudioNotice::isRunaway`);
    - closes a device whose input or output is no longer listed: a USB microphone unplugged while
      the speakers stay would otherwise leave an open device with a dead, silent input;
    - closes a device other than the chosen one that was opened in its place (the device manager
      falls back to the default devices when the chosen ones go), as long as the chosen one is
      missing: the app says it has no audio rather than listening to another microphone and
      playing to other speakers;
    - opens the chosen device again, every `reopenIntervalMs`, once it is listed, after it stopped,
      went away or was replaced; a device the user closed ("<< none >>") stays closed;
    - says in the strip why there is no audio.

    The chosen device is the one the device manager keeps as the user's choice (the settings
    dialog's, or the settings file's); with none kept, the first device seen open.

    What still follows JUCE 7's stock standalone window here, for the next update of JUCE: the
    device manager and its settings dialog are the plug-in holder's; it falls back to the default
    devices by itself when the open device is no longer listed, and it keeps the user's choice as
    its "state XML". A device type whose list does not change when its server goes (JACK) still
    lists the chosen device, which is then simply tried again. */
class DeviceWatch
{
public:
    using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

    /** The device manager, as the watch sees and drives it. */
    struct Devices
    {
        virtual ~Devices() = default;

        /** The open device's set-up, or nullptr when none is open. */
        virtual const Setup* open() const = 0;
        /** Whether the current device type lists a device of this name as an input or an output. */
        virtual bool isListed (const juce::String& name, bool input) const = 0;
        /** The user's choice as the device manager keeps it: false when it keeps none. */
        virtual bool chosen (juce::String& inputName, juce::String& outputName) const = 0;
        virtual void close() = 0;
        /** Opens this set-up; false when it cannot. */
        virtual bool reopen (const Setup&) = 0;
    };

    static constexpr double reopenIntervalMs = 2000.0; // how often a device that stopped is tried again

    DeviceWatch (Devices&, double nowMs);

    /** Looks at the devices at `nowMs`: `blocks` is the count of audio blocks the processor has
        had so far. Returns the strip's text (empty: no strip); `inputMuted` is the holder's input
        mute, `outputMuted` whether the output was muted because the input hears it. */
    juce::String tick (double nowMs, std::uint32_t blocks, bool inputMuted, bool outputMuted);

    /** Forgets the device's history, when the processor it counts the blocks of is replaced. */
    void restart (double nowMs, std::uint32_t blocks);

    bool lost() const noexcept { return deviceLost; }

private:
    void closeRunaway (double nowMs, std::uint32_t blocks);
    void keepChosen (double nowMs);
    void lose (double nowMs);
    bool listed (const Setup&) const;

    Devices& devices;
    Setup last; // the set-up of the chosen device when it was last seen open
    bool knowsLast = false;
    juce::String chosenInput, chosenOutput;
    bool knowsChoice = false;

    std::uint32_t arrivedBlocks = 0; // the count when audio was last seen to arrive
    double arrivedMs = 0.0;
    std::uint32_t rateBlocks = 0; // the count when the current second of counting began
    double rateStartMs = 0.0;
    double lastReopenMs = 0.0;
    bool deviceLost = false; // the last device stopped, went or failed by itself
};
