/*
 * Turns one timeline track into blocks of interleaved float samples. ReadAudio takes one constant
 * compiled state of the clips and settings from Compiled(), which builds it anew when the model
 * generation has moved. It then walks the clips from the handle's current one, lets MixClipSegment
 * add their source audio with gains and crossfades, and runs the automation curves over the sum.
 * Position, current clip, scratch buffers and open source handles belong to each read handle,
 * while the compiled state belongs to the reader. A track must be attached and a usable format set
 * before audio can be read.
 */
#include "TrackReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Fades.h"
#include "ClientData.h"
#include "LiveObjects.h"
#include "Timeline.h"
#include "TimelineBlocks.h"
#include "win/endian.h"

namespace engine {

namespace {

// Floor modulo: a negative source position still lands inside the source.
std::int64_t FloorMod(std::int64_t p, std::int64_t len)
{
    // The % operator takes the sign of p: p = -3 with len = 10 gives r = -3 and the result 7. len
    // must be above zero, which MixClipSegment checks before it calls.
    const std::int64_t r = p % len;
    return r < 0 ? r + len : r;
}

// Reads k frames of c channels from q on, wrapping once at len, into h.src through the
// handle's own open handle on the reader (opened on first use).
[[nodiscard]] HRESULT ReadSource(TrackReadHandle& h, IAudioReader* reader, std::int64_t q, std::int64_t k,
                                 std::int64_t len, int c)
{
    // The search goes by reader pointer, so clips that share a reader also share one open handle.
    // That works because every part below seeks before it reads.
    auto open = std::find_if(h.sources.begin(), h.sources.end(),
                             [&](const TrackReadHandle::SourceHandle& s) { return s.reader.p == reader; });
    if (open == h.sources.end()) {
        ULONGLONG handle = 0;
        const HRESULT hr = reader->OpenDevice(&handle);
        if (FAILED(hr))
            return hr;
        // The stored CComPtr holds a reference until CloseHandle, so the reader outlives a clip
        // that leaves the track while its handle is open.
        h.sources.push_back({CComPtr<IAudioReader>(reader), handle});
        open = std::prev(h.sources.end());
    }
    // Starting from zeros matters when a reader succeeds but hands back no data: the loop stops,
    // the call still succeeds and the frames not reached stay silent.
    h.src.assign(static_cast<std::size_t>(k * c), 0.0f);
    HRESULT hr = S_OK;
    std::int64_t done = 0;
    std::int64_t from = q;
    // Each pass reads at most to the end of the source and the next goes on at frame 0. With len =
    // 100, q = 90 and k = 250 the parts are 10, 100, 100 and 40 frames. q has to lie in 0 to len -
    // 1, or n could drop to zero or below.
    while (SUCCEEDED(hr) && done < k) {
        const std::int64_t n = std::min(k - done, len - from);
        hr = reader->Seek(open->handle, from);
        if (FAILED(hr))
            break;
        const auto count = static_cast<std::size_t>(n * c);
        SAFEARRAY* part = h.part.Array(count);
        if (!part) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // What the reader leaves unwritten reads as silence.
        std::fill(h.part.Data(), h.part.Data() + count, 0.0f);
        hr = reader->ReadAudio(open->handle, part);
        if (FAILED(hr) || !h.part.Data())
            break;
        // The reader may have resized the array.
        if (h.part.Count() < count) {
            // The copy below takes count floats, so a smaller array has to end the read here.
            hr = E_UNEXPECTED;
            break;
        }
        std::memcpy(h.src.data() + done * c, h.part.Data(), count * sizeof(float));
        done += n;
        from = 0;
    }
    return FAILED(hr) ? hr : S_OK;
}

// The fade curves by shape; they keep no state, so one of each serves every block.
const CAudioTransitionMapper& MapperFor(std::int16_t shape)
{
    static const CSinusoidalMapper sinusoidal;
    static const CLinearMapper linear;
    static const CExponentialMapper exponential;
    static const CLogarithmicMapper logarithmic;
    static const CConstantPowerMapper constantPower;
    // Zero, which Compile starts from before it reads the shape block, and other values outside 1
    // to 4 select constant power.
    switch (shape) {
    case 1: return sinusoidal;
    case 2: return linear;
    case 3: return exponential;
    case 4: return logarithmic;
    default: return constantPower;
    }
}

// Reads a fixed-size settings block; false when it is missing (the default then stays) or when
// an earlier read failed.
template <std::size_t N> bool ReadBlock(IAbstractData* d, REFGUID g, std::uint8_t (&raw)[N], HRESULT* hr)
{
    // The first failure stays in *hr and turns later calls into no-ops, so Compile can chain its
    // reads and test the result once.
    if (FAILED(*hr))
        return false;
    const HRESULT r = d->GetData(g, raw, static_cast<LONG>(N));
    if (FAILED(r))
        *hr = r;
    // Only S_OK means that raw was filled. Another success code leaves *hr alone and the caller on
    // its default.
    return r == S_OK;
}

} // namespace

// Fills gains[0] to gains[n - 1] from the pan position and the base gain g. The side panned
// towards keeps full gain while the opposite side falls linearly: x = 0.5 gives left 0.5 and right
// 1.0, and x = 1 silences the left.
void ComputePanGains(const TrackPanSettings& pan, float g, int n, float* gains)
{
    const auto left = [](float x) { return std::min(1.0f, 1.0f - x); };
    const auto right = [](float x) { return std::min(1.0f, 1.0f + x); };
    const auto front = [](float y) { return std::min(1.0f, 1.0f + y); };
    const auto back = [](float y) { return std::min(1.0f, 1.0f - y); };
    const auto centre = [](float v) { return std::min(1.0f - v, 1.0f + v); };
    // The callers here pass arrays of kMaxTrackChannels floats, so a larger n must not reach the
    // loops.
    n = std::clamp(n, 0, kMaxTrackChannels);
    // A channel other than -1 routes the track to that single output and silences the rest; a
    // number outside 0 to n - 1 matches no output and silences them all.
    if (pan.channel != -1) {
        for (int j = 0; j < n; ++j)
            gains[j] = j == pan.channel ? 1.0f : 0.0f;
        return;
    }
    // Six and eight channels have positions front to back, so both pan axes count. centre() is 1
    // in the middle and 0 at either extreme, and gains[3] follows g whatever the pan. With y = -1
    // the front pair is silent and gains[4] and gains[5] keep their full left-right share. Other
    // counts above one use only x, with even channels as left and odd ones as right.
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

AutomationCurve::AutomationCurve(const CCurve& curve)
    : type(curve.type),
      points(curve.Points().begin(), curve.Points().end())
{
    // Equal positions count as ordered, so two points on one frame, which make a step, do not cost
    // the curve its binary search.
    for (std::size_t i = 1; i < points.size() && ordered; ++i)
        ordered = points[i - 1].position <= points[i].position;
}

std::vector<CCurvePoint>::const_iterator AutomationCurve::FirstAtOrAfter(std::int64_t p) const
{
    const auto before = [](const CCurvePoint& point, std::int64_t q) { return point.position < q; };
    // lower_bound needs sorted points. For unsorted ones the scan returns the first match in
    // stored order, which on a sorted list would be the same point at a higher cost.
    if (ordered)
        return std::lower_bound(points.begin(), points.end(), p, before);
    return std::find_if(points.begin(), points.end(), [&](const CCurvePoint& point) { return !before(point, p); });
}

float AutomationCurve::ValueAt(std::int64_t p) const
{
    return CurveValueAt(points.begin(), points.end(), FirstAtOrAfter(p), p);
}

// The curve's value runs linearly from one point to the next, and the pan law is applied to
// each frame's value. Interpolating gains between segment ends instead would bend the pan
// law's corners differently for every block size, so a session would sound different
// depending on how it is read. Each frame's value is computed from its segment's start, not
// summed step by step, so long segments do not drift either.
void ApplyAutomationCurve(const AutomationCurve& curve, float* block, int n, std::int64_t start, std::int64_t end)
{
    n = std::clamp(n, 0, kMaxTrackChannels);
    const bool volume = curve.type == GUID_VolumeCurve;
    const bool pan = curve.type == GUID_PanCurve;
    const auto& points = curve.points;
    auto next = curve.FirstAtOrAfter(start);
    std::int64_t segStart = start;
    float startValue = curve.ValueAt(start);
    float gains[kMaxTrackChannels] = {};
    // Each pass covers the stretch up to the next point inside the block. For a block from 0 to
    // 100 with value 0.0 at its start and a point of 1.0 at 40, frame 20 gets 0.5 and the second
    // pass runs from 40 to 100. A pass either uses up a point or reaches end, so the loop
    // finishes.
    while (segStart < end) {
        std::int64_t segEnd;
        float endValue;
        if (next != points.end() && next->position < end) {
            segEnd = next->position;
            endValue = next->value;
            ++next;
        } else {
            // The last stretch aims at the value at end, which is the first frame of the following
            // block, so the next call carries on from the same value.
            segEnd = end;
            endValue = curve.ValueAt(end);
        }
        // A point on the segment's first frame gives an empty segment: no sample changes, but its
        // value becomes the new start value. This is how two points at one position produce a
        // jump.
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
                // 2v - 1 maps curve values from 0 to 1 onto the pan range from -1 to 1: 0.5 is the
                // middle and 0.25 becomes -0.5. A curve that is neither volume nor left-right pan
                // moves the front-back axis.
                TrackPanSettings s;
                (pan ? s.x : s.y) = 2.0f * v - 1.0f;
                // The base gain is 1 because ReadAudio has already mixed the track volume into the
                // samples.
                ComputePanGains(s, 1.0f, n, gains);
                for (int j = 0; j < n; ++j)
                    frame[j] *= gains[j];
            }
        }
        startValue = endValue;
        // With unordered points segEnd can lie before segStart; the maximum keeps the walk from
        // going back over frames that already have their gain.
        segStart = std::max(segStart, segEnd);
    }
}

// Copies the points and checks their order on every call. ReadAudio uses the curves prepared in
// Compile instead, so it pays for that once per compiled state.
void ApplyAutomationCurve(const CCurve& curve, float* block, int n, std::int64_t start, std::int64_t end)
{
    ApplyAutomationCurve(AutomationCurve(curve), block, n, start, end);
}

STDMETHODIMP CTrackReader::Attach(ITimelineTrack* pTrack)
{
    m_track = CComPtr<ITimelineTrack>(pTrack);
    // The generation says nothing about which track was compiled. Without this reset, a block read
    // after Attach could still play the previous track's clips.
    m_compiled.Publish(nullptr);
    return S_OK;
}

// This succeeds whatever the values are; OpenHandle and ReadAudio turn away the formats they
// cannot serve.
STDMETHODIMP CTrackReader::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    SetReaderFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

std::shared_ptr<const CompiledTrack> CTrackReader::Compiled()
{
    // The number is taken before the model is read. Taken afterwards, it could already include a
    // change that Compile had missed, and the outdated state would pass as current.
    const std::uint64_t generation = ModelGeneration();
    auto compiled = m_compiled.Get();
    // A state compiled from another implementation's track has generation 0, which never
    // matches: the model does not count that track's changes, so it is compiled for every block.
    if (compiled && compiled->generation == generation)
        return compiled;
    // Two threads may both find the state outdated and compile; each returns the complete state it
    // built itself.
    compiled = Compile(generation);
    m_compiled.Publish(compiled);
    return compiled;
}

// Reads the model: the track's published clips, the settings of the track and its timeline.
// A change made while this runs moves the generation on, so the next block compiles again.
std::shared_ptr<const CompiledTrack> CTrackReader::Compile(std::uint64_t generation)
{
    auto c = std::make_shared<CompiledTrack>();
    c->generation = generation;
    if (!m_track) {
        // An error is kept in the state like any other result, so ReadAudio returns it until a
        // newer state is compiled.
        c->status = E_FAIL;
        return c;
    }
    std::shared_ptr<const TrackClips> clips;
    if (CTimelineTrack* track = CTimelineTrack::Peer(m_track.p)) {
        clips = track->Clips();
    } else {
        c->generation = 0;
        auto walked = std::make_shared<TrackClips>();
        ULONGLONG h = 0;
        m_track->GetFirstHandle(&h);
        // Handle 0 ends the walk. GetNextHandle receives the present handle in h and replaces it,
        // so after a failure the loop has to stop or it could visit the same clip for ever.
        while (h != 0) {
            TrackClip clip;
            clip.handle = h;
            LONGLONG b = 0, e = 0, offset = 0;
            m_track->GetClipBounds(h, &b, &e);
            m_track->GetClipStartOffset(h, &offset);
            m_track->GetClipSource(h, &clip.source);
            clip.begin = b;
            clip.end = e;
            clip.startOffset = offset;
            walked->push_back(std::move(clip));
            if (FAILED(m_track->GetNextHandle(&h)))
                break;
        }
        clips = std::move(walked);
    }
    {
        // What a block needs from a clip's source is looked up here once, so reading a block does
        // without these interface queries.
        for (const TrackClip& clip : *clips) {
            CompiledTrack::Clip out;
            out.begin = clip.begin;
            out.end = clip.end;
            out.startOffset = clip.startOffset;
            out.handle = clip.handle;
            out.hasSource = clip.source != nullptr;
            if (clip.source) {
                auto data = CComQIPtr<IAbstractData>(clip.source);
                out.hasData = data != nullptr;
                if (data) {
                    std::uint8_t shapeRaw[2] = {};
                    data->GetData(GUID_TransitionShape, shapeRaw, 2);
                    out.shape = static_cast<std::int16_t>(win::ReadLE16(shapeRaw));
                }
                // A source that offers no reader leaves out.reader null. The clip still stays in
                // the list: it keeps its place and length on the track, and MixClipSegment reports
                // failure for it, which ReadAudio plays as silence.
                CComPtr<IAudioSource> audio = CComQIPtr<IAudioSource>(clip.source);
                CComPtr<IUnknown> unk;
                if (audio && SUCCEEDED(audio->GetReader(&unk)) && unk)
                    out.reader = CComQIPtr<IAudioReader>(unk);
            }
            c->clips.push_back(std::move(out));
        }
    }
    CComPtr<IUnknown> parent;
    m_track->GetParent(&parent);
    auto timeline = CComQIPtr<ITimeline>(parent);
    auto trackData = CComQIPtr<IAbstractData>(m_track);
    auto timelineData = CComQIPtr<IAbstractData>(parent);
    // Whether this track sounds depends on the timeline's solo block, so a track without a parent
    // timeline compiles to an error state. Its clips are already in the list by then, and
    // GetSampleCount and SeekHandle still use them.
    if (!timeline || !trackData || !timelineData) {
        c->status = E_FAIL;
        return c;
    }
    // Held in the state so that ReadAudio can write the meter without querying the track for each
    // block.
    c->trackData = trackData;

    HRESULT hr = S_OK;
    std::uint64_t soloToken = 0;
    bool muted = false;
    std::uint8_t soloRaw[kSoloBlockSize] = {}, muteRaw[1] = {}, volumeRaw[4] = {}, panRaw[12] = {};
    if (ReadBlock(timelineData.p, GUID_TimelineSolo, soloRaw, &hr))
        soloToken = win::ReadLE64(soloRaw);
    if (ReadBlock(trackData.p, GUID_TrackMute, muteRaw, &hr))
        muted = muteRaw[0] != 0;
    if (ReadBlock(trackData.p, GUID_TrackVolume, volumeRaw, &hr))
        c->volume = win::ReadLEFloat(volumeRaw);
    // Bytes 0 to 3 hold x, 4 to 7 hold y, and 8 and 9 the signed output channel.
    if (ReadBlock(trackData.p, GUID_TrackPan, panRaw, &hr))
        c->pan = {win::ReadLEFloat(panRaw), win::ReadLEFloat(panRaw + 4),
                  static_cast<std::int16_t>(win::ReadLE16(panRaw + 8))};
    if (FAILED(hr)) {
        c->status = hr;
        return c;
    }

    // Unlike the settings above, a curve that is missing or cannot be read is simply left out and
    // the track plays without it.
    for (const GUID& g : {GUID_VolumeCurve, GUID_PanCurve, GUID_SurroundCurve}) {
        LONG size = 0;
        if (FAILED(trackData->GetDataSize(g, &size)) || size < 1)
            continue;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (trackData->GetData(g, bytes.data(), size) != S_OK)
            continue;
        CMemoryStream stream;
        stream.Assign(bytes.data(), size);
        CCurve curve;
        curve.type = g;
        curve.Load(stream); // a damaged block keeps the points it holds
        c->curves.emplace_back(curve);
    }

    // A solo token that names no live object is a solo of a track that has gone: no solo.
    c->sounding = !muted;
    // While the soloed object is alive, solo alone decides: the soloed track sounds even when it
    // is muted, and the other tracks are silent.
    if (soloToken != 0) {
        CComPtr<IUnknown> soloed = ResolveLiveObject(soloToken);
        if (soloed) {
            CComPtr<IUnknown> self; // the track's identity, which its token was taken from
            (void)m_track->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
            // COM promises equal pointers for one object only through IUnknown, so m_track.p
            // itself would not do for this comparison.
            c->sounding = soloed.p == self.p;
        }
    }
    std::uint8_t hold = 0;
    trackData->GetData(GUID_TrackMeterHold, &hold, 1);
    c->meterHold = hold != 0;
    return c;
}

namespace {

// The clip of this handle in the compiled list, or null.
const CompiledTrack::Clip* FindClip(const CompiledTrack& c, std::uint64_t handle, std::size_t* index)
{
    // Read handles remember a clip by its handle, not its index, because an edit between two
    // blocks can shift the indexes.
    for (std::size_t i = 0; i < c.clips.size(); ++i)
        if (c.clips[i].handle == handle) {
            *index = i;
            return &c.clips[i];
        }
    return nullptr;
}

} // namespace

STDMETHODIMP CTrackReader::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    *pnSamples = 0;
    if (!m_track)
        return E_FAIL;
    // Clips are ordered by begin, so the last one need not end last: with 0 to 100 followed by 10
    // to 50 the length is 100.
    LONGLONG longest = 0;
    for (const auto& clip : Compiled()->clips)
        longest = std::max<LONGLONG>(longest, clip.end);
    *pnSamples = longest;
    return S_OK;
}

// The gain arrays hold eight channels, so a session of more channels is refused here.
HRESULT CTrackReader::OpenHandle(Handle&)
{
    if (m_rate <= 0 || m_channels <= 0 || m_channels > kMaxTrackChannels)
        return E_FAIL;
    return S_OK;
}

HRESULT CTrackReader::SeekHandle(Handle& h, LONGLONG nPosition)
{
    h.position = nPosition;
    // Zero means that no clip is chosen. It remains so after a seek past the last clip, and
    // ReadAudio then starts at the first clip and steps over those already finished.
    h.currentClip = 0;
    if (m_track) {
        // The first clip that does not lie wholly before the position.
        for (const auto& clip : Compiled()->clips) {
            // Ends are exclusive: with clips 0 to 100 and 100 to 200, position 100 selects the
            // second. Inside an overlap the earlier clip is chosen, since ReadAudio mixes a
            // crossfade while the outgoing clip is current.
            if (!(clip.begin <= nPosition && clip.end <= nPosition)) {
                h.currentClip = clip.handle;
                break;
            }
        }
    }
    return S_OK;
}

HRESULT CTrackReader::CloseHandle(Handle& h)
{
    auto data = CComQIPtr<IAbstractData>(m_track);
    if (!data)
        return E_FAIL;
    // The closing meter block carries the handle's position and a peak of zero, because bytes 8 to
    // 15 are left clear.
    std::uint8_t meter[16] = {};
    for (int i = 0; i < 8; ++i)
        meter[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(h.position) >> (8 * i));
    data->SetData(GUID_TrackMeter, meter, sizeof meter);
    // ReadSource opened these handles for this read handle alone. They are closed before clear()
    // drops the references that keep the readers alive.
    for (auto& source : h.sources)
        source.reader->CloseDevice(source.handle);
    h.sources.clear();
    return S_OK;
}

// Adds k frames of the clip to out, reading its source from position p. s and L give the start and
// length of the fade, counted in frames from the first frame of out; s is negative when the fade
// began before this segment. The fade is applied to the source samples in h.src, before they are
// spread over the output channels.
HRESULT CTrackReader::MixClipSegment(Handle& h, float* out, const CompiledTrack::Clip& clip, std::int64_t p,
                                     std::int64_t k, std::int64_t s, std::int64_t L, Fade fade, std::int16_t shape,
                                     const float* gains)
{
    if (!clip.hasSource)
        return E_INVALIDARG;
    if (k <= 0)
        return S_FALSE;
    IAudioReader* reader = clip.reader.p;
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
    // An empty source adds nothing and is no error. The test also keeps FloorMod from dividing by
    // zero.
    if (len <= 0 || c <= 0)
        return S_FALSE;
    // Since positions wrap at len, a clip longer than its source repeats it, and a negative start
    // offset begins near the source's end.
    hr = ReadSource(h, reader, FloorMod(p, len), k, len, c);
    if (FAILED(hr))
        return hr;
    std::vector<float>& src = h.src;
    if (fade != Fade::None && L > 0) {
        const CAudioTransitionMapper& mapper = MapperFor(shape);
        // Only the part of the fade that falls inside this segment is touched. With L = 100 and s
        // = -40, frame 0 gets x = 0.4, so a fade split over two blocks continues where it stopped.
        for (std::int64_t i = std::max<std::int64_t>(s, 0); i < std::min(s + L, k); ++i) {
            const float x = static_cast<float>(i - s) / static_cast<float>(L);
            const float g = fade == Fade::In ? mapper.MapFadeIn(x) : mapper.MapFadeOut(x);
            for (int ch = 0; ch < c; ++ch)
                src[static_cast<std::size_t>(i * c + ch)] *= g;
        }
    }
    const int n = m_channels;
    // Adding instead of assigning lets the two clips of a crossfade sum. j % c repeats the source
    // channels: mono feeds every output, stereo into six gives 0, 1, 0, 1, 0, 1, and source
    // channels beyond n are dropped.
    for (std::int64_t i = 0; i < k; ++i)
        for (int j = 0; j < n; ++j)
            out[i * n + j] += src[static_cast<std::size_t>(i * c + j % c)] * gains[j];
    return S_OK;
}

STDMETHODIMP CTrackReader::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    const auto handle = FindHandle(nHandle);
    if (!handle)
        return E_INVALIDARG;
    // SetFormat may come after OpenDevice; the gain arrays and the frame count rest on 1 to 8
    // channels, so the format is checked again for every block.
    const int n = m_channels;
    if (n <= 0 || n > kMaxTrackChannels)
        return E_FAIL;
    com::AudioBlockView block(psaAudioData);
    if (FAILED(block.Status()))
        return block.Status();
    if (!m_track)
        return E_FAIL;
    // One compiled state for the whole block.
    const auto compiled = Compiled();
    const CompiledTrack& t = *compiled;
    if (FAILED(t.status))
        return t.status;
    // A block that fails leaves the handle where it was.
    Handle& state = *handle;
    std::uint64_t currentClip = state.currentClip;

    float* out = block.Data();
    // Whole frames only: 1025 floats in stereo make 512 frames, and the odd float stays at the
    // zero written below.
    const std::int64_t frames = static_cast<std::int64_t>(block.Count()) / n;
    const std::int64_t start = state.position, end = start + frames;

    std::fill(out, out + block.Count(), 0.0f);
    // A silenced track skips the mixing, but its position and meter still move on, so it comes
    // back in at the right place.
    if (t.sounding) {
        float gains[kMaxTrackChannels] = {};
        ComputePanGains(t.pan, t.volume, n, gains);
        if (currentClip == 0 && !t.clips.empty())
            currentClip = t.clips.front().handle;
        std::int64_t cursor = start;
        // Each pass deals with one clip: it skips the gap before the clip, mixes up to the clip's
        // end or the block's, then moves on. For a block from 0 to 1000 with clips 200 to 500 and
        // 700 to 1200, the passes mix 300 frames at 200 and 300 at 700, and the second clip stays
        // current for the next block.
        while (cursor < end) {
            std::int64_t cb = end, ce = end;
            std::size_t index = 0;
            const CompiledTrack::Clip* clip = nullptr;
            if (currentClip != 0) {
                clip = FindClip(t, currentClip, &index);
                if (!clip) {
                    // The clip has gone from the track: walk again from its first clip.
                    currentClip = t.clips.empty() ? 0 : t.clips.front().handle;
                    clip = currentClip != 0 ? &t.clips.front() : nullptr;
                    index = 0;
                }
                if (clip) {
                    cb = clip->begin;
                    ce = clip->end;
                }
            }
            if (std::min<std::int64_t>(cb, end) > cursor)
                cursor = std::min<std::int64_t>(cb, end);
            // Without a current clip cb still equals end, so the cursor has jumped there and the
            // rest of the block stays silent.
            if (cursor >= end || currentClip == 0)
                break;
            const std::int64_t P = std::max<std::int64_t>(cursor, cb), U = std::min<std::int64_t>(ce, end);
            const CompiledTrack::Clip* next = index + 1 < t.clips.size() ? &t.clips[index + 1] : nullptr;
            // U does not exceed P when the clip ended before the cursor, as after a restart from
            // the first clip; such a clip is stepped over without reading.
            if (U > P) {
                // The overlap with the next clip runs from ob to ce and is L frames long; qb to qe
                // is its share of this block. Take a clip 0 to 1000, a next clip from 800 and
                // blocks of 900 frames: the first block fades frames 800 to 899 with x from 0, and
                // the second resumes at 900 with x = 0.5.
                std::int64_t ob = 0, L = 0, qb = 0, qe = 0, nb = 0;
                if (next) {
                    nb = next->begin;
                    ob = std::min<std::int64_t>(nb, ce);
                    L = ce - ob;
                    qb = std::max(ob, cursor);
                    qe = std::min<std::int64_t>(ce, end);
                }
                float* at = out + (P - start) * n;
                if (qe <= qb) {
                    (void)MixClipSegment(state, at, *clip, clip->startOffset + (P - cb), U - P, 0, 0, Fade::None, 0,
                                         gains); // a clip that cannot be read sounds silent
                } else {
                    // The incoming clip's shape drives both sides of the crossfade, so the fall
                    // and the rise use the same mapper.
                    if (!next->hasSource || !next->hasData)
                        return E_FAIL;
                    (void)MixClipSegment(state, at, *clip, clip->startOffset + (P - cb), U - P, ob - P, L, Fade::Out,
                                         next->shape, gains);
                    (void)MixClipSegment(state, out + (qb - start) * n, *next, next->startOffset + (qb - nb), qe - qb,
                                         ob - qb, L, Fade::In, next->shape, gains);
                }
                // The cursor now stands past the overlap. When the next clip becomes current it
                // goes on from there, and its faded-in frames are not mixed twice.
                cursor += U - P;
            }
            // A clip that ends exactly at the block's end is finished too. One that runs on stays
            // current, and the cursor has reached end by then.
            if (ce <= end)
                currentClip = next ? next->handle : 0;
        }
        // The curves act on the sum of the clips and are placed by track position, not by position
        // within a clip.
        for (const auto& curve : t.curves)
            ApplyAutomationCurve(curve, out, n, start, end);
    }
    state.position = end;
    state.currentClip = currentClip;

    // Measured after the automation, over all channels, so the meter shows the level this reader
    // hands out.
    float peak = 0.0f;
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames * n); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    if (!t.meterHold) {
        // Bytes 0 to 7 take the block's first position and 8 to 11 the bits of the peak, lowest
        // byte first: a peak of 1.0 is stored as 00 00 80 3F.
        std::uint8_t meter[16] = {};
        for (int i = 0; i < 8; ++i)
            meter[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(start) >> (8 * i));
        const auto bits = std::bit_cast<std::uint32_t>(peak);
        for (int i = 0; i < 4; ++i)
            meter[8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        t.trackData->SetData(GUID_TrackMeter, meter, sizeof meter);
    }
    return S_OK;
}

} // namespace engine
