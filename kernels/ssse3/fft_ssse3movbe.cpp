// Real-FFT kernels of path 3 (and of the FIR filters' FFT on paths 2 and 3): its 16- and
// 32-point kernels, its forward split and inverse pre-split on quad-split tables (two-level
// from 2^17 complex points), its own bit reversals, its recursive drivers (32 x 32 tiles,
// rows of up to 2^15 points) and its cross stages. Its radix-4 passes are path 2's.
#include "ssse3/ssse3_kernels.h"

#include "fft/FftInternal.h"
#include "shared/fft_bitreverse.h"
#include "shared/fft_cross_stage.h"
#include "shared/fft_recursive.h"
#include "shared/fft_split.h"
#include "ssse3/fft_small.h"
#include "ssse3/ssse3_api.h"

namespace kern {

void FftComplexSmallKernelSsse3Movbe(const float* src, float* dst, int32_t points, const float* factor) noexcept
{
    // Same template and arguments as path 2's small kernel, so an edit in ssse3/fft_small.h
    // changes both paths.
    SmallComplexFft<false>(src, dst, points, factor);
}

void FftComplexSmallInverseKernelSsse3Movbe(const float* src, float* dst, int32_t points, const float* factor) noexcept
{
    SmallComplexFft<true>(src, dst, points, factor);
}

void RealSplitForwardSsse3Movbe(float* z, int32_t points, int32_t /*mode*/, const float* table) noexcept
{
    // The limit is 2^17 = 131072, and the inverse below passes the same one. The table is
    // quad-split while path 2's split reads interleaved pairs, so a table built for one path
    // cannot be given to the other.
    shared::FftRealSplitQuad(z, points, table, int64_t{1} << 17);
}

void RealSplitInverseSsse3Movbe(const float* packed, float* dst, int32_t points, int32_t /*flag*/,
                                const float* table) noexcept
{
    shared::FftRealJoinQuad(packed, dst, points, table, int64_t{1} << 17);
}

void FftBitReverseInPlaceSsse3Movbe(float* data, int32_t points, const int32_t* table) noexcept
{
    // Uses the shared reversal directly, as the plan's BitReverseInPlace below does, so the
    // stand-alone and recursive transforms of this path reorder data with the same code.
    shared::FftBitReverseInPlace(data, points, table);
}

void FftBitReverseCopySsse3Movbe(const float* src, float* dst, int32_t points, const int32_t* table) noexcept
{
    shared::FftBitReverseCopy(src, dst, points, table);
}

void FftCrossStageSsse3Movbe(float* tile, float* /*again*/, int32_t s, int32_t g, const float* tw) noexcept
{
    shared::FftCrossStage<false>(tile, s, g, tw);
}

void FftCrossStageInverseSsse3Movbe(float* tile, float* /*again*/, int32_t s, int32_t g, const float* tw) noexcept
{
    shared::FftCrossStage<true>(tile, s, g, tw);
}

namespace {

// Path 3's counterpart of PlanSsse3, with the same member names because the same
// shared::FftRecursive template reads them. A member added for the driver must be added to both
// plans.
struct PlanSsse3Movbe {
    // The steps differ from path 2's at one value: m = 21 gives 6 here and 8 there.
    static int32_t Split(int32_t m) { return m <= 19 ? 4 : m <= 21 ? 6 : 8; }
    // There is no middle step, so m = 20 gives 14 where PlanSsse3 gives 12. Tile(m) is therefore
    // not Split(m) + kTileBits here: for m = 19 the two are 10 and 4 + 5 = 9.
    static int32_t Tile(int32_t m) { return m <= 19 ? 10 : 14; }
    static constexpr int32_t kLeaf = 15;
    static constexpr int32_t kPlainBelow = 17;
    static constexpr int32_t kTileBits = 5;
    static constexpr int32_t kGatherBelow = 19;
    // 2^19 = 524288 points, or 4 MiB at 8 bytes per complex point, a sixteenth of path 2's chunk.
    static constexpr int64_t kCopyChunkPoints = int64_t{1} << 19;
    // The opposite of PlanSsse3, so the two paths exercise different branches of the shared
    // driver; test a change to it on both.
    static constexpr bool kCopyThenReverse = true;
    template <bool kInverse> static void Row(float* row, size_t points, const float* tw, float* work)
    {
        // Goes through path 2's exported kernels with mode 0, which they turn into false. The row
        // must arrive bit-reversed, and the cast is harmless for rows of at most 2^15 = 32768
        // points.
        if (kInverse)
            ComplexFftInverseRevInSsse3(row, static_cast<int32_t>(points), tw, work, 0);
        else
            ComplexFftForwardRevInSsse3(row, static_cast<int32_t>(points), tw, work, 0);
    }
    // The length counts floats, not complex points, so 1024 points need 2048.
    static void Scale(float factor, float* data, int32_t floats) { VectorScaleKernelSsse3Movbe(factor, data, floats); }
    template <bool kInverse> static void Cross(float* tile, int32_t s, int32_t g, const float* tw)
    {
        // Calls the shared stage directly, so the unused second tile pointer of the exported
        // wrappers is not needed.
        shared::FftCrossStage<kInverse>(tile, s, g, tw);
    }
    static void BitReverseInPlace(float* data, int64_t points, const int32_t* table)
    {
        // The count stays in 64 bits up to the shared function, unlike in PlanSsse3, which narrows
        // it first.
        shared::FftBitReverseInPlace(data, points, table);
    }
    static void BitReverseCopy(const float* src, float* dst, int64_t points, const int32_t* table)
    {
        shared::FftBitReverseCopy(src, dst, points, table);
    }
    static void TilePermute(float* tile, int64_t points, const int32_t* swaps)
    {
        shared::FftBitReverseSwapList(tile, points, swaps);
    }
    static void CopyBytes(const void* src, void* dst, int64_t bytes) { CopyBytesSsse3Movbe(src, dst, bytes); }
};

} // namespace

void ComplexFftRecursiveSsse3Movbe(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                   float* work) noexcept
{
    // Selecting PlanSsse3Movbe is all that separates this driver from path 2's; the algorithm
    // itself lives in shared/fft_recursive.h.
    shared::FftRecursive<PlanSsse3Movbe, false>(spec, src, dst, m, work);
}

void ComplexFftInverseRecursiveSsse3Movbe(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                          float* work) noexcept
{
    shared::FftRecursive<PlanSsse3Movbe, true>(spec, src, dst, m, work);
}

} // namespace kern
