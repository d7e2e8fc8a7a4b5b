// API-level FIR functions of path 4: the common FIR operations (filters/FirCommon.h, the
// baseline's checks) over path 4's kernels. The state keeps the taps as four rows of reversed
// taps, row q shifted by q positions, beside the broadcast taps, and from 64 taps on the
// spectrum of the zero-padded taps on a path-4 spec, for overlap-save blocks of 512 samples
// or more. Releasing a state and reading its delay line are the baseline's functions.
#include "core/dispatch.h"
#include "core/memory.h"
#include "fft/FftInternal.h"
#include "filters/FirCommon.h"
#include "sse41/sse41_kernels.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"

namespace kern {
namespace {

constexpr int32_t kRowsTapThreshold = 32;
// In 64 bits: the tap count may be any positive int32_t when the sizes are checked.
inline int64_t RowLength(int32_t a) { return (int64_t{a} + 6) & ~int64_t{3}; }

// The direct form: blocks up to the staging limit go behind the history in the delay
// buffer; a longer block computes its first outputs from there and the rest straight from
// the caller's input.
void DirectFilter(FirRecord* r, const float* src, float* dst, int32_t n)
{
    const int32_t a = r->tapCount, limit = r->directBlockBound, c = limit - 1;
    float* history = FirArray<float>(r, r->delayBuffer);
    const int32_t form = a >= kRowsTapThreshold ? 1 : 0;
    const float* taps = FirArray<float>(r, form == 1 ? r->reversedTaps : r->fourFoldTaps);
    if (n > limit) {
        CopyBytesSse41(src, history + a, 4 * int64_t{limit});
        FirDirectSse41(taps, history + 1, dst, c, a, form);
        CopyBytesSse41(src + n - a, history, 4 * int64_t{a});
        FirDirectSse41(taps, src - a + c + 1, dst + c, n - c, a, form);
        return;
    }
    CopyBytesSse41(src, history + a, 4 * int64_t{n});
    FirDirectSse41(taps, history + 1, dst, n, a, form);
    VectorMoveSsse3(history + n, history, a);
}

struct Sse41Fir {
    static constexpr bool kNullOutOnFailure = true;
    static constexpr bool kPassSpecStatus = true;
    static int32_t RecordPath() { return CurrentPath(); }
    static int64_t RowBytes(int32_t a) { return 16 * RowLength(a); }
    static void WriteTaps(FirRecord* r, const float* taps)
    {
        const int32_t a = r->tapCount;
        const int64_t rowLength = RowLength(a);
        float* rows = FirArray<float>(r, r->reversedTaps);
        float* four = FirArray<float>(r, r->fourFoldTaps);
        VectorZeroSse41(rows, static_cast<int32_t>(4 * rowLength));
        for (int64_t q = 0; q < 4; ++q)
            VectorFlipKernelSsse3(taps, rows + q * rowLength + q, a);
        for (int64_t j = 0; j < a; ++j)
            for (int c = 0; c < 4; ++c)
                four[4 * j + c] = taps[j];
    }
    static int32_t CreateSpec(int32_t order, FftRealSpec** spec)
    {
        return FftRealCreateSpecSse41(spec, order, FftScaleInverse, 0);
    }
    static int32_t ReleaseSpec(FftRealSpec* spec) { return FftRealReleaseSpecImpl(spec); }
    static int32_t Forward(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FirFftForwardSse41(src, dst, spec, work);
    }
    static int32_t Inverse(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FirFftInverseSse41(src, dst, spec, work);
    }
    static void Multiply(const float* taps, float* data, int32_t n) { SpectrumMultiplyPackedSsse3(taps, data, n); }
    static void Reverse(const float* src, float* dst, int32_t n) { VectorFlipKernelSsse3(src, dst, n); }
    static void Zero(float* dst, size_t bytes) { BlockZeroSsse3(dst, bytes); }
    static void Direct(FirRecord* r, const float* src, float* dst, int32_t n) { DirectFilter(r, src, dst, n); }
};
using FirSse41Ops = FirOps<Sse41Fir>;

} // namespace

int32_t FirCreateSse41(FirState** out, const float* taps, int32_t a, const float* delay) noexcept
{
    return FirSse41Ops::Create(out, taps, a, delay);
}

int32_t FirSetTapsSse41(const float* taps, FirState* state) noexcept { return FirSse41Ops::SetTaps(taps, state); }

int32_t FirSetDelayLineSse41(FirState* state, const float* delay) noexcept
{
    return FirSse41Ops::SetDelayLine(state, delay);
}

int32_t FirFilterSse41(const float* src, float* dst, int32_t count, FirState* state) noexcept
{
    return FirSse41Ops::Filter(src, dst, count, state);
}

} // namespace kern
