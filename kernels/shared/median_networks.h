// The fixed min/max networks of the median filter for masks 3, 5, 7 and 9 (odd mask c,
// h = c / 2), in place with both ends replicated, for the SSSE3 and later paths (see
// shared/windows.h for the rules of kernels/shared/). Needs SSSE3 (byte-alignment merges).
//
// Min and max follow the processor's rule for ordered values (the second operand of an
// equal pair). With kKeys the vector bodies compare FloatOrderKey forms of the values as
// signed integers instead (path 3), which orders -0 below +0 and otherwise gives the same
// results. NaNs count as larger than every number, as in the running window and on the
// baseline, so every output is a median of its window: a block holding a NaN, and every
// scalar step, take the NaN-aware forms.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_MEDIAN_NETWORKS_H
#define HARMOLITH_KERNELS_SHARED_MEDIAN_NETWORKS_H

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kern {
namespace {
namespace shared {

struct ScalarMinMax {
    static float Min(float a, float b) { return a != a ? b : b != b ? a : (a < b ? a : b); }
    static float Max(float a, float b) { return b != b ? b : a != a ? a : (a > b ? a : b); }
};
// The processor's min and max, but a NaN operand loses Min and wins Max.
struct NanLargestMinMax {
    static __m128i Pick(__m128 mask, __m128 a, __m128 b)
    {
        return _mm_castps_si128(_mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)));
    }
    static __m128i Min(__m128i a, __m128i b)
    {
        const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
        const __m128 na = _mm_cmpunord_ps(fa, fa), nb = _mm_cmpunord_ps(fb, fb);
        const __m128 m = _mm_castsi128_ps(Pick(nb, fa, _mm_min_ps(fa, fb)));
        return Pick(na, fb, m);
    }
    static __m128i Max(__m128i a, __m128i b)
    {
        const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
        const __m128 na = _mm_cmpunord_ps(fa, fa), nb = _mm_cmpunord_ps(fb, fb);
        const __m128 m = _mm_castsi128_ps(Pick(na, fa, _mm_max_ps(fa, fb)));
        return Pick(nb, fb, m);
    }
};
struct VectorMinMax {
    static __m128i Min(__m128i a, __m128i b)
    {
        return _mm_castps_si128(_mm_min_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b)));
    }
    static __m128i Max(__m128i a, __m128i b)
    {
        return _mm_castps_si128(_mm_max_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b)));
    }
};
struct KeyMinMax {
    static __m128i Min(__m128i a, __m128i b)
    {
        const __m128i gt = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
    }
    static __m128i Max(__m128i a, __m128i b)
    {
        const __m128i gt = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
    }
};

// (bits AND 0x7FFFFFFF) XOR (bits >> 31): signed order of keys is the order of the values,
// -0 below +0; the transform is its own inverse.
inline __m128i FloatOrderKey(__m128i v)
{
    return _mm_xor_si128(_mm_and_si128(v, _mm_set1_epi32(0x7FFFFFFF)), _mm_srai_epi32(v, 31));
}

template <typename Ops, typename T> inline T Med3(T a, T b, T c)
{
    return Ops::Min(Ops::Max(a, b), Ops::Max(Ops::Min(a, b), c));
}

// The network of mask 2h+1 over the window w[0 .. 2h] (w[h] the centre).
template <typename Ops, typename T> inline T MedianNetwork(int h, const T* w)
{
    switch (h) {
    case 1: return Med3<Ops>(w[0], w[1], w[2]);
    case 2: {
        const T lo = Ops::Max(Ops::Min(w[0], w[1]), Ops::Min(w[2], w[4]));
        const T hi = Ops::Min(Ops::Max(w[0], w[1]), Ops::Max(w[2], w[4]));
        return Med3<Ops>(lo, w[3], hi);
    }
    case 3: {
        const T l1 = Ops::Min(w[0], w[1]), h1 = Ops::Max(w[0], w[1]);
        const T l2 = Ops::Min(w[2], w[3]), h2 = Ops::Max(w[2], w[3]);
        const T l3 = Ops::Min(w[4], w[5]), h3 = Ops::Max(w[4], w[5]);
        const T lo = Ops::Max(Med3<Ops>(l1, l2, l3), Ops::Min(Ops::Min(h1, h2), h3));
        const T hi = Ops::Min(Ops::Max(Ops::Max(l1, l2), l3), Med3<Ops>(h1, h2, h3));
        return Med3<Ops>(lo, w[6], hi);
    }
    default: {
        // Triples (x-4, x-3, x-2), (x0, x+1, x+2), (x-1, x+3, x+4), each sorted.
        auto sort3 = [](T a, T b, T c, T& lo, T& mid, T& hi) {
            const T mn = Ops::Min(a, b), mx = Ops::Max(a, b);
            lo = Ops::Min(mn, c);
            hi = Ops::Max(mx, c);
            mid = Ops::Max(mn, Ops::Min(mx, c));
        };
        T lo1, mid1, hi1, lo2, mid2, hi2, lo3, mid3, hi3;
        sort3(w[0], w[1], w[2], lo1, mid1, hi1);
        sort3(w[4], w[5], w[6], lo2, mid2, hi2);
        sort3(w[3], w[7], w[8], lo3, mid3, hi3);
        return Med3<Ops>(Ops::Max(Ops::Max(lo1, lo2), lo3), Med3<Ops>(mid1, mid2, mid3),
                         Ops::Min(Ops::Min(hi1, hi2), hi3));
    }
    }
}

// Outputs from .. to-1 one at a time, reading every input before its place is written;
// inputs at or below index 0 read x[0], at or above n-1 read x[n-1] (neither is written).
inline void MedianScalarSpan(float* x, size_t n, int h, size_t from, size_t to)
{
    auto in = [&](ptrdiff_t j) {
        return x[j <= 0 ? 0 : (static_cast<size_t>(j) >= n ? n - 1 : static_cast<size_t>(j))];
    };
    float w[9];
    for (int j = 0; j <= 2 * h; ++j)
        w[j] = in(static_cast<ptrdiff_t>(from) + j - h);
    for (size_t i = from; i < to; ++i) {
        const float out = MedianNetwork<ScalarMinMax>(h, w);
        const float next = in(static_cast<ptrdiff_t>(i) + h + 1);
        x[i] = out;
        for (int j = 0; j < 2 * h; ++j)
            w[j] = w[j + 1];
        w[2 * h] = next;
    }
}

// Block of the four values at q (q 16-byte aligned in x), the positions past the end
// holding x[n-1].
inline __m128i MedianLoadBlock(const float* x, size_t n, size_t q)
{
    if (q + 3 < n)
        return _mm_load_si128(reinterpret_cast<const __m128i*>(x + q));
    alignas(16) float t[4];
    for (size_t k = 0; k < 4; ++k)
        t[k] = q + k < n ? x[q + k] : x[n - 1];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

inline bool MedianAnyNaN(__m128i a, __m128i b, __m128i c)
{
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b), fc = _mm_castsi128_ps(c);
    const __m128 un = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(fa, fa), _mm_cmpunord_ps(fb, fb)), _mm_cmpunord_ps(fc, fc));
    return _mm_movemask_ps(un) != 0;
}

// The window of block p from the blocks before, at and after it, as seen by Ops.
template <typename Ops> inline __m128i MedianBlock(int h, __m128i prev, __m128i cur, __m128i next, bool keys)
{
    if (keys) {
        prev = FloatOrderKey(prev);
        cur = FloatOrderKey(cur);
        next = FloatOrderKey(next);
    }
    __m128i w[9];
    w[4] = cur;
    w[3] = _mm_alignr_epi8(cur, prev, 12);
    w[2] = _mm_alignr_epi8(cur, prev, 8);
    w[1] = _mm_alignr_epi8(cur, prev, 4);
    w[0] = prev;
    w[5] = _mm_alignr_epi8(next, cur, 4);
    w[6] = _mm_alignr_epi8(next, cur, 8);
    w[7] = _mm_alignr_epi8(next, cur, 12);
    w[8] = next;
    const __m128i out = MedianNetwork<Ops>(h, w + 4 - h);
    return keys ? FloatOrderKey(out) : out;
}

// The network of mask 2h+1 (h = 1 .. 4) over x[0 .. n-1] in place, n >= 3.
template <bool kKeys> inline void MedianFixedNetwork(float* x, size_t n, int h)
{
    using Ops = typename std::conditional<kKeys, KeyMinMax, VectorMinMax>::type;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(x);
    // Output 0 and output n-1 keep their values (h + 1 of the window values are the end).
    if ((addr & 3) != 0) {
        MedianScalarSpan(x, n, h, 1, n - 1);
        return;
    }
    const size_t offset = (addr >> 2) & 3;
    const size_t first = offset == 0 ? 4 : 4 - offset; // first 16-byte aligned index >= 1
    if (first >= n - 1) {
        MedianScalarSpan(x, n, h, 1, n - 1);
        return;
    }
    // The block before the first vector block, taken before the head writes over it.
    alignas(16) float before[4];
    for (size_t k = 0; k < 4; ++k)
        before[k] = first + k >= 4 ? x[first + k - 4] : x[0];
    MedianScalarSpan(x, n, h, 1, first);
    __m128i prev = _mm_load_si128(reinterpret_cast<const __m128i*>(before));
    __m128i cur = MedianLoadBlock(x, n, first);
    for (size_t p = first; p + 1 < n; p += 4) {
        // Inputs at and after p + 4 are still unwritten; those before p come from registers.
        const __m128i next = MedianLoadBlock(x, n, p + 4);
        const __m128i out = MedianAnyNaN(prev, cur, next) ? MedianBlock<NanLargestMinMax>(h, prev, cur, next, false)
                                                          : MedianBlock<Ops>(h, prev, cur, next, kKeys);
        if (p + 3 < n - 1) {
            _mm_store_si128(reinterpret_cast<__m128i*>(x + p), out);
        } else {
            alignas(16) float t[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(t), out);
            for (size_t k = 0; p + k < n - 1; ++k)
                x[p + k] = t[k];
        }
        prev = cur;
        cur = next;
    }
}

} // namespace shared
} // namespace
} // namespace kern

#endif
