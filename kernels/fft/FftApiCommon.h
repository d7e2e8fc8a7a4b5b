// The parts of the real-FFT operations that every path's implementation runs the same way:
// the checks, the scaling fields of a spec, the work space of one call, the real kernels of
// orders 0 to 4, the public layout around the packed transforms and spec creation from a
// path's sizing and set-up. Included only by baseline units (internal linkage).
//
// Thread: any thread; a spec is written only while it is created and is read-only after;
// each call has its own work space.
#ifndef HARMOLITH_KERNELS_FFT_FFTAPICOMMON_H
#define HARMOLITH_KERNELS_FFT_FFTAPICOMMON_H

#include "core/memory.h"
#include "fft/FftInternal.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kern {
namespace {

// -8 for a null spec, -17 for another kind, then -8 for null data.
inline int32_t CheckSpecAndData(const FftRealSpec* spec, const float* src, const float* dst)
{
    if (spec == nullptr)
        return StatusNullPointer;
    if (LoadI32(spec, kSpecKind) != FftRealSpecKind)
        return StatusKindMismatch;
    if (src == nullptr || dst == nullptr)
        return StatusNullPointer;
    return StatusOk;
}

// The scaling fields of a spec of 2^order points for one flag; StatusFftFlagError for an
// unknown flag.
inline int32_t StoreScaling(void* spec, int32_t order, int32_t flag)
{
    const int64_t n = int64_t{1} << order;
    switch (flag) {
    case FftScaleForward:
        StoreI32(spec, kSpecScaleForward, 1);
        StoreF32(spec, kSpecScaleFactor, 1.0f / static_cast<float>(n));
        return StatusOk;
    case FftScaleInverse:
        StoreI32(spec, kSpecScaleInverse, 1);
        StoreF32(spec, kSpecScaleFactor, 1.0f / static_cast<float>(n));
        return StatusOk;
    case FftScaleSqrt:
        StoreI32(spec, kSpecScaleForward, 1);
        StoreI32(spec, kSpecScaleInverse, 1);
        StoreF32(spec, kSpecScaleFactor, static_cast<float>(1.0 / std::sqrt(static_cast<double>(n))));
        return StatusOk;
    case FftScaleNone: return StatusOk;
    default: return StatusFftFlagError;
    }
}

// The work space of one call: the caller's buffer from its first 32-byte boundary, or
// one allocated here and freed by the destructor.
class WorkSpace {
public:
    WorkSpace(void* callerBuffer, int32_t bytes)
    {
        if (bytes <= 0)
            return;
        if (callerBuffer != nullptr) {
            p_ = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(callerBuffer) + 31) & ~uintptr_t{31});
        } else {
            owned_ = AllocateAligned32(bytes);
            p_ = static_cast<float*>(owned_);
            failed_ = owned_ == nullptr;
        }
    }
    ~WorkSpace() { FreeAligned32(owned_); }
    WorkSpace(const WorkSpace&) = delete;
    WorkSpace& operator=(const WorkSpace&) = delete;
    bool failed() const { return failed_; }
    float* get() const { return p_; }

private:
    float* p_ = nullptr;
    void* owned_ = nullptr;
    bool failed_ = false;
};

// The real kernels of orders 0 to 4 into the packed layout (float 1 = X[N/2]), which every
// path runs.
inline void SmallRealForward(const float* src, float* dst, int32_t order, bool scaled, float factor)
{
    switch (order) {
    case 0:
        if (scaled)
            FftRealOnePointScaledKernel(src, dst, factor);
        else
            FftRealOnePointKernel(src, dst);
        return;
    case 1:
        if (scaled)
            FftRealSmallKernel(src, dst, 1, &factor);
        else
            FftRealTwoPointKernel(src, dst);
        return;
    case 2:
        if (scaled)
            FftRealFourPointScaledKernel(src, dst, factor);
        else
            FftRealFourPointKernel(src, dst);
        return;
    default: FftRealSmallKernel(src, dst, order, scaled ? &factor : nullptr); return;
    }
}

// The inverse of orders 0 to 4 from a spectrum whose bin N/2 is given apart.
inline void SmallRealInverse(const float* src, float nyquist, float* dst, int32_t order, bool scaled, float factor)
{
    const int64_t n = int64_t{1} << order;
    const float x0 = src[0];
    if (n > 2 && dst != src)
        std::memmove(dst + 2, src + 2, 4 * static_cast<size_t>(n - 2));
    dst[0] = x0;
    if (n >= 2)
        dst[1] = nyquist;
    switch (order) {
    case 0:
        if (scaled)
            FftRealOnePointScaledKernel(dst, dst, factor);
        return;
    case 1:
        if (scaled)
            FftRealSmallKernel(dst, dst, 1, &factor);
        else
            FftRealTwoPointKernel(dst, dst);
        return;
    default: FftRealSmallInverseKernel(dst, order, scaled ? &factor : nullptr); return;
    }
}

// The public forward transform around a path's packed one: bin N/2 moves behind the bins
// and both real bins get imaginary part 0.
template <typename Packed>
int32_t PublicForward(const float* src, float* dst, const FftRealSpec* spec, void* work, Packed packed)
{
    int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    status = packed(src, dst, spec, work);
    if (status != StatusOk)
        return status;
    const int64_t n = int64_t{1} << SpecView{spec}.order();
    if (n >= 2) {
        dst[n] = dst[1];
        dst[n + 1] = 0.0f;
    }
    dst[1] = 0.0f;
    return StatusOk;
}

// The public inverse transform: from[src, bin N/2 taken from float N] into a path's inverse.
template <typename InverseFrom>
int32_t PublicInverse(const float* src, float* dst, const FftRealSpec* spec, void* work, InverseFrom inverse)
{
    const int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    const int64_t n = int64_t{1} << SpecView{spec}.order();
    return inverse(src, n >= 2 ? src[n] : 0.0f, dst, spec, work);
}

// The packed transforms of the FIR filters: the checks, then the path's transforms.
template <typename Packed>
int32_t CheckedPackedForward(const float* src, float* dst, const FftRealSpec* spec, void* work, Packed packed)
{
    const int32_t status = CheckSpecAndData(spec, src, dst);
    return status != StatusOk ? status : packed(src, dst, spec, work);
}
template <typename InverseFrom>
int32_t CheckedPackedInverse(const float* src, float* dst, const FftRealSpec* spec, void* work, InverseFrom inverse)
{
    const int32_t status = CheckSpecAndData(spec, src, dst);
    if (status != StatusOk)
        return status;
    return inverse(src, SpecView{spec}.order() >= 1 ? src[1] : 0.0f, dst, spec, work);
}

// A spec in a block of its own from a path's sizing and set-up in caller memory.
template <typename Sizes, typename Init>
int32_t CreateSpecWith(FftRealSpec** specOut, int32_t order, int32_t flag, int32_t hint, Sizes sizes, Init init)
{
    if (specOut == nullptr)
        return StatusNullPointer;
    int32_t specBytes, initBytes, workBytes;
    int32_t status = sizes(order, flag, hint, &specBytes, &initBytes, &workBytes);
    if (status != StatusOk)
        return status;
    void* block = AllocateAligned32(specBytes);
    if (block == nullptr)
        return StatusAllocFailed;
    void* initBuffer = nullptr;
    if (initBytes > 0) {
        initBuffer = AllocateAligned32(initBytes);
        if (initBuffer == nullptr) {
            FreeAligned32(block);
            return StatusAllocFailed;
        }
    }
    FftRealSpec* spec = nullptr;
    status = init(&spec, order, flag, hint, block, initBuffer);
    FreeAligned32(initBuffer);
    if (status != StatusOk) {
        FreeAligned32(block);
        return status;
    }
    StoreI32(spec, kSpecOwnedByCreate, 1);
    *specOut = spec;
    return StatusOk;
}

// Ends a spec's use; frees it when its create function made it.
inline int32_t ReleaseSpecRecord(FftRealSpec* spec)
{
    if (spec == nullptr)
        return StatusNullPointer;
    if (LoadI32(spec, kSpecKind) != FftRealSpecKind)
        return StatusKindMismatch;
    StoreI32(spec, kSpecKind, 0);
    if (LoadI32(spec, kSpecOwnedByCreate) == 1)
        FreeAligned32(spec);
    return StatusOk;
}

} // namespace
} // namespace kern

#endif
