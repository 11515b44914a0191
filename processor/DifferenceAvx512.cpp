/*
 * Supplies the shared block sweep with eight-double operations, so one pass over j serves 64 lags.
 */
#include "DifferenceKernels.h"

#include <immintrin.h>

namespace
{
struct Avx512
{
    using Vector = __m512d;
    static constexpr int width = 8;
    static Vector zero() noexcept { return _mm512_setzero_pd(); }
    static Vector broadcast (double v) noexcept { return _mm512_set1_pd (v); }
    // Must accept unaligned addresses, since the sweep moves the lagged pointer on by one double
    // per j.
    static Vector load (const double* p) noexcept { return _mm512_loadu_pd (p); }
    static void store (double* p, Vector v) noexcept { _mm512_storeu_pd (p, v); }
    static Vector sub (Vector a, Vector b) noexcept { return _mm512_sub_pd (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm512_mul_pd (a, b); }
    static Vector add (Vector a, Vector b) noexcept { return _mm512_add_pd (a, b); }
};
} // namespace

void DifferenceFunction::avx512 (const double* x, int firstLag, int lastLag, double* d) noexcept
{
    // A block starting at lastLag itself writes through d[lastLag + 63], just inside the padding.
    differenceInBlocks<Avx512, 8> (x, firstLag, lastLag, d);
}
