/*
 * Fills a caller's buffer with an analysis window of n samples, chosen by type. The cosine windows
 * are computed directly in float; the Kaiser window goes through BesselI0 in long double and is
 * scaled to 1 at its centre. Nothing is kept between calls, and a null buffer, an n of 0 or less
 * or an unknown type leaves the buffer as it was.
 */
#include "shared/AnalysisWindows.h"

#include <cmath>

// Modified Bessel function of order zero by two polynomial fits: one in (x / 3.75) squared below
// 3.75, the other in 3.75 / |x|, scaled by exp(|x|) / sqrt(|x|).
long double BesselI0(long double x)
{
    const long double ax = std::fabs(x);
    if (ax < 3.75L) {
        const long double t = x / 3.75L;
        const long double t2 = t * t;
        return 1.0L +
               t2 * (3.5156229L +
                     t2 * (3.0899424L + t2 * (1.2067492L + t2 * (0.2659732L + t2 * (0.0360768L + t2 * 0.0045813L)))));
    }
    const long double u = 3.75L / ax;
    const long double poly =
        0.39894228L +
        u * (0.01328592L +
             u * (0.00225319L +
                  u * (-0.00157565L +
                       u * (0.00916281L +
                            u * (-0.02057706L + u * (0.02635537L + u * (-0.01647633L + u * 0.00392377L)))))));
    return poly * std::exp(ax) / std::sqrt(ax);
}

void MakeWindow(int type, float* window, int n, float parameter)
{
    if (!window || n <= 0)
        return;
    // Dividing by n rather than n - 1 makes the cosine windows periodic: Hann with n = 4 gives 0,
    // 0.5, 1, 0.5, and the closing 0 belongs to the next period.
    const float c = static_cast<float>(6.283185307179586 / n);
    switch (type) {
    case WindowHamming:
        for (int i = 0; i < n; ++i)
            window[i] = 0.54f - 0.46f * std::cos(c * static_cast<float>(i));
        break;
    case WindowHann:
        for (int i = 0; i < n; ++i)
            window[i] = 0.5f - 0.5f * std::cos(c * static_cast<float>(i));
        break;
    case WindowBlackman:
        for (int i = 0; i < n; ++i) {
            const float fi = static_cast<float>(i);
            window[i] = 0.42f - 0.5f * std::cos(c * fi) + 0.08f * std::cos(2.0f * c * fi);
        }
        break;
    case WindowBlackmanHarris:
        for (int i = 0; i < n; ++i) {
            const float fi = static_cast<float>(i);
            window[i] = 0.35875f - 0.48829f * std::cos(c * fi) + 0.14128f * std::cos(2.0f * c * fi) -
                        0.01168f * std::cos(3.0f * c * fi);
        }
        break;
    case WindowKaiser: {
        // A single sample is the window's centre.
        if (n == 1) {
            window[0] = 1.0f;
            break;
        }
        const long double beta = parameter;
        const long double denom = BesselI0(beta);
        const long double half = (n - 1) / 2.0L;
        for (int i = 0; i < n; ++i) {
            const long double r = (i - half) / half;
            // At both ends r * r is 1, so the value is 1 / I0(beta); the clamp below keeps a
            // rounding error under 0 out of the square root.
            const long double arg = 1.0L - r * r;
            window[i] = static_cast<float>(BesselI0(beta * std::sqrt(arg > 0.0L ? arg : 0.0L)) / denom);
        }
        break;
    }
    default: break;
    }
}
