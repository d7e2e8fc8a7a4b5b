/*
 * Adds a synthetic room to audio blocks and translates its settings between stored values,
 * normalised host parameters and display text. New settings come as a block, a stream, a preset or
 * a single parameter; each way leads through Clamped and Store and, once the path is built,
 * ApplySettings, which turns seconds and hertz into line lengths, gains and filter designs.
 * Transform runs the path frame by frame, and LateStep carries the decaying tail from one frame to
 * the next. Initialize has to succeed before the sound is altered; settings sent earlier are kept
 * and take effect then.
 */
#include "ReverbTransform.h"

#include "DynamicsSupport.h"
#include "StreamMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

// Seconds at a room size of 1, rising and unevenly spaced so that the lines' echoes do not
// coincide. ApplySettings scales them by the room size: 24.968 ms x 0.9 = 22.5 ms for the first
// line.
constexpr double kLineTimes[CSReverbTransform::kLines] = {0.024968, 0.026743, 0.028556, 0.029574, 0.031785, 0.033768,
                                                          0.035862, 0.037093, 0.03965,  0.041957, 0.043689, 0.046893,
                                                          0.048892, 0.051385, 0.054852, 0.057384};
// Even channels use this pair of tables and odd channels the next, so neighbouring channels get
// different reflections from the same mono signal. Both gain sets add up to 1.0 (0.34 + 0.26 +
// 0.17 + 0.23 and 0.31 + 0.3 + 0.22 + 0.17).
constexpr float kEvenTimes[4] = {0.0169f, 0.0265f, 0.0291f, 0.031f};
constexpr float kEvenGains[4] = {0.34f, 0.26f, 0.17f, 0.23f};
constexpr float kOddTimes[4] = {0.0149f, 0.0233f, 0.0302f, 0.0316f};
constexpr float kOddGains[4] = {0.31f, 0.3f, 0.22f, 0.17f};
// String ids in the order of kPresets, since name n has to belong to the row that UsePreset(n)
// loads.
constexpr UINT kPresetIds[CSReverbTransform::kPresetCount] = {126, 101, 102, 106, 110, 114, 118, 122, 123};
// Silence's offset: keeps the feedback lines out of denormals.
constexpr float kOffset = -6.3095734e-20f;
constexpr float kLevelFloor = 0.0098855309f; // 10^-2.005
constexpr float kMaxRoom = 3.0f;

// Frames a line holds: enough for the largest room.
std::size_t LineStorage(std::int32_t rate, int k)
{
    // Cut to whole frames: the first line at 44.1 kHz gets 44100 x 0.024968 x 3 = 3303. The 3.0
    // has to follow kMaxRoom, because ApplySettings caps each running length at this storage.
    return static_cast<std::size_t>(static_cast<std::int64_t>(rate * kLineTimes[k] * 3.0));
}

using dynamics::Db;
using dynamics::Formatted;
using dynamics::Text;

} // namespace

// Columns follow the field order of SReverbSettings, not the host's parameter numbers (pre-delay
// is column 5 here but parameter 1 there). Each row lies inside the ranges of Clamped, so a preset
// is stored unaltered.
const SReverbSettings CSReverbTransform::kPresets[kPresetCount] = {
    {1.0f, 1.0f, 0.25f, 0.25f, 1.3f, 0.03f, 0.15f, 50.0f, 6000.0f, 0.15f, 0.3f},
    {0.25f, 1.0f, 0.35f, 0.4f, 0.511f, 0.01f, 0.1f, 50.0f, 8000.0f, 0.15f, 0.15f},
    {0.45f, 1.0f, 0.3f, 0.3f, 0.7f, 0.015f, 0.1f, 50.0f, 8000.0f, 0.15f, 0.15f},
    {0.8f, 1.0f, 0.35f, 0.35f, 0.9f, 0.02f, 0.1f, 50.0f, 8000.0f, 0.15f, 0.15f},
    {2.4f, 1.0f, 0.25f, 0.25f, 1.8f, 0.03f, 0.2f, 50.0f, 4500.0f, 0.2f, 0.3f},
    {2.0f, 1.0f, 0.25f, 0.25f, 1.7f, 0.025f, 0.2f, 50.0f, 5500.0f, 0.2f, 0.25f},
    {3.5f, 1.0f, 0.4f, 0.25f, 2.201f, 0.04f, 0.4f, 200.0f, 4000.0f, 0.2f, 0.375f},
    {3.0f, 1.0f, 0.5f, 0.5f, 2.9876f, 0.1f, 0.4f, 100.0f, 3500.0f, 0.1f, 0.2f},
    {1.3f, 1.0f, 0.0f, 0.25f, 1.0f, 0.025f, 0.0f, 200.0f, 8000.0f, 0.7f, 0.5f},
};

HRESULT CSReverbTransform::FinalConstruct()
{
    // Row 3 is what a new instance holds until settings arrive: 0.8 s of reverberation in a room
    // of 0.9.
    m_block = kPresets[3];
    for (UINT id : kPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

// Checks the eleven floats that fill the 44-byte block; a new field needs the count raised. It has
// to come before Clamped, because std::clamp hands a NaN back unchanged.
bool CSReverbTransform::Accept(const SReverbSettings& b) { return effects::FloatRunFinite(&b, 0, 11); }

// Out-of-range values would make the loops unstable (RevTime, HfDamp), divide by a
// vanishing length (RoomSize) or size lines without bound (PreDelay).
SReverbSettings CSReverbTransform::Clamped(const SReverbSettings& in)
{
    SReverbSettings b = in;
    // A positive time keeps the exponent in ApplySettings positive, so each line gain stays below
    // 1/4 and the tail dies away.
    b.revTime = std::clamp(b.revTime, 0.1f, 8.0f);
    b.dryLevel = std::clamp(b.dryLevel, 0.0f, 1.0f);
    b.erLevel = std::clamp(b.erLevel, 0.0f, 1.0f);
    b.revLevel = std::clamp(b.revLevel, 0.0f, 1.0f);
    // The lower limit is 10 on the displayed scale of 75 x size cubed (75 x 0.5109^3 = 10.0); the
    // upper one shows as 2025.
    b.roomSize = std::clamp(b.roomSize, 0.5109f, kMaxRoom);
    b.preDelay = std::clamp(b.preDelay, 0.0f, 0.1f);
    b.hfDamp = std::clamp(b.hfDamp, 0.0f, 0.5f);
    // The upper corner is limited by the filter design at the running rate.
    b.lowShelf = std::clamp(b.lowShelf, 10.0f, 384000.0f);
    b.hiShelf = std::clamp(b.hiShelf, 10.0f, 384000.0f);
    // Amplitudes from -20 dB to +10 dB, the span SetValue covers for inputs from 0 to 1.
    b.lowGain = std::clamp(b.lowGain, 0.1f, 3.1623f);
    b.hiGain = std::clamp(b.hiGain, 0.1f, 3.1623f);
    return b;
}

// A copy taken under the lock, so the getters work on one consistent set of values while another
// thread may be storing the next.
SReverbSettings CSReverbTransform::Snapshot()
{
    ScopedLock lock(this);
    return m_block;
}

// Needs the caller's lock and lines that already have storage: an empty line would get length 0,
// and LateStep takes the frame number modulo that length.
void CSReverbTransform::ApplySettings(bool clear)
{
    const SReverbSettings& b = m_block;
    const float s = b.roomSize;
    const std::int32_t rate = m_sampleRate;
    for (int k = 0; k < kLines; ++k) {
        const float t = static_cast<float>(kLineTimes[k]);
        m_lineGain[k] = static_cast<float>(std::pow(0.001, static_cast<double>(s * t) / b.revTime) / 4.0);
        // Whole frames, at least one to keep the modulo valid: 44100 x 0.024968 x 0.9 gives 990.
        m_lineLength[k] = std::max<std::int32_t>(
            1, static_cast<std::int32_t>(rate * kLineTimes[k] * static_cast<double>(std::min(s, kMaxRoom))));
        m_lineLength[k] = std::min<std::int32_t>(m_lineLength[k], static_cast<std::int32_t>(m_lines[k].size()));
        // When not cleared, the line's old samples stay and are read on under the new length.
        if (clear)
            std::fill(m_lines[k].begin(), m_lines[k].end(), 0.0f);
    }
    m_lowShelf.SetFilter(CIIR2Filter::LowShelf, b.lowShelf, 0.0f, b.lowGain);
    m_highShelf.SetFilter(CIIR2Filter::HighShelf, b.hiShelf, 0.0f, b.hiGain);
    for (int j = 0; j < m_channels && j < kMaxChannels; ++j)
        m_early[j].SetTaps(j % 2 ? kOddTimes : kEvenTimes, j % 2 ? kOddGains : kEvenGains, s);
    // A pre-delay of 0 still runs as one frame.
    m_preDelay.SetDelay(std::max(1, static_cast<std::int32_t>(b.preDelay * static_cast<float>(rate))), 0);
    // The rate times the single-precision time, taken exactly: 5 ms are 220 frames at
    // 44.1 kHz and 239 at 48 kHz.
    m_allPass.ConfigureLength(
        streammath::TruncToInt(static_cast<double>(rate) * static_cast<double>(s * 0.005f)), 0.5f);
}

// Builds the path anew. m_ready turns false first and true last, so after a failed allocation
// Transform passes audio through and the setters store without applying.
STDMETHODIMP CSReverbTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    ScopedLock lock(this);
    m_ready = false;
    m_frame = 0;
    try {
        for (int k = 0; k < kLines; ++k) {
            // Built aside and then swapped in, so a failed allocation leaves line k with its old
            // vector.
            std::vector<float> storage(LineStorage(nSamplesPerSec, k), 0.0f);
            m_lines[k].swap(storage);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_feedback.fill(0.0f);
    m_damp.fill(0.0f);
    m_random.Seed(1);
    // The rates go in before ApplySettings, whose SetFilter calls give corners in Hz but no rate.
    m_allPass.SetSampleRate(nSamplesPerSec);
    m_allPass.Reset();
    m_lowShelf.SetSampleRate(nSamplesPerSec);
    m_highShelf.SetSampleRate(nSamplesPerSec);
    for (int j = 0; j < nChannels; ++j)
        m_early[j].SetSampleRate(nSamplesPerSec);
    m_preDelay.SetSampleRate(nSamplesPerSec);
    // A render sets its parameters before Initialize: the path starts with its room.
    ApplySettings(true);
    m_ready = true;
    return S_OK;
}

// Silences what still rings and leaves settings and lengths alone. m_frame runs on: with the late
// lines all zero it does not matter at which slot they resume.
STDMETHODIMP CSReverbTransform::Reset()
{
    ScopedLock lock(this);
    m_feedback.fill(0.0f);
    m_damp.fill(0.0f);
    for (auto& line : m_lines)
        std::fill(line.begin(), line.end(), 0.0f);
    m_lowShelf.Reset();
    m_highShelf.Reset();
    m_preDelay.Reset();
    m_allPass.Reset();
    for (int j = 0; j < m_channels && j < kMaxChannels; ++j)
        m_early[j].Reset();
    // The offsets start again too, so a new pass equals a fresh instance.
    m_random.Seed(1);
    return S_OK;
}

// The comparison has to precede the assignment. Callers pass clamped blocks, so requests for rooms
// of 3.5 and then 4.0 both become 3.0 and the second reports no change.
bool CSReverbTransform::Store(const SReverbSettings& b)
{
    const bool roomChanged = b.roomSize != m_block.roomSize;
    m_block = b;
    return roomChanged;
}

STDMETHODIMP CSReverbTransform::SetParameters(BYTE* pParameters)
{
    // Before Initialize the block is only stored. Afterwards a new room size empties the late
    // lines, since their samples were laid down under the old lengths.
    return AcceptBlock(pParameters, Accept, [this](const SReverbSettings& b) {
        ScopedLock lock(this);
        const bool clear = Store(Clamped(b));
        if (m_ready)
            ApplySettings(clear);
        return S_OK;
    });
}

STDMETHODIMP CSReverbTransform::ReadFromStream(IStream* pStream)
{
    return LoadBlock(pStream, Accept, [this](const SReverbSettings& b) {
        {
            // The inner braces end this lock before FireCallback runs host code.
            ScopedLock lock(this);
            // A stored chain never empties the late lines.
            Store(Clamped(b));
            if (m_ready)
                ApplySettings(false);
        }
        // A settings change through a stored chain or preset reaches the host as any other does.
        FireCallback();
        return S_OK;
    });
}

STDMETHODIMP CSReverbTransform::UsePreset(LONG index)
{
    // The unsigned cast turns a negative index into a huge one, so one comparison covers both
    // ends.
    if (static_cast<ULONG>(index) >= kPresetCount)
        return E_INVALIDARG;
    // A copy, because SetParameters takes a writable pointer and the table is const. Going through
    // it means a preset with another room size also clears the late lines.
    SReverbSettings b = kPresets[index];
    SetParameters(reinterpret_cast<BYTE*>(&b));
    NotifyPages();
    return S_OK;
}

// Gives the combined magnitude of the two shelves at one frequency. Filters in series multiply
// their complex responses, evaluated at the angle per sample: 11025 Hz at 44.1 kHz is a quarter
// turn, 1.5708.
STDMETHODIMP CSReverbTransform::GetInputResponse(FLOAT fFrequency, FLOAT* pfAmplitude)
{
    if (!pfAmplitude)
        return E_POINTER;
    ScopedLock lock(this);
    const float w = fFrequency * 6.2831855f / static_cast<float>(m_sampleRate);
    const std::complex<float> r =
        m_lowShelf.GetResponse(std::cos(w), std::sin(w)) * m_highShelf.GetResponse(std::cos(w), std::sin(w));
    *pfAmplitude = std::sqrt(std::norm(r));
    return S_OK;
}

// Advances the sixteen feedback lines by one frame, with a as the new input to each. What the
// butterfly leaves in m_feedback is both this frame's late output and the next frame's feedback,
// so a trip takes the line length plus one frame.
void CSReverbTransform::LateStep(float a)
{
    const float h = m_block.hfDamp;
    const std::int64_t n = m_frame;
    std::array<float, kLines> o;
    for (int k = 0; k < kLines; ++k) {
        // One-pole low-pass with gain 1 at zero frequency: damping dulls the tail without
        // shortening its lowest tones. At 0.5, the top of the range, the highest frequency drops
        // to 0.5 / 1.5 = 1/3.
        m_damp[k] = (1.0f - h) * m_feedback[k] + h * m_damp[k];
        // Read before write makes the delay the full length: with 990 frames, frame 1000 reads
        // slot 10, last written at frame 10.
        float* slot = &m_lines[k][static_cast<std::size_t>(n % m_lineLength[k])];
        o[k] = m_lineGain[k] * *slot;
        *slot = a + m_damp[k];
    }
    // Passes with spans 1, 2, 4 and 8 spread each line into all sixteen outputs. A lone 1 comes
    // out as sixteen values of size 1, sixteen times the energy, which the 1/4 in the line gain
    // offsets.
    for (int span = 1; span < kLines; span *= 2)
        for (int b = 0; b < kLines; b += 2 * span)
            for (int i = 0; i < span; ++i) {
                // Both inputs are saved first, because the sum overwrites one before the
                // difference is formed.
                const float x = o[b + i], y = o[b + i + span];
                o[b + i] = x + y;
                o[b + i + span] = x - y;
            }
    m_feedback = o;
}

STDMETHODIMP CSReverbTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    ScopedLock lock(this);
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    // Until a valid Initialize has built the path, audio passes unchanged.
    const int ch = m_ready ? m_channels : 0;
    const SReverbSettings& b = m_block;
    std::array<float, kMaxChannels> e{};
    std::array<bool, kMaxChannels> damaged{};
    if (!psaInput)
        return E_INVALIDARG;
    return effects::ForEachFrame(psaInput, ch, [&](float* frame) {
        // A damaged sample (NaN, infinity) leaves as silence and never reaches the lines.
        for (int j = 0; j < ch; ++j) {
            damaged[j] = !std::isfinite(frame[j]);
            if (damaged[j])
                frame[j] = 0.0f;
        }
        // Drawn once per frame, whatever the channel count, from 0 to 32767, so about half the
        // frames get the offset. Ordinary samples round it away.
        const float offset = m_random.Next() > 16383 ? kOffset : 0.0f;
        float m = offset + frame[0];
        for (int j = 1; j < ch; ++j)
            m += frame[j];
        m = m_lowShelf.Process(m);
        m = m_highShelf.Process(m);
        for (int j = 0; j < ch; ++j)
            e[j] = m_early[j].Process(m, m_frame);
        // The early reflections above take m directly; the pre-delay holds back the late part
        // alone.
        const float p = m_preDelay.Process(m, m_frame);
        const float a = m_allPass.Process(p, m_frame);
        LateStep(a);
        // Channel j listens to butterfly output j + 1, which skips output 0, the plain sum of all
        // lines, and gives each channel its own mix of signs.
        for (int j = 0; j < ch; ++j)
            frame[j] = damaged[j] ? 0.0f
                                  : e[j] * b.erLevel + frame[j] * b.dryLevel + m_feedback[(j + 1) % kLines] * b.revLevel;
        // Last, because every delay in the path has to see the same frame number.
        ++m_frame;
    });
}

// The count has to agree with the switches and name tables below.
STDMETHODIMP CSReverbTransform::GetParamCount(LONG* pnParamCount) { return dynamics::ParamCount(11, pnParamCount); }

STDMETHODIMP CSReverbTransform::GetValue(LONG niParam, FLOAT* pfValue)
{
    if (!pfValue)
        return E_POINTER;
    const SReverbSettings b = Snapshot();
    const double nyq = m_sampleRate * 0.5;
    const double lnMin = std::log(10.0), lnMax = std::log(2000.0);
    // These three scales undo the ones in SetValue: for gains, 0 dB sits at 2/3 of a 30 dB span
    // that starts at -20 dB.
    auto level = [](float x) { return Db(x, -40.1f, kLevelFloor) / 40.0f + 1.0f; };
    auto gain = [](float x) { return Db(x, -20.0f, 0.1f) / 30.0f + 0.6666667f; };
    auto freq = [&](float x) { return static_cast<float>(std::log10(x / 10.0) / std::log10(nyq / 10.0)); };
    switch (niParam) {
    case 0: *pfValue = (b.revTime - 0.1f) / 7.9f; break;
    case 1: *pfValue = b.preDelay / 0.1f; break;
    case 2: *pfValue = level(b.dryLevel); break;
    case 3: *pfValue = level(b.erLevel); break;
    case 4: *pfValue = level(b.revLevel); break;
    case 5: *pfValue = 2.0f * b.hfDamp; break;
    case 6:
        *pfValue = static_cast<float>((std::log(75.0 * std::pow(b.roomSize, 3.0)) - lnMin) / (lnMax - lnMin));
        break;
    case 7: *pfValue = freq(b.lowShelf); break;
    case 8: *pfValue = freq(b.hiShelf); break;
    case 9: *pfValue = gain(b.lowGain); break;
    case 10: *pfValue = gain(b.hiGain); break;
    default: break;
    }
    return S_OK;
}

STDMETHODIMP CSReverbTransform::SetValue(LONG niParam, FLOAT fValue, BOOL)
{
    // This way in bypasses Accept, and a NaN would pass through Clamped.
    if (!std::isfinite(fValue))
        return E_INVALIDARG;
    const double v = fValue;
    {
        ScopedLock lock(this);
        // Read, changed and stored under one lock, so a change to another field from a second
        // thread is not lost.
        SReverbSettings b = m_block;
        const double nyq = m_sampleRate * 0.5;
        const double lnMin = std::log(10.0), lnMax = std::log(2000.0);
        // Input 0.5 gives 10^-1 = 0.1, or -20 dB; small inputs approach 0.01, and exactly 0 means
        // silence.
        auto level = [&](float& x) { x = fValue == 0.0f ? 0.0f : static_cast<float>(std::pow(10.0, (v - 1.0) * 2.0)); };
        auto gain = [&](float& x) { x = static_cast<float>(std::pow(10.0, (v - 0.6666667) * 1.5)); };
        // Equal steps are equal frequency ratios from 10 Hz up to half the sample rate: at 44.1
        // kHz, 0.5 gives about 470 Hz.
        auto freq = [&](float& x) { x = static_cast<float>(10.0 * std::pow(10.0, v * std::log10(nyq / 10.0))); };
        switch (niParam) {
        case 0: b.revTime = static_cast<float>(7.9 * v + 0.1); break;
        case 1: b.preDelay = static_cast<float>(0.1 * v); break;
        case 2: level(b.dryLevel); break;
        case 3: level(b.erLevel); break;
        case 4: level(b.revLevel); break;
        case 5: b.hfDamp = static_cast<float>(0.5 * v); break;
        // Logarithmic from 10 to 2000 on the displayed scale, then back to a size: input 1 gives
        // the cube root of 2000 / 75, 2.9876.
        case 6: b.roomSize = static_cast<float>(std::cbrt(std::exp(lnMin + v * (lnMax - lnMin)) / 75.0)); break;
        case 7: freq(b.lowShelf); break;
        case 8: freq(b.hiShelf); break;
        case 9: gain(b.lowGain); break;
        case 10: gain(b.hiGain); break;
        default: break;
        }
        // A room change from a plug-in host keeps the late lines ringing.
        Store(Clamped(b));
        if (m_ready)
            ApplySettings(false);
    }
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CSReverbTransform::GetParamDisplay(LONG niParam, BSTR* pbstrDisplayText)
{
    if (!pbstrDisplayText)
        return E_POINTER;
    const SReverbSettings b = Snapshot();
    auto level = [&](float x) {
        return x == 0.0f ? Text(u"-oo", pbstrDisplayText)
                         : Formatted("%2.1f", Db(x, -40.1f, kLevelFloor), pbstrDisplayText);
    };
    switch (niParam) {
    case 0: return Formatted("%1.2f", b.revTime, pbstrDisplayText);
    case 1: return Formatted("%3.0f", 1000.0f * b.preDelay, pbstrDisplayText);
    case 2: return level(b.dryLevel);
    case 3: return level(b.erLevel);
    case 4: return level(b.revLevel);
    // The stored range ends at 0.5, so 200 turns it into per cent: 0.15 shows as 30.
    case 5: return Formatted("%3.0f", 200.0f * b.hfDamp, pbstrDisplayText);
    case 6: return Formatted("%4.0f", 75.0f * b.roomSize * b.roomSize * b.roomSize, pbstrDisplayText);
    case 7: return Formatted("%5.0f", b.lowShelf, pbstrDisplayText);
    case 8: return Formatted("%5.0f", b.hiShelf, pbstrDisplayText);
    case 9: return Formatted("%2.1f", Db(b.lowGain, -20.0f, 0.1f), pbstrDisplayText);
    case 10: return Formatted("%2.1f", Db(b.hiGain, -20.0f, 0.1f), pbstrDisplayText);
    default: return Text(u"", pbstrDisplayText);
    }
}

STDMETHODIMP CSReverbTransform::GetParamName(LONG niParam, BSTR* pbstrName)
{
    // Indexed by parameter number, so the order has to match the cases in GetValue and SetValue,
    // as do the labels.
    static const char16_t* const kNames[] = {u"RevTime",  u"PreDelay", u"DryLevel", u"ERLevel", u"RevLevel", u"HfDamp",
                                             u"RoomSize", u"LowShelf", u"HiShelf",  u"LowGain", u"HiGain"};
    return Text(niParam >= 0 && niParam < 11 ? kNames[niParam] : u"", pbstrName);
}

STDMETHODIMP CSReverbTransform::GetParamLabel(LONG niParam, BSTR* pbstrLabel)
{
    static const char16_t* const kLabels[] = {u"sec",     u"ms", u"dB", u"dB", u"dB", u"%%",
                                              u"m\u00b2", u"Hz", u"Hz", u"dB", u"dB"};
    return Text(niParam >= 0 && niParam < 11 ? kLabels[niParam] : u"", pbstrLabel);
}
