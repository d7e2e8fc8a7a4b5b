/*
 * Provides elementary array operations as scalar loops or standard library calls: copies and
 * conversions, elementwise maths, reductions, a single DFT bin, a running median and a cosine
 * generator. The functions are independent and share no state. Callers own the buffers and n
 * counts elements; for complex data an element is an interleaved real and imaginary pair, so the
 * array holds 2n floats. Functions with an array t update it in place, while those with an array d
 * write their result there.
 */
#include "peers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace peer {
void Copy(const float* s, float* d, size_t n) { std::memcpy(d, s, 4 * n); }
void Zero(float* d, size_t n) { std::memset(d, 0, 4 * n); }
void Set(float v, float* d, size_t n) { std::fill(d, d + n, v); }
void Widen(const float* s, double* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
}
// Clamps to the largest finite float before the cast, so 1e39 becomes about 3.4028e38 rather than
// leaving the float range.
void Narrow(const double* s, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<float>(std::clamp(s[i], -3.4028234663852886e38, 3.4028234663852886e38));
}
void Sqrt(const float* s, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = std::sqrt(s[i]);
}
void Exp(const float* s, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = std::exp(s[i]);
}
void Ln(const float* s, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = std::log(s[i]);
}
void Magnitude(const float* c, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = std::sqrt(c[2 * i] * c[2 * i] + c[2 * i + 1] * c[2 * i + 1]);
}
void Phase(const float* c, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = std::atan2(c[2 * i + 1], c[2 * i]);
}
void Add(const float* s, float* t, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        t[i] += s[i];
}
void Multiply(const float* s, float* t, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        t[i] *= s[i];
}
void Divide(const float* s, float* t, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        t[i] /= s[i];
}
void Scale(float f, float* t, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        t[i] *= f;
}
void ComplexMultiply(const float* s, float* t, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        // Both parts of t are read before either is written, as each result needs both. With t =
        // 1+2i and s = 3+4i this gives -5+10i.
        const float a = t[2 * k], b = t[2 * k + 1], c = s[2 * k], d = s[2 * k + 1];
        t[2 * k] = a * c - b * d;
        t[2 * k + 1] = a * d + b * c;
    }
}
void LimitAbove(const float* s, float* d, size_t n, float level)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i] < level ? s[i] : level;
}
void Hann(float* v, size_t n)
{
    // Dividing by n - 1 makes the window symmetric: n = 5 gives the weights 0, 0.5, 1, 0.5, 0.
    for (size_t k = 0; k < n; ++k)
        v[k] *= static_cast<float>(0.5 - 0.5 * std::cos(6.283185307179586 * k / (n - 1)));
}
double Sum(const float* s, size_t n)
{
    double t = 0;
    for (size_t i = 0; i < n; ++i)
        t += s[i];
    return t;
}
float SumOfSquares(const float* s, size_t n)
{
    float t = 0;
    for (size_t i = 0; i < n; ++i)
        t += s[i] * s[i];
    return t;
}
float Max(const float* s, size_t n) { return *std::max_element(s, s + n); }
// f is in cycles per sample. For the samples 1, 0, -1, 0 and f = 0.25 the result is re = 2, im =
// 0.
void Bin(const float* s, size_t n, float f, float* re, float* im)
{
    double r = 0, i = 0;
    for (size_t k = 0; k < n; ++k) {
        const double w = 6.283185307179586 * f * static_cast<double>(k);
        r += s[k] * std::cos(w);
        i -= s[k] * std::sin(w);
    }
    *re = static_cast<float>(r);
    *im = static_cast<float>(i);
}
void Median(const float* s, float* d, size_t n, size_t mask)
{
    // The window spans 2h + 1 samples and must fit in w, so mask may be at most 63.
    const ptrdiff_t h = static_cast<ptrdiff_t>(mask / 2), last = static_cast<ptrdiff_t>(n) - 1;
    float w[64];
    for (ptrdiff_t i = 0; i <= last; ++i) {
        // Indices past either end repeat the edge sample: for 5, 1, 9 and mask 3 the first window
        // is 5, 5, 1, with median 5. Later windows reread earlier input, so d must not overlap s.
        for (ptrdiff_t j = -h; j <= h; ++j)
            w[j + h] = s[std::clamp(i + j, ptrdiff_t{0}, last)];
        std::nth_element(w, w + h, w + 2 * h + 1);
        d[i] = w[h];
    }
}
void Tone(float* d, size_t n, float m, float f, float phase)
{
    for (size_t k = 0; k < n; ++k)
        d[k] = m * std::cos(phase + 6.2831855f * f * static_cast<float>(k));
}
} // namespace peer
