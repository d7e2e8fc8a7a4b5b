/*
 * Writes a generated signal over the samples of the input array. Transform takes a copy of the
 * block under the lock and then either computes a sine from generator::Phase or lets GenerateNoise
 * fill the array. The sine depends only on the running frame count and the section, while noise
 * uses one generator per channel whose state is remade by SeedNoise. The lock therefore covers the
 * whole noise path, but only the block copy on the sine path.
 */
#include "SignalGeneratorTransform.h"

#include <algorithm>
#include <new>

namespace {
bool Accept(const SignalGeneratorBlock& b)
{
    // The two integers are not tested: an unknown type gives silence and an unknown sweep holds
    // the start frequency.
    return std::isfinite(b.amplitude) && std::isfinite(b.start) && std::isfinite(b.end);
}
bool IsNoise(std::int32_t type) { return type >= 1 && type <= 3; }
constexpr double kTwoPi = 6.283185317958647;
} // namespace

namespace generator {

// Computes the phase directly from p instead of summing steps, so no rounding error builds up from
// frame to frame. The result is in cycles; the caller multiplies it by two pi.
double Phase(const SignalGeneratorBlock& b, double p, double rate, double L)
{
    const double start = b.start;
    const double end = b.end;
    const double t = p / rate;
    // An empty section has no sweep to follow, and a mode without a law holds the
    // start frequency.
    if (b.sweep == 0 || !(L > 0.0) || (b.sweep != 1 && b.sweep != 2))
        return t * start;
    // The 2 in the divisor comes from integrating a linear frequency. From 100 to 300 Hz with rate
    // and L both 1000, p = 1000 gives (100 + 200 / 2) * 1 = 200 cycles, one second at the mean
    // frequency.
    if (b.sweep == 1)
        return (start + (end - start) * p / (2.0 * L)) * t;
    // Exponential: defined for positive ends; anything else holds the start frequency.
    if (!(start > 0.0) || !(end > 0.0) || end == start)
        return t * start;
    const float k = static_cast<float>(end / start);
    const float lnk = static_cast<float>(std::log(static_cast<double>(k)));
    if (end > start) {
        const double c = end / (start * lnk);
        return start * std::pow(c, p / L) * t;
    }
    // Falling: the momentary frequency start * k^(t/T), integrated.
    const double T = L / rate;
    // From 1000 down to 100 Hz over one second, k is 0.1 and lnk about -2.303, so at p = L the
    // phase is 1000 / -2.303 * (0.1 - 1), about 391 cycles. Both factors are negative, which keeps
    // the phase positive.
    return start * T / lnk * (std::pow(static_cast<double>(k), p / L) - 1.0);
}

} // namespace generator

HRESULT CSignalGeneratorTransform::FinalConstruct()
{
    m_presetNames.emplace_back(effects::String(126));
    // Every generator starts seeded, so noise never runs from an unset state.
    for (CNoiseGenerator& g : m_noise)
        if (!g.Init(CNoiseGenerator::White, 0.0f, 1.0f))
            return E_OUTOFMEMORY;
    m_block = {0, 0.5f, 0, 1000.0f, 1000.0f};
    return UsePreset(0);
}

bool CSignalGeneratorTransform::SeedNoise()
{
    if (!IsNoise(m_block.type))
        return true;
    const int colour = m_block.type - 1;
    bool seeded = true;
    // Init stands before the && so that a failure on one channel does not keep the later ones from
    // being seeded.
    for (int i = 0; i < m_channels && i < kMaxChannels; ++i)
        seeded = m_noise[i].Init(colour, 0.0f, 1.0f) && seeded;
    return seeded;
}

STDMETHODIMP CSignalGeneratorTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!AcceptFormat(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    // The noise generators are remade under the lock a running Transform holds.
    Lock();
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    // Restarts the sine's phase, and with it the sweep, at the first frame.
    m_frame = 0;
    // Channels added since the last SetParameters get their generators too.
    const bool seeded = SeedNoise();
    Unlock();
    return seeded ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSignalGeneratorTransform::Reset()
{
    m_frame = 0;
    return S_OK;
}

STDMETHODIMP CSignalGeneratorTransform::SetParameters(BYTE* pParameters)
{
    if (!pParameters)
        return E_POINTER;
    const SignalGeneratorBlock b = FromBytes(pParameters);
    // A rejected block returns before anything is changed. An accepted one stays stored even if
    // seeding then fails.
    if (!Accept(b))
        return E_INVALIDARG;
    // A page sets parameters while Transform may be generating from the noise state.
    Lock();
    m_block = b;
    const bool seeded = SeedNoise();
    Unlock();
    return seeded ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSignalGeneratorTransform::ReadFromStream(IStream* pStream)
{
    const HRESULT hr = effects::ReadBlock(pStream, m_block, Accept);
    NotifyPages();
    // Goes through SetParameters so that a noise type from the stream gets its generators seeded.
    // The returned code is that of the read alone.
    SignalGeneratorBlock b = m_block;
    SetParameters(reinterpret_cast<BYTE*>(&b));
    return hr;
}

STDMETHODIMP CSignalGeneratorTransform::UsePreset(LONG index)
{
    SignalGeneratorBlock b = m_block;
    // For any other index the current block is submitted again, which reseeds the generators if it
    // is a noise type.
    if (index == 0)
        b = {0, 0.5f, 0, 1000.0f, 1000.0f};
    SetParameters(reinterpret_cast<BYTE*>(&b));
    NotifyPages();
    return S_OK;
}

// Called with the lock held, so SetParameters cannot remake a generator in use.
HRESULT CSignalGeneratorTransform::GenerateNoise(const SignalGeneratorBlock& b, float* data, LONG frames, int n)
{
    // Unknown types give silence.
    if (!IsNoise(b.type)) {
        std::fill(data, data + static_cast<std::ptrdiff_t>(frames) * n, 0.0f);
        return S_OK;
    }
    // The caller releases the lock by hand after this returns, so an escaping bad_alloc would
    // leave it held.
    try {
        if (m_buffer.size() < static_cast<std::size_t>(frames))
            m_buffer.resize(static_cast<std::size_t>(frames));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const float a = b.amplitude;
    for (int j = 0; j < n; ++j) {
        m_noise[j].Generate(m_buffer.data(), frames);
        // Spreads one channel's run over the interleaved frames: with n = 2, sample 3 of channel 1
        // lands at index 7.
        for (LONG m = 0; m < frames; ++m)
            data[static_cast<std::ptrdiff_t>(m) * n + j] = a * m_buffer[static_cast<std::size_t>(m)];
    }
    return S_OK;
}

STDMETHODIMP CSignalGeneratorTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    if (!psaInput)
        return E_POINTER;
    CAudioArrayAccess access(psaInput);
    if (!access.Valid())
        return E_INVALIDARG;
    // A count outside 1 to 8 becomes 0 and leaves the audio as it is; this also protects the
    // division below and the index into m_noise.
    const int n = m_channels >= 1 && m_channels <= kMaxChannels ? m_channels : 0;
    if (n == 0)
        return S_OK;
    // Integer division drops a partial frame: 7 samples in 2 channels make 3 frames, and the last
    // sample is not written.
    const LONG frames = access.Count() / n;
    float* data = access.Data();
    Lock();
    const SignalGeneratorBlock b = m_block;
    if (b.type != 0) {
        const HRESULT hr = GenerateNoise(b, data, frames, n);
        Unlock();
        return hr;
    }
    Unlock();
    // The square root of 2 makes amplitude the sine's RMS level: 0.5 gives a peak of about 0.707.
    const float a = 1.4142135f * b.amplitude;
    LONGLONG begin = 0, end = 0;
    GetSection(&begin, &end);
    const double L = static_cast<double>(end - begin);
    const double rate = static_cast<double>(m_sampleRate);
    for (LONG m = 0; m < frames; ++m) {
        const double r = generator::Phase(b, static_cast<double>(m_frame), rate, L);
        const float v = static_cast<float>(std::sin(kTwoPi * r) * a);
        float* frame = data + static_cast<std::ptrdiff_t>(m) * n;
        for (int c = 0; c < n; ++c)
            frame[c] = v;
        // The count carries over to the next call, so the phase continues across block boundaries.
        // Noise blocks do not advance it.
        ++m_frame;
    }
    return S_OK;
}
