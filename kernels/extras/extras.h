// The effect library's kernel extras: element-wise products and sum, the decimator and the
// Gaussian generator with its state, one code compiled into each path's unit (internal
// linkage; see shared/windows.h for the rules), so every path gives the same bits. The
// in-place transforms are each path's own forward and inverse with source = destination.
//
// Thread: any thread; the decimator's phase and a Gaussian state are the caller's, used
// by one thread at a time; nothing else is kept.
#ifndef HARMOLITH_KERNELS_EXTRAS_EXTRAS_H
#define HARMOLITH_KERNELS_EXTRAS_EXTRAS_H

#include "core/memory.h"

#include <kernels/kernels.h>

#include <cmath>
#include <cstdint>

namespace kern {

inline constexpr int32_t kGaussianStateKind = 40;

// The generator record: a combined congruential and subtract-with-borrow generator.
struct GaussianRecord {
    int32_t kind;
    int32_t seed;
    float mean;
    float deviation;
    uint32_t x;
    int32_t a, b, c; // lag values, newest first
    int32_t borrow;
    int32_t noSpare;
    double spareFactor;
    double spareDeviate;
};

namespace {
namespace extras {

inline int32_t Multiply(const float* a, const float* b, float* dst, int32_t len)
{
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    for (int32_t i = 0; i < len; ++i)
        dst[i] = a[i] * b[i];
    return StatusOk;
}

inline int32_t Add(const float* a, const float* b, float* dst, int32_t len)
{
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    for (int32_t i = 0; i < len; ++i)
        dst[i] = a[i] + b[i];
    return StatusOk;
}

inline int32_t ComplexProduct(const KernelComplex* a, const KernelComplex* b, KernelComplex* dst, int32_t len)
{
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    for (int32_t i = 0; i < len; ++i) {
        const float ar = a[i].re, ai = a[i].im, br = b[i].re, bi = b[i].im;
        dst[i].re = ar * br - ai * bi;
        dst[i].im = ar * bi + ai * br;
    }
    return StatusOk;
}

// Every factor-th sample from the phase on; the phase of the next block comes back.
// Positions are 64-bit, so p + k F never wraps near 2^31.
inline int32_t Downsample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor, int32_t* phase)
{
    if (!src || !dst || !dstLen || !phase)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    if (factor < 1)
        return StatusSampleFactorError;
    const int64_t p = *phase;
    if (p < 0 || p >= factor)
        return StatusSamplePhaseError;
    if (factor == 1) {
        for (int32_t i = 0; i < len; ++i)
            dst[i] = src[i];
        *dstLen = len;
        return StatusOk;
    }
    int64_t count = 0;
    for (int64_t at = p; at < len; at += factor)
        dst[count++] = src[at];
    *dstLen = static_cast<int32_t>(count);
    *phase = static_cast<int32_t>(p + count * factor - len);
    return StatusOk;
}

inline int32_t GaussianCreate(RandomGaussianState** out, float mean, float deviation, int32_t seed)
{
    if (!out)
        return StatusNullPointer;
    auto* r = static_cast<GaussianRecord*>(AllocateAligned32(sizeof(GaussianRecord)));
    if (!r)
        return StatusAllocFailed;
    const uint32_t s = static_cast<uint32_t>(seed);
    r->kind = kGaussianStateKind;
    r->seed = seed;
    r->mean = mean;
    r->deviation = deviation;
    r->x = 1131199209u;
    r->a = seed;
    r->b = static_cast<int32_t>(s * 69069u + 1013904243u);
    r->c = static_cast<int32_t>(s * 475559465u + 924302730u);
    r->borrow = -1;
    r->noSpare = 1;
    r->spareFactor = 0.0;
    r->spareDeviate = 0.0;
    *out = reinterpret_cast<RandomGaussianState*>(r);
    return StatusOk;
}

inline int32_t GaussianRelease(RandomGaussianState* state)
{
    if (!state)
        return StatusNullPointer;
    auto* r = reinterpret_cast<GaussianRecord*>(state);
    if (r->kind != kGaussianStateKind)
        return StatusKindMismatch;
    r->kind = 0;
    FreeAligned32(r);
    return StatusOk;
}

inline int32_t GaussianGenerate(float* dst, int32_t len, RandomGaussianState* state)
{
    if (!dst || !state)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    auto* r = reinterpret_cast<GaussianRecord*>(state);
    if (r->kind != kGaussianStateKind)
        return StatusKindMismatch;
    const double sd = r->deviation;
    int32_t i = 0;
    if (!r->noSpare) {
        dst[i++] = static_cast<float>(r->spareDeviate * (sd * r->spareFactor)) + r->mean;
        r->noSpare = 1;
    }
    while (i < len) {
        double w1, w2, s;
        do {
            const uint32_t t1 =
                static_cast<uint32_t>(r->b) - static_cast<uint32_t>(r->c) + static_cast<uint32_t>(r->borrow);
            const bool n1 = static_cast<int32_t>(t1) < 0;
            const uint32_t r1 = n1 ? t1 - 18u : t1;
            const uint32_t t2 = static_cast<uint32_t>(r->a) - static_cast<uint32_t>(r->b) + (n1 ? 0xFFFFFFFFu : 0u);
            const bool n2 = static_cast<int32_t>(t2) < 0;
            const uint32_t r2 = n2 ? t2 - 18u : t2;
            r->borrow = n2 ? -1 : 0;
            const uint32_t x1 = r->x * 69069u + 1013904243u, x2 = x1 * 69069u + 1013904243u;
            w1 = static_cast<double>(static_cast<int32_t>(r1 + x1)) * 4.656612873077e-10;
            w2 = static_cast<double>(static_cast<int32_t>(r2 + x2)) * 4.656612873077e-10;
            r->c = r->a;
            r->b = static_cast<int32_t>(r1);
            r->a = static_cast<int32_t>(r2);
            r->x = x2;
            s = w1 * w1 + w2 * w2;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        dst[i++] = static_cast<float>(w2 * (sd * f)) + r->mean;
        if (i < len) {
            dst[i++] = static_cast<float>(w1 * (sd * f)) + r->mean;
        } else {
            r->spareFactor = f;
            r->spareDeviate = w1;
            r->noSpare = 0;
        }
    }
    return StatusOk;
}

} // namespace extras
} // namespace
} // namespace kern

#endif
