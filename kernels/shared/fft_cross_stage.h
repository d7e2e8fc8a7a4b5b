// One radix-4 stage across the rows of a tile of the recursive FFT (paths 2 to 4 each
// build their own instance; see shared/windows.h for the rules of kernels/shared/). The
// results are bit for bit those of the baseline's column stages.
//
// The tile is block-split; butterflies combine the values x, x + s, x + 2s, x + 3s of each
// of g groups of 4s values. With g >= 2 the twiddles are 24 floats per four butterflies
// (W1, W2, W3), the same for every group. With g = 1 (the last stage) only the first half
// of the butterflies has stored twiddles, 16 floats per four (W1, W2); the second half uses
// W1 e^(-i pi/4) and W2 (-i) formed from those of x - s/2.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FFT_CROSS_STAGE_H
#define HARMOLITH_KERNELS_SHARED_FFT_CROSS_STAGE_H

#include "shared/fft_radix4.h"

namespace kern {
namespace {
namespace shared {

template <bool kInverse> inline void FftCrossStageLast(float* tile, size_t s, const float* tw)
{
    const __m128 r = _mm_set1_ps(__builtin_bit_cast(float, 0x3F3504F3u)); // the float nearest sqrt(1/2)
    for (int half = 0; half < 2; ++half) {
        for (size_t q = 0; q < s / 8; ++q) {
            const float* t = tw + 16 * q;
            __m128 w1r = _mm_load_ps(t), w1i = _mm_load_ps(t + 4);
            __m128 w2r = _mm_load_ps(t + 8), w2i = _mm_load_ps(t + 12);
            if (half == 1) {
                const __m128 r1 = _mm_mul_ps(_mm_add_ps(w1r, w1i), r);
                const __m128 i1 = _mm_mul_ps(_mm_sub_ps(w1i, w1r), r);
                w1r = r1;
                w1i = i1;
                const __m128 r2 = w2i, i2 = _mm_sub_ps(_mm_setzero_ps(), w2r);
                w2r = r2;
                w2i = i2;
            }
            const size_t x = half * (s / 2) + 4 * q;
            float* p0 = tile + 2 * x;
            float* p1 = p0 + 2 * s;
            float* p2 = p1 + 2 * s;
            float* p3 = p2 + 2 * s;
            const FftQuad b0 = FftLoadQuad(p0);
            const FftQuad c1 = FftQuadMul<kInverse>(FftLoadQuad(p1), w2r, w2i);
            const FftQuad b2 = FftLoadQuad(p2);
            const FftQuad e = FftQuadMul<kInverse>(FftLoadQuad(p3), w2r, w2i);
            const FftQuad big = FftQuadMul<kInverse>(FftQuadAdd(b2, e), w1r, w1i);
            const FftQuad small = FftQuadMul<kInverse>(FftQuadSub(b2, e), w1r, w1i);
            const FftQuad sp = FftQuadAdd(b0, c1), sm = FftQuadSub(b0, c1);
            FftStoreQuad(p0, FftQuadAdd(sp, big));
            FftStoreQuad(p2, FftQuadSub(sp, big));
            if (!kInverse) {
                FftStoreQuad(p1, {_mm_add_ps(sm.re, small.im), _mm_sub_ps(sm.im, small.re)});
                FftStoreQuad(p3, {_mm_sub_ps(sm.re, small.im), _mm_add_ps(sm.im, small.re)});
            } else {
                FftStoreQuad(p1, {_mm_sub_ps(sm.re, small.im), _mm_add_ps(sm.im, small.re)});
                FftStoreQuad(p3, {_mm_add_ps(sm.re, small.im), _mm_sub_ps(sm.im, small.re)});
            }
        }
    }
}

// The stage of span s (in tile values) over g groups; g = 1 is the last stage, g <= 0
// does nothing.
template <bool kInverse> inline void FftCrossStage(float* tile, int32_t s, int32_t g, const float* tw)
{
    if (g <= 0)
        return;
    if (g == 1)
        FftCrossStageLast<kInverse>(tile, static_cast<size_t>(s), tw);
    else
        FftRadix4Pass<kInverse>(tile, tile, static_cast<size_t>(s), static_cast<size_t>(g), tw, false);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
