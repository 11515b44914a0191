/*
 * Counts the heap allocations a thread makes while an AllocationCounter lives on it. The
 * constructor zeroes and arms thread-local state, each intercepted allocation passes through
 * noteAllocation, and the destructor disarms it. Sanitizer builds feed it from a malloc hook;
 * others replace the global allocation functions.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Under a sanitizer the runtime owns operator new and malloc, and offers hooks that see every
// allocation instead. Otherwise the test binary replaces operator new and, with glibc, the C
// allocation functions (JUCE's HeapBlock and several system paths call malloc directly).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define ORVANE_UNDER_SANITIZER 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define ORVANE_UNDER_SANITIZER 1
    #endif
#endif

namespace
{
// Per thread, so allocations on other threads neither add to a count nor race with it.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocations;
}
} // namespace

#if ORVANE_UNDER_SANITIZER
    #include <sanitizer/allocator_interface.h>

namespace
{
void mallocHook (const volatile void*, std::size_t) { noteAllocation(); }
void freeHook (const volatile void*) {}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook) != 0;
} // namespace

#else

namespace
{
void* allocate (std::size_t size)
{
    noteAllocation();

    // malloc (0) may return null, which would look like exhaustion here, so an empty request takes
    // one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Doesn't go through allocate, whose bad_alloc would end the program at this noexcept
    // boundary; failure returns null.
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

    #if defined(__GLIBC__)
extern "C"
{
    // glibc's own entry points: calling malloc from its replacement would recurse without end.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
}
    #endif
#endif

AllocationCounter::AllocationCounter()
{
    // Each counter starts from zero, so a nested one on the same thread discards the outer count
    // and, when destroyed, stops the counting.
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }

std::size_t AllocationCounter::count() const { return allocations; }
