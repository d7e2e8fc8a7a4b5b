// Baseline implementations of the allocation, copy, conversion, random and tone operations.
//
// Thread: any thread; the operations keep no state beyond the caller's seed and phase.
#ifndef HARMOLITH_KERNELS_CORE_CORE_OPS_H
#define HARMOLITH_KERNELS_CORE_CORE_OPS_H

#include "core/dispatch.h"

namespace kern {

KERN_OPS_CORE(KERN_DECLARE_BASELINE)

void ConvertFloatToDoubleKernel(const float* src, double* dst, size_t count) noexcept;
void ConvertDoubleToFloatKernel(const double* src, float* dst, size_t count) noexcept;
// 16-bit integer conversions that no operation calls: destination[i] = source[i] (times
// *scale for the scaled forms).
void ConvertInt16ToDoubleScaledKernel(const int16_t* src, double* dst, size_t count, const double* scale) noexcept;
void ConvertInt16ToDoubleKernel(const int16_t* src, double* dst, size_t count) noexcept;
void ConvertInt16ToFloatScaledKernel(const int16_t* src, float* dst, size_t count, const float* scale) noexcept;
void ConvertInt16ToFloatKernel(const int16_t* src, float* dst, size_t count) noexcept;
void RandomUniformKernel(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept;
// dst[i] = c * dst[i-8] - dst[i-16] in single precision, from the 16 floats before dst.
void ToneRecurrenceKernel(float* dst, size_t count, float c) noexcept;
// The same recurrence started from 16 values of a separate source instead of from the 16
// floats before the destination.
void ToneRecurrenceFromKernel(const float* start, float* dst, size_t count, float c) noexcept;

} // namespace kern

#endif
