#pragma once

// What the doubles' probes share: each check printed as it is made and counted when it fails,
// waiting for a condition with a limit instead of for a fixed time, and COM interfaces held until
// they go out of scope.

#include <windows.h>

#include <cstdio>
#include <functional>

namespace ProbeSupport
{
inline int failures = 0;

/** Prints "ok" or "FAIL" and what was checked, at once, and counts a failure. */
inline void expect (bool holds, const char* what)
{
    std::printf ("%s %s\n", holds ? "ok  " : "FAIL", what);
    std::fflush (stdout);
    failures += holds ? 0 : 1;
}

/** The performance counter, in seconds. */
inline double seconds()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency (&frequency);
    QueryPerformanceCounter (&now);
    return static_cast<double> (now.QuadPart) / static_cast<double> (frequency.QuadPart);
}

/** Waits until `condition` holds, for at most `limit` seconds; whether it came to hold. */
inline bool waitFor (const std::function<bool()>& condition, double limit = 10.0)
{
    for (const auto end = seconds() + limit; ! condition();)
    {
        if (seconds() > end)
            return false;
        Sleep (5);
    }
    return true;
}

/** Holds one reference to a COM interface, released when it goes out of scope or is reset. */
template <class Interface>
struct Ptr
{
    Interface* p = nullptr;
    Ptr() = default;
    Ptr (const Ptr&) = delete;
    Ptr& operator= (const Ptr&) = delete;
    ~Ptr() { reset(); }
    void reset()
    {
        if (p != nullptr)
            p->Release();
        p = nullptr;
    }
    /** Where a call that hands out a reference writes it; what was held is released first. */
    Interface** out()
    {
        reset();
        return &p;
    }
    void** outVoid() { return reinterpret_cast<void**> (out()); }
    Interface* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
} // namespace ProbeSupport
