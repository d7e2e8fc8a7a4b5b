// Baseline allocation, copy, zero, set and precision conversion.
#include "core/core_ops.h"
#include "core/memory.h"
#include "shared/convert.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace kern {

// Checks the arguments of the baseline vector operations, then hands the work to shared block and
// conversion helpers. The status-returning functions test pointers first and the length second, so
// a null pointer with length 0 reports StatusNullPointer, and a rejected call leaves the buffers
// untouched. The kernels that take a size_t count check nothing and rely on their caller; a count
// of 0 makes the int16 loops write nothing.
void* AlignedAllocSse2(int32_t size) noexcept { return AllocateAligned32(size); }

void AlignedFreeSse2(void* block) noexcept { FreeAligned32(block); }

int32_t VectorCopySse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // Widening before multiplying keeps long vectors exact: a len of 2^30 gives 2^32 bytes, which
    // int32_t could not hold.
    BlockCopy(src, dst, size_t{4} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t ComplexCopySse2(const KernelComplex* src, KernelComplex* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    BlockCopy(src, dst, size_t{8} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorZeroSse2(float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    BlockZero(vec, size_t{4} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorSetSse2(float value, float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    BlockFill32(std::bit_cast<uint32_t>(value), vec, static_cast<size_t>(len));
    return StatusOk;
}

void ConvertFloatToDoubleKernel(const float* src, double* dst, size_t count) noexcept
{
    shared::ConvertFloatToDoubleKernel(src, dst, count, 43690);
}

void ConvertDoubleToFloatKernel(const double* src, float* dst, size_t count) noexcept
{
    shared::ConvertDoubleToFloatKernel(src, dst, count);
}

namespace {

// Widening to doubles streams its stores when, after the destination is aligned, the
// remaining count less 8 exceeds 52428.
template <bool kScaled> void Int16ToDouble(const int16_t* src, double* dst, size_t count, double scale)
{
    auto one = [&](int16_t v) { return kScaled ? static_cast<double>(v) * scale : static_cast<double>(v); };
    // Moves dst to a 16-byte boundary for the stores below: an address ending in 8 takes one step.
    // A dst that is not 8-byte aligned cannot get there in steps of 8, so this loop then converts
    // the whole input.
    while (count > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        *dst++ = one(*src++);
        --count;
    }
    // The first test keeps count - 8 from wrapping: a count of 3 would otherwise become huge and
    // choose streaming.
    const bool stream = count >= 8 && count - 8 > 52428;
    for (; count >= 2; count -= 2, src += 2, dst += 2) {
        // _mm_set_pd takes the high element first, so src[0] lands at dst[0].
        const __m128d v = _mm_set_pd(one(src[1]), one(src[0]));
        if (stream)
            _mm_stream_pd(dst, v);
        else
            _mm_store_pd(dst, v);
    }
    // Streaming stores are weakly ordered; the fence puts them before any later store that
    // announces the data to another thread.
    if (stream)
        _mm_sfence();
    if (count)
        *dst = one(*src);
}

} // namespace

void ConvertInt16ToDoubleScaledKernel(const int16_t* src, double* dst, size_t count, const double* scale) noexcept
{
    Int16ToDouble<true>(src, dst, count, *scale);
}

void ConvertInt16ToDoubleKernel(const int16_t* src, double* dst, size_t count) noexcept
{
    Int16ToDouble<false>(src, dst, count, 1.0);
}

void ConvertInt16ToFloatScaledKernel(const int16_t* src, float* dst, size_t count, const float* scale) noexcept
{
    // Read once before the loop, so an output that overlaps *scale cannot change the factor
    // midway.
    const float s = *scale;
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(src[i]) * s;
}

void ConvertInt16ToFloatKernel(const int16_t* src, float* dst, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(src[i]);
}

int32_t ConvertFloatToDoubleSse2(const float* src, double* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    ConvertFloatToDoubleKernel(src, dst, static_cast<size_t>(len));
    return StatusOk;
}

int32_t ConvertDoubleToFloatSse2(const double* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    ConvertDoubleToFloatKernel(src, dst, static_cast<size_t>(len));
    return StatusOk;
}

} // namespace kern
