// The normalised taps and tables of a direct-form IIR state (kind II13), stored the same
// way by every path (see shared/windows.h for the rules of kernels/shared/).
//
// With inv = 1/a0 and c_k = (-inv) a_(k+1): the taps b_k inv and a_k inv, the pairs
// (b_k inv, b_k inv), and the look-ahead rows (g0k, g1k, g2k, g3k) with which output
// y[n-1-k] enters y[n] .. y[n+3] of the pure recursion, then the impulse table 1, h1, h2,
// h3, 0, 1, h1, h2, 0, 0, 1, h1. The evaluation order fixes the tables' rounding.
//
// Thread: any thread; the taps are stored into the state being set up, which belongs to
// one thread at a time.
#ifndef HARMOLITH_KERNELS_SHARED_IIR_TAPS_H
#define HARMOLITH_KERNELS_SHARED_IIR_TAPS_H

#include "fft/KernelRecordLayout.h"

#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace shared {

inline void IirStoreDirectTaps(IirRecord* rec, const double* taps)
{
    const int32_t n = rec->delayCount;
    const double a0 = taps[n + 1];
    const double r = 1.0 / a0;
    double* stored = IirArray<double>(rec, rec->taps);
    double* pairs = IirArray<double>(rec, rec->numeratorPairs);
    double* la = IirArray<double>(rec, rec->lookAhead);
    stored[0] = taps[0] * r;
    for (int32_t i = 1; i <= n; ++i) {
        stored[i] = taps[i] * r;
        stored[n + i] = taps[n + 1 + i] * r;
    }
    for (int32_t i = 0; i <= n; ++i)
        pairs[2 * i] = pairs[2 * i + 1] = taps[i] * r;
    // Rows k of (c0, c1, c2, c3); the evaluation order fixes the table's rounding.
    auto c = [&](int32_t row, int32_t k) -> double& { return la[4 * k + row]; };
    for (int32_t k = 0; k < n; ++k)
        c(0, k) = (0.0 - r) * taps[n + 2 + k];
    const double d1 = c(0, 0);
    for (int32_t k = 0; k < n; ++k)
        c(1, k) = d1 * c(0, k);
    for (int32_t k = 0; k + 1 < n; ++k)
        c(1, k) += c(0, k + 1);
    const double d2 = n >= 2 ? c(0, 1) : 0.0;
    const double d3 = n >= 3 ? c(0, 2) : 0.0;
    for (int32_t k = 0; k < n; ++k)
        c(2, k) = c(1, k) * d1 + d2 * c(0, k);
    for (int32_t k = 0; k + 2 < n; ++k)
        c(2, k) += c(0, k + 2);
    for (int32_t k = 0; k < n; ++k)
        c(3, k) = (c(2, k) * d1 + d2 * c(1, k)) + d3 * c(0, k);
    for (int32_t k = 0; k + 3 < n; ++k)
        c(3, k) += c(0, k + 3);
    double* close = la + 4 * n;
    const double h1 = c(0, 0), h2 = c(1, 0), h3 = c(2, 0);
    const double closing[12] = {1, h1, h2, h3, 0, 1, h1, h2, 0, 0, 1, h1};
    std::memcpy(close, closing, sizeof closing);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
