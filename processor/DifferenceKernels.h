#pragma once

// Included by each vector kernel's translation unit, which is compiled for its own instruction
// set: everything here has internal linkage, so no instantiation can leak into another unit.

#include "DifferenceFunction.h"

namespace
{
/** Sweeps j once for a block of `vectors` x Ops::width consecutive lags: one broadcast of x[j]
    serves every lag of the block, and each lag keeps its own accumulator lane. */
template <typename Ops, int vectors>
inline void differenceInBlocks (const double* x, int firstLag, int lastLag, double* d) noexcept
{
    using V = typename Ops::Vector;
    constexpr int lagsPerBlock = Ops::width * vectors;
    static_assert (lagsPerBlock <= DifferenceFunction::padding + 1);

    for (int first = firstLag; first <= lastLag; first += lagsPerBlock)
    {
        V sums[vectors];
        for (auto& s : sums)
            s = Ops::zero();

        const double* lagged = x + first;
        for (int j = 0; j < DifferenceFunction::integrationLength; ++j)
        {
            const V current = Ops::broadcast (x[j]);
            for (int k = 0; k < vectors; ++k)
            {
                const V diff = Ops::sub (current, Ops::load (lagged + j + k * Ops::width));
                sums[k] = Ops::add (sums[k], Ops::mul (diff, diff));
            }
        }

        for (int k = 0; k < vectors; ++k)
            Ops::store (d + first + k * Ops::width, sums[k]);
    }
}
} // namespace
