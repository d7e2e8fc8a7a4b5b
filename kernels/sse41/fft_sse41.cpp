// Real-FFT kernels of path 4: path 2's radix-4 transforms, split and cross stages compiled
// for SSE4.1, with path 4's own constants (two-level split twiddles from 2^19 complex points;
// 16 rows up to complex order 20, 256 from 21, 64 x 64 tiles, rows of up to 2^17 points).
// The plain and tiled bit reversals are the baseline's.
#include "sse41/sse41_kernels.h"

#include "fft/FftInternal.h"
#include "shared/fft_cross_stage.h"
#include "shared/fft_radix4.h"
#include "shared/fft_recursive.h"
#include "shared/fft_split_pairs.h"

namespace kern {

// The template flag picks the direction, false for forward and true for inverse. Nothing is
// checked here, and points is widened to size_t, so a negative count would turn into a huge one.
void ComplexFftForwardSse41(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept
{
    shared::FftComplexNatural<false>(src, dst, static_cast<size_t>(points), tw, bitrev, work);
}

void ComplexFftInverseSse41(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept
{
    shared::FftComplexNatural<true>(src, dst, static_cast<size_t>(points), tw, bitrev, work);
}

void RealSplitForwardSse41(float* z, int32_t points, int32_t /*flag*/, const float* table) noexcept
{
    // The last argument is the size, 524288 complex points, from which the split twiddles are
    // two-level; the inverse below passes the same value, and the two must stay equal.
    shared::FftRealSplitPairs(z, points, table, int64_t{1} << 19);
}

// Unlike the forward split, which works in place on z, this reads packed and writes dst.
void RealSplitInverseSse41(const float* packed, float* dst, int32_t points, int32_t /*flag*/,
                           const float* table) noexcept
{
    shared::FftRealJoinPairs(packed, dst, points, table, int64_t{1} << 19);
}

void FftCrossStageSse41(float* tile, float* /*again*/, int32_t s, int32_t g, const float* tw) noexcept
{
    shared::FftCrossStage<false>(tile, s, g, tw);
}

void FftCrossStageInverseSse41(float* tile, float* /*again*/, int32_t s, int32_t g, const float* tw) noexcept
{
    shared::FftCrossStage<true>(tile, s, g, tw);
}

namespace {

// Compile-time policy for shared::FftRecursive: it has static members only and is never
// instantiated as an object, and both directions share its sizes.
struct PlanSse41 {
    // The result is a power of two: order 20 gives 16 rows of 65536 points, order 21 gives 256
    // rows of 8192.
    static int32_t Split(int32_t m) { return m <= 20 ? 4 : 8; }
    // Stays kTileBits above Split in both ranges (4 + 6 = 10, 8 + 6 = 14), so change the three
    // together.
    static int32_t Tile(int32_t m) { return m <= 20 ? 10 : 14; }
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
    // Calls the kernel directly, bypassing the length check and the shortcuts for factors 1 and 0
    // in VectorScaleInPlaceSse41. The length counts floats, two for each complex point.
    static void Scale(float factor, float* data, int32_t floats) { VectorScaleKernelSse41(factor, data, floats); }
    template <bool kInverse> static void Cross(float* tile, int32_t s, int32_t g, const float* tw)
    {
        // The tile is passed twice only to fill the second pointer parameter, which both stages
        // ignore.
        if (kInverse)
            FftCrossStageInverseSse41(tile, tile, s, g, tw);
        else
            FftCrossStageSse41(tile, tile, s, g, tw);
    }
    static void BitReverseInPlace(float* data, int64_t points, const int32_t* table)
    {
        // The table routines take 32-bit counts, so points must stay below 2^31 here and in the
        // two functions that follow.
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
    // The status is dropped: a null pointer or a byte count below 1 copies nothing and is not
    // reported.
    static void CopyBytes(const void* src, void* dst, int64_t bytes) { CopyBytesSse41(src, dst, bytes); }
};

} // namespace

void ComplexFftRecursiveSse41(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept
{
    shared::FftRecursive<PlanSse41, false>(spec, src, dst, m, work);
}

void ComplexFftInverseRecursiveSse41(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                     float* work) noexcept
{
    shared::FftRecursive<PlanSse41, true>(spec, src, dst, m, work);
}

} // namespace kern
