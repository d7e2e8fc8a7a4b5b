// Kernels of paths 2 (SSSE3) and 3 (SSSE3 with MOVBE). A name ending in Ssse3 serves both
// paths (some also paths 4 and 5); one ending in Ssse3Movbe is path 3's.
// Kernels check nothing and report only what their comment says; the API-level functions
// of these paths (ssse3/*_entries.cpp, baseline units) check the arguments first.
//
// Declarations only (see core/dispatch.h).
//
// Thread: any thread; the kernels keep no state beyond the buffers and records they are given.
#ifndef HARMOLITH_KERNELS_SSSE3_SSSE3_KERNELS_H
#define HARMOLITH_KERNELS_SSSE3_SSSE3_KERNELS_H

#include "fft/KernelRecordLayout.h"

#include <kernels/kernels.h>

#include <cstddef>
#include <cstdint>

namespace kern {

// ---- Memory (copy, zero, fill) -----------------------------------------------------------
// Exactly n bytes (count 32-bit elements); ranges do not overlap; any alignment.
void* BlockCopySsse3(const void* src, void* dst, size_t n) noexcept;
void* BlockZeroSsse3(void* dst, size_t n) noexcept;
void* FillWord32Ssse3(uint32_t pattern, void* dst, size_t count) noexcept;
// The copy of path 2's checked byte copy: ranges the same or disjoint.
void* BlockCopyMergeSsse3(const void* src, void* dst, size_t n) noexcept;

// ---- IIR ----------------------------------------------------------------------------------
// Normalised taps and tables of an II13 state from 2N+2 taps; StatusZeroCoefficient for
// a0 = +-0 with nothing written.
int32_t IirNormaliseTapsSsse3(const double* taps, IirRecord* state) noexcept;
// Lays a state out in a block of IirStateSizeSsse3 bytes; returns the status of the taps.
int32_t IirLayoutStateSsse3(IirRecord** out, const double* taps, int32_t order, const double* delay, void* block,
                            uint32_t kind) noexcept;
int64_t IirStateSizeSsse3(int64_t order) noexcept;
// One sample through the delay line: *y = b0 x + z0, the line advanced.
void IirStepDirectSsse3(double x, double* y, IirRecord* state) noexcept;
// out[j] = sum over k = 0..N of b_k in[j+N-k], j < count, from the pair table.
void IirBlockFeedForwardSsse3(const double* in, double* out, int32_t count, const double* pairs,
                              int32_t order) noexcept;
// y[N .. N+count-1] from the numerator sums u and the N outputs y[0 .. N-1] before them.
void IirBlockFeedbackSsse3(const double* u, double* y, int32_t count, const double* lookAhead, int32_t order) noexcept;
// One chunk of at most 1024 samples of an II13 state.
void IirFilterChunkSsse3(IirRecord* state, const double* src, double* dst, int32_t count) noexcept;

// ---- Elementary functions, norm, square, conversions --------------------------------------
// Returns nonzero when an element counted as below zero.
int VectorSqrtKernelSsse3(const float* src, float* dst, int32_t n) noexcept;
void VectorExpKernelSsse3(const float* src, float* dst, int32_t n) noexcept;
// n from 1 to 256; 0, 2 (the first zero-or-negative element was +0) or 4.
int VectorLnKernelSsse3(const float* src, float* dst, int32_t n, int32_t* scratch) noexcept;
float SumOfSquaresKernelSsse3(const float* src, int32_t n) noexcept;
void VectorSquareKernelSsse3(const float* src, float* dst, int32_t n) noexcept;
void ConvertFloatToDoubleKernelSsse3(const float* src, double* dst, int32_t n) noexcept;
void ConvertDoubleToFloatKernelSsse3(const double* src, float* dst, int32_t n) noexcept;

// ---- Division and limits ----------------------------------------------------------------
// Returns 1 when a divisor compared equal to zero.
int DivideElementsKernelSsse3(const float* divisor, const float* dividend, float* dst, int32_t n) noexcept;
// minimum != 0: min(x, level) (relation 4), else max(x, level) (relation 0).
void LimitToLevelKernelSsse3(float level, const float* src, float* dst, int32_t n, int32_t minimum) noexcept;
void LimitToLevelInPlaceKernelSsse3(float level, float* vec, int32_t n, int32_t minimum) noexcept;

// ---- Real FFT ------------------------------------------------------------------------------
// The radix-4 complex kernels of paths 2 and 3 (one code): M = 2^m points. The natural-order
// kernels go from src to dst (the same or not), in natural order, interleaved. The kernels
// for bit-reversed input work in place and leave interleaved output for mode 1, block-split
// output for mode 0. work: M points, 32-byte aligned.
void ComplexFftForwardSsse3(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept;
void ComplexFftInverseSsse3(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept;
void ComplexFftForwardRevInSsse3(float* data, int32_t points, const float* tw, float* work, int32_t mode) noexcept;
void ComplexFftInverseRevInSsse3(float* data, int32_t points, const float* tw, float* work, int32_t mode) noexcept;
// 16 or 32 points, in place allowed; a non-null factor scales.
void FftComplexSmallKernelSsse3(const float* src, float* dst, int32_t points, const float* factor) noexcept;
void FftComplexSmallInverseKernelSsse3(const float* src, float* dst, int32_t points, const float* factor) noexcept;
void FftComplexSmallKernelSsse3Movbe(const float* src, float* dst, int32_t points, const float* factor) noexcept;
void FftComplexSmallInverseKernelSsse3Movbe(const float* src, float* dst, int32_t points, const float* factor) noexcept;
// The forward split of bins 1 .. M-1 in place (mode not read), and the inverse pre-split
// of values 1 .. M-1 from a spectrum (flag not read); the path's own table layouts.
void RealSplitForwardSsse3(float* z, int32_t points, int32_t mode, const float* table) noexcept;
void RealSplitForwardSsse3Movbe(float* z, int32_t points, int32_t mode, const float* table) noexcept;
void RealSplitInverseSsse3(const float* packed, float* dst, int32_t points, int32_t flag, const float* table) noexcept;
void RealSplitInverseSsse3Movbe(const float* packed, float* dst, int32_t points, int32_t flag,
                                const float* table) noexcept;
// Path 3's own bit reversals by the plain table.
void FftBitReverseInPlaceSsse3Movbe(float* data, int32_t points, const int32_t* table) noexcept;
void FftBitReverseCopySsse3Movbe(const float* src, float* dst, int32_t points, const int32_t* table) noexcept;
// One radix-4 stage across the rows of a block-split tile (the second pointer is the tile
// again and is not read); g = 1 is the last stage, g <= 0 does nothing.
void FftCrossStageSsse3(float* tile, float* again, int32_t s, int32_t g, const float* tw) noexcept;
void FftCrossStageInverseSsse3(float* tile, float* again, int32_t s, int32_t g, const float* tw) noexcept;
void FftCrossStageSsse3Movbe(float* tile, float* again, int32_t s, int32_t g, const float* tw) noexcept;
void FftCrossStageInverseSsse3Movbe(float* tile, float* again, int32_t s, int32_t g, const float* tw) noexcept;
// The recursive transforms of 2^m points, natural order in and out, scaled as the spec
// says; src may be dst.
void ComplexFftRecursiveSsse3(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept;
void ComplexFftInverseRecursiveSsse3(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                     float* work) noexcept;
void ComplexFftRecursiveSsse3Movbe(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                   float* work) noexcept;
void ComplexFftInverseRecursiveSsse3Movbe(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                          float* work) noexcept;

// ---- FIR ---------------------------------------------------------------------------------
// y[i] = sum of r[j] x[i+j], j < a, i < n, r the reversed taps: form 1 over the four
// shifted tap rows, form 0 over the broadcast taps. Reads x[0 .. n+a-2] only.
void FirDirectSsse3(const float* taps, const float* x, float* y, int32_t n, int32_t a, int32_t form) noexcept;
// Moves bytes correctly when the ranges overlap in either direction.
void BlockMoveSsse3(const void* src, void* dst, size_t bytes) noexcept;
// d[k] = s[k] d[k] for count complex values.
void ComplexMultiplyBlockSsse3(const float* s, float* d, int64_t count) noexcept;

// ---- FFT tables -----------------------------------------------------------------------------
// The swap list of the bit reversal of 2^(m-2) values; returns the first 32-byte boundary at
// or after its end (the table itself for m below 2).
int32_t* BuildTileSwapTableSsse3(int32_t m, int32_t* table) noexcept;

// ---- Complex ------------------------------------------------------------------------------
void ComplexMagnitudeKernelSsse3(const KernelComplex* src, float* dst, int32_t n) noexcept;
void ComplexPhaseKernelSsse3(const KernelComplex* src, float* dst, int32_t n) noexcept;
void ComplexFromPartsKernelSsse3(const float* re, const float* im, KernelComplex* dst, int32_t n) noexcept;
void ComplexFromRealKernelSsse3(const float* re, KernelComplex* dst, int32_t n) noexcept;
void ComplexFromImagKernelSsse3(const float* im, KernelComplex* dst, int32_t n) noexcept;
// b[k] = a[k] * b[k].
void ComplexMultiplyInPlaceKernelSsse3(const KernelComplex* a, KernelComplex* b, int32_t n) noexcept;
// Returns 1 when a divisor was zero.
int ComplexDivideKernelSsse3(const KernelComplex* divisor, const KernelComplex* dividend, KernelComplex* dst,
                             int32_t n) noexcept;

// ---- Sums, absolute value, extremes --------------------------------------------------------
long double VectorSumKernelSsse3(const float* src, int32_t n, int32_t hint) noexcept;
void VectorAbsKernelSsse3(const float* src, float* dst, int32_t n) noexcept;
float VectorMaxKernelSsse3(const float* src, int32_t n) noexcept;
float VectorMinKernelSsse3(const float* src, int32_t n) noexcept;

// ---- Flip, scale, in-place arithmetic --------------------------------------------------------
void VectorFlipInPlaceKernelSsse3(float* data, int32_t n) noexcept;
void VectorFlipKernelSsse3(const float* src, float* dst, int32_t n) noexcept;
void VectorScaleKernelSsse3(float factor, float* data, int32_t n) noexcept;
void VectorScaleKernelSsse3Movbe(float factor, float* data, int32_t n) noexcept;
void VectorMultiplyInPlaceKernelSsse3(const float* src, float* srcDst, int64_t n) noexcept;
void VectorSubtractInPlaceKernelSsse3(const float* src, float* srcDst, int64_t n) noexcept;
void VectorAddInPlaceKernelSsse3(const float* src, float* srcDst, int64_t n) noexcept;

// ---- Windows ------------------------------------------------------------------------------
void WindowHammingKernelSsse3(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                              double a, double b, double c) noexcept;
void WindowHannKernelSsse3(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                           double a, double b, double c) noexcept;
void WindowBlackmanKernelSsse3(float* front, float* back, float alpha, int32_t pairs, double a, double b) noexcept;
void WindowBartlettKernelSsse3(float* front, float* back, int32_t pairs, float step) noexcept;
void WindowKaiserKernelSsse3(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                             float alpha, float scale) noexcept;
void VectorExpDoubleKernelSsse3(const double* src, double* dst, int32_t count) noexcept;

// ---- Random, tone, single DFT bin -----------------------------------------------------------
void RandomUniformKernelSsse3(float* dst, int32_t n, float low, float high, int32_t* seed) noexcept;
void RandomGaussianKernelSsse3(float* dst, int32_t n, float mean, float stdDev, int32_t* seed) noexcept;
void ToneRecurrenceKernelSsse3(float* dst, size_t count, float c) noexcept;
void GoertzelKernelSsse3(const float* src, int32_t n, KernelComplex* dst, float relFreq) noexcept;

// ---- Median --------------------------------------------------------------------------------
// len >= 1, mask >= 1: StatusOk, StatusEvenMaskReduced or StatusAllocFailed.
int32_t MedianFilterKernelSsse3(float* x, int32_t len, int32_t mask) noexcept;
int32_t MedianFilterKernelSsse3Movbe(float* x, int32_t len, int32_t mask) noexcept;
// Path 2's fixed networks of widths 2 half + 1 = 3 .. 9 in place; len >= 3.
void MedianFixedNetworkSsse3(float* x, int32_t len, int32_t half) noexcept;

} // namespace kern

#endif
