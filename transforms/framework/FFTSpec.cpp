/*
 * Keeps a kernel FFT handle and its work buffer together in one record, which callers must
 * initialise before transforming and release when done; with an invalid record the transforms
 * leave the buffer unchanged.
 */
#include "FFTSpec.h"

#include "KernelSeam.h"

void ReleaseFFTSpec(FFTSpec& spec)
{
    if (spec.spec)
        kseam::FftRelease(spec.spec);
    kseam::AlignedFree(spec.work);
    spec = FFTSpec{};
}

bool InitFFTSpec(std::int32_t size, FFTSpec& spec)
{
    if (spec.valid || spec.spec || spec.work)
        ReleaseFFTSpec(spec);
    if (!IsPowerOfTwo(size))
        return false;
    int order = 0;
    // The kernel takes the base-two logarithm of the size: 2048 gives 11.
    for (std::int32_t s = size; s > 1; s >>= 1)
        ++order;
    void* handle = nullptr;
    if (kseam::FftCreate(&handle, order) != kseam::StatusOk)
        return false;
    int bytes = 0;
    kseam::FftWorkSize(handle, &bytes);
    auto* work = static_cast<std::uint8_t*>(kseam::AlignedAlloc(static_cast<std::size_t>(bytes)));
    if (!work) {
        // The record does not hold the handle yet, so it must be freed here.
        kseam::FftRelease(handle);
        return false;
    }
    spec.size = size;
    spec.spec = handle;
    spec.work = work;
    spec.valid = true;
    return true;
}

void ForwardFFT(const FFTSpec& spec, float* buffer)
{
    if (spec.valid)
        kseam::FftForwardInPlace(buffer, spec.spec, spec.work);
}

void InverseFFT(const FFTSpec& spec, float* buffer)
{
    if (spec.valid)
        kseam::FftInverseInPlace(buffer, spec.spec, spec.work);
}
