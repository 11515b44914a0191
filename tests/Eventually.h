#pragma once

#include <chrono>
#include <thread>

/** Waits for a condition another thread makes true, with a generous limit instead of a fixed
    sleep. Returns whether the condition came true in time. */
template <typename Condition>
bool eventually (Condition condition, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}
