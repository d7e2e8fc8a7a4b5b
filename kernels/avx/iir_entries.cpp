// The IIR functions of path 5 (direct form II13): the state layout and tap normalisation of
// paths 2 and 3, path 5's own step and chunk driver. A state's out pointer is written only
// when the state is usable; release is the baseline's (the same block layout).
#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "filters/FilterInternal.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"

#include <climits>

namespace kern {
namespace {

IirRecord* Iir(IirState* s) { return reinterpret_cast<IirRecord*>(s); }

} // namespace

int32_t IirCreateAvx(IirState** state, const double* taps, int32_t order, const double* delay) noexcept
{
    if (state == nullptr || taps == nullptr)
        return StatusNullPointer;
    if (order < 1)
        return StatusIirOrderError;
    *state = nullptr;
    const int64_t bytes = IirStateSizeSsse3(order);
    void* block = bytes <= INT32_MAX ? AllocateAligned32(bytes) : nullptr;
    if (block == nullptr)
        return StatusAllocFailed;
    IirRecord* rec = nullptr;
    const int32_t status = IirLayoutStateSsse3(&rec, taps, order, delay, block, IirKindII13);
    if (status < 0) {
        FreeAligned32(block);
        return status;
    }
    rec->owned = 1;
    rec->path = CpuPathAvx;
    *state = reinterpret_cast<IirState*>(rec);
    return status;
}

int32_t IirSetTapsAvx(const double* taps, IirState* state) noexcept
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

int32_t IirSetDelayLineAvx(IirState* state, const double* delay) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    IirRecord* rec = Iir(state);
    if (rec->kind == IirKindII14)
        return IirSetDelayLineSse2(state, delay);
    if (rec->kind != IirKindII13)
        return StatusKindMismatch;
    // z0 .. z(N-1); the closing zN = 0 is never touched.
    double* z = IirArray<double>(rec, rec->delayLine);
    if (delay != nullptr)
        ComplexCopyAvx(reinterpret_cast<const KernelComplex*>(delay), reinterpret_cast<KernelComplex*>(z),
                       rec->delayCount);
    else
        ZeroDoublesAvx(z, rec->delayCount);
    return StatusOk;
}

int32_t IirFilterAvx(const double* src, double* dst, int32_t len, IirState* state) noexcept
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
    for (int32_t done = 0; done < len; done += kIirWorkValues) {
        const int32_t c = len - done < kIirWorkValues ? len - done : kIirWorkValues;
        IirFilterChunkAvx(rec, src + done, dst + done, c);
    }
    return StatusOk;
}

} // namespace kern
