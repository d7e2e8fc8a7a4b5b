// Public interface of the signal-processing kernel library.
//
// A flat C API: every operation that can fail returns a signed 32-bit status (0 success,
// negative error with nothing written, positive warning with every output written) and
// never throws. Lengths are signed 32-bit element counts; complex lengths count pairs.
// No operation requires an aligned vector. Each shared library that links this static
// library keeps its own copy and its own processor path.
//
// Thread: any thread, without locks. KernelLibraryInit may run on any thread, also while
// other threads call kernels: it stores the path atomically and a call made meanwhile runs on
// the old path or the new one, while a record keeps the path that created it. A real-FFT spec
// is read-only once created and may be shared by threads, each passing its own work buffer; a
// FIR, IIR or Gaussian state changes with every call and belongs to one thread at a time, as
// does a seed or phase the caller passes. The test hooks of the internal headers are for
// single-threaded tests.
#ifndef HARMOLITH_KERNELS_KERNELS_H
#define HARMOLITH_KERNELS_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
#define KERN_NOEXCEPT noexcept
extern "C" {
#else
#define KERN_NOEXCEPT
#endif

// Status codes.
enum {
    StatusOk = 0,
    StatusSqrtNegative = 3,
    StatusEvenMaskReduced = 5,
    StatusDivideByZero = 6,
    // VectorLn met a zero or negative element: 7 when the first such element was +0,
    // 8 when it was negative.
    StatusLnZeroOrNegative = 7,
    StatusLnZero = 7,
    StatusLnNegative = 8,
    StatusNotGenuineIntel = 20,
    StatusCpuBelowSse2 = 36,
    StatusCacheSizeUnknown = 37,
    StatusBadRelation = -5,
    StatusSizeError = -6,
    StatusNullPointer = -8,
    StatusAllocFailed = -9,
    StatusZeroCoefficient = -10,
    StatusFftOrderError = -15,
    StatusFftFlagError = -16,
    StatusKindMismatch = -17,
    StatusIirOrderError = -25,
    StatusFirLengthError = -26,
    StatusRelFreqError = -27,
    StatusSamplePhaseError = -30,
    StatusSampleFactorError = -31,
    StatusKaiserAlphaError = -39,
    StatusPhaseError = -44,
    StatusToneFreqError = -45,
    StatusMagnitudeError = -46
};

// Processor paths (the value of the library's path index).
enum {
    CpuPathBelowSse2 = 0,
    CpuPathSse2 = 1,
    CpuPathSsse3 = 2,
    CpuPathSsse3Movbe = 3,
    CpuPathSse41 = 4,
    CpuPathAvx = 5
};

// Algorithm hints and real-FFT scaling flags.
enum { AlgHintNone = 0, AlgHintFast = 1, AlgHintAccurate = 2 };
enum { FftScaleForward = 1, FftScaleInverse = 2, FftScaleSqrt = 4, FftScaleNone = 8 };

typedef struct KernelComplex {
    float re;
    float im;
} KernelComplex;

typedef struct FftRealSpec FftRealSpec;
typedef struct FirState FirState;
typedef struct IirState IirState;
typedef struct RandomGaussianState RandomGaussianState;

// Runs the processor check and selects the path; may be called any number of times.
int32_t KernelLibraryInit(void) KERN_NOEXCEPT;

// Allocation, copy, conversion, random fill.
void* AlignedAlloc(int32_t size) KERN_NOEXCEPT;
void AlignedFree(void* block) KERN_NOEXCEPT;
int32_t VectorCopy(const float* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t ComplexCopy(const KernelComplex* src, KernelComplex* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorZero(float* vec, int32_t len) KERN_NOEXCEPT;
int32_t VectorSet(float value, float* vec, int32_t len) KERN_NOEXCEPT;
int32_t ConvertFloatToDouble(const float* src, double* dst, int32_t len) KERN_NOEXCEPT;
int32_t ConvertDoubleToFloat(const double* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t RandomUniformFill(float* dst, int32_t len, float low, float high, int32_t* seed) KERN_NOEXCEPT;

// Real FFT.
int32_t FftRealCreateSpec(FftRealSpec** spec, int32_t order, int32_t flag, int32_t hint) KERN_NOEXCEPT;
int32_t FftRealReleaseSpec(FftRealSpec* spec) KERN_NOEXCEPT;
int32_t FftRealGetWorkSize(const FftRealSpec* spec, int32_t* size) KERN_NOEXCEPT;
int32_t FftRealForward(const float* src, float* dst, const FftRealSpec* spec, void* work) KERN_NOEXCEPT;
int32_t FftRealInverse(const float* src, float* dst, const FftRealSpec* spec, void* work) KERN_NOEXCEPT;

// FIR filters (taps and delay lines newest first, floats).
int32_t FirCreate(FirState** state, const float* taps, int32_t tapCount, const float* delayLine) KERN_NOEXCEPT;
int32_t FirRelease(FirState* state) KERN_NOEXCEPT;
int32_t FirSetTaps(const float* taps, FirState* state) KERN_NOEXCEPT;
int32_t FirGetDelayLine(const FirState* state, float* dst) KERN_NOEXCEPT;
int32_t FirSetDelayLine(FirState* state, const float* delayLine) KERN_NOEXCEPT;
int32_t FirFilter(const float* src, float* dst, int32_t len, FirState* state) KERN_NOEXCEPT;

// IIR filters on doubles (taps b0..bN, a0..aN).
int32_t IirCreate(IirState** state, const double* taps, int32_t order, const double* delayLine) KERN_NOEXCEPT;
int32_t IirRelease(IirState* state) KERN_NOEXCEPT;
int32_t IirSetTaps(const double* taps, IirState* state) KERN_NOEXCEPT;
int32_t IirSetDelayLine(IirState* state, const double* delayLine) KERN_NOEXCEPT;
int32_t IirFilter(const double* src, double* dst, int32_t len, IirState* state) KERN_NOEXCEPT;

// Elementary functions.
int32_t VectorSqrt(const float* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorSqrtInPlace(float* srcDst, int32_t len) KERN_NOEXCEPT;
int32_t VectorExp(const float* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorLn(const float* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t ComplexMagnitude(const KernelComplex* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t ComplexPhase(const KernelComplex* src, float* dst, int32_t len) KERN_NOEXCEPT;

// Element-wise arithmetic and limits.
int32_t VectorAddInPlace(const float* src, float* target, int32_t len) KERN_NOEXCEPT;
int32_t VectorSubtractInPlace(const float* src, float* target, int32_t len) KERN_NOEXCEPT;
int32_t VectorMultiplyInPlace(const float* src, float* target, int32_t len) KERN_NOEXCEPT;
int32_t VectorDivideInPlace(const float* divisor, float* target, int32_t len) KERN_NOEXCEPT;
int32_t VectorScaleInPlace(float factor, float* vec, int32_t len) KERN_NOEXCEPT;
int32_t VectorAbs(const float* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorSquare(const float* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorFlip(const float* src, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorFlipInPlace(float* vec, int32_t len) KERN_NOEXCEPT;
int32_t ComplexSubtractInPlace(const KernelComplex* src, KernelComplex* target, int32_t len) KERN_NOEXCEPT;
int32_t ComplexMultiplyInPlace(const KernelComplex* src, KernelComplex* target, int32_t len) KERN_NOEXCEPT;
int32_t ComplexFromParts(const float* re, const float* im, KernelComplex* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorLimitAbove(const float* src, float* dst, int32_t len, float level) KERN_NOEXCEPT;
int32_t VectorLimitBelow(const float* src, float* dst, int32_t len, float level) KERN_NOEXCEPT;
int32_t VectorLimitAboveInPlace(float* vec, int32_t len, float level) KERN_NOEXCEPT;

// Windows, statistics, median.
int32_t WindowHammingInPlace(float* vec, int32_t len) KERN_NOEXCEPT;
int32_t WindowHannInPlace(float* vec, int32_t len) KERN_NOEXCEPT;
int32_t WindowBlackmanInPlace(float* vec, int32_t len, float alpha) KERN_NOEXCEPT;
int32_t VectorSum(const float* src, int32_t len, float* sum, int32_t hint) KERN_NOEXCEPT;
int32_t VectorNormL2(const float* src, int32_t len, float* norm) KERN_NOEXCEPT;
int32_t GoertzelBin(const float* src, int32_t len, KernelComplex* result, float relFreq) KERN_NOEXCEPT;
int32_t FilterMedian(const float* src, float* dst, int32_t len, int32_t maskSize) KERN_NOEXCEPT;

// Extras the effect library and the editor use. The in-place transforms are FftRealForward
// and FftRealInverse with source = destination. The element-wise operations allow dst to be
// a source. VectorDownsample keeps every factor-th sample from *phase on (0 <= phase <
// factor, else StatusSamplePhaseError; factor below 1: StatusSampleFactorError), stores the
// count in *dstLen and the next block's phase in *phase. The Gaussian generator draws
// normal deviates of the given mean and standard deviation from its own state.
int32_t FftRealForwardInPlace(float* buffer, const FftRealSpec* spec, void* work) KERN_NOEXCEPT;
int32_t FftRealInverseInPlace(float* buffer, const FftRealSpec* spec, void* work) KERN_NOEXCEPT;
int32_t VectorMultiply(const float* a, const float* b, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorAdd(const float* a, const float* b, float* dst, int32_t len) KERN_NOEXCEPT;
int32_t ComplexMultiply(const KernelComplex* a, const KernelComplex* b, KernelComplex* dst, int32_t len) KERN_NOEXCEPT;
int32_t VectorDownsample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                         int32_t* phase) KERN_NOEXCEPT;
int32_t RandomGaussianStateCreate(RandomGaussianState** state, float mean, float stdDev, int32_t seed) KERN_NOEXCEPT;
int32_t RandomGaussianStateRelease(RandomGaussianState* state) KERN_NOEXCEPT;
int32_t RandomGaussianGenerate(float* dst, int32_t len, RandomGaussianState* state) KERN_NOEXCEPT;
// Size in bytes of the largest data cache: 0, 36 (no usable processor information, size 0)
// or 37 (none found, size 0); the first call's answer is kept.
int32_t GetLargestCacheSize(int32_t* size) KERN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
