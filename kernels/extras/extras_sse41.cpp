// The kernel extras' instances of this path (extras/extras.h).
#include "core/dispatch.h"
#include "extras/extras.h"

namespace kern {

// Compiles the shared extras code under this path's names; each wrapper passes its arguments on
// unchanged and returns the shared code's status.
int32_t VectorMultiplySse41(const float* a, const float* b, float* dst, int32_t len) noexcept
{
    return extras::Multiply(a, b, dst, len);
}

int32_t VectorAddSse41(const float* a, const float* b, float* dst, int32_t len) noexcept
{
    return extras::Add(a, b, dst, len);
}

int32_t ComplexMultiplySse41(const KernelComplex* a, const KernelComplex* b, KernelComplex* dst, int32_t len) noexcept
{
    return extras::ComplexProduct(a, b, dst, len);
}

// A block may hold no grid point: len 2, factor 5 and phase 4 write no sample, set dstLen to 0 and
// leave phase at 2.
int32_t VectorDownsampleSse41(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                              int32_t* phase) noexcept
{
    return extras::Downsample(src, len, dst, dstLen, factor, phase);
}

// A failed create leaves *state untouched; on success the caller owns the record and ends it with
// a release function.
int32_t RandomGaussianStateCreateSse41(RandomGaussianState** state, float mean, float deviation, int32_t seed) noexcept
{
    return extras::GaussianCreate(state, mean, deviation, seed);
}

int32_t RandomGaussianStateReleaseSse41(RandomGaussianState* state) noexcept { return extras::GaussianRelease(state); }

int32_t RandomGaussianGenerateSse41(float* dst, int32_t len, RandomGaussianState* state) noexcept
{
    return extras::GaussianGenerate(dst, len, state);
}

} // namespace kern
