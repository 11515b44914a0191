#pragma once

// The framework's standalone plug-in holder (audio device, settings, state files) and what its
// header expects to find declared before it.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "processor/PluginProcessor.h"

#include <cstdint>
#include <memory>

/** What the strip over the editor says, if anything. */
struct AudioNotice
{
    static constexpr const char* muted = "Audio input is muted to avoid feedback loop";
    static constexpr const char* noDevice = "No audio: no audio device is open";
    static constexpr const char* deviceStopped = "No audio: the input device stopped";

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

/** The standalone app's main window: the framework's plug-in holder (audio device, settings,
    state files) with the editor, the Options menu, and a notification strip over the editor that
    tells the user when the input is muted or no audio arrives. It keeps everything the user sets
    in the settings file as it changes, not only at a clean quit. */
class StandaloneWindow : public juce::DocumentWindow, private juce::Button::Listener, private juce::Timer
{
public:
    StandaloneWindow (const juce::String& title, juce::PropertiesFile& settings);
    ~StandaloneWindow() override;

    /** Writes the parameters, the input mute, the device set-up and the window position to the
        settings file now, if any of them changed. */
    void saveSettings();

    /** Saves, then cuts the holder off from the settings, so that nothing written while the
        audio device closes can race a deadline (QuitGuard). */
    void saveAndDetachSettings();

    void closeButtonPressed() override;
    void resized() override;

    static constexpr int tickHz = 4;                   // settings and notice checks per second
    static constexpr double reopenIntervalMs = 2000.0; // how often a device that stopped is tried again

private:
    class Content;

    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void handleMenuResult (int result);
    void resetToDefaultState();
    void updateContent();
    void updateNotice (double nowMs);
    void closeRunawayDevice (double nowMs);
    void reopenStoppedDevice (double nowMs);
    bool deviceOpen();

    juce::PropertiesFile& settingsFile;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    juce::TextButton optionsButton { "Options" };
    Content* content = nullptr;

    AudioArrival audio; // when the processor last received a block
    double lastReopenMs = 0.0;
    std::uint32_t rateBlocks = 0; // the block count when the current second of counting began
    double rateStartMs = 0.0;
    bool deviceLost = false;                                  // the last device stopped or failed by itself
    juce::AudioDeviceManager::AudioDeviceSetup lastOpenSetup; // the set-up of the last device seen open

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
