// Extremes and the single DFT bin, run unchanged by every path that has them (see
// shared/windows.h for the rules of kernels/shared/).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_STATISTICS_H
#define HARMOLITH_KERNELS_SHARED_STATISTICS_H

#include <kernels/kernels.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

inline uintptr_t StatAddr(const float* p) { return reinterpret_cast<uintptr_t>(p); }

// max keeps the running value a only when a > b, otherwise takes the new value b (so ties
// and NaNs take b); min is the mirror.
template <bool kMax> inline float Pick(float a, float b) { return kMax ? (a > b ? a : b) : (a < b ? a : b); }

template <bool kMax> inline float ExtremeKernel(const float* x, size_t n)
{
    float r[4] = {x[0], x[0], x[0], x[0]};
    size_t i = 0;
    auto fold4 = [&](float* lanes, const float* p) {
        for (int j = 0; j < 4; ++j)
            lanes[j] = Pick<kMax>(lanes[j], p[j]);
    };
    if ((StatAddr(x) & 3) == 0) {
        for (; (StatAddr(x + i) & 15) != 0; ++i) {
            if (i == n)
                return r[0];
            r[0] = Pick<kMax>(r[0], x[i]);
        }
        if ((StatAddr(x + i) & 31) != 0) {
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

inline float VectorMaxKernel(const float* x, size_t n) { return ExtremeKernel<true>(x, n); }
inline float VectorMinKernel(const float* x, size_t n) { return ExtremeKernel<false>(x, n); }

struct Cf {
    float re, im;
};

inline Cf Add(Cf a, Cf b) { return {a.re + b.re, a.im + b.im}; }

// The bin by four interleaved complex recurrences from the end of the vector.
inline void GoertzelBinKernel(const float* src, int32_t len, KernelComplex* result, float relFreq)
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
    const float kOffset = __builtin_bit_cast(float, 0x33D6BF95u); // 1.0e-7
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

} // namespace shared
} // namespace
} // namespace kern

#endif
