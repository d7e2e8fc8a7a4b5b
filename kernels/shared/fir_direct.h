// The direct-form FIR kernels of the SSSE3 paths and of path 4, compiled into each path's
// unit (see shared/windows.h for the rules of kernels/shared/): form 1 over four shifted
// rows of reversed taps (paths 2 and 3 reduce each accumulator by horizontal adds, path 4
// as (l0 + l2) + (l1 + l3)), form 0 over the broadcast taps with byte-aligned shifts.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FIR_DIRECT_H
#define HARMOLITH_KERNELS_SHARED_FIR_DIRECT_H

#include <pmmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace firdirect {

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Row 0 times X, in increasing position.
inline float DotRow(const float* r, const float* x, int32_t a)
{
    float acc = 0.0f;
    for (int32_t j = 0; j < a; ++j)
        acc = acc + r[j] * x[j];
    return acc;
}

constexpr int32_t kChunkPositions = 68; // 17 vectors of row positions per pass

// The four accumulators' sums in one vector: (l0 + l1) + (l2 + l3) each by horizontal adds,
// or (l0 + l2) + (l1 + l3) when kHalvesFirst.
template <bool kHalvesFirst> inline __m128 Reduce4(__m128 a0, __m128 a1, __m128 a2, __m128 a3)
{
    if (!kHalvesFirst)
        return _mm_hadd_ps(_mm_hadd_ps(a0, a1), _mm_hadd_ps(a2, a3));
    a0 = _mm_add_ps(a0, _mm_movehl_ps(a0, a0));
    a1 = _mm_add_ps(a1, _mm_movehl_ps(a1, a1));
    a2 = _mm_add_ps(a2, _mm_movehl_ps(a2, a2));
    a3 = _mm_add_ps(a3, _mm_movehl_ps(a3, a3));
    const __m128 u01 = _mm_unpacklo_ps(a0, a1), u23 = _mm_unpacklo_ps(a2, a3);
    return _mm_add_ps(_mm_movelh_ps(u01, u23), _mm_movehl_ps(u23, u01));
}

// Form 1: four outputs per group from each aligned input vector and the four rows (row q
// holds r[j] at position q + j), in chunks of 68 positions; the groups end 4 to 7 outputs
// before the end, so every read stays inside X[0 .. n+a-2].
template <bool kHalvesFirst> void DirectRows(const float* rows, const float* x, float* y, int32_t n, int32_t a)
{
    const int32_t rowLength = (a + 6) & ~3;
    int32_t i = 0;
    while (i < n && (!Aligned16(x + i) || n - i < 8)) {
        y[i] = DotRow(rows, x + i, a);
        ++i;
    }
    if (i == n)
        return;
    const int32_t grouped = n - i - ((n - i) % 4 + 4);
    for (int32_t g = 0; g < grouped; g += 4) {
        const float* xg = x + i + g;
        float* yg = y + i + g;
        for (int32_t p0 = 0; p0 < rowLength; p0 += kChunkPositions) {
            const int32_t p1 = p0 + kChunkPositions < rowLength ? p0 + kChunkPositions : rowLength;
            __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
            __m128 acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
            for (int32_t p = p0; p < p1; p += 4) {
                const __m128 v = _mm_load_ps(xg + p);
                acc0 = _mm_add_ps(acc0, _mm_mul_ps(v, _mm_load_ps(rows + p)));
                acc1 = _mm_add_ps(acc1, _mm_mul_ps(v, _mm_load_ps(rows + rowLength + p)));
                acc2 = _mm_add_ps(acc2, _mm_mul_ps(v, _mm_load_ps(rows + 2 * rowLength + p)));
                acc3 = _mm_add_ps(acc3, _mm_mul_ps(v, _mm_load_ps(rows + 3 * rowLength + p)));
            }
            const __m128 sums = Reduce4<kHalvesFirst>(acc0, acc1, acc2, acc3);
            _mm_storeu_ps(yg, p0 == 0 ? sums : _mm_add_ps(_mm_loadu_ps(yg), sums));
        }
    }
    for (int32_t k = i + grouped; k < n; ++k)
        y[k] = DotRow(rows, x + k, a);
}

// The input vector X[b + s] .. X[b + s + 3] from the aligned vectors at b and b + 4.
template <int S> inline __m128 Join(__m128 lo, __m128 hi)
{
    if constexpr (S == 0)
        return lo;
    else
        return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(hi), _mm_castps_si128(lo), 4 * S));
}

template <int S> inline __m128 InputAt(__m128 v0, __m128 v1, __m128 v2)
{
    if constexpr (S < 4)
        return Join<S>(v0, v1);
    else
        return Join<S - 4>(v1, v2);
}

// One block of four outputs of a pass over Count taps: the input vectors at p .. p+Count-1
// (p sits O floats past an aligned address) from two or three aligned loads.
template <int O, int Count> inline __m128 BlockAligned(const float* p, const __m128* h)
{
    const float* b = p - O;
    const __m128 v0 = _mm_load_ps(b), v1 = _mm_load_ps(b + 4);
    __m128 v2 = v1;
    if constexpr (O + Count >= 6)
        v2 = _mm_load_ps(b + 8);
    __m128 sum = _mm_mul_ps(InputAt<O>(v0, v1, v2), h[0]);
    if constexpr (Count > 1)
        sum = _mm_add_ps(sum, _mm_mul_ps(InputAt<O + 1>(v0, v1, v2), h[1]));
    if constexpr (Count > 2)
        sum = _mm_add_ps(sum, _mm_mul_ps(InputAt<O + 2>(v0, v1, v2), h[2]));
    if constexpr (Count > 3)
        sum = _mm_add_ps(sum, _mm_mul_ps(InputAt<O + 3>(v0, v1, v2), h[3]));
    return sum;
}

template <int Count> inline __m128 BlockUnaligned(const float* p, const __m128* h)
{
    __m128 sum = _mm_mul_ps(_mm_loadu_ps(p), h[0]);
    for (int t = 1; t < Count; ++t)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(p + t), h[t]));
    return sum;
}

// One pass of form 0 over the taps h[a-1-m0] .. h[a-m0-Count] (input positions m0 ..
// m0+Count-1) for the m outputs at the 16-byte aligned ys: the first pass stores, the others
// add. xs[-before .. m+a-2] is readable; an aligned load that
// would reach outside takes the unaligned form instead.
template <int O, int Count>
void BroadcastPass(const float* four, int32_t a, const float* xs, int64_t before, float* ys, int32_t m, int32_t m0,
                   bool first)
{
    __m128 h[4];
    float hs[4];
    for (int t = 0; t < Count; ++t) {
        h[t] = _mm_load_ps(four + 4 * static_cast<int64_t>(a - 1 - m0 - t));
        hs[t] = four[4 * static_cast<int64_t>(a - 1 - m0 - t)];
    }
    auto block = [&](int32_t k) {
        const float* p = xs + k + m0;
        __m128 s;
        if constexpr (O >= 0) {
            constexpr int reach = O + Count >= 6 ? 11 : 7; // floats read past the aligned start
            const int64_t start = int64_t{k} + m0 - O, last = int64_t{m} + a - 2;
            if (start >= -before && start + reach <= last)
                s = BlockAligned<O, Count>(p, h);
            else
                s = BlockUnaligned<Count>(p, h);
        } else {
            (void)before;
            s = BlockUnaligned<Count>(p, h);
        }
        _mm_store_ps(ys + k, first ? s : _mm_add_ps(_mm_load_ps(ys + k), s));
    };
    int32_t k = 0;
    for (; k + 16 <= m; k += 16) {
        block(k);
        block(k + 4);
        block(k + 8);
        block(k + 12);
    }
    for (; k + 8 <= m; k += 8) {
        block(k);
        block(k + 4);
    }
    for (; k + 4 <= m; k += 4)
        block(k);
    for (; k < m; ++k) {
        float s = xs[k + m0] * hs[0];
        for (int t = 1; t < Count; ++t)
            s = s + xs[k + m0 + t] * hs[t];
        ys[k] = first ? s : ys[k] + s;
    }
}

template <int O>
void BroadcastPasses(const float* four, int32_t a, const float* xs, int64_t before, float* ys, int32_t m)
{
    switch (a < 4 ? a : 4) {
    case 1: BroadcastPass<O, 1>(four, a, xs, before, ys, m, 0, true); return;
    case 2: BroadcastPass<O, 2>(four, a, xs, before, ys, m, 0, true); return;
    case 3: BroadcastPass<O, 3>(four, a, xs, before, ys, m, 0, true); return;
    default: break;
    }
    BroadcastPass<O, 4>(four, a, xs, before, ys, m, 0, true);
    int32_t m0 = 4;
    for (; m0 + 4 <= a; m0 += 4)
        BroadcastPass<O, 4>(four, a, xs, before, ys, m, m0, false);
    switch (a - m0) {
    case 1: BroadcastPass<O, 1>(four, a, xs, before, ys, m, m0, false); break;
    case 2: BroadcastPass<O, 2>(four, a, xs, before, ys, m, m0, false); break;
    case 3: BroadcastPass<O, 3>(four, a, xs, before, ys, m, m0, false); break;
    default: break;
    }
}

// Form 0, pass by pass over the broadcast taps (tap h[j] at 4j .. 4j+3): each pass adds the
// products of up to four taps to the whole block, with the outputs aligned and the shifted
// input vectors formed by byte-align from aligned loads.
void DirectBroadcast(const float* four, const float* x, float* y, int32_t n, int32_t a)
{
    int32_t i = 0;
    for (; i < n && !Aligned16(y + i); ++i) {
        float acc = 0.0f;
        for (int32_t k = 0; k < a; ++k)
            acc = acc + four[4 * static_cast<int64_t>(a - 1 - k)] * x[i + k];
        y[i] = acc;
    }
    if (i == n)
        return;
    const float* xs = x + i;
    const uintptr_t address = reinterpret_cast<uintptr_t>(xs);
    const int offset = (address & 3) != 0 ? -1 : static_cast<int>((address & 15) / 4);
    switch (offset) {
    case 0: BroadcastPasses<0>(four, a, xs, i, y + i, n - i); return;
    case 1: BroadcastPasses<1>(four, a, xs, i, y + i, n - i); return;
    case 2: BroadcastPasses<2>(four, a, xs, i, y + i, n - i); return;
    case 3: BroadcastPasses<3>(four, a, xs, i, y + i, n - i); return;
    default: BroadcastPasses<-1>(four, a, xs, i, y + i, n - i); return;
    }
}

} // namespace firdirect
} // namespace
} // namespace kern

#endif
