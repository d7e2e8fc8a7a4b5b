// The FIR operations on single-rate states (FI01) with the same checks, layout and forms on
// every path; a path passes its kernels as a policy K:
//   RowBytes(n)             bytes of the reversed-taps area
//   WriteTaps(r, taps)      the reversed and four-fold tap layouts
//   CreateSpec(order, &s)   the FFT spec of the FFT form (scaled inverse), ReleaseSpec(s)
//   Forward, Inverse, Multiply    the packed transforms and spectrum product
//   Reverse(src, dst, n)    dst[k] = src[n-1-k]; Zero(dst, bytes)
//   Direct(r, src, dst, n)  the direct form, history update included
//   RecordPath()            the path the state records
//   kNullOutOnFailure       whether a failed creation writes null to the caller's pointer
//   kPassSpecStatus         (optional) a failed spec creation returns its own status
// Included only by baseline units (internal linkage).
//
// Thread: any thread; a state is changed by each call and belongs to one thread at a time;
// its FFT spec is read-only.
#ifndef HARMOLITH_KERNELS_FILTERS_FIRCOMMON_H
#define HARMOLITH_KERNELS_FILTERS_FIRCOMMON_H

#include "core/memory.h"
#include "fft/FftInternal.h"
#include "shared/fir_overlap_save.h"

#include <climits>
#include <cstring>

namespace kern {
namespace {

constexpr int32_t kFirFftTapThreshold = 64;
constexpr int32_t kFirFftBlockThreshold = 512;

inline int64_t FirRound16(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }

template <typename K> struct FirOps {
    static FirRecord* Rec(FirState* s) { return reinterpret_cast<FirRecord*>(s); }
    static const FirRecord* Rec(const FirState* s) { return reinterpret_cast<const FirRecord*>(s); }

    // The taps padded to N, transformed into the packed spectrum.
    static int32_t WriteSpectrum(FirRecord* r, const float* taps)
    {
        float* spectrum = FirArray<float>(r, r->tapsSpectrum);
        const int64_t n = r->tapCount, fftLength = r->fftLength;
        std::memcpy(spectrum, taps, 4 * static_cast<size_t>(n));
        std::memset(spectrum + n, 0, 4 * static_cast<size_t>(fftLength - n));
        return K::Forward(spectrum, spectrum, r->fftSpec, FirArray<void>(r, r->fftWork));
    }

    // One overlap-save window: forward, product with the taps spectrum, inverse (scaled by
    // 1/N by the spec).
    static int32_t Convolve(FirRecord* r, const float* from, float* window)
    {
        void* work = FirArray<void>(r, r->fftWork);
        const int32_t status = K::Forward(from, window, r->fftSpec, work);
        if (status != StatusOk)
            return status;
        K::Multiply(FirArray<float>(r, r->tapsSpectrum), window, r->fftLength);
        return K::Inverse(window, window, r->fftSpec, work);
    }

    static int32_t Create(FirState** out, const float* taps, int32_t n, const float* delay)
    {
        if (out == nullptr || taps == nullptr)
            return StatusNullPointer;
        if (n < 1)
            return StatusFirLengthError;
        if (K::kNullOutOnFailure)
            *out = nullptr;
        int32_t order = 0;
        int64_t fftLength = -1;
        if (n >= kFirFftTapThreshold) {
            while ((int64_t{1} << order) <= n)
                ++order;
            ++order; // 2n < N <= 4n
            fftLength = int64_t{1} << order;
        }
        // Sizes in 64 bits: the arrays of a long filter must not wrap the 32-bit offsets.
        const int64_t recordBytes = FirRound16(static_cast<int64_t>(sizeof(FirRecord)));
        const int64_t rowBytes = K::RowBytes(n);
        const int64_t delayFloats = ((3 * int64_t{n} + 4) + 3) & ~int64_t{3};
        const int64_t delayBytes = FirRound16(4 * delayFloats);
        const int64_t fourBytes = FirRound16(16 * int64_t{n});
        const int64_t spectrumBytes = fftLength > 0 ? FirRound16(4 * fftLength) : 0;
        // The FFT record's work size is known only once it exists; bound it by the order's table.
        int64_t total = recordBytes + rowBytes + delayBytes + fourBytes + 2 * spectrumBytes;
        if (fftLength > 0 && order > 29)
            return StatusAllocFailed;
        if (total + (fftLength > 0 ? 262176 + 16 : 0) > INT32_MAX)
            return StatusAllocFailed;

        FftRealSpec* spec = nullptr;
        int32_t workSize = 0;
        if (fftLength > 0) {
            // A path may pass the spec creation's own status on; the others report the work
            // size query's null spec.
            if (const int32_t status = K::CreateSpec(order, &spec); status != StatusOk) {
                if constexpr (requires { K::kPassSpecStatus; })
                    return status;
                return StatusNullPointer;
            }
            FftRealGetWorkSizeImpl(spec, &workSize);
            total += FirRound16(workSize);
        }
        unsigned char* block = static_cast<unsigned char*>(AllocateAligned32(total));
        if (block == nullptr) {
            if (spec != nullptr)
                K::ReleaseSpec(spec);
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
        r->reversedTaps = place(rowBytes);
        r->delayBuffer = place(delayBytes);
        r->fourFoldTaps = place(fourBytes);
        r->tapCount = n;
        r->delayLength = n;
        r->ownsStorage = 1;
        r->directBlockBound = ((n + 3) & ~3) + 1;
        r->inputOffsetTable = 0;
        r->path = K::RecordPath();
        r->fftSpec = spec;
        r->fftLength = static_cast<int32_t>(fftLength);
        r->fftWorkSize = workSize;
        if (spec != nullptr) {
            r->tapsSpectrum = place(spectrumBytes);
            r->fftWork = workSize > 0 ? place(FirRound16(workSize)) : 0;
            r->fftBlock = place(spectrumBytes);
        }
        K::WriteTaps(r, taps);
        float* history = FirArray<float>(r, r->delayBuffer);
        K::Zero(history, static_cast<size_t>(delayBytes));
        if (delay != nullptr)
            K::Reverse(delay, history, n);
        if (spec != nullptr) {
            const int32_t status = WriteSpectrum(r, taps);
            if (status != StatusOk) {
                K::ReleaseSpec(spec);
                FreeAligned32(block);
                return status;
            }
        }
        *out = reinterpret_cast<FirState*>(r);
        return StatusOk;
    }

    static int32_t Release(FirState* state)
    {
        if (state == nullptr)
            return StatusNullPointer;
        FirRecord* r = Rec(state);
        if (r->kind != FirKindFI01)
            return StatusKindMismatch;
        if (r->ownsStorage) {
            if (r->fftSpec != nullptr)
                K::ReleaseSpec(r->fftSpec);
            r->kind = 0;
            FreeAligned32(r);
        }
        return StatusOk;
    }

    static int32_t SetTaps(const float* taps, FirState* state)
    {
        if (state == nullptr || taps == nullptr)
            return StatusNullPointer;
        FirRecord* r = Rec(state);
        if (r->kind != FirKindFI01)
            return StatusKindMismatch;
        K::WriteTaps(r, taps);
        if (r->tapCount < kFirFftTapThreshold || r->fftSpec == nullptr)
            return StatusOk;
        const int32_t status = WriteSpectrum(r, taps);
        if (status != StatusOk) {
            // Without a valid spectrum the state goes on in the direct form; the spec is gone.
            K::ReleaseSpec(r->fftSpec);
            r->fftSpec = nullptr;
            r->tapsSpectrum = 0;
            r->fftLength = -1;
        }
        return status;
    }

    static int32_t GetDelayLine(const FirState* state, float* dst)
    {
        if (state == nullptr || dst == nullptr)
            return StatusNullPointer;
        const FirRecord* r = Rec(state);
        if (r->kind != FirKindFI01)
            return StatusKindMismatch;
        K::Reverse(FirArray<float>(r, r->delayBuffer), dst, r->delayLength);
        return StatusOk;
    }

    static int32_t SetDelayLine(FirState* state, const float* delay)
    {
        if (state == nullptr)
            return StatusNullPointer;
        FirRecord* r = Rec(state);
        if (r->kind != FirKindFI01)
            return StatusKindMismatch;
        float* history = FirArray<float>(r, r->delayBuffer);
        if (delay == nullptr)
            K::Zero(history, 4 * static_cast<size_t>(r->delayLength));
        else
            K::Reverse(delay, history, r->delayLength);
        return StatusOk;
    }

    static int32_t Filter(const float* src, float* dst, int32_t count, FirState* state)
    {
        if (state == nullptr || src == nullptr || dst == nullptr)
            return StatusNullPointer;
        if (count < 1)
            return StatusSizeError;
        FirRecord* r = Rec(state);
        if (r->kind != FirKindFI01)
            return StatusKindMismatch;
        if (count >= kFirFftBlockThreshold && r->fftLength > 0)
            return shared::OverlapSaveFilter(
                r, src, dst, count, [r](const float* from, float* window) { return Convolve(r, from, window); });
        K::Direct(r, src, dst, count);
        return StatusOk;
    }
};

} // namespace
} // namespace kern

#endif
