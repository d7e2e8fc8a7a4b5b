// Precision conversions of paths 2 and 3: the baseline's code (shared/convert.h), widening
// past the cache from 349,534 remaining elements on instead of the baseline's 43,699.
#include "ssse3/ssse3_kernels.h"

#include "shared/convert.h"

namespace kern {

void ConvertFloatToDoubleKernelSsse3(const float* src, double* dst, int32_t n) noexcept
{
    shared::ConvertFloatToDoubleKernel(src, dst, static_cast<size_t>(n), 349525);
}

void ConvertDoubleToFloatKernelSsse3(const double* src, float* dst, int32_t n) noexcept
{
    shared::ConvertDoubleToFloatKernel(src, dst, static_cast<size_t>(n));
}

} // namespace kern
