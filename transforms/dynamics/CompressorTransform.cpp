#include "CompressorTransform.h"

#include "DynamicsSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr UINT kPresetIds[CSCompressorTransform::kPresetCount] = {126, 320, 321, 322};
constexpr float kOffset = -6.3095734e-20f; // -10^-19.2 against denormal envelopes
constexpr float kLevelFloor = 1e-5f;
constexpr float kGainMin = 0.17782794f, kGainMax = 5.6234133f; // -15 .. +15 dB

float Coefficient(float seconds, LONG rate)
{
    return static_cast<float>(1.0 - std::pow(10.0, -3.0 / (static_cast<double>(seconds) * rate)));
}

} // namespace

SCompressorSettings CSCompressorTransform::Preset(int index)
{
    struct Row {
        float low, threshold, gain, outerSlope, innerSlope;
    };
    static const Row kRows[kPresetCount] = {
        {300.0f, 0.0f, 1.0f, 1.0f, 1.0f},
        {120.0f, -30.0f, 1.4125376f, 0.7692308f, 0.8333333f},
        {300.0f, -12.0f, 1.4125376f, 0.5555556f, 0.6666667f},
        {300.0f, -12.0f, 1.7782794f, 0.4f, 0.5f},
    };
    const Row& row = kRows[index >= 0 && index < kPresetCount ? index : 0];
    SCompressorSettings b{};
    for (int k = 0; k < kBands; ++k) {
        b.threshold[k] = row.threshold;
        b.gain[k] = row.gain;
        b.slope[k] = k == 0 || k == 3 ? row.outerSlope : row.innerSlope;
        b.attack[k] = 0.05f;
        b.release[k] = 0.2f;
    }
    b.crossover[0] = row.low;
    b.crossover[1] = 1000.0f;
    b.crossover[2] = 4000.0f;
    return b;
}

std::array<std::pair<int, int>, CSCompressorTransform::kBands>
CSCompressorTransform::BandBins(const SCompressorSettings& b, LONG rate)
{
    int upper[kBands];
    for (int k = 0; k < 3; ++k)
        upper[k] = std::min(static_cast<int>(b.crossover[k] * 4098.0f / static_cast<float>(rate)), kBins);
    upper[3] = kBins;
    // A band starts at the highest edge below its own (an equal edge of a lower
    // band counts as below), so bands in any order cover every bin once.
    std::array<std::pair<int, int>, kBands> bins{};
    for (int k = 0; k < kBands; ++k) {
        int lower = 0;
        for (int j = 0; j < kBands; ++j)
            if (j != k && (upper[j] < upper[k] || (upper[j] == upper[k] && j < k)))
                lower = std::max(lower, upper[j]);
        bins[k] = {std::min(lower, upper[k]), upper[k]};
    }
    return bins;
}

HRESULT CSCompressorTransform::FinalConstruct()
{
    m_block = Preset(0);
    for (UINT id : kPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    m_random.Seed(1);
    return S_OK;
}

bool CSCompressorTransform::DesignFilters()
{
    if (m_filters.empty())
        return true;
    const auto bins = BandBins(m_block, m_sampleRate);
    std::vector<float> response(2 * kBins);
    for (int k = 0; k < kBands; ++k) {
        std::fill(response.begin(), response.end(), 0.0f);
        for (int i = bins[k].first; i < bins[k].second; ++i)
            response[2 * i] = 1.0f;
        for (int c = 0; c < m_channels; ++c)
            if (!m_filters[c + m_channels * k]->SetFrequencyResponse(response.data()))
                return false;
    }
    return true;
}

bool CSCompressorTransform::BuildFilters()
{
    m_filters.clear();
    for (int i = 0; i < kBands * m_channels; ++i) {
        auto f = std::make_unique<CFIRFilter>();
        if (!f->Create(kTaps)) {
            m_filters.clear();
            return false;
        }
        m_filters.push_back(std::move(f));
    }
    if (!DesignFilters()) {
        m_filters.clear();
        return false;
    }
    return true;
}

std::vector<float> CSCompressorTransform::BandTaps(int band)
{
    // The impulse response of the band's first filter, through a fresh filter of the
    // same design.
    ScopedLock lock(this);
    const auto bins = BandBins(m_block, m_sampleRate);
    std::vector<float> response(2 * kBins, 0.0f);
    for (int i = bins[band].first; i < bins[band].second; ++i)
        response[2 * i] = 1.0f;
    CFIRFilter f;
    std::vector<float> impulse(kTaps, 0.0f), taps(kTaps, 0.0f);
    impulse[0] = 1.0f;
    if (f.Create(kTaps) && f.SetFrequencyResponse(response.data()))
        f.Filter(impulse.data(), taps.data(), kTaps);
    return taps;
}

void CSCompressorTransform::Apply()
{
    // The filters' FFTs were set up when BuildFilters designed them, so a redesign cannot fail.
    (void)DesignFilters();
}

STDMETHODIMP CSCompressorTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    {
        ScopedLock lock(this);
        m_ready = false;
    }
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    NotifyPages();
    {
        ScopedLock lock(this);
        if (!BuildFilters())
            return E_OUTOFMEMORY;
        m_filtered = 0; // the new filters' delay lines are silent: Reset keeps them
        m_bandSignal.assign(nChannels, {});
        m_ready = true;
    }
    return Reset();
}

// A new pass equals a fresh instance: envelopes at full scale, delay lines silent,
// the start-up frames withheld again.
STDMETHODIMP CSCompressorTransform::Reset()
{
    HRESULT hr = S_OK;
    {
        ScopedLock lock(this);
        for (float& e : m_envelope)
            e = 1.0f;
        m_inFrames = m_outFrames = 0;
        m_withheld = kLatency;
        m_damaged.clear();
        m_random.Seed(1);
        // Filters that have run are replaced by new ones (silent delay lines); those
        // Initialize has just designed are silent already. Without new filters the
        // transform is no longer ready and answers as before Initialize.
        const bool used = m_filtered > 0;
        m_filtered = 0;
        if (m_ready && used && !BuildFilters()) {
            m_ready = false;
            hr = E_OUTOFMEMORY;
        }
        m_meters.assign(1, {1.0f, 1.0f, 1.0f, 1.0f});
    }
    SendMeters();
    return hr;
}

void CSCompressorTransform::ProcessFrames(const float* input, LONG frames)
{
    const int ch = m_channels;
    const std::size_t n = static_cast<std::size_t>(frames);
    m_mix.assign(n * ch, 0.0f);
    if (m_scratch.size() < n)
        m_scratch.resize(n);
    for (auto& s : m_bandSignal)
        if (s.size() < n)
            s.resize(n);
    std::array<float, kBands> meters{1.0f, 1.0f, 1.0f, 1.0f};
    for (int b = 0; b < kBands; ++b) {
        const float aA = Coefficient(m_block.attack[b], m_sampleRate);
        const float aR = Coefficient(m_block.release[b], m_sampleRate);
        const float threshold = m_block.threshold[b], slope = m_block.slope[b], makeUp = m_block.gain[b];
        for (int c = 0; c < ch; ++c) {
            // Damaged samples (NaN, infinities) enter the filters as silence.
            for (std::size_t j = 0; j < n; ++j) {
                const float x = input[j * ch + c];
                m_scratch[j] = std::isfinite(x) ? x : 0.0f;
            }
            m_filters[c + ch * b]->Filter(m_scratch.data(), m_bandSignal[c].data(), frames);
        }
        float& envelope = m_envelope[b];
        for (std::size_t j = 0; j < n; ++j) {
            const float offset = m_random.Next() > 16383 ? kOffset : 0.0f;
            float level = std::fabs(m_bandSignal[0][j] + offset);
            for (int c = 1; c < ch; ++c)
                level = std::max(level, std::fabs(m_bandSignal[c][j]));
            const float a = envelope < level ? aA : aR;
            envelope = envelope * (1.0f - a) + level * a;
            if (!(envelope > 0.0f))
                continue;
            const float in = envelope > kLevelFloor ? 20.0f * std::log10(envelope) : -100.0f;
            const float out = threshold < in ? threshold + (in - threshold) * slope : in;
            // Below the floor a level takes the floor's gain: silence is never raised.
            const float g = std::pow(10.0f, out / 20.0f) * makeUp / std::max(envelope, kLevelFloor);
            float* mix = m_mix.data() + j * ch;
            for (int c = 0; c < ch; ++c)
                mix[c] += m_bandSignal[c][j] * g;
            meters[b] = g;
        }
    }
    // A damaged sample leaves as silence at its own frame, which the bands' delay puts
    // kLatency frames later into the mix.
    const std::uint64_t base = m_filtered;
    for (std::size_t i = 0; i < n * ch; ++i)
        if (!std::isfinite(input[i]))
            m_damaged.push_back(base * ch + i);
    while (!m_damaged.empty() && m_damaged.front() / ch + kLatency < base + n) {
        const std::uint64_t d = m_damaged.front();
        m_mix[(d / ch + kLatency - base) * ch + d % ch] = 0.0f;
        m_damaged.pop_front();
    }
    m_filtered = base + n;
    m_meters.push_back(meters);
}

LONG CSCompressorTransform::Deliver(LONG frames)
{
    const LONG drop = std::min(m_withheld, frames);
    m_withheld -= drop;
    return frames - drop;
}

STDMETHODIMP CSCompressorTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    {
        ScopedLock lock(this);
        std::optional<CAudioArrayAccess> access;
        HRESULT hr;
        if (AnswerUnprocessed(psaInput, ppsaOutput, m_ready, access, hr))
            return hr;
        const int ch = m_channels;
        // Whole frames only: a partial last frame is dropped.
        const LONG frames = access->Count() / ch;
        ProcessFrames(access->Data(), frames);
        const LONG kept = Deliver(frames);
        SAFEARRAY* out = CreateAudioArray(kept * ch, m_mix.data() + static_cast<std::size_t>(frames - kept) * ch);
        if (!out)
            return E_OUTOFMEMORY;
        m_inFrames += static_cast<std::uint64_t>(frames);
        m_outFrames += static_cast<std::uint64_t>(kept);
        *ppsaOutput = out;
    }
    SendMeters();
    return S_OK;
}

// The frames the filters still hold: silence pushes them out through the same bands
// and envelopes.
STDMETHODIMP CSCompressorTransform::GetEndOfStream(SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    {
        ScopedLock lock(this);
        if (!m_ready)
            return S_OK;
        const int ch = m_channels;
        const LONG held = static_cast<LONG>(m_inFrames - m_outFrames);
        SAFEARRAY* out = nullptr;
        if (held > 0) {
            const std::vector<float> silence(static_cast<std::size_t>(kLatency) * ch, 0.0f);
            ProcessFrames(silence.data(), kLatency);
            const LONG kept = std::min(Deliver(kLatency), held);
            out = CreateAudioArray(kept * ch, m_mix.data() + static_cast<std::size_t>(kLatency - kept) * ch);
        } else {
            out = CreateAudioArray(0);
        }
        if (!out)
            return E_OUTOFMEMORY;
        m_outFrames = m_inFrames;
        m_meters.push_back({1.0f, 1.0f, 1.0f, 1.0f});
        *ppsaOutput = out;
    }
    SendMeters();
    return S_OK;
}

void CSCompressorTransform::SendMeters()
{
    SendReports<ISCompressorPage>(
        IID_ISCompressorPage, m_meters,
        [](ISCompressorPage* page, const std::array<float, kBands>& m) { page->UpdateMeters(m[0], m[1], m[2], m[3]); });
}

// ----- named parameters -----

namespace {

using Param = params::Param<SCompressorSettings>;
using params::Display;
using params::Scale;

// Four bands of each setting, then the three crossovers; the clamps keep thresholds,
// gains and times inside the controls' ranges (beyond them a follower never moves and
// gains are of no use), and a slope above 1 would expand.
const Param kParams[] = {
    {.name = u"Thresh", .count = 4, .label = u"dB", .offset = offsetof(SCompressorSettings, threshold),
     .lo = -90.0, .hi = 0.0, .clampLo = -90.0, .clampHi = 0.0, .display = Display::Format, .format = "%.1f"},
    {.name = u"Gain", .count = 4, .label = u"dB", .offset = offsetof(SCompressorSettings, gain),
     .scale = Scale::Decibel, .lo = -15.0, .hi = 15.0, .floor = kGainMin, .clampLo = kGainMin, .clampHi = kGainMax,
     .display = Display::Format, .format = "%.1f"},
    {.name = u"Ratio", .count = 4, .offset = offsetof(SCompressorSettings, slope), .scale = Scale::Ratio,
     .hi = 15.0, .clampLo = 0.0, .clampHi = 1.0, .display = Display::Ratio, .format = "%.1f : 1"},
    {.name = u"Attack", .count = 4, .label = u"ms", .offset = offsetof(SCompressorSettings, attack),
     .scale = Scale::Logarithmic, .lo = 1.0, .hi = 2000.0, .unit = 1000.0, .clampLo = 0.001, .clampHi = 2.0,
     .display = Display::Format, .format = "%4.0f"},
    {.name = u"Release", .count = 4, .label = u"ms", .offset = offsetof(SCompressorSettings, release),
     .scale = Scale::Logarithmic, .lo = 10.0, .hi = 4000.0, .unit = 1000.0, .clampLo = 0.01, .clampHi = 4.0,
     .display = Display::Format, .format = "%4.0f"},
    {.name = u"CrsFreq", .count = 3, .label = u"Hz", .offset = offsetof(SCompressorSettings, crossover), .lo = 20.0,
     .hi = 20000.0, .clampLo = 10.0, .clampHi = 20000.0, .display = Display::Integer},
};

} // namespace

std::span<const Param> CSCompressorTransform::Params() { return kParams; }
