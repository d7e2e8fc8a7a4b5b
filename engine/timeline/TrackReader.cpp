#include "TrackReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Fades.h"
#include "LiveObjects.h"
#include "TimelineBlocks.h"
#include "win/endian.h"

namespace engine {

namespace {

// Floor modulo: a negative source position still lands inside the source.
std::int64_t FloorMod(std::int64_t p, std::int64_t len)
{
    const std::int64_t r = p % len;
    return r < 0 ? r + len : r;
}

struct SafeArrayOwner {
    SAFEARRAY* psa = nullptr;
    float* data = nullptr;
    explicit SafeArrayOwner(std::size_t count) : psa(SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count)))
    {
        if (psa && FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data))))
            data = nullptr;
    }
    ~SafeArrayOwner()
    {
        if (psa) {
            if (data)
                SafeArrayUnaccessData(psa);
            SafeArrayDestroy(psa);
        }
    }
    // The array unlocked, for a reader to fill; Relock before touching data again.
    SAFEARRAY* Unlocked()
    {
        if (data)
            SafeArrayUnaccessData(psa);
        data = nullptr;
        return psa;
    }
    void Relock() { SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)); }
};

// Reads k frames of c channels from q on, wrapping once at len.
HRESULT ReadSource(IAudioReader* reader, std::int64_t q, std::int64_t k, std::int64_t len, int c,
                   std::vector<float>* out)
{
    ULONGLONG h = 0;
    HRESULT hr = reader->OpenDevice(&h);
    if (FAILED(hr))
        return hr;
    out->assign(static_cast<std::size_t>(k * c), 0.0f);
    std::int64_t done = 0;
    std::int64_t from = q;
    while (SUCCEEDED(hr) && done < k) {
        const std::int64_t n = std::min(k - done, len - from);
        hr = reader->Seek(h, from);
        if (FAILED(hr))
            break;
        SafeArrayOwner part(static_cast<std::size_t>(n * c));
        if (!part.psa) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = reader->ReadAudio(h, part.Unlocked());
        part.Relock();
        if (FAILED(hr) || !part.data)
            break;
        // The reader had the array unlocked and may have resized it.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(part.psa, 1, &lo);
        SafeArrayGetUBound(part.psa, 1, &hi);
        if (static_cast<std::int64_t>(hi) - lo + 1 < n * c) {
            hr = E_UNEXPECTED;
            break;
        }
        std::memcpy(out->data() + done * c, part.data, static_cast<std::size_t>(n * c) * sizeof(float));
        done += n;
        from = 0;
    }
    reader->CloseDevice(h);
    return FAILED(hr) ? hr : S_OK;
}

// Reads a fixed-size settings block; false when it is missing (the default then stays) or when
// an earlier read failed.
template <std::size_t N> bool ReadBlock(IAbstractData* d, REFGUID g, std::uint8_t (&raw)[N], HRESULT* hr)
{
    if (FAILED(*hr))
        return false;
    const HRESULT r = d->GetData(g, raw, static_cast<LONG>(N));
    if (FAILED(r))
        *hr = r;
    return r == S_OK;
}

} // namespace

void ComputePanGains(const TrackPanSettings& pan, float g, int n, float* gains)
{
    const auto left = [](float x) { return std::min(1.0f, 1.0f - x); };
    const auto right = [](float x) { return std::min(1.0f, 1.0f + x); };
    const auto front = [](float y) { return std::min(1.0f, 1.0f + y); };
    const auto back = [](float y) { return std::min(1.0f, 1.0f - y); };
    const auto centre = [](float v) { return std::min(1.0f - v, 1.0f + v); };
    n = std::clamp(n, 0, kMaxTrackChannels);
    if (pan.channel != -1) {
        for (int j = 0; j < n; ++j)
            gains[j] = j == pan.channel ? 1.0f : 0.0f;
        return;
    }
    switch (n) {
    case 1: gains[0] = g; return;
    case 6:
    case 8:
        gains[0] = g * left(pan.x) * front(pan.y);
        gains[1] = g * right(pan.x) * front(pan.y);
        gains[2] = g * centre(pan.x);
        gains[3] = g;
        gains[4] = g * left(pan.x) * back(pan.y);
        gains[5] = g * right(pan.x) * back(pan.y);
        if (n == 8) {
            gains[6] = g * left(pan.x) * centre(pan.y);
            gains[7] = g * right(pan.x) * centre(pan.y);
        }
        return;
    default:
        for (int j = 0; j < n; ++j)
            gains[j] = g * (j % 2 == 0 ? left(pan.x) : right(pan.x));
        return;
    }
}

// The curve's value runs linearly from one point to the next, and the pan law is applied to
// each frame's value. Interpolating gains between segment ends instead would bend the pan
// law's corners differently for every block size, so a session would sound different
// depending on how it is read. Each frame's value is computed from its segment's start, not
// summed step by step, so long segments do not drift either.
void ApplyAutomationCurve(const CCurve& curve, float* block, int n, std::int64_t start, std::int64_t end)
{
    n = std::clamp(n, 0, kMaxTrackChannels);
    const bool volume = curve.type == GUID_VolumeCurve;
    const bool pan = curve.type == GUID_PanCurve;
    const auto& points = curve.Points();
    auto next = std::find_if(points.begin(), points.end(), [&](const CCurvePoint& p) { return p.position >= start; });
    std::int64_t segStart = start;
    float startValue = curve.GetValueAt(start);
    float gains[kMaxTrackChannels] = {};
    while (segStart < end) {
        std::int64_t segEnd;
        float endValue;
        if (next != points.end() && next->position < end) {
            segEnd = next->position;
            endValue = next->value;
            ++next;
        } else {
            segEnd = end;
            endValue = curve.GetValueAt(end);
        }
        if (segEnd > segStart) {
            const float m = static_cast<float>(segEnd - segStart);
            for (std::int64_t f = segStart; f < segEnd; ++f) {
                const float v = startValue + (endValue - startValue) * (static_cast<float>(f - segStart) / m);
                float* frame = block + (f - start) * n;
                if (volume) {
                    for (int j = 0; j < n; ++j)
                        frame[j] *= v;
                    continue;
                }
                TrackPanSettings s;
                (pan ? s.x : s.y) = 2.0f * v - 1.0f;
                ComputePanGains(s, 1.0f, n, gains);
                for (int j = 0; j < n; ++j)
                    frame[j] *= gains[j];
            }
        }
        startValue = endValue;
        segStart = std::max(segStart, segEnd);
    }
}

STDMETHODIMP CTrackReader::Attach(ITimelineTrack* pTrack)
{
    m_track = CComPtr<ITimelineTrack>(pTrack);
    return S_OK;
}

STDMETHODIMP CTrackReader::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    return S_OK;
}

STDMETHODIMP CTrackReader::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_rate;
    *pnChannels = m_channels;
    return S_OK;
}

STDMETHODIMP CTrackReader::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    *pnSamples = 0;
    if (!m_track)
        return E_FAIL;
    ULONGLONG h = 0;
    m_track->GetFirstHandle(&h);
    LONGLONG longest = 0;
    while (h != 0) {
        LONGLONG b = 0, e = 0;
        if (SUCCEEDED(m_track->GetClipBounds(h, &b, &e)))
            longest = std::max(longest, e);
        if (FAILED(m_track->GetNextHandle(&h)))
            break;
    }
    *pnSamples = longest;
    return S_OK;
}

// The gain arrays hold eight channels, so a session of more channels is refused here.
STDMETHODIMP CTrackReader::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    if (m_rate <= 0 || m_channels <= 0 || m_channels > kMaxTrackChannels)
        return E_FAIL;
    *pnHandle = m_handles.Add(Handle{});
    return S_OK;
}

STDMETHODIMP CTrackReader::Seek(ULONGLONG nHandle, LONGLONG nPosition)
{
    Handle h;
    if (!m_handles.Get(nHandle, &h))
        return E_INVALIDARG;
    h.position = nPosition;
    h.currentClip = 0;
    if (m_track) {
        ULONGLONG c = 0;
        m_track->GetFirstHandle(&c);
        while (c != 0) {
            LONGLONG b = 0, e = 0;
            m_track->GetClipBounds(c, &b, &e);
            if (!(b <= nPosition && e <= nPosition))
                break;
            if (FAILED(m_track->GetNextHandle(&c)))
                c = 0;
        }
        h.currentClip = c;
    }
    m_handles.Set(nHandle, h);
    return S_OK;
}

STDMETHODIMP CTrackReader::CloseDevice(ULONGLONG nHandle)
{
    Handle h;
    if (!m_handles.Get(nHandle, &h))
        return E_INVALIDARG;
    auto data = CComQIPtr<IAbstractData>(m_track);
    if (!data)
        return E_FAIL;
    std::uint8_t meter[16] = {};
    for (int i = 0; i < 8; ++i)
        meter[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(h.position) >> (8 * i));
    data->SetData(GUID_TrackMeter, meter, sizeof meter);
    m_handles.Remove(nHandle);
    return S_OK;
}

HRESULT CTrackReader::MixClipSegment(float* out, ITimelineSource* source, std::int64_t p, std::int64_t k,
                                     std::int64_t s, std::int64_t L, Fade fade, std::int16_t shape, const float* gains)
{
    if (!source)
        return E_INVALIDARG;
    if (k <= 0)
        return S_FALSE;
    CComPtr<IAudioSource> audio = CComQIPtr<IAudioSource>(source);
    CComPtr<IUnknown> unk;
    if (!audio || FAILED(audio->GetReader(&unk)) || !unk)
        return E_FAIL;
    auto reader = CComQIPtr<IAudioReader>(unk);
    if (!reader)
        return E_FAIL;
    LONG rate = 0;
    SHORT c = 0;
    HRESULT hr = reader->GetFormat(&rate, &c);
    if (FAILED(hr))
        return hr;
    LONGLONG len = 0;
    hr = reader->GetSampleCount(&len);
    if (FAILED(hr))
        return hr;
    if (len <= 0 || c <= 0)
        return S_FALSE;
    std::vector<float> src;
    hr = ReadSource(reader.p, FloorMod(p, len), k, len, c, &src);
    if (FAILED(hr))
        return hr;
    if (fade != Fade::None && L > 0) {
        const auto mapper = CreateTransitionMapper(shape);
        for (std::int64_t i = std::max<std::int64_t>(s, 0); i < std::min(s + L, k); ++i) {
            const float x = static_cast<float>(i - s) / static_cast<float>(L);
            const float g = fade == Fade::In ? mapper->MapFadeIn(x) : mapper->MapFadeOut(x);
            for (int ch = 0; ch < c; ++ch)
                src[static_cast<std::size_t>(i * c + ch)] *= g;
        }
    }
    const int n = m_channels;
    for (std::int64_t i = 0; i < k; ++i)
        for (int j = 0; j < n; ++j)
            out[i * n + j] += src[static_cast<std::size_t>(i * c + j % c)] * gains[j];
    return S_OK;
}

STDMETHODIMP CTrackReader::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    Handle h;
    if (!m_handles.Get(nHandle, &h))
        return E_INVALIDARG;
    // SetFormat may come after OpenDevice; the gain arrays and the frame count rest on 1 to 8
    // channels, so the format is checked again for every block.
    if (m_channels <= 0 || m_channels > kMaxTrackChannels)
        return E_FAIL;
    com::AudioBlockView block(psaAudioData);
    if (FAILED(block.Status()))
        return block.Status();
    if (!m_track)
        return E_FAIL;
    CComPtr<IUnknown> parent;
    m_track->GetParent(&parent);
    auto timeline = CComQIPtr<ITimeline>(parent);
    auto trackData = CComQIPtr<IAbstractData>(m_track);
    auto timelineData = CComQIPtr<IAbstractData>(parent);
    if (!timeline || !trackData || !timelineData)
        return E_FAIL;

    HRESULT hr = S_OK;
    std::uint64_t soloToken = 0;
    bool muted = false;
    float volume = 1.0f;
    TrackPanSettings pan;
    std::uint8_t soloRaw[kSoloBlockSize] = {}, muteRaw[1] = {}, volumeRaw[4] = {}, panRaw[12] = {};
    if (ReadBlock(timelineData.p, GUID_TimelineSolo, soloRaw, &hr))
        soloToken = win::ReadLE64(soloRaw);
    if (ReadBlock(trackData.p, GUID_TrackMute, muteRaw, &hr))
        muted = muteRaw[0] != 0;
    if (ReadBlock(trackData.p, GUID_TrackVolume, volumeRaw, &hr))
        volume = win::ReadLEFloat(volumeRaw);
    if (ReadBlock(trackData.p, GUID_TrackPan, panRaw, &hr))
        pan = {win::ReadLEFloat(panRaw), win::ReadLEFloat(panRaw + 4),
               static_cast<std::int16_t>(win::ReadLE16(panRaw + 8))};
    if (FAILED(hr))
        return hr;

    std::vector<std::unique_ptr<CCurve>> curves;
    for (const GUID& g : {GUID_VolumeCurve, GUID_PanCurve, GUID_SurroundCurve}) {
        LONG size = 0;
        if (FAILED(trackData->GetDataSize(g, &size)) || size < 1)
            continue;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (trackData->GetData(g, bytes.data(), size) != S_OK)
            continue;
        CMemoryStream stream;
        stream.Assign(bytes.data(), size);
        auto curve = std::make_unique<CCurve>();
        curve->type = g;
        curve->Load(stream); // a damaged block keeps the points it holds
        curves.push_back(std::move(curve));
    }

    const int n = m_channels;
    float* out = block.Data();
    const std::int64_t frames = static_cast<std::int64_t>(block.Count()) / n;
    const std::int64_t start = h.position, end = start + frames;

    // A solo token that names no live object is a solo of a track that has gone: no solo.
    bool sounding = !muted;
    if (soloToken != 0) {
        CComPtr<IUnknown> soloed = ResolveLiveObject(soloToken);
        if (soloed) {
            CComPtr<IUnknown> self; // the track's identity, which its token was taken from
            (void)m_track->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
            sounding = soloed.p == self.p;
        }
    }

    std::fill(out, out + block.Count(), 0.0f);
    if (sounding) {
        float gains[kMaxTrackChannels] = {};
        ComputePanGains(pan, volume, n, gains);
        if (h.currentClip == 0)
            m_track->GetFirstHandle(&h.currentClip);
        std::int64_t cursor = start;
        while (cursor < end) {
            LONGLONG cb = end, ce = end;
            if (h.currentClip != 0 && FAILED(m_track->GetClipBounds(h.currentClip, &cb, &ce))) {
                // The clip has gone from the track: walk again from its first clip.
                m_track->GetFirstHandle(&h.currentClip);
                cb = ce = end;
                if (h.currentClip != 0 && FAILED(m_track->GetClipBounds(h.currentClip, &cb, &ce)))
                    h.currentClip = 0;
            }
            if (std::min<std::int64_t>(cb, end) > cursor)
                cursor = std::min<std::int64_t>(cb, end);
            if (cursor >= end || h.currentClip == 0)
                break;
            const std::int64_t P = std::max<std::int64_t>(cursor, cb), U = std::min<std::int64_t>(ce, end);
            ULONGLONG next = h.currentClip;
            if (FAILED(m_track->GetNextHandle(&next)))
                next = 0;
            if (U > P) {
                CComPtr<ITimelineSource> source;
                LONGLONG offset = 0;
                m_track->GetClipSource(h.currentClip, &source);
                m_track->GetClipStartOffset(h.currentClip, &offset);
                LONGLONG nb = 0, ne = 0;
                std::int64_t ob = 0, L = 0, qb = 0, qe = 0;
                if (next != 0 && SUCCEEDED(m_track->GetClipBounds(next, &nb, &ne))) {
                    ob = std::min<std::int64_t>(nb, ce);
                    L = ce - ob;
                    qb = std::max(ob, cursor);
                    qe = std::min<std::int64_t>(ce, end);
                }
                float* at = out + (P - start) * n;
                if (qe <= qb) {
                    MixClipSegment(at, source.p, offset + (P - cb), U - P, 0, 0, Fade::None, 0, gains);
                } else {
                    CComPtr<ITimelineSource> nextSource;
                    LONGLONG nextOffset = 0;
                    hr = m_track->GetClipSource(next, &nextSource);
                    if (SUCCEEDED(hr))
                        hr = m_track->GetClipStartOffset(next, &nextOffset);
                    if (FAILED(hr))
                        return hr;
                    auto nextData = CComQIPtr<IAbstractData>(nextSource);
                    if (!nextData)
                        return E_FAIL;
                    std::uint8_t shapeRaw[2] = {};
                    nextData->GetData(GUID_TransitionShape, shapeRaw, 2);
                    const auto shape = static_cast<std::int16_t>(win::ReadLE16(shapeRaw));
                    MixClipSegment(at, source.p, offset + (P - cb), U - P, ob - P, L, Fade::Out, shape, gains);
                    MixClipSegment(out + (qb - start) * n, nextSource.p, nextOffset + (qb - nb), qe - qb, ob - qb, L,
                                   Fade::In, shape, gains);
                }
                cursor += U - P;
            }
            if (ce <= end)
                h.currentClip = next;
        }
        for (const auto& curve : curves)
            ApplyAutomationCurve(*curve, out, n, start, end);
    }
    h.position = end;

    float peak = 0.0f;
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames * n); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    std::uint8_t hold = 0;
    trackData->GetData(GUID_TrackMeterHold, &hold, 1);
    if (hold == 0) {
        std::uint8_t meter[16] = {};
        for (int i = 0; i < 8; ++i)
            meter[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(start) >> (8 * i));
        const auto bits = std::bit_cast<std::uint32_t>(peak);
        for (int i = 0; i < 4; ++i)
            meter[8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        trackData->SetData(GUID_TrackMeter, meter, sizeof meter);
    }
    m_handles.Set(nHandle, h);
    return S_OK;
}

} // namespace engine
