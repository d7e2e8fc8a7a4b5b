/*
 * Splits each channel into a band and the remainder, mixes the band with its delayed copy by the
 * depth, and adds the result back to the remainder. Initialize has to set up the filters and delay
 * lines for the rate before Transform uses them. One position counter serves the delay lines of
 * all channels and runs on from block to block.
 */
#include "StereoEnhancementTransform.h"

#include <algorithm>

namespace {
bool Accept(const StereoEnhancementBlock& b) { return std::isfinite(b.depth); }
} // namespace

HRESULT CStereoEnhancementTransform::FinalConstruct()
{
    m_presetNames.emplace_back(effects::String(126));
    return UsePreset(0);
}

STDMETHODIMP CStereoEnhancementTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    // The filters and delay lines exist for 8 channels; another count, or no rate,
    // leaves the audio untouched.
    if (!AcceptFormat(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    for (int c = 0; c < nChannels; ++c) {
        m_bands[c].SetSampleRate(nSamplesPerSec);
        m_bands[c].SetFilter(CIIR2Filter::BandPass, 2000.0f, 1500.0f, 1.0f);
        m_delays[c].SetSampleRate(nSamplesPerSec);
        // The delay is a fiftieth of a second in frames, 960 at 48000 Hz. The lower bound of 1
        // keeps a rate below 50 from giving a length of 0.
        m_delays[c].SetDelay(std::max<LONG>(nSamplesPerSec / 50, 1), 0);
    }
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CStereoEnhancementTransform::Reset()
{
    // Only the position is set back here; the filters and delay lines are not touched.
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CStereoEnhancementTransform::SetParameters(BYTE* pParameters)
{
    if (!pParameters)
        return E_POINTER;
    const StereoEnhancementBlock b = FromBytes(pParameters);
    if (!Accept(b))
        return E_INVALIDARG;
    m_block = b;
    return S_OK;
}

STDMETHODIMP CStereoEnhancementTransform::ReadFromStream(IStream* pStream)
{
    const HRESULT hr = effects::ReadBlock(pStream, m_block, Accept);
    NotifyPages();
    return hr;
}

STDMETHODIMP CStereoEnhancementTransform::UsePreset(LONG index)
{
    StereoEnhancementBlock b = m_block;
    // Other indices submit the current depth again unchanged.
    if (index == 0)
        b.depth = 0.5f;
    SetParameters(reinterpret_cast<BYTE*>(&b));
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CStereoEnhancementTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    const int channels = m_channels;
    const float w = m_block.depth;
    const double u = 1.0 - static_cast<double>(w);
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        for (int c = 0; c < channels; ++c) {
            const float x = frame[c];
            const float b = m_bands[c].Process(x, 0);
            // The remainder plus the band is the input again, so at depth 0 every channel passes
            // through apart from rounding.
            const float r = x - b;
            const float d = m_delays[c].Process(b, m_position);
            const long double wd = static_cast<long double>(w) * d;
            const long double ub = static_cast<long double>(u) * b;
            // With x = 0.8, b = 0.3, d = 0.1 and depth 0.5, r is 0.5; the first channel gives 0.5
            // + 0.05 + 0.15 = 0.7 and the others 0.5 + 0.15 - 0.05 = 0.6.
            const long double y = c == 0 ? wd + ub : ub - wd;
            frame[c] = static_cast<float>(r + y);
        }
        // Advanced once per frame, after the channel loop, so all delay lines work at the same
        // position.
        ++m_position;
    });
}
