// Checked internal functions of paths 2 and 3 that the API-level functions and the FFT and
// FIR code share (baseline units, ssse3/*_entries.cpp). Byte counts are 64-bit.
//
// Thread: any thread; no state beyond the buffers and records the caller gives.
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

// The real-FFT spec functions of the two paths (the sizes and the set-up in caller memory).
int32_t FftRealGetSpecSizesSsse3(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                                 int32_t* workBytes) noexcept;
int32_t FftRealGetSpecSizesSsse3Movbe(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                                      int32_t* workBytes) noexcept;
int32_t FftRealInitSpecSsse3(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                             void* initBuffer) noexcept;
int32_t FftRealInitSpecSsse3Movbe(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                                  void* initBuffer) noexcept;

// The FIR filters' transforms (paths 2 and 3 alike, on a spec of the path-3 create
// function): the real FFT into the packed spectrum (float 0 = X[0], float 1 = X[N/2], then
// the pairs of bins 1 .. N/2-1) and back, with the statuses of FftRealForward.
int32_t FirFftForwardSsse3(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;
int32_t FirFftInverseSsse3(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;

// The delay-line move of the FIR filters (overlapping ranges either way): StatusNullPointer,
// StatusSizeError for a count below 1, else StatusOk.
int32_t VectorMoveSsse3(const float* src, float* dst, int32_t count) noexcept;
// data *= taps for two packed spectra of n floats (DC and Nyquist real, then the pairs):
// StatusNullPointer, StatusSizeError for n below 1, else StatusOk.
int32_t SpectrumMultiplyPackedSsse3(const float* taps, float* data, int32_t n) noexcept;

} // namespace kern

#endif
