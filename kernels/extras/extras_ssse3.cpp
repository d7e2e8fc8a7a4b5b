// The kernel extras' instances of this path (extras/extras.h).
#include "core/dispatch.h"
#include "extras/extras.h"

namespace kern {

// These thin wrappers fill entries 2 and 3 of the extras' current-path tables, and VectorAddSsse3
// entry 4 as well, so a change here reaches more than one path.
int32_t VectorMultiplySsse3(const float* a, const float* b, float* dst, int32_t len) noexcept
{
    return extras::Multiply(a, b, dst, len);
}

int32_t VectorAddSsse3(const float* a, const float* b, float* dst, int32_t len) noexcept
{
    return extras::Add(a, b, dst, len);
}

int32_t ComplexMultiplySsse3(const KernelComplex* a, const KernelComplex* b, KernelComplex* dst, int32_t len) noexcept
{
    return extras::ComplexProduct(a, b, dst, len);
}

int32_t VectorDownsampleSsse3(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                              int32_t* phase) noexcept
{
    return extras::Downsample(src, len, dst, dstLen, factor, phase);
}

// The lag values depend on the seed alone and x starts from a constant, so equal seeds repeat the
// same deviates.
int32_t RandomGaussianStateCreateSsse3(RandomGaussianState** state, float mean, float deviation, int32_t seed) noexcept
{
    return extras::GaussianCreate(state, mean, deviation, seed);
}

// The kind is checked before freeing, so a record of another kind returns StatusKindMismatch and
// stays allocated.
int32_t RandomGaussianStateReleaseSsse3(RandomGaussianState* state) noexcept { return extras::GaussianRelease(state); }

int32_t RandomGaussianGenerateSsse3(float* dst, int32_t len, RandomGaussianState* state) noexcept
{
    return extras::GaussianGenerate(dst, len, state);
}

} // namespace kern
