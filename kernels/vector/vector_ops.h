// Baseline implementations, cores and kernels of the vector families: elementary functions,
// complex magnitude and phase, element-wise arithmetic, limits, windows, statistics and the
// median filter.
//
// Thread: any thread; the operations keep no state.
#ifndef HARMOLITH_KERNELS_VECTOR_VECTOR_OPS_H
#define HARMOLITH_KERNELS_VECTOR_VECTOR_OPS_H

#include "core/dispatch.h"

#include <cstddef>

namespace kern {

KERN_OPS_ELEMENTARY(KERN_DECLARE_BASELINE)
KERN_OPS_ARITHMETIC(KERN_DECLARE_BASELINE)
KERN_OPS_STATISTICS(KERN_DECLARE_BASELINE)

inline constexpr int32_t LnBlockLength = 256;

// Elementary-function kernels (length at least 1).
int VectorSqrtKernel(const float* src, float* dst, size_t len) noexcept; // nonzero: a negative met
int VectorSqrtInPlaceKernel(float* srcDst, size_t len) noexcept;
void VectorExpKernel(const float* src, float* dst, size_t len) noexcept;
// len 1..256; returns 0, 2 (first zero-or-negative is +0) or 4 (it is negative).
int VectorLnKernel(const float* src, float* dst, size_t len, int32_t* scratch) noexcept;
void ComplexMagnitudeKernel(const KernelComplex* src, float* dst, size_t len) noexcept;
void ComplexPhaseKernel(const KernelComplex* src, float* dst, size_t len) noexcept;

// Arithmetic kernels; the in-place ones are also used by the FFT for its normalisation.
void VectorAddInPlaceKernel(const float* src, float* target, size_t len) noexcept;
void VectorSubtractInPlaceKernel(const float* src, float* target, size_t len) noexcept;
void VectorMultiplyInPlaceKernel(const float* src, float* target, size_t len) noexcept;
void VectorScaleInPlaceKernel(float factor, float* vec, size_t len) noexcept;
int32_t VectorDivideCore(const float* divisor, const float* dividend, float* dst, int32_t len) noexcept;
int32_t ComplexDivideCore(const KernelComplex* divisor, const KernelComplex* dividend, KernelComplex* dst,
                          int32_t len) noexcept;

// Limit cores: relation RelationLess (0) or RelationGreater (4), else StatusBadRelation.
inline constexpr int32_t RelationLess = 0;
inline constexpr int32_t RelationGreater = 4;
int32_t VectorLimitCore(const float* src, float* dst, int32_t len, float level, int32_t relation) noexcept;
int32_t VectorLimitInPlaceCore(float* vec, int32_t len, float level, int32_t relation) noexcept;

// Double-precision exponential used by the Kaiser window.
int32_t VectorExpDouble(const double* src, double* dst, int32_t count) noexcept;

// Median filter internals: the whole in-place filter, and the running window of odd widths
// of 11 and more (StatusOk or StatusAllocFailed), which path 4 runs too.
int32_t FilterMedianInPlace(float* vec, int32_t len, int32_t maskSize) noexcept;
int32_t MedianRunningWindowSse2(float* vec, int32_t len, int32_t width) noexcept;

// The eight-accumulator sum (paths 0, 1 and 4 take it for every hint but AlgHintFast).
double VectorSumAccurateKernelSse2(const float* src, int32_t len) noexcept;

} // namespace kern

#endif
