// The 16- and 32-point complex DFTs of orders 5 and 6 of paths 2 and 3, compiled into each
// path's unit (internal linkage): the radix-4 kernel of shared/fft_radix4.h on constant
// tables taken, as a spec's are, from the sine table of 1024 points.
//
// Thread: any thread; constant tables; the caller's buffers only.
#ifndef HARMOLITH_KERNELS_SSSE3_FFT_SMALL_H
#define HARMOLITH_KERNELS_SSSE3_FFT_SMALL_H

#include "shared/fft_radix4.h"
#include "ssse3/sine1024.h"

#include <cstdint>

namespace kern {
namespace {

struct SmallFftTables {
    alignas(32) float tw16[24]; // the span-4 record of 16 points
    alignas(32) float tw32[24 + 32]; // the span-4 record and the radix-2 record of 32 points
    int32_t bitrev16[4];
    int32_t bitrev32[8];
};

// cos and -sin of 2 pi a / 32 from sin(2 pi i / 1024), each the nearest float, by the
// quarter-wave reading rule; a negated zero is +0.
constexpr float SmallSine(int i) { return kSine1024Table[i]; }
constexpr void SmallTwiddle(int a, int f, float& re, float& im)
{
    const int q = a * 1024 / f, quarter = 256;
    float c = 0, s = 0;
    if (q <= quarter) {
        c = SmallSine(quarter - q);
        s = SmallSine(q);
    } else if (q <= 2 * quarter) {
        c = 0.0f - SmallSine(q - quarter);
        s = SmallSine(2 * quarter - q);
    } else {
        c = 0.0f - SmallSine(3 * quarter - q);
        s = 0.0f - SmallSine(q - 2 * quarter);
    }
    re = c;
    im = 0.0f - s;
}
constexpr int SmallReverse(int x, int bits)
{
    int r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((x >> i) & 1) << (bits - 1 - i);
    return r;
}
constexpr SmallFftTables MakeSmallFftTables()
{
    SmallFftTables t{};
    for (int p = 1; p <= 3; ++p)
        for (int k = 0; k < 4; ++k) {
            SmallTwiddle(k * p, 16, t.tw16[8 * (p - 1) + k], t.tw16[8 * (p - 1) + 4 + k]);
            SmallTwiddle(k * p, 16, t.tw32[8 * (p - 1) + k], t.tw32[8 * (p - 1) + 4 + k]);
        }
    for (int k = 0; k < 16; ++k)
        SmallTwiddle(k, 32, t.tw32[24 + 8 * (k / 4) + k % 4], t.tw32[24 + 8 * (k / 4) + 4 + k % 4]);
    for (int i = 0; i < 4; ++i)
        t.bitrev16[i] = 2 * SmallReverse(i, 2);
    for (int i = 0; i < 8; ++i)
        t.bitrev32[i] = 2 * SmallReverse(i, 3);
    return t;
}
constexpr SmallFftTables kSmallFftTables = MakeSmallFftTables();

// The DFT (or unnormalised inverse) of 16 or 32 points, src to dst (in place allowed); a
// non-null factor scales the operands of the last butterfly level (16 points) or the
// results (32 points).
template <bool kInverse> inline void SmallComplexFft(const float* src, float* dst, int32_t points, const float* factor)
{
    alignas(32) float work[64];
    if (points == 16) {
        shared::FftFirstPassGather<kInverse>(src, work, 16, kSmallFftTables.bitrev16);
        if (factor != nullptr) {
            const __m128 f = _mm_set1_ps(*factor);
            for (int i = 0; i < 32; i += 4)
                _mm_store_ps(work + i, _mm_mul_ps(_mm_load_ps(work + i), f));
        }
        shared::FftRadix4Pass<kInverse>(work, dst, 4, 1, kSmallFftTables.tw16, true);
        return;
    }
    shared::FftComplexNatural<kInverse>(src, dst, 32, kSmallFftTables.tw32, kSmallFftTables.bitrev32, work);
    if (factor != nullptr)
        for (int i = 0; i < 64; ++i)
            dst[i] = dst[i] * *factor;
}

} // namespace
} // namespace kern

#endif
