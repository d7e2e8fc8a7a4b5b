// Dispatch tables and entry points of the FIR and IIR operations. Creation runs the
// current path; every operation on an existing state runs the path that made it. Paths 2
// to 5 run the baseline until their kernels exist.
#include "core/dispatch.h"
#include "filters/FilterInternal.h"

namespace kern {
#define KERN_SIX(f)                                                                                                    \
    {                                                                                                                  \
        f, f, f, f, f, f                                                                                               \
    }
const FirCreateFn FirCreateTable[kPathCount] = KERN_SIX(FirCreateSse2);
const FirReleaseFn FirReleaseTable[kPathCount] = KERN_SIX(FirReleaseImpl);
const FirSetTapsFn FirSetTapsTable[kPathCount] = KERN_SIX(FirSetTapsSse2);
const FirGetDelayLineFn FirGetDelayLineTable[kPathCount] = KERN_SIX(FirGetDelayLineImpl);
const FirSetDelayLineFn FirSetDelayLineTable[kPathCount] = KERN_SIX(FirSetDelayLineSse2);
const FirFilterFn FirFilterTable[kPathCount] = KERN_SIX(FirFilterSse2);
const IirCreateFn IirCreateTable[kPathCount] = KERN_SIX(IirCreateSse2);
const IirReleaseFn IirReleaseTable[kPathCount] = KERN_SIX(IirReleaseImpl);
const IirSetTapsFn IirSetTapsTable[kPathCount] = KERN_SIX(IirSetTapsSse2);
const IirSetDelayLineFn IirSetDelayLineTable[kPathCount] = KERN_SIX(IirSetDelayLineSse2);
const IirFilterFn IirFilterTable[kPathCount] = KERN_SIX(IirFilterSse2);
#undef KERN_SIX
} // namespace kern

using kern::FirPathOf;
using kern::IirPathOf;
using kern::RecordDispatchPath;

extern "C" int32_t FirCreate(FirState** state, const float* taps, int32_t tapCount, const float* delay) noexcept
{
    return kern::FirCreateTable[kern::CurrentPath()](state, taps, tapCount, delay);
}
extern "C" int32_t FirRelease(FirState* state) noexcept
{
    return kern::FirReleaseTable[RecordDispatchPath(FirPathOf(state))](state);
}
extern "C" int32_t FirSetTaps(const float* taps, FirState* state) noexcept
{
    return kern::FirSetTapsTable[RecordDispatchPath(FirPathOf(state))](taps, state);
}
extern "C" int32_t FirGetDelayLine(const FirState* state, float* dst) noexcept
{
    return kern::FirGetDelayLineTable[RecordDispatchPath(FirPathOf(state))](state, dst);
}
extern "C" int32_t FirSetDelayLine(FirState* state, const float* delay) noexcept
{
    return kern::FirSetDelayLineTable[RecordDispatchPath(FirPathOf(state))](state, delay);
}
extern "C" int32_t FirFilter(const float* src, float* dst, int32_t len, FirState* state) noexcept
{
    return kern::FirFilterTable[RecordDispatchPath(FirPathOf(state))](src, dst, len, state);
}
extern "C" int32_t IirCreate(IirState** state, const double* taps, int32_t order, const double* delay) noexcept
{
    return kern::IirCreateTable[kern::CurrentPath()](state, taps, order, delay);
}
extern "C" int32_t IirRelease(IirState* state) noexcept
{
    return kern::IirReleaseTable[RecordDispatchPath(IirPathOf(state))](state);
}
extern "C" int32_t IirSetTaps(const double* taps, IirState* state) noexcept
{
    return kern::IirSetTapsTable[RecordDispatchPath(IirPathOf(state))](taps, state);
}
extern "C" int32_t IirSetDelayLine(IirState* state, const double* delay) noexcept
{
    return kern::IirSetDelayLineTable[RecordDispatchPath(IirPathOf(state))](state, delay);
}
extern "C" int32_t IirFilter(const double* src, double* dst, int32_t len, IirState* state) noexcept
{
    return kern::IirFilterTable[RecordDispatchPath(IirPathOf(state))](src, dst, len, state);
}
