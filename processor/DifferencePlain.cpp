#include "DifferenceFunction.h"

void DifferenceFunction::plain (const double* x, int maxLag, double* d) noexcept
{
    for (int tau = 1; tau <= maxLag; ++tau)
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
