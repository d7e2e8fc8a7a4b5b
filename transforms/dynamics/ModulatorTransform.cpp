#include "ModulatorTransform.h"

#include "DynamicsSupport.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr UINT kPresetIds[CSModulatorTransform::kPresetCount] = {126, 333, 334, 335, 330, 336, 337};
// Silence's offset: keeps the feedback lines and notch sections out of denormals.
const float kOffset = -static_cast<float>(std::pow(10.0, -19.2));
constexpr float kLevelFloor = 0.0098855309f; // 10^-2.005
constexpr float kChorusScale = 0.57735026f; // 1 / sqrt(3): three voices summed
constexpr float kFeedbackScale = 3.3333333f;

float Level(float g) { return dynamics::Db(g, -40.1f, kLevelFloor); }

using dynamics::Formatted;
using dynamics::Text;
} // namespace

const SModulatorSettings CSModulatorTransform::kPresets[kPresetCount] = {
    {0.5f, 0.5f, 1.0f, 1.0f, 25.0f, 0.0f, Chorus, Random}, {0.5f, 0.5f, 1.0f, 1.0f, 40.0f, 0.0f, Chorus, Random},
    {0.5f, 0.5f, 0.7f, 5.0f, 25.0f, 0.0f, Chorus, Random}, {0.5f, 0.5f, 1.45f, 1.2f, 100.0f, 0.3f, Chorus, Random},
    {0.5f, 0.5f, 2.0f, 0.3f, 0.0f, 0.0f, Flanger, Sine},   {0.3f, 0.7f, 0.5f, 2.0f, 0.0f, 0.0f, Phaser, Random},
    {0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, Phaser, Sine},
};

HRESULT CSModulatorTransform::FinalConstruct()
{
    for (UINT id : kPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    m_block = kPresets[0];
    return S_OK;
}

bool CSModulatorTransform::Accept(const SModulatorSettings& b) { return effects::FloatRunFinite(&b, 0, 6); }

// Feedback past 0.3 rings without end, a delay or depth past the controls' ranges
// sizes lines without bound, and mode and source pick the processing and the
// oscillator.
SModulatorSettings CSModulatorTransform::Clamped(const SModulatorSettings& in)
{
    SModulatorSettings b = in;
    b.dryLevel = std::clamp(b.dryLevel, 0.0f, 1.0f);
    b.effectLevel = std::clamp(b.effectLevel, 0.0f, 1.0f);
    b.depth = std::clamp(b.depth, 0.3f, 5.0f);
    b.frequency = std::clamp(b.frequency, 0.1f, 10.0f);
    b.delay = std::clamp(b.delay, 0.0f, 100.0f);
    b.feedback = std::clamp(b.feedback, 0.0f, 0.3f);
    b.mode = std::clamp<std::int32_t>(b.mode, Chorus, Phaser);
    b.source = std::clamp<std::int32_t>(b.source, Sine, Rectangle);
    return b;
}

SModulatorSettings CSModulatorTransform::Snapshot()
{
    ScopedLock lock(this);
    return m_block;
}

void CSModulatorTransform::Configure()
{
    if (m_voices.empty())
        return;
    SModulatorSettings& b = m_block;
    int kind = b.source;
    if (b.mode == Phaser) {
        // The phaser sweeps along the shape itself: triangle and square.
        if (b.source == Triangle)
            kind = CFreqMod::Triangle;
        else if (b.source == Rectangle)
            kind = CFreqMod::Square;
        b.depth = std::min(b.depth, 1.0f);
    }
    for (std::size_t i = 0; i < m_voices.size(); ++i) {
        const int v = static_cast<int>(i % kVoices);
        if (b.mode == Chorus)
            m_voices[i].Configure(kind, b.delay * (0.63f / static_cast<float>(1 << v) + 0.37f), b.feedback,
                                  b.frequency * (1.0f + static_cast<float>(v) / 10.0f), b.depth);
        else
            m_voices[i].Configure(kind, b.delay, b.feedback, b.frequency, b.depth);
    }
}

void CSModulatorTransform::Store(const SModulatorSettings& b)
{
    m_block = b;
    Configure();
}

STDMETHODIMP CSModulatorTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    ScopedLock lock(this);
    m_ready = false;
    m_frame = 0;
    m_random.Seed(1);
    try {
        std::vector<CFreqMod> voices(static_cast<std::size_t>(nChannels) * kVoices);
        std::vector<CIIR2Filter> stages(static_cast<std::size_t>(nChannels) * kStages);
        m_voices.swap(voices);
        m_stages.swap(stages);
    } catch (const std::bad_alloc&) {
        m_voices.clear();
        m_stages.clear();
        return E_OUTOFMEMORY;
    }
    for (auto& voice : m_voices) {
        voice.SetSampleRate(nSamplesPerSec);
        voice.SetRandomSource(&m_random);
    }
    for (auto& stage : m_stages)
        stage.SetSampleRate(nSamplesPerSec);
    Configure();
    m_ready = true;
    return S_OK;
}

// A new pass starts as a fresh instance would: voices, notch sections, the frame
// counter and the generator all restart.
STDMETHODIMP CSModulatorTransform::Reset()
{
    ScopedLock lock(this);
    for (auto& voice : m_voices)
        voice.Reset();
    for (auto& stage : m_stages)
        stage.Reset();
    m_frame = 0;
    m_random.Seed(1);
    return S_OK;
}

STDMETHODIMP CSModulatorTransform::SetParameters(BYTE* pParameters)
{
    return AcceptBlock(pParameters, Accept, [this](const SModulatorSettings& b) {
        ScopedLock lock(this);
        Store(Clamped(b));
        return S_OK;
    });
}

STDMETHODIMP CSModulatorTransform::ReadFromStream(IStream* pStream)
{
    return LoadBlock(pStream, Accept, [this](SModulatorSettings& b) {
        SetParameters(reinterpret_cast<BYTE*>(&b));
        return S_OK;
    });
}

STDMETHODIMP CSModulatorTransform::UsePreset(LONG index)
{
    {
        ScopedLock lock(this);
        if (index >= 0 && index < kPresetCount)
            m_block = kPresets[index];
        Configure();
    }
    NotifyPages();
    return S_OK;
}

void CSModulatorTransform::ProcessDelays(float* frame, int channels, int voices, float scale)
{
    const SModulatorSettings& b = m_block;
    for (int c = 0; c < channels; ++c) {
        const float d = m_random.Next() >= 16384 ? kOffset : 0.0f;
        // A damaged sample leaves as silence and never reaches the delay lines.
        const bool damaged = !std::isfinite(frame[c]);
        const float x = (damaged ? 0.0f : frame[c]) + d;
        float acc = 0.0f;
        for (int v = 0; v < voices; ++v)
            acc += m_voices[static_cast<std::size_t>(c) * kVoices + v].Process(x, m_frame);
        frame[c] = damaged ? 0.0f : b.effectLevel * acc * scale + b.dryLevel * x;
    }
}

void CSModulatorTransform::ProcessPhaser(float* frame, int channels)
{
    const SModulatorSettings& b = m_block;
    float s = m_voices[0].NextModulation(m_frame);
    const bool redesign = m_frame % 20 == 0;
    const float half = static_cast<float>(m_sampleRate / 2);
    for (int c = 0; c < channels; ++c) {
        CIIR2Filter* stages = &m_stages[static_cast<std::size_t>(c) * kStages];
        if (redesign) {
            float f = std::pow(2.0f, b.depth) * 125.0f * s + 375.0f;
            for (int k = 0; k < kStages; ++k) {
                f = std::clamp(f, 0.0f, half);
                stages[k].SetFilter(CIIR2Filter::Peaking, f, 6.0f, 0.0f);
                f *= 2.0f;
            }
        }
        const float d = m_random.Next() >= 16384 ? kOffset : 0.0f;
        const bool damaged = !std::isfinite(frame[c]);
        const float x = (damaged ? 0.0f : frame[c]) + d;
        float y = x;
        for (int k = 0; k < kStages; ++k)
            y = stages[k].Process(y);
        frame[c] = damaged ? 0.0f : b.effectLevel * y + b.dryLevel * x;
        s = -s;
    }
}

STDMETHODIMP CSModulatorTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    ScopedLock lock(this);
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    // Until a valid Initialize has built the voices, audio passes unchanged.
    const int ch = m_ready ? m_channels : 0;
    const int mode = m_block.mode;
    if (!psaInput)
        return E_INVALIDARG;
    return effects::ForEachFrame(psaInput, ch, [&](float* frame) {
        if (mode == Phaser)
            ProcessPhaser(frame, ch);
        else if (mode == Flanger)
            ProcessDelays(frame, ch, 1, 1.0f);
        else
            ProcessDelays(frame, ch, kVoices, kChorusScale);
        ++m_frame;
    });
}

// ----- named parameters -----

STDMETHODIMP CSModulatorTransform::GetParamCount(LONG* pnParamCount) { return dynamics::ParamCount(8, pnParamCount); }

STDMETHODIMP CSModulatorTransform::GetValue(LONG niParam, FLOAT* pfValue)
{
    if (!pfValue)
        return E_POINTER;
    const SModulatorSettings b = Snapshot();
    const bool phaser = b.mode == Phaser;
    switch (niParam) {
    case 0: *pfValue = b.mode == Chorus ? 0.0f : b.mode == Flanger ? 0.5f : 1.0f; break;
    case 1: {
        const float values[4] = {0.33f, 0.66f, 1.0f, 0.0f};
        *pfValue = values[b.source];
        break;
    }
    case 2: *pfValue = phaser ? (b.depth - 0.3f) / 0.7f : (b.depth - 0.3f) / 4.7f; break;
    case 3: *pfValue = (b.frequency - 0.1f) / 9.9f; break;
    case 4: *pfValue = Level(b.dryLevel) / 40.0f + 1.0f; break;
    case 5: *pfValue = Level(b.effectLevel) / 40.0f + 1.0f; break;
    case 6: *pfValue = kFeedbackScale * b.feedback; break;
    case 7: *pfValue = b.delay / 100.0f; break;
    default: break;
    }
    return S_OK;
}

STDMETHODIMP CSModulatorTransform::SetValue(LONG niParam, FLOAT fValue, BOOL)
{
    if (!std::isfinite(fValue))
        return E_INVALIDARG;
    const float v = std::clamp(fValue, 0.0f, 1.0f);
    {
        ScopedLock lock(this);
        SModulatorSettings b = m_block;
        const bool phaser = b.mode == Phaser;
        auto level = [&] { return v == 0.0f ? 0.0f : static_cast<float>(std::pow(10.0, (v - 1.0) * 40.0 / 20.0)); };
        switch (niParam) {
        case 0: b.mode = v < 0.33f ? Chorus : v < 0.66f ? Flanger : Phaser; break;
        case 1: b.source = v < 0.25f ? Rectangle : v < 0.5f ? Sine : v < 0.75f ? Random : Triangle; break;
        case 2: b.depth = phaser ? 0.7f * v + 0.3f : 4.7f * v + 0.3f; break;
        case 3: b.frequency = 9.9f * v + 0.1f; break;
        case 4: b.dryLevel = level(); break;
        case 5: b.effectLevel = level(); break;
        case 6:
            if (!phaser)
                b.feedback = v / kFeedbackScale;
            break;
        case 7:
            if (!phaser)
                b.delay = 100.0f * v;
            break;
        default: break;
        }
        Store(Clamped(b));
    }
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CSModulatorTransform::GetParamDisplay(LONG niParam, BSTR* pbstrDisplayText)
{
    if (!pbstrDisplayText)
        return E_POINTER;
    const SModulatorSettings b = Snapshot();
    const bool phaser = b.mode == Phaser;
    auto level = [&](float g) {
        return g == 0.0f ? Text(u"-oo", pbstrDisplayText) : Formatted("%2.1f", Level(g), pbstrDisplayText);
    };
    switch (niParam) {
    case 0: return effects::StringBstr(b.mode == Chorus ? 174 : b.mode == Flanger ? 178 : 287, pbstrDisplayText);
    case 1: {
        const char16_t* const names[4] = {u"Sine", u"Random", u"Triangle", u"Rect."};
        return Text(names[b.source], pbstrDisplayText);
    }
    case 2: return Formatted("%1.2f", b.depth, pbstrDisplayText);
    case 3: return Formatted("%2.2f", b.frequency, pbstrDisplayText);
    case 4: return level(b.dryLevel);
    case 5: return level(b.effectLevel);
    case 6: return phaser ? Text(u"", pbstrDisplayText) : Formatted("%2.1f", 100.0f * b.feedback, pbstrDisplayText);
    case 7: return phaser ? Text(u"", pbstrDisplayText) : Formatted("%3.1f", b.delay, pbstrDisplayText);
    default: return Text(u"", pbstrDisplayText);
    }
}

STDMETHODIMP CSModulatorTransform::GetParamName(LONG niParam, BSTR* pbstrName)
{
    static const char16_t* const kNames[] = {u"Mode",     u"Source",   u"ModDepth", u"ModFreq",
                                             u"DryLevel", u"EffLevel", u"FeedBack", u"Delay"};
    return Text(niParam >= 0 && niParam < 8 ? kNames[niParam] : u"", pbstrName);
}

STDMETHODIMP CSModulatorTransform::GetParamLabel(LONG niParam, BSTR* pbstrLabel)
{
    const bool phaser = Snapshot().mode == Phaser;
    switch (niParam) {
    case 2: return Text(phaser ? u"oct." : u"ms", pbstrLabel);
    case 3: return Text(u"Hz", pbstrLabel);
    case 4:
    case 5: return Text(u"dB", pbstrLabel);
    case 6: return Text(phaser ? u"inactive" : u"%%", pbstrLabel);
    case 7: return Text(phaser ? u"inactive" : u"ms", pbstrLabel);
    default: return Text(u"", pbstrLabel);
    }
}
