/*
 * Up to eight parallel delay taps per channel, each with its own feedback, optional low-pass and
 * cross-channel bounce, are summed onto the dry signal. Changed settings from presets, streams and
 * named parameters go through Store, which clamps the block and has ConfigureTaps resize the lines
 * and redesign the filters under the lock. That step waits for Initialize, which supplies the rate
 * and channel count and then configures from the block already stored. Transform reads the same
 * block, lines and filters under the same lock, so it works on one consistent set of settings per
 * call.
 */
#include "MultiTapDelayTransform.h"

#include "DynamicsSupport.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr UINT kPresetIds[CSDelayTransform::kPresetCount] = {126, 194, 195, 104, 108};
constexpr UINT kSnapNames[7] = {130, 203, 211, 215, 228, 235, 241};
// Silence's offset: keeps the feedback lines out of denormals.
const float kOffset = -static_cast<float>(std::pow(10.0, -19.2));
constexpr float kLevelFloor = 0.0098855309f; // 10^-2.005
// Ends of the logarithmic cut-off scale, equal to the clamp range of cutOff. Equal steps of the
// parameter are equal ratios: the middle is sqrt(40 * 20000), about 894 Hz, not 10020 Hz.
const double kLnLow = std::log(40.0), kLnHigh = std::log(20000.0);

float Level(float g) { return dynamics::Db(g, -40.1f, kLevelFloor); }

HRESULT FormattedInt(const char* format, int v, BSTR* out)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, v);
    std::u16string text(buffer, buffer + std::char_traits<char>::length(buffer));
    return dynamics::Text(text.c_str(), out);
}

using dynamics::Formatted;
using dynamics::Text;
} // namespace

// Common start of all presets: tap delays of 100, 200 up to 800 ms, times in ms. Fields not set
// here are zero, so no tap is in use and feedback, low-pass and bounce are off until a preset says
// otherwise.
SDelaySettings CSDelayTransform::Base()
{
    SDelaySettings b{};
    for (int k = 0; k < kTaps; ++k) {
        b.delay[k] = 100.0f * static_cast<float>(k + 1);
        b.gain[k] = 0.75f;
        b.cutOff[k] = 10000.0f;
    }
    b.dryLevel = 1.0f;
    b.effLevel = 1.0f;
    b.tempo = 120.0f;
    b.range = 1000.0f;
    return b;
}

SDelaySettings CSDelayTransform::Preset(int index)
{
    SDelaySettings b = Base();
    switch (index) {
    case 0: b.inUse = 1; break;
    case 1:
        b.inUse = 1;
        b.delay[0] = 300.0f;
        b.feedBack[0] = 0.5f;
        b.gain[0] = 1.0f;
        b.effLevel = 0.5f;
        break;
    case 2:
        b.inUse = 1;
        b.delay[0] = 30.0f;
        b.cutOff[0] = 4000.0f;
        b.gain[0] = 0.5f;
        break;
    case 3:
        b.inUse = 1;
        b.cBounce[0] = 1;
        b.delay[0] = 240.0f;
        b.gain[0] = 0.6f;
        b.feedBack[0] = 0.6f;
        break;
    case 4: {
        // Six taps that each decay by 60 dB in 2 s.
        const float delays[6] = {51.82f, 56.36f, 61.47f, 68.72f, 72.13f, 78.26f};
        b.inUse = 6;
        for (int k = 0; k < 6; ++k) {
            b.delay[k] = delays[k];
            b.gain[k] = 0.3f;
            // One trip round the loop takes delays[k] ms and must lose its share of the 60 dB:
            // 51.82 ms gives 0.001^0.02591, about 0.836, and the roughly 38.6 trips in 2 s bring
            // that down to 0.001.
            b.feedBack[k] = static_cast<float>(std::pow(0.001, static_cast<double>(delays[k]) / 2000.0));
        }
        b.effLevel = 0.5f;
        b.range = 100.0f;
        break;
    }
    default: break;
    }
    return b;
}

HRESULT CSDelayTransform::FinalConstruct()
{
    for (UINT id : kPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    m_block = Preset(0);
    return S_OK;
}

// Has to run before Clamped, because std::clamp lets a NaN through. The run of 32 floats from gain
// on spans four arrays of eight, so the check depends on the field order of the struct: a field
// moved into or out of that run changes what is tested.
bool CSDelayTransform::Accept(const SDelaySettings& b)
{
    return effects::FloatRunFinite(&b, 0, 2) && effects::FloatRunFinite(&b, offsetof(SDelaySettings, gain), 32) &&
           std::isfinite(b.tempo) && std::isfinite(b.range);
}

// A delay past 5 s sizes lines without bound, feedback past 1 grows without end, a
// tap count past 8 addresses taps that do not exist and a tempo of 0 divides.
SDelaySettings CSDelayTransform::Clamped(const SDelaySettings& in)
{
    SDelaySettings b = in;
    b.inUse = std::clamp<std::int16_t>(b.inUse, 0, kTaps);
    for (int k = 0; k < kTaps; ++k) {
        b.gain[k] = std::clamp(b.gain[k], 0.0f, 1.0f);
        b.delay[k] = std::clamp(b.delay[k], 0.1f, 5000.0f);
        b.feedBack[k] = std::clamp(b.feedBack[k], 0.0f, 1.0f);
        b.cutOff[k] = std::clamp(b.cutOff[k], 40.0f, 20000.0f);
    }
    b.tempo = std::clamp(b.tempo, 40.0f, 320.0f);
    // The field is unsigned, so an upper limit is enough; 6 is the last entry of kSnapNames.
    b.snapMode = std::min<std::uint32_t>(b.snapMode, 6);
    return b;
}

// Copies the block under the lock, so the parameter getters can format at leisure and still see a
// tempo and delays that belong together.
SDelaySettings CSDelayTransform::Snapshot()
{
    ScopedLock lock(this);
    return m_block;
}

// Sizes the lines and designs the filters of the taps in use; the caller holds the lock. False
// means that at least one line could not be allocated, but the remaining taps are still
// configured.
bool CSDelayTransform::ConfigureTaps()
{
    if (!m_ready)
        return true;
    const SDelaySettings& b = m_block;
    const int ch = m_channels;
    const float rate = static_cast<float>(m_sampleRate);
    // The low-pass corner stays below half the rate, where its design exists.
    const float highest = 0.49f * rate;
    bool complete = true;
    for (int c = 0; c < ch; ++c) {
        for (int j = 0; j < b.inUse; ++j) {
            std::int32_t length = 0, offset = 0;
            // A bounced line is twice the delay long and its channels start evenly spaced along
            // it. At 44100 Hz, 240 ms and two channels, length is 21168 frames and channel 1 is
            // offset by 10584, which is 240 ms.
            if (b.cBounce[j] == 1) {
                length = static_cast<std::int32_t>(rate * b.delay[j] / 500.0f);
                offset = (length / ch) * c;
            } else {
                length = static_cast<std::int32_t>(rate * b.delay[j] / 1000.0f);
            }
            try {
                // Slots are grouped by tap with a stride of kTaps, so the channel index must stay
                // below 8 or it would land in the next tap. A length can truncate to 0, as 0.1 ms
                // at 8000 Hz does (0.8 frames), hence the minimum of 1.
                m_lines[kTaps * j + c].SetDelay(std::max(length, 1), offset);
            } catch (const std::bad_alloc&) {
                complete = false;
            }
            // The limit touches the design, not the block: at 8000 Hz a stored 10000 Hz is
            // designed at 3920 Hz, and a later Initialize at a higher rate gets the full value
            // back.
            m_filters[kTaps * j + c].SetFilter(CIIR2Filter::LowPass, std::min(b.cutOff[j], highest), 0.0f, 0.0f);
        }
    }
    return complete;
}

// The block is replaced even when a line cannot be allocated; the result reports just the
// allocation. SetValue calls this with the lock already held, so the lock has to be re-entrant.
bool CSDelayTransform::Store(const SDelaySettings& b)
{
    ScopedLock lock(this);
    m_block = Clamped(b);
    return ConfigureTaps();
}

STDMETHODIMP CSDelayTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    ScopedLock lock(this);
    for (auto& line : m_lines)
        line.SetSampleRate(nSamplesPerSec);
    for (auto& filter : m_filters)
        filter.SetSampleRate(nSamplesPerSec);
    m_frame = 0;
    m_random.Seed(1);
    // Must be set before ConfigureTaps, which otherwise returns at once and leaves the lines
    // unsized.
    m_ready = true;
    return ConfigureTaps() ? S_OK : E_OUTOFMEMORY;
}

// Every line is emptied, those of taps not in use too: a later change that puts
// them in use must not bring back audio of an earlier pass.
STDMETHODIMP CSDelayTransform::Reset()
{
    ScopedLock lock(this);
    for (auto& line : m_lines)
        line.Reset();
    for (auto& filter : m_filters)
        filter.Reset();
    m_random.Seed(1);
    return S_OK;
}

STDMETHODIMP CSDelayTransform::SetParameters(BYTE* pParameters)
{
    return AcceptBlock(pParameters, Accept, [this](const SDelaySettings& b) {
        return Store(b) ? S_OK : E_OUTOFMEMORY;
    });
}

STDMETHODIMP CSDelayTransform::ReadFromStream(IStream* pStream)
{
    // A loaded block takes the route of SetParameters, so a stream gets the same finite check and
    // clamping as a caller.
    return LoadBlock(pStream, Accept, [this](SDelaySettings& b) { return SetParameters(reinterpret_cast<BYTE*>(&b)); });
}

STDMETHODIMP CSDelayTransform::UsePreset(LONG index)
{
    // An index past the table leaves the base values: no tap in use.
    const bool stored = Store(Preset(static_cast<ULONG>(index) < kPresetCount ? static_cast<int>(index) : -1));
    // Sent on failure too, since the block has changed by then, and after Store has released the
    // lock.
    NotifyPages();
    return stored ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSDelayTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    ScopedLock lock(this);
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    // Until a valid Initialize has sized the lines, audio passes unchanged.
    const int ch = m_ready ? m_channels : 0;
    const SDelaySettings& b = m_block;
    const int taps = b.inUse;
    std::array<float, kTaps> w{};
    // Tap weights are fixed for the whole call because the lock keeps the block still.
    for (int j = 0; j < taps; ++j)
        w[j] = b.effLevel * b.gain[j];
    if (!psaInput)
        return E_INVALIDARG;
    return effects::ForEachFrame(psaInput, ch, [&](float* frame) {
        for (int c = 0; c < ch; ++c) {
            const float d = m_random.Next() > 16383 ? kOffset : 0.0f;
            // A damaged sample leaves as silence and never reaches the lines.
            const bool damaged = !std::isfinite(frame[c]);
            const float x = (damaged ? 0.0f : frame[c]) + d;
            float out = b.dryLevel * x;
            for (int j = 0; j < taps; ++j) {
                CDelay& line = m_lines[kTaps * j + c];
                const float y = line.Process(x, static_cast<std::int64_t>(m_frame));
                out += y * w[j];
                // Input and feedback are joined before the low-pass and the result goes back into
                // the line, so a repeat is filtered again on every trip and grows duller. The
                // output above takes the line's y, not v, so the feedback amount does not scale it
                // directly.
                float v = x + b.feedBack[j] * line.GetTapSample();
                if (b.lowPass[j] == 1)
                    v = m_filters[kTaps * j + c].Process(v);
                line.WriteTap(v);
            }
            frame[c] = damaged ? 0.0f : out;
        }
        ++m_frame;
    });
}

// ----- named parameters -----

STDMETHODIMP CSDelayTransform::GetParamCount(LONG* pnParamCount) { return dynamics::ParamCount(55, pnParamCount); }

// Parameters 0..47 are six groups of eight taps: group niParam / 8, tap niParam % 8. The seven
// globals, 48..54, are shifted by 42 to become cases 6..12. Parameter 18 is case 2, tap 2: the
// third tap's feedback. An index outside 0..54 leaves the caller's value untouched.
STDMETHODIMP CSDelayTransform::GetValue(LONG niParam, FLOAT* pfValue)
{
    if (!pfValue)
        return E_POINTER;
    const SDelaySettings b = Snapshot();
    const bool tempo = b.timeMode == 1;
    if (niParam < 0 || niParam > 54)
        return S_OK;
    const int t = static_cast<int>(niParam % 8);
    switch (niParam < 48 ? niParam / 8 : niParam - 42) {
    // In tempo mode the scale runs over 1..800 hundredths of a beat. At 120 BPM, 500 ms is 120 *
    // 500 / 600 = 100, one beat, and reads 99 / 799, about 0.124.
    case 0: *pfValue = tempo ? (b.tempo * b.delay[t] / 600.0f - 1.0f) / 799.0f : (b.delay[t] - 0.1f) / 4999.9f; break;
    case 1: *pfValue = b.gain[t]; break;
    case 2: *pfValue = b.feedBack[t]; break;
    case 3:
        if (b.lowPass[t] <= 1)
            *pfValue = b.lowPass[t];
        break;
    case 4: *pfValue = static_cast<float>((std::log(b.cutOff[t]) - kLnLow) / (kLnHigh - kLnLow)); break;
    case 5:
        if (b.cBounce[t] <= 1)
            *pfValue = b.cBounce[t];
        break;
    case 6: *pfValue = Level(b.dryLevel) / 40.0f + 1.0f; break;
    case 7: *pfValue = Level(b.effLevel) / 40.0f + 1.0f; break;
    case 8:
        // The scale is reversed: tempo mode, stored as 1, reads 0 and milliseconds read 1.
        if (b.timeMode <= 1)
            *pfValue = b.timeMode == 1 ? 0.0f : 1.0f;
        break;
    case 9: *pfValue = (b.tempo - 40.0f) / 280.0f; break;
    case 10: *pfValue = static_cast<float>(b.inUse - 1) / 7.0f; break;
    case 11:
        // Returns the middle of the mode's seventh of the scale, so truncation in SetValue finds
        // the same mode: 3 reads 7 / 14 = 0.5, and 7 * 0.5 truncates to 3.
        if (b.snapMode <= 6)
            *pfValue = static_cast<float>(2 * b.snapMode + 1) / 14.0f;
        break;
    // Tempo mode counts tenths of a beat from 1 to 80: 1000 ms at 120 BPM is 20 tenths and reads
    // 19 / 79, about 0.24.
    case 12: *pfValue = tempo ? (b.range * b.tempo / 6000.0f - 1.0f) / 79.0f : (b.range - 100.0f) / 4900.0f; break;
    default: break;
    }
    return S_OK;
}

STDMETHODIMP CSDelayTransform::SetValue(LONG niParam, FLOAT fValue, BOOL vbValidate)
{
    if (!std::isfinite(fValue))
        return E_INVALIDARG;
    const float v = std::clamp(fValue, 0.0f, 1.0f);
    bool stored = false;
    {
        ScopedLock lock(this);
        SDelaySettings b = m_block;
        const bool tempo = b.timeMode == 1;
        const int t = static_cast<int>(niParam % 8);
        auto level = [&] { return v == 0.0f ? 0.0f : static_cast<float>(std::pow(10.0, (v - 1.0) * 40.0 / 20.0)); };
        // An unknown index becomes -1 and meets the default case: the block is stored back
        // unchanged. The tap index, negative for a negative parameter, is then not used.
        const LONG group = niParam < 0 || niParam > 54 ? -1 : niParam < 48 ? niParam / 8 : niParam - 42;
        switch (group) {
        // Inverse of GetValue. The top of the beat scale can pass the limit in Clamped: 8 beats at
        // 40 BPM are 12000 ms and are stored as 5000.
        case 0: b.delay[t] = tempo ? (799.0f * v + 1.0f) * 600.0f / b.tempo : 4999.9f * v + 0.1f; break;
        case 1: b.gain[t] = v; break;
        case 2: b.feedBack[t] = v; break;
        case 3: b.lowPass[t] = v >= 0.5f ? 1 : 0; break;
        case 4: b.cutOff[t] = static_cast<float>(std::exp(kLnLow + v * (kLnHigh - kLnLow))); break;
        case 5: b.cBounce[t] = v >= 0.5f ? 1 : 0; break;
        case 6: b.dryLevel = level(); break;
        case 7: b.effLevel = level(); break;
        case 8: b.timeMode = v < 0.5f ? 1 : 0; break;
        case 9:
            // A validated change applies in tempo mode only; delay times keep their
            // length in beats.
            if ((vbValidate & 0xFFFF) == 0 || tempo) {
                // From 120 to 240 BPM the scale is 0.5, so a one-beat delay of 500 ms becomes 250
                // ms. Delays that grow past 5000 ms are cut by Store and lose their beat length:
                // 2000 ms slowed from 120 to 40 BPM would need 6000.
                const float next = 280.0f * v + 40.0f;
                const float scale = b.tempo / next;
                for (float& d : b.delay)
                    d *= scale;
                b.range *= scale;
                b.tempo = next;
            }
            break;
        case 10: b.inUse = static_cast<std::int16_t>(7.0f * v + 1.0f); break;
        // A value of exactly 1 gives 7, hence the cap at 6.
        case 11: b.snapMode = std::min<std::uint32_t>(static_cast<std::uint32_t>(7.0f * v), 6); break;
        case 12: b.range = tempo ? (79.0f * v + 1.0f) * 6000.0f / b.tempo : 4900.0f * v + 100.0f; break;
        default: break;
        }
        // Stored under the lock taken before the block was copied; releasing it in between would
        // let another thread's change be overwritten.
        stored = Store(b);
    }
    NotifyPages();
    return stored ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSDelayTransform::GetParamDisplay(LONG niParam, BSTR* pbstrDisplayText)
{
    if (!pbstrDisplayText)
        return E_POINTER;
    const SDelaySettings b = Snapshot();
    const bool tempo = b.timeMode == 1;
    if (niParam < 0 || niParam > 54)
        return Text(u"", pbstrDisplayText);
    const int t = static_cast<int>(niParam % 8);
    const bool inUse = t < b.inUse;
    auto level = [&](float g) {
        return g == 0.0f ? Text(u"-oo", pbstrDisplayText) : Formatted("%2.1f", Level(g), pbstrDisplayText);
    };
    if (niParam < 48 && !inUse)
        return Text(u"", pbstrDisplayText);
    switch (niParam < 48 ? niParam / 8 : niParam - 42) {
    case 0:
        // The first division gives hundredths of a beat, the second whole beats: 500 ms at 120 BPM
        // shows 1.00.
        return tempo ? Formatted("%1.2f", b.tempo * b.delay[t] / 600.0f / 100.0f, pbstrDisplayText)
                     : Formatted("%4.1f", b.delay[t], pbstrDisplayText);
    case 1: return Formatted("%3.0f", 100.0f * b.gain[t], pbstrDisplayText);
    case 2: return Formatted("%3.0f", 100.0f * b.feedBack[t], pbstrDisplayText);
    case 3: return Text(b.lowPass[t] == 1 ? u"On" : u"Off", pbstrDisplayText);
    case 4: return b.lowPass[t] == 1 ? Formatted("%5.0f", b.cutOff[t], pbstrDisplayText) : Text(u"", pbstrDisplayText);
    case 5: return Text(b.cBounce[t] == 1 ? u"On" : u"Off", pbstrDisplayText);
    case 6: return level(b.dryLevel);
    case 7: return level(b.effLevel);
    case 8: return Text(tempo ? u"BPM" : u"ms", pbstrDisplayText);
    case 9: return tempo ? Formatted("%3.2f", b.tempo, pbstrDisplayText) : Text(u"", pbstrDisplayText);
    case 10: return FormattedInt("%1d", b.inUse, pbstrDisplayText);
    case 11:
        return tempo && b.snapMode <= 6 ? effects::StringBstr(kSnapNames[b.snapMode], pbstrDisplayText)
                                        : Text(u"", pbstrDisplayText);
    case 12:
        return tempo ? Formatted("%1.1f", b.range * b.tempo / 60000.0f, pbstrDisplayText)
                     : Formatted("%1.1f", b.range / 1000.0f, pbstrDisplayText);
    default: return Text(u"", pbstrDisplayText);
    }
}

STDMETHODIMP CSDelayTransform::GetParamName(LONG niParam, BSTR* pbstrName)
{
    // Names do not depend on the settings, so no snapshot is taken and taps not in use keep
    // theirs.
    if (niParam < 0 || niParam > 54)
        return Text(u"", pbstrName);
    if (niParam >= 48) {
        static const char16_t* const kNames[] = {u"DryLevel", u"EffLevel", u"TimeMode", u"Tempo",
                                                 u"InUse",    u"SnapMode", u"Range"};
        return Text(kNames[niParam - 48], pbstrName);
    }
    static const char* const kStems[] = {"Delay", "Gain", "FeedBack", "LowPass", "CutOff", "CBounce"};
    char name[32];
    // Tap numbers start at 1 in the text: parameter 18 takes stem 2 and tap 2 and becomes
    // FeedBack3. A precision of 0 would print no digit for zero, which the + 1 rules out.
    std::snprintf(name, sizeof name, "%s%1.0d", kStems[niParam / 8], static_cast<int>(niParam % 8) + 1);
    std::u16string text(name, name + std::char_traits<char>::length(name));
    return Text(text.c_str(), pbstrName);
}

STDMETHODIMP CSDelayTransform::GetParamLabel(LONG niParam, BSTR* pbstrLabel)
{
    const SDelaySettings b = Snapshot();
    const bool tempo = b.timeMode == 1;
    if (niParam < 0 || niParam > 54)
        return Text(u"", pbstrLabel);
    const int t = static_cast<int>(niParam % 8);
    // Marks the parameters of taps beyond the count, for which GetParamDisplay returns an empty
    // text.
    if (niParam < 48 && t >= b.inUse)
        return Text(u"inactive", pbstrLabel);
    switch (niParam < 48 ? niParam / 8 : niParam - 42) {
    case 0: return Text(tempo ? u"beats" : u"ms", pbstrLabel);
    case 1:
    case 2: return Text(u"%%", pbstrLabel);
    case 4: return Text(b.lowPass[t] == 1 ? u"Hz" : u"Off", pbstrLabel);
    case 6:
    case 7: return Text(u"dB", pbstrLabel);
    case 9: return Text(tempo ? u"BMP" : u"Off", pbstrLabel);
    case 10: return Text(u"Taps", pbstrLabel);
    case 11: return Text(tempo ? u"" : u"Off", pbstrLabel);
    case 12: return tempo ? effects::StringBstr(134, pbstrLabel) : Text(u"ms", pbstrLabel);
    default: return Text(u"", pbstrLabel);
    }
}
