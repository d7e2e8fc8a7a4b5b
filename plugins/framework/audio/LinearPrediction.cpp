/*
 * Fits an all-pole model to each channel and uses such models to fill a gap. The autocorrelation
 * feeds the Levinson-Durbin recursion, whose coefficients are narrowed to float for the caller.
 * predictSamples takes those coefficients, extrapolates into the gap from the left, then from the
 * right, and blends the second pass into the first.
 */
#include "LinearPrediction.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorn::audio {

namespace {

// r[i] = sum of x[j] x[j + i] over j < n - i, for i < lags. Each lag's sum is taken in the
// order of j, as the recursion's bits depend on it; four lags run side by side so that their
// additions overlap instead of each waiting for the one before.
void autocorrelation(const float* x, int32_t n, double* r, int32_t lags)
{
    // A silent channel (an unused input of a multichannel host) sums to +0 at every lag.
    if (std::all_of(x, x + std::max(n, 0), [](float v) { return v == 0.0f; })) {
        std::fill(r, r + lags, 0.0);
        return;
    }
    int32_t i = 0;
    for (; i + 4 <= lags; i += 4) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int32_t j = 0;
        // This loop stops where the longest of the four lags runs out of pairs, and the loops
        // below add what the shorter lags still lack. With n = 10 and i = 0 it covers j = 0..6;
        // lag 2 then adds j = 7, lag 1 adds 7 and 8, lag 0 adds 7 to 9.
        for (; j < n - i - 3; ++j) {
            const double v = x[j];
            s0 += v * static_cast<double>(x[j + i]);
            s1 += v * static_cast<double>(x[j + i + 1]);
            s2 += v * static_cast<double>(x[j + i + 2]);
            s3 += v * static_cast<double>(x[j + i + 3]);
        }
        for (int32_t k = j; k < n - i - 2; ++k)
            s2 += static_cast<double>(x[k]) * static_cast<double>(x[k + i + 2]);
        for (int32_t k = j; k < n - i - 1; ++k)
            s1 += static_cast<double>(x[k]) * static_cast<double>(x[k + i + 1]);
        for (int32_t k = j; k < n - i; ++k)
            s0 += static_cast<double>(x[k]) * static_cast<double>(x[k + i]);
        r[i] = s0, r[i + 1] = s1, r[i + 2] = s2, r[i + 3] = s3;
    }
    for (; i < lags; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < n - i; ++j)
            sum += static_cast<double>(x[j]) * static_cast<double>(x[j + i]);
        r[i] = sum;
    }
}

} // namespace

// Raises the model order by one per pass and tracks the remaining prediction error. Needs p >= 1
// and room for p + 1 coefficients. Returns false as soon as the error turns negative, which leaves
// the coefficients of a partial order behind, so the caller must discard them.
bool levinsonDurbin(const float* x, int32_t n, double* a, int32_t p)
{
    // Lag p + 1 of the classic formulation is never used by the recursion.
    std::vector<double> r(static_cast<size_t>(p) + 1, 0.0);
    autocorrelation(x, n, r.data(), p + 1);
    a[0] = 1.0;
    // The zero test keeps silence from dividing by zero: the model becomes 1, 0, 0, ... and counts
    // as a success. With r = 1, 0.5 the result is k = -0.5 and an error of 0.75.
    double k = r[0] != 0.0 ? -(r[1] / r[0]) : 0.0;
    a[1] = k;
    for (int32_t j = 2; j <= p; ++j)
        a[j] = 0.0;
    double error = r[0] + k * r[1];
    for (int32_t i = 1; i <= p - 1; ++i) {
        double s = 0.0;
        for (int32_t j = 0; j <= i; ++j)
            s += a[j] * r[static_cast<size_t>(i + 1 - j)];
        k = error != 0.0 ? -(s / error) : 0.0;
        // Updates the coefficients in place from both ends, reading each pair before writing it.
        // For i = 3 the pair is a[1] and a[3], and a[2] is its own mirror, so it gets the factor 1
        // + k once.
        for (int32_t j = 1; j <= (i + 1) / 2; ++j) {
            const double lo = a[j], hi = a[i + 1 - j];
            if (j == i + 1 - j) {
                a[j] = lo * (1.0 + k);
            } else {
                a[j] = lo + k * hi;
                a[i + 1 - j] = hi + k * lo;
            }
        }
        a[i + 1] = k;
        error += k * s;
        if (error < 0)
            return false;
    }
    return true;
}

SignalDataPtr linearPredictionCoefficients(const SignalDataPtr& block, int32_t count)
{
    auto out = createSignalBlock(numChannels(block), count);
    std::vector<double> scratch(static_cast<size_t>(count));
    for (int32_t c = 0; c < numChannels(block); ++c) {
        float* dst = channel(out, c);
        if (levinsonDurbin(channel(block, c), numSamples(block), scratch.data(), count - 1)) {
            for (int32_t i = 0; i < count; ++i)
                dst[i] = static_cast<float>(scratch[static_cast<size_t>(i)]);
        } else {
            dst[0] = 1.0f;
            for (int32_t i = 1; i < count; ++i)
                dst[i] = 0.0f;
        }
    }
    return out;
}

void predictSamples(const SignalDataPtr& input, const SignalDataPtr& output, const SignalDataPtr& coefficients,
                    int32_t ch, int32_t start, int32_t end, float offsetFactor)
{
    const float* c = channel(coefficients, ch);
    const int32_t m = numSamples(coefficients);
    const float* x = channel(input, ch);
    float* y = channel(output, ch);
    std::vector<double> h(static_cast<size_t>(m));
    // A ring of m values addressed by sample index. Storing index j overwrites j - m, which is no
    // longer needed because the prediction reaches back m - 1 samples at most.
    auto at = [&](int64_t i) -> double& { return h[static_cast<size_t>(((i % m) + m) % m)]; };

    // The prediction runs on samples with this offset removed, and the offset is added back on
    // output. A factor of 0 predicts the raw signal.
    const double forwardRef = static_cast<double>(offsetFactor * x[start]);
    for (int32_t i = start - m; i < start; ++i)
        at(i) = x[i] - forwardRef;
    // Each predicted value goes back into the ring, so later ones build on it once the real
    // samples are out of reach.
    for (int32_t j = start; j < end; ++j) {
        double s = 0.0;
        for (int32_t k = 1; k < m; ++k)
            s += static_cast<double>(c[k]) * at(j - k);
        s = -s;
        at(j) = s;
        y[j] = static_cast<float>(forwardRef + s);
    }
    const double backwardRef = static_cast<double>(offsetFactor * x[end - 1]);
    // Refills all m slots with the samples after the gap, so nothing of the forward pass remains
    // in the ring.
    for (int32_t i = end + m - 1; i >= end; --i)
        at(i) = x[i] - backwardRef;
    const float step = static_cast<float>(M_PI / (end - start));
    for (int32_t k = end - 1; k >= start; --k) {
        // Raised-cosine weight of the backward prediction. For a gap of 4 it is 0, 0.15, 0.5,
        // 0.85, so each side dominates next to the samples it was predicted from.
        const float w = 0.5f - 0.5f * std::cos(step * static_cast<float>(k - start));
        double s = 0.0;
        for (int32_t l = 1; l < m; ++l)
            s += static_cast<double>(c[l]) * at(k + l);
        s = -s;
        at(k) = s;
        y[k] = static_cast<float>((1.0f - w) * y[k] + w * (s + backwardRef));
    }
}

} // namespace vorn::audio
