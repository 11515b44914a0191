/*
 * Runs the shared block sweep with four doubles per vector, through the thin Avx2 wrappers that
 * the template calls.
 */
#include "DifferenceKernels.h"

#include <immintrin.h>

namespace
{
struct Avx2
{
    using Vector = __m256d;
    static constexpr int width = 4;
    static Vector zero() noexcept { return _mm256_setzero_pd(); }
    static Vector broadcast (double v) noexcept { return _mm256_set1_pd (v); }
    static Vector load (const double* p) noexcept { return _mm256_loadu_pd (p); }
    static void store (double* p, Vector v) noexcept { _mm256_storeu_pd (p, v); }
    static Vector sub (Vector a, Vector b) noexcept { return _mm256_sub_pd (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm256_mul_pd (a, b); }
    static Vector add (Vector a, Vector b) noexcept { return _mm256_add_pd (a, b); }
};
} // namespace

void DifferenceFunction::avx2 (const double* x, int firstLag, int lastLag, double* d) noexcept
{
    // Eight vectors of 4 make blocks of 32 lags: for lags 1 to 40, blocks start at 1 and 33, and
    // the second writes through d[64].
    differenceInBlocks<Avx2, 8> (x, firstLag, lastLag, d);
}
