// Linear prediction by the autocorrelation method and the Levinson-Durbin recursion.
#pragma once

#include <cstdint>

// a receives order + 1 coefficients with a[0] = 1, so that sum_j a[j] x[n - j] is the
// prediction error; error receives its final energy. false when the recursion becomes
// unstable (a negative error).
[[nodiscard]] bool ComputeLpcCoefficients(const float* x, std::int32_t n, double* a, std::int32_t order, double* error);
