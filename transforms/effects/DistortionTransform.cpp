/*
 * Runs each channel through a high-pass, a clipping curve with feedback and a low-pass, then adds
 * the dry input. SetParameters stores the block and calls Design, which prepares one filter pair
 * aside and raises m_designPending. The next Transform copies that pair into the per-channel
 * filters under the lock and takes its own copy of the block values. Initialize has to set the
 * rate before it sends the block again, because Design reads it.
 */
#include "DistortionTransform.h"

#include "win/random.h"

namespace {
bool Accept(const DistortionBlock& b) { return effects::FloatRunFinite(&b, 0, 4); }
} // namespace

HRESULT CDistortionTransform::FinalConstruct()
{
    // The ids are not in numeric order: 340 comes before 339 to match kPresets, so sorting them
    // would mislabel presets 2 and 3.
    for (UINT id : {126u, 338u, 340u, 339u})
        m_presetNames.emplace_back(effects::String(id));
    m_block = {1.0f, 0.0f, 1.0f, 5000.0f};
    m_running = m_block;
    return S_OK;
}

DistortionBlock CDistortionTransform::Snapshot() { return LockedBlock(); }

void CDistortionTransform::Design()
{
    // Rate, block and designs are copied under the lock, and the coefficients are worked out after
    // it is released, so Transform does not wait for the calculation.
    Lock();
    const LONG rate = m_sampleRate;
    const DistortionBlock b = m_block;
    CIIR2Filter low = m_lowDesign, high = m_highDesign;
    Unlock();
    low.SetSampleRate(rate);
    high.SetSampleRate(rate);
    low.SetFilter(CIIR2Filter::LowPass, b.cutoff, 0.0f, 0.0f);
    high.SetFilter(CIIR2Filter::HighPass, 250.0f, 0.0f, 0.0f);
    // Both designs and the flag are published in one locked step, so a block cannot pick up a new
    // low-pass with an old high-pass.
    Lock();
    m_lowDesign = low;
    m_highDesign = high;
    m_designPending = true;
    Unlock();
}

STDMETHODIMP CDistortionTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!AcceptFormat(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    // Design reads m_sampleRate under this same lock.
    Lock();
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    Unlock();
    for (int i = 0; i < nChannels; ++i) {
        m_lowPass[i].SetSampleRate(nSamplesPerSec);
        m_highPass[i].SetSampleRate(nSamplesPerSec);
    }
    // The cutoff is in Hz, so the filters must be designed again for the new rate even though the
    // block is unchanged.
    DistortionBlock b = Snapshot();
    SetParameters(reinterpret_cast<BYTE*>(&b));
    return Reset();
}

STDMETHODIMP CDistortionTransform::Reset()
{
    // Feedback is cleared for all eight slots, the filters just for the channels in use.
    for (float& f : m_feedback)
        f = 0.0f;
    for (int i = 0; i < m_channels && i < kMaxChannels; ++i) {
        m_lowPass[i].Reset();
        m_highPass[i].Reset();
    }
    return S_OK;
}

STDMETHODIMP CDistortionTransform::SetParameters(BYTE* pParameters)
{
    const HRESULT hr = StoreBlock(pParameters, Accept);
    // A refused block leaves the present filter designs in place.
    if (SUCCEEDED(hr))
        Design();
    return hr;
}

STDMETHODIMP CDistortionTransform::ReadFromStream(IStream* pStream) { return LoadBlock(pStream, Accept); }

STDMETHODIMP CDistortionTransform::UsePreset(LONG index)
{
    static const DistortionBlock kPresets[] = {
        {1.0f, 0.0f, 1.0f, 5000.0f},
        {static_cast<float>(3.981071705534973), 0.0f, static_cast<float>(0.5011872336272722), 8000.0f},
        {static_cast<float>(3.981071705534973), 0.3f, static_cast<float>(0.5011872336272722), 7000.0f},
        {10.0f, 0.5f, static_cast<float>(0.251188643150958), 5000.0f},
    };
    DistortionBlock b = Snapshot();
    if (index >= 0 && index < 4)
        b = kPresets[index];
    SetParameters(reinterpret_cast<BYTE*>(&b));
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CDistortionTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    const int channels = m_channels >= 1 && m_channels <= kMaxChannels ? m_channels : 0;
    Lock();
    if (m_designPending) {
        for (int i = 0; i < channels; ++i) {
            m_lowPass[i].SetDesignFrom(m_lowDesign);
            m_highPass[i].SetDesignFrom(m_highDesign);
        }
        m_designPending = false;
    }
    // Copied under the lock, so drive, fuzz and level stay constant and belong together for the
    // whole block.
    m_running = m_block;
    Unlock();
    const DistortionBlock b = m_running;
    // About -6.3e-20. Added to a sample of normal level it vanishes in float rounding; it only
    // remains when the high-pass output is practically zero.
    const float offset = static_cast<float>(-std::pow(10.0, -19.2));
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        for (int i = 0; i < channels; ++i) {
            const float x = frame[i];
            const float h = m_highPass[i].Process(x, 0);
            const float d = win_rand() >= 16384 ? offset : 0.0f;
            // The feedback is the previous curve output of this channel, which lies within -1 to
            // 1, so it adds at most the size of fuzz. With drive 10, fuzz 0.5, h 0.02 and feedback
            // 0.4, u is 0.2 + 0.2 = 0.4 and the curve gives 0.4 x 1.6 = 0.64.
            const float u = (h + d) * b.drive + b.fuzz * m_feedback[i];
            const float y = distortion::Curve(u);
            m_feedback[i] = y;
            const float l = m_lowPass[i].Process(y, 0);
            // The dry input joins after the low-pass but before the scaling, so level acts on
            // both.
            frame[i] = (l + x) * b.level;
        }
    });
}
