// Internal interface of the real-FFT family: spec set-up, the baseline complex transforms
// and the folded transforms that the FIR filters use. Nothing here validates its
// arguments unless it returns a status; the drivers guarantee each kernel's contract.
//
// Thread: any thread; set-up writes only the spec it builds; the transforms read the
// spec and write the caller's buffers.
#ifndef HARMOLITH_KERNELS_FFT_FFTINTERNAL_H
#define HARMOLITH_KERNELS_FFT_FFTINTERNAL_H

#include "fft/KernelRecordLayout.h"

#include <cstdint>

namespace kern {

// Spec sizing and set-up of the baseline paths.
int32_t FftRealGetSpecSizes(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                            int32_t* workBytes) noexcept;
int32_t FftRealInitSpec(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                        void* initBuffer) noexcept;
int32_t ZeroBytes(void* dst, int32_t n) noexcept;

// The per-path implementations of the public spec and transform operations.
int32_t FftRealCreateSpecSse2(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint) noexcept;
int32_t FftRealReleaseSpecImpl(FftRealSpec* spec) noexcept;
int32_t FftRealGetWorkSizeImpl(const FftRealSpec* spec, int32_t* size) noexcept;
int32_t FftRealForwardSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;
int32_t FftRealInverseSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;

// Folded layout (N floats: X[0], X[N/2], then bins 1..N/2-1 as pairs) for the FIR filters.
int32_t FftRealForwardFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;
int32_t FftRealInverseFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;
int32_t SpectrumMultiplyFolded(const float* h, float* y, int32_t n) noexcept;

// Tables (the bit-reversal builder serves the set-up of every path).
int32_t* FftBuildBitReverseTable(int32_t m, int32_t* table) noexcept;
// Row exponent c and column-block exponent b of a level of 2^ml points (ml = 16..28).
int32_t FftLevelRowExponent(int32_t ml) noexcept;
int32_t FftLevelBlockExponent(int32_t ml) noexcept;

// Shared small real kernels (orders 0..2).
void FftRealOnePointKernel(const float* src, float* dst) noexcept;
void FftRealOnePointScaledKernel(const float* src, float* dst, float factor) noexcept;
void FftRealTwoPointKernel(const float* src, float* dst) noexcept;
void FftRealFourPointKernel(const float* src, float* dst) noexcept;
void FftRealFourPointScaledKernel(const float* src, float* dst, float factor) noexcept;

// Baseline complex transforms on interleaved (re, im) float pairs.
void FftBitReverseInPlace(float* data, int32_t m, const int32_t* bitReverseTable) noexcept;
void FftBitReverseCopy(const float* src, float* dst, int32_t m, const int32_t* bitReverseTable) noexcept;
void FftBitReverseSwapList(float* data, int32_t count, const int32_t* swapList) noexcept;
void FftComplexForwardIterative(const float* src, float* dst, int32_t m, const float* twiddles,
                                const int32_t* bitReverseTable, float* work) noexcept;
void FftComplexInverseIterative(const float* src, float* dst, int32_t m, const float* twiddles,
                                const int32_t* bitReverseTable, float* work) noexcept;
void FftPassesForward(float* data, int32_t m, const float* twiddles, float* work, int32_t interleave) noexcept;
void FftPassesInverse(float* data, int32_t m, const float* twiddles, float* work, int32_t interleave) noexcept;
void FftComplexForwardLarge(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept;
void FftComplexInverseLarge(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept;

// Small complex DFTs of 16 and 32 points in natural order (in place allowed).
void FftComplexSmallKernel(const float* src, float* dst, int32_t points) noexcept;
void FftComplexSmallScaledKernel(const float* src, float* dst, int32_t points, float factor) noexcept;
void FftComplexSmallInverseKernel(const float* src, float* dst, int32_t points) noexcept;
void FftComplexSmallInverseScaledKernel(const float* src, float* dst, int32_t points, float factor) noexcept;

// Direct real kernels in pack order (orders 1..4), forward and inverse (in place allowed).
void FftRealSmallKernel(const float* src, float* dst, int32_t order, const float* factor) noexcept;
void FftRealSmallInverseKernel(float* data, int32_t order, const float* factor) noexcept;

void FftRealSplitKernel(float* z, int32_t points, const float* splitForward) noexcept;
void FftRealJoinKernel(const float* packed, float* dst, int32_t points, const float* splitInverse) noexcept;

// Multiplies n floats by a factor (the scaling pass of orders 7..16 and of the large rows).
void FftScaleFloats(float* data, int64_t n, float factor) noexcept;

} // namespace kern

#endif
