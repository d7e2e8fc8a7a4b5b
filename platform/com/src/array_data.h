// Memory for SAFEARRAY data. Audio blocks are made and destroyed on every block, and a block
// of a few hundred KiB is above the C library's mapping threshold (or frees into a heap top it
// trims), so each one would be mapped afresh and fault all its pages in again. Data from
// 32 KiB to 32 MiB therefore comes in quarter-octave size classes, and a freed block is kept
// for the next array of its class (a few per class, 64 MiB in all) instead of going back to the
// kernel. Smaller and larger data is the C library's, as before.
// Thread: any; one lock guards the kept blocks and the table of blocks made here.
#pragma once

#include <cstddef>

namespace com::detail {

// `bytes` zeroed bytes (at least one), or null.
void* AllocArrayData(std::size_t bytes) noexcept;
// Takes back data from AllocArrayData or ReallocArrayData; other memory goes to free().
void FreeArrayData(void* data) noexcept;
// Data of `newBytes` (at least one) keeping the first min(oldBytes, newBytes) bytes of `data`,
// which is then given up; bytes past `oldBytes` are unspecified. Null on failure, `data`
// untouched.
void* ReallocArrayData(void* data, std::size_t oldBytes, std::size_t newBytes) noexcept;
// Bytes the data can hold where it is.
std::size_t ArrayDataCapacity(const void* data) noexcept;

} // namespace com::detail
