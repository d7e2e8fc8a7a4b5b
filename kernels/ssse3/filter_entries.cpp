// API-level functions of paths 2 and 3 for the IIR operations (both paths share each):
// the checks in front of the SSSE3 kernels. The library creates only direct-form states
// (II13) here; a cascade state (II14) can only come from the baseline, whose functions then
// serve it.
#include "core/dispatch.h"
#include "core/memory.h"
#include "filters/FilterInternal.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"

namespace kern {
namespace {

IirRecord* Iir(IirState* s) { return reinterpret_cast<IirRecord*>(s); }
inline bool KnownIirKind(uint32_t kind) { return kind == IirKindII13 || kind == IirKindII14; }

// Sizes the block in 64 bits, allocates, lays out; the caller's pointer receives only a
// usable state, null on every failure.
int32_t IirBuildStateSsse3(IirState** out, const double* taps, int32_t order, const double* delay, uint32_t kind)
{
    *out = nullptr;
    const int64_t bytes = IirStateSizeSsse3(order);
    void* block = bytes <= INT32_MAX ? AllocateAligned32(bytes) : nullptr;
    if (block == nullptr)
        return StatusAllocFailed;
    IirRecord* state = nullptr;
    const int32_t status = IirLayoutStateSsse3(&state, taps, order, delay, block, kind);
    state->owned = 1;
    state->path = CurrentPath();
    if (status < 0) {
        FreeAligned32(block);
        return status;
    }
    *out = reinterpret_cast<IirState*>(state);
    return status;
}

} // namespace

int32_t IirCreateSsse3(IirState** state, const double* taps, int32_t order, const double* delay) noexcept
{
    if (state == nullptr || taps == nullptr)
        return StatusNullPointer;
    if (order < 1)
        return StatusIirOrderError;
    return IirBuildStateSsse3(state, taps, order, delay, IirKindII13);
}

int32_t IirReleaseSsse3(IirState* state) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Iir(state);
    if (!KnownIirKind(rec->kind))
        return StatusKindMismatch;
    if (rec->owned)
        FreeAligned32(rec);
    return StatusOk;
}

int32_t IirSetTapsSsse3(const double* taps, IirState* state) noexcept
{
    if (state == nullptr || taps == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Iir(state);
    if (rec->kind == IirKindII13)
        return IirNormaliseTapsSsse3(taps, rec);
    if (rec->kind == IirKindII14)
        return IirSetTapsSse2(taps, state);
    return StatusKindMismatch;
}

int32_t IirSetDelayLineSsse3(IirState* state, const double* delay) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Iir(state);
    if (!KnownIirKind(rec->kind))
        return StatusKindMismatch;
    if (rec->kind == IirKindII14)
        return IirSetDelayLineSse2(state, delay);
    // z0 .. z(N-1); the closing zN = 0 is never touched. The copy's and the clear's
    // statuses are not passed on.
    double* z = IirArray<double>(rec, rec->delayLine);
    if (delay != nullptr)
        ComplexCopySsse3(reinterpret_cast<const KernelComplex*>(delay), reinterpret_cast<KernelComplex*>(z),
                         rec->delayCount);
    else
        ZeroDoublesSsse3(z, rec->delayCount);
    return StatusOk;
}

int32_t IirFilterSsse3(const double* src, double* dst, int32_t len, IirState* state) noexcept
{
    if (state == nullptr || src == nullptr || dst == nullptr)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    IirRecord* rec = Iir(state);
    if (rec->kind == IirKindII14)
        return IirFilterSse2(src, dst, len, state);
    if (rec->kind != IirKindII13)
        return StatusKindMismatch;
    // Chunks of at most 1024 samples: the state's work buffer bounds the numerator sums.
    for (int32_t done = 0; done < len; done += kIirWorkValues) {
        const int32_t c = len - done < kIirWorkValues ? len - done : kIirWorkValues;
        IirFilterChunkSsse3(rec, src + done, dst + done, c);
    }
    return StatusOk;
}

} // namespace kern
