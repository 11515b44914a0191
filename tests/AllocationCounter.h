#pragma once

#include <cstddef>

/** Counts heap allocations made by the calling thread while an instance lives. The test binary
    replaces the global operator new to feed it. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
