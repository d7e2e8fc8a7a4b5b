// Complex division, run unchanged by every path that has it (see shared/windows.h for the
// rules of kernels/shared/).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_COMPLEX_DIVIDE_H
#define HARMOLITH_KERNELS_SHARED_COMPLEX_DIVIDE_H

#include <kernels/kernels.h>

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

inline float ComplexDivideQuietNaN() { return __builtin_bit_cast(float, 0x7FC00000u); }

// The squared magnitude the reciprocal estimate handles (a subnormal estimate overflows, a
// huge one flushes to zero), with finite products.
inline bool ComplexFastDivisible(float m, float a, float b)
{
    return m >= 0x1p-125f && m <= 0x1p125f && __builtin_isfinite(a) && __builtin_isfinite(b);
}

// The complex quotients; returns 1 when a zero divisor was met.
inline int ComplexDivideKernel(const KernelComplex* divisor, const KernelComplex* dividend, KernelComplex* dst,
                               size_t n)
{
    int zero = 0;
    for (size_t k = 0; k < n; ++k) {
        const float dr = divisor[k].re, di = divisor[k].im, nr = dividend[k].re, ni = dividend[k].im;
        const float m = dr * dr + di * di;
        const float a = dr * nr + ni * di;
        const float b = dr * ni - di * nr;
        float qr, qi;
        if (dr == 0.0f && di == 0.0f) {
            qr = qi = ComplexDivideQuietNaN();
            zero = 1;
        } else if (ComplexFastDivisible(m, a, b)) {
            const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(m)));
            const float r1 = (2.0f - m * r) * r;
            qr = a * r1;
            qi = b * r1;
        } else {
            // A squared magnitude that under- or overflows in single precision (or non-finite
            // products) is divided exactly in double precision, where it cannot.
            const double ddr = dr, ddi = di, dnr = nr, dni = ni;
            const double dm = ddr * ddr + ddi * ddi;
            qr = static_cast<float>((ddr * dnr + dni * ddi) / dm);
            qi = static_cast<float>((ddr * dni - ddi * dnr) / dm);
        }
        dst[k].re = qr;
        dst[k].im = qi;
    }
    return zero;
}

} // namespace shared
} // namespace
} // namespace kern

#endif
