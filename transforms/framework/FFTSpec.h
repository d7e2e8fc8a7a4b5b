// One real-FFT set-up of the kernel library, scaled by 1/sqrt(N) in both directions.
#pragma once

#include <cstdint>

struct FFTSpec {
    std::int32_t size = 0;
    bool valid = false;
    void* spec = nullptr;
    std::uint8_t* work = nullptr;
};

// Releases a valid set-up first. size must be a power of two; false otherwise or when
// the kernel refuses, leaving the record invalid.
[[nodiscard]] bool InitFFTSpec(std::int32_t size, FFTSpec& spec);
void ReleaseFFTSpec(FFTSpec& spec);

// In place; the spectrum is N/2 + 1 packed complex bins, so the buffer holds N + 2 floats.
void ForwardFFT(const FFTSpec& spec, float* buffer);
void InverseFFT(const FFTSpec& spec, float* buffer);

inline bool IsPowerOfTwo(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }
