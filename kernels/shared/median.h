// The running window of the median filter for masks of 11 and more, run unchanged by every
// path (see shared/windows.h for the rules of kernels/shared/).
//
// The window is kept twice: sorted, and in arrival order as a ring whose position names the
// oldest value. Each step takes the oldest value out of the sorted copy, puts the new one in
// by shifting its neighbours, and reads the median off the middle. The order is the usual
// one with NaNs above everything, so a NaN sample takes a place at the top and leaves it
// again without disordering the window, and the outgoing value is found by its bit pattern,
// so the search always ends inside the window (an equality test never matches a NaN, and
// -0 and +0 compare equal).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_MEDIAN_H
#define HARMOLITH_KERNELS_SHARED_MEDIAN_H

#include <kernels/kernels.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kern {

float* AllocFloatBuffer(int64_t count) noexcept;
void FreeAligned32(void* block) noexcept;

namespace {
namespace shared {

inline bool MedianLess(float a, float b) { return !__builtin_isnan(a) && (__builtin_isnan(b) || a < b); }

// Stable ascending sort of v[0 .. n-1] by MedianLess, with tmp[0 .. n-1] as scratch: the
// order a bubble sort that swaps only a strictly greater left neighbour gives, in n log n.
inline void SortWindowStable(float* v, float* tmp, size_t n)
{
    float* from = v;
    float* to = tmp;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = lo + width < n ? lo + width : n;
            const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                to[k++] = MedianLess(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        float* t = from;
        from = to;
        to = t;
    }
    if (from != v)
        for (size_t k = 0; k < n; ++k)
            v[k] = from[k];
}

// Value j of the first window of c: x[0] for the h positions before the vector, then the
// vector, then its last value repeated.
inline float MedianFirstWindowValue(const float* x, size_t n, size_t h, size_t j)
{
    if (j < h)
        return x[0];
    return j - h < n ? x[j - h] : x[n - 1];
}

// Median of the odd mask c (c >= 11) over x[0 .. n-1] in place, n >= 3, both ends
// replicated. StatusAllocFailed (x unchanged) when the window cannot be had.
inline int32_t MedianRunningWindow(float* x, size_t n, size_t c)
{
    const size_t h = c / 2;
    const size_t padded = (c + 7) & ~size_t{7};
    if (padded > static_cast<size_t>(INT64_MAX) / 8)
        return StatusAllocFailed;
    float* block = AllocFloatBuffer(static_cast<int64_t>(2 * padded));
    if (!block)
        return StatusAllocFailed;
    float* sorted = block;
    float* ring = block + padded;
    for (size_t j = 0; j < c; ++j)
        sorted[j] = MedianFirstWindowValue(x, n, h, j);
    // The ring serves as the sort's scratch and is filled afterwards; nothing of x has been
    // written yet.
    SortWindowStable(sorted, ring, c);
    size_t in = 0;
    for (size_t j = 0; j < c; ++j) {
        ring[j] = MedianFirstWindowValue(x, n, h, j);
        if (j >= h && j - h < n)
            ++in;
    }
    size_t pos = 0, out = 1;
    auto slide = [&](float incoming) {
        const uint32_t oldBits = __builtin_bit_cast(uint32_t, ring[pos]);
        size_t k = 0;
        while (k + 1 < c && __builtin_bit_cast(uint32_t, sorted[k]) != oldBits)
            ++k;
        ring[pos] = incoming;
        if (MedianLess(incoming, sorted[k])) {
            while (k > 0 && MedianLess(incoming, sorted[k - 1])) {
                sorted[k] = sorted[k - 1];
                --k;
            }
        } else {
            while (k + 1 < c && MedianLess(sorted[k + 1], incoming)) {
                sorted[k] = sorted[k + 1];
                ++k;
            }
        }
        sorted[k] = incoming;
        x[out++] = sorted[h];
        pos = pos + 1 == c ? 0 : pos + 1;
    };
    // The input position runs h ahead of the output, so every value is read before its
    // place is written.
    for (; in <= n - 1; ++in)
        slide(x[in]);
    while (out < n - 1)
        slide(x[n - 1]);
    FreeAligned32(block);
    return StatusOk;
}

} // namespace shared
} // namespace
} // namespace kern

#endif
