#include "StandaloneWindow.h"

#include "QuitGuard.h"

juce::String AudioNotice::textFor (bool hasDevice, bool deviceLost, double msSinceLastBlock, bool inputMuted)
{
    if (! hasDevice)
        return deviceLost ? deviceStopped : noDevice;
    if (msSinceLastBlock >= silenceMs)
        return deviceStopped;
    if (inputMuted)
        return muted;
    return {};
}

bool AudioNotice::isRunaway (std::uint32_t blocks, double seconds, double sampleRate, int blockSize)
{
    if (seconds < 1.0 || sampleRate <= 0.0 || blockSize <= 0)
        return false;
    // Four times the device's rate, and a few blocks more for a start-up burst.
    return static_cast<double> (blocks) > 4.0 * seconds * sampleRate / blockSize + 8.0;
}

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

    void setNotice (const juce::String& text)
    {
        if (text == notice())
            return;

        strip.message.setText (text, juce::dontSendNotification);
        strip.setVisible (text.isNotEmpty());
        layOut();
    }

    juce::String notice() const { return strip.isVisible() ? strip.message.getText() : juce::String(); }

    void resized() override
    {
        strip.setBounds (0, 0, getWidth(), Strip::height);
        editor->setTopLeftPosition (0, stripHeight());
    }

private:
    /** Looks like the framework's own muted-input bar, which users know. */
    struct Strip : juce::Component
    {
        static constexpr int height = 30;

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
            g.setColour (juce::Colours::darkgoldenrod);
            g.fillRect (r.removeFromBottom (1));
            g.setColour (juce::Colours::lightgoldenrodyellow);
            g.fillRect (r);
        }

        void resized() override
        {
            auto r = getLocalBounds().reduced (5);
            settingsButton.setBounds (r.removeFromRight (70));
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
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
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

    audio.lastMs = lastReopenMs = rateStartMs = juce::Time::getMillisecondCounterHiRes();
    updateContent();
    updateNotice (audio.lastMs);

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
    saveSettings();
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder = nullptr;
}

void StandaloneWindow::updateContent()
{
    content = new Content (*pluginHolder->processor, [this] { pluginHolder->showAudioSettingsDialog(); });
    content->setExplicitFocusOrder (1);
    setContentOwned (content, true);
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
            pluginHolder->showAudioSettingsDialog();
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
            break;
    }
}

void StandaloneWindow::resetToDefaultState()
{
    pluginHolder->stopPlaying();
    clearContentComponent();
    content = nullptr;
    pluginHolder->deletePlugin();

    if (auto* props = pluginHolder->settings.get())
        props->removeValue ("filterState");

    pluginHolder->createPlugin();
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

    const auto now = juce::Time::getMillisecondCounterHiRes();
    closeRunawayDevice (now);
    reopenStoppedDevice (now);
    updateNotice (now);
    saveSettings();
}

bool StandaloneWindow::deviceOpen()
{
    auto* device = pluginHolder->deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

void StandaloneWindow::updateNotice (double nowMs)
{
    const auto* orvane = dynamic_cast<const OrvaneAudioProcessor*> (pluginHolder->processor.get());
    const double msSinceAudio = orvane != nullptr ? audio.look (*orvane, nowMs) : 0.0;

    const bool hasDevice = pluginHolder->deviceManager.getCurrentAudioDevice() != nullptr;
    if (hasDevice && msSinceAudio < AudioNotice::silenceMs)
        deviceLost = false;

    const bool muted = pluginHolder->getProcessorHasPotentialFeedbackLoop() && static_cast<bool> (pluginHolder->shouldMuteInput.getValue());
    if (content != nullptr)
        content->setNotice (AudioNotice::textFor (hasDevice, deviceLost, msSinceAudio, muted));
}

void StandaloneWindow::closeRunawayDevice (double nowMs)
{
    // A device handing out blocks far faster than it runs has failed: it is closed, which stops
    // it burning a core, and tried again like a device that stopped by itself. Counted over a
    // second at a time.
    const auto* orvane = dynamic_cast<const OrvaneAudioProcessor*> (pluginHolder->processor.get());
    if (orvane == nullptr || nowMs - rateStartMs < 1000.0)
        return;

    auto& devices = pluginHolder->deviceManager;
    const auto blocks = orvane->audioBlocks.load();
    auto* device = devices.getCurrentAudioDevice();
    if (device != nullptr && AudioNotice::isRunaway (blocks - rateBlocks, (nowMs - rateStartMs) / 1000.0, device->getCurrentSampleRate(),
                                                     device->getCurrentBufferSizeSamples()))
    {
        deviceLost = true;
        lastReopenMs = nowMs;
        devices.closeAudioDevice();
    }
    rateBlocks = blocks;
    rateStartMs = nowMs;
}

void StandaloneWindow::reopenStoppedDevice (double nowMs)
{
    auto& devices = pluginHolder->deviceManager;

    // A device that closed itself (its server went away) is tried again every two seconds with
    // the set-up it last ran with, so tuning resumes when the server is back. A device the user
    // closed ("<< none >>" in the settings) is left closed.
    if (deviceOpen())
    {
        lastOpenSetup = devices.getAudioDeviceSetup();
        return;
    }

    const auto chosen = devices.createStateXml();
    const bool userChoseNone = chosen != nullptr && chosen->getStringAttribute ("audioOutputDeviceName").isEmpty() &&
                               chosen->getStringAttribute ("audioInputDeviceName").isEmpty();
    const bool known = lastOpenSetup.inputDeviceName.isNotEmpty() || lastOpenSetup.outputDeviceName.isNotEmpty();

    if (userChoseNone || ! known || nowMs - lastReopenMs < reopenIntervalMs)
        return;

    lastReopenMs = nowMs;
    deviceLost = true;
    devices.closeAudioDevice();
    devices.setAudioDeviceSetup (lastOpenSetup, false);
}

void StandaloneWindow::saveSettings()
{
    auto* props = pluginHolder != nullptr ? pluginHolder->settings.get() : nullptr;
    if (props == nullptr)
        return;

    // Each value is written only when it differs from the file's, and the file only when a value
    // changed; the framework writes a new file beside the old one and renames it over it.
    pluginHolder->savePluginState();
    props->setValue ("shouldMuteInput", static_cast<bool> (pluginHolder->shouldMuteInput.getValue()));
    // While no device is open (its server is gone) the set-up that the user chose stays as saved.
    if (deviceOpen())
        props->setValue ("audioSetup", pluginHolder->deviceManager.createStateXml().get());
    props->setValue ("windowX", getX());
    props->setValue ("windowY", getY());

    settingsFile.saveIfNeeded();
}

void StandaloneWindow::saveAndDetachSettings()
{
    stopTimer();
    saveSettings();
    pluginHolder->settings.reset();
}
