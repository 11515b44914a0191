#include "EditorProbe.h"
#include "SpeechServers.h"
#include "TestProcessor.h"
#include "editor/speech/ReadingAnnouncer.h"
#include "editor/speech/SpeechOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace
{
using P = EditorProbe;
using Cause = ReadingAnnouncer::Cause;
} // namespace

// Where the app speaks itself (the Linux desktop) and no screen reader runs, the worker speaks a
// sentence only if its output's user had turned speech on when it was said: one editor's switch
// turns on no other's, and a sentence said before the switch went off is not said after.
TEST (SpeechWorker, WithoutAScreenReaderSpeaksOnlyWhatAUserTurnedOn)
{
    RecordingSpeechServer server;
    const ScopedVariable address ("SPEECHD_ADDRESS", server.address());
    // No session bus, so no screen reader: nothing to find in the runtime folder either.
    const ScopedVariable bus ("DBUS_SESSION_BUS_ADDRESS", "");
    const ScopedVariable runtime ("XDG_RUNTIME_DIR", server.folderPath());
    juce::Component owner;

    SpeechOutput quiet (owner), chosen (owner);
    chosen.setUserSwitch (true);
    quiet.say ("not heard: no switch", Cause::news);
    chosen.say ("A4, in tune", Cause::news);
    quiet.say ("not heard: another editor's switch", Cause::request);
    chosen.setUserSwitch (false);
    chosen.say ("not heard: switched off", Cause::news);
    quiet.setUserSwitch (true);
    quiet.say ("speech: on change", Cause::request);

    // The worker takes the sentences in order, so whatever it let through wrongly would be heard
    // before the last one.
    const std::vector<std::string> expected = { "A4, in tune", "speech: on change" };
    EXPECT_EQ (server.heard (expected.size(), std::chrono::seconds (10)), expected);
}

/** How many threads of this process are the speech worker, by the name it gives itself. */
int speechWorkers()
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        count += task.getChildFile ("comm").loadFileAsString().trim() == SpeechOutput::workerThreadName ? 1 : 0;
    return count;
}

/** Whether the library by this name is loaded into the process. */
bool loaded (const char* library)
{
    void* handle = dlopen (library, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose (handle);
    return handle != nullptr;
}

// Editors opened and closed one after another while the speech server hangs (a host's user opens
// the plug-in's window again and again): the one worker, stuck on its first sentence, is the one
// every editor finds, and letting go of each returns at once.
TEST (SpeechWorker, OneForTheProcessHoweverManyEditorsOpenWhileTheServerNeverAnswers)
{
    SilentSpeechServer server;
    const ScopedVariable address ("SPEECHD_ADDRESS", server.address());
    juce::Component owner;

    for (int editor = 1; editor <= 5; ++editor)
    {
        auto output = std::make_unique<SpeechOutput> (owner);
        output->setUserSwitch (true);
        output->say ("A4, in tune", Cause::news);
        if (editor == 1)
        {
            ASSERT_TRUE (server.clientWaitingForAnAnswer (std::chrono::seconds (10)));
        }
        EXPECT_EQ (speechWorkers(), 1) << "editor " << editor;

        // Should letting go wait for the worker, the server hangs up in the end, so that the test
        // fails rather than hangs: letting go must have returned before that, however busy the
        // machine.
        std::promise<void> letGo;
        std::atomic<bool> hungUp { false };
        std::thread hangUp (
            [&server, &hungUp, done = letGo.get_future()]
            {
                if (done.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
                {
                    hungUp = true;
                    server.hangUp();
                }
            });
        output.reset();
        const bool returnedFirst = ! hungUp;
        letGo.set_value();
        hangUp.join();
        EXPECT_TRUE (returnedFirst) << "editor " << editor << ": letting go waited for the server";
    }
    EXPECT_EQ (speechWorkers(), 1);
}

// The plug-in's editor opened, its reading, a notice and the R key said into it, and closed, with
// speech off and no screen reader (no session bus): no worker, and neither libspeechd nor GIO
// loaded. (The plug-in's own library is pinned only by a worker; the VST3 host's check,
// "plugin_host editor-unload", sees it unload.)
TEST (SpeechWorker, NothingStartsOrLoadsWhereNobodyListens)
{
    if (speechWorkers() > 0)
        GTEST_SKIP() << "an earlier test in this process started the worker";
    const bool speechdBefore = loaded ("libspeechd.so.2"), gioBefore = loaded ("libgio-2.0.so.0");

    RecordingSpeechServer server;
    const ScopedVariable address ("SPEECHD_ADDRESS", server.address());
    const ScopedVariable bus ("DBUS_SESSION_BUS_ADDRESS", "");
    const ScopedVariable runtime ("XDG_RUNTIME_DIR", server.folderPath());
    {
        ProcessorWithEditor plugin;
        auto& e = plugin.e;
        double now = P::lastTickMs (e);
        for (int tick = 0; tick < 60; ++tick) // a held A4, then silence: said at the default level
        {
            plugin.processor.audioSamples.fetch_add (1);
            plugin.processor.levelDb.store (tick < 30 ? -20.0f : -90.0f);
            plugin.processor.frequencyHz.store (440.0f);
            plugin.processor.voiced.store (tick < 30);
            e.refresh (now += 16.0);
        }
        e.announceNotice ("No audio: the input device stopped");
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('r')));
        EXPECT_EQ (speechWorkers(), 0);
    }
    EXPECT_EQ (speechWorkers(), 0);
    EXPECT_EQ (loaded ("libspeechd.so.2"), speechdBefore);
    EXPECT_EQ (loaded ("libgio-2.0.so.0"), gioBefore);
}
