#include "QuitGuard.h"
#include "StandaloneWindow.h"

/** The standalone application: JUCE's plug-in holder in a window of our own
    (StandaloneWindow), and a quit that always ends the process once the settings are saved. */
class OrvaneStandaloneApp : public juce::JUCEApplication
{
public:
    OrvaneStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        // Where JUCE's own standalone app keeps the file: ~/.config on Linux, the
        // platform's default (%APPDATA%\Orvane on Windows) elsewhere.
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        TerminationRequest::install();
        mainWindow = std::make_unique<StandaloneWindow> (getApplicationName(), *appProperties.getUserSettings());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        if (mainWindow != nullptr)
            mainWindow->saveAndDetachSettings();
        appProperties.saveIfNeeded();

        // Everything the user set is on disk now: closing the audio device may hang on a dead
        // sound server, and from here on that costs nothing but the wait.
        quitGuard = std::make_unique<QuitGuard> (QuitGuard::defaultDeadlineMs);
        mainWindow = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
            return;
        }

        quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<StandaloneWindow> mainWindow;
    std::unique_ptr<QuitGuard> quitGuard; // outlives the window, to the end of the process's own teardown
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new OrvaneStandaloneApp(); }
