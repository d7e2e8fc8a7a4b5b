// API-level functions of paths 2 and 3 for the FIR and IIR operations (both paths share
// each): the checks in front of the SSSE3 kernels.
//
// FIR states keep the taps three ways: four rows of reversed taps, row q shifted by q
// positions, so that the long-filter direct form finds aligned taps for every output of a
// group of four; four copies of every tap for the short-filter form; and, from 64 taps on,
// the spectrum of the zero-padded taps for overlap-save blocks of 512 samples or more. The
// FFT set-up is path 3's on both paths.
//
// The library creates only direct-form IIR states (II13) here; a cascade state (II14) can
// only come from the baseline, whose functions then serve it.
#include "core/dispatch.h"
#include "core/memory.h"
#include "filters/FilterInternal.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"
#include "fft/FftInternal.h"
#include "filters/FirCommon.h"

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

// ---- FIR ------------------------------------------------------------------------------------
constexpr int32_t kRowsTapThreshold = 32;
// In 64 bits: the tap count may be any positive int32_t when the sizes are checked.
inline int64_t RowLength(int32_t a) { return (int64_t{a} + 6) & ~int64_t{3}; }

// The direct form: the first outputs need the history, so their inputs go behind it in the
// delay buffer; outputs past the direct block limit read the caller's block directly.
void DirectFilter(FirRecord* r, const float* src, float* dst, int32_t n)
{
    const int32_t a = r->tapCount, limit = r->directBlockBound, c = limit - 1;
    float* history = FirArray<float>(r, r->delayBuffer);
    const int32_t form = a >= kRowsTapThreshold ? 1 : 0;
    const float* taps = FirArray<float>(r, form == 1 ? r->reversedTaps : r->fourFoldTaps);
    if (n > limit) {
        CopyBytesSsse3(src, history + a, 4 * int64_t{limit});
        FirDirectSsse3(taps, history + 1, dst, c, a, form);
        CopyBytesSsse3(src + n - a, history, 4 * int64_t{a});
        FirDirectSsse3(taps, src - a + c + 1, dst + c, n - c, a, form);
        return;
    }
    CopyBytesSsse3(src, history + a, 4 * int64_t{n});
    FirDirectSsse3(taps, history + 1, dst, n, a, form);
    VectorMoveSsse3(history + n, history, a);
}

// Paths 2 and 3 behind the common FIR operations: the four shifted rows of reversed taps
// (row q holds h[a-1-j] at q + j) beside the broadcast taps, path 3's FFT set-up and
// packed transforms, the SSSE3 direct forms.
struct Ssse3Fir {
    static constexpr bool kNullOutOnFailure = true;
    static int32_t RecordPath() { return CurrentPath(); }
    static int64_t RowBytes(int32_t a) { return 16 * RowLength(a); }
    static void WriteTaps(FirRecord* r, const float* taps)
    {
        const int32_t a = r->tapCount;
        const int64_t rowLength = RowLength(a);
        float* rows = FirArray<float>(r, r->reversedTaps);
        float* four = FirArray<float>(r, r->fourFoldTaps);
        BlockZeroSsse3(rows, static_cast<size_t>(16 * rowLength));
        for (int64_t q = 0; q < 4; ++q)
            VectorFlipKernelSsse3(taps, rows + q * rowLength + q, a);
        for (int64_t j = 0; j < a; ++j)
            for (int c = 0; c < 4; ++c)
                four[4 * j + c] = taps[j];
    }
    static int32_t CreateSpec(int32_t order, FftRealSpec** spec)
    {
        return FftRealCreateSpecSsse3Movbe(spec, order, FftScaleInverse, 0);
    }
    static int32_t ReleaseSpec(FftRealSpec* spec) { return FftRealReleaseSpecSsse3Movbe(spec); }
    static int32_t Forward(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FirFftForwardSsse3(src, dst, spec, work);
    }
    static int32_t Inverse(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FirFftInverseSsse3(src, dst, spec, work);
    }
    static void Multiply(const float* taps, float* data, int32_t n) { SpectrumMultiplyPackedSsse3(taps, data, n); }
    static void Reverse(const float* src, float* dst, int32_t n) { VectorFlipKernelSsse3(src, dst, n); }
    static void Zero(float* dst, size_t bytes) { BlockZeroSsse3(dst, bytes); }
    static void Direct(FirRecord* r, const float* src, float* dst, int32_t n) { DirectFilter(r, src, dst, n); }
};
using FirSsse3Ops = FirOps<Ssse3Fir>;

} // namespace

int32_t VectorMoveSsse3(const float* src, float* dst, int32_t count) noexcept
{
    if (src == nullptr || dst == nullptr)
        return StatusNullPointer;
    if (count < 1)
        return StatusSizeError;
    BlockMoveSsse3(src, dst, 4 * static_cast<size_t>(count));
    return StatusOk;
}

int32_t SpectrumMultiplyPackedSsse3(const float* taps, float* data, int32_t n) noexcept
{
    if (taps == nullptr || data == nullptr)
        return StatusNullPointer;
    if (n < 1)
        return StatusSizeError;
    data[0] = data[0] * taps[0];
    if (n % 2 == 0) {
        if (n >= 2)
            data[1] = data[1] * taps[1];
        ComplexMultiplyBlockSsse3(taps + 2, data + 2, (n - 2) / 2);
    } else {
        ComplexMultiplyBlockSsse3(taps + 1, data + 1, (n - 1) / 2);
    }
    return StatusOk;
}

int32_t FirCreateSsse3(FirState** out, const float* taps, int32_t a, const float* delay) noexcept
{
    return FirSsse3Ops::Create(out, taps, a, delay);
}

int32_t FirReleaseSsse3(FirState* state) noexcept { return FirSsse3Ops::Release(state); }

int32_t FirSetTapsSsse3(const float* taps, FirState* state) noexcept { return FirSsse3Ops::SetTaps(taps, state); }

int32_t FirGetDelayLineSsse3(const FirState* state, float* dst) noexcept
{
    return FirSsse3Ops::GetDelayLine(state, dst);
}

int32_t FirSetDelayLineSsse3(FirState* state, const float* delay) noexcept
{
    return FirSsse3Ops::SetDelayLine(state, delay);
}

int32_t FirFilterSsse3(const float* src, float* dst, int32_t count, FirState* state) noexcept
{
    return FirSsse3Ops::Filter(src, dst, count, state);
}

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
