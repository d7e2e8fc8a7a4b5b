// Internal interface of the FIR and IIR families: the per-path implementations behind the
// dispatch tables, and the cascade (second-order sections) IIR state, which no public
// operation creates.
//
// Thread: any thread; a FIR, IIR or cascade state is changed by each call and belongs to
// one thread at a time.
#ifndef HARMOLITH_KERNELS_FILTERS_FILTERINTERNAL_H
#define HARMOLITH_KERNELS_FILTERS_FILTERINTERNAL_H

#include "fft/KernelRecordLayout.h"

#include <kernels/kernels.h>

#include <cstdint>

namespace kern {

int32_t FirCreateSse2(FirState** state, const float* taps, int32_t tapCount, const float* delayLine) noexcept;
int32_t FirReleaseImpl(FirState* state) noexcept;
int32_t FirSetTapsSse2(const float* taps, FirState* state) noexcept;
int32_t FirGetDelayLineImpl(const FirState* state, float* dst) noexcept;
int32_t FirSetDelayLineSse2(FirState* state, const float* delayLine) noexcept;
int32_t FirFilterSse2(const float* src, float* dst, int32_t len, FirState* state) noexcept;

// y[i] = h[n-1]*x[i] + ... + h[0]*x[i+n-1] from the four-fold taps, i = 0..count-1.
void FirDirectKernel(const float* fourFoldTaps, const float* x, float* y, int32_t count, int32_t n) noexcept;
// Overlap-safe move of len floats: StatusNullPointer, StatusSizeError, else StatusOk.
int32_t VectorMove(const float* src, float* dst, int32_t len) noexcept;

int32_t IirCreateSse2(IirState** state, const double* taps, int32_t order, const double* delay) noexcept;
int32_t IirReleaseImpl(IirState* state) noexcept;
int32_t IirSetTapsSse2(const double* taps, IirState* state) noexcept;
int32_t IirSetDelayLineSse2(IirState* state, const double* delay) noexcept;
int32_t IirFilterSse2(const double* src, double* dst, int32_t len, IirState* state) noexcept;

// The baseline's filter of one chunk of at most 1024 samples of a direct-form or cascade
// state (paths 0, 1 and 4 run it).
void IirDirectBlockSse2(IirRecord* rec, const double* x, double* y, int32_t c) noexcept;
void IirCascadeBlockSse2(IirRecord* rec, const double* x, double* y, int32_t c) noexcept;

// IirFilter of the paths that run the baseline's kernels: the checks in the baseline's order,
// then chunks of at most 1024 samples through the path's direct-form driver or the cascade.
template <void (*DirectBlock)(IirRecord*, const double*, double*, int32_t)>
static inline int32_t IirFilterChunked(const double* src, double* dst, int32_t len, IirState* state) noexcept
{
    if (state == nullptr || src == nullptr || dst == nullptr)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    IirRecord* rec = reinterpret_cast<IirRecord*>(state);
    const bool direct = rec->kind == IirKindII13;
    if (!direct && rec->kind != IirKindII14)
        return StatusKindMismatch;
    for (int32_t done = 0; done < len; done += kIirWorkValues) {
        const int32_t c = len - done < kIirWorkValues ? len - done : kIirWorkValues;
        if (direct)
            DirectBlock(rec, src + done, dst + done, c);
        else
            IirCascadeBlockSse2(rec, src + done, dst + done, c);
    }
    return StatusOk;
}

// Block request of a direct-form state of order N, in 64 bits (0 when it cannot be
// represented by the allocator's 32-bit size).
int64_t IirStateByteSize(int64_t order) noexcept;

// Creates a cascade of K second-order sections from 6K taps (b0, b1, b2, a0, a1, a2 per
// section) and an optional delay line of 2K values (s1, s2 per section). Same statuses as
// IirCreate: StatusNullPointer, StatusIirOrderError for K below 1, StatusAllocFailed,
// StatusZeroCoefficient. Runs the current path; the state then filters on that path.
int32_t IirCreateCascade(IirState** state, const double* taps, int32_t sections, const double* delay) noexcept;

} // namespace kern

#endif
