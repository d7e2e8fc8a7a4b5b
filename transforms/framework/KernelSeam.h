// The one place where the effect library reaches the signal-processing kernel library.
// Everything above calls these functions only, so switching the FFT, FIR and random
// back ends to the kernel library touches this file pair and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kseam {

// Integer status as the kernel library reports it; 0 is success.
constexpr int StatusOk = 0;

// Real FFT of 2^order points, scaled by 1/sqrt(N) in both directions, spectrum in the
// packed layout of N/2 + 1 interleaved complex bins (N + 2 floats).
int FftCreate(void** spec, int order);
int FftWorkSize(void* spec, int* bytes);
int FftRelease(void* spec);
int FftForwardInPlace(float* buffer, void* spec, std::uint8_t* work);
int FftInverseInPlace(float* buffer, void* spec, std::uint8_t* work);

void* AlignedAlloc(std::size_t bytes);
void AlignedFree(void* block);

// dst[i] = a[i] * b[i]; dst may equal a.
int VectorMultiply(const float* a, const float* b, float* dst, int n);
// Element-wise product of n interleaved complex values; dst may equal a.
int ComplexMultiply(const float* a, const float* b, float* dst, int n);

// Single-rate FIR: y[n] = sum_k taps[k] * x[n - k], continuing across calls.
int FirCreate(void** state, const float* taps, int count);
int FirSetTaps(const float* taps, void* state);
int FirFilter(const float* src, float* dst, int n, void* state);
int FirRelease(void* state);

// Gaussian random numbers with a state of their own.
int RandomGaussianStateCreate(void** state, float mean, float deviation, unsigned seed);
int RandomGaussianGenerate(float* dst, int n, void* state);
int RandomGaussianStateRelease(void* state);

} // namespace kseam
