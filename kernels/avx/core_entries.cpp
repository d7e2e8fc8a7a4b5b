// The API-level functions of path 5 for copies, clears, fills, windows, the random fill,
// the DFT bin and the median filter: the baseline's checks in its order, then path 5's
// kernels. The copies take the large-block kernel above 1 MiB, clears and fills above 2 MiB.
#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "core/checks.h"
#include "core/dispatch.h"
#include "core/signal_api.h"
#include "vector/window_api.h"

#include <cstring>

namespace kern {
namespace {

constexpr int64_t kCopyLarge = 1048576, kClearLarge = 2097152;

void CopyOf(const void* src, void* dst, int64_t bytes)
{
    if (bytes > kCopyLarge)
        BlockCopyLargeAvx(src, dst, static_cast<size_t>(bytes));
    else
        BlockCopyAvx(src, dst, static_cast<size_t>(bytes));
}

void ZeroOf(void* dst, int64_t bytes)
{
    if (bytes > kClearLarge)
        BlockZeroLargeAvx(dst, static_cast<size_t>(bytes));
    else
        BlockZeroAvx(dst, static_cast<size_t>(bytes));
}

} // namespace

int32_t VectorCopyAvx(const float* src, float* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    CopyOf(src, dst, int64_t{4} * len);
    return StatusOk;
}

int32_t ComplexCopyAvx(const KernelComplex* src, KernelComplex* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    CopyOf(src, dst, int64_t{8} * len);
    return StatusOk;
}

int32_t CopyBytesAvx(const void* src, void* dst, int64_t bytes) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (bytes < 1)
        return StatusSizeError;
    if (src != dst)
        CopyOf(src, dst, bytes);
    return StatusOk;
}

int32_t VectorZeroAvx(float* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    ZeroOf(vec, int64_t{4} * len);
    return StatusOk;
}

int32_t ZeroDoublesAvx(double* vec, int64_t count) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (count < 1)
        return StatusSizeError;
    ZeroOf(vec, 8 * count);
    return StatusOk;
}

int32_t VectorSetAvx(float value, float* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    uint32_t pattern;
    std::memcpy(&pattern, &value, 4);
    if (int64_t{4} * len > kClearLarge)
        FillWord32LargeAvx(pattern, vec, static_cast<size_t>(len));
    else
        FillWord32Avx(pattern, vec, static_cast<size_t>(len));
    return StatusOk;
}

int32_t RandomUniformFillAvx(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    return signalapi::RandomFill<RandomUniformKernelAvx>(dst, len, low, high, seed);
}

int32_t WindowHammingInPlaceAvx(float* vec, int32_t len) noexcept
{
    return windowapi::Hamming<WindowHammingKernelAvx>(vec, len);
}

int32_t WindowHannInPlaceAvx(float* vec, int32_t len) noexcept
{
    return windowapi::Hann<WindowHannKernelAvx>(vec, len);
}

int32_t WindowBlackmanInPlaceAvx(float* vec, int32_t len, float alpha) noexcept
{
    return windowapi::Blackman<WindowBlackmanKernelAvx>(vec, len, alpha);
}

int32_t GoertzelBinAvx(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    // Ordered comparisons: a NaN frequency passes and gives a NaN bin.
    if (relFreq < 0.0f || relFreq >= 1.0f)
        return StatusRelFreqError;
    GoertzelKernelAvx(src, len, result, relFreq);
    return StatusOk;
}

// The source is copied whole and filtered in place.
int32_t FilterMedianAvx(const float* src, float* dst, int32_t len, int32_t mask) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1 || mask < 1)
        return StatusSizeError;
    const int32_t copied = CopyBytesAvx(src, dst, int64_t{4} * len);
    if (copied != StatusOk)
        return copied;
    return MedianFilterKernelAvx(dst, len, mask);
}

} // namespace kern
