/*
 * Fits a linear predictor to a block: it sums the autocorrelation lags, then raises the predictor
 * order one step at a time, updating the coefficients in place.
 */
#include "Lpc.h"

#include <vector>

bool ComputeLpcCoefficients(const float* x, std::int32_t n, double* a, std::int32_t order, double* error)
{
    if (!a || order < 0)
        return false;
    std::vector<double> r(static_cast<std::size_t>(order) + 2, 0.0);
    for (std::int32_t k = 0; k <= order + 1; ++k) {
        double sum = 0.0;
        for (std::int32_t j = 0; j + k < n; ++j)
            sum += static_cast<double>(x[j]) * x[j + k];
        r[k] = sum;
    }
    a[0] = 1.0;
    if (order == 0) {
        if (error)
            *error = r[0];
        return true;
    }
    // Silence has zero energy and gets a zero coefficient instead of a division by 0.
    const double k1 = r[0] == 0.0 ? 0.0 : -r[1] / r[0];
    a[1] = k1;
    double err = r[0] + k1 * r[1];
    for (std::int32_t i = 1; i < order; ++i) {
        double s = 0.0;
        for (std::int32_t j = 0; j <= i; ++j)
            s += a[j] * r[i + 1 - j];
        const double k = err == 0.0 ? 0.0 : -s / err;
        // Updates the coefficients in mirrored pairs, reading both before writing. For i = 1 both
        // are a[1], which becomes a[1] * (1 + k) once.
        for (std::int32_t j = 1; j <= (i + 1) / 2; ++j) {
            const double lo = a[j];
            const double hi = a[i + 1 - j];
            a[j] = lo + k * hi;
            a[i + 1 - j] = hi + k * lo;
        }
        a[i + 1] = k;
        err += k * s;
        if (err < 0.0) {
            if (error)
                *error = err;
            return false;
        }
    }
    if (error)
        *error = err;
    return true;
}
