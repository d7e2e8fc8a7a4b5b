// Path 5's copy, clear and 32-bit fill: ordinary kernels on unaligned 16-byte moves and
// 32-byte stores, and large-block kernels that stream past the caches when the range exceeds
// the largest cache GetLargestCacheSize finds (never when it finds none). Only bytes and bit
// patterns move.
#include "avx/avx_kernels.h"

#include "core/cpu.h"
#include "core/memory.h"

#include <immintrin.h>

#include <cstring>

namespace kern {
namespace {

// Clears and 32-bit fills share StoreBlock, which takes the value as a repeated 32-byte vector and
// picks its store loop by length; copies run through BlockCopyAvx in 64-byte blocks. The large
// entry points compare the length with a fixed threshold and then with the cache size. When it
// exceeds both, StreamBody writes the body with non-temporal stores and the ordinary kernel
// finishes a tail of under 64 bytes. Head and tail stores may overlap the body, so a fill takes
// these paths only with a 4-byte-aligned destination, which keeps the pattern in phase.
inline void Fill32Bytes(unsigned char* d, __m256 v) { _mm256_storeu_ps(reinterpret_cast<float*>(d), v); }

// Bits of a count below 256 bytes, moving forward (the fill stops at 4-byte pieces).
inline void StoreBelow256(unsigned char* d, size_t n, __m256 v, bool fill)
{
    // The set bits of n select the pieces, so n = 180 is written as 128 + 32 + 16 + 4 with no byte
    // stored twice.
    for (size_t piece = 128; piece >= 32; piece /= 2)
        if (n & piece) {
            for (size_t k = 0; k < piece; k += 32)
                Fill32Bytes(d + k, v);
            d += piece;
        }
    if (n & 16) {
        _mm_storeu_ps(reinterpret_cast<float*>(d), _mm256_castps256_ps128(v));
        d += 16;
    }
    if (n & 8) {
        _mm_storel_pi(reinterpret_cast<__m64*>(d), _mm256_castps256_ps128(v));
        d += 8;
    }
    if (n & 4) {
        _mm_store_ss(reinterpret_cast<float*>(d), _mm256_castps256_ps128(v));
        d += 4;
    }
    // A fill's byte count is 4 times its element count and the earlier steps remove multiples of
    // 4, so bits 1 and 0 can be set only for a clear, whose value is zero.
    if (!fill) {
        if (n & 2) {
            d[0] = 0;
            d[1] = 0;
            d += 2;
        }
        if (n & 1)
            d[0] = 0;
    }
}

void StoreBlock(unsigned char* d, size_t n, __m256 v, bool fill)
{
    if (n < 256) {
        StoreBelow256(d, n, v, fill);
        return;
    }
    const size_t mis = reinterpret_cast<uintptr_t>(d) & 31;
    // One unaligned store covers the bytes up to the next 32-byte boundary; those beyond it are
    // simply written again. With mis = 20, d advances by 12 and n drops by 12. The aligned stores
    // below would fault without this step.
    if (mis != 0) {
        Fill32Bytes(d, v);
        d += 32 - mis;
        n -= 32 - mis;
    }
    if (n < 32768) {
        for (; n >= 256; n -= 256, d += 256)
            for (int k = 7; k >= 0; --k)
                _mm256_store_ps(reinterpret_cast<float*>(d + 32 * k), v);
        StoreBelow256(d, n, v, fill);
        return;
    }
    // The last 64 bytes are stored unaligned and may overlap the loop's range, so that n can be
    // rounded down to a multiple of 64. The loop counts an unsigned offset down from n and must
    // land exactly on 0, or it would wrap.
    if (n % 64 != 0) {
        Fill32Bytes(d + n - 64, v);
        Fill32Bytes(d + n - 32, v);
        n &= ~size_t{63};
    }
    const __m128 h = _mm256_castps256_ps128(v);
    for (size_t at = n; at > 0; at -= 64)
        for (int k = 0; k < 4; ++k)
            _mm_store_ps(reinterpret_cast<float*>(d + at - 64 + 16 * k), h);
}

// The range streams when the largest cache is known and smaller than it.
bool Streams(size_t n)
{
    int32_t cache = 0;
    // The test for a positive size also keeps a negative value from becoming a huge size_t. A
    // range exactly as large as the cache does not stream.
    return GetLargestCacheSize(&cache) == StatusOk && cache > 0 && static_cast<size_t>(cache) < n;
}

// Non-temporal stores from a 64-byte boundary of d; `head` writes the first 64 bytes.
template <typename Load64> void StreamBody(unsigned char* d, size_t n, Load64 load)
{
    CountStreamingRun();
    size_t at = 0;
    const size_t mis = reinterpret_cast<uintptr_t>(d) & 63;
    if (mis != 0) {
        __m256 a, b;
        load(0, &a, &b);
        _mm256_storeu_ps(reinterpret_cast<float*>(d), a);
        _mm256_storeu_ps(reinterpret_cast<float*>(d + 32), b);
        at = 64 - mis;
    }
    // Starting on a 64-byte boundary satisfies the 32-byte alignment that the streaming stores
    // demand and lets each pair fill one whole 64-byte line.
    for (; at + 64 <= n; at += 64) {
        __m256 a, b;
        load(at, &a, &b);
        _mm256_stream_ps(reinterpret_cast<float*>(d + at), a);
        _mm256_stream_ps(reinterpret_cast<float*>(d + at + 32), b);
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows, including the caller's tail.
    _mm_sfence();
}

} // namespace

void* BlockCopyAvx(const void* src, void* dst, size_t n) noexcept
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (; n >= 64; n -= 64, s += 64, d += 64) {
        const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(s));
        const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(s + 16));
        const __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(s + 32));
        const __m128 e = _mm_loadu_ps(reinterpret_cast<const float*>(s + 48));
        _mm_storeu_ps(reinterpret_cast<float*>(d), a);
        _mm_storeu_ps(reinterpret_cast<float*>(d + 16), b);
        _mm_storeu_ps(reinterpret_cast<float*>(d + 32), c);
        _mm_storeu_ps(reinterpret_cast<float*>(d + 48), e);
    }
    // Fewer than 64 bytes remain, and their set bits give the pieces: n = 100 leaves 36 after one
    // block, copied as 32 + 4. The loop ends when 1 / 2 gives 0.
    for (size_t piece = 32; piece >= 1; piece /= 2)
        if (n & piece) {
            std::memcpy(d, s, piece);
            d += piece;
            s += piece;
        }
    _mm256_zeroupper();
    return dst;
}

void* BlockCopyLargeAvx(const void* src, void* dst, size_t n) noexcept
{
    // The constant comparison comes first, so smaller copies never query the cache size.
    if (n <= 1048576 || !Streams(n))
        return BlockCopyAvx(src, dst, n);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    StreamBody(d, n, [s](size_t at, __m256* a, __m256* b) {
        *a = _mm256_loadu_ps(reinterpret_cast<const float*>(s + at));
        *b = _mm256_loadu_ps(reinterpret_cast<const float*>(s + at + 32));
    });
    const size_t mis = reinterpret_cast<uintptr_t>(d) & 63;
    // This must repeat StreamBody's arithmetic exactly. With mis = 16 and n = 2000000, the head
    // takes 48 bytes and the blocks 1999936, so bodyEnd is 1999984 and 16 bytes remain.
    const size_t bodyEnd = mis == 0 ? (n & ~size_t{63}) : (64 - mis) + ((n - (64 - mis)) & ~size_t{63});
    if (bodyEnd < n)
        BlockCopyAvx(s + bodyEnd, d + bodyEnd, n - bodyEnd);
    _mm256_zeroupper();
    return dst;
}

void* BlockZeroAvx(void* dst, size_t n) noexcept
{
    StoreBlock(static_cast<unsigned char*>(dst), n, _mm256_setzero_ps(), false);
    _mm256_zeroupper();
    return dst;
}

void* BlockZeroLargeAvx(void* dst, size_t n) noexcept
{
    if (n <= 2097152 || !Streams(n))
        return BlockZeroAvx(dst, n);
    unsigned char* d = static_cast<unsigned char*>(dst);
    StreamBody(d, n, [](size_t, __m256* a, __m256* b) { *a = *b = _mm256_setzero_ps(); });
    const size_t mis = reinterpret_cast<uintptr_t>(d) & 63;
    const size_t bodyEnd = mis == 0 ? (n & ~size_t{63}) : (64 - mis) + ((n - (64 - mis)) & ~size_t{63});
    if (bodyEnd < n)
        BlockZeroAvx(d + bodyEnd, n - bodyEnd);
    _mm256_zeroupper();
    return dst;
}

void* FillWord32Avx(uint32_t pattern, void* dst, size_t count) noexcept
{
    unsigned char* d = static_cast<unsigned char*>(dst);
    // StoreBlock's alignment step would advance by a number of bytes that is not a multiple of 4
    // and put the pattern out of phase, so such a destination is filled element by element.
    if ((reinterpret_cast<uintptr_t>(d) & 3) != 0) {
        for (size_t i = 0; i < count; ++i)
            std::memcpy(d + 4 * i, &pattern, 4);
        return dst;
    }
    StoreBlock(d, 4 * count, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(pattern))), true);
    _mm256_zeroupper();
    return dst;
}

void* FillWord32LargeAvx(uint32_t pattern, void* dst, size_t count) noexcept
{
    const size_t n = 4 * count;
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (n <= 2097152 || (reinterpret_cast<uintptr_t>(d) & 3) != 0 || !Streams(n))
        return FillWord32Avx(pattern, dst, count);
    const __m256 v = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(pattern)));
    StreamBody(d, n, [v](size_t, __m256* a, __m256* b) { *a = *b = v; });
    const size_t mis = reinterpret_cast<uintptr_t>(d) & 63;
    const size_t bodyEnd = mis == 0 ? (n & ~size_t{63}) : (64 - mis) + ((n - (64 - mis)) & ~size_t{63});
    // With d aligned to 4 and n a multiple of 4, bodyEnd is also a multiple of 4. The division is
    // therefore exact and the tail starts on a whole pattern.
    if (bodyEnd < n)
        FillWord32Avx(pattern, d + bodyEnd, (n - bodyEnd) / 4);
    _mm256_zeroupper();
    return dst;
}

} // namespace kern
