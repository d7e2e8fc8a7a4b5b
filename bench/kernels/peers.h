// Plain loops the kernels are measured against (compiled with -O3 in their own unit).
#ifndef HARMOLITH_BENCH_KERNELS_PEERS_H
#define HARMOLITH_BENCH_KERNELS_PEERS_H

#include <cstddef>
#include <cstdint>

namespace peer {
void Copy(const float* s, float* d, size_t n); // memcpy
void Zero(float* d, size_t n); // memset
void Set(float v, float* d, size_t n);
void Widen(const float* s, double* d, size_t n);
void Narrow(const double* s, float* d, size_t n);
void Sqrt(const float* s, float* d, size_t n); // sqrtf
void Exp(const float* s, float* d, size_t n); // expf
void Ln(const float* s, float* d, size_t n); // logf
void Magnitude(const float* c, float* d, size_t n); // sqrtf of the squared sum
void Phase(const float* c, float* d, size_t n); // atan2f
void Add(const float* s, float* t, size_t n);
void Multiply(const float* s, float* t, size_t n);
void Divide(const float* s, float* t, size_t n);
void Scale(float f, float* t, size_t n);
void ComplexMultiply(const float* s, float* t, size_t n);
void LimitAbove(const float* s, float* d, size_t n, float level);
void Hann(float* v, size_t n); // cos per sample
double Sum(const float* s, size_t n);
float SumOfSquares(const float* s, size_t n);
float Max(const float* s, size_t n);
void Bin(const float* s, size_t n, float f, float* re, float* im); // direct DFT bin with cos/sin
void Median(const float* s, float* d, size_t n, size_t mask); // nth_element per clamped window
void Tone(float* d, size_t n, float m, float f, float phase); // cos per sample
} // namespace peer

#endif
