// FIR filter states and filtering of the baseline paths: direct form for short filters and
// short blocks, overlap-save through the folded real FFT for 64 taps or more.
#include "filters/FilterInternal.h"

#include "core/dispatch.h"
#include "filters/FirCommon.h"

#include <emmintrin.h>

#include <cstring>

namespace kern {
namespace {

// The delay buffer keeps the last n samples, oldest first, with room behind them for the start of
// a block. Output i reads n consecutive samples ending at src[i], so the kernel starts at db + 1;
// db[0] is one sample older than the first output needs. A block of at most bound samples is
// filtered wholly inside the buffer. With n = 5, bound is 9 and q is 8.
void DirectFilterSse2(FirRecord* r, const float* src, float* dst, int32_t count)
{
    const int32_t n = r->tapCount, bound = r->directBlockBound, q = bound - 1;
    float* db = FirArray<float>(r, r->delayBuffer);
    const float* four = FirArray<float>(r, r->fourFoldTaps);
    if (count <= bound) {
        std::memcpy(db + n, src, 4 * static_cast<size_t>(count));
        FirDirectKernel(four, db + 1, dst, count, n);
        // The newest n samples slide to the front as the next call's history. When count is below
        // n the two ranges overlap, so a plain memcpy would not do.
        VectorMove(db + count, db, n);
        return;
    }
    // Only the first q outputs need the delay line; the rest read the block directly.
    std::memcpy(db + n, src, 4 * static_cast<size_t>(bound));
    FirDirectKernel(four, db + 1, dst, q, n);
    // Here count exceeds n, so the whole new history comes from this block and nothing of the old
    // one has to be kept.
    std::memcpy(db, src + count - n, 4 * static_cast<size_t>(n));
    // Output q reads src[q - n + 1] to src[q], and q is at least n, so the start cannot fall
    // before the block. With n = 5 and q = 8 the first read covers src[4] to src[8].
    FirDirectKernel(four, src + q - n + 1, dst + q, count - q, n);
}

// The baseline's kernels behind the common FIR operations.
struct BaselineFir {
    static constexpr bool kNullOutOnFailure = false;
    // Paths above CpuPathSse2 are recorded as CpuPathSse2; lower ones are kept as they are.
    static int32_t RecordPath() { return CurrentPath() <= CpuPathSse2 ? CurrentPath() : CpuPathSse2; }
    static int64_t RowBytes(int32_t n) { return FirRound16(4 * int64_t{n}); }
    static void WriteTaps(FirRecord* r, const float* taps)
    {
        const int32_t n = r->tapCount;
        float* rev = FirArray<float>(r, r->reversedTaps);
        float* four = FirArray<float>(r, r->fourFoldTaps);
        for (int32_t i = 0; i < n; ++i) {
            rev[i] = taps[n - 1 - i];
            // Tap h[i] fills four[4i] to four[4i + 3], so the kernel gets it for four outputs with
            // one aligned load.
            for (int j = 0; j < 4; ++j)
                four[4 * static_cast<int64_t>(i) + j] = taps[i];
        }
    }
    static int32_t CreateSpec(int32_t order, FftRealSpec** spec)
    {
        return FftRealCreateSpecSse2(spec, order, FftScaleInverse, 0);
    }
    static int32_t ReleaseSpec(FftRealSpec* spec) { return FftRealReleaseSpecImpl(spec); }
    static int32_t Forward(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FftRealForwardFolded(src, dst, spec, work);
    }
    static int32_t Inverse(const float* src, float* dst, const FftRealSpec* spec, void* work)
    {
        return FftRealInverseFolded(src, dst, spec, work);
    }
    static void Multiply(const float* taps, float* data, int32_t n) { SpectrumMultiplyFolded(taps, data, n); }
    // Converts between the callers' newest-first order and the buffer's oldest-first order, in
    // either direction. The two arrays must not overlap, since early writes would destroy values
    // still to be read.
    static void Reverse(const float* src, float* dst, int32_t n)
    {
        for (int32_t k = 0; k < n; ++k)
            dst[k] = src[n - 1 - k];
    }
    static void Zero(float* dst, size_t bytes) { std::memset(dst, 0, bytes); }
    static void Direct(FirRecord* r, const float* src, float* dst, int32_t n) { DirectFilterSse2(r, src, dst, n); }
};
using Ops = FirOps<BaselineFir>;

} // namespace

// The fourfold taps must be 16-byte aligned, which the rounded offsets in the state's block
// provide; x and y may lie anywhere. x must hold count + n - 1 samples. With n = 6 there is one
// group and a rest of 2: ((h5*x0 + h4*x1) + (h3*x2 + h2*x3)) + (h1*x4 + h0*x5).
void FirDirectKernel(const float* four, const float* x, float* y, int32_t count, int32_t n) noexcept
{
    // Terms run from the oldest sample's, h[n-1]*x[i], to the newest; each group of four
    // products is summed in pairs before it joins the running sum.
    const int32_t groups = n / 4, rest = n % 4;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 acc = _mm_setzero_ps();
        const float* xi = x + i;
        int64_t t = 0;
        for (int32_t g = 0; g < groups; ++g, t += 4) {
            const __m128 p0 = _mm_mul_ps(_mm_load_ps(four + 4 * (n - 1 - t)), _mm_loadu_ps(xi + t));
            const __m128 p1 = _mm_mul_ps(_mm_load_ps(four + 4 * (n - 2 - t)), _mm_loadu_ps(xi + t + 1));
            const __m128 p2 = _mm_mul_ps(_mm_load_ps(four + 4 * (n - 3 - t)), _mm_loadu_ps(xi + t + 2));
            const __m128 p3 = _mm_mul_ps(_mm_load_ps(four + 4 * (n - 4 - t)), _mm_loadu_ps(xi + t + 3));
            acc = _mm_add_ps(acc, _mm_add_ps(_mm_add_ps(p0, p1), _mm_add_ps(p2, p3)));
        }
        if (rest > 0) {
            __m128 part = _mm_mul_ps(_mm_load_ps(four + 4 * (n - 1 - t)), _mm_loadu_ps(xi + t));
            if (rest > 1)
                part = _mm_add_ps(part, _mm_mul_ps(_mm_load_ps(four + 4 * (n - 2 - t)), _mm_loadu_ps(xi + t + 1)));
            if (rest > 2)
                part = _mm_add_ps(part, _mm_mul_ps(_mm_load_ps(four + 4 * (n - 3 - t)), _mm_loadu_ps(xi + t + 2)));
            acc = _mm_add_ps(acc, part);
        }
        _mm_storeu_ps(y + i, acc);
    }
    // The last one to three outputs add their terms in the same grouping as the vector loop, so
    // the rounding order does not depend on an output's position in the block.
    for (; i < count; ++i) {
        float acc = 0.0f;
        const float* xi = x + i;
        int64_t t = 0;
        for (int32_t g = 0; g < groups; ++g, t += 4) {
            const float p0 = four[4 * (n - 1 - t)] * xi[t], p1 = four[4 * (n - 2 - t)] * xi[t + 1];
            const float p2 = four[4 * (n - 3 - t)] * xi[t + 2], p3 = four[4 * (n - 4 - t)] * xi[t + 3];
            acc = acc + ((p0 + p1) + (p2 + p3));
        }
        if (rest > 0) {
            float part = four[4 * (n - 1 - t)] * xi[t];
            if (rest > 1)
                part = part + four[4 * (n - 2 - t)] * xi[t + 1];
            if (rest > 2)
                part = part + four[4 * (n - 3 - t)] * xi[t + 2];
            acc = acc + part;
        }
        y[i] = acc;
    }
}

int32_t VectorMove(const float* src, float* dst, int32_t len) noexcept
{
    if (src == nullptr || dst == nullptr)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    std::memmove(dst, src, 4 * static_cast<size_t>(len));
    return StatusOk;
}

int32_t FirCreateSse2(FirState** out, const float* taps, int32_t n, const float* delay) noexcept
{
    return Ops::Create(out, taps, n, delay);
}

int32_t FirReleaseImpl(FirState* state) noexcept { return Ops::Release(state); }

int32_t FirSetTapsSse2(const float* taps, FirState* state) noexcept { return Ops::SetTaps(taps, state); }

int32_t FirGetDelayLineImpl(const FirState* state, float* dst) noexcept { return Ops::GetDelayLine(state, dst); }

int32_t FirSetDelayLineSse2(FirState* state, const float* delay) noexcept { return Ops::SetDelayLine(state, delay); }

// Blocks of 512 samples or more go through overlap-save if the state still has an FFT length above
// zero; all others take DirectFilterSse2.
int32_t FirFilterSse2(const float* src, float* dst, int32_t count, FirState* state) noexcept
{
    return Ops::Filter(src, dst, count, state);
}

} // namespace kern
