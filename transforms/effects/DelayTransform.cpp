/*
 * Produces an echo from a ring of interleaved frames, L frames long. The parameter methods only
 * replace m_block; Transform compares the wanted length and channel count with the current line at
 * the start of each block and rebuilds the line when they differ. m_position counts frames and
 * selects the ring slot.
 */
#include "DelayTransform.h"

#include <algorithm>
#include <new>

namespace {
bool Accept(const DelayBlock& b)
{
    return std::isfinite(b.dry) && std::isfinite(b.echo) && std::isfinite(b.timeMs) && std::isfinite(b.feedback);
}
// Stored times beyond the page's 5 s would size the line past memory; a feedback
// beyond 1 makes the echo grow without end.
constexpr float kMaxTimeMs = 5000.0f;
// The largest rate a line is sized for, so an absurd rate cannot ask for gigabytes.
constexpr double kMaxRate = 768000.0;
} // namespace

HRESULT CDelayTransform::FinalConstruct()
{
    // The same values as preset 0.
    m_block = {0.5f, 0.5f, 100.0f, 0.0f};
    for (UINT id : {126u, 194u, 195u, 196u})
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

std::int64_t CDelayTransform::LineLength(float timeMs, LONG rate)
{
    // Both factors are capped, so the longest line is 5 s x 768000 = 3840000 frames. 500 ms at
    // 48000 gives 24000.
    const double t = std::min(timeMs, kMaxTimeMs);
    const double frames = t / 1000.0 * std::min(static_cast<double>(rate), kMaxRate);
    // Zero, negative and very short times give one frame, which keeps the modulo in Transform from
    // dividing by zero.
    return frames >= 1.0 ? static_cast<std::int64_t>(frames) : 1;
}

STDMETHODIMP CDelayTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CDelayTransform::Reset()
{
    // m_position can stay where it is: in a silent ring every starting slot is equivalent.
    std::fill(m_line.begin(), m_line.end(), 0.0f);
    return S_OK;
}

STDMETHODIMP CDelayTransform::SetParameters(BYTE* pParameters)
{
    if (!pParameters)
        return E_POINTER;
    // Checked as a local copy, so a refused block changes nothing.
    const DelayBlock b = FromBytes(pParameters);
    if (!Accept(b))
        return E_INVALIDARG;
    m_block = b;
    return S_OK;
}

STDMETHODIMP CDelayTransform::ReadFromStream(IStream* pStream)
{
    const HRESULT hr = effects::ReadBlock(pStream, m_block, Accept);
    NotifyPages();
    return hr;
}

STDMETHODIMP CDelayTransform::UsePreset(LONG index)
{
    static const DelayBlock kPresets[] = {
        {0.5f, 0.5f, 100.0f, 0.0f},
        {1.0f, 0.5f, 300.0f, 0.5f},
        {1.0f, 0.5f, 50.0f, 0.0f},
        {0.7f, 0.5f, 1.0f, 0.9f},
    };
    // An unknown index keeps the current block. A new time reaches the line when the next block
    // compares lengths.
    if (index >= 0 && index < 4)
        m_block = kPresets[index];
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CDelayTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    const int channels = m_channels;
    // Without channels there is no line to size, but ForEachFrame still checks the array and
    // reports an invalid one.
    if (channels <= 0)
        return effects::ForEachFrame(psaInput, channels, [](float*) {});
    // Taken once, so the ring length stays fixed for this block even if the time changes
    // meanwhile.
    const std::int64_t L = LineLength(m_block.timeMs, m_sampleRate);
    if (m_line.empty() || L != m_lineLength || channels != m_lineChannels) {
        try {
            // The new line is built aside and swapped in. If the allocation throws, the old line
            // still matches m_lineLength and m_lineChannels. A rebuilt line starts silent, so the
            // running echo tail is dropped.
            std::vector<float> line(static_cast<std::size_t>(L) * static_cast<std::size_t>(channels), 0.0f);
            m_line.swap(line);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_lineLength = L;
        m_lineChannels = channels;
    }
    float* line = m_line.data();
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        // This slot was last written L frames ago. With L = 3, position 7 uses slot 1, which
        // position 4 filled.
        float* slot = line + (m_position % L) * channels;
        for (int c = 0; c < channels; ++c) {
            const float feedback = std::clamp(m_block.feedback, -1.0f, 1.0f);
            // The old value must be read before the slot is overwritten, as it is the delayed
            // sample. With feedback 0.5 and echo 0.5, a single 1.0 comes back as 0.5 after L
            // frames, 0.25 after 2L, and so on.
            const float d = slot[c];
            const float x = frame[c];
            slot[c] = x + feedback * d;
            frame[c] = m_block.dry * x + m_block.echo * d;
        }
        ++m_position;
    });
}
