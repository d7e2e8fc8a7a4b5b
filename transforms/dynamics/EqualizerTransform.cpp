/*
 * Runs every sample through the master gain and then six second-order sections in series, with a
 * separate row of sections for each channel, all designed from the one settings block m_block.
 * Whatever changes the block (SetParameters, the stream load by way of it, UsePreset, SetValue)
 * stores it and calls Design under the same lock, so Transform cannot meet new settings with old
 * coefficients. Initialize has to come first: until it sets m_ready, Design reaches no section and
 * Transform works with zero channels. The named parameters map 0..1 onto the block's fields by
 * index, and their getters read a copy from Snapshot.
 */
#include "EqualizerTransform.h"

#include "DynamicsSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr UINT kPresetIds[CSEqualizerTransform::kPresetCount] = {126, 156, 157, 159};
// Silence's offset: keeps the recursive sections out of denormals.
const float kOffset = -static_cast<float>(std::pow(10.0, -19.2));
constexpr float kGainLimit = 5.6234133f; // +15 dB
constexpr float kDbFloor = 0.17782794f; // 10^-0.75: -15 dB
// Widths are stored as 1 / (2^n - 1) for n octaves, so a wider band has a smaller number: 3
// octaves give 1/7, 0.1 octave gives 13.93.
constexpr float kWidthMin = 0.14285715f; // 3 octaves
constexpr float kWidthMax = 13.933436f; // 0.1 octave
// Holds section type codes: low shelf, peak, high shelf, high pass, notch, low pass. GetValue and
// SetValue both index it, so reordering changes what a stored parameter value means.
constexpr std::int8_t kTypeOrder[6] = {4, 6, 5, 2, 7, 1}; // the named parameter's steps

float Db(float g) { return dynamics::Db(g, -15.0f, kDbFloor); }

// Maps -15..+15 dB to 0..1, with unity gain at 0.5.
float GainValue(float g) { return Db(g) / 30.0f + 0.5f; }
// Inverse of GainValue. At v = 0 it gives 0.178 (-15 dB), not 0, so a named parameter cannot
// switch a shelf off the way a zero gain in the block does.
float GainOfValue(double v) { return static_cast<float>(std::pow(10.0, (v - 0.5) * 30.0 / 20.0)); }
} // namespace

SEqualizerSettings CSEqualizerTransform::Defaults()
{
    SEqualizerSettings b{};
    const float frequencies[kBands] = {50.0f, 150.0f, 500.0f, 1500.0f, 5000.0f, 12000.0f};
    // A low shelf, four peaks and a high shelf. With unity gains the bands are flat, and a width
    // of 1 is one octave.
    const std::int8_t types[kBands] = {4, 6, 6, 6, 6, 5};
    for (int k = 0; k < kBands; ++k) {
        b.gain[k] = 1.0f;
        b.width[k] = 1.0f;
        b.frequency[k] = frequencies[k];
        b.type[k] = types[k];
    }
    b.master = 1.0f;
    return b;
}

HRESULT CSEqualizerTransform::FinalConstruct()
{
    m_block = Defaults();
    for (UINT id : kPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

bool CSEqualizerTransform::Accept(const SEqualizerSettings& b)
{
    // The three float arrays lie in a row and make up the 18 floats; the type bytes separate them
    // from master, which is therefore tested by itself. Non-finite values must stop here, because
    // std::clamp does not turn a NaN into a number.
    return effects::FloatRunFinite(&b, 0, 18) && std::isfinite(b.master);
}

// Gains past +15 dB and widths outside 0.1..3 octaves are beyond what the controls
// offer; a frequency below 10 Hz has no design.
SEqualizerSettings CSEqualizerTransform::Clamped(const SEqualizerSettings& in)
{
    SEqualizerSettings b = in;
    for (int k = 0; k < kBands; ++k) {
        b.gain[k] = std::clamp(b.gain[k], 0.0f, kGainLimit);
        b.width[k] = std::clamp(b.width[k], kWidthMin, kWidthMax);
        // The upper bound is independent of the rate; Design applies the tighter limit of half the
        // current rate.
        b.frequency[k] = std::clamp(b.frequency[k], 10.0f, 384000.0f);
    }
    b.master = std::clamp(b.master, 0.0f, kGainLimit);
    return b;
}

int CSEqualizerTransform::SectionType(const SEqualizerSettings& b, int band)
{
    const int type = b.type[band];
    // Only a gain of exactly 0 counts as off. A low shelf then becomes a high pass, which removes
    // the lows entirely, and a high shelf becomes a low pass.
    if (b.gain[band] == 0.0f) {
        if (type == CIIR2Filter::LowShelf)
            return CIIR2Filter::HighPass;
        if (type == CIIR2Filter::HighShelf)
            return CIIR2Filter::LowPass;
    }
    switch (type) {
    case CIIR2Filter::LowPass:
    case CIIR2Filter::HighPass:
    case CIIR2Filter::LowShelf:
    case CIIR2Filter::HighShelf:
    case CIIR2Filter::Peaking:
    case CIIR2Filter::Notch: return type;
    default: return 0;
    }
}

SEqualizerSettings CSEqualizerTransform::Snapshot()
{
    ScopedLock lock(this);
    return m_block;
}

// Limiting the frequency overwrites the block, so it is not undone later: 12000 Hz at a rate of
// 22050 becomes 11025 and stays there when the rate rises to 48000.
void CSEqualizerTransform::Design()
{
    const float half = static_cast<float>(m_sampleRate / 2);
    // Before Initialize only the frequency limit is applied; the sections wait for their rate.
    const int channels = m_ready ? m_channels : 0;
    for (int k = 0; k < kBands; ++k) {
        m_block.frequency[k] = std::min(m_block.frequency[k], half);
        const int type = SectionType(m_block, k);
        for (int c = 0; c < channels; ++c) {
            if (type == 0)
                m_sections[k][c].SetDesignFrom(CIIR2Filter());
            else
                m_sections[k][c].SetFilter(type, m_block.frequency[k], m_block.width[k], m_block.gain[k]);
        }
    }
}

STDMETHODIMP CSEqualizerTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    ScopedLock lock(this);
    // The sections need the rate before Design runs, since SetFilter is given only type,
    // frequency, width and gain.
    for (auto& band : m_sections)
        for (int c = 0; c < nChannels; ++c)
            band[c].SetSampleRate(nSamplesPerSec);
    m_random.Seed(1);
    // Must precede Design, which otherwise sees zero channels and leaves the sections undesigned.
    m_ready = true;
    Design();
    return S_OK;
}

STDMETHODIMP CSEqualizerTransform::Reset()
{
    ScopedLock lock(this);
    for (auto& band : m_sections)
        for (auto& section : band)
            section.Reset();
    m_random.Seed(1);
    return S_OK;
}

STDMETHODIMP CSEqualizerTransform::SetParameters(BYTE* pParameters)
{
    return AcceptBlock(pParameters, Accept, [this](const SEqualizerSettings& b) {
        ScopedLock lock(this);
        m_block = Clamped(b);
        Design();
        return S_OK;
    });
}

STDMETHODIMP CSEqualizerTransform::ReadFromStream(IStream* pStream)
{
    // The loaded block goes through SetParameters, so it gets the same limits and redesign as one
    // set by a caller.
    return LoadBlock(pStream, Accept, [this](SEqualizerSettings& b) {
        SetParameters(reinterpret_cast<BYTE*>(&b));
        return S_OK;
    });
}

STDMETHODIMP CSEqualizerTransform::UsePreset(LONG index)
{
    {
        ScopedLock lock(this);
        // Starts from the defaults, so nothing of the previous settings survives. Preset 1 lifts
        // the lows by 6 dB at 100 Hz, 2 the highs by about 5 dB at 12 kHz, 3 does both; any other
        // index leaves the flat defaults.
        SEqualizerSettings b = Defaults();
        if (index == 1 || index == 3) {
            b.gain[0] = 2.0f;
            b.frequency[0] = 100.0f;
        }
        if (index == 2 || index == 3) {
            b.gain[5] = 1.8f;
            b.frequency[5] = 12000.0f;
        }
        m_block = b;
        Design();
    }
    // Called after the lock's scope has ended, so the pages are not notified while the transform
    // is locked.
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CSEqualizerTransform::GetFreqResponse(FLOAT fFrequency, FLOAT* pfAmplitude)
{
    if (!pfAmplitude)
        return E_POINTER;
    ScopedLock lock(this);
    // In double precision from the sections' coefficients: near 0 Hz a float cosine
    // leaves too few digits of 1 - cos w for the shelves' gain.
    const double w = 2.0 * 3.14159265358979323846 * static_cast<double>(fFrequency) / m_sampleRate;
    // z1 is the one-sample delay at angle w on the unit circle. At 0 Hz both powers are 1, and a
    // section's gain is (b0 + b1 + b2) / (1 + a1 + a2).
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    std::complex<double> r = 1.0;
    for (const auto& band : m_sections) {
        // Channel 0 stands for all, since Design gives each channel the same coefficients. The
        // master gain is not part of the result.
        const CIIR2Filter& s = band[0];
        r *= (s.b0() + s.b1() * z1 + s.b2() * z2) / (1.0 + s.a1() * z1 + s.a2() * z2);
    }
    *pfAmplitude = static_cast<float>(std::abs(r));
    return S_OK;
}

STDMETHODIMP CSEqualizerTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    ScopedLock lock(this);
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    const int ch = m_ready ? m_channels : 0;
    const float master = m_block.master;
    if (!psaInput)
        return E_INVALIDARG;
    return effects::ForEachFrame(psaInput, ch, [&](float* frame) {
        for (int c = 0; c < ch; ++c) {
            // The offset is about 6e-20, far below audibility yet far above the float denormal
            // range.
            const float d = m_random.Next() >= 16384 ? kOffset : 0.0f;
            // A damaged sample leaves as silence and never reaches the sections.
            const bool damaged = !std::isfinite(frame[c]);
            // Added after the master gain, so the sections receive it even when master is 0.
            float x = (damaged ? 0.0f : frame[c]) * master + d;
            for (int k = 0; k < kBands; ++k)
                x = m_sections[k][c].Process(x);
            // The sections have still run on the offset alone, so their state moves on by one step
            // across a damaged sample.
            frame[c] = damaged ? 0.0f : x;
        }
    });
}

// ----- named parameters -----

STDMETHODIMP CSEqualizerTransform::GetParamCount(LONG* pnParamCount) { return dynamics::ParamCount(25, pnParamCount); }

STDMETHODIMP CSEqualizerTransform::GetValue(LONG niParam, FLOAT* pfValue)
{
    if (!pfValue)
        return E_POINTER;
    const SEqualizerSettings b = Snapshot();
    // Decades from 10 Hz to half the rate. At 48000 that is 3.38, so 1000 Hz reads as 2 / 3.38 =
    // 0.59.
    const double span = std::log10(0.5 * m_sampleRate / 10.0);
    if (niParam < 0)
        return S_OK;
    // Indices run in groups of six: gain, frequency, width, type; 24 and above mean master. Index
    // 13 is thus the width of the second band.
    const int k = static_cast<int>(niParam % 6);
    if (niParam < 6) {
        *pfValue = GainValue(b.gain[k]);
    } else if (niParam < 12) {
        *pfValue = static_cast<float>(std::log10(b.frequency[k] / 10.0) / span);
    } else if (niParam < 18) {
        // Turns the stored width back into octaves, then maps 0.1..3 octaves to 0..1: a width of 1
        // is one octave and reads as 27 / 87 = 0.31.
        const double n = std::log2(1.0 / b.width[k] + 1.0);
        *pfValue = static_cast<float>((30.0 * n - 3.0) / 87.0);
    } else if (niParam < 24) {
        for (int i = 0; i < 6; ++i)
            if (kTypeOrder[i] == b.type[k])
                *pfValue = 0.2f * static_cast<float>(i);
    } else {
        *pfValue = GainValue(b.master);
    }
    return S_OK;
}

STDMETHODIMP CSEqualizerTransform::SetValue(LONG niParam, FLOAT fValue, BOOL)
{
    if (!std::isfinite(fValue))
        return E_INVALIDARG;
    const double v = std::clamp(static_cast<double>(fValue), 0.0, 1.0);
    if (niParam >= 0) {
        ScopedLock lock(this);
        // Copy, change and store happen under one lock, so a concurrent change to another field is
        // not lost.
        SEqualizerSettings b = m_block;
        const int k = static_cast<int>(niParam % 6);
        if (niParam < 6) {
            b.gain[k] = GainOfValue(v);
        } else if (niParam < 12) {
            b.frequency[k] = static_cast<float>(10.0 * std::pow(10.0, v * std::log10(0.5 * m_sampleRate / 10.0)));
        } else if (niParam < 18) {
            // Inverse of the mapping in GetValue: v = 0 gives 0.1 octave, v = 1 gives 3.
            b.width[k] = static_cast<float>(1.0 / (std::pow(2.0, 2.9 * v + 0.1) - 1.0));
        } else if (niParam < 24) {
            // The bounds lie between the multiples of 0.2 that GetValue reports, so a value read
            // back selects the same type: 0.4 passes 0.16 and 0.33, stops at 0.5 and gives step 2.
            const double steps[5] = {0.16, 0.33, 0.5, 0.66, 0.83};
            int i = 0;
            while (i < 5 && !(v < steps[i]))
                ++i;
            b.type[k] = kTypeOrder[i];
        } else {
            b.master = GainOfValue(v);
        }
        // Rounding in the conversions can land just past a limit, so the result is clamped like
        // any other block.
        m_block = Clamped(b);
        Design();
    }
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CSEqualizerTransform::GetParamDisplay(LONG niParam, BSTR* pbstrDisplayText)
{
    if (!pbstrDisplayText)
        return E_POINTER;
    const SEqualizerSettings b = Snapshot();
    if (niParam < 0)
        return dynamics::Text(u"", pbstrDisplayText);
    const int k = static_cast<int>(niParam % 6);
    if (niParam < 6)
        return dynamics::Formatted("%2.1f", Db(b.gain[k]), pbstrDisplayText);
    if (niParam < 12)
        return dynamics::Formatted("%4.0f", b.frequency[k], pbstrDisplayText);
    if (niParam < 18)
        return dynamics::Formatted("%1.2f", std::log2(1.0 / b.width[k] + 1.0), pbstrDisplayText);
    if (niParam < 24) {
        // These are the section codes of the block, not the steps of kTypeOrder.
        switch (b.type[k]) {
        case 1: return dynamics::Text(u"LowPass", pbstrDisplayText);
        case 2: return dynamics::Text(u"HiPass", pbstrDisplayText);
        case 4: return dynamics::Text(u"LowShelf", pbstrDisplayText);
        case 5: return dynamics::Text(u"HiShelf", pbstrDisplayText);
        case 6: return dynamics::Text(u"Peak", pbstrDisplayText);
        case 7: return dynamics::Text(u"Notch", pbstrDisplayText);
        default: return dynamics::Text(u"", pbstrDisplayText);
        }
    }
    return dynamics::Formatted("%2.1f", Db(b.master), pbstrDisplayText);
}

STDMETHODIMP CSEqualizerTransform::GetParamName(LONG niParam, BSTR* pbstrName)
{
    if (niParam < 0)
        return dynamics::Text(u"", pbstrName);
    if (niParam >= 24)
        return dynamics::Text(u"MastGain", pbstrName);
    static const char* const kStems[] = {"Gain", "Freq.", "BandWid", "Type"};
    char name[32];
    // Indices of 24 and up have already returned, which keeps the stem index within 0..3. Index 8
    // gives "Freq.3". The + 1 also matters to the format: a precision of 0 prints nothing for the
    // number 0.
    std::snprintf(name, sizeof name, "%s%1.0d", kStems[niParam / 6], static_cast<int>(niParam % 6) + 1);
    std::u16string text(name, name + std::char_traits<char>::length(name));
    return dynamics::Text(text.c_str(), pbstrName);
}

STDMETHODIMP CSEqualizerTransform::GetParamLabel(LONG niParam, BSTR* pbstrLabel)
{
    if (niParam < 0)
        return dynamics::Text(u"", pbstrLabel);
    static const char16_t* const kLabels[] = {u"dB", u"Hz", u"oct.", u""};
    return dynamics::Text(niParam >= 24 ? u"dB" : kLabels[niParam / 6], pbstrLabel);
}
