// The recursive cache-blocked complex FFT of the SSSE3 kernel set and of path 4: one
// algorithm whose constants and kernels come from a plan class of the path (see
// shared/windows.h for the rules of kernels/shared/).
//
// A transform of 2^m points: a bit reversal of the whole array (by the plain table, or by
// square tiles exchanged with their partners through the work buffer), then 2^c rows of
// 2^(m-c) points, each transformed by the path's kernel for bit-reversed input (or, when
// longer than the leaf limit, by the same decomposition one level down), then c/2 radix-4
// stages across the rows, done on tiles of 2^(t-c) columns gathered into the work buffer.
// The scaling, when the FFT record's flag asks for it, follows each leaf row's transform, so every value
// is scaled exactly once.
//
// Plan interface (static members): Split(m), Tile(m); kLeaf, kPlainBelow (tiled reversal
// from this m on), kTileBits (log2 of the tile's side), kGatherBelow (out of place: gather
// tiles from the source below this m, copy whole and permute in place from it),
// kCopyChunkPoints; Row<inverse>(row, points, twiddles, work), Scale(factor, data, floats),
// Cross<inverse>(tile, span, groups, twiddles), BitReverseInPlace(data, points, table),
// BitReverseCopy(src, dst, points, table), TilePermute(tile, points, swap list),
// CopyBytes(src, dst, bytes).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FFT_RECURSIVE_H
#define HARMOLITH_KERNELS_SHARED_FFT_RECURSIVE_H

#include "fft/KernelRecordLayout.h"
#include "shared/fft_bitreverse.h"

#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

// One level of 2^m points already in bit-reversed order, in place; interleaved output only
// at depth 0, block-split for the level above otherwise.
template <typename Plan, bool kInverse>
void FftRecursiveLevel(const SpecView& spec, float* data, int32_t m, int depth, float* work)
{
    const int32_t c = Plan::Split(m), r = m - c, t = Plan::Tile(m);
    const int64_t rows = int64_t{1} << c, length = int64_t{1} << r, width = int64_t{1} << (t - c);
    const bool scale = kInverse ? spec.scaleInverse() : spec.scaleForward();
    const float factor = spec.scaleFactor();
    for (int64_t i = 0; i < rows; ++i) {
        float* row = data + 2 * i * length;
        if (r <= Plan::kLeaf) {
            Plan::template Row<kInverse>(row, static_cast<size_t>(length), spec.twiddleTable(), work);
            if (scale)
                Plan::Scale(factor, row, static_cast<int32_t>(2 * length));
        } else {
            FftRecursiveLevel<Plan, kInverse>(spec, row, r, depth + 1, work);
        }
    }
    // The stages across the rows, a tile of rows x width values at a time; the twiddles are
    // read on from tile to tile.
    const float* tw = spec.levelTwiddleTable(depth);
    for (int64_t f = 0; f < length; f += width) {
        FftTileGather(data + 2 * f, work, length, rows, width);
        for (int32_t j = 0; j < c / 2; ++j) {
            const int64_t s = width << (2 * j), groups = rows >> (2 * (j + 1));
            Plan::template Cross<kInverse>(work, static_cast<int32_t>(s), static_cast<int32_t>(groups), tw);
            tw += groups > 1 ? 6 * s : 2 * s;
        }
        FftTileScatter(data + 2 * f, work, length, rows, width, depth == 0);
    }
}

// The tiled bit reversal: the array as R rows of M/R points, tile t the R x R block of
// columns tR .. tR + R - 1; each tile goes, permuted inside, to its partner's place.
template <typename Plan>
void FftTiledBitReverse(const float* src, float* dst, int32_t m, const int32_t* table, float* work)
{
    const int64_t side = int64_t{1} << Plan::kTileBits, tilePoints = side * side;
    const int64_t points = int64_t{1} << m, stride = points / side, tiles = points / tilePoints;
    const int32_t* swaps = table + tiles;
    float* first = work;
    float* second = work + 2 * tilePoints;
    auto gather = [&](const float* from, float* buf, int64_t tile) {
        FftTileGather(from + 2 * side * tile, buf, stride, side, side);
        Plan::TilePermute(buf, tilePoints, swaps);
    };
    auto scatter = [&](const float* buf, int64_t tile) {
        FftTileScatter(dst + 2 * side * tile, buf, stride, side, side, false);
    };
    if (src != dst && m < Plan::kGatherBelow) {
        for (int64_t t = 0; t < tiles; ++t) {
            gather(src, first, table[t] / side);
            scatter(first, t);
        }
        return;
    }
    if (src != dst) {
        for (int64_t at = 0; at < points; at += Plan::kCopyChunkPoints) {
            const int64_t n = points - at < Plan::kCopyChunkPoints ? points - at : Plan::kCopyChunkPoints;
            Plan::CopyBytes(src + 2 * at, dst + 2 * at, 8 * n);
        }
    }
    for (int64_t t = 0; t < tiles; ++t) {
        const int64_t partner = table[t] / side;
        if (partner < t)
            continue;
        gather(dst, first, t);
        if (partner == t) {
            scatter(first, t);
            continue;
        }
        gather(dst, second, partner);
        scatter(first, partner);
        scatter(second, t);
    }
}

// The transform of 2^m points from src to dst (the same array or not), natural order in and
// out, interleaved.
template <typename Plan, bool kInverse>
void FftRecursive(const FftRealSpec* specRecord, const float* src, float* dst, int32_t m, float* work)
{
    const SpecView spec{specRecord};
    const int32_t* table = spec.bitReverseTable();
    const int64_t points = int64_t{1} << m;
    if (m < Plan::kPlainBelow) {
        if (src == dst) {
            Plan::BitReverseInPlace(dst, points, table);
        } else if (Plan::kCopyThenReverse) {
            Plan::CopyBytes(src, dst, 8 * points);
            Plan::BitReverseInPlace(dst, points, table);
        } else {
            Plan::BitReverseCopy(src, dst, points, table);
        }
    } else {
        FftTiledBitReverse<Plan>(src, dst, m, table, work);
    }
    FftRecursiveLevel<Plan, kInverse>(spec, dst, m, 0, work);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
