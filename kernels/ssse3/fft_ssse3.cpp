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
#include "shared/fft_split_pairs.h"
#include "ssse3/fft_small.h"
#include "ssse3/ssse3_api.h"

namespace kern {

// ---- The shared radix-4 kernels ----------------------------------------------------------

void ComplexFftForwardSsse3(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept
{
    // The direction is a template argument, so this kernel and ComplexFftInverseSsse3 share one
    // body in shared/fft_radix4.h. The bit-reversal table is needed only in this pair, since the
    // RevIn kernels take data that is already reordered.
    shared::FftComplexNatural<false>(src, dst, static_cast<size_t>(points), tw, bitrev, work);
}

void ComplexFftInverseSsse3(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept
{
    shared::FftComplexNatural<true>(src, dst, static_cast<size_t>(points), tw, bitrev, work);
}

void ComplexFftForwardRevInSsse3(float* data, int32_t points, const float* tw, float* work, int32_t mode) noexcept
{
    // Only mode 1 turns the last argument into true; 0, 2 or a negative value all act as false.
    // The plans' Row functions use the false setting, so a change to its meaning reaches the
    // recursive transforms of both paths.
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

// ---- Path 2's real split and pre-split (shared/fft_split_pairs.h) -------------------------

void RealSplitForwardSsse3(float* z, int32_t points, int32_t /*mode*/, const float* table) noexcept
{
    // The last argument is a size limit of 2^18 = 262144, twice the 131072 that path 3 passes to
    // its own split. The inverse below must keep the same limit, because both directions read
    // tables of one layout. The unnamed mode has no effect here.
    shared::FftRealSplitPairs(z, points, table, int64_t{1} << 18);
}

void RealSplitInverseSsse3(const float* packed, float* dst, int32_t points, int32_t /*flag*/,
                           const float* table) noexcept
{
    shared::FftRealJoinPairs(packed, dst, points, table, int64_t{1} << 18);
}

// ---- Path 2's recursive drivers ------------------------------------------------------------

namespace {

// Compile-time policy for shared::FftRecursive: it holds no data, only tuning figures and static
// hooks. Both directions use this one plan, with the direction passed separately as a template
// argument.
struct PlanSsse3 {
    // In this plan Split and Tile move together: Tile(m) is Split(m) + kTileBits for every m. For
    // m = 19 that is 4 + 6 = 10, for m = 20 it is 6 + 6 = 12, and from 21 on it is 8 + 6 = 14.
    // Change one and the other has to follow to keep the relation.
    static int32_t Split(int32_t m) { return m <= 19 ? 4 : m == 20 ? 6 : 8; }
    static int32_t Tile(int32_t m) { return m <= 19 ? 10 : m == 20 ? 12 : 14; }
    static constexpr int32_t kLeaf = 17;
    static constexpr int32_t kPlainBelow = 19;
    static constexpr int32_t kTileBits = 6;
    static constexpr int32_t kGatherBelow = 23;
    // 2^23 = 8388608 points, which is 64 MiB at 8 bytes per single-precision complex point.
    static constexpr int64_t kCopyChunkPoints = int64_t{1} << 23;
    static constexpr bool kCopyThenReverse = false;
    // The row must already be in bit-reversed order. The closing false matches what the RevIn
    // kernels pass for mode 0.
    template <bool kInverse> static void Row(float* row, size_t points, const float* tw, float* work)
    {
        shared::FftComplexBitReversed<kInverse>(row, points, tw, work, false);
    }
    static void Scale(float factor, float* data, int32_t floats) { VectorScaleKernelSsse3(factor, data, floats); }
    template <bool kInverse> static void Cross(float* tile, int32_t s, int32_t g, const float* tw)
    {
        // Both kernels are defined further down, yet these calls do not depend on kInverse, so
        // their declarations must come before this template, from an included header. The tile is
        // passed twice only to fill the unused second parameter.
        if (kInverse)
            FftCrossStageInverseSsse3(tile, tile, s, g, tw);
        else
            FftCrossStageSsse3(tile, tile, s, g, tw);
    }
    static void BitReverseInPlace(float* data, int64_t points, const int32_t* table)
    {
        // The count is narrowed from 64 to 32 bits, so it must not exceed 2^31 - 1: 2^30 points
        // still fit, 2^31 would not. BitReverseCopy and TilePermute have the same limit.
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

// Works in place on the first pointer; the second is unnamed and never read, so passing a
// different buffer there would not redirect the output.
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
    // The plan and the direction are fixed at compile time, so the forward and inverse drivers are
    // separate instantiations that differ only in the bool.
    shared::FftRecursive<PlanSsse3, false>(spec, src, dst, m, work);
}

void ComplexFftInverseRecursiveSsse3(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                     float* work) noexcept
{
    shared::FftRecursive<PlanSsse3, true>(spec, src, dst, m, work);
}

} // namespace kern
