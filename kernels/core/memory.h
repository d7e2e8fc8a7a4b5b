// Aligned blocks and the byte-level copy, clear and fill kernels of the baseline path.
// Byte counts are 64-bit everywhere inside the library: 4 x length of a 2^30-element vector
// does not fit in 32 bits.
//
// Thread: any thread; blocks belong to their caller; the streaming, live-allocation and
// failure counters are atomics for the tests.
#ifndef HARMOLITH_KERNELS_CORE_MEMORY_H
#define HARMOLITH_KERNELS_CORE_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace kern {

// A block of at least size bytes at a multiple of 32, or null for a size below 1 or no
// memory. The raw allocation's address is kept in the pointer-sized word below the block,
// so every path's AlignedFree can release a block that any path allocated.
void* AllocateAligned32(int64_t size) noexcept;
void FreeAligned32(void* block) noexcept;
// count floats (4 x count bytes), 32-byte aligned; null for a count below 1.
float* AllocFloatBuffer(int64_t count) noexcept;

// Unchecked kernels: n (count) at least 1, source and destination not overlapping.
void* BlockCopy(const void* src, void* dst, size_t n) noexcept;
void* BlockZero(void* dst, size_t n) noexcept;
void* BlockFill32(uint32_t pattern, void* dst, size_t count) noexcept;
// Fills of 16-, 64- and 128-bit patterns (the last as two 64-bit halves, low first) that
// no operation calls; each streams past the cache for very long runs that exceed it.
void* BlockFill16(uint16_t pattern, void* dst, size_t count) noexcept;
void* BlockFill64(uint64_t pattern, void* dst, size_t count) noexcept;
void* BlockFill128(uint64_t low, uint64_t high, void* dst, size_t count) noexcept;
// Checked copy: StatusNullPointer, StatusSizeError for n below 1, else StatusOk.
int32_t ByteCopy(const void* src, void* dst, int64_t n) noexcept;

// Test hook: how many times a copy, clear or fill took its streaming (non-temporal) route;
// every path's memory kernels count their streaming runs here.
uint64_t StreamingRunsForTest() noexcept;
void CountStreamingRun() noexcept;

// Test hook: the next `after` allocations succeed, every later one fails, until the hook is
// called again with a negative count (the default: no failures).
void FailAllocationsForTest(int64_t after) noexcept;
// Test hook: blocks of AllocateAligned32 not yet freed.
int64_t LiveAllocationsForTest() noexcept;

} // namespace kern

#endif
