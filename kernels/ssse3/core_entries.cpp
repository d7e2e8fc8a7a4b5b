// API-level functions of paths 2 and 3 for allocation, copy, zero, set, random fill and
// tone: the checks (written once, core/checks.h and core/signal_api.h) in front of the
// SSSE3 kernels.
#include "core/checks.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/signal_api.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"

#include <bit>

namespace kern {

// A size below 1 yields null without reaching the allocator. A block from here goes back through
// AlignedFreeSsse3, which calls the matching release routine.
void* AlignedAllocSsse3(int32_t size) noexcept { return size < 1 ? nullptr : AllocateAligned32(size); }

void AlignedFreeSsse3(void* block) noexcept { FreeAligned32(block); }

int32_t VectorCopySsse3(const float* src, float* dst, int32_t len) noexcept
{
    // Any nonzero status leaves here, before the copy can touch dst.
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    // The length is widened before the multiplication, so the byte count is not formed in int32_t:
    // 600,000,000 floats make 2,400,000,000 bytes, past INT32_MAX.
    BlockCopySsse3(src, dst, size_t{4} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t ComplexCopySsse3(const KernelComplex* src, KernelComplex* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    BlockCopySsse3(src, dst, size_t{8} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorZeroSsse3(float* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    // All-zero bytes read back as +0.0f, so a byte clear serves for floats.
    BlockZeroSsse3(vec, size_t{4} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorSetSsse3(float value, float* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    // The fill takes the value's bit pattern, so -0.0f is written as 0x80000000 and keeps its
    // sign. Its count is in 32-bit words, not bytes as in VectorZeroSsse3.
    FillWord32Ssse3(std::bit_cast<uint32_t>(value), vec, static_cast<size_t>(len));
    return StatusOk;
}

int32_t ConvertFloatToDoubleSsse3(const float* src, double* dst, int32_t len) noexcept
{
    // The kernel casts its count to size_t unchecked, where -1 would become a huge length, so it
    // must run behind the wrapper's checks.
    return CheckedSourceDestination<ConvertFloatToDoubleKernelSsse3>(src, dst, len);
}

int32_t ConvertDoubleToFloatSsse3(const double* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ConvertDoubleToFloatKernelSsse3>(src, dst, len);
}

int32_t CopyBytesSsse3(const void* src, void* dst, int64_t bytes) noexcept
{
    // Pointers are tested before the size, so a null pointer with zero bytes reports
    // StatusNullPointer.
    if (!src || !dst)
        return StatusNullPointer;
    if (bytes < 1)
        return StatusSizeError;
    BlockCopyMergeSsse3(src, dst, static_cast<size_t>(bytes));
    return StatusOk;
}

int32_t CopyBytesSsse3Movbe(const void* src, void* dst, int64_t bytes) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (bytes < 1)
        return StatusSizeError;
    // Same checks and order as CopyBytesSsse3; only the copy routine differs.
    BlockCopySsse3(src, dst, static_cast<size_t>(bytes));
    return StatusOk;
}

int32_t ZeroDoublesSsse3(double* vec, int64_t count) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (count < 1)
        return StatusSizeError;
    // The count is in doubles, so 3 elements clear 24 bytes.
    BlockZeroSsse3(vec, static_cast<size_t>(8 * count));
    return StatusOk;
}

int32_t RandomUniformFillSsse3(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    return signalapi::RandomFill<RandomUniformKernelSsse3>(dst, len, low, high, seed);
}

int32_t RandomGaussianFillSsse3(float* dst, int32_t len, float mean, float stdDev, int32_t* seed) noexcept
{
    // Shares its wrapper with the uniform fill; the two floats here are mean and deviation instead
    // of bounds.
    return signalapi::RandomFill<RandomGaussianKernelSsse3>(dst, len, mean, stdDev, seed);
}

int32_t ToneGenerateSsse3(float* dst, int32_t len, float magnitude, float relFreq, float* phase, int32_t hint) noexcept
{
    return signalapi::Tone<ToneRecurrenceKernelSsse3>(dst, len, magnitude, relFreq, phase, hint);
}

} // namespace kern
