/*
 * Chooses a kernel at run time from what the build contains and the processor reports. Both the
 * search for the fastest kernel and the pointer lookup go through the same support test, so they
 * agree on what can run.
 */
#include "DifferenceFunction.h"

#include <iterator>

namespace DifferenceFunction
{
bool isSupported (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::plain:
            return true;
#if ORVANE_X86_KERNELS
        case Kernel::sse2:
            return true; // part of every x86-64 processor
        case Kernel::avx2:
            return __builtin_cpu_supports ("avx2");
        case Kernel::avx512:
            return __builtin_cpu_supports ("avx512f");
#else
        case Kernel::sse2:
        case Kernel::avx2:
        case Kernel::avx512:
            return false;
#endif
    }
    return false;
}

Kernel fastest() noexcept
{
    // A function-local static is initialised once, even with concurrent first callers; later calls
    // reuse the result.
    static const Kernel best = []
    {
        // The plain loop, first in the list, runs anywhere.
        for (auto k = std::rbegin (allKernels); k != std::rend (allKernels); ++k)
            if (isSupported (*k))
                return *k;
        return Kernel::plain;
    }();
    return best;
}

Function get (Kernel kernel) noexcept
{
    // Keeps callers from getting a pointer to code whose instructions this processor lacks; they
    // must check for null.
    if (! isSupported (kernel))
        return nullptr;

    switch (kernel)
    {
        case Kernel::plain:
            return &plain;
#if ORVANE_X86_KERNELS
        case Kernel::sse2:
            return &sse2;
        case Kernel::avx2:
            return &avx2;
        case Kernel::avx512:
            return &avx512;
#else
        // Without the x86 kernels their functions are not declared, so no case may name them.
        default:
            break;
#endif
    }
    return nullptr;
}

const char* name (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::plain:
            return "plain";
        case Kernel::sse2:
            return "sse2";
        case Kernel::avx2:
            return "avx2";
        case Kernel::avx512:
            return "avx512";
    }
    return "?";
}
} // namespace DifferenceFunction
