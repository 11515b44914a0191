#pragma once

/** The squared-difference function of the pitch detector,

        d(tau) = sum over j = 0..2047 of (x[j] - x[j + tau])^2,

    for a range of lags tau, computed directly in the time domain in double precision.
    Each lag has its own accumulator and its terms enter it in ascending j, so every kernel
    produces the same doubles, bit for bit; the vector kernels only compute many lags side by
    side. No kernel may use fused multiply-add or reassociate (the sources build with
    -ffp-contract=off and never with -ffast-math). */
namespace DifferenceFunction
{
inline constexpr int integrationLength = 2048;

/** Room the vector kernels may read past x[2047 + lastLag] and write past d[lastLag]: they work in
    whole blocks of lags. Callers zero-fill the extra samples. */
inline constexpr int padding = 64;

enum class Kernel
{
    plain,  // one lag at a time; any processor
    sse2,   // 2 lags per vector; every x86-64 processor
    avx2,   // 4 lags per vector
    avx512, // 8 lags per vector
};

/** Every kernel, slowest first. */
inline constexpr Kernel allKernels[] = { Kernel::plain, Kernel::sse2, Kernel::avx2, Kernel::avx512 };

/** Computes d[firstLag..lastLag] (1 <= firstLag). x: at least integrationLength + lastLag + padding
    samples; d: at least lastLag + padding + 1 entries. Entries past lastLag may be overwritten. */
using Function = void (*) (const double* x, int firstLag, int lastLag, double* d) noexcept;

/** Whether this processor (and build) can run the kernel. */
bool isSupported (Kernel kernel) noexcept;

/** The fastest kernel this processor runs, decided on the first call. */
Kernel fastest() noexcept;

/** The kernel's function, or nullptr where it is not supported. */
Function get (Kernel kernel) noexcept;

const char* name (Kernel kernel) noexcept;

// The kernels themselves, defined in their own translation units with their own instruction sets.
void plain (const double* x, int firstLag, int lastLag, double* d) noexcept;
#if ORVANE_X86_KERNELS
void sse2 (const double* x, int firstLag, int lastLag, double* d) noexcept;
void avx2 (const double* x, int firstLag, int lastLag, double* d) noexcept;
void avx512 (const double* x, int firstLag, int lastLag, double* d) noexcept;
#endif
} // namespace DifferenceFunction
