/*
 * Fills a buffer with Gaussian random samples from the kernel and, for brown and pink, filters
 * them in place. Init creates the random state and clears the filters; until it has succeeded,
 * Generate delivers silence and an error code. The filter memory in m_s lives across calls, so
 * consecutive buffers join without a step.
 */
#include "NoiseGenerator.h"

#include "KernelSeam.h"

#include <cmath>
#include "win/random.h"

// Level corrections for the shaped colours: about 0.0427 (-27.4 dB) for brown and 0.328 (-9.7 dB)
// for pink.
CNoiseGenerator::CNoiseGenerator()
    : m_brownGain(static_cast<float>(std::pow(10.0, -1.37))),
      m_pinkGain(static_cast<float>(std::pow(10.0, -0.4845)))
{}

CNoiseGenerator::~CNoiseGenerator()
{
    if (m_random)
        kseam::RandomGaussianStateRelease(m_random);
}

bool CNoiseGenerator::Init(int colour, float mean, float deviation)
{
    // Init may be called again; the old state is released first or it would leak.
    if (m_random) {
        kseam::RandomGaussianStateRelease(m_random);
        m_random = nullptr;
    }
    if (kseam::RandomGaussianStateCreate(&m_random, mean, deviation, static_cast<unsigned>(win_rand())) !=
        kseam::StatusOk)
        m_random = nullptr;
    m_colour = colour;
    // Both colours keep their history here, brown in m_s[0] alone and pink in all seven, so a
    // change of colour must not inherit old values.
    for (float& s : m_s)
        s = 0.0f;
    // Brown noise is a running sum; the 1 Hz high-pass (at a nominal 10 kHz) keeps it
    // from wandering off.
    m_highPass.SetSampleRate(10000);
    m_highPass.SetFilter(CIIR2Filter::HighPass, 1.0f, 0.0f, 1.0f);
    return m_random != nullptr;
}

int CNoiseGenerator::Generate(float* buffer, std::int32_t count)
{
    if (!buffer || count <= 0)
        return kseam::StatusOk;
    if (!m_random) {
        // The buffer is still filled, so a caller that ignores the result does not play stale
        // memory.
        for (std::int32_t i = 0; i < count; ++i)
            buffer[i] = 0.0f;
        return -8;
    }
    const int status = kseam::RandomGaussianGenerate(buffer, count, m_random);
    if (m_colour == Brown) {
        for (std::int32_t i = 0; i < count; ++i) {
            // The sum stays unfiltered in m_s[0]; only the output goes through the high-pass.
            m_s[0] += buffer[i];
            buffer[i] = m_highPass.Process(m_s[0] * m_brownGain);
        }
    } else if (m_colour == Pink) {
        float* s = m_s;
        for (std::int32_t i = 0; i < count; ++i) {
            const float x = buffer[i];
            // Parallel one-pole filters with staggered time constants; their sum approximates the
            // 3 dB per octave fall of pink noise.
            s[0] = 0.99886f * s[0] + 0.0555179f * x;
            s[1] = 0.99332f * s[1] + 0.0750759f * x;
            s[2] = 0.969f * s[2] + 0.153852f * x;
            s[3] = 0.8665f * s[3] + 0.3104856f * x;
            s[4] = 0.55f * s[4] + 0.5329522f * x;
            s[5] = -0.7616f * s[5] - 0.016898f * x;
            buffer[i] = (s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + 0.5362f * x) * m_pinkGain;
            // Set after the output is formed, so this term adds the previous input sample rather
            // than the current one.
            s[6] = 0.115926f * x;
        }
        return count;
    }
    return status;
}
