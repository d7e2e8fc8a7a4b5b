/*
 * Limits peaks by delaying the audio in m_queue while the detector reads the newer, undelayed
 * frames, so the gain can fall before a peak leaves. Transform queues each buffer, returns only
 * the frames older than the look-ahead, and passes them one by one to StepFrame, which carries the
 * envelope from call to call. GetEndOfStream drains the withheld frames through the same step.
 * Initialize ends in Reset, which clears the queue, the envelope and the gauge state. Gauge values
 * are collected under the lock and sent by SendGauges after its release.
 */
#include "LimiterTransform.h"

#include "DynamicsSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {
constexpr UINT kPresetIds[CLimiterBase::kPresetCount] = {126, 237};
} // namespace

const SLimiterSettings CLimiterBase::kPresets[kPresetCount] = {
    {1.0f, 0.003f, 1.0f, 1.0f},
    {0.5f, 0.007f, 2.0f, 1.0f},
};

HRESULT CLimiterBase::FinalConstruct()
{
    m_queue.Reallocate(2048, 2048);
    m_block = kPresets[0];
    // Names are added in the order of kPresets, so an index means the same preset in both.
    for (UINT id : kPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

std::int32_t CLimiterBase::LookAheadFrames(float lookAhead, LONG rate)
{
    // Truncates to whole frames: 0.003 s at 44100 is 132.3 and gives 132.
    return static_cast<std::int32_t>(lookAhead * static_cast<float>(rate));
}

std::optional<SLimiterSettings> CLimiterBase::PresetFor(LONG index)
{
    if (index < 0 || index >= kPresetCount)
        return std::nullopt;
    return kPresets[index];
}

STDMETHODIMP CLimiterBase::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    {
        ScopedLock lock(this);
        // The base changes the format outside this lock. With m_ready cleared, a call arriving in
        // between does not process audio against a half-changed format.
        m_ready = false;
    }
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    {
        ScopedLock lock(this);
        m_ready = true;
    }
    // Samples still queued are interleaved for the old channel count, so they have to go before
    // the next buffer.
    return Reset();
}

STDMETHODIMP CLimiterBase::Reset()
{
    {
        ScopedLock lock(this);
        m_envelope = 0.0f;
        m_heldPeak = 0.0f;
        m_sincePeak = 0;
        m_gaugeCounter = 0;
        // One report per fifteenth of a second, 2940 frames at 44100. The lower bound of 1 keeps
        // the modulo in StepFrame from dividing by zero.
        m_gaugeInterval = std::max<std::int32_t>(1, m_sampleRate / 15);
        m_queue.Clear();
        m_gauges.clear();
        // 1.0 is the reading for no reduction.
        if (m_gauge)
            m_gauges.push_back(1.0f);
    }
    SendGauges();
    return S_OK;
}

// Runs once per buffer and at the end of the stream, so changed settings take effect with the next
// buffer.
CLimiterBase::Coefficients CLimiterBase::Prepare() const
{
    const SLimiterSettings& b = m_block;
    const double r = m_sampleRate;
    Coefficients c;
    c.lookAhead = LookAheadFrames(b.lookAhead, m_sampleRate);
    c.attack = static_cast<float>(std::pow(10.0, -3.0 / (static_cast<double>(b.lookAhead) * r)));
    // Multiplying by this once per frame shrinks a value to a thousandth (-60 dB) over the release
    // time: 1 s at 44100 gives about 0.99984.
    c.release = static_cast<float>(std::pow(10.0, -3.0 / (static_cast<double>(b.release) * r)));
    // The envelope never drops below the threshold, so this floor also bounds the gain of 1 /
    // envelope.
    c.threshold = std::max(b.threshold, kThresholdFloor);
    c.outputGain = b.outputGain;
    return c;
}

// Takes the newest frame as detector and the oldest queued frame as audio. The gain is 1 /
// envelope, so the threshold is brought to full scale: at 0.5 quiet material is doubled, while a
// steady peak of 0.8 gets about 1.25.
void CLimiterBase::StepFrame(const Coefficients& c, const float* detector, float* out)
{
    const int ch = m_channels;
    float p = 0.0f;
    // One peak over the channels gives them a common gain, which keeps their balance.
    for (int j = 0; j < ch; ++j)
        p = std::max(p, std::fabs(detector[j]));
    if (p > m_heldPeak) {
        m_heldPeak = p;
        m_sincePeak = 0;
    } else if (m_sincePeak < std::numeric_limits<std::int32_t>::max()) {
        // Stops at the maximum instead of overflowing during a long stretch without a new peak.
        ++m_sincePeak;
    }
    if (m_heldPeak > m_envelope) {
        // c.attack weights the held peak, not the old envelope: at 0.949 (3 ms at 44100) one frame
        // covers about 95% of the distance.
        m_envelope = (1.0f - c.attack) * m_envelope + c.attack * m_heldPeak;
    } else if (m_sincePeak >= c.lookAhead) {
        // Release waits until the look-ahead has passed since the last new peak, so the gain stays
        // down until the delayed peak itself has been read from the queue.
        m_heldPeak = m_heldPeak * c.release;
        m_envelope = (1.0f - c.release) * m_heldPeak + c.release * m_envelope;
    }
    if (c.threshold >= m_envelope)
        m_envelope = c.threshold;
    const float g = m_envelope > 0.0f ? 1.0f / m_envelope : 1.0f;
    for (int j = 0; j < ch; ++j) {
        float y = m_queue.ReadSample() * g;
        // The envelope only approaches a peak, so a small excess can remain and is cut here. The
        // output gain follows, making its value the ceiling of the output.
        if (y > 1.0f)
            y = 1.0f;
        else if (y < -1.0f)
            y = -1.0f;
        out[j] = y * c.outputGain;
    }
    if (m_gauge) {
        // Threshold times gain is 1 without reduction; with threshold 0.5 and envelope 0.8 it is
        // 0.625.
        if (m_gaugeCounter % m_gaugeInterval == 0)
            m_gauges.push_back(c.threshold * g);
        m_gaugeCounter = (m_gaugeCounter + 1) % m_gaugeInterval;
    }
}

STDMETHODIMP CLimiterBase::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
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
        const Coefficients c = Prepare();
        // Whole frames only: a partial last frame would shift every later frame's
        // channels. Damaged samples (NaN, infinities) enter neither queue nor detector.
        const LONG n = access->Count() / ch;
        m_detector.assign(access->Data(), access->Data() + static_cast<std::ptrdiff_t>(n) * ch);
        for (float& s : m_detector)
            if (!std::isfinite(s))
                s = 0.0f;
        m_queue.Write(m_detector.data(), n * ch);
        const std::int64_t q = m_queue.GetCount() / ch;
        // Keeps the look-ahead in the queue and returns at most n frames. With 132 frames of
        // look-ahead and buffers of 1000, the first call returns 868 and the next 1000; a first
        // buffer of 100 returns none.
        const std::int64_t m = q - c.lookAhead > n ? n : std::max<std::int64_t>(0, q - c.lookAhead);
        SAFEARRAY* out = CreateAudioArray(static_cast<LONG>(m * ch));
        if (!out)
            return E_OUTOFMEMORY;
        {
            CAudioArrayAccess result(out);
            // Aligns the detector with the end of the input. In the first buffer of that example
            // output frame 0 is driven by input frame 132; once m equals n the offset is 0.
            const std::int64_t t = (n - m) * ch;
            for (std::int64_t u = 0; u < m; ++u)
                StepFrame(c, m_detector.data() + t + u * ch, result.Data() + u * ch);
        }
        *ppsaOutput = out;
    }
    SendGauges();
    return S_OK;
}

// The withheld frames leave limited like every other: the detector reads silence past
// the end.
STDMETHODIMP CLimiterBase::GetEndOfStream(SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    {
        ScopedLock lock(this);
        // Before Initialize there is nothing to drain, and the caller gets a null array with
        // success.
        if (!m_ready)
            return S_OK;
        const int ch = m_channels;
        const Coefficients c = Prepare();
        const std::int32_t frames = m_queue.GetCount() / ch;
        SAFEARRAY* out = CreateAudioArray(frames * ch);
        if (!out)
            return E_OUTOFMEMORY;
        {
            CAudioArrayAccess result(out);
            const float silence[kMaxChannels] = {};
            for (std::int32_t u = 0; u < frames; ++u)
                StepFrame(c, silence, result.Data() + static_cast<std::ptrdiff_t>(u) * ch);
        }
        // The envelope and held peak stay as they are; only Reset clears those.
        m_queue.Clear();
        *ppsaOutput = out;
    }
    SendGauges();
    return S_OK;
}

void CLimiterBase::SendGauges()
{
    SendReports<ISLimiterPage>(IID_ISLimiterPage, m_gauges, [](ISLimiterPage* page, float f) { page->UpdateGauge(f); });
}

// ----- named parameters -----

namespace {

using Param = params::Param<SLimiterSettings>;
using params::Display;
using params::Precision;
using params::Scale;

float DbValue(float x) { return dynamics::Db(x, -30.0f, CLimiterBase::kThresholdFloor) / 30.0f + 1.0f; }
// Zero maps to true silence instead of the -30 dB (0.032) the formula would give; Prepare lifts a
// threshold of 0 to its floor. A value of 0.8 is -6 dB, about 0.5.
float LevelOfValue(double v) { return v == 0.0 ? 0.0f : static_cast<float>(std::pow(10.0, (v - 1.0) * 30.0 / 20.0)); }

// Out-of-range times would size the queue without bound or make the release
// unstable; levels above full scale have no meaning for a limiter.
const Param kParams[] = {
    {.name = u"Threshld", .label = u"dB", .offset = offsetof(SLimiterSettings, threshold), .scale = Scale::Decibel,
     .lo = -30.0, .floor = CLimiterBase::kThresholdFloor, .clampLo = 0.0, .clampHi = 1.0, .display = Display::Format,
     .format = "%2.1f",
     .hooks = {.get = [](const SLimiterSettings& b, int) { return DbValue(b.threshold); },
               .set = [](SLimiterSettings& b, int, float v) { b.threshold = LevelOfValue(v); }}},
    {.name = u"OutGain", .label = u"dB", .offset = offsetof(SLimiterSettings, outputGain), .scale = Scale::Decibel,
     .lo = -30.0, .floor = CLimiterBase::kThresholdFloor, .clampLo = 0.0, .clampHi = 1.0, .display = Display::Format,
     .format = "%2.1f",
     .hooks = {.get = [](const SLimiterSettings& b, int) { return DbValue(b.outputGain); },
               .set = [](SLimiterSettings& b, int, float v) { b.outputGain = LevelOfValue(v); }}},
    {.name = u"RelTime", .label = u"ms", .offset = offsetof(SLimiterSettings, release), .scale = Scale::Logarithmic,
     .precision = Precision::Double, .lo = 25.0, .hi = 4000.0, .unit = 1000.0, .clampLo = 0.025, .clampHi = 4.0,
     .display = Display::Format, .format = "%4.0f"},
    // Normalised over 1..10 ms in tenths of a millisecond, shown in milliseconds.
    {.name = u"LookAhd", .label = u"ms", .offset = offsetof(SLimiterSettings, lookAhead), .precision = Precision::Double,
     .lo = 10.0, .hi = 100.0, .unit = 10000.0, .clampLo = 0.001, .clampHi = 0.010,
     .hooks = {.display = [](const SLimiterSettings& b, int) {
         char buffer[32];
         // The block holds seconds, so 0.003 is shown as 3.0.
         std::snprintf(buffer, sizeof buffer, "%2.1f", static_cast<double>(1000.0f * b.lookAhead));
         return std::u16string(buffer, buffer + std::strlen(buffer));
     }}},
};

} // namespace

std::span<const Param> CLimiterBase::Params() { return kParams; }
