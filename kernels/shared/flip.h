// Reversal of 32-bit elements, in place and by copy, run unchanged by every path that has
// them (see shared/windows.h for the rules of kernels/shared/). Both move bit patterns
// only: NaN payloads and signed zeros arrive unchanged.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FLIP_H
#define HARMOLITH_KERNELS_SHARED_FLIP_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace shared {

inline uint32_t FlipLoad4(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void FlipStore4(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint64_t FlipLoad8(const void* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void FlipStore8(void* p, uint64_t v) { std::memcpy(p, &v, 8); }
// The two elements of an 8-byte unit exchanged.
inline uint64_t FlipUnit(uint64_t v) { return (v << 32) | (v >> 32); }
inline __m128i FlipVector(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Swaps element pairs (lo, hi) from both ends inward; count pairs.
inline void FlipPairsScalar(unsigned char* lo, unsigned char* hi, size_t count)
{
    for (; count > 0; --count, lo += 4, hi -= 4) {
        const uint32_t a = FlipLoad4(lo), b = FlipLoad4(hi);
        FlipStore4(lo, b);
        FlipStore4(hi, a);
    }
}

// Pairs by 8-byte units: lo on an 8-byte boundary, hi the last unit at the other end.
inline void FlipPairsByUnits(unsigned char* lo, unsigned char* hi, size_t pairs)
{
    for (; pairs >= 2; pairs -= 2, lo += 8, hi -= 8) {
        const uint64_t a = FlipLoad8(lo), b = FlipLoad8(hi);
        FlipStore8(lo, FlipUnit(b));
        FlipStore8(hi, FlipUnit(a));
    }
    // One pair left: the two middle elements, one unit.
    if (pairs == 1)
        FlipStore8(lo, FlipUnit(FlipLoad8(lo)));
}

// Reverses data[0 .. n-1] in place; an odd middle stays.
inline void VectorFlipInPlaceKernel(float* data, size_t n)
{
    unsigned char* lo = reinterpret_cast<unsigned char*>(data);
    unsigned char* hi = lo + 4 * (n - 1);
    size_t pairs = n / 2;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(data);
    if ((n & 1) != 0 || (addr & 3) != 0 || n < 16) {
        FlipPairsScalar(lo, hi, pairs);
        return;
    }
    const size_t head = (16 - (addr & 15)) & 15;
    const size_t endMod = (addr + 4 * n) & 15;
    if (head != endMod) {
        if ((addr & 7) == 4) {
            FlipPairsScalar(lo, hi, 1);
            lo += 4;
            hi -= 4;
            --pairs;
        }
        FlipPairsByUnits(lo, hi - 4, pairs);
        return;
    }
    // Both ends reach a 16-byte boundary after the same number of elements.
    if (endMod & 8) {
        FlipPairsByUnits(lo, hi - 4, 2);
        lo += 8;
        hi -= 8;
        pairs -= 2;
    }
    if (endMod & 4) {
        FlipPairsScalar(lo, hi, 1);
        lo += 4;
        hi -= 4;
        --pairs;
    }
    unsigned char* back = hi - 12; // start of the last aligned block
    for (; pairs >= 8; pairs -= 8, lo += 32, back -= 32) {
        const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
        const __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo + 16));
        const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(back));
        const __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i*>(back - 16));
        _mm_store_si128(reinterpret_cast<__m128i*>(lo), FlipVector(b0));
        _mm_store_si128(reinterpret_cast<__m128i*>(lo + 16), FlipVector(b1));
        _mm_store_si128(reinterpret_cast<__m128i*>(back), FlipVector(a0));
        _mm_store_si128(reinterpret_cast<__m128i*>(back - 16), FlipVector(a1));
    }
    FlipPairsByUnits(lo, back + 8, pairs);
}

// dst[i] = src[n-1-i]; the vectors do not overlap.
inline void VectorFlipKernel(const float* src, float* dst, size_t n)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src + n); // one past the end
    unsigned char* d = reinterpret_cast<unsigned char*>(dst);
    if (n >= 16 && (reinterpret_cast<uintptr_t>(d) & 15) == 0) {
        const bool alignedSource = (reinterpret_cast<uintptr_t>(s) & 15) == 0;
        for (; n >= 16; n -= 16, d += 64, s -= 64) {
            __m128i v[4];
            for (int q = 0; q < 4; ++q) {
                const __m128i* from = reinterpret_cast<const __m128i*>(s - 16 * (q + 1));
                v[q] = alignedSource ? _mm_load_si128(from) : _mm_loadu_si128(from);
            }
            for (int q = 0; q < 4; ++q)
                _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * q), FlipVector(v[q]));
        }
    }
    if (n > 0 && (reinterpret_cast<uintptr_t>(d) & 7) == 4) {
        s -= 4;
        FlipStore4(d, FlipLoad4(s));
        d += 4;
        --n;
    }
    for (; n >= 2; n -= 2, d += 8) {
        s -= 8;
        FlipStore8(d, FlipUnit(FlipLoad8(s)));
    }
    if (n == 1)
        FlipStore4(d, FlipLoad4(s - 4));
}

} // namespace shared
} // namespace
} // namespace kern

#endif
