#include "Eventually.h"
#include "app/QuitGuard.h"
#include "app/StandaloneWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

TEST (AudioNotice, SaysWhatIsWrongWithTheAudioBeforeTheMute)
{
    struct Case
    {
        const char* name;
        bool hasDevice;
        double msSinceLastBlock;
        bool muted;
        const char* expected; // nullptr: no strip
    };
    const Case cases[] = {
        { "audio arriving", true, 10.0, false, nullptr },
        { "muted, audio arriving", true, 10.0, true, AudioNotice::muted },
        { "a short gap is no stop", true, AudioNotice::silenceMs - 1.0, false, nullptr },
        { "device stopped", true, AudioNotice::silenceMs, false, AudioNotice::deviceStopped },
        { "device stopped while muted", true, 60000.0, true, AudioNotice::deviceStopped },
        { "no device", false, 0.0, false, AudioNotice::noDevice },
        { "no device while muted", false, 60000.0, true, AudioNotice::noDevice },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioNotice::textFor (c.hasDevice, c.msSinceLastBlock, c.muted), juce::String (c.expected == nullptr ? "" : c.expected))
            << c.name;
}

TEST (QuitGuard, EndsATeardownThatHangsAndLeavesOneThatFinishesAlone)
{
    std::atomic<int> endings { 0 };
    const auto end = [&] { endings.fetch_add (1); };

    {
        QuitGuard guard (50, end);
        EXPECT_TRUE (eventually ([&] { return guard.fired(); })) << "a teardown that outlasts the deadline is ended";
    }
    EXPECT_EQ (endings.load(), 1);

    {
        QuitGuard guard (60000, end);
    } // the teardown finished: the guard goes without ending anything, and without waiting its deadline
    EXPECT_EQ (endings.load(), 1);
}

TEST (TerminationRequest, ASigtermBecomesAQuitRequest)
{
    TerminationRequest::install();
    EXPECT_FALSE (TerminationRequest::pending());
    std::raise (SIGTERM); // with the handler installed, the process carries on
    EXPECT_TRUE (TerminationRequest::pending());
}
