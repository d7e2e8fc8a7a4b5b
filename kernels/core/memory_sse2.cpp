// Baseline allocation, copy, clear and fill.
#include "core/memory.h"

#include "core/cpu.h"
#include "core/dispatch.h"
#include "shared/memory.h"

#include <emmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kern {

namespace {

// Hands out 32-byte aligned heap blocks and copies or fills raw bytes, choosing plain, aligned
// SSE2 or cache-bypassing stores by run length and destination alignment. BlockCopy leaves short
// runs and tails to the small copy helpers and passes very long runs to CopyStreaming. The 16-,
// 64- and 128-bit fills share FillRepeating, while clearing and 32-bit fills go to the shared
// kernels. A block from AllocateAligned32 must go back through FreeAligned32, since its address is
// not the one malloc returned. The counters use relaxed order because no other data is published
// through them.
std::atomic<uint64_t> gStreamingRuns{0};
std::atomic<int64_t> gAllocationsBeforeFailure{-1};
std::atomic<int64_t> gLiveAllocations{0};

inline void NoteStreaming() { gStreamingRuns.fetch_add(1, std::memory_order_relaxed); }

// True when the test hook says this allocation is to fail.
bool AllocationFailsForTest()
{
    int64_t left = gAllocationsBeforeFailure.load(std::memory_order_relaxed);
    // A failed exchange reloads left, so two threads cannot spend the same count. Zero is never
    // lowered further, which makes the failure last: from 2, two calls pass (2 to 1, 1 to 0) and
    // later ones fail.
    while (left >= 0) {
        if (left == 0)
            return true;
        if (gAllocationsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}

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
    // For n = 10 this writes bytes 6 to 9, the loop writes 2 to 5 and stops with off = 2, and the
    // final store covers 0 to 3. For n = 4 the loop is skipped and both end stores hit the same
    // bytes.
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
        // One read per 32 bytes pulls the source block into the cache before the stores start; the
        // volatile sink keeps the compiler from dropping the reads.
        touch(s, kCopyStreamBlock);
        // Streaming stores fault on a destination off a 16-byte boundary. BlockCopy aligns d
        // before calling, and the block size is a multiple of 16, so d stays aligned from block to
        // block.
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
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows, such as a flag telling another thread that the data is ready.
    _mm_sfence();
    CopyRest(s + whole, d + whole, n - whole);
}

} // namespace

void* BlockZero(void* dst, size_t n) noexcept { return shared::BlockZero(dst, n); }

void* BlockFill32(uint32_t pattern, void* dst, size_t count) noexcept
{
    return shared::BlockFill32(pattern, dst, count);
}

uint64_t StreamingRunsForTest() noexcept { return gStreamingRuns.load(std::memory_order_relaxed); }

void CountStreamingRun() noexcept { NoteStreaming(); }

int64_t LiveAllocationsForTest() noexcept { return gLiveAllocations.load(std::memory_order_relaxed); }

void FailAllocationsForTest(int64_t after) noexcept
{
    gAllocationsBeforeFailure.store(after < 0 ? -1 : after, std::memory_order_relaxed);
}

void* AllocateAligned32(int64_t size) noexcept
{
    if (size < 1)
        return nullptr;
    // 32 bytes of alignment slack plus one pointer for the raw address, in size_t.
    constexpr size_t kSlack = 32 + sizeof(void*);
    // The size test comes first, so a request too large for size_t does not use up the test hook's
    // countdown.
    if (static_cast<uint64_t>(size) > SIZE_MAX - kSlack || AllocationFailsForTest())
        return nullptr;
    void* raw = std::malloc(static_cast<size_t>(size) + kSlack);
    if (!raw)
        return nullptr;
    gLiveAllocations.fetch_add(1, std::memory_order_relaxed);
    // Rounding down after adding kSlack - 1 leaves at least one pointer's room below the block and
    // size bytes from it. With 8-byte pointers, raw 0x1010 + 39 = 0x1037 rounds to 0x1020, 16
    // bytes above raw.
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
    gLiveAllocations.fetch_sub(1, std::memory_order_relaxed);
    std::free(raw);
}

float* AllocFloatBuffer(int64_t count) noexcept
{
    // The upper bound keeps count * 4 from overflowing int64_t.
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
    // Copies 16 bytes unaligned, then advances only to the next boundary; the overlap is written
    // again with the same bytes. With mis = 5, adv is 11, so a run of 64 drops to 53 and ends in
    // CopyRest.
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
        // A cache size of zero or less turns streaming off. Otherwise the run streams from half
        // that size up: a cache of 8 MiB means 4 MiB or more.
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
        // Steps are whole elements, so the images that follow start on an element. A 2-byte fill
        // at an address ending in 6 takes five steps to reach the boundary; 16-byte elements take
        // none.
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
    // The element limits of the three fills all equal 1 MiB: 524288 x 2, 131072 x 8 and 65536 x 16
    // bytes.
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
    // The length check must precede this cast, which would turn a negative n into a huge size_t.
    BlockCopy(src, dst, static_cast<size_t>(n));
    return StatusOk;
}

} // namespace kern
