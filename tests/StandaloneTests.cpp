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
        EXPECT_EQ (AudioNotice::textFor (c.hasDevice, c.deviceLost, c.msSinceLastBlock, c.muted),
                   juce::String (c.expected == nullptr ? "" : c.expected))
            << c.name;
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
        { "a device at its own rate", 94, 1.0, 48000.0, 512, false },
        { "a start-up burst", 94 * 4, 1.0, 48000.0, 512, false },
        { "four times its rate and more", 94 * 4 + 20, 1.0, 48000.0, 512, true },
        { "a spinning driver", 200000, 1.25, 44100.0, 512, true },
        { "too short a time to tell", 200000, 0.5, 44100.0, 512, false },
        { "no rate known", 200000, 2.0, 0.0, 512, false },
        { "no block size known", 200000, 2.0, 48000.0, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioNotice::isRunaway (c.blocks, c.seconds, c.rate, c.blockSize), c.runaway) << c.name;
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
