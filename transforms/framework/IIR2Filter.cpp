/*
 * Runs one second-order recursive filter section and computes its five coefficients from a filter
 * type, from three equalisation corners or for a plain high-pass. Each design overwrites the
 * coefficients in place and then passes the old set to KeepFiniteDesign, which puts it back if a
 * new value is not finite. The sample memory is separate from the design, so a filter can be
 * redesigned while it runs. The rate enters the formulas, so it must be set before a design is
 * made.
 */
#include "IIR2Filter.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSqrt2 = 1.4142135;
constexpr double kPi = 3.14159265358979323846;
// Widths and gains that would divide by zero or take the root of a negative number
// keep the previous design instead of filling the filter with NaN.
bool Designable(int type, float width, float gain, float rate)
{
    switch (type) {
    // The tangent of pi * width / rate has its pole at half the rate and turns negative beyond it.
    // NaN fails these comparisons too.
    case CIIR2Filter::BandPass: return width > 0.0f && width < 0.5f * rate;
    case CIIR2Filter::Notch: return width > 0.0f;
    // A gain of 0 is allowed here because the peaking design has a branch that does not divide by
    // it; the shelves have none.
    case CIIR2Filter::Peaking: return width > 0.0f && gain >= 0.0f && std::isfinite(gain);
    case CIIR2Filter::LowShelf:
    case CIIR2Filter::HighShelf: return gain > 0.0f && std::isfinite(gain);
    default: return true;
    }
}

} // namespace

bool CIIR2Filter::KeepFiniteDesign(const double previous[5])
{
    // The order must match the arrays the designs fill: b0, b1, b2, a1, a2. All five go back
    // together, since a mix of old and new would be a different filter.
    double* const current[5] = {&m_b0, &m_b1, &m_b2, &m_a1, &m_a2};
    bool finite = true;
    for (double* c : current)
        finite = finite && std::isfinite(*c);
    if (!finite) {
        for (int i = 0; i < 5; ++i)
            *current[i] = previous[i];
    }
    return finite;
}

void CIIR2Filter::SetSampleRate(std::int32_t rate)
{
    // The coefficients stay as designed for the old rate until a design method is called again.
    m_rate = rate;
    Reset();
}

void CIIR2Filter::Reset()
{
    m_y1 = m_y2 = 0.0;
    m_x1 = m_x2 = 0.0f;
}

float CIIR2Filter::Process(float x, std::int64_t)
{
    // Direct form I: two past inputs and two past outputs, with a0 taken as 1. The feedback uses
    // the output kept in double, not the float that is returned.
    const long double y = static_cast<long double>(m_b0) * x + static_cast<long double>(m_b1) * m_x1 +
                          static_cast<long double>(m_b2) * m_x2 -
                          (static_cast<long double>(m_a1) * m_y1 + static_cast<long double>(m_a2) * m_y2);
    m_y2 = m_y1;
    m_y1 = static_cast<double>(y);
    m_x2 = m_x1;
    m_x1 = x;
    return static_cast<float>(y);
}

std::complex<float> CIIR2Filter::GetResponse(float re, float im) const
{
    // The argument stands for one sample of delay, z^-1, so the response at frequency f needs
    // e^(-2 pi i f / rate). At 0 Hz it is 1 + 0i.
    const std::complex<float> w(re, im);
    const std::complex<float> num =
        static_cast<float>(m_b0) + static_cast<float>(m_b1) * w + static_cast<float>(m_b2) * w * w;
    const std::complex<float> den = 1.0f + static_cast<float>(m_a1) * w + static_cast<float>(m_a2) * w * w;
    return num / den;
}

void CIIR2Filter::SetFilter(int type, float frequency, float width, float gain)
{
    const float rate = static_cast<float>(m_rate);
    float f = frequency;
    // NaN and out-of-range frequencies land inside the designable range.
    if (!(f >= 1.0f))
        f = 1.0f;
    // Stays below half the rate, where the tangent taken below would reach its pole.
    f = std::min(f, 0.49f * rate);
    // Without a positive rate there is no frequency to design for.
    if (!(rate > 0.0f) || !Designable(type, width, gain, rate))
        return;
    const double previous[5] = {m_b0, m_b1, m_b2, m_a1, m_a2};
    const float g = static_cast<float>(kPi * f / rate);
    // Prewarps the frequency so that the bilinear transform puts the corner exactly at f. At a
    // quarter of the rate, K is tan(pi / 4) = 1.
    const double K = std::tan(g);
    const double K2 = K * K;
    const double V = gain;

    switch (type) {
    case LowPass: {
        // With K = 1, N is 1 / (2 + sqrt 2) = 0.293, so b is 0.293, 0.586, 0.293, a1 is 0 and a2
        // is 0.172. The gain at 0 Hz is 1.
        const double Ki = 1.0 / K;
        const double N = 1.0 / (1.0 + kSqrt2 * Ki + Ki * Ki);
        m_b0 = N;
        m_b1 = 2.0 * N;
        m_b2 = N;
        m_a1 = 2.0 * N * (1.0 - Ki * Ki);
        m_a2 = N * (1.0 - kSqrt2 * Ki + Ki * Ki);
        break;
    }
    case HighPass: {
        // The numerator coefficients sum to 0, which blocks a constant input completely.
        const double N = 1.0 / (1.0 + kSqrt2 * K + K2);
        m_b0 = N;
        m_b1 = -2.0 * N;
        m_b2 = N;
        m_a1 = 2.0 * N * (K2 - 1.0);
        m_a2 = N * (1.0 - kSqrt2 * K + K2);
        break;
    }
    case BandPass: {
        // The width alone sets the damping, and the centre enters only through the cosine in a1.
        // The gain is 1 at the centre and 0 at 0 Hz and at half the rate.
        const double Kw = std::tan(kPi * width / rate);
        const double N = Kw / (1.0 + Kw);
        m_b0 = N;
        m_b1 = 0.0;
        m_b2 = -N;
        m_a1 = -2.0 * std::cos(2.0 * g) / (1.0 + Kw);
        m_a2 = (1.0 - Kw) / (1.0 + Kw);
        break;
    }
    case LowShelf:
        // Boost puts the gain into the numerator. Cut puts its reciprocal into the denominator, so
        // a gain of 0.5 exactly undoes a gain of 2, and a gain of 1 is flat either way.
        if (V > 1.0) {
            const double N = 1.0 / (1.0 + kSqrt2 * K + K2);
            const double s = std::sqrt(2.0 * V);
            m_b0 = N * (1.0 + s * K + V * K2);
            m_b1 = 2.0 * N * (V * K2 - 1.0);
            m_b2 = N * (1.0 - s * K + V * K2);
            m_a1 = 2.0 * N * (K2 - 1.0);
            m_a2 = N * (1.0 - kSqrt2 * K + K2);
        } else {
            const double U = 1.0 / V;
            const double s = std::sqrt(2.0 * U);
            const double N = 1.0 / (1.0 + s * K + U * K2);
            m_b0 = N * (1.0 + kSqrt2 * K + K2);
            m_b1 = 2.0 * N * (K2 - 1.0);
            m_b2 = N * (1.0 - kSqrt2 * K + K2);
            m_a1 = 2.0 * N * (U * K2 - 1.0);
            m_a2 = N * (1.0 - s * K + U * K2);
        }
        break;
    case HighShelf:
        if (V > 1.0) {
            const double N = 1.0 / (1.0 + kSqrt2 * K + K2);
            const double s = std::sqrt(2.0 * V);
            m_b0 = N * (V + s * K + K2);
            m_b1 = 2.0 * N * (K2 - V);
            m_b2 = N * (V - s * K + K2);
            m_a1 = 2.0 * N * (K2 - 1.0);
            m_a2 = N * (1.0 - kSqrt2 * K + K2);
        } else {
            const double U = 1.0 / V;
            const double s = std::sqrt(2.0 * U);
            const double Nb = 1.0 / (U + s * K + K2);
            m_b0 = Nb * (1.0 + kSqrt2 * K + K2);
            m_b1 = 2.0 * Nb * (K2 - 1.0);
            m_b2 = Nb * (1.0 - kSqrt2 * K + K2);
            const double t = std::sqrt(2.0 / U);
            // The denominator is divided through by U, unlike the numerator, so it needs its own
            // scale. That leaves a gain of 1 at 0 Hz and 1 / U at half the rate.
            const double Na = 1.0 / (1.0 + t * K + K2 / U);
            m_a1 = 2.0 * Na * (K2 / U - 1.0);
            m_a2 = Na * (1.0 - t * K + K2 / U);
        }
        break;
    case Peaking: {
        // K / g tends to 1 at low frequencies, so q is about 1 / width there: a larger width value
        // gives a narrower peak.
        double q = K / (g * width);
        if (V == 0.0)
            q *= 3.0;
        // Zero gain must take this branch, as the other divides by V. Its numerator then becomes N
        // * (1 + K2) at both ends, a full notch.
        if (V > 1.0 || V == 0.0) {
            const double N = 1.0 / (1.0 + K * q + K2);
            m_b0 = N * (1.0 + V * K * q + K2);
            m_b1 = m_a1 = 2.0 * N * (K2 - 1.0);
            m_b2 = N * (1.0 - V * K * q + K2);
            m_a2 = N * (1.0 - K * q + K2);
        } else {
            const double U = 1.0 / V;
            const double N = 1.0 / (1.0 + U * K * q + K2);
            m_b0 = N * (1.0 + K * q + K2);
            m_b1 = m_a1 = 2.0 * N * (K2 - 1.0);
            m_b2 = N * (1.0 - K * q + K2);
            m_a2 = N * (1.0 - U * K * q + K2);
        }
        break;
    }
    case Notch: {
        const double q = K / (g * width);
        const double N = 1.0 / (1.0 + K * q + K2);
        // Equal outer terms put the zeros on the unit circle at f, where the gain is 0; it is 1 at
        // 0 Hz and at half the rate.
        m_b0 = m_b2 = N * (1.0 + K2);
        m_b1 = m_a1 = 2.0 * N * (K2 - 1.0);
        m_a2 = N * (1.0 - K * q + K2);
        break;
    }
    default: break;
    }
    // A design that overflowed would fill the filter memory with NaN for good (a new
    // design does not clear it), so the previous design stays instead.
    KeepFiniteDesign(previous);
}

void CIIR2Filter::SetHighPass(float frequency)
{
    const float rate = static_cast<float>(m_rate);
    float f = std::min(frequency, 0.49f * rate);
    // Testing after the cap also catches NaN, which std::min passes through here.
    if (!(f >= 1.0f))
        f = 1.0f;
    const float k = std::tan(f * 3.1415927f / rate);
    const double k2 = static_cast<double>(k) * k;
    const float sqrt2 = 1.4142135f;
    const double h = 1.0 / (k2 + static_cast<double>(k * sqrt2) + 1.0);
    const double previous[5] = {m_b0, m_b1, m_b2, m_a1, m_a2};
    m_b0 = h;
    m_b1 = -2.0 * h;
    m_b2 = h;
    m_a1 = 2.0 * (k2 - 1.0) * h;
    m_a2 = (k2 + 1.0 - static_cast<double>(k * sqrt2)) * h;
    KeepFiniteDesign(previous);
}

void CIIR2Filter::SetRIAA(bool emphasis, float f1, float f2, float f3)
{
    const float rate = static_cast<float>(m_rate);
    auto pole = [rate](float f) {
        // 0.159159 is 1 / (2 pi), so t is the corner's time constant. For 50 Hz at 48000 Hz, rate
        // * t is 152.8 and the pole 0.9935. A corner of 0 gives NaN, and the old design stays.
        const float t = 0.159159f / f;
        return rate * t / (rate * t + 1.0f);
    };
    const double P1 = pole(f1), P2 = pole(f2), P3 = pole(f3);
    const double previous[5] = {m_b0, m_b1, m_b2, m_a1, m_a2};
    if (!emphasis) {
        // P1 and P3 are the poles and P2 the zero; the other branch swaps these roles.
        m_b0 = 1.0 - P3;
        m_b1 = (P3 - 1.0) * P2;
        m_b2 = 0.0;
        m_a1 = -(P1 + P3);
        m_a2 = P1 * P3;
    } else {
        m_b0 = 1.0 / (1.0 - P3);
        m_b1 = -(P1 + P3) / (1.0 - P3);
        m_b2 = P1 * P3 / (1.0 - P3);
        m_a1 = -P2;
        m_a2 = 0.0;
    }
    KeepFiniteDesign(previous);
}
