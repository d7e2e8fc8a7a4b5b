/*
 * Applies a three-corner equalisation to each frame in place, with one filter section per channel.
 * The held block and rate feed UpdateCoefficients, which builds a complete design in a local copy
 * and publishes it with a pending flag. Transform copies that design into the sections before it
 * filters. Initialize has to supply a positive rate first, since no design is made without one.
 */
#include "PhonoTransform.h"

namespace {
// The direction byte needs no test because each of its values means one of the two directions.
bool Accept(const PhonoBlock& b) { return std::isfinite(b.f1) && std::isfinite(b.f2) && std::isfinite(b.f3); }
} // namespace

HRESULT CPhonoTransform::FinalConstruct()
{
    m_presetNames.emplace_back(effects::String(126));
    // Nothing is designed before Initialize gives a rate.
    m_sampleRate = 0;
    m_channels = 0;
    // With the rate at 0, the UpdateCoefficients call inside stops at its rate check, so this
    // fills the block without designing a filter.
    return UsePreset(0);
}

PhonoBlock CPhonoTransform::Snapshot() { return LockedBlock(); }

CIIR2Filter CPhonoTransform::GetDesign()
{
    Lock();
    const CIIR2Filter d = m_design;
    Unlock();
    return d;
}

void CPhonoTransform::UpdateCoefficients()
{
    Lock();
    const LONG rate = m_sampleRate;
    const PhonoBlock b = m_block;
    // The calculation runs on this copy outside the lock, so a block being started waits only for
    // the short copies.
    CIIR2Filter design = m_design;
    Unlock();
    if (rate <= 0)
        return;
    design.SetSampleRate(rate);
    design.SetRIAA(b.direction != 0, b.f1, b.f2, b.f3);
    Lock();
    m_design = design;
    // Set under the same lock as the design, so Transform cannot see the flag without the finished
    // design.
    m_designPending = true;
    Unlock();
}

STDMETHODIMP CPhonoTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!AcceptFormat(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    Lock();
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    Unlock();
    Reset();
    UpdateCoefficients();
    return S_OK;
}

STDMETHODIMP CPhonoTransform::Reset()
{
    for (int c = 0; c < m_channels && c < kMaxChannels; ++c)
        m_sections[c].Reset();
    return S_OK;
}

STDMETHODIMP CPhonoTransform::SetParameters(BYTE* pParameters)
{
    const HRESULT hr = StoreBlock(pParameters, Accept);
    if (SUCCEEDED(hr))
        UpdateCoefficients();
    return hr;
}

STDMETHODIMP CPhonoTransform::ReadFromStream(IStream* pStream)
{
    const HRESULT hr = LoadBlock(pStream, Accept);
    UpdateCoefficients();
    return hr;
}

STDMETHODIMP CPhonoTransform::UsePreset(LONG index)
{
    // Any other index keeps the block, yet the pages are still notified and the design is rebuilt.
    if (index == 0) {
        Lock();
        m_block = PhonoBlock{0, {0, 0, 0}, 50.05f, 500.5f, 2122.0f};
        Unlock();
    }
    NotifyPages();
    UpdateCoefficients();
    return S_OK;
}

STDMETHODIMP CPhonoTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    const int channels = m_channels;
    Lock();
    // A block answered by HandleBypass returns before this point, so the flag stays set for the
    // next block that is filtered.
    if (m_designPending) {
        for (int c = 0; c < channels; ++c)
            m_sections[c].SetDesignFrom(m_design);
        m_designPending = false;
    }
    Unlock();
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        for (int c = 0; c < channels; ++c)
            frame[c] = m_sections[c].Process(frame[c], 0);
    });
}
