// FIR filter states and filtering of the baseline paths: direct form for short filters and
// short blocks, overlap-save through the folded real FFT for 64 taps or more.
#include "filters/FilterInternal.h"

#include "core/dispatch.h"
#include "core/memory.h"
#include "fft/FftInternal.h"

#include <emmintrin.h>

#include <climits>
#include <cstring>

namespace kern {
namespace {

constexpr int32_t kFftTapThreshold = 64;
constexpr int32_t kFftBlockThreshold = 512;

inline int64_t Round16(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }

FirRecord* Rec(FirState* s) { return reinterpret_cast<FirRecord*>(s); }
const FirRecord* Rec(const FirState* s) { return reinterpret_cast<const FirRecord*>(s); }

void WriteTaps(FirRecord* r, const float* taps)
{
    const int32_t n = r->tapCount;
    float* rev = FirArray<float>(r, r->reversedTaps);
    float* four = FirArray<float>(r, r->fourFoldTaps);
    for (int32_t i = 0; i < n; ++i) {
        rev[i] = taps[n - 1 - i];
        for (int j = 0; j < 4; ++j)
            four[4 * static_cast<int64_t>(i) + j] = taps[i];
    }
}

// Taps padded to N and transformed into the folded layout, for the overlap-save form.
int32_t WriteTapsSpectrum(FirRecord* r, const float* taps)
{
    float* spectrum = FirArray<float>(r, r->tapsSpectrum);
    const int64_t n = r->tapCount, fftLength = r->fftLength;
    std::memcpy(spectrum, taps, 4 * static_cast<size_t>(n));
    std::memset(spectrum + n, 0, 4 * static_cast<size_t>(fftLength - n));
    return FftRealForwardFolded(spectrum, spectrum, r->fftSpec, FirArray<void>(r, r->fftWork));
}

inline bool KnownKind(uint32_t kind) { return kind == FirKindFI01; }

// One overlap-save transform of the block buffer: forward, product with the taps
// spectrum, inverse (scaled by 1/N by the spec).
int32_t ConvolveBlock(FirRecord* r, const float* from, float* block)
{
    void* work = FirArray<void>(r, r->fftWork);
    int32_t status = FftRealForwardFolded(from, block, r->fftSpec, work);
    if (status != StatusOk)
        return status;
    SpectrumMultiplyFolded(FirArray<float>(r, r->tapsSpectrum), block, r->fftLength);
    return FftRealInverseFolded(block, block, r->fftSpec, work);
}

int32_t FftBlockFilter(FirRecord* r, const float* src, float* dst, int32_t count)
{
    const int64_t n = r->tapCount, fftLength = r->fftLength, outputs = fftLength - n + 1;
    float* db = FirArray<float>(r, r->delayBuffer);
    float* block = FirArray<float>(r, r->fftBlock);
    std::memcpy(block, db + 1, 4 * static_cast<size_t>(n - 1));
    if (count <= outputs) {
        std::memcpy(block + n - 1, src, 4 * static_cast<size_t>(count));
        std::memcpy(db, block + count - 1, 4 * static_cast<size_t>(n));
        std::memset(block + n - 1 + count, 0, 4 * static_cast<size_t>(fftLength - (n - 1 + count)));
        int32_t status = ConvolveBlock(r, block, block);
        if (status != StatusOk)
            return status;
        std::memcpy(dst, block + n - 1, 4 * static_cast<size_t>(count));
        return StatusOk;
    }
    std::memcpy(block + n - 1, src, 4 * static_cast<size_t>(outputs));
    int32_t status = ConvolveBlock(r, block, block);
    if (status != StatusOk)
        return status;
    std::memcpy(dst, block + n - 1, 4 * static_cast<size_t>(outputs));
    std::memcpy(db, src + count - n, 4 * static_cast<size_t>(n));
    for (int64_t t = outputs; t < count; t += outputs) {
        const int64_t left = count - t;
        const float* from = src + t - n + 1;
        int64_t kept;
        if (left < fftLength) {
            const int64_t copy = n - 1 + left < fftLength ? n - 1 + left : fftLength;
            std::memcpy(block, from, 4 * static_cast<size_t>(copy));
            std::memset(block + copy, 0, 4 * static_cast<size_t>(fftLength - copy));
            kept = left < outputs ? left : outputs;
            status = ConvolveBlock(r, block, block);
        } else {
            kept = outputs;
            status = ConvolveBlock(r, from, block);
        }
        if (status != StatusOk)
            return status;
        std::memcpy(dst + t, block + n - 1, 4 * static_cast<size_t>(kept));
    }
    return StatusOk;
}

void DirectFilter(FirRecord* r, const float* src, float* dst, int32_t count)
{
    const int32_t n = r->tapCount, bound = r->directBlockBound, q = bound - 1;
    float* db = FirArray<float>(r, r->delayBuffer);
    const float* four = FirArray<float>(r, r->fourFoldTaps);
    if (count <= bound) {
        std::memcpy(db + n, src, 4 * static_cast<size_t>(count));
        FirDirectKernel(four, db + 1, dst, count, n);
        VectorMove(db + count, db, n);
        return;
    }
    // Only the first q outputs need the delay line; the rest read the block directly.
    std::memcpy(db + n, src, 4 * static_cast<size_t>(bound));
    FirDirectKernel(four, db + 1, dst, q, n);
    std::memcpy(db, src + count - n, 4 * static_cast<size_t>(n));
    FirDirectKernel(four, src + q - n + 1, dst + q, count - q, n);
}

} // namespace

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
    if (out == nullptr || taps == nullptr)
        return StatusNullPointer;
    if (n < 1)
        return StatusFirLengthError;
    int32_t order = 0;
    int64_t fftLength = -1;
    if (n >= kFftTapThreshold) {
        order = 2;
        while ((int64_t{1} << order) <= n)
            ++order;
        ++order; // 2n < N <= 4n
        fftLength = int64_t{1} << order;
    }
    // Sizes in 64 bits: the arrays of a long filter must not wrap the 32-bit offsets.
    const int64_t recordBytes = Round16(static_cast<int64_t>(sizeof(FirRecord)));
    const int64_t revBytes = Round16(4 * int64_t{n});
    const int64_t delayFloats = ((3 * int64_t{n} + 4) + 3) & ~int64_t{3};
    const int64_t delayBytes = Round16(4 * delayFloats);
    const int64_t fourBytes = Round16(16 * int64_t{n});
    const int64_t spectrumBytes = fftLength > 0 ? Round16(4 * fftLength) : 0;
    // The spec's work size is known only once it exists; bound it by the order's table.
    int64_t total = recordBytes + revBytes + delayBytes + fourBytes + 2 * spectrumBytes;
    if (fftLength > 0 && order > 29)
        return StatusAllocFailed;
    if (total + (fftLength > 0 ? 262176 + 16 : 0) > INT32_MAX)
        return StatusAllocFailed;

    FftRealSpec* spec = nullptr;
    int32_t workSize = 0;
    if (fftLength > 0) {
        if (FftRealCreateSpecSse2(&spec, order, FftScaleInverse, 0) != StatusOk)
            return StatusNullPointer;
        FftRealGetWorkSizeImpl(spec, &workSize);
        total += Round16(workSize);
    }
    unsigned char* block = static_cast<unsigned char*>(AllocateAligned32(total));
    if (block == nullptr) {
        if (spec != nullptr)
            FftRealReleaseSpecImpl(spec);
        return StatusAllocFailed;
    }
    std::memset(block, 0, static_cast<size_t>(recordBytes));
    FirRecord* r = reinterpret_cast<FirRecord*>(block);
    int64_t at = recordBytes;
    auto place = [&](int64_t bytes) {
        const uint32_t off = static_cast<uint32_t>(at);
        at += bytes;
        return off;
    };
    r->kind = FirKindFI01;
    r->reversedTaps = place(revBytes);
    r->delayBuffer = place(delayBytes);
    r->fourFoldTaps = place(fourBytes);
    r->tapCount = n;
    r->delayLength = n;
    r->ownsStorage = 1;
    r->directBlockBound = ((n + 3) & ~3) + 1;
    r->inputOffsetTable = 0;
    r->path = CurrentPath() <= CpuPathSse2 ? CurrentPath() : CpuPathSse2;
    r->fftSpec = spec;
    r->fftLength = static_cast<int32_t>(fftLength);
    r->fftWorkSize = workSize;
    if (spec != nullptr) {
        r->tapsSpectrum = place(spectrumBytes);
        r->fftWork = workSize > 0 ? place(Round16(workSize)) : 0;
        r->fftBlock = place(spectrumBytes);
    }
    WriteTaps(r, taps);
    float* db = FirArray<float>(r, r->delayBuffer);
    std::memset(db, 0, static_cast<size_t>(delayBytes));
    if (delay != nullptr)
        for (int32_t k = 0; k < n; ++k)
            db[k] = delay[n - 1 - k];
    if (spec != nullptr) {
        const int32_t status = WriteTapsSpectrum(r, taps);
        if (status != StatusOk) {
            FftRealReleaseSpecImpl(spec);
            FreeAligned32(block);
            return status;
        }
    }
    *out = reinterpret_cast<FirState*>(r);
    return StatusOk;
}

int32_t FirReleaseImpl(FirState* state) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    FirRecord* r = Rec(state);
    if (!KnownKind(r->kind))
        return StatusKindMismatch;
    if (r->ownsStorage) {
        if (r->fftSpec != nullptr)
            FftRealReleaseSpecImpl(r->fftSpec);
        r->kind = 0;
        FreeAligned32(r);
    }
    return StatusOk;
}

int32_t FirSetTapsSse2(const float* taps, FirState* state) noexcept
{
    if (state == nullptr || taps == nullptr)
        return StatusNullPointer;
    FirRecord* r = Rec(state);
    if (!KnownKind(r->kind))
        return StatusKindMismatch;
    WriteTaps(r, taps);
    if (r->tapCount >= kFftTapThreshold && r->fftSpec != nullptr)
        return WriteTapsSpectrum(r, taps);
    return StatusOk;
}

int32_t FirGetDelayLineImpl(const FirState* state, float* dst) noexcept
{
    if (state == nullptr || dst == nullptr)
        return StatusNullPointer;
    const FirRecord* r = Rec(state);
    if (!KnownKind(r->kind))
        return StatusKindMismatch;
    const float* db = FirArray<float>(r, r->delayBuffer);
    const int32_t len = r->delayLength;
    for (int32_t j = 0; j < len; ++j)
        dst[j] = db[len - 1 - j];
    return StatusOk;
}

int32_t FirSetDelayLineSse2(FirState* state, const float* delay) noexcept
{
    if (state == nullptr)
        return StatusNullPointer;
    FirRecord* r = Rec(state);
    if (!KnownKind(r->kind))
        return StatusKindMismatch;
    float* db = FirArray<float>(r, r->delayBuffer);
    const int32_t len = r->delayLength;
    if (delay == nullptr) {
        std::memset(db, 0, 4 * static_cast<size_t>(len));
    } else {
        for (int32_t k = 0; k < len; ++k)
            db[k] = delay[len - 1 - k];
    }
    return StatusOk;
}

int32_t FirFilterSse2(const float* src, float* dst, int32_t count, FirState* state) noexcept
{
    if (state == nullptr || src == nullptr || dst == nullptr)
        return StatusNullPointer;
    if (count < 1)
        return StatusSizeError;
    FirRecord* r = Rec(state);
    if (!KnownKind(r->kind))
        return StatusKindMismatch;
    if (count >= kFftBlockThreshold && r->fftLength > 0)
        return FftBlockFilter(r, src, dst, count);
    DirectFilter(r, src, dst, count);
    return StatusOk;
}

} // namespace kern
