/*
 * Scales each frame by a gain that depends on how far the position has moved through the section.
 * Transform turns the position into a fraction, mirrors it for a fade out, and passes it to
 * fade::Gain for the shape. The position persists between calls, so one fade can span many blocks
 * until Initialize or Reset sets it back.
 */
#include "VolumeFadeTransform.h"

namespace fade {

float Gain(int function, float h)
{
    switch (function) {
    case 1: {
        // Maps 60 dB onto 0 to 1: h = 0.1 gives t = 100 and 40 / 60, about 0.667. At h = 0.001 and
        // below the gain is 0, which also keeps zero and negatives out of the logarithm.
        const double t = static_cast<double>(h) * 1000.0;
        if (!(t > 1.0))
            return 0.0f;
        const float lg = static_cast<float>(std::log10(static_cast<double>(static_cast<float>(t))));
        return 20.0f * lg / 60.0f;
    }
    // The curve starts at 0.001, not at 0; h = 0.5 gives about 0.032 and h = 1 gives 1.
    case 2: return static_cast<float>(std::pow(10.0, (static_cast<double>(h) - 1.0) * 60.0 / 20.0));
    case 3: {
        const float a = h * 3.1415927f;
        const float c = static_cast<float>(std::cos(static_cast<double>(a)));
        // Half a cosine turned over: 0 at h = 0, 0.5 in the middle and 1 at h = 1, flat at both
        // ends.
        return 0.5f - c * 0.5f;
    }
    default: return h;
    }
}

} // namespace fade

HRESULT CVolumeFadeTransform::FinalConstruct()
{
    m_block = {0, 0};
    m_presetNames.emplace_back(effects::String(126));
    return S_OK;
}

STDMETHODIMP CVolumeFadeTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    return Reset();
}

STDMETHODIMP CVolumeFadeTransform::Reset()
{
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CVolumeFadeTransform::SetParameters(BYTE* pParameters)
{
    if (!pParameters)
        return E_POINTER;
    // Taken without a check, since any two shorts work: unknown functions are linear and any
    // nonzero direction fades out.
    m_block = FromBytes(pParameters);
    return S_OK;
}

STDMETHODIMP CVolumeFadeTransform::ReadFromStream(IStream* pStream)
{
    const HRESULT hr = effects::ReadBlock(pStream, m_block, [](const VolumeFadeBlock&) { return true; });
    NotifyPages();
    return hr;
}

STDMETHODIMP CVolumeFadeTransform::UsePreset(LONG index)
{
    if (index == 0)
        m_block = {0, 0};
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CVolumeFadeTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    // Without a section there is nothing to lay the gain over: the audio passes unchanged.
    std::int64_t length = 0;
    HRESULT answer = S_OK;
    if (AnswerOutsideSection(psaInput, ppsaOutput, length, answer))
        return answer;
    const int channels = m_channels;
    bool first = true;
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        // Tested once per call: frames past the end of the section run on with h
        // beyond the fade's end.
        if (first) {
            first = false;
            if (m_position >= length)
                m_position = 0;
        }
        const long double ratio = static_cast<long double>(m_position) / static_cast<long double>(length);
        const VolumeFadeBlock b = m_block;
        // At frame 12000 of 48000 the fraction is 0.25 for a fade in and 0.75 for a fade out.
        const float h = b.direction == 0 ? static_cast<float>(ratio) : static_cast<float>(1.0L - ratio);
        const float g = fade::Gain(b.function, h);
        for (int c = 0; c < channels; ++c)
            frame[c] *= g;
        ++m_position;
    });
}
