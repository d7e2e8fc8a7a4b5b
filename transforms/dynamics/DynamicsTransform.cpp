/*
 * Scales blocks of float samples in place with two level processors built on the same idea: a
 * follower turns each frame into a level, a curve on the normalised dB axis maps that level to an
 * output level, and one gain for the whole frame is the ratio of the two. CSDynamicsTransform
 * follows the peak over the channels itself and looks the level up in a prebuilt curve with
 * rounded corners. CDynamicsTransform feeds the channel sum to a CMeasureRMS and a low-pass filter
 * and reads the straight polyline directly from its block. Settings and follower state share the
 * transform's lock, and both process only once Initialize has set m_ready.
 */
#include "DynamicsTransform.h"

#include "DynamicsSupport.h"

#include <algorithm>
#include <cmath>

namespace {

// The order matches the rows in Preset, so a name and its settings share an index.
constexpr UINT kPresetIds[CSDynamicsTransform::kPresetCount] = {126, 269, 160, 270, 161, 162, 163};
constexpr UINT kOlderPresetIds[CDynamicsTransform::kPresetCount] = {126, 160, 161, 162, 163};
constexpr float kOffset = -6.3095734e-20f; // -10^-19.2 against denormal envelopes

// 1 - 10^(-3 / (seconds x rate)): the share of a step a follower covers per frame
// so that 60 dB of it remain after the time.
float Coefficient(float seconds, LONG rate)
{
    // The power lies very close to 1, so the subtraction is done in double to keep its digits. For
    // 0.05 s at 48000 Hz it is 1 - 10^(-3 / 2400), about 0.00287.
    return static_cast<float>(1.0 - std::pow(10.0, -3.0 / (static_cast<double>(seconds) * rate)));
}

// The gain that takes a level (linear) to the curve's output for it.
template <class Curve> float GainFor(float level, Curve&& curve)
{
    // Levels at or below the floor are read as -100 dB, the bottom of the curve's axis, which also
    // keeps zero away from the logarithm.
    const float in = level > dynamics::kLevelFloor ? 20.0f * std::log10(level) : -100.0f;
    // Dividing by at least the floor keeps the gain bounded for tiny levels. For example, level
    // 1.0 reads as 0 dB; a curve ending at y = 0.9 gives -10 dB and so a gain of about 0.316.
    return std::pow(10.0f, curve(in) / 20.0f) / std::max(level, dynamics::kLevelFloor);
}

// Damaged samples (NaN, infinities) leave as silence and reach no detector.
inline float Clean(float& s)
{
    // The sample is overwritten through the reference, so detector and output both see the zero. A
    // NaN let into a recursive follower would stay in its state for good.
    if (!std::isfinite(s))
        s = 0.0f;
    return s;
}

} // namespace

// ===== CSDynamicsTransform =====

SDynamicsSettings CSDynamicsTransform::Preset(int index)
{
    struct Row {
        // With n = 2 the third point is still copied into the block, but the curve ignores it
        // because count ends before it.
        int n;
        float x1, y1, r1, x2, y2;
        float attack, release;
    };
    // Three-point presets: (0, 0), (x1, y1) with radius r1, (x2, y2).
    static const Row kRows[kPresetCount] = {
        {2, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.05f, 0.2f},  {3, 0.8f, 0.8f, 0.2f, 1.0f, 0.9f, 0.05f, 0.2f},
        {3, 0.8f, 0.8f, 0.0f, 1.0f, 0.9f, 0.05f, 0.2f},  {3, 0.8f, 0.8f, 0.2f, 1.0f, 0.85f, 0.05f, 0.2f},
        {3, 0.8f, 0.8f, 0.0f, 1.0f, 0.85f, 0.05f, 0.2f}, {3, 0.88f, 0.88f, 0.0f, 1.0f, 0.88f, 0.001f, 0.5f},
        {3, 0.8f, 0.7f, 0.3f, 1.0f, 1.0f, 0.1f, 0.05f},
    };
    // Zeroing supplies the first point, (0, 0) with radius 0, which the rows leave out.
    SDynamicsSettings b{};
    // An index outside the table takes the nearest row here; PresetFor turns such an index away
    // before it gets this far.
    const Row& row = kRows[std::clamp(index, 0, kPresetCount - 1)];
    b.attack = row.attack;
    b.release = row.release;
    b.count = static_cast<std::int16_t>(row.n);
    b.x[1] = row.x1;
    b.y[1] = row.y1;
    b.r[1] = row.r1;
    b.x[2] = row.x2;
    b.y[2] = row.y2;
    return b;
}

std::optional<SDynamicsSettings> CSDynamicsTransform::PresetFor(LONG index)
{
    if (index < 0 || index >= kPresetCount)
        return std::nullopt;
    return Preset(static_cast<int>(index));
}

std::vector<dynamics_curve::Vertex> CSDynamicsTransform::CurveOf(const SDynamicsSettings& b)
{
    // Two points give a curve of 2 vertices; three points have one inner corner and give 2 + 30 =
    // 32.
    return dynamics_curve::Build(b.count, b.x, b.y, b.r);
}

HRESULT CSDynamicsTransform::FinalConstruct()
{
    m_block = Preset(0);
    // The curve is derived from the block, so the block has to be filled first.
    m_curve = CurveOf(m_block);
    for (UINT id : kPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    m_random.Seed(1);
    return S_OK;
}

STDMETHODIMP CSDynamicsTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    {
        ScopedLock lock(this);
        // The format changes below happen outside this lock, so a Transform arriving in between
        // must find the processor not ready. A rejected format returns earlier and leaves the
        // current state alone.
        m_ready = false;
    }
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    NotifyPages();
    {
        ScopedLock lock(this);
        m_ready = true;
    }
    // Reset takes the lock itself and derives the gauge interval from the sample rate, so it comes
    // last and outside the scope above.
    return Reset();
}

STDMETHODIMP CSDynamicsTransform::Reset()
{
    {
        ScopedLock lock(this);
        // The follower starts at full scale, so a pass opens with the curve's gain for 0 dB and
        // then releases towards the actual level.
        m_envelope = 1.0f;
        m_gaugeCounter = 0;
        // About 15 gauge reports per second: 3200 frames apart at 48000 Hz. The minimum of 1 keeps
        // the modulo in Transform from dividing by zero.
        m_gaugeInterval = std::max<std::int32_t>(1, m_sampleRate / 15);
        // The same seed gives each pass the same sequence of offsets, so equal input gives equal
        // output.
        m_random.Seed(1);
        // Reports still waiting are replaced by a single unity gain.
        m_gauges.assign(1, 1.0f);
    }
    SendGauges();
    return S_OK;
}

STDMETHODIMP CSDynamicsTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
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
        // Both coefficients are worked out anew per block, so changed times take effect with the
        // next one.
        const float aA = Coefficient(m_block.attack, m_sampleRate);
        const float aR = Coefficient(m_block.release, m_sampleRate);
        const auto curve = [this](float db) { return dynamics_curve::Lookup(m_curve, db); };
        // Whole frames only: a partial last frame is left as it is.
        const LONG frames = access->Count() / ch;
        float* s = access->Data();
        for (LONG f = 0; f < frames; ++f, s += ch) {
            const float offset = m_random.Next() > 16383 ? kOffset : 0.0f;
            // The offset goes into the detector's reading only, not into the sample.
            float level = std::fabs(Clean(s[0]) + offset);
            // The loudest channel sets the level and one gain serves the frame, which preserves
            // the balance between channels. This pass also cleans every sample before the gain is
            // applied.
            for (int j = 1; j < ch; ++j)
                level = std::max(level, std::fabs(Clean(s[j])));
            const float a = m_envelope < level ? aA : aR;
            // A one-pole step towards the level. After full scale, silence with a release of 0.2 s
            // at 48000 Hz brings the envelope to 0.001 in 9600 frames.
            m_envelope = m_envelope * (1.0f - a) + level * a;
            float g = 1.0f;
            if (m_envelope > 0.0f) {
                g = GainFor(m_envelope, curve);
                for (int j = 0; j < ch; ++j)
                    s[j] *= g;
            }
            // The counter runs on across blocks, so the spacing of reports does not depend on
            // block size; the first frame after Reset reports at once.
            if (m_gaugeCounter == 0)
                m_gauges.push_back(g);
            m_gaugeCounter = (m_gaugeCounter + 1) % m_gaugeInterval;
        }
    }
    SendGauges();
    return S_OK;
}

void CSDynamicsTransform::SendGauges()
{
    SendReports<ISDynamicsPage>(IID_ISDynamicsPage, m_gauges,
                                [](ISDynamicsPage* page, float f) { page->UpdateGauge(f); });
}

// ----- named parameters -----

namespace {

using Param = params::Param<SDynamicsSettings>;
using params::Display;
using params::Field;
using params::Precision;
using params::Scale;

// Only the times have names, labels and display texts. Times outside the controls'
// ranges would make the followers jump or never move; counts index the point
// arrays; levels and radii beyond the graph's make gains of no use.
const Param kParams[] = {
    {.name = u"AtckTime", .label = u"ms", .offset = offsetof(SDynamicsSettings, attack), .scale = Scale::Logarithmic,
     .precision = Precision::Double, .lo = 1.0, .hi = 2000.0, .unit = 1000.0, .clampLo = 0.001, .clampHi = 2.0,
     .display = Display::Format, .format = "%4.0f"},
    {.name = u"RelTime", .label = u"ms", .offset = offsetof(SDynamicsSettings, release), .scale = Scale::Logarithmic,
     .precision = Precision::Double, .lo = 10.0, .hi = 4000.0, .unit = 1000.0, .clampLo = 0.01, .clampHi = 4.0,
     .display = Display::Format, .format = "%4.0f"},
    {.offset = offsetof(SDynamicsSettings, count), .field = Field::Int16, .scale = Scale::Stepped,
     .lo = dynamics_curve::kMinPoints, .hi = dynamics_curve::kMaxPoints, .clampLo = dynamics_curve::kMinPoints,
     .clampHi = dynamics_curve::kMaxPoints},
    {.count = 32, .offset = offsetof(SDynamicsSettings, x), .clampLo = 0.0, .clampHi = dynamics::kMaxLevel},
    {.count = 32, .offset = offsetof(SDynamicsSettings, y), .clampLo = 0.0, .clampHi = dynamics::kMaxLevel},
    // A radius of 0.3 reads as 1.
    {.count = 32, .offset = offsetof(SDynamicsSettings, r), .lo = 0.0, .hi = 30.0, .unit = 100.0, .clampLo = 0.0,
     .clampHi = dynamics::kMaxRadius,
     .hooks = {.set = [](SDynamicsSettings& b, int k, float v) { b.r[k] = 0.3f * v; }}},
};

} // namespace

std::span<const Param> CSDynamicsTransform::Params() { return kParams; }

// ===== CDynamicsTransform =====

void CDynamicsTransform::ApplyPreset(int index, DynamicsSettings& b)
{
    // The times are set before the index is checked, so an index outside the table still restores
    // them while the points stay as they were.
    b.attack = 0.05f;
    b.release = 0.2f;
    struct Row {
        int n;
        float x1, y1, x2, y2;
    };
    static const Row kRows[kPresetCount] = {
        {2, 1.0f, 1.0f, 0.0f, 0.0f},    {3, 0.8f, 0.8f, 1.0f, 0.9f}, {3, 0.8f, 0.8f, 1.0f, 0.85f},
        {3, 0.88f, 0.88f, 1.0f, 0.88f}, {3, 0.8f, 0.7f, 1.0f, 1.0f},
    };
    if (index < 0 || index >= kPresetCount)
        return;
    const Row& row = kRows[index];
    b.count = static_cast<std::int16_t>(row.n);
    b.points[0][0] = 0.0f;
    b.points[0][1] = 0.0f;
    b.points[1][0] = row.x1;
    b.points[1][1] = row.y1;
    // A two-point preset leaves the third point untouched, since count already excludes it.
    if (row.n == 3) {
        b.points[2][0] = row.x2;
        b.points[2][1] = row.y2;
    }
    // The row that holds everything above about -12 dB at that level has its own, slower release.
    if (index == 3) {
        b.attack = 0.03f;
        b.release = 1.0f;
    }
}

bool CDynamicsTransform::Accept(const DynamicsSettings& b)
{
    // Finiteness has to be checked before Clamped, because std::clamp lets a NaN through. The
    // count is an integer and is only limited there.
    return effects::FloatRunFinite(&b, 0, 2) && effects::FloatRunFinite(&b, offsetof(DynamicsSettings, points), 64);
}

DynamicsSettings CDynamicsTransform::Clamped(const DynamicsSettings& in)
{
    DynamicsSettings b = in;
    b.attack = std::clamp(b.attack, 0.001f, 2.0f);
    b.release = std::clamp(b.release, 0.025f, 4.0f);
    // Transform uses the count to index the 32 point pairs, so it must be in range before the
    // block is stored.
    b.count = std::clamp<std::int16_t>(b.count, dynamics_curve::kMinPoints, dynamics_curve::kMaxPoints);
    for (auto& p : b.points)
        for (float& v : p)
            v = std::clamp(v, 0.0f, dynamics::kMaxLevel);
    return b;
}

HRESULT CDynamicsTransform::FinalConstruct()
{
    m_block = DynamicsSettings{};
    ApplyPreset(0, m_block);
    // SetParameters and Reset use the follower without a null check, so it has to exist from here
    // on.
    m_follower = std::make_unique<CMeasureRMS>();
    for (UINT id : kOlderPresetIds)
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

DynamicsSettings CDynamicsTransform::Snapshot()
{
    ScopedLock lock(this);
    return m_block;
}

STDMETHODIMP CDynamicsTransform::SetParameters(BYTE* pParameters)
{
    if (!pParameters)
        return E_POINTER;
    const DynamicsSettings b = FromBytes(pParameters);
    // The check runs on a local copy, so a refused block leaves the current settings as they are.
    if (!Accept(b))
        return E_INVALIDARG;
    ScopedLock lock(this);
    m_block = Clamped(b);
    m_follower->SetTimes(m_block.attack, m_block.release);
    return S_OK;
}

// The follower takes the loaded times at the next Initialize or SetParameters.
STDMETHODIMP CDynamicsTransform::ReadFromStream(IStream* pStream)
{
    return LoadBlock(pStream, Accept, [this](const DynamicsSettings& b) {
        ScopedLock lock(this);
        // Points and count act from the next Transform on, which reads them straight from the
        // block.
        m_block = Clamped(b);
        return S_OK;
    });
}

STDMETHODIMP CDynamicsTransform::UsePreset(LONG index)
{
    {
        ScopedLock lock(this);
        // Limiting to one step beyond either end keeps an invalid index invalid, so ApplyPreset
        // loads no points for it.
        ApplyPreset(static_cast<int>(std::clamp<LONG>(index, -1, kPresetCount)), m_block);
    }
    NotifyPages();
    return S_OK;
}

STDMETHODIMP CDynamicsTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!dynamics::FormatAccepted(nSamplesPerSec, nChannels, kMaxChannels))
        return E_INVALIDARG;
    {
        ScopedLock lock(this);
        m_ready = false;
    }
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    NotifyPages();
    ScopedLock lock(this);
    // Follower and filter are configured under the same lock that sets m_ready, so no block runs
    // with half of the new format.
    m_follower->SetSampleRate(nSamplesPerSec);
    m_follower->SetTimes(m_block.attack, m_block.release);
    m_smoothing.SetSampleRate(nSamplesPerSec);
    m_smoothing.SetFilter(CIIR2Filter::LowPass, 50.0f, 0.0f, 1.0f);
    m_ready = true;
    return S_OK;
}

STDMETHODIMP CDynamicsTransform::Reset()
{
    ScopedLock lock(this);
    m_follower->SetLevel(1.0f);
    m_smoothing.Reset();
    return S_OK;
}

STDMETHODIMP CDynamicsTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    ScopedLock lock(this);
    std::optional<CAudioArrayAccess> access;
    HRESULT hr;
    if (AnswerUnprocessed(psaInput, ppsaOutput, m_ready, access, hr))
        return hr;
    const int ch = m_channels;
    const int n = m_block.count;
    // The pairs lie one after another as x, y, as LookupPolyline expects; the lock held for the
    // whole block keeps them from changing underneath.
    const float* points = &m_block.points[0][0];
    const auto curve = [n, points](float db) { return dynamics_curve::LookupPolyline(n, points, db); };
    const LONG frames = access->Count() / ch;
    float* s = access->Data();
    for (LONG f = 0; f < frames; ++f, s += ch) {
        float sum = 0.0f;
        // The detector gets the plain sum, not the mean: two channels at 0.5 count as 1.0.
        for (int j = 0; j < ch; ++j)
            sum += Clean(s[j]);
        const float level = m_smoothing.Process(m_follower->Process(sum, 0));
        // The frame passes unscaled when the smoothed level is zero or negative.
        if (level > 0.0f) {
            const float g = GainFor(level, curve);
            for (int j = 0; j < ch; ++j)
                s[j] *= g;
        }
    }
    return S_OK;
}
