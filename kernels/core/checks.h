// The general argument checks of the API-level functions (required pointers, then the
// length), written once for every path. Included by baseline units.
//
// Thread: any thread; the checks keep no state.
#ifndef HARMOLITH_KERNELS_CORE_CHECKS_H
#define HARMOLITH_KERNELS_CORE_CHECKS_H

#include <kernels/kernels.h>

#include <cstdint>

namespace kern {

// StatusNullPointer when any pointer is null, else StatusSizeError for a length below 1,
// else StatusOk.
template <typename... P> static inline int32_t CheckPointersThenLength(int32_t len, const P*... pointers) noexcept
{
    if (((pointers == nullptr) || ...))
        return StatusNullPointer;
    return len < 1 ? StatusSizeError : StatusOk;
}

// The API-level function of an operation on (source, destination, length) or (vector,
// length): the general checks, then the kernel, then StatusOk.
template <auto Kernel, typename S, typename D>
static inline int32_t CheckedSourceDestination(const S* src, D* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    Kernel(src, dst, len);
    return StatusOk;
}
template <auto Kernel, typename V> static inline int32_t CheckedVector(V* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    Kernel(vec, len);
    return StatusOk;
}

// A reduction to one float (maximum, minimum): the general checks, then *result.
template <auto Kernel> static inline int32_t CheckedReduction(const float* src, int32_t len, float* result) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    *result = Kernel(src, len);
    return StatusOk;
}

// The copying limits: the general checks, then the relation (4 lowers elements above the
// level, 0 raises those below; anything else StatusBadRelation), then the kernel with its
// flag (1 for relation 4).
template <auto Kernel>
static inline int32_t CheckedLimit(const float* src, float* dst, int32_t len, float level, int32_t relation) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    if (relation != 0 && relation != 4)
        return StatusBadRelation;
    Kernel(level, src, dst, len, relation == 4);
    return StatusOk;
}

// The complex sum and difference work part by part on 2 x length floats (a 64-bit count),
// and test the length before the pointers.
template <auto Kernel>
static inline int32_t CheckedComplexParts(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    if (len < 1)
        return StatusSizeError;
    if (!src || !target)
        return StatusNullPointer;
    Kernel(&src->re, &target->re, 2 * int64_t{len});
    return StatusOk;
}

// Building complex values: the destination and the length first, then at least one part;
// a missing part is zero.
template <auto Both, auto RealOnly, auto ImagOnly>
static inline int32_t CheckedComplexFromParts(const float* re, const float* im, KernelComplex* dst,
                                              int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, dst))
        return status;
    if (im != nullptr) {
        if (re != nullptr)
            Both(re, im, dst, len);
        else
            ImagOnly(im, dst, len);
        return StatusOk;
    }
    if (re == nullptr)
        return StatusNullPointer;
    RealOnly(re, dst, len);
    return StatusOk;
}

// The single DFT bin: the general checks, then the frequency in [0, 1) by ordered
// comparisons, so a NaN frequency passes and gives a NaN bin.
template <auto Kernel>
static inline int32_t CheckedGoertzel(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    if (relFreq < 0.0f || relFreq >= 1.0f)
        return StatusRelFreqError;
    Kernel(src, len, result, relFreq);
    return StatusOk;
}

// The median filter in place: the signal, then the length and the mask; the kernel's status.
template <auto Kernel> static inline int32_t CheckedMedianInPlace(float* x, int32_t len, int32_t mask) noexcept
{
    if (!x)
        return StatusNullPointer;
    if (len < 1 || mask < 1)
        return StatusSizeError;
    return Kernel(x, len, mask);
}

// The median filter: the source copied whole (a 64-bit byte count) into the destination,
// then filtered there in place.
template <auto Copy, auto InPlace>
static inline int32_t CheckedMedian(const float* src, float* dst, int32_t len, int32_t mask) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1 || mask < 1)
        return StatusSizeError;
    const int32_t copied = Copy(src, dst, int64_t{4} * len);
    if (copied != StatusOk)
        return copied;
    return InPlace(dst, len, mask);
}

} // namespace kern

#endif
