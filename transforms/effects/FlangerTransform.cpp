/*
 * Mixes each channel with one sine-modulated delay voice. Initialize creates a voice per channel
 * and sends the current block through SetParameters, whose callback ConfigureVoices sets them up.
 * Transform feeds every voice the shared frame counter m_position and blends the result with the
 * dry sample.
 */
#include "FlangerTransform.h"

#include <algorithm>

namespace {
// Covers the five leading floats; the stereo flag and the padding behind them are not floats and
// are not checked.
bool Accept(const FlangerBlock& b) { return effects::FloatRunFinite(&b, 0, 5); }
// Limits the depth given to a voice, in milliseconds; the stored block keeps its own value.
constexpr float kMaxDepthMs = 1000.0f;
} // namespace

HRESULT CFlangerTransform::FinalConstruct()
{
    for (UINT id : {126u, 330u, 331u, 332u})
        m_presetNames.emplace_back(effects::String(id));
    // There are no voices at this point, so the preset just fills the block for Initialize to use.
    return UsePreset(0);
}

FlangerBlock CFlangerTransform::Snapshot()
{
    FlangerBlock copy = LockedBlock();
    // Clearing the padding in the copy makes equal settings give equal bytes, whatever a caller
    // stored there.
    copy.padding[0] = copy.padding[1] = copy.padding[2] = 0;
    return copy;
}

void CFlangerTransform::ConfigureVoices()
{
    const float feedback = std::clamp(m_block.feedback, -1.0f, 1.0f);
    const float depth = std::min(m_block.depthMs, kMaxDepthMs);
    // A local copy, so the steps below do not alter the stored frequency.
    float frequency = m_block.frequency;
    for (CFreqMod& voice : m_voices) {
        voice.Configure(CFreqMod::Sine, 0.0f, feedback, frequency, depth);
        // With stereo set, each further channel runs at 0.9 times the rate of the one before: 1.0,
        // 0.9, 0.81. The sweeps drift apart; without the flag all channels move alike.
        if (m_block.stereo)
            frequency *= 0.9f;
    }
}

STDMETHODIMP CFlangerTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    m_position = 0;
    // Emptied first so that no voice survives from the previous format.
    m_voices.clear();
    m_voices.resize(nChannels > 0 ? static_cast<std::size_t>(nChannels) : 0);
    for (CFreqMod& voice : m_voices)
        voice.SetSampleRate(nSamplesPerSec);
    // The voices were just created, so the current block is sent again to configure them once
    // their rate is known.
    FlangerBlock b = Snapshot();
    SetParameters(reinterpret_cast<BYTE*>(&b));
    return S_OK;
}

STDMETHODIMP CFlangerTransform::Reset()
{
    for (CFreqMod& voice : m_voices)
        voice.Reset();
    return S_OK;
}

STDMETHODIMP CFlangerTransform::SetParameters(BYTE* pParameters)
{
    // The callback is what carries frequency, depth and feedback into the voices; Transform itself
    // reads only level and dry.
    return StoreBlock(pParameters, Accept, [this] { ConfigureVoices(); });
}

STDMETHODIMP CFlangerTransform::ReadFromStream(IStream* pStream) { return LoadBlock(pStream, Accept); }

STDMETHODIMP CFlangerTransform::UsePreset(LONG index)
{
    static const FlangerBlock kPresets[] = {
        {0.5f, 0.5f, 1.5f, 1.0f, 0.0f, 1, {0, 0, 0}},
        {0.5f, 0.5f, 2.0f, 0.3f, 0.0f, 1, {0, 0, 0}},
        {0.5f, 0.5f, 0.3f, 0.1f, 0.25f, 1, {0, 0, 0}},
        {0.0f, 1.0f, 4.0f, 0.55f, 0.0f, 0, {0, 0, 0}},
    };
    FlangerBlock b = Snapshot();
    // An unknown index applies the current settings again and still returns S_OK.
    if (index >= 0 && index < 4)
        b = kPresets[index];
    SetParameters(reinterpret_cast<BYTE*>(&b));
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CFlangerTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    // Held until return, so the bypass check, the voice count check and the frame walk all run
    // under one lock.
    ScopedLock guard(this);
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    // Before Initialize there are no voices and the audio stays as it is.
    const int channels = m_channels > 0 && m_voices.size() == static_cast<std::size_t>(m_channels) ? m_channels : 0;
    // A channel count of 0 makes ForEachFrame return without visiting a frame, though it still
    // checks the array first.
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        for (int c = 0; c < channels; ++c) {
            const float x = frame[c];
            const float y = m_voices[c].Process(x, m_position);
            // With level and dry at 0.5, an input of 0.6 and a voice output of 0.2 give 0.1 + 0.3
            // = 0.4.
            frame[c] = m_block.level * y + m_block.dry * x;
        }
        // Moves on after all channels are done, so the voices of one frame share the same
        // position.
        ++m_position;
    });
}
