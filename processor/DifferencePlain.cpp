/*
 * Computes one lag at a time with a scalar accumulator, reading nothing past x[2047 + lastLag] and
 * needing no padding.
 */
#include "DifferenceFunction.h"

void DifferenceFunction::plain (const double* x, int firstLag, int lastLag, double* d) noexcept
{
    for (int tau = firstLag; tau <= lastLag; ++tau)
    {
        double sum = 0.0;
        for (int j = 0; j < integrationLength; ++j)
        {
            const double diff = x[j] - x[j + tau];
            sum += diff * diff;
        }
        d[tau] = sum;
    }
}
