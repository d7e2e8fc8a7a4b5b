// API-level functions of path 4: the baseline's checks in its order, then path 4's kernels.
// The real FFT, the FIR filter (filter_entries.cpp), the IIR states, the copies, the
// scaling, the square, the square root, the uniform random fill, the DFT bin, the median
// kernel and the summation selector are path 4's own (sse41/*_sse41.cpp); the other
// operations run the baseline's or the SSSE3 paths' kernels unchanged, so their path-4
// functions hand the call to the function of the path whose kernels they run, which makes
// the same checks in the same order. The FFT functions live with the other paths' in ssse3/fft_entries.cpp,
// which builds their specs.
#include "core/checks.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/signal_api.h"
#include "fft/FftInternal.h"
#include "filters/FilterInternal.h"
#include "sse41/sse41_kernels.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"
#include "vector/vector_ops.h"

namespace kern {

KERN_OPS_CORE(KERN_DECLARE_BASELINE)
KERN_OPS_IIR(KERN_DECLARE_BASELINE)

// ---- Copy, zero, set, conversions, random fill, tone --------------------------------------

int32_t VectorCopySse41(const float* src, float* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    BlockCopySse41(src, dst, size_t{4} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t ComplexCopySse41(const KernelComplex* src, KernelComplex* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    BlockCopySse41(src, dst, size_t{8} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t CopyBytesSse41(const void* src, void* dst, int64_t bytes) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (bytes < 1)
        return StatusSizeError;
    BlockCopySse41(src, dst, static_cast<size_t>(bytes));
    return StatusOk;
}

int32_t VectorZeroSse41(float* vec, int32_t len) noexcept { return VectorZeroSse2(vec, len); }

int32_t VectorSetSse41(float value, float* vec, int32_t len) noexcept { return VectorSetSse2(value, vec, len); }

int32_t ConvertFloatToDoubleSse41(const float* src, double* dst, int32_t len) noexcept
{
    return ConvertFloatToDoubleSsse3(src, dst, len);
}

int32_t ConvertDoubleToFloatSse41(const double* src, float* dst, int32_t len) noexcept
{
    return ConvertDoubleToFloatSse2(src, dst, len);
}

int32_t RandomUniformFillSse41(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    return signalapi::RandomFill<RandomUniformFillKernelSse41>(dst, len, low, high, seed);
}

int32_t RandomGaussianFillSse41(float* dst, int32_t len, float mean, float stdDev, int32_t* seed) noexcept
{
    return RandomGaussianFillSse2(dst, len, mean, stdDev, seed);
}

int32_t ToneGenerateSse41(float* dst, int32_t len, float magnitude, float relFreq, float* phase, int32_t hint) noexcept
{
    return ToneGenerateSse2(dst, len, magnitude, relFreq, phase, hint);
}

// ---- IIR: path 4 creates and retaps the baseline's states (the same computation) and runs
// the baseline's filter kernels on them; its records dispatch on path 4 ----

int32_t IirCreateSse41(IirState** state, const double* taps, int32_t order, const double* delay) noexcept
{
    if (!state || !taps)
        return StatusNullPointer;
    if (order < 1)
        return StatusIirOrderError;
    IirRecord* rec = nullptr;
    const int32_t status = IirCreateKernelSse41(&rec, taps, order, delay, IirKindII13);
    *state = reinterpret_cast<IirState*>(rec);
    return status;
}

int32_t IirSetTapsSse41(const double* taps, IirState* state) noexcept
{
    if (!state || !taps)
        return StatusNullPointer;
    IirRecord* rec = reinterpret_cast<IirRecord*>(state);
    if (rec->kind == IirKindII13)
        return IirSetTapsDirectSse41(taps, rec);
    if (rec->kind == IirKindII14)
        return IirSetTapsBiquadSse41(taps, rec);
    return StatusKindMismatch;
}

int32_t IirSetDelayLineSse41(IirState* state, const double* delay) noexcept
{
    return IirSetDelayLineSse2(state, delay);
}

int32_t IirFilterGainSse41(const double* src, double gain, double* dst, int32_t count) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (count < 1)
        return StatusSizeError;
    if (gain == 1.0)
        return ComplexCopySse41(reinterpret_cast<const KernelComplex*>(src), reinterpret_cast<KernelComplex*>(dst),
                                count);
    if (gain == 0.0) {
        BlockZero(dst, size_t{8} * static_cast<size_t>(count));
        return StatusOk;
    }
    VectorScale64KernelSse41(src, gain, dst, count);
    return StatusOk;
}

namespace {

// The block drivers: the order-0 filter is a gain (IirCreate never makes one).
void IirFilterDirectBlockSse41(IirRecord* rec, const double* src, double* dst, int32_t count) noexcept
{
    if (rec->delayCount < 1)
        IirFilterGainSse41(src, IirArray<double>(rec, rec->taps)[0], dst, count);
    else
        IirDirectBlockSse2(rec, src, dst, count);
}

} // namespace

int32_t IirFilterSse41(const double* src, double* dst, int32_t len, IirState* state) noexcept
{
    return IirFilterChunked<IirFilterDirectBlockSse41>(src, dst, len, state);
}

// ---- Elementary functions -------------------------------------------------------------------

int32_t VectorSqrtSse41(const float* src, float* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    return VectorSqrtKernelSse41(src, dst, len) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorSqrtInPlaceSse41(float* srcDst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, srcDst))
        return status;
    return VectorSqrtKernelSse41(srcDst, srcDst, len) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorExpSse41(const float* src, float* dst, int32_t len) noexcept { return VectorExpSse2(src, dst, len); }

int32_t VectorLnSse41(const float* src, float* dst, int32_t len) noexcept { return VectorLnSse2(src, dst, len); }

int32_t ComplexMagnitudeSse41(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    return ComplexMagnitudeSse2(src, dst, len);
}

int32_t ComplexPhaseSse41(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    return ComplexPhaseSse2(src, dst, len);
}

// ---- Element-wise arithmetic, complex operations, limits ------------------------------------

int32_t VectorDivideInPlaceSse41(const float* divisor, float* target, int32_t len) noexcept
{
    return VectorDivideInPlaceSse2(divisor, target, len);
}

// A factor of 1 leaves the vector alone, a zero of either sign clears it without a single
// multiplication; anything else, NaN included, scales.
int32_t VectorScaleInPlaceSse41(float factor, float* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    if (factor == 1.0f)
        return StatusOk;
    if (factor == 0.0f)
        return VectorZeroSse41(vec, len);
    VectorScaleKernelSse41(factor, vec, len);
    return StatusOk;
}

int32_t VectorAbsSse41(const float* src, float* dst, int32_t len) noexcept { return VectorAbsSsse3(src, dst, len); }

int32_t VectorSquareSse41(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorSquareKernelSse41>(src, dst, len);
}

int32_t VectorFlipSse41(const float* src, float* dst, int32_t len) noexcept { return VectorFlipSsse3(src, dst, len); }

int32_t VectorFlipInPlaceSse41(float* vec, int32_t len) noexcept { return VectorFlipInPlaceSse2(vec, len); }

int32_t ComplexMultiplyInPlaceSse41(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    return ComplexMultiplyInPlaceSsse3(src, target, len);
}

int32_t ComplexDivideInPlaceSse41(const KernelComplex* divisor, KernelComplex* target, int32_t len) noexcept
{
    return ComplexDivideInPlaceSse2(divisor, target, len);
}

int32_t ComplexFromPartsSse41(const float* re, const float* im, KernelComplex* dst, int32_t len) noexcept
{
    return ComplexFromPartsSse2(re, im, dst, len);
}

// The checking body of both copying limits, over the SSSE3 paths' limit loop.
int32_t VectorLimitSse41(const float* src, float* dst, int32_t len, float level, int32_t relation) noexcept
{
    return CheckedLimit<LimitToLevelKernelSsse3>(src, dst, len, level, relation);
}

int32_t VectorLimitAboveSse41(const float* src, float* dst, int32_t len, float level) noexcept
{
    return VectorLimitSse41(src, dst, len, level, 4);
}

int32_t VectorLimitBelowSse41(const float* src, float* dst, int32_t len, float level) noexcept
{
    return VectorLimitSse41(src, dst, len, level, 0);
}

int32_t VectorLimitAboveInPlaceSse41(float* vec, int32_t len, float level) noexcept
{
    return VectorLimitAboveInPlaceSse2(vec, len, level);
}

// ---- Windows, sums, norms, extremes, DFT bin, median ----------------------------------------

int32_t WindowHammingInPlaceSse41(float* vec, int32_t len) noexcept { return WindowHammingInPlaceSse2(vec, len); }

int32_t WindowHannInPlaceSse41(float* vec, int32_t len) noexcept { return WindowHannInPlaceSse2(vec, len); }

int32_t WindowBlackmanInPlaceSse41(float* vec, int32_t len, float alpha) noexcept
{
    return WindowBlackmanInPlaceSse2(vec, len, alpha);
}

int32_t WindowKaiserInPlaceSse41(float* vec, int32_t len, float alpha) noexcept
{
    return WindowKaiserInPlaceSse2(vec, len, alpha);
}

int32_t WindowBartlettInPlaceSse41(float* vec, int32_t len) noexcept { return WindowBartlettInPlaceSse2(vec, len); }

int32_t VectorSumSse41(const float* src, int32_t len, float* sum, int32_t hint) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, sum))
        return status;
    *sum = static_cast<float>(VectorSumKernelSse41(src, len, hint));
    return StatusOk;
}

int32_t VectorNormL2Sse41(const float* src, int32_t len, float* norm) noexcept
{
    return VectorNormL2Ssse3(src, len, norm);
}

int32_t VectorMaxSse41(const float* src, int32_t len, float* result) noexcept
{
    return VectorMaxSsse3(src, len, result);
}

int32_t VectorMinSse41(const float* src, int32_t len, float* result) noexcept
{
    return VectorMinSsse3(src, len, result);
}

int32_t GoertzelBinSse41(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    return CheckedGoertzel<GoertzelBinKernelSse41>(src, len, result, relFreq);
}

// The median entry: its checks repeat the caller's, then path 4's kernel in place.
int32_t FilterMedianEntrySse41(float* signal, int32_t len, int32_t mask) noexcept
{
    return CheckedMedianInPlace<FilterMedianKernelSse41>(signal, len, mask);
}

int32_t FilterMedianSse41(const float* src, float* dst, int32_t len, int32_t maskSize) noexcept
{
    return CheckedMedian<CopyBytesSse41, FilterMedianEntrySse41>(src, dst, len, maskSize);
}

} // namespace kern
