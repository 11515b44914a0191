#include "Eventually.h"
#include "app/QuitGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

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
