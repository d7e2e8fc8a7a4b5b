// Baseline sums, norm, extremes and the single DFT bin. The summation orders decide the
// last bits of the results and are part of the behaviour.
#include "vector/vector_ops.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>

namespace kern {

namespace {

inline uintptr_t Addr(const float* p) { return reinterpret_cast<uintptr_t>(p); }

double VectorSumAccurateKernel(const float* x, size_t n)
{
    // Eight partial sums that move one slot on with every block of eight; slot s lives in
    // cell (s - rotation) mod 8.
    double cell[8] = {};
    size_t rotation = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8, ++rotation)
        for (size_t j = 0; j < 8; ++j)
            cell[(j - rotation) & 7] += x[i + j];
    auto slot = [&](size_t s) -> double& { return cell[(s - rotation) & 7]; };
    for (; i < n; ++i)
        slot(0) += x[i];
    return ((slot(4) + slot(0)) + (slot(2) + slot(6))) + ((slot(1) + slot(5)) + (slot(3) + slot(7)));
}

// One block of the fast sum: sixteen single-precision lanes, then the tail.
void VectorSumBlock(const float* x, size_t n, float& t0, float& t1)
{
    float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    size_t i = 0;
    if (n >= 16) {
        __m128 p[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (; i + 16 <= n; i += 16)
            for (int v = 0; v < 4; ++v)
                p[v] = _mm_add_ps(p[v], _mm_loadu_ps(x + i + 4 * v));
        _mm_storeu_ps(r, _mm_add_ps(_mm_add_ps(p[0], p[2]), _mm_add_ps(p[1], p[3])));
    }
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
            r[j] = r[j] + x[i + j];
    if (n - i >= 2) {
        r[0] = r[0] + x[i];
        r[1] = r[1] + x[i + 1];
        i += 2;
    }
    if (n - i == 1)
        r[0] = r[0] + x[i];
    t0 = r[0] + r[2];
    t1 = r[1] + r[3];
}

double VectorSumFastKernel(const float* x, size_t n)
{
    double total = 0.0;
    if (Addr(x) & 12) {
        for (size_t i = 0; i < n; ++i)
            total += x[i];
        return total;
    }
    constexpr size_t kBlock = 32768;
    size_t i = 0;
    for (;; i += kBlock) {
        const size_t len = n - i < kBlock ? n - i : kBlock;
        float t0, t1;
        VectorSumBlock(x + i, len, t0, t1);
        total = (total + t0) + t1;
        if (len < kBlock)
            break; // the last block holds the rest, possibly nothing
    }
    return total;
}

// The single-precision sum of squares; the operation takes its root.
float VectorNormL2Kernel(const float* x, size_t n)
{
    float u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    size_t i = 0;
    const uintptr_t a = Addr(x);
    if ((a & 3) == 0 && (a & 15) != 0) {
        const size_t p = 4 - ((a / 4) % 4);
        if (n > p) {
            if (p >= 2) {
                u[0] = u[0] + x[0] * x[0];
                u[1] = u[1] + x[1] * x[1];
                i = 2;
            }
            if (p & 1) {
                u[0] = u[0] + x[i] * x[i];
                ++i;
            }
        }
    }
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 4; ++j) {
            u[j] = u[j] + x[i + j] * x[i + j];
            v[j] = v[j] + x[i + 4 + j] * x[i + 4 + j];
        }
    if (n - i >= 4) {
        for (int j = 0; j < 4; ++j)
            u[j] = u[j] + x[i + j] * x[i + j];
        i += 4;
    }
    if (n - i >= 2) {
        u[0] = u[0] + x[i] * x[i];
        u[1] = u[1] + x[i + 1] * x[i + 1];
        i += 2;
    }
    if (n - i == 1)
        u[0] = u[0] + x[i] * x[i];
    float w[4];
    for (int j = 0; j < 4; ++j)
        w[j] = u[j] + v[j];
    return (w[0] + w[2]) + (w[1] + w[3]);
}

// max keeps the running value a only when a > b, otherwise takes the new value b (so ties
// and NaNs take b); min is the mirror.
template <bool kMax> inline float Pick(float a, float b) { return kMax ? (a > b ? a : b) : (a < b ? a : b); }

template <bool kMax> float ExtremeKernel(const float* x, size_t n)
{
    float r[4] = {x[0], x[0], x[0], x[0]};
    size_t i = 0;
    auto fold4 = [&](float* lanes, const float* p) {
        for (int j = 0; j < 4; ++j)
            lanes[j] = Pick<kMax>(lanes[j], p[j]);
    };
    if ((Addr(x) & 3) == 0) {
        for (; (Addr(x + i) & 15) != 0; ++i) {
            if (i == n)
                return r[0];
            r[0] = Pick<kMax>(r[0], x[i]);
        }
        if ((Addr(x + i) & 31) != 0) {
            if (n - i < 4) {
                for (; i < n; ++i)
                    r[0] = Pick<kMax>(r[0], x[i]);
                return r[0];
            }
            fold4(r, x + i);
            i += 4;
        }
        if (n - i >= 16) {
            float g[4][4];
            for (auto& lanes : g)
                for (int j = 0; j < 4; ++j)
                    lanes[j] = r[j];
            for (; i + 16 <= n; i += 16)
                for (int q = 0; q < 4; ++q)
                    fold4(g[q], x + i + 4 * q);
            for (int j = 0; j < 4; ++j)
                r[j] = Pick<kMax>(Pick<kMax>(g[0][j], g[2][j]), Pick<kMax>(g[1][j], g[3][j]));
        }
    }
    for (; i + 4 <= n; i += 4)
        fold4(r, x + i);
    float result = Pick<kMax>(Pick<kMax>(r[0], r[2]), Pick<kMax>(r[1], r[3]));
    for (; i < n; ++i)
        result = Pick<kMax>(result, x[i]);
    return result;
}

double VectorSumKernel(const float* x, size_t n, int32_t hint)
{
    return hint == AlgHintFast ? VectorSumFastKernel(x, n) : VectorSumAccurateKernel(x, n);
}

float VectorMaxKernel(const float* x, size_t n) { return ExtremeKernel<true>(x, n); }
float VectorMinKernel(const float* x, size_t n) { return ExtremeKernel<false>(x, n); }

struct Cf {
    float re, im;
};

inline Cf Add(Cf a, Cf b) { return {a.re + b.re, a.im + b.im}; }

} // namespace

int32_t VectorSumSse2(const float* src, int32_t len, float* sum, int32_t hint) noexcept
{
    if (!src || !sum)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    const size_t n = static_cast<size_t>(len);
    *sum = static_cast<float>(VectorSumKernel(src, n, hint));
    return StatusOk;
}

int32_t VectorNormL2Sse2(const float* src, int32_t len, float* norm) noexcept
{
    if (!src || !norm)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    *norm = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(VectorNormL2Kernel(src, static_cast<size_t>(len)))));
    return StatusOk;
}

int32_t VectorMaxSse2(const float* src, int32_t len, float* result) noexcept
{
    if (!src || !result)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    *result = VectorMaxKernel(src, static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorMinSse2(const float* src, int32_t len, float* result) noexcept
{
    if (!src || !result)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    *result = VectorMinKernel(src, static_cast<size_t>(len));
    return StatusOk;
}

// The bin by four interleaved complex recurrences from the end of the vector.
static void GoertzelBinKernel(const float* src, int32_t len, KernelComplex* result, float relFreq)
{
    const double w = static_cast<double>(relFreq) * 6.283185307179586;
    const double c = std::cos(w), s = std::sin(w);
    const double c2 = (c * (c + c)) - 1.0, s2 = (c + c) * s;
    const float C[5] = {1.0f, static_cast<float>(c), static_cast<float>(c2),
                        static_cast<float>((((c * 4.0) * c) - 3.0) * c), static_cast<float>(((c2 + c2) * c2) - 1.0)};
    // rot(z, 0) adds the other part times +0.
    const float S[5] = {0.0f, static_cast<float>(s), static_cast<float>(s2),
                        static_cast<float>((3.0 - ((s * 4.0) * s)) * s), static_cast<float>((c2 + c2) * s2)};
    const float mS[5] = {0.0f, -S[1], -S[2], -S[3], -S[4]};
    const float kOffset = std::bit_cast<float>(0x33D6BF95u); // 1.0e-7
    auto rot = [&](Cf z, int q) -> Cf { return {(z.re * C[q]) + (z.im * S[q]), (z.im * C[q]) + (z.re * mS[q])}; };
    auto step = [&](Cf p, float x, float offset) -> Cf {
        return {((p.re * C[4]) + x) + (p.im * S[4]), ((p.im * C[4]) + offset) + (p.re * mS[4])};
    };
    const int32_t r = len % 4;
    Cf P[4] = {};
    for (int32_t j = len - 4; j >= r; j -= 4)
        for (int p = 0; p < 4; ++p)
            P[p] = step(P[p], src[j + p], kOffset);
    Cf X;
    switch (r) {
    case 0: X = Add(Add(rot(P[2], 2), rot(P[0], 0)), Add(rot(P[3], 3), rot(P[1], 1))); break;
    case 1: X = Add(Add(Add(rot(P[2], 3), rot(P[0], 1)), Add(rot(P[3], 4), rot(P[1], 2))), Cf{src[0], 0.0f}); break;
    case 2: {
        const Cf b2 = step(P[2], src[0], kOffset), b3 = step(P[3], src[1], kOffset);
        X = Add(Add(rot(b2, 0), rot(P[0], 2)), Add(rot(b3, 1), rot(P[1], 3)));
        break;
    }
    default: {
        const Cf b2 = step(P[2], src[1], kOffset), b3 = step(P[3], src[2], kOffset);
        const Cf p1 = step(P[1], src[0], 0.0f); // element 0 enters without the offset
        X = Add(Add(rot(b2, 1), rot(P[0], 3)), Add(rot(b3, 2), p1));
        break;
    }
    }
    result->re = X.re;
    result->im = X.im;
}

int32_t GoertzelBinSse2(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    if (!src || !result)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    if (relFreq < 0.0f || relFreq >= 1.0f)
        return StatusRelFreqError;
    GoertzelBinKernel(src, len, result, relFreq);
    return StatusOk;
}

} // namespace kern
