// The FIR functions of path 5 (state kind FI01): the common FIR operations over path 5's
// FFT set-up (forward unscaled, inverse scaled by 1/N), its end-pair transforms and
// spectrum product for the overlap-save blocks of 512 samples or more from 64 taps on, and
// the direct forms of the SSSE3 paths (shifted reversed tap rows from 32 taps on, broadcast
// taps below) for every other block. Release and the delay-line read are the baseline's.
#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "fft/FftInternal.h"
#include "filters/FirCommon.h"
#include "ssse3/ssse3_kernels.h"

#include <cstring>

namespace kern {
namespace {

constexpr int32_t kRowsTapThreshold = 32;
// In 64 bits: the tap count may be any positive int32_t when the sizes are checked.
inline int64_t RowLength(int32_t a) { return (int64_t{a} + 6) & ~int64_t{3}; }

// The first outputs need the history, so their inputs go behind it in the delay buffer;
// outputs past the stage count read the caller's block directly.
void DirectFilter(FirRecord* r, const float* src, float* dst, int32_t n)
{
    const int32_t a = r->tapCount, stages = r->directBlockBound, t = stages - 1;
    float* history = FirArray<float>(r, r->delayBuffer);
    const int32_t form = a >= kRowsTapThreshold ? 1 : 0;
    const float* taps = FirArray<float>(r, form == 1 ? r->reversedTaps : r->fourFoldTaps);
    if (n > stages) {
        BlockCopyAvx(src, history + a, 4 * static_cast<size_t>(stages));
        FirDirectSsse3(taps, history + 1, dst, t, a, form);
        BlockCopyAvx(src + n - a, history, 4 * static_cast<size_t>(a));
        FirDirectSsse3(taps, src - a + t + 1, dst + t, n - t, a, form);
        return;
    }
    BlockCopyAvx(src, history + a, 4 * static_cast<size_t>(n));
    FirDirectSsse3(taps, history + 1, dst, n, a, form);
    BlockMoveSsse3(history + n, history, 4 * static_cast<size_t>(a));
}

struct AvxFir {
    static constexpr bool kNullOutOnFailure = true;
    // A failed FFT set-up (-9 when its memory cannot be had) is what the creation returns.
    static constexpr bool kPassSpecStatus = true;
    static int32_t RecordPath() { return CpuPathAvx; }
    static int64_t RowBytes(int32_t a) { return 16 * RowLength(a); }
    // Copy q of the reversed taps starts q zeros in; the broadcast copy holds each tap four
    // times.
    static void WriteTaps(FirRecord* r, const float* taps)
    {
        const int32_t a = r->tapCount;
        const int64_t rowLength = RowLength(a);
        float* rows = FirArray<float>(r, r->reversedTaps);
        float* four = FirArray<float>(r, r->fourFoldTaps);
        BlockZeroAvx(rows, static_cast<size_t>(16 * rowLength));
        for (int64_t q = 0; q < 4; ++q)
            VectorFlipKernelAvx(taps, rows + q * rowLength + q, a);
        for (int64_t j = 0; j < a; ++j)
            for (int c = 0; c < 4; ++c)
                four[4 * j + c] = taps[j];
    }
    static int32_t CreateSpec(int32_t order, FftRealSpec** spec)
    {
        return FftRealCreateSpecAvx(spec, order, FftScaleInverse, 0);
    }
    static int32_t ReleaseSpec(FftRealSpec* spec) { return FftRealReleaseSpecImpl(spec); }
    static int32_t Forward(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FftRealForwardPackAvx(src, dst, spec, work);
    }
    static int32_t Inverse(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FftRealInversePackAvx(src, dst, spec, work);
    }
    static void Multiply(const float* taps, float* data, int32_t n) { SpectrumMultiplyPackAvx(taps, data, n); }
    static void Reverse(const float* src, float* dst, int32_t n) { VectorFlipKernelAvx(src, dst, n); }
    static void Zero(float* dst, size_t bytes) { BlockZeroAvx(dst, bytes); }
    static void Direct(FirRecord* r, const float* src, float* dst, int32_t n) { DirectFilter(r, src, dst, n); }
};
using FirAvxOps = FirOps<AvxFir>;

} // namespace

int32_t SpectrumMultiplyPackAvx(const float* h, float* d, int32_t n) noexcept
{
    if (h == nullptr || d == nullptr)
        return StatusNullPointer;
    if (n < 1)
        return StatusSizeError;
    d[0] = d[0] * h[0];
    if (n % 2 == 0) {
        d[1] = d[1] * h[1];
        ComplexMultiplyKernelAvx(h + 2, d + 2, (n - 2) / 2);
    } else {
        ComplexMultiplyKernelAvx(h + 1, d + 1, (n - 1) / 2);
    }
    return StatusOk;
}

int32_t FirCreateAvx(FirState** out, const float* taps, int32_t a, const float* delay) noexcept
{
    return FirAvxOps::Create(out, taps, a, delay);
}

int32_t FirSetTapsAvx(const float* taps, FirState* state) noexcept { return FirAvxOps::SetTaps(taps, state); }

int32_t FirSetDelayLineAvx(FirState* state, const float* delay) noexcept
{
    return FirAvxOps::SetDelayLine(state, delay);
}

int32_t FirFilterAvx(const float* src, float* dst, int32_t count, FirState* state) noexcept
{
    return FirAvxOps::Filter(src, dst, count, state);
}

} // namespace kern
