// Dispatch tables and entry points of the FIR and IIR operations. Creation runs the
// current path; every operation on an existing state runs the path that made it.
#include "core/dispatch.h"
#include "filters/FilterInternal.h"

namespace kern {
// Each table is indexed by a path number, and its entries share the signature of the entry point
// below that calls through it.
KERN_TABLE(FirCreate);
KERN_TABLE_WITH_BASELINE(FirRelease, FirReleaseImpl);
KERN_TABLE(FirSetTaps);
KERN_TABLE_WITH_BASELINE(FirGetDelayLine, FirGetDelayLineImpl);
KERN_TABLE(FirSetDelayLine);
KERN_TABLE(FirFilter);
KERN_TABLE(IirCreate);
KERN_TABLE_WITH_BASELINE(IirRelease, IirReleaseImpl);
KERN_TABLE(IirSetTaps);
KERN_TABLE(IirSetDelayLine);
KERN_TABLE(IirFilter);
} // namespace kern

using kern::FirPathOf;
using kern::IirPathOf;
using kern::RecordDispatchPath;

extern "C" int32_t FirCreate(FirState** state, const float* taps, int32_t tapCount, const float* delay) noexcept
{
    // No record exists yet to name a path, so the current one is used. The state stays tied to the
    // path that created it, even if the current path differs later.
    return kern::FirCreateTable[kern::CurrentPath()](state, taps, tapCount, delay);
}
extern "C" int32_t FirRelease(FirState* state) noexcept
{
    // The path is read from the record before the call, while its memory is still valid. A null
    // state gives -1 instead of being dereferenced, and RecordDispatchPath turns that into a table
    // index.
    return kern::FirReleaseTable[RecordDispatchPath(FirPathOf(state))](state);
}
extern "C" int32_t FirSetTaps(const float* taps, FirState* state) noexcept
{
    // The stored form of the taps depends on the path, for example four shifted rows on paths 2 to
    // 5, so new taps must be written by the creating path.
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
    // The kernel must match the tap layout already in the state; choosing by the current path
    // could read the arrays in the wrong form.
    return kern::FirFilterTable[RecordDispatchPath(FirPathOf(state))](src, dst, len, state);
}
extern "C" int32_t IirCreate(IirState** state, const double* taps, int32_t order, const double* delay) noexcept
{
    // Same rule as FirCreate, but taps, delay values and samples are double throughout the IIR
    // family.
    return kern::IirCreateTable[kern::CurrentPath()](state, taps, order, delay);
}
extern "C" int32_t IirRelease(IirState* state) noexcept
{
    // IirPathOf reads the path from the IIR record, where it sits at a different offset than in
    // the FIR record, so the two helpers are not interchangeable.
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
