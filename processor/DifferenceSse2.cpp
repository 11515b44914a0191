/*
 * Feeds the shared block sweep with two-double operations, the narrowest of the vector kernels.
 */
#include "DifferenceKernels.h"

#include <emmintrin.h>

namespace
{
struct Sse2
{
    using Vector = __m128d;
    static constexpr int width = 2;
    static Vector zero() noexcept { return _mm_setzero_pd(); }
    static Vector broadcast (double v) noexcept { return _mm_set1_pd (v); }
    static Vector load (const double* p) noexcept { return _mm_loadu_pd (p); }
    static void store (double* p, Vector v) noexcept { _mm_storeu_pd (p, v); }
    static Vector sub (Vector a, Vector b) noexcept { return _mm_sub_pd (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm_mul_pd (a, b); }
    static Vector add (Vector a, Vector b) noexcept { return _mm_add_pd (a, b); }
};
} // namespace

void DifferenceFunction::sse2 (const double* x, int firstLag, int lastLag, double* d) noexcept
{
    // Six vectors of 2 give blocks of 12 lags: for lags 1 to 20, blocks start at 1 and 13, and the
    // second overwrites d[21] to d[24].
    differenceInBlocks<Sse2, 6> (x, firstLag, lastLag, d);
}
