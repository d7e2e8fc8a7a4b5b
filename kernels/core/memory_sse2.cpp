// Baseline allocation, copy, clear and fill.
#include "core/memory.h"

#include "core/cpu.h"
#include "core/dispatch.h"

#include <emmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kern {

namespace {

std::atomic<uint64_t> gStreamingRuns{0};

inline void NoteStreaming() { gStreamingRuns.fetch_add(1, std::memory_order_relaxed); }

inline void Store4(unsigned char* p, const unsigned char* s) { std::memcpy(p, s, 4); }

// n from 1 to 3: bytes one by one, last byte first.
inline void CopyTiny(const unsigned char* s, unsigned char* d, size_t n)
{
    while (n > 0) {
        --n;
        d[n] = s[n];
    }
}

// n from 4 to 63: the last 4 bytes, 4-byte words downwards from the end, the first 4 bytes.
// Overlapping moves inside the destination store the same bytes twice.
inline void CopySmall(const unsigned char* s, unsigned char* d, size_t n)
{
    Store4(d + n - 4, s + n - 4);
    for (size_t off = n - 4; off >= 4;) {
        off -= 4;
        Store4(d + off, s + off);
        if (off < 4)
            break;
    }
    Store4(d, s);
}

inline void CopyRest(const unsigned char* s, unsigned char* d, size_t n)
{
    if (n >= 4)
        CopySmall(s, d, n);
    else if (n > 0)
        CopyTiny(s, d, n);
}

constexpr size_t kCopyStreamBlock = 262144;

void CopyStreaming(const unsigned char* s, unsigned char* d, size_t n)
{
    NoteStreaming();
    auto touch = [](const unsigned char* p, size_t bytes) {
        volatile unsigned char sink = 0;
        for (size_t i = 0; i < bytes; i += 32)
            sink = sink + p[i];
        (void)sink;
    };
    while (n >= kCopyStreamBlock) {
        touch(s, kCopyStreamBlock);
        for (size_t i = 0; i < kCopyStreamBlock; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        s += kCopyStreamBlock;
        d += kCopyStreamBlock;
        n -= kCopyStreamBlock;
    }
    touch(s, n);
    size_t whole = n & ~size_t{15};
    for (size_t i = 0; i < whole; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    _mm_sfence();
    CopyRest(s + whole, d + whole, n - whole);
}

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
void Fill32Aligned4(uint32_t pattern, unsigned char* d, size_t count)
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
            NoteStreaming();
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

} // namespace

uint64_t StreamingRunsForTest() noexcept { return gStreamingRuns.load(std::memory_order_relaxed); }

void* AllocateAligned32(int64_t size) noexcept
{
    if (size < 1)
        return nullptr;
    // 32 bytes of alignment slack plus one pointer for the raw address, in size_t.
    constexpr size_t kSlack = 32 + sizeof(void*);
    if (static_cast<uint64_t>(size) > SIZE_MAX - kSlack)
        return nullptr;
    void* raw = std::malloc(static_cast<size_t>(size) + kSlack);
    if (!raw)
        return nullptr;
    uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + kSlack - 1) & ~uintptr_t{31};
    std::memcpy(reinterpret_cast<void*>(block - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(block);
}

void FreeAligned32(void* block) noexcept
{
    if (!block)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
    std::free(raw);
}

float* AllocFloatBuffer(int64_t count) noexcept
{
    if (count < 1 || count > INT64_MAX / 4)
        return nullptr;
    return static_cast<float*>(AllocateAligned32(count * 4));
}

void* BlockCopy(const void* src, void* dst, size_t n) noexcept
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (n < 4) {
        CopyTiny(s, d, n);
        return dst;
    }
    if (n < 64) {
        CopySmall(s, d, n);
        return dst;
    }
    if (size_t mis = reinterpret_cast<uintptr_t>(d) & 15) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        size_t adv = 16 - mis;
        s += adv;
        d += adv;
        n -= adv;
        if (n < 64) {
            CopyRest(s, d, n);
            return dst;
        }
    }
    if (n > 131072) {
        int32_t cache = GetStreamingCacheSize();
        if (cache > 0 && n >= static_cast<size_t>(cache) / 2) {
            CopyStreaming(s, d, n);
            return dst;
        }
    }
    for (; n >= 64; n -= 64, s += 64, d += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_store_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    for (; n >= 16; n -= 16, s += 16, d += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    CopyRest(s, d, n);
    return dst;
}

void* BlockZero(void* dst, size_t n) noexcept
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
            NoteStreaming();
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

void* BlockFill32(uint32_t pattern, void* dst, size_t count) noexcept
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

namespace {

// Elements of `size` bytes (2, 8 or 16) holding one 16-byte repeating image; the run
// streams when it has more than `streamAbove` elements and its bytes exceed the cache.
void FillRepeating(__m128i image, size_t size, unsigned char* d, size_t count, size_t streamAbove)
{
    alignas(16) unsigned char bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), image);
    size_t n = count * size;
    bool stream = false;
    if (count > streamAbove) {
        const int32_t cache = GetStreamingCacheSize();
        stream = cache > 0 && n > static_cast<size_t>(cache);
    }
    // A destination that is not a multiple of the element size is filled element by element;
    // otherwise elements until a 16-byte boundary, then whole images (16 is a multiple of
    // every element size here, so each image holds whole elements).
    if ((reinterpret_cast<uintptr_t>(d) % size) == 0) {
        while (n >= size && (reinterpret_cast<uintptr_t>(d) & 15) != 0) {
            std::memcpy(d, bytes, size);
            d += size;
            n -= size;
        }
        if (stream)
            NoteStreaming();
        for (; n >= 16; n -= 16, d += 16) {
            if (stream)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d), image);
            else
                _mm_store_si128(reinterpret_cast<__m128i*>(d), image);
        }
        if (stream)
            _mm_sfence();
    }
    for (; n >= size; n -= size, d += size)
        std::memcpy(d, bytes, size);
}

} // namespace

void* BlockFill16(uint16_t pattern, void* dst, size_t count) noexcept
{
    FillRepeating(_mm_set1_epi16(static_cast<short>(pattern)), 2, static_cast<unsigned char*>(dst), count, 524288);
    return dst;
}

void* BlockFill64(uint64_t pattern, void* dst, size_t count) noexcept
{
    FillRepeating(_mm_set1_epi64x(static_cast<long long>(pattern)), 8, static_cast<unsigned char*>(dst), count, 131072);
    return dst;
}

void* BlockFill128(uint64_t low, uint64_t high, void* dst, size_t count) noexcept
{
    FillRepeating(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)), 16,
                  static_cast<unsigned char*>(dst), count, 65536);
    return dst;
}

int32_t ByteCopy(const void* src, void* dst, int64_t n) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusSizeError;
    BlockCopy(src, dst, static_cast<size_t>(n));
    return StatusOk;
}

} // namespace kern
