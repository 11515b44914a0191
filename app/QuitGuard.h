#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** Ends the process if tearing the app down hangs.

    Closing an audio device can block for good when its sound server has died (an ALSA plug-in
    waiting for a server that never answers). The app arms a guard only after everything a user
    has set is on disk, so the guard never cuts a save short; if the process has not ended by the
    deadline, it ends it there, with the exit status a clean quit gives, and says so in one line on
    the standard error (`firedLine`): the only way to tell, afterwards, that the teardown hung. */
class QuitGuard : private juce::Thread
{
public:
    using Ending = std::function<void()>;

    /** `ending` is what ends the process; by default std::_Exit (0), after `firedLine`. */
    explicit QuitGuard (int deadlineMs, Ending ending = {});

    /** Stops the guard without ending anything: the teardown finished in time. */
    ~QuitGuard() override;

    /** Whether the guard ended the process (only ever true with an `ending` that returns). */
    bool fired() const noexcept { return hasFired.load(); }

    static constexpr int defaultDeadlineMs = 3000;
    static constexpr const char* firedLine = "Orvane: quitting hung after the settings were saved; ended it";

private:
    void run() override;

    const int deadlineMs;
    const Ending ending;
    std::atomic<bool> hasFired { false };
};

/** Turns the termination request that a logout, a shutdown or `kill` sends (SIGTERM) into the
    same quit as the window's close button. The handler only sets a flag; the message thread
    polls it. */
namespace TerminationRequest
{
/** Installs the handler; call once, early. */
void install();

/** Whether a termination request has arrived since install(). */
bool pending() noexcept;
} // namespace TerminationRequest
