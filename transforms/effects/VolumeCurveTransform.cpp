/*
 * Multiplies the audio by a piecewise linear envelope whose points are given as fractions of the
 * section. Transform keeps a running level and adds an increment per frame; when the position
 * meets the segment's end, NextSegment loads the next point and works out a new increment.
 * Position, level and segment limits persist between calls, so a segment can span many blocks. The
 * points themselves are read under the lock, because SetParameters or UsePreset may replace them
 * meanwhile.
 */
#include "VolumeCurveTransform.h"

#include <limits>

namespace {
std::int64_t FrameOf(float x, std::int64_t length)
{
    // From the exact length: a float length would place the last point before the end
    // of a section longer than 2^24 frames.
    const long double v = static_cast<long double>(x) * static_cast<long double>(length);
    // NaN fails v == v. The limits lie just inside the 64-bit range, since converting a value
    // outside it is undefined.
    if (!(v == v) || v <= -9.2e18L)
        return std::numeric_limits<std::int64_t>::min();
    if (v >= 9.2e18L)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// Level change per frame: from 0 to 0.5 over 4800 frames is about 0.000104. Two points on the same
// frame give 0 instead of a division by zero.
float Slope(float from, float to, std::int64_t start, std::int64_t end)
{
    if (end == start)
        return 0.0f;
    return static_cast<float>((static_cast<long double>(to) - from) / static_cast<long double>(end - start));
}
} // namespace

HRESULT CVolumeCurveTransform::FinalConstruct()
{
    std::memset(&m_block, 0, sizeof m_block);
    UsePreset(0);
    for (UINT id : {126u, 327u, 328u, 329u})
        m_presetNames.emplace_back(effects::String(id));
    return S_OK;
}

bool CVolumeCurveTransform::Accept(const VolumeCurveBlock& b)
{
    // Each point is two floats, so a count of 4 checks the first 8. Points beyond the count are
    // not checked, as playback does not use them.
    return effects::FloatRunFinite(b.points, 0, 2 * static_cast<std::size_t>(UsedPoints(b.count)));
}

VolumeCurveBlock CVolumeCurveTransform::Snapshot()
{
    VolumeCurveBlock copy = LockedBlock();
    copy.reserved = 0;
    // A preset writes only its own points, so a longer earlier curve can leave values behind them.
    // They are cleared in the copy, not in the held block.
    for (int i = UsedPoints(copy.count); i < kMaxPoints; ++i)
        copy.points[i][0] = copy.points[i][1] = 0.0f;
    return copy;
}

STDMETHODIMP CVolumeCurveTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    CBaseTransform::Initialize(nSamplesPerSec, nChannels);
    Reset();
    return nChannels == 2 ? S_OK : E_FAIL;
}

STDMETHODIMP CVolumeCurveTransform::Reset()
{
    // Position 0 is what makes the next Transform load the first segment again.
    m_position = 0;
    m_next = 0;
    return S_OK;
}

STDMETHODIMP CVolumeCurveTransform::SetParameters(BYTE* pParameters) { return StoreBlock(pParameters, Accept); }

STDMETHODIMP CVolumeCurveTransform::ReadFromStream(IStream* pStream) { return LoadBlock(pStream, Accept); }

STDMETHODIMP CVolumeCurveTransform::UsePreset(LONG index)
{
    struct Preset {
        std::int16_t count;
        float points[4][2];
    };
    static const Preset kPresets[] = {
        {2, {{0.0f, 0.5f}, {1.0f, 0.5f}}},
        {2, {{0.0f, 0.0f}, {1.0f, 0.5f}}},
        {2, {{0.0f, 0.5f}, {1.0f, 0.0f}}},
        {4, {{0.0f, 0.0f}, {0.1f, 0.5f}, {0.9f, 0.5f}, {1.0f, 0.0f}}},
    };
    // Any other index keeps the curve, but the pages are notified all the same.
    if (index >= 0 && index < 4) {
        const Preset& p = kPresets[index];
        Lock();
        m_block.count = p.count;
        for (int i = 0; i < p.count; ++i) {
            m_block.points[i][0] = p.points[i][0];
            m_block.points[i][1] = p.points[i][1];
        }
        Unlock();
    }
    NotifyPages();
    return S_OK;
}

void CVolumeCurveTransform::NextSegment(std::int64_t length)
{
    m_segmentStart = m_segmentEnd;
    Lock();
    const int n = UsedPoints(m_block.count);
    // The count may have shrunk since the last segment: with m_next = 3 and a new count of 2, the
    // clamp picks point 1.
    const int current = std::min(m_next, n - 1);
    // Taking the level from the point drops the rounding error gathered by the per-frame
    // additions.
    m_gain = m_block.points[current][1];
    ++m_next;
    if (m_next < n) {
        const float x = m_block.points[m_next][0];
        const float y = m_block.points[m_next][1];
        Unlock();
        // In the four-point preset with 48000 frames, the segment starting at frame 4800 ends at
        // 43199, because 0.9f is slightly below 0.9 and FrameOf truncates.
        m_segmentEnd = FrameOf(x, length);
        m_increment = Slope(m_gain, y, m_segmentStart, m_segmentEnd);
    } else {
        Unlock();
        // Past the last point: hold its level until the section ends.
        m_next = n;
        // An end that the position does not reach stops the loop in Transform from asking for
        // further segments.
        m_segmentEnd = std::numeric_limits<std::int64_t>::max();
        m_increment = 0.0f;
    }
}

STDMETHODIMP CVolumeCurveTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    // Without a section there is nothing to lay the gain over: the audio passes unchanged.
    std::int64_t length = 0;
    HRESULT answer = S_OK;
    if (AnswerOutsideSection(psaInput, ppsaOutput, length, answer))
        return answer;
    const int channels = m_channels;
    bool first = true;
    return effects::ForEachFrame(psaInput, channels, [&](float* frame) {
        if (first) {
            first = false;
            if (m_position == 0) {
                Lock();
                // Points 0 and 1 can be read without looking at the count, since UsedPoints is at
                // least 2. Setting m_next to 1 below names the point where this segment ends.
                const float x0 = m_block.points[0][0], y0 = m_block.points[0][1];
                const float x1 = m_block.points[1][0], y1 = m_block.points[1][1];
                Unlock();
                m_segmentStart = FrameOf(x0, length);
                m_gain = y0;
                m_segmentEnd = FrameOf(x1, length);
                m_next = 1;
                m_increment = Slope(y0, y1, m_segmentStart, m_segmentEnd);
            }
        }
        // A loop, because points on the same frame make empty segments that are passed at once, so
        // the level jumps to the last of them.
        while (m_position == m_segmentEnd)
            NextSegment(length);
        // A level of 0.5 is unity gain.
        const float g = m_gain * 2.0f;
        for (int c = 0; c < channels; ++c)
            frame[c] *= g;
        ++m_position;
        m_gain += m_increment;
        if (m_position >= length)
            m_position = 0;
    });
}
