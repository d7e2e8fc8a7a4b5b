// Checked internal functions of paths 2 and 3 that the API-level functions and the FFT and
// FIR code share (baseline units, ssse3/*_entries.cpp). Byte counts are 64-bit.
#ifndef HARMOLITH_KERNELS_SSSE3_SSSE3_API_H
#define HARMOLITH_KERNELS_SSSE3_SSSE3_API_H

#include <kernels/kernels.h>

#include <cstdint>

namespace kern {

// StatusNullPointer, StatusSizeError for a count below 1, else the copy and StatusOk.
// Path 2 copies with the merging block copy, path 3 with its block copy.
int32_t CopyBytesSsse3(const void* src, void* dst, int64_t bytes) noexcept;
int32_t CopyBytesSsse3Movbe(const void* src, void* dst, int64_t bytes) noexcept;
// StatusNullPointer, StatusSizeError for a count below 1, else count doubles cleared.
int32_t ZeroDoublesSsse3(double* vec, int64_t count) noexcept;
// The median filter in place: StatusNullPointer, StatusSizeError, else the kernel's status.
int32_t MedianInPlaceSsse3(float* x, int32_t len, int32_t mask) noexcept;
int32_t MedianInPlaceSsse3Movbe(float* x, int32_t len, int32_t mask) noexcept;

} // namespace kern

#endif
