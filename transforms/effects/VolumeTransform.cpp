/*
 * Multiplies every sample of each frame by one stored gain. The gain comes from a page, a stream
 * or a preset, and no state is carried from one block to the next.
 */
#include "VolumeTransform.h"

namespace {
// Only NaN and infinity are refused; zero, negative and large gains pass.
bool Accept(const VolumeBlock& b) { return std::isfinite(b.gain); }
} // namespace

HRESULT CVolumeTransform::FinalConstruct()
{
    m_block.gain = 1.0f;
    for (UINT id : {126u, 323u, 324u, 325u, 326u})
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

STDMETHODIMP CVolumeTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    return CBaseTransform::Initialize(nSamplesPerSec, nChannels);
}

STDMETHODIMP CVolumeTransform::SetParameters(BYTE* pParameters)
{
    if (!pParameters)
        return E_POINTER;
    const VolumeBlock b = FromBytes(pParameters);
    if (!Accept(b))
        return E_INVALIDARG;
    // Reached only after the check, so a refused block leaves the old gain in place.
    m_block = b;
    return S_OK;
}

STDMETHODIMP CVolumeTransform::ReadFromStream(IStream* pStream)
{
    const HRESULT hr = effects::ReadBlock(pStream, m_block, Accept);
    NotifyPages();
    return hr;
}

STDMETHODIMP CVolumeTransform::UsePreset(LONG index)
{
    // Powers of ten for the gain: -0.3 gives about 0.501 (-6 dB), -0.15 about 0.708 (-3 dB), and
    // the positive ones their inverses.
    static const double kPowers[] = {0.0, -0.3, -0.15, 0.15, 0.3};
    if (index >= 0 && index < 5)
        m_block.gain = static_cast<float>(std::pow(10.0, kPowers[index]));
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CVolumeTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    const int channels = m_channels;
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        // The gain is read from the held block inside the loop, so a change can take effect
        // partway through a block.
        for (int c = 0; c < channels; ++c)
            frame[c] *= m_block.gain;
    });
}
