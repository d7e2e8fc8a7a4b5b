// Kernels of path 4 (SSE4.1), compiled in kernels/sse41/*_sse41.cpp. Nothing here checks its
// arguments: the path's API-level functions (sse41/entries.cpp) make the baseline's checks
// first.
//
// Thread: any thread; the kernels keep no state beyond the buffers and records they are given.
#ifndef HARMOLITH_KERNELS_SSE41_SSE41_KERNELS_H
#define HARMOLITH_KERNELS_SSE41_SSE41_KERNELS_H

#include "fft/KernelRecordLayout.h"

#include <kernels/kernels.h>

#include <cstddef>
#include <cstdint>

namespace kern {

// ---- Memory (memory_sse41.cpp) ----
// The merging block copy of path 2's byte copy (shared/block_copy_merge.h); returns dst.
void* BlockCopySse41(const void* src, void* dst, size_t n) noexcept;
// data[i] *= factor (the loop of paths 2 and 3, shared by the FFT's scaling and
// VectorScaleInPlace).
void VectorScaleKernelSse41(float factor, float* data, int32_t n) noexcept;
void VectorSquareKernelSse41(const float* src, float* dst, int32_t n) noexcept;

// ---- Square root (sqrt_sse41.cpp) ----
// Nonzero when an element counted as negative; the caller's MXCSR comes back with only the
// denormal, overflow, underflow and precision flags the call raised added.
int VectorSqrtKernelSse41(const float* src, float* dst, int32_t n) noexcept;

// ---- Real FFT (fft_sse41.cpp) ----
// Iterative radix-4 transforms of 2^6 .. 2^17 points, natural-order input through the
// bit-reversal table (the code of paths 2 and 3).
void ComplexFftForwardSse41(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept;
void ComplexFftInverseSse41(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                            float* work) noexcept;
// Real split and inverse pre-split, two-level twiddles from 2^19 complex points.
void RealSplitForwardSse41(float* z, int32_t points, int32_t flag, const float* table) noexcept;
void RealSplitInverseSse41(const float* packed, float* dst, int32_t points, int32_t flag, const float* table) noexcept;
void FftCrossStageSse41(float* tile, float* again, int32_t s, int32_t g, const float* tw) noexcept;
void FftCrossStageInverseSse41(float* tile, float* again, int32_t s, int32_t g, const float* tw) noexcept;
// The recursive transforms of complex orders 18 to 28.
void ComplexFftRecursiveSse41(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept;
void ComplexFftInverseRecursiveSse41(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                     float* work) noexcept;

// ---- FIR (fir_sse41.cpp) ----
// y[i] = sum of r[j] x[i + j], j = 0 .. a-1, i = 0 .. n-1, reading x[0 .. n+a-2]: form 1 from
// the four shifted rows of reversed taps, form 0 from the broadcast taps.
void FirDirectSse41(const float* taps, const float* x, float* y, int32_t n, int32_t a, int32_t form) noexcept;
// The packed transforms of the FFT convolution on a path-4 spec (fft_entries.cpp).
int32_t FirFftForwardSse41(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;
int32_t FirFftInverseSse41(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept;

// ---- IIR (iir_sse41.cpp): the baseline's states, built by path 4 ----
// Allocates and lays out a state of the kind (II13 of order n, or II14 of n sections) with
// its taps; *stateOut receives it, or null on failure (-9, -10).
int32_t IirCreateKernelSse41(IirRecord** stateOut, const double* taps, int32_t n, const double* initialDelay,
                             uint32_t kind) noexcept;
int32_t IirInitStateSse41(IirRecord** stateOut, const double* taps, int32_t n, const double* initialDelay, void* block,
                          uint32_t kind) noexcept;
// -10 for a zero a0 (either sign; II14 also for a zero b0 in any section) with nothing written.
int32_t IirSetTapsDirectSse41(const double* taps, IirRecord* state) noexcept;
int32_t IirSetTapsBiquadSse41(const double* taps, IirRecord* state) noexcept;
// dst[i] = factor * src[i].
void VectorScale64KernelSse41(const double* src, double factor, double* dst, int32_t count) noexcept;
// The order-0 filter dst = gain * src: -8, -6, then a copy for gain 1, a clear for a zero gain.
int32_t IirFilterGainSse41(const double* src, double gain, double* dst, int32_t count) noexcept;

// ---- Random fill, DFT bin, median, sum (vector_sse41.cpp) ----
void RandomUniformFillKernelSse41(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept;
void GoertzelBinKernelSse41(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept;
// StatusOk, StatusEvenMaskReduced or StatusAllocFailed; len >= 1, mask >= 1.
int32_t FilterMedianKernelSse41(float* signal, int32_t len, int32_t mask) noexcept;
// The SSSE3 paths' fast sum for AlgHintFast, the baseline's eight-accumulator sum otherwise.
long double VectorSumKernelSse41(const float* src, int32_t len, int32_t hint) noexcept;

// Checked byte copy of path 4: -8 for a null source, then destination, -6 below one byte.
int32_t CopyBytesSse41(const void* src, void* dst, int64_t bytes) noexcept;

// Spec sizes and set-up of path 4.
int32_t FftRealGetSpecSizesSse41(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                                 int32_t* workBytes) noexcept;
int32_t FftRealInitSpecSse41(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, void* specMemory,
                             void* initBuffer) noexcept;

} // namespace kern

#endif
