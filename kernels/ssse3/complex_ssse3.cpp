// Complex kernels of paths 2 and 3: magnitude and phase (the shared code every path runs,
// bit for bit), building from parts, the in-place product and the division.
#include "ssse3/ssse3_kernels.h"

#include "shared/complex_divide.h"
#include "shared/complex_polar.h"
#include "shared/ordered.h"

#include <pmmintrin.h>

#include <cstring>

namespace kern {

void ComplexMagnitudeKernelSsse3(const KernelComplex* src, float* dst, int32_t n) noexcept
{
    shared::ComplexMagnitudeKernel(src, dst, static_cast<size_t>(n));
}

void ComplexPhaseKernelSsse3(const KernelComplex* src, float* dst, int32_t n) noexcept
{
    // Eight elements per pass in two independent groups of four; each phase depends on its
    // own element only.
    size_t i = 0;
    const size_t len = static_cast<size_t>(n);
    for (; i + 8 <= len; i += 8) {
        shared::PhaseFour(src + i, dst + i);
        shared::PhaseFour(src + i + 4, dst + i + 4);
    }
    if (i + 4 <= len) {
        shared::PhaseFour(src + i, dst + i);
        i += 4;
    }
    for (; i < len; ++i)
        dst[i] = shared::PhaseOne(src[i].re, src[i].im);
}

int ComplexDivideKernelSsse3(const KernelComplex* divisor, const KernelComplex* dividend, KernelComplex* dst,
                             int32_t n) noexcept
{
    return shared::ComplexDivideKernel(divisor, dividend, dst, static_cast<size_t>(n));
}

namespace {

// Parts move as 32-bit patterns, never as floats: -0, payloads and denormals pass.
inline uint32_t Word(const float* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void PutPair(KernelComplex* d, uint32_t re, uint32_t im)
{
    std::memcpy(&d->re, &re, 4);
    std::memcpy(&d->im, &im, 4);
}
inline __m128i Load2Words(const float* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Interleaves n parts into the destination; a null part is the zero pattern.
void FromParts(const float* re, const float* im, KernelComplex* dst, int32_t n)
{
    int32_t k = 0;
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    if ((d & 7) == 0) {
        if ((d & 15) != 0) {
            PutPair(dst, re ? Word(re) : 0u, im ? Word(im) : 0u);
            k = 1;
        }
        const bool bothMisaligned = re && im && (reinterpret_cast<uintptr_t>(re + k) & 7) != 0 &&
                                    (reinterpret_cast<uintptr_t>(im + k) & 7) != 0;
        if (!bothMisaligned) {
            const __m128i zero = _mm_setzero_si128();
            for (; k + 8 <= n; k += 8) {
                for (int q = 0; q < 4; ++q) {
                    const __m128i r = re ? Load2Words(re + k + 2 * q) : zero;
                    const __m128i i = im ? Load2Words(im + k + 2 * q) : zero;
                    _mm_store_si128(reinterpret_cast<__m128i*>(dst + k + 2 * q), _mm_unpacklo_epi32(r, i));
                }
            }
        }
    }
    for (; k + 2 <= n; k += 2) {
        PutPair(dst + k, re ? Word(re + k) : 0u, im ? Word(im + k) : 0u);
        PutPair(dst + k + 1, re ? Word(re + k + 1) : 0u, im ? Word(im + k + 1) : 0u);
    }
    if (k < n)
        PutPair(dst + k, re ? Word(re + k) : 0u, im ? Word(im + k) : 0u);
}

// (ar br - ai bi, ai br + ar bi) for two elements: the real and imaginary parts of b
// duplicated, a with its parts swapped, one subtract-add; the products' operands in that
// order (shared/ordered.h).
inline __m128 MultiplyPairs(__m128 a, __m128 b)
{
    const __m128 re = _mm_moveldup_ps(b), im = _mm_movehdup_ps(b);
    const __m128 swapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_addsub_ps(shared::MulOrdered(a, re), shared::MulOrdered(swapped, im));
}

inline void MultiplyOne(const KernelComplex* a, KernelComplex* b)
{
    const __m128 va = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    const __m128 vb = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_castps_si128(MultiplyPairs(va, vb)));
}

} // namespace

void ComplexFromPartsKernelSsse3(const float* re, const float* im, KernelComplex* dst, int32_t n) noexcept
{
    FromParts(re, im, dst, n);
}

void ComplexFromRealKernelSsse3(const float* re, KernelComplex* dst, int32_t n) noexcept
{
    FromParts(re, nullptr, dst, n);
}

void ComplexFromImagKernelSsse3(const float* im, KernelComplex* dst, int32_t n) noexcept
{
    FromParts(nullptr, im, dst, n);
}

void ComplexMultiplyInPlaceKernelSsse3(const KernelComplex* a, KernelComplex* b, int32_t n) noexcept
{
    if (n < 5) {
        for (int32_t k = 0; k < n; ++k)
            MultiplyOne(a + k, b + k);
        return;
    }
    const bool b8 = (reinterpret_cast<uintptr_t>(b) & 7) == 0;
    if (b8 && (reinterpret_cast<uintptr_t>(b) & 15) != 0) {
        MultiplyOne(a, b);
        ++a, ++b, --n;
    }
    const bool alignedA = (reinterpret_cast<uintptr_t>(a) & 15) == 0;
    float* pb = &b->re;
    const float* pa = &a->re;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4, pa += 8, pb += 8) {
        const __m128 a0 = alignedA ? _mm_load_ps(pa) : _mm_loadu_ps(pa);
        const __m128 a1 = alignedA ? _mm_load_ps(pa + 4) : _mm_loadu_ps(pa + 4);
        if (b8) {
            const __m128 r0 = MultiplyPairs(a0, _mm_load_ps(pb)), r1 = MultiplyPairs(a1, _mm_load_ps(pb + 4));
            _mm_store_ps(pb, r0);
            _mm_store_ps(pb + 4, r1);
        } else {
            const __m128 r0 = MultiplyPairs(a0, _mm_loadu_ps(pb)), r1 = MultiplyPairs(a1, _mm_loadu_ps(pb + 4));
            _mm_storeu_ps(pb, r0);
            _mm_storeu_ps(pb + 4, r1);
        }
    }
    for (; k < n; ++k)
        MultiplyOne(a + k, b + k);
}

} // namespace kern
