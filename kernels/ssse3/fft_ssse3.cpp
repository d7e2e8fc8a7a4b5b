// Real-FFT kernels of path 2, and the radix-4 complex kernels that paths 2 and 3 share: the
// iterative transforms (natural-order input through the bit-reversal table, and input
// already bit-reversed), path 2's 16- and 32-point kernels, its forward split and inverse
// pre-split on interleaved pair-swapped tables with SSE3 complex arithmetic, its recursive
// drivers (64 x 64 tiles, rows of up to 2^17 points) and its cross stages.
#include "ssse3/ssse3_kernels.h"

#include "fft/FftInternal.h"
#include "shared/fft_cross_stage.h"
#include "shared/fft_radix4.h"
#include "shared/fft_recursive.h"
#include "ssse3/fft_small.h"
#include "ssse3/ssse3_api.h"

#include <pmmintrin.h>

namespace kern {

// ---- The shared radix-4 kernels ----------------------------------------------------------

void ComplexFftForwardSsse3(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept
{
    shared::FftComplexNatural<false>(src, dst, static_cast<size_t>(points), tw, bitrev, work);
}

void ComplexFftInverseSsse3(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept
{
    shared::FftComplexNatural<true>(src, dst, static_cast<size_t>(points), tw, bitrev, work);
}

void ComplexFftForwardRevInSsse3(float* data, int32_t points, const float* tw, float* work, int32_t mode) noexcept
{
    shared::FftComplexBitReversed<false>(data, static_cast<size_t>(points), tw, work, mode == 1);
}

void ComplexFftInverseRevInSsse3(float* data, int32_t points, const float* tw, float* work, int32_t mode) noexcept
{
    shared::FftComplexBitReversed<true>(data, static_cast<size_t>(points), tw, work, mode == 1);
}

// ---- Path 2's small complex kernels -------------------------------------------------------

void FftComplexSmallKernelSsse3(const float* src, float* dst, int32_t points, const float* factor) noexcept
{
    SmallComplexFft<false>(src, dst, points, factor);
}

void FftComplexSmallInverseKernelSsse3(const float* src, float* dst, int32_t points, const float* factor) noexcept
{
    SmallComplexFft<true>(src, dst, points, factor);
}

// ---- Path 2's real split and pre-split ------------------------------------------------------

namespace {

const __m128 kConjugate =
    _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));

inline __m128 SwapPairs(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); } // two complex swapped
inline __m128 SwapParts(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); } // re <-> im
inline __m128 Conj(__m128 v) { return _mm_xor_ps(v, kConjugate); }
inline __m128 NegateRe(__m128 v) { return _mm_xor_ps(v, SwapParts(kConjugate)); }

// (t.re d.re - t.im d.im, t.re d.im + t.im d.re) for two pairs.
inline __m128 Multiply(__m128 t, __m128 d)
{
    return _mm_addsub_ps(_mm_mul_ps(_mm_moveldup_ps(t), d), _mm_mul_ps(_mm_movehdup_ps(t), SwapParts(d)));
}
// (t.re d.re + t.im d.im, t.re d.im - t.im d.re): d times the conjugate of t.
inline __m128 MultiplyConj(__m128 t, __m128 d)
{
    const __m128 negIm = _mm_xor_ps(_mm_movehdup_ps(t), _mm_set1_ps(-0.0f));
    return _mm_addsub_ps(_mm_mul_ps(_mm_moveldup_ps(t), d), _mm_mul_ps(negIm, SwapParts(d)));
}
// -i v.
inline __m128 MinusI(__m128 v) { return Conj(SwapParts(v)); }

// The pair-swapped table entries of k .. k+3 (stored as k+1, k, k+3, k+2) in natural order.
inline void TableQuad(const float* t, __m128& t01, __m128& t23)
{
    t01 = SwapPairs(_mm_load_ps(t));
    t23 = SwapPairs(_mm_load_ps(t + 4));
}

// Bins k .. k+3 (front) and M-k .. M-k-3 (back, in that order) as pairs.
struct Bins {
    __m128 f01, f23, b01, b23;
};
inline Bins LoadBins(const float* z, int64_t k, int64_t m)
{
    return {_mm_loadu_ps(z + 2 * k), _mm_loadu_ps(z + 2 * k + 4), SwapPairs(_mm_loadu_ps(z + 2 * (m - k - 1))),
            SwapPairs(_mm_loadu_ps(z + 2 * (m - k - 3)))};
}
// The front first: at k = M/2 both hold that bin and the back value wins.
inline void StoreBins(float* z, int64_t k, int64_t m, const Bins& b)
{
    _mm_storeu_ps(z + 2 * k, b.f01);
    _mm_storeu_ps(z + 2 * k + 4, b.f23);
    _mm_storeu_ps(z + 2 * (m - k - 1), SwapPairs(b.b01));
    _mm_storeu_ps(z + 2 * (m - k - 3), SwapPairs(b.b23));
}

// Two-level twiddles w = coarse[n] fine[i] of k .. k+3 (k = 1024 n + i + 1).
inline void LargeTwiddles(const float* table, int64_t k, __m128& w01, __m128& w23)
{
    const int64_t n = (k - 1) / 1024, i = k - 1 - 1024 * n;
    const float* coarse = table + 2048;
    const __m128 c = _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(coarse + 2 * n)));
    __m128 f01, f23;
    TableQuad(table + 2 * i, f01, f23);
    w01 = Multiply(c, f01);
    w23 = Multiply(c, f23);
}

// One-level: X[k] = conj(b) + E, X[M-k] = conj(a - E), E = -i t (a - conj(b)).
inline void SplitPair(__m128 a, __m128 b, __m128 t, __m128& front, __m128& back)
{
    const __m128 bc = Conj(b);
    const __m128 e = MinusI(Multiply(t, _mm_sub_ps(a, bc)));
    front = _mm_add_ps(bc, e);
    back = Conj(_mm_sub_ps(a, e));
}

// Two-level: S = A + conj(B), P = -i w (A - conj(B)), X[k] = S + P, X[M-k] = conj(S - P).
inline void SplitPairLarge(__m128 a, __m128 b, __m128 w, __m128& front, __m128& back)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 ha = _mm_mul_ps(half, a), hb = Conj(_mm_mul_ps(half, b));
    const __m128 s = _mm_add_ps(ha, hb);
    const __m128 p = MinusI(Multiply(w, _mm_sub_ps(ha, hb)));
    front = _mm_add_ps(s, p);
    back = Conj(_mm_sub_ps(s, p));
}

// Pre-split: Z(k) = A + i conj(T) B, Z(M-k) = conj(A - i conj(T) B) with A = a + conj(b),
// B = a - conj(b) and T = (cos, -sin).
inline void JoinPair(__m128 a, __m128 b, __m128 t, __m128& front, __m128& back)
{
    const __m128 bc = Conj(b);
    const __m128 sum = _mm_add_ps(a, bc), diff = _mm_sub_ps(a, bc);
    const __m128 rotated = NegateRe(SwapParts(MultiplyConj(t, diff))); // (Q, P)
    front = _mm_add_ps(sum, rotated);
    back = Conj(_mm_sub_ps(sum, rotated));
}

} // namespace

void RealSplitForwardSsse3(float* z, int32_t points, int32_t /*mode*/, const float* table) noexcept
{
    const int64_t m = points;
    const bool large = m >= (int64_t{1} << 18);
    for (int64_t k = 1; k <= m / 2; k += 4) {
        Bins b = LoadBins(z, k, m);
        __m128 t01, t23;
        if (large)
            LargeTwiddles(table, k, t01, t23);
        else
            TableQuad(table + 2 * (k - 1), t01, t23);
        if (large) {
            SplitPairLarge(b.f01, b.b01, t01, b.f01, b.b01);
            SplitPairLarge(b.f23, b.b23, t23, b.f23, b.b23);
        } else {
            SplitPair(b.f01, b.b01, t01, b.f01, b.b01);
            SplitPair(b.f23, b.b23, t23, b.f23, b.b23);
        }
        StoreBins(z, k, m, b);
    }
}

void RealSplitInverseSsse3(const float* packed, float* dst, int32_t points, int32_t /*flag*/,
                           const float* table) noexcept
{
    const int64_t m = points;
    const bool large = m >= (int64_t{1} << 18);
    for (int64_t k = 1; k <= m / 2; k += 4) {
        Bins b = LoadBins(packed, k, m);
        __m128 t01, t23;
        if (large)
            LargeTwiddles(table, k, t01, t23);
        else
            TableQuad(table + 2 * (k - 1), t01, t23);
        JoinPair(b.f01, b.b01, t01, b.f01, b.b01);
        JoinPair(b.f23, b.b23, t23, b.f23, b.b23);
        StoreBins(dst, k, m, b);
    }
}

// ---- Path 2's recursive drivers ------------------------------------------------------------

namespace {

struct PlanSsse3 {
    static int32_t Split(int32_t m) { return m <= 19 ? 4 : m == 20 ? 6 : 8; }
    static int32_t Tile(int32_t m) { return m <= 19 ? 10 : m == 20 ? 12 : 14; }
    static constexpr int32_t kLeaf = 17;
    static constexpr int32_t kPlainBelow = 19;
    static constexpr int32_t kTileBits = 6;
    static constexpr int32_t kGatherBelow = 23;
    static constexpr int64_t kCopyChunkPoints = int64_t{1} << 23;
    static constexpr bool kCopyThenReverse = false;
    template <bool kInverse> static void Row(float* row, size_t points, const float* tw, float* work)
    {
        shared::FftComplexBitReversed<kInverse>(row, points, tw, work, false);
    }
    static void Scale(float factor, float* data, int32_t floats) { VectorScaleKernelSsse3(factor, data, floats); }
    template <bool kInverse> static void Cross(float* tile, int32_t s, int32_t g, const float* tw)
    {
        if (kInverse)
            FftCrossStageInverseSsse3(tile, tile, s, g, tw);
        else
            FftCrossStageSsse3(tile, tile, s, g, tw);
    }
    static void BitReverseInPlace(float* data, int64_t points, const int32_t* table)
    {
        FftBitReverseInPlace(data, static_cast<int32_t>(points), table);
    }
    static void BitReverseCopy(const float* src, float* dst, int64_t points, const int32_t* table)
    {
        FftBitReverseCopy(src, dst, static_cast<int32_t>(points), table);
    }
    static void TilePermute(float* tile, int64_t points, const int32_t* swaps)
    {
        FftBitReverseSwapList(tile, static_cast<int32_t>(points), swaps);
    }
    static void CopyBytes(const void* src, void* dst, int64_t bytes) { CopyBytesSsse3(src, dst, bytes); }
};

} // namespace

void FftCrossStageSsse3(float* tile, float* /*again*/, int32_t s, int32_t g, const float* tw) noexcept
{
    shared::FftCrossStage<false>(tile, s, g, tw);
}

void FftCrossStageInverseSsse3(float* tile, float* /*again*/, int32_t s, int32_t g, const float* tw) noexcept
{
    shared::FftCrossStage<true>(tile, s, g, tw);
}

void ComplexFftRecursiveSsse3(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept
{
    shared::FftRecursive<PlanSsse3, false>(spec, src, dst, m, work);
}

void ComplexFftInverseRecursiveSsse3(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                     float* work) noexcept
{
    shared::FftRecursive<PlanSsse3, true>(spec, src, dst, m, work);
}

} // namespace kern
