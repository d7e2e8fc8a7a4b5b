// The API-level functions of the window operations, written once for every path: the
// checks, the cosines of the angle step and the special lengths, then the path's kernel.
// Included by baseline units only; a path's function is one instance.
//
// Thread: any thread; the functions keep no state.
#ifndef HARMOLITH_KERNELS_VECTOR_WINDOW_API_H
#define HARMOLITH_KERNELS_VECTOR_WINDOW_API_H

#include <kernels/kernels.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace kern {
namespace windowapi {

// Applies window functions to a vector in place. Each window function checks the pointer and
// length, settles the special lengths itself, derives its scalars from len and hands the kernel
// pointers to the first and last elements. The kernels are template arguments, so the path is
// fixed at compile time. Kaiser also takes an exponential, for which ExpDoubleChecked can supply a
// checked wrapper.
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kFourPi = 12.566370614359172;

using RaisedCosineKernelFn = void (*)(const float*, const float*, float*, float*, int32_t, double, double, double);
using BlackmanKernelFn = void (*)(float*, float*, float, int32_t, double, double);
using BartlettKernelFn = void (*)(float*, float*, int32_t, float);
using KaiserKernelFn = void (*)(const float*, const float*, float*, float*, int32_t, float, float);
using ExpDoubleFn = int32_t (*)(const double*, double*, int32_t);

template <RaisedCosineKernelFn Kernel> static inline int32_t Hamming(float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 3)
        return StatusSizeError;
    const double A = std::bit_cast<double>(uint64_t{0x3FDD70A3D70A3D71}); // 0.46
    const double c1 = std::cos(kTwoPi / (len - 1));
    const double c2 = std::cos(kFourPi / (len - 1));
    // The same two ends are passed as source and as destination, so the kernel must tolerate full
    // overlap. The doubled cosines suit the recurrence cos((k+1)t) = 2 cos(t) cos(kt) -
    // cos((k-1)t). For len 5 the step is a quarter turn, so c1 is about 0 and c2 is -1.
    Kernel(vec, vec + len - 1, vec, vec + len - 1, len, A * c1, c1 + c1, c2 + c2);
    return StatusOk;
}

template <RaisedCosineKernelFn Kernel> static inline int32_t Hann(float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 3)
        return StatusSizeError;
    // With three samples the Hann weights are 0, 1 and 0, so the middle one stays as it is.
    if (len == 3) {
        vec[0] = vec[2] = 0.0f;
        return StatusOk;
    }
    const double c1 = std::cos(kTwoPi / (len - 1));
    const double c2 = std::cos(kFourPi / (len - 1));
    Kernel(vec, vec + len - 1, vec, vec + len - 1, len, 0.5 * c1, c1 + c1, c2 + c2);
    return StatusOk;
}

template <BlackmanKernelFn Kernel> static inline int32_t Blackman(float* vec, int32_t len, float alpha) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 3)
        return StatusSizeError;
    if (len == 3) {
        vec[0] = vec[2] = 0.0f;
        return StatusOk;
    }
    const double c1 = std::cos(kTwoPi / (len - 1));
    // len / 2 counts the mirrored pairs: len 5 gives 2, and the middle element belongs to no pair.
    Kernel(vec, vec + len - 1, alpha, len / 2, 0.5 * c1, c1 + c1);
    return StatusOk;
}

template <BartlettKernelFn Kernel> static inline int32_t Bartlett(float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 3)
        return StatusSizeError;
    if (len == 3) {
        vec[0] = vec[2] = 0.0f;
        return StatusOk;
    }
    // The rise per sample from 0 at an end to 1 at the middle: len 5 gives 0.5, for weights 0,
    // 0.5, 1, 0.5, 0.
    const float s = static_cast<float>(2.0 / (len - 1));
    Kernel(vec, vec + len - 1, len / 2, s);
    return StatusOk;
}

template <KaiserKernelFn Kernel, ExpDoubleFn ExpDouble>
static inline int32_t Kaiser(float* vec, int32_t len, float alpha) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // Limits the Bessel argument to 38, which keeps the exponential below far from overflow. For
    // len 5, alpha 19 gives exactly 38 and still passes.
    if (std::fabs(static_cast<double>(alpha)) * static_cast<double>(len - 1) * 0.5 > 38.0)
        return StatusKaiserAlphaError;
    if (len == 1)
        return StatusOk;
    // The product is rounded to float before it is halved in double, so beta can differ slightly
    // from the value tested above.
    const double beta = std::fabs(static_cast<double>(alpha * static_cast<float>(len - 1)) * 0.5);
    double i0;
    // Two polynomial approximations of the modified Bessel function I0 meet at 3.75. The lower one
    // works in (beta / 3.75) squared, and beta 0 gives exactly 1; the upper one divides by beta,
    // so it must not see small values.
    if (beta < 3.75) {
        const double t = (beta * 0.26666666666666666) * (beta * 0.26666666666666666);
        i0 = 1.0 +
             t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    } else {
        const double u = 3.75 / beta;
        double e;
        // The status is not read: both pointers are to locals and the count is 1, so the checks of
        // ExpDoubleChecked cannot reject the call.
        ExpDouble(&beta, &e, 1);
        i0 = (e / std::sqrt(beta)) *
             (0.39894228 +
              u * (0.01328592 +
                   u * (0.00225319 +
                        u * (-0.00157565 +
                             u * (0.00916281 +
                                  u * (-0.02057706 + u * (0.02635537 + u * (-0.01647633 + u * 0.00392377))))))));
    }
    // Dividing by I0(beta) brings the peak of a Kaiser window to 1.
    const float scale = static_cast<float>(1.0 / i0);
    Kernel(vec, vec + len - 1, vec, vec + len - 1, len, alpha, scale);
    return StatusOk;
}

// Gives a void kernel the int32_t signature of ExpDoubleFn, so the result can serve as Kaiser's
// second template argument.
template <void (*Kernel)(const double*, double*, int32_t)>
static inline int32_t ExpDoubleChecked(const double* src, double* dst, int32_t count) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (count < 1)
        return StatusSizeError;
    Kernel(src, dst, count);
    return StatusOk;
}

} // namespace windowapi
} // namespace kern

#endif
