// Dispatch tables and entry points of the real-FFT operations. Creation runs the current
// path; every operation on an existing spec runs the path that made the spec, whose table
// layouts it has.
#include "core/dispatch.h"
#include "fft/FftInternal.h"

namespace kern {
KERN_TABLE(FftRealCreateSpec);
KERN_TABLE_WITH_BASELINE(FftRealReleaseSpec, FftRealReleaseSpecImpl);
KERN_TABLE_WITH_BASELINE(FftRealGetWorkSize, FftRealGetWorkSizeImpl);
KERN_TABLE(FftRealForward);
KERN_TABLE(FftRealInverse);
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
