// The API-level functions of path 5 for copies, clears, fills, conversions, windows, the
// random fills, the tone, the DFT bin and the median filter: the baseline's checks in its order, then path 5's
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

// Both limits are byte counts and the comparisons are strict, so 262144 floats (exactly 1048576
// bytes) still go to BlockCopyAvx and 262145 floats go to the large kernel.
constexpr int64_t kCopyLarge = 1048576, kClearLarge = 2097152;

// Callers must have checked the pointers and made sure that bytes is positive: the kernels check
// nothing, and the cast to size_t would turn a negative count into a huge one.
void CopyOf(const void* src, void* dst, int64_t bytes)
{
    if (bytes > kCopyLarge)
        BlockCopyLargeAvx(src, dst, static_cast<size_t>(bytes));
    else
        BlockCopyAvx(src, dst, static_cast<size_t>(bytes));
}

// Serves floats and doubles alike, because all-zero bytes are +0.0 in both formats.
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
    // The int64_t factor widens the product before it is formed; a len of 536870912 gives
    // 2147483648 bytes, one more than int32_t can hold.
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
    // Pointers are tested before the size, so a null pointer with zero bytes reports
    // StatusNullPointer.
    if (!src || !dst)
        return StatusNullPointer;
    if (bytes < 1)
        return StatusSizeError;
    // The copy kernels require ranges that do not overlap, so identical pointers succeed without a
    // copy. Only equal addresses are recognised here; partial overlap is for the caller to rule
    // out.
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
    // Copies the bits rather than converting the number, so 1.0f becomes 0x3F800000 and the sign
    // of -0.0f or a NaN's payload survives.
    std::memcpy(&pattern, &value, 4);
    // The limit is compared in bytes, while the fill kernels take a count of 32-bit elements.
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

int32_t RandomGaussianFillAvx(float* dst, int32_t len, float mean, float stdDev, int32_t* seed) noexcept
{
    return signalapi::RandomFill<RandomGaussianKernelAvx>(dst, len, mean, stdDev, seed);
}

// The kernel receives only dst, a count and one coefficient, so magnitude, phase and hint have to
// be handled in signalapi::Tone.
int32_t ToneGenerateAvx(float* dst, int32_t len, float magnitude, float relFreq, float* phase, int32_t hint) noexcept
{
    return signalapi::Tone<ToneRecurrenceKernelAvx>(dst, len, magnitude, relFreq, phase, hint);
}

int32_t ConvertFloatToDoubleAvx(const float* src, double* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ConvertFloatToDoubleKernelAvx>(src, dst, len);
}

int32_t ConvertDoubleToFloatAvx(const double* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ConvertDoubleToFloatKernelAvx>(src, dst, len);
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

int32_t WindowBartlettInPlaceAvx(float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    // The kernel requires at least three elements and does not test for it.
    if (len < 3)
        return StatusSizeError;
    WindowBartlettKernelAvx(vec, len);
    return StatusOk;
}

namespace {
// Gives the exponential kernel a status-returning form, which WindowKaiserInPlaceAvx passes on as
// a template argument; it must therefore be declared before that function.
int32_t VectorExpDoubleAvx(const double* src, double* dst, int32_t count) noexcept
{
    return windowapi::ExpDoubleChecked<VectorExpDoubleKernelAvx>(src, dst, count);
}
} // namespace

int32_t WindowKaiserInPlaceAvx(float* vec, int32_t len, float alpha) noexcept
{
    return windowapi::Kaiser<WindowKaiserKernelAvx, VectorExpDoubleAvx>(vec, len, alpha);
}

int32_t GoertzelBinAvx(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    return CheckedGoertzel<GoertzelKernelAvx>(src, len, result, relFreq);
}

int32_t FilterMedianAvx(const float* src, float* dst, int32_t len, int32_t mask) noexcept
{
    // The median kernel works in place on a single buffer, hence the copy function passed beside
    // it; CopyBytesAvx also accepts src equal to dst.
    return CheckedMedian<CopyBytesAvx, MedianFilterKernelAvx>(src, dst, len, mask);
}

} // namespace kern
