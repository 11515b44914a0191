#include "StandaloneWindow.h"

#include "NoticeStrip.h"
#include "QuitGuard.h"
#include "editor/PluginEditor.h"
#include "editor/speech/NoticeSpeech.h"

//==============================================================================
/** The editor below a notification strip that shows only while it has something to say. */
class StandaloneWindow::Content : public juce::Component, private juce::ComponentListener
{
public:
    Content (juce::AudioProcessor& p, std::function<void()> showSettings) : processor (p), editor (p.createEditorIfNeeded())
    {
        strip.settingsButton.onClick = std::move (showSettings);
        addChildComponent (strip);
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        editor->setExplicitFocusOrder (1); // the tuner's controls before the strip's button
        layOut();
    }

    ~Content() override
    {
        editor->removeComponentListener (this);
        processor.editorBeingDeleted (editor.get());
    }

    /** Called on each of the window's ticks with what the strip is to say (empty: no strip). */
    void setNotice (const juce::String& text)
    {
        if (text != notice())
        {
            strip.message.setText (text, juce::dontSendNotification);
            strip.setVisible (text.isNotEmpty());
            layOut();
        }

        // A screen reader's user hears it too (NoticeSpeech).
        if (const auto said = noticeSpeech.update (juce::Time::getMillisecondCounterHiRes(), text); said.isNotEmpty())
            if (auto* tuner = dynamic_cast<OrvaneAudioProcessorEditor*> (editor.get()))
                tuner->announceNotice (said);
    }

    juce::String notice() const { return strip.isVisible() ? strip.message.getText() : juce::String(); }

    void resized() override
    {
        strip.setBounds (0, 0, getWidth(), Strip::height);
        editor->setTopLeftPosition (0, stripHeight());
    }

private:
    /** Looks like JUCE's own muted-input bar, which users know. */
    struct Strip : juce::Component
    {
        static constexpr int height = NoticeStrip::height;

        Strip()
        {
            setOpaque (true);
            message.setColour (juce::Label::textColourId, juce::Colours::black);
            addAndMakeVisible (message);
            addAndMakeVisible (settingsButton);
        }

        void paint (juce::Graphics& g) override
        {
            auto r = getLocalBounds();
            g.setColour (NoticeStrip::bottomLine());
            g.fillRect (r.removeFromBottom (1));
            g.setColour (NoticeStrip::background());
            g.fillRect (r);
        }

        void resized() override
        {
            auto r = getLocalBounds().reduced (NoticeStrip::margin);
            settingsButton.setBounds (r.removeFromRight (NoticeStrip::buttonWidth));
            message.setBounds (r);
        }

        juce::Label message;
        juce::TextButton settingsButton { "Settings..." };
    };

    int stripHeight() const { return strip.isVisible() ? Strip::height : 0; }

    void layOut()
    {
        setSize (editor->getWidth(), editor->getHeight() + stripHeight());
        resized();
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            layOut();
    }

    juce::AudioProcessor& processor;
    Strip strip;
    NoticeSpeech noticeSpeech;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertiesFile& settings) :
    juce::DocumentWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          minimiseButton | closeButton),
    settingsFile (settings)
{
    setTitleBarButtonsRequired (minimiseButton | closeButton, false);

    // A window that takes the keyboard focus itself leaves Tab nowhere to go. This one passes it
    // to its first control when it is activated, the editor's first, and Tab goes on from there
    // through the editor, the strip's button and the Options button.
    setWantsKeyboardFocus (false);

    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);
    optionsButton.setTriggeredOnMouseDown (true);

    pluginHolder = std::make_unique<juce::StandalonePluginHolder> (&settings, false);
    speechLevel.addListener (this);

    devices = std::make_unique<HolderDevices> (pluginHolder->deviceManager);
    deviceWatch = std::make_unique<DeviceWatch> (*devices, [] { return juce::Time::getMillisecondCounterHiRes(); });
    updateContent();
    watchDevices();

    // The server tells at once when the input starts reading the monitor of the app's own output;
    // its answer reaches the processor through the message thread, which owns it.
    serverWatch = std::make_unique<SoundServerWatch> (
        [safe = juce::Component::SafePointer<StandaloneWindow> (this)] (bool loop)
        {
            juce::MessageManager::callAsync (
                [safe, loop]
                {
                    if (safe != nullptr)
                        safe->serverSaysInputHearsOutput (loop);
                });
        });

    // Where the user left the window, kept on the screen it was on; centred the first time.
    constexpr int unset = -100;
    const int x = settings.getIntValue ("windowX", unset);
    const int y = settings.getIntValue ("windowY", unset);
    if (x != unset && y != unset)
    {
        const auto limits = juce::Desktop::getInstance().getDisplays().getDisplayForRect ({ x, y, getWidth(), getHeight() })->userArea;
        setTopLeftPosition (juce::jlimit (limits.getX(), juce::jmax (limits.getX(), limits.getRight() - getWidth()), x),
                            juce::jlimit (limits.getY(), juce::jmax (limits.getY(), limits.getBottom() - getHeight()), y));
    }
    else
    {
        centreWithSize (getWidth(), getHeight());
    }

    startTimerHz (tickHz);
}

StandaloneWindow::~StandaloneWindow()
{
    stopTimer();
    serverWatch = nullptr;
    saveSettings();
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder = nullptr;
}

void StandaloneWindow::updateContent()
{
    // On its own, the app plays where the desktop says; a host routes the audio itself.
    if (auto* orvane = dynamic_cast<OrvaneAudioProcessor*> (pluginHolder->processor.get()))
    {
        orvane->guardAgainstHearingItself (true);
        orvane->serverSaysInputHearsOutput (serverSaysLoop);
    }

    content = new Content (*pluginHolder->processor, [this] { showSettings(); });
    content->setExplicitFocusOrder (1);
    setContentOwned (content, true);
    if (auto* editor = dynamic_cast<OrvaneAudioProcessorEditor*> (pluginHolder->processor->getActiveEditor()))
        editor->useSpeechLevel (speechLevel);
}

void StandaloneWindow::resized()
{
    juce::DocumentWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void StandaloneWindow::closeButtonPressed() { juce::JUCEApplicationBase::quit(); }

void StandaloneWindow::buttonClicked (juce::Button*)
{
    juce::PopupMenu m;
    m.addItem (1, TRANS ("Audio/MIDI Settings..."));
    m.addSeparator();
    m.addItem (2, TRANS ("Save current state..."));
    m.addItem (3, TRANS ("Load a saved state..."));
    m.addSeparator();
    m.addItem (4, TRANS ("Reset to default state"));

    // How much of the reading is said, ticked as it stands.
    juce::PopupMenu speech;
    for (const auto& level : ReadingAnnouncer::levels)
        speech.addItem (speechMenuBase + static_cast<int> (level.level), TRANS (level.menu), true, level.level == speechLevel.level());
    m.addSeparator();
    m.addSubMenu (TRANS ("Speech"), speech);

    m.showMenuAsync (juce::PopupMenu::Options(),
                     [safe = juce::Component::SafePointer<StandaloneWindow> (this)] (int result)
                     {
                         if (safe != nullptr)
                             safe->handleMenuResult (result);
                     });
}

void StandaloneWindow::handleMenuResult (int result)
{
    switch (result)
    {
        case 1:
            showSettings();
            break;
        case 2:
            pluginHolder->askUserToSaveState();
            break;
        case 3:
            pluginHolder->askUserToLoadState();
            break;
        case 4:
            resetToDefaultState();
            break;
        default:
            if (const auto row = static_cast<size_t> (result - speechMenuBase);
                result >= speechMenuBase && row < ReadingAnnouncer::levels.size())
                speechLevel.choose (ReadingAnnouncer::levels[row].level);
            break;
    }
}

void StandaloneWindow::showSettings()
{
    pluginHolder->showAudioSettingsDialog();

    // JUCE's dialog takes the keyboard focus itself, which leaves Tab nowhere to go. Like this
    // window, it passes the focus to its first control instead, so that the keyboard, and a
    // screen reader's user, reach the settings.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
        {
            dialog->setWantsKeyboardFocus (false);
            if (dialog->isShowing())
                dialog->grabKeyboardFocus();
            return;
        }
}

void StandaloneWindow::speechLevelChanged (const SpeechLevelChoice&) { settingsFile.saveIfNeeded(); }

void StandaloneWindow::resetToDefaultState()
{
    pluginHolder->stopPlaying();
    clearContentComponent();
    content = nullptr;
    pluginHolder->deletePlugin();

    if (auto* props = pluginHolder->settings.get())
        props->removeValue ("filterState");

    pluginHolder->createPlugin();
    deviceWatch->restart (0);
    updateContent();
    pluginHolder->startPlaying();
    saveSettings();
}

//==============================================================================
void StandaloneWindow::timerCallback()
{
    if (TerminationRequest::pending())
    {
        // Once: the quit that follows ends this window.
        stopTimer();
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
        return;
    }

    serverWatch->tick();
    watchDevices();
    saveSettings();
}

void StandaloneWindow::serverSaysInputHearsOutput (bool loop)
{
    serverSaysLoop = loop;
    if (auto* orvane = dynamic_cast<OrvaneAudioProcessor*> (pluginHolder->processor.get()))
        orvane->serverSaysInputHearsOutput (loop);
}

void StandaloneWindow::watchDevices()
{
    const auto* orvane = dynamic_cast<const OrvaneAudioProcessor*> (pluginHolder->processor.get());
    const auto samples = orvane != nullptr ? orvane->audioSamples.load() : 0u;
    const bool inputMuted =
        pluginHolder->getProcessorHasPotentialFeedbackLoop() && static_cast<bool> (pluginHolder->shouldMuteInput.getValue());
    const auto notice = deviceWatch->tick (samples, inputMuted, orvane != nullptr && orvane->hearsItself());
    if (content != nullptr)
        content->setNotice (notice);
}

void StandaloneWindow::saveSettings()
{
    auto* props = pluginHolder != nullptr ? pluginHolder->settings.get() : nullptr;
    if (props == nullptr)
        return;

    // Each value is written only when it differs from the file's, and the file only when a value
    // changed; JUCE writes a new file beside the old one and renames it over it.
    pluginHolder->savePluginState();
    props->setValue ("shouldMuteInput", static_cast<bool> (pluginHolder->shouldMuteInput.getValue()));
    devices->save (*props);
    props->setValue ("windowX", getX());
    props->setValue ("windowY", getY());

    settingsFile.saveIfNeeded();
}

void StandaloneWindow::saveAndDetachSettings()
{
    stopTimer();
    saveSettings();
    speechLevel.stopKeeping();
    pluginHolder->settings.reset();
}
