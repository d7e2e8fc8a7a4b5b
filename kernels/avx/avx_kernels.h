// Kernels of path 5 (AVX). They check nothing; the path's API-level functions
// (avx/*_entries.cpp, baseline units) check the arguments first.
//
// Declarations only (see core/dispatch.h).
//
// Thread: any thread; the kernels keep no state beyond the buffers and records they are given.
#ifndef HARMOLITH_KERNELS_AVX_AVX_KERNELS_H
#define HARMOLITH_KERNELS_AVX_AVX_KERNELS_H

#include "fft/KernelRecordLayout.h"

#include <kernels/kernels.h>

#include <cstddef>
#include <cstdint>

namespace kern {

// ---- Memory (copy, zero, fill) -----------------------------------------------------------
// Exactly n bytes (count 32-bit elements); ranges do not overlap; any alignment. The large
// kernels stream past the caches above 1 MiB (copy) or 2 MiB (zero, fill) when the range
// also exceeds the largest cache.
void* BlockCopyAvx(const void* src, void* dst, size_t n) noexcept;
void* BlockCopyLargeAvx(const void* src, void* dst, size_t n) noexcept;
void* BlockZeroAvx(void* dst, size_t n) noexcept;
void* BlockZeroLargeAvx(void* dst, size_t n) noexcept;
void* FillWord32Avx(uint32_t pattern, void* dst, size_t count) noexcept;
void* FillWord32LargeAvx(uint32_t pattern, void* dst, size_t count) noexcept;

// ---- Windows, random, DFT bin, median (the shared code's path-5 instances) -----------------
void WindowHammingKernelAvx(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                            double a, double b, double c) noexcept;
void WindowHannKernelAvx(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                         double a, double b, double c) noexcept;
void WindowBlackmanKernelAvx(float* front, float* back, float alpha, int32_t pairs, double a, double b) noexcept;
void WindowKaiserKernelAvx(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                           float alpha, float scale) noexcept;
void VectorExpDoubleKernelAvx(const double* src, double* dst, int32_t count) noexcept;
// n at least 3; its own step (see signal_avx.cpp).
void WindowBartlettKernelAvx(float* vec, int32_t n) noexcept;
void RandomUniformKernelAvx(float* dst, int32_t n, float low, float high, int32_t* seed) noexcept;
void RandomGaussianKernelAvx(float* dst, int32_t n, float mean, float stdDev, int32_t* seed) noexcept;
void ToneRecurrenceKernelAvx(float* dst, size_t count, float c) noexcept;
void GoertzelKernelAvx(const float* src, int32_t n, KernelComplex* dst, float relFreq) noexcept;
int32_t MedianFilterKernelAvx(float* x, int32_t len, int32_t mask) noexcept;

// ---- Real FFT ------------------------------------------------------------------------------
// Direct real transforms of orders 0..4 into (forward) or out of (inverse) the end-pair layout
// [X0, X(N/2), re X1, im X1, ...]; a non-null factor scales. In place allowed.
void FftRealDirectForwardAvx(const float* src, float* dst, int32_t order, const float* factor) noexcept;
void FftRealDirectInverseAvx(const float* src, float* dst, int32_t order, const float* factor) noexcept;
// Complex transforms of M = 16, 32, 64 points (m = 4..6), natural order; in place allowed.
void FftComplexSmallAvx(const float* src, float* dst, int32_t m, const float* factor) noexcept;
void FftComplexInverseSmallAvx(const float* src, float* dst, int32_t m, const float* factor) noexcept;
// M = 2^m points, m = 7..18; src and dst the same or apart; work: M values, 32-byte aligned.
void FftComplexIterativeAvx(const float* src, float* dst, int32_t points, const float* twiddles,
                            const int32_t* bitReverse, float* work) noexcept;
void FftComplexInverseIterativeAvx(const float* src, float* dst, int32_t points, const float* twiddles,
                                   const int32_t* bitReverse, float* work) noexcept;
// m = 19..28 on a path-5 FFT record (scales the leaves when its scaling flag is set); work: the
// record's work size, 32-byte aligned.
void FftComplexRecursiveAvx(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept;
void FftComplexInverseRecursiveAvx(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                   float* work) noexcept;
// The real split of bins 1 .. M-1 in place (direction not read), and the inverse split of
// elements 1 .. M-1 from src into dst (flag not read); M >= 16.
void RealSplitForwardAvx(float* data, int32_t points, int32_t direction, const float* table) noexcept;
void RealSplitInverseAvx(const float* src, float* dst, int32_t points, int32_t flag, const float* table) noexcept;
// Multiplies n floats in place (VectorScaleInPlace's kernel and the FFT's scaling).
void ScaleFloatsAvx(float factor, float* data, int64_t n) noexcept;

// ---- FIR ----------------------------------------------------------------------------------
// b[k] = a[k] b[k] over n complex pairs (any alignment).
void ComplexMultiplyKernelAvx(const float* a, float* b, int64_t n) noexcept;

// ---- IIR (II13 states laid out as on paths 2 and 3) --------------------------------------
void IirStepDirectAvx(double x, double* y, IirRecord* state) noexcept;
// One chunk of at most 1024 samples; y may be x.
void IirFilterChunkAvx(IirRecord* state, const double* x, double* y, int32_t count) noexcept;

// ---- Division, limit, sum ----------------------------------------------------------------
// dst = dividend / divisor; 1 when a divisor compared equal to zero.
int DivideElementsKernelAvx(const float* divisor, const float* dividend, float* dst, int32_t n) noexcept;
void LimitAboveInPlaceKernelAvx(float* vec, int32_t n, float level) noexcept;
// The fast sum for hint AlgHintFast, the accurate one otherwise; n at least 1.
double VectorSumKernelAvx(const float* src, int32_t n, int32_t hint) noexcept;

// ---- Conversions, copying limits, complex products, division and building, extremes -----
void ConvertFloatToDoubleKernelAvx(const float* src, double* dst, int32_t n) noexcept;
void ConvertDoubleToFloatKernelAvx(const double* src, float* dst, int32_t n) noexcept;
// minimum != 0: min(x, level) (relation 4), else max(x, level) (relation 0).
void LimitToLevelKernelAvx(float level, const float* src, float* dst, int32_t n, int32_t minimum) noexcept;
// b[k] = a[k] * b[k].
void ComplexMultiplyInPlaceKernelAvx(const KernelComplex* a, KernelComplex* b, int32_t n) noexcept;
// Returns 1 when a divisor was zero.
int ComplexDivideKernelAvx(const KernelComplex* divisor, const KernelComplex* dividend, KernelComplex* dst,
                           int32_t n) noexcept;
// A null part gives zero parts; not both null.
void ComplexFromPartsKernelAvx(const float* re, const float* im, KernelComplex* dst, int32_t n) noexcept;
float VectorMaxKernelAvx(const float* src, int32_t n) noexcept;
float VectorMinKernelAvx(const float* src, int32_t n) noexcept;

// ---- Element-wise arithmetic and reversal ---------------------------------------------------
// srcDst[i] = srcDst[i] op src[i]; src may be srcDst.
void VectorAddInPlaceKernelAvx(const float* src, float* srcDst, int64_t n) noexcept;
void VectorSubtractInPlaceKernelAvx(const float* src, float* srcDst, int64_t n) noexcept;
void VectorMultiplyInPlaceKernelAvx(const float* src, float* srcDst, int64_t n) noexcept;
void VectorSquareKernelAvx(const float* src, float* dst, int32_t n) noexcept;
void VectorFlipInPlaceKernelAvx(float* data, int32_t n) noexcept;
void VectorFlipKernelAvx(const float* src, float* dst, int32_t n) noexcept;

} // namespace kern

#endif
