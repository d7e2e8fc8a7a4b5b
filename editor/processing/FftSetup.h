// FftSetup: the editor's real-FFT set-up for one block size (the kernel library's spec and
// its work buffer), made again when the size changes. A size that is not a power of two is
// set up for the next lower one. A set-up the kernel library refuses leaves the record not
// ready, and its users end with a failure instead of transforming through a null spec.
#pragma once

#include <cstdint>

#include "kernels/kernels.h"

struct FftSetup {
    FftSetup() = default;
    ~FftSetup() { Release(); }
    FftSetup(const FftSetup&) = delete;
    FftSetup& operator=(const FftSetup&) = delete;

    // Spec (both directions scaled by 1/sqrt(N), fast hint) and work buffer for N points;
    // false, and not ready, when either cannot be made.
    bool Setup(std::int32_t n);
    void Release();
    // Forward transform in place (N + 2 floats, packed); false when not ready or refused.
    bool Forward(float* buffer) const;
    // The order that Setup uses for n: how often n halves while above 1.
    static int OrderOf(std::int32_t n);
    // Test hook: the spec's creation answers this status when it is not 0.
    static void SetStatusForTest(int status);

    std::int32_t size = 0;
    bool ready = false;
    FftRealSpec* spec = nullptr;
    void* work = nullptr;
};
