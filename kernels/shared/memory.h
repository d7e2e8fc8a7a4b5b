// The byte clear and the 32-bit fill that the baseline and the SSSE3 paths run unchanged
// (see shared/windows.h for the rules of kernels/shared/). Large ranges are written past
// the caches only when they would not fit in them, by the leaf-2 probe of a "GenuineIntel"
// processor (GetStreamingCacheSize, asked again on every call that reaches its threshold).
//
// Thread: any thread; no state beyond the cache size, which cpu.h caches in atomics.
#ifndef HARMOLITH_KERNELS_SHARED_MEMORY_H
#define HARMOLITH_KERNELS_SHARED_MEMORY_H

#include "core/cpu.h"
#include "core/memory.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace shared {

inline void Zero8(unsigned char* p) { std::memset(p, 0, 8); }
inline void Zero4(unsigned char* p) { std::memset(p, 0, 4); }

// n below 16.
inline void ZeroTiny(unsigned char* d, size_t n)
{
    if (n >= 8) {
        Zero8(d);
        Zero8(d + n - 8);
    } else if (n >= 4) {
        Zero4(d);
        Zero4(d + n - 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            d[i] = 0;
    }
}

// n below 64, d aligned to 16.
inline void ZeroBelow64(unsigned char* d, size_t n)
{
    const __m128i z = _mm_setzero_si128();
    while (n >= 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), z);
        d += 16;
        n -= 16;
    }
    ZeroTiny(d, n);
}

inline void Fill4(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Fill8(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Destination on a multiple of 4.
inline void Fill32Aligned4(uint32_t pattern, unsigned char* d, size_t count)
{
    const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
    const uint64_t v2 = (static_cast<uint64_t>(pattern) << 32) | pattern;
    if (count > 262144) {
        while ((reinterpret_cast<uintptr_t>(d) & 15) != 0 && count > 0) {
            Fill4(d, pattern);
            d += 4;
            --count;
        }
        int32_t cache = GetStreamingCacheSize();
        if (cache > 0 && count > static_cast<size_t>(cache) / 4) {
            CountStreamingRun();
            for (; count >= 4; count -= 4, d += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
            _mm_sfence();
        } else {
            for (; count >= 16; count -= 16, d += 64) {
                _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
                _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), v);
                _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), v);
                _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), v);
            }
        }
        for (; count > 0; --count, d += 4)
            Fill4(d, pattern);
        return;
    }
    if (count < 4) {
        if (count == 1) {
            Fill4(d, pattern);
        } else {
            Fill8(d, v2);
            Fill8(d + 4 * count - 8, v2);
        }
        return;
    }
    unsigned char* end = d + 4 * count;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    unsigned char* p = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(d) + 16) & ~uintptr_t{15});
    for (; end - p >= 64; p += 64) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), v);
    }
    for (; end - p >= 16; p += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    // The pattern repeats every 4 bytes and p - d is a multiple of 4, so this overlapping
    // store of the last 16 bytes writes the same values.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), v);
}

inline void* BlockZero(void* dst, size_t n)
{
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (n < 16) {
        ZeroTiny(d, n);
        return dst;
    }
    uintptr_t a = reinterpret_cast<uintptr_t>(d);
    if (a & 1) {
        *d = 0;
        d += 1;
        n -= 1;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        std::memset(d, 0, 2);
        d += 2;
        n -= 2;
    }
    if (reinterpret_cast<uintptr_t>(d) & 4) {
        Zero4(d);
        d += 4;
        n -= 4;
    }
    if (reinterpret_cast<uintptr_t>(d) & 8) {
        Zero8(d);
        d += 8;
        n -= 8;
    }
    if (n == 0)
        return dst;
    if (n < 64) {
        ZeroBelow64(d, n);
        return dst;
    }
    const __m128i z = _mm_setzero_si128();
    if (n > 524288) {
        int32_t cache = GetStreamingCacheSize();
        if (cache > 0 && n >= static_cast<size_t>(cache)) {
            CountStreamingRun();
            for (; n >= 16; n -= 16, d += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d), z);
            _mm_sfence();
            ZeroTiny(d, n);
            return dst;
        }
    }
    for (; n >= 64; n -= 64, d += 64) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), z);
    }
    ZeroBelow64(d, n);
    return dst;
}

inline void* BlockFill32(uint32_t pattern, void* dst, size_t count)
{
    unsigned char* d = static_cast<unsigned char*>(dst);
    uintptr_t a = reinterpret_cast<uintptr_t>(d);
    if (a & 1) {
        for (size_t i = 0; i < count; ++i)
            Fill4(d + 4 * i, pattern);
        return dst;
    }
    if (a & 2) {
        // Two bytes past a multiple of 4: after the first and last element, the 32-bit stores
        // straddle element boundaries, and the pattern with its halves swapped keeps every
        // element equal to the pattern.
        Fill4(d, pattern);
        Fill4(d + 4 * count - 4, pattern);
        pattern = (pattern << 16) | (pattern >> 16);
        d += 2;
        if (--count == 0)
            return dst;
    }
    Fill32Aligned4(pattern, d, count);
    return dst;
}

} // namespace shared
} // namespace
} // namespace kern

#endif
