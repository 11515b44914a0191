/*
 * A thread waits out the deadline and ends the process unless the guard is destroyed first;
 * separately, a SIGTERM handler sets a flag to be polled.
 */
#include "QuitGuard.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{
void endWithACleanStatus()
{
    std::fprintf (stderr, "%s\n", QuitGuard::firedLine);
    // Skips static destructors and atexit handlers, which could hang as the teardown did.
    std::_Exit (0);
}
} // namespace

QuitGuard::QuitGuard (int deadline, Ending endingToUse) :
    juce::Thread ("OrvaneQuitGuard"), deadlineMs (deadline), ending (endingToUse ? std::move (endingToUse) : Ending (endWithACleanStatus))
{
    startThread();
}

// Waits without limit for run() to return, since it uses this object's members.
QuitGuard::~QuitGuard() { stopThread (-1); }

void QuitGuard::run()
{
    // stopThread signals the thread's event, so a teardown that finishes in time ends this wait.
    const auto end = juce::Time::getMillisecondCounterHiRes() + deadlineMs;
    while (! threadShouldExit())
    {
        const auto left = end - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0)
        {
            hasFired.store (true);
            ending();
            return;
        }
        // Rounded up: with 0.4 ms left it waits 1 ms, where 0 would spin.
        wait (static_cast<int> (left) + 1);
    }
}

namespace TerminationRequest
{
namespace
{
volatile std::sig_atomic_t requested = 0;

void onTerminate (int) { requested = 1; }
} // namespace

void install() { std::signal (SIGTERM, onTerminate); }

bool pending() noexcept { return requested != 0; }
} // namespace TerminationRequest
