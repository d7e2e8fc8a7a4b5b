/*
 * Mixes each frame in place through an 8 x 8 gain matrix held in m_block. SetParameters,
 * ReadFromStream and UsePreset each replace that matrix, and Transform reads it for every sample.
 * FinalConstruct leaves all gains at zero, so frames mix to silence until a block or a preset is
 * set.
 */
#include "ChannelMixerTransform.h"

namespace {
bool Accept(const ChannelMixerBlock& b) { return effects::FloatRunFinite(&b, 0, 64); }
} // namespace

HRESULT CChannelMixerTransform::FinalConstruct()
{
    std::memset(&m_block, 0, sizeof m_block);
    // The order of the ids follows the rows of kPairs in UsePreset, so a name's position is its
    // preset index.
    for (UINT id : {126u, 191u, 192u, 193u})
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

STDMETHODIMP CChannelMixerTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    // The matrix and the saved frame hold 8 channels; another count leaves the audio
    // untouched.
    if (nChannels < 1 || nChannels > kMaxChannels) {
        CBaseTransform::Initialize(nSamplesPerSec, 0);
        return E_INVALIDARG;
    }
    return CBaseTransform::Initialize(nSamplesPerSec, nChannels);
}

STDMETHODIMP CChannelMixerTransform::SetParameters(BYTE* pParameters)
{
    if (!pParameters)
        return E_POINTER;
    // The bytes go into a local copy first, so a refused block leaves the current matrix as it
    // was.
    const ChannelMixerBlock b = FromBytes(pParameters);
    if (!Accept(b))
        return E_INVALIDARG;
    m_block = b;
    return S_OK;
}

STDMETHODIMP CChannelMixerTransform::ReadFromStream(IStream* pStream)
{
    // A failed read keeps the old matrix, so the pages are then refreshed with unchanged values.
    const HRESULT hr = effects::ReadBlock(pStream, m_block, Accept);
    NotifyPages();
    return hr;
}

STDMETHODIMP CChannelMixerTransform::UsePreset(LONG index)
{
    // Each row holds in0 to out0, in0 to out1, in1 to out0 and in1 to out1. The last row gives
    // both outputs half the difference: inputs 0.8 and 0.2 become 0.3 and 0.3, and equal inputs
    // cancel.
    static const float kPairs[4][4] = {
        {1.0f, 0.0f, 0.0f, 1.0f},
        {0.7f, 0.3f, 0.3f, 0.7f},
        {1.0f, -0.3f, -0.3f, 1.0f},
        {0.5f, 0.5f, -0.5f, -0.5f},
    };
    // Starting from the identity lets channels 2 to 7 pass unchanged, and makes index 0 or an
    // unknown index a plain pass-through.
    std::memset(&m_block, 0, sizeof m_block);
    for (int k = 0; k < 8; ++k)
        m_block.gain[k][k] = 1.0f;
    if (index >= 1 && index <= 3) {
        m_block.gain[0][0] = kPairs[index][0];
        m_block.gain[0][1] = kPairs[index][1];
        m_block.gain[1][0] = kPairs[index][2];
        m_block.gain[1][1] = kPairs[index][3];
    }
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CChannelMixerTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    const int n = m_channels >= 1 && m_channels <= kMaxChannels ? m_channels : 0;
    return effects::ForEachFrame(psaInput, n, [&](float* frame) {
        // The inputs are copied because frame is overwritten output by output while later outputs
        // still need the original samples.
        float t[kMaxChannels];
        std::memcpy(t, frame, sizeof(float) * static_cast<std::size_t>(n));
        for (int o = 0; o < n; ++o) {
            // Seeding with input 0 is valid because ForEachFrame makes no call when n is 0.
            float sum = t[0] * m_block.gain[0][o];
            for (int i = 1; i < n; ++i)
                sum += t[i] * m_block.gain[i][o];
            frame[o] = sum;
        }
    });
}
