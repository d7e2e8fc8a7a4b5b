/*
 * Each frame is mixed in place from the dry input and a modulated copy of it: summed delay voices
 * for chorus and flanger, a chain of swept filters for the phaser. Transform reads the mode once
 * per call and advances m_frame, the clock handed to the oscillators, after each frame. Initialize
 * has to succeed first: it allocates voices and stages, links the voices to the shared generator
 * and calls Configure, which pushes the stored settings into them. Settings can therefore be
 * stored before a format is known.
 */
#include "ModulatorTransform.h"

#include "DynamicsSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {
// Name resources in the order of kPresets. The index is the only link between the two lists, so a
// preset inserted in one needs its place in the other.
constexpr UINT kPresetIds[CSModulatorTransform::kPresetCount] = {126, 333, 334, 335, 330, 336, 337};
// Silence's offset: keeps the feedback lines and notch sections out of denormals.
const float kOffset = -static_cast<float>(std::pow(10.0, -19.2));
constexpr float kLevelFloor = 0.0098855309f; // 10^-2.005
constexpr float kChorusScale = 0.57735026f; // 1 / sqrt(3): three voices summed
// 1 / 0.3: maps the stored feedback range 0..0.3 onto the parameter range 0..1, so 0.15 reads as
// 0.5.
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

void CSModulatorTransform::Configure()
{
    // No voices exist before Initialize; the block keeps the settings and Initialize calls back
    // here once they do.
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
        // The cap is written to the block and so outlasts the mode: a chorus depth of 5 ms becomes
        // 1 on a switch to phaser and stays 1 after switching back.
        b.depth = std::min(b.depth, 1.0f);
    }
    for (std::size_t i = 0; i < m_voices.size(); ++i) {
        const int v = static_cast<int>(i % kVoices);
        // Chorus voices are spread so that they do not move together: delay factors 1, 0.685 and
        // 0.5275, rate factors 1, 1.1 and 1.2. A setting of 40 ms and 1 Hz gives 40 ms at 1 Hz,
        // 27.4 ms at 1.1 Hz and 21.1 ms at 1.2 Hz.
        if (b.mode == Chorus)
            m_voices[i].Configure(kind, b.delay * (0.63f / static_cast<float>(1 << v) + 0.37f), b.feedback,
                                  b.frequency * (1.0f + static_cast<float>(v) / 10.0f), b.depth);
        else
            m_voices[i].Configure(kind, b.delay, b.feedback, b.frequency, b.depth);
    }
}

STDMETHODIMP CSModulatorTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    ScopedLock lock(this);
    // Cleared before the allocation, so that a failure below leaves audio passing through instead
    // of indexing empty vectors.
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
        // Voices and denormal offsets draw from the same generator, so the order of draws across
        // channels and voices is part of the repeatable output.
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

std::optional<SModulatorSettings> CSModulatorTransform::PresetFor(LONG index)
{
    if (index < 0 || index >= kPresetCount)
        return std::nullopt;
    return kPresets[index];
}

// Feeds each channel's sample to the first voices of its group and mixes their scaled sum with the
// dry signal. The stride stays kVoices for the flanger too: channel 1 starts at index 3 although
// one voice runs.
void CSModulatorTransform::ProcessDelays(float* frame, int channels, int voices, float scale)
{
    const SModulatorSettings& b = m_block;
    for (int c = 0; c < channels; ++c) {
        // Drawn for damaged samples too, so that a bad sample does not shift the random sequence
        // for the rest of the pass.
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
    // The oscillator of channel 0's first voice is read once per frame and shared, which keeps the
    // channels exactly in step or exactly opposed.
    float s = m_voices[0].NextModulation(m_frame);
    // Filter design is costly, so the sweep moves in steps of 20 frames, 2205 times a second at
    // 44100 Hz. Frame 0 counts as a step, which gives new stages their first coefficients.
    const bool redesign = m_frame % 20 == 0;
    const float half = static_cast<float>(m_sampleRate / 2);
    for (int c = 0; c < channels; ++c) {
        CIIR2Filter* stages = &m_stages[static_cast<std::size_t>(c) * kStages];
        if (redesign) {
            // Centre of the lowest stage; the others follow an octave apart. At depth 1, s = 1
            // gives 2 * 125 + 375 = 625 Hz and so 625, 1250, 2500, 5000 and 10000 Hz, while s = -1
            // gives 125 up to 2000 Hz.
            float f = std::pow(2.0f, b.depth) * 125.0f * s + 375.0f;
            for (int k = 0; k < kStages; ++k) {
                // Stages above half the rate pile up there: at 16000 Hz the fifth, due at 10000
                // Hz, sits at 8000 Hz.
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
        // Flips the local copy for the next channel; the next frame starts again from the
        // oscillator's own value.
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
        // Counted once per frame, after all channels. Inside a channel loop the clock would run
        // faster with more channels.
        ++m_frame;
    });
}

// ----- named parameters -----

namespace {

using Block = SModulatorSettings;
using Param = params::Param<Block>;
using params::Display;
using params::Field;
using M = CSModulatorTransform;

std::u16string Printed(const char* format, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return std::u16string(buffer, buffer + std::strlen(buffer));
}
// Maps a 40 dB span onto 0..1: gain 1 is 0 dB and reads 1, gain 0.1 is -20 dB and reads 0.5.
float LevelValue(float g) { return Level(g) / 40.0f + 1.0f; }
// Inverse of LevelValue: 0.5 gives 10^-1 = 0.1. Values just above 0 give about 0.01, so silence
// needs the exact 0 handled apart.
float LevelOf(float v) { return v == 0.0f ? 0.0f : static_cast<float>(std::pow(10.0, (v - 1.0) * 40.0 / 20.0)); }
std::u16string LevelText(float g) { return g == 0.0f ? std::u16string(u"-oo") : Printed("%2.1f", Level(g)); }
bool IsPhaser(const Block& b) { return b.mode == M::Phaser; }

// Feedback past 0.3 rings without end, a delay or depth past the controls' ranges
// sizes lines without bound, and mode and source pick the processing and the
// oscillator (codes outside their sets go to the nearest one). The phaser sweeps in
// octaves and has no feedback or delay of its own.
const Param kParams[] = {
    {.name = u"Mode", .offset = offsetof(Block, mode), .field = Field::Int32, .clampLo = M::Chorus,
     .clampHi = M::Phaser,
     .hooks = {.get = [](const Block& b, int) { return b.mode == M::Chorus ? 0.0f : b.mode == M::Flanger ? 0.5f : 1.0f; },
               .set = [](Block& b, int, float v) { b.mode = v < 0.33f ? M::Chorus : v < 0.66f ? M::Flanger : M::Phaser; },
               .display = [](const Block& b, int) -> std::u16string {
                   return effects::String(b.mode == M::Chorus ? 174 : b.mode == M::Flanger ? 178 : 287);
               }}},
    {.name = u"Source", .offset = offsetof(Block, source), .field = Field::Int32, .clampLo = M::Sine,
     .clampHi = M::Rectangle,
     .hooks = {.get = [](const Block& b, int) {
                   // Indexed by the source code, so it relies on the entry's clamp to 0..3. Each
                   // value falls inside its own band in the setter below, so writing back a value
                   // just read keeps the source.
                   const float values[4] = {0.33f, 0.66f, 1.0f, 0.0f};
                   return values[b.source];
               },
               .set = [](Block& b, int, float v) {
                   b.source = v < 0.25f ? M::Rectangle : v < 0.5f ? M::Sine : v < 0.75f ? M::Random : M::Triangle;
               },
               .display = [](const Block& b, int) -> std::u16string {
                   const char16_t* const names[4] = {u"Sine", u"Random", u"Triangle", u"Rect."};
                   return names[b.source];
               }}},
    {.name = u"ModDepth", .offset = offsetof(Block, depth), .clampLo = 0.3, .clampHi = 5.0,
     .display = Display::Format, .format = "%1.2f",
     .hooks = {.get = [](const Block& b, int) { return IsPhaser(b) ? (b.depth - 0.3f) / 0.7f : (b.depth - 0.3f) / 4.7f; },
               .set = [](Block& b, int, float v) { b.depth = IsPhaser(b) ? 0.7f * v + 0.3f : 4.7f * v + 0.3f; },
               .label = [](const Block& b) { return IsPhaser(b) ? u"oct." : u"ms"; }}},
    {.name = u"ModFreq", .label = u"Hz", .offset = offsetof(Block, frequency), .lo = 0.1f, .hi = 10.0,
     .clampLo = 0.1f, .clampHi = 10.0, .display = Display::Format, .format = "%2.2f"},
    {.name = u"DryLevel", .label = u"dB", .offset = offsetof(Block, dryLevel), .clampLo = 0.0, .clampHi = 1.0,
     .hooks = {.get = [](const Block& b, int) { return LevelValue(b.dryLevel); },
               .set = [](Block& b, int, float v) { b.dryLevel = LevelOf(v); },
               .display = [](const Block& b, int) { return LevelText(b.dryLevel); }}},
    {.name = u"EffLevel", .label = u"dB", .offset = offsetof(Block, effectLevel), .clampLo = 0.0, .clampHi = 1.0,
     .hooks = {.get = [](const Block& b, int) { return LevelValue(b.effectLevel); },
               .set = [](Block& b, int, float v) { b.effectLevel = LevelOf(v); },
               .display = [](const Block& b, int) { return LevelText(b.effectLevel); }}},
    {.name = u"FeedBack", .offset = offsetof(Block, feedback), .clampLo = 0.0, .clampHi = 0.3f,
     .hooks = {.get = [](const Block& b, int) { return kFeedbackScale * b.feedback; },
               .set = [](Block& b, int, float v) {
                   // In phaser mode the write is dropped, so the feedback set for chorus or
                   // flanger is still there after switching back. Otherwise v = 0.5 stores 0.15.
                   if (!IsPhaser(b))
                       b.feedback = v / kFeedbackScale;
               },
               .display = [](const Block& b, int) {
                   return IsPhaser(b) ? std::u16string() : Printed("%2.1f", 100.0f * b.feedback);
               },
               .label = [](const Block& b) { return IsPhaser(b) ? u"inactive" : u"%%"; }}},
    {.name = u"Delay", .offset = offsetof(Block, delay), .hi = 100.0, .clampLo = 0.0, .clampHi = 100.0,
     .hooks = {.set = [](Block& b, int, float v) {
                   if (!IsPhaser(b))
                       b.delay = 100.0f * v;
               },
               .display = [](const Block& b, int) {
                   return IsPhaser(b) ? std::u16string() : Printed("%3.1f", b.delay);
               },
               .label = [](const Block& b) { return IsPhaser(b) ? u"inactive" : u"ms"; }}},
};

} // namespace

std::span<const Param> CSModulatorTransform::Params() { return kParams; }
