// Dispatch tables and entry points of the real-FFT operations. Creation runs the current
// path; every operation on an existing spec runs the path that made the spec, whose table
// layouts it has. Paths 2 to 5 run the baseline until their kernels exist.
#include "core/dispatch.h"
#include "fft/FftInternal.h"

namespace kern {
const FftRealCreateSpecFn FftRealCreateSpecTable[kPathCount] = {FftRealCreateSpecSse2, FftRealCreateSpecSse2,
                                                                FftRealCreateSpecSse2, FftRealCreateSpecSse2,
                                                                FftRealCreateSpecSse2, FftRealCreateSpecSse2};
const FftRealReleaseSpecFn FftRealReleaseSpecTable[kPathCount] = {FftRealReleaseSpecImpl, FftRealReleaseSpecImpl,
                                                                  FftRealReleaseSpecImpl, FftRealReleaseSpecImpl,
                                                                  FftRealReleaseSpecImpl, FftRealReleaseSpecImpl};
const FftRealGetWorkSizeFn FftRealGetWorkSizeTable[kPathCount] = {FftRealGetWorkSizeImpl, FftRealGetWorkSizeImpl,
                                                                  FftRealGetWorkSizeImpl, FftRealGetWorkSizeImpl,
                                                                  FftRealGetWorkSizeImpl, FftRealGetWorkSizeImpl};
const FftRealForwardFn FftRealForwardTable[kPathCount] = {FftRealForwardSse2, FftRealForwardSse2, FftRealForwardSse2,
                                                          FftRealForwardSse2, FftRealForwardSse2, FftRealForwardSse2};
const FftRealInverseFn FftRealInverseTable[kPathCount] = {FftRealInverseSse2, FftRealInverseSse2, FftRealInverseSse2,
                                                          FftRealInverseSse2, FftRealInverseSse2, FftRealInverseSse2};
} // namespace kern

extern "C" int32_t FftRealCreateSpec(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint) noexcept
{
    return kern::FftRealCreateSpecTable[kern::CurrentPath()](spec, order, flag, hint);
}
extern "C" int32_t FftRealReleaseSpec(FftRealSpec* spec) noexcept
{
    return kern::FftRealReleaseSpecTable[kern::RecordDispatchPath(kern::SpecPathOf(spec))](spec);
}
extern "C" int32_t FftRealGetWorkSize(const FftRealSpec* spec, int32_t* size) noexcept
{
    return kern::FftRealGetWorkSizeTable[kern::RecordDispatchPath(kern::SpecPathOf(spec))](spec, size);
}
extern "C" int32_t FftRealForward(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return kern::FftRealForwardTable[kern::RecordDispatchPath(kern::SpecPathOf(spec))](src, dst, spec, work);
}
extern "C" int32_t FftRealInverse(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return kern::FftRealInverseTable[kern::RecordDispatchPath(kern::SpecPathOf(spec))](src, dst, spec, work);
}
