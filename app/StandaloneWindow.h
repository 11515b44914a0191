#pragma once

// JUCE's standalone plug-in holder (audio device, settings, state files) and what its
// header expects to find declared before it.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "DeviceWatch.h"
#include "SoundServerWatch.h"
#include "editor/speech/SpeechLevelChoice.h"
#include "processor/PluginProcessor.h"

#include <cstdint>
#include <memory>

/** The standalone app's main window: JUCE's plug-in holder (audio device, settings,
    state files) with the editor, the Options menu, and a notification strip over the editor that
    tells the user when the input is muted or no audio arrives. It keeps everything the user sets
    in the settings file as it changes, not only at a clean quit. */
class StandaloneWindow : public juce::DocumentWindow,
                         private juce::Button::Listener,
                         private juce::Timer,
                         private SpeechLevelChoice::Listener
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

    static constexpr int tickHz = 4; // settings and device checks per second

    /** The settings' key for how much of the reading is said (a word of ReadingAnnouncer::levels),
        kept once the user chooses it in the Options menu or with the editor's key; while it is
        absent the default level is spoken only to a screen reader's user. */
    static constexpr const char* speechLevelKey = "speechLevel";

private:
    class Content;

    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void handleMenuResult (int result);
    void resetToDefaultState();
    void showSettings();
    void updateContent();
    void speechLevelChanged (const SpeechLevelChoice&) override;
    static constexpr int speechMenuBase = 10; // the Speech submenu's first item, then one per level
    void watchDevices();
    void serverSaysInputHearsOutput (bool loop);

    juce::PropertiesFile& settingsFile;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    SpeechLevelChoice speechLevel { settingsFile, speechLevelKey }; // kept in the settings; every editor of the window uses it
    juce::TextButton optionsButton { "Options" };
    Content* content = nullptr;

    std::unique_ptr<HolderDevices> devices;
    std::unique_ptr<DeviceWatch> deviceWatch;
    std::unique_ptr<SoundServerWatch> serverWatch;
    bool serverSaysLoop = false; // the sound server's last word, kept for a processor made anew

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
