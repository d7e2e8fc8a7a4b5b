/*
 * Adds two modulated delay voices per channel to the dry signal. Voices 2c and 2c + 1 belong to
 * channel c, and all of them run on the shared frame counter m_position. Initialize creates the
 * voices and sends the current block through SetParameters, whose callback ConfigureVoices carries
 * the settings into them. Transform then needs only dry and level from the block.
 */
#include "ChorusTransform.h"

#include <algorithm>

namespace {
bool Accept(const ChorusBlock& b) { return effects::FloatRunFinite(&b, 0, 5); }
// Depths past a second would size the lines past reason, and a feedback beyond 1
// makes the line grow without end.
constexpr float kMaxDepthMs = 1000.0f;
} // namespace

HRESULT CChorusTransform::FinalConstruct()
{
    for (UINT id : {126u, 333u, 334u})
        m_presetNames.emplace_back(effects::String(id));
    // No voices exist yet, so this only fills the block; Initialize configures the voices from it
    // later.
    return UsePreset(0);
}

ChorusBlock CChorusTransform::Snapshot() { return LockedBlock(); }

void CChorusTransform::ConfigureVoices()
{
    // The limits apply to what the voices receive; m_block keeps the values as stored.
    const float feedback = std::clamp(m_block.feedback, -1.0f, 1.0f);
    const float depth = std::min(m_block.depthMs, kMaxDepthMs);
    for (std::size_t v = 0; v < m_voices.size(); ++v) {
        // Even voices get 60 - 30/1 = 30 and odd voices 60 - 30/2 = 45, so the two voices of a
        // channel never share a centre.
        const float base = static_cast<float>(60.0 - 30.0 / static_cast<double>(1 << (v % 2)));
        m_voices[v].Configure(CFreqMod::WanderingSine, base, feedback, m_block.frequency, depth);
    }
}

STDMETHODIMP CChorusTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    m_position = 0;
    // Clearing before the resize makes every voice new, so none keeps sound or settings from the
    // previous format. Stereo gives four voices.
    m_voices.clear();
    m_voices.resize(nChannels > 0 ? 2 * static_cast<std::size_t>(nChannels) : 0);
    for (CFreqMod& voice : m_voices)
        voice.SetSampleRate(nSamplesPerSec);
    // The new voices have no settings yet. Sending the current block again configures them, after
    // their sample rate has been set.
    ChorusBlock b = Snapshot();
    SetParameters(reinterpret_cast<BYTE*>(&b));
    return S_OK;
}

STDMETHODIMP CChorusTransform::Reset()
{
    // The counter and the voices restart together, because the position is passed to Process with
    // every sample.
    m_position = 0;
    for (CFreqMod& voice : m_voices)
        voice.Reset();
    return S_OK;
}

STDMETHODIMP CChorusTransform::SetParameters(BYTE* pParameters)
{
    return StoreBlock(pParameters, Accept, [this] { ConfigureVoices(); });
}

STDMETHODIMP CChorusTransform::ReadFromStream(IStream* pStream) { return LoadBlock(pStream, Accept); }

STDMETHODIMP CChorusTransform::UsePreset(LONG index)
{
    static const ChorusBlock kPresets[] = {
        {0.5f, 0.5f, 1.0f, 1.0f, 0.3f},
        {0.5f, 0.5f, 1.0f, 1.0f, 0.0f},
        {0.5f, 0.5f, 0.7f, 5.0f, 0.0f},
    };
    ChorusBlock b = Snapshot();
    // An unknown index applies the current block again instead of failing.
    if (index >= 0 && index < 3)
        b = kPresets[index];
    SetParameters(reinterpret_cast<BYTE*>(&b));
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CChorusTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    // The guard covers the bypass check and the whole frame walk, and is released on every return
    // path.
    ScopedLock guard(this);
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    // Before Initialize there are no voices and the audio stays as it is.
    const int channels = m_channels > 0 && m_voices.size() == 2 * static_cast<std::size_t>(m_channels) ? m_channels : 0;
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        for (int c = 0; c < channels; ++c) {
            const float x = frame[c];
            // Both voices take the same dry sample, and their sum is not halved. With dry and
            // level at 0.5, an input of 0.4 and voices adding up to 0.6 give 0.2 + 0.3 = 0.5.
            const float s = m_voices[2 * c].Process(x, m_position) + m_voices[2 * c + 1].Process(x, m_position);
            frame[c] = m_block.dry * x + m_block.level * s;
        }
        // Advances once per frame, not per sample, so all channels see the same time.
        ++m_position;
    });
}
