// Overlap-save filtering of a FIR state's block through its FFT form, the same steps on
// every path; the path passes its own transform-multiply-inverse of one window (see
// shared/windows.h for the rules of kernels/shared/).
//
// Thread: any thread; the FIR state it filters belongs to one thread at a time; its FFT
// spec is read-only.
#ifndef HARMOLITH_KERNELS_SHARED_FIR_OVERLAP_SAVE_H
#define HARMOLITH_KERNELS_SHARED_FIR_OVERLAP_SAVE_H

#include "fft/KernelRecordLayout.h"

#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace shared {

// Every transform of the N-float window yields e = N - a + 1 outputs. The first window
// takes the a - 1 newest history values; windows inside the caller's block are transformed
// straight from it, the last one is zero-padded. convolve(from, window) transforms from
// into the window, multiplies by the taps spectrum and inverse-transforms in place; a
// status other than 0 ends the call (outputs written so far stay).
template <typename Convolve>
int32_t OverlapSaveFilter(FirRecord* r, const float* src, float* dst, int32_t count, Convolve convolve)
{
    const int64_t a = r->tapCount, fftLength = r->fftLength, outputs = fftLength - a + 1;
    float* history = FirArray<float>(r, r->delayBuffer);
    float* window = FirArray<float>(r, r->fftBlock);
    std::memcpy(window, history + 1, 4 * static_cast<size_t>(a - 1));
    if (count <= outputs) {
        std::memcpy(window + a - 1, src, 4 * static_cast<size_t>(count));
        std::memcpy(history, window + count - 1, 4 * static_cast<size_t>(a));
        std::memset(window + a - 1 + count, 0, 4 * static_cast<size_t>(fftLength - (a - 1 + count)));
        const int32_t status = convolve(window, window);
        if (status != 0)
            return status;
        std::memcpy(dst, window + a - 1, 4 * static_cast<size_t>(count));
        return 0;
    }
    std::memcpy(window + a - 1, src, 4 * static_cast<size_t>(outputs));
    int32_t status = convolve(window, window);
    if (status != 0)
        return status;
    std::memcpy(dst, window + a - 1, 4 * static_cast<size_t>(outputs));
    std::memcpy(history, src + count - a, 4 * static_cast<size_t>(a));
    for (int64_t t = outputs; t < count; t += outputs) {
        const int64_t left = count - t;
        const float* from = src + t - a + 1;
        int64_t kept;
        if (left < fftLength) {
            const int64_t copy = a - 1 + left < fftLength ? a - 1 + left : fftLength;
            std::memcpy(window, from, 4 * static_cast<size_t>(copy));
            std::memset(window + copy, 0, 4 * static_cast<size_t>(fftLength - copy));
            kept = left < outputs ? left : outputs;
            status = convolve(window, window);
        } else {
            kept = outputs;
            status = convolve(from, window);
        }
        if (status != 0)
            return status;
        std::memcpy(dst + t, window + a - 1, 4 * static_cast<size_t>(kept));
    }
    return 0;
}

} // namespace shared
} // namespace
} // namespace kern

#endif
