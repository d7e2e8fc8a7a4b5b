// Path 4's IIR state kernels: creation, layout and tap preparation of the baseline's states
// (the same layout, tables and rounding, so the baseline's filter kernels run them), and the
// double-precision scaling of the order-0 filter.
#include "sse41/sse41_kernels.h"

#include "core/memory.h"
#include "shared/iir_state.h"

#include <smmintrin.h>

#include <climits>

namespace kern {

int32_t IirInitStateSse41(IirRecord** stateOut, const double* taps, int32_t n, const double* initialDelay, void* block,
                          uint32_t kind) noexcept
{
    IirRecord* rec = static_cast<IirRecord*>(block);
    int32_t status;
    if (kind == IirKindII14) {
        shared::IirLayOut(rec, IirKindII14, n, CpuPathSse41);
        shared::IirLoadDelayLine(rec, initialDelay);
        status = IirSetTapsBiquadSse41(taps, rec);
    } else {
        status = shared::IirInitDirectState(rec, taps, n, initialDelay, CpuPathSse41);
    }
    if (status == StatusOk)
        *stateOut = rec;
    return status;
}

// The caller's pointer receives a usable state or null.
int32_t IirCreateKernelSse41(IirRecord** stateOut, const double* taps, int32_t n, const double* initialDelay,
                             uint32_t kind) noexcept
{
    *stateOut = nullptr;
    const int64_t bytes = kind == IirKindII14 ? shared::IirCascadeStateBytes(n) : shared::IirDirectStateBytes(n);
    void* block = bytes > 0 && bytes <= INT32_MAX ? AllocateAligned32(bytes) : nullptr;
    if (block == nullptr)
        return StatusAllocFailed;
    const int32_t status = IirInitStateSse41(stateOut, taps, n, initialDelay, block, kind);
    if (status != StatusOk) {
        FreeAligned32(block);
        return status;
    }
    (*stateOut)->owned = 1;
    return StatusOk;
}

int32_t IirSetTapsDirectSse41(const double* taps, IirRecord* state) noexcept
{
    return shared::IirSetTapsDirect(state, taps);
}

int32_t IirSetTapsBiquadSse41(const double* taps, IirRecord* state) noexcept
{
    return shared::IirSetTapsCascade(state, taps);
}

// One double product per element, so the blocking leaves the results alone.
void VectorScale64KernelSse41(const double* src, double factor, double* dst, int32_t count) noexcept
{
    int32_t i = 0;
    if (count >= 5 && (reinterpret_cast<uintptr_t>(dst) & 7) == 0) {
        if ((reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
            dst[0] = factor * src[0];
            i = 1;
        }
        const __m128d f = _mm_loaddup_pd(&factor);
        for (; i + 4 <= count; i += 4) {
            const __m128d a = _mm_loadu_pd(src + i), b = _mm_loadu_pd(src + i + 2);
            _mm_store_pd(dst + i, _mm_mul_pd(f, a));
            _mm_store_pd(dst + i + 2, _mm_mul_pd(f, b));
        }
    }
    for (; i < count; ++i)
        dst[i] = factor * src[i];
}

} // namespace kern
