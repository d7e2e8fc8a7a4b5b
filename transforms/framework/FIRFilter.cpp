/*
 * Filters audio with taps derived from a frequency response. Create must come first and starts the
 * filter with all-zero taps; SetFrequencyResponse then inverts the response, centres and windows
 * it, and loads the taps that Filter uses.
 */
#include "FIRFilter.h"

#include "KernelSeam.h"
#include "Windows.h"

#include <cmath>
#include <cstring>

CFIRFilter::~CFIRFilter()
{
    if (m_state)
        kseam::FirRelease(m_state);
    ReleaseFFTSpec(m_fft);
}

bool CFIRFilter::Create(std::int32_t tapCount)
{
    if (!IsPowerOfTwo(tapCount) || tapCount < 2)
        return false;
    if (m_state) {
        kseam::FirRelease(m_state);
        m_state = nullptr;
    }
    std::vector<float> zeros(tapCount, 0.0f);
    if (kseam::FirCreate(&m_state, zeros.data(), tapCount) != kseam::StatusOk) {
        m_state = nullptr;
        return false;
    }
    m_taps = tapCount;
    m_window.clear();
    // Window and FFT fit the old tap count; the emptied window makes the next SetFrequencyResponse
    // rebuild both.
    ReleaseFFTSpec(m_fft);
    return true;
}

bool CFIRFilter::SetFrequencyResponse(const float* response)
{
    if (!m_state || !response)
        return false;
    const std::int32_t n = m_taps;
    if (m_window.empty()) {
        if (!InitFFTSpec(n, m_fft))
            return false;
        m_window.assign(n, 0.0f);
        MakeWindow(WindowKaiser, m_window.data(), n, 8.0f);
    }
    std::vector<float> buffer(response, response + n + 2);
    InverseFFT(m_fft, buffer.data());
    std::vector<float> taps(n);
    const float scale = 1.0f / std::sqrt(static_cast<float>(n));
    const std::int32_t half = n / 2;
    // Rotating by half moves the inverse's sample 0 to the middle of the window: with n = 8 it
    // lands in taps[4].
    for (std::int32_t i = 0; i < n; ++i)
        taps[i] = buffer[(i + half) % n] * scale;
    kseam::VectorMultiply(taps.data(), m_window.data(), taps.data(), n);
    return kseam::FirSetTaps(taps.data(), m_state) == kseam::StatusOk;
}

void CFIRFilter::Filter(const float* src, float* dst, std::int32_t n)
{
    if (m_state && n > 0)
        kseam::FirFilter(src, dst, n, m_state);
}
