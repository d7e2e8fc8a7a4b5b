// The merging block copy: path 2's checked byte copy and path 4's block copy run this one
// algorithm, each compiled into its path's unit (see shared/windows.h for the rules of
// kernels/shared/).
//
// Below 64 bytes the copy moves pieces by the bits of the count; above, it aligns the
// destination, then copies aligned blocks (the direction chosen by the low address bits so
// that loads do not alias the stores' 4 KiB pages), merges shifted source blocks for sources
// 4, 8 or 12 bytes off, and from 1 MiB on streams past the caches when the copy fills half
// the largest cache of a "GenuineIntel" processor's leaf-2 descriptors.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_BLOCK_COPY_MERGE_H
#define HARMOLITH_KERNELS_SHARED_BLOCK_COPY_MERGE_H

#include "core/cpu.h"
#include "core/memory.h"

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace merge {

inline void Copy1(unsigned char* d, const unsigned char* s) { *d = *s; }
inline void Copy4(unsigned char* d, const unsigned char* s) { std::memcpy(d, s, 4); }
inline void Copy8(unsigned char* d, const unsigned char* s) { std::memcpy(d, s, 8); }
inline void StoreAligned(unsigned char* d, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(d), v); }
inline __m128i LoadAligned(const unsigned char* s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s)); }
inline __m128i LoadUnaligned(const unsigned char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
inline int64_t ProbeCacheSizeLeaf2() { return GetStreamingCacheSize(); }


// Below 64 bytes from the front: 32, 16, 8 (as 8-byte moves) and 4 by the bits of the count,
// then the last 1 to 3 bytes from the top down.
inline void MergeSmall(const unsigned char* s, unsigned char* d, size_t n)
{
    for (size_t piece = 32; piece >= 8; piece /= 2) {
        if (n & piece) {
            for (size_t off = 0; off < piece; off += 8)
                Copy8(d + off, s + off);
            s += piece;
            d += piece;
        }
    }
    if (n & 4) {
        Copy4(d, s);
        s += 4;
        d += 4;
    }
    for (size_t k = n & 3; k > 0; --k)
        Copy1(d + k - 1, s + k - 1);
}

// Both pointers on 16-byte boundaries. The direction follows the low twelve address bits,
// so that loads do not run into the stores' 4 KiB aliases; the ranges are the same or
// disjoint.
void MergeAligned(const unsigned char* s, unsigned char* d, size_t n)
{
    const int64_t diff = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s) & 4095) -
                         static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 4095);
    const bool backward = diff == 0 || diff > 160 || (diff >= -3936 && diff < 0);
    if (backward) {
        size_t top = n;
        for (size_t piece = 1; piece <= 32; piece *= 2) {
            if (n & piece) {
                top -= piece;
                if (piece < 16) {
                    std::memcpy(d + top, s + top, piece);
                } else {
                    for (size_t off = piece; off >= 16; off -= 16)
                        StoreAligned(d + top + off - 16, LoadAligned(s + top + off - 16));
                }
            }
        }
        for (; top >= 64; top -= 64) {
            const __m128i v3 = LoadAligned(s + top - 16), v2 = LoadAligned(s + top - 32);
            const __m128i v1 = LoadAligned(s + top - 48), v0 = LoadAligned(s + top - 64);
            StoreAligned(d + top - 16, v3);
            StoreAligned(d + top - 32, v2);
            StoreAligned(d + top - 48, v1);
            StoreAligned(d + top - 64, v0);
        }
        return;
    }
    for (; n >= 64; n -= 64, s += 64, d += 64) {
        const __m128i v0 = LoadAligned(s), v1 = LoadAligned(s + 16), v2 = LoadAligned(s + 32), v3 = LoadAligned(s + 48);
        StoreAligned(d, v0);
        StoreAligned(d + 16, v1);
        StoreAligned(d + 32, v2);
        StoreAligned(d + 48, v3);
    }
    for (size_t piece = 32; piece >= 1; piece /= 2) {
        if (n & piece) {
            std::memcpy(d, s, piece);
            s += piece;
            d += piece;
        }
    }
}

inline void MergeUnaligned64(const unsigned char*& s, unsigned char*& d, size_t& n)
{
    const __m128i v0 = LoadUnaligned(s), v1 = LoadUnaligned(s + 16), v2 = LoadUnaligned(s + 32),
                  v3 = LoadUnaligned(s + 48);
    StoreAligned(d, v0);
    StoreAligned(d + 16, v1);
    StoreAligned(d + 32, v2);
    StoreAligned(d + 48, v3);
    s += 64, d += 64, n -= 64;
}

// Source kOffset (4, 8 or 12) bytes past a 16-byte boundary, destination aligned: each
// output vector is merged from two neighbouring aligned source blocks.
template <int kOffset> void MergeShifted(const unsigned char* s, unsigned char* d, size_t n)
{
    StoreAligned(d, LoadUnaligned(s));
    s += 16, d += 16, n -= 16;
    const unsigned char* a = s - kOffset; // aligned block holding the first source byte
    __m128i prev = LoadAligned(a);
    for (; n >= 80; n -= 64, s += 64, d += 64, a += 64) {
        const __m128i b1 = LoadAligned(a + 16), b2 = LoadAligned(a + 32), b3 = LoadAligned(a + 48),
                      b4 = LoadAligned(a + 64);
        StoreAligned(d, _mm_alignr_epi8(b1, prev, kOffset));
        StoreAligned(d + 16, _mm_alignr_epi8(b2, b1, kOffset));
        StoreAligned(d + 32, _mm_alignr_epi8(b3, b2, kOffset));
        StoreAligned(d + 48, _mm_alignr_epi8(b4, b3, kOffset));
        prev = b4;
    }
    if (n >= 64)
        MergeUnaligned64(s, d, n);
    MergeSmall(s, d, n);
}

// Destination aligned, source not.
void MergeFromUnaligned(const unsigned char* s, unsigned char* d, size_t n)
{
    switch (reinterpret_cast<uintptr_t>(s) & 15) {
    case 4: MergeShifted<4>(s, d, n); return;
    case 8: MergeShifted<8>(s, d, n); return;
    case 12: MergeShifted<12>(s, d, n); return;
    default:
        while (n >= 64)
            MergeUnaligned64(s, d, n);
        MergeSmall(s, d, n);
        return;
    }
}

inline void MergeByAlignment(const unsigned char* s, unsigned char* d, size_t n)
{
    if ((reinterpret_cast<uintptr_t>(s) & 15) == 0)
        MergeAligned(s, d, n);
    else
        MergeFromUnaligned(s, d, n);
}

constexpr size_t kMergeStreamPiece = 262144;

// Destination aligned, at least 1 MiB: streams when the copy fills half the probed cache.
void MergeLarge(const unsigned char* s, unsigned char* d, size_t n)
{
    const int64_t cache = ProbeCacheSizeLeaf2();
    if (cache <= 0 || static_cast<int64_t>(n) < cache / 2) {
        MergeByAlignment(s, d, n);
        return;
    }
    CountStreamingRun();
    auto touch = [](const unsigned char* p, size_t bytes) {
        // One read per 64-byte line brings the piece in before it is streamed out.
        volatile unsigned char sink = 0;
        for (size_t off = 0; off < bytes; off += 64)
            sink = sink + p[off];
        (void)sink;
    };
    for (; n >= kMergeStreamPiece; n -= kMergeStreamPiece, s += kMergeStreamPiece, d += kMergeStreamPiece) {
        touch(s, kMergeStreamPiece);
        for (size_t off = 0; off < kMergeStreamPiece; off += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + off), LoadUnaligned(s + off));
    }
    {
        volatile unsigned char sink = 0;
        for (size_t off = n; off >= 64; off -= 64)
            sink = sink + s[off - 64];
        (void)sink;
    }
    for (; n >= 16; n -= 16, s += 16, d += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), LoadUnaligned(s));
    _mm_sfence();
    MergeSmall(s, d, n);
}

inline void* BlockCopyMerge(const void* src, void* dst, size_t n)
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (n < 64) {
        MergeSmall(s, d, n);
        return dst;
    }
    if (const size_t mis = reinterpret_cast<uintptr_t>(d) & 15) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), LoadUnaligned(s));
        const size_t adv = 16 - mis;
        s += adv, d += adv, n -= adv;
        if (n < 64) {
            MergeSmall(s, d, n);
            return dst;
        }
        if ((reinterpret_cast<uintptr_t>(s) & 15) == 0) {
            MergeAligned(s, d, n);
            return dst;
        }
        if (n >= 1048576)
            MergeLarge(s, d, n);
        else
            MergeFromUnaligned(s, d, n);
        return dst;
    }
    if (n >= 1048576)
        MergeLarge(s, d, n);
    else
        MergeByAlignment(s, d, n);
    return dst;
}

} // namespace merge
} // namespace
} // namespace kern

#endif
