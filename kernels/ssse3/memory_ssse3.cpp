// Block copy, zero and 32-bit fill of paths 2 and 3 (the zero and the fill are the
// baseline's code), and the merging block copy behind path 2's checked byte copy.
//
// Large ranges are written past the caches only when they would not fit in them: the
// probe reads the leaf-2 descriptors of a "GenuineIntel" processor on every call that
// reaches its threshold.
#include "ssse3/ssse3_kernels.h"

#include "core/cpu.h"
#include "core/memory.h"
#include "shared/block_copy_merge.h"
#include "shared/memory.h"

#include <tmmintrin.h>

#include <cstring>

namespace kern {
namespace {

inline void Copy1(unsigned char* d, const unsigned char* s) { *d = *s; }
inline void Copy2(unsigned char* d, const unsigned char* s) { std::memcpy(d, s, 2); }
inline void Copy4(unsigned char* d, const unsigned char* s) { std::memcpy(d, s, 4); }
inline void Copy8(unsigned char* d, const unsigned char* s) { std::memcpy(d, s, 8); }

// 16 source bytes of any alignment as two 8-byte halves.
inline __m128i LoadHalves(const unsigned char* s)
{
    const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
    return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(s + 8)));
}
inline void StoreAligned(unsigned char* d, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(d), v); }
inline __m128i LoadAligned(const unsigned char* s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s)); }
inline __m128i LoadUnaligned(const unsigned char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }

// ---- BlockCopySsse3 -----------------------------------------------------------------------

// 0 to 15 bytes: 8 and 4 by the bits of the count, then the last 1 to 3 from the top down.
inline void CopyTail15(const unsigned char* s, unsigned char* d, size_t n)
{
    if (n & 8) {
        Copy8(d, s);
        s += 8;
        d += 8;
    }
    if (n & 4) {
        Copy4(d, s);
        s += 4;
        d += 4;
    }
    for (size_t k = n & 3; k > 0; --k)
        Copy1(d + k - 1, s + k - 1);
}

// Fewer than 128 bytes to a 16-byte aligned destination.
inline void CopyBelow128(const unsigned char* s, unsigned char* d, size_t n)
{
    for (size_t piece = 64; piece >= 16; piece /= 2) {
        if (n & piece) {
            for (size_t off = 0; off < piece; off += 16)
                StoreAligned(d + off, LoadHalves(s + off));
            s += piece;
            d += piece;
        }
    }
    CopyTail15(s, d, n & 15);
}

template <bool kAlignedSource> inline void CopyBlocks128(const unsigned char*& s, unsigned char*& d, size_t& n)
{
    for (; n >= 128; n -= 128, s += 128, d += 128) {
        __m128i v[8];
        for (int q = 0; q < 8; ++q)
            v[q] = kAlignedSource ? LoadAligned(s + 16 * q) : LoadHalves(s + 16 * q);
        for (int q = 0; q < 8; ++q)
            StoreAligned(d + 16 * q, v[q]);
    }
}

// The probe of the leaf-2 descriptors: the size of the largest listed cache of 512 KiB or
// more, or -1.
inline int64_t ProbeCacheSizeLeaf2() { return GetStreamingCacheSize(); }

} // namespace

void* BlockCopySsse3(const void* src, void* dst, size_t n) noexcept
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (n < 16) {
        CopyTail15(s, d, n);
        return dst;
    }
    if (reinterpret_cast<uintptr_t>(d) & 1) {
        Copy1(d, s);
        ++s, ++d, --n;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        Copy2(d, s);
        s += 2, d += 2, n -= 2;
    }
    if (reinterpret_cast<uintptr_t>(d) & 4) {
        Copy4(d, s);
        s += 4, d += 4, n -= 4;
    }
    if (reinterpret_cast<uintptr_t>(d) & 8) {
        Copy8(d, s);
        s += 8, d += 8, n -= 8;
    }
    if (n > 131072) {
        const int64_t cache = ProbeCacheSizeLeaf2();
        if (cache > 0 && static_cast<int64_t>(n) > cache / 2) {
            CountStreamingRun();
            for (; n >= 16; n -= 16, s += 16, d += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d), LoadHalves(s));
            _mm_sfence();
            CopyTail15(s, d, n);
            return dst;
        }
    }
    if ((reinterpret_cast<uintptr_t>(s) & 15) == 0)
        CopyBlocks128<true>(s, d, n);
    else
        CopyBlocks128<false>(s, d, n);
    CopyBelow128(s, d, n);
    return dst;
}

// ---- BlockZeroSsse3, FillWord32Ssse3: the baseline's code (shared/memory.h) ----------------

void* BlockZeroSsse3(void* dst, size_t n) noexcept { return shared::BlockZero(dst, n); }

void* FillWord32Ssse3(uint32_t pattern, void* dst, size_t count) noexcept
{
    return shared::BlockFill32(pattern, dst, count);
}

// ---- BlockCopyMergeSsse3 (shared/block_copy_merge.h) --------------------------------------

void* BlockCopyMergeSsse3(const void* src, void* dst, size_t n) noexcept { return merge::BlockCopyMerge(src, dst, n); }

} // namespace kern
