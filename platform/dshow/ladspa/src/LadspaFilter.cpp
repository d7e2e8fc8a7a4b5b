/*
 * Runs a LADSPA plug-in over interleaved float audio in fixed chunks, whatever the size of the
 * incoming samples. Transform gathers frames in m_pending, RunChunk splits them into channels,
 * runs the plug-in and appends the result to m_ready, and TakeReady hands it back into the sample.
 * m_owed counts frames taken in and not yet given out, so that output matches input in length once
 * EndOfStream has drained the tail. Control values live in m_controls under m_settingsLock and are
 * copied to the plug-in's ports before each chunk. Where both locks are needed, m_csReceive is
 * taken before m_settingsLock.
 */
#include "LadspaFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "win/mmreg.h"
#include "win/strings.h"

namespace ladspa {

namespace {

// Frames run through the plug-in per call, counted from the start of the stream.
constexpr std::size_t kChunk = 1024;
// A reported latency beyond this (about 20 s at 48 kHz) is taken as this.
constexpr std::size_t kMaxLatency = 1u << 20;
// Ceiling for plug-ins run once per channel, and so also on the number of instances.
constexpr int kMaxChannels = 8;

// Accepts 32-bit float only, tagged either directly or through the extensible format's SubFormat.
// The 16 bytes asked for reach just to the end of wBitsPerSample, the last basic field read. Block
// alignment must be packed, 8 bytes for two channels, because the frame arithmetic elsewhere
// assumes it.
bool FloatFormat(const CMediaType& mt, const WAVEFORMATEX** format)
{
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < 16)
        return false;
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (w->wBitsPerSample != 32 || w->nChannels == 0 || w->nBlockAlign != w->nChannels * 4 || w->nSamplesPerSec == 0)
        return false;
    bool isFloat = w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (w->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE))
        isFloat =
            reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat)->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    *format = w;
    return isFloat;
}

std::uint32_t Le32(const BYTE* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(BYTE* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// The upper bound is applied last and wins if the two conflict. A NaN would pass through
// unchanged, as its comparisons are false, so callers test for finite values first.
float Held(float value, const LadspaControlInfo& info)
{
    if (info.flags & LADSPA_CONTROL_BOUNDED_BELOW)
        value = std::max(value, info.lower);
    if (info.flags & LADSPA_CONTROL_BOUNDED_ABOVE)
        value = std::min(value, info.upper);
    return value;
}

} // namespace

// The base class is built before m_plugin, so it reads the name from the parameter before that is
// moved from.
CLadspaFilter::CLadspaFilter(LPUNKNOWN outer, const CLSID& clsid, std::shared_ptr<const Plugin> plugin, HRESULT* phr)
    : CTransInPlaceFilter(win::Utf8ToUtf16(plugin->descriptor->Name).c_str(), outer, clsid, phr),
      m_plugin(std::move(plugin))
{
    const std::size_t n = m_plugin->ports.controlIn.size();
    m_controls.resize(n);
    // Marks the controls nobody has set; SetMediaType gives these a fresh default when the rate
    // changes.
    m_isDefault.assign(n, true);
    for (std::size_t k = 0; k < n; ++k)
        m_controls[k] = InfoAt(k).defaultValue;
}

CLadspaFilter::~CLadspaFilter()
{
    // Keeps the plug-in from being torn down while another thread holds the receive lock.
    CAutoLock lock(&m_csReceive);
    ReleaseInstances();
}

HRESULT CLadspaFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // Each cast picks the base whose vtable the caller expects; IPersist is answered through
    // IPersistStream, which derives from it.
    if (riid == IID_IPersistStream || riid == IID_IPersist)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_ILadspaPlugin)
        return GetInterface(static_cast<ILadspaPlugin*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Depends on m_rate, so outside the constructor it is called with m_settingsLock held.
LadspaControlInfo CLadspaFilter::InfoAt(std::size_t k) const
{
    const LADSPA_Descriptor* d = m_plugin->descriptor;
    return ControlInfo(d->PortRangeHints[m_plugin->ports.controlIn[k]], m_rate);
}

HRESULT CLadspaFilter::CheckInputType(const CMediaType* mt)
{
    const WAVEFORMATEX* w = nullptr;
    if (!mt || !FloatFormat(*mt, &w))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A Mono() plug-in is instantiated once per channel and can serve one to eight; otherwise a
    // single instance takes exactly two channels.
    const bool fits = Mono() ? w->nChannels >= 1 && w->nChannels <= kMaxChannels : w->nChannels == 2;
    return fits ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Only the input type matters, as the audio is changed in place; other calls succeed without
// touching any state.
HRESULT CLadspaFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt)
{
    const WAVEFORMATEX* w = nullptr;
    if (direction != PINDIR_INPUT || !mt || !FloatFormat(*mt, &w))
        return S_OK;
    {
        CAutoLock lock(&m_csReceive);
        m_channels = w->nChannels;
    }
    // Bounds and defaults that scale with the rate follow it.
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_rate = w->nSamplesPerSec;
    for (std::size_t k = 0; k < m_controls.size(); ++k) {
        const LadspaControlInfo info = InfoAt(k);
        // A control left at its default moves to the new default, while a chosen value is only
        // clamped. With an upper bound of half the rate, 20000 chosen at 44100 becomes 16000 at
        // 32000.
        m_controls[k] = m_isDefault[k] ? info.defaultValue : Held(m_controls[k], info);
    }
    return S_OK;
}

// Callers hold m_csReceive. An activated instance must be deactivated before cleanup, and
// deactivate is optional in LADSPA. The buffers its ports point to must outlive this call.
void CLadspaFilter::ReleaseInstances()
{
    const LADSPA_Descriptor* d = m_plugin->descriptor;
    for (LADSPA_Handle h : m_instances) {
        if (d->deactivate)
            d->deactivate(h);
        d->cleanup(h);
    }
    m_instances.clear();
}

// Builds the instances and buffers for the connected format and resets the stream counters.
// Releasing first makes a repeated start harmless to instances still held.
HRESULT CLadspaFilter::StartStreaming()
{
    CAutoLock lock(&m_csReceive);
    ReleaseInstances();
    const LADSPA_Descriptor* d = m_plugin->descriptor;
    const PortLayout& ports = m_plugin->ports;
    if (m_channels <= 0)
        return VFW_E_NOT_CONNECTED;
    double rate = 0;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        rate = m_rate;
    }
    const int instances = Mono() ? m_channels : 1;
    // All buffers get their final size before any port is connected, since the plug-in keeps raw
    // pointers into them. Resizing one while instances exist would leave ports pointing at freed
    // memory.
    m_in.assign(m_channels, std::vector<float>(kChunk));
    m_out.assign(m_channels, std::vector<float>(kChunk));
    m_runControls.assign(instances, std::vector<float>(ports.controlIn.size()));
    m_controlOutputs.assign(instances, std::vector<float>(ports.controlOut.size()));
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        for (auto& c : m_runControls)
            c = m_controls;
    }
    // Six channels through a Mono() plug-in make six instances, each wired to its own channel;
    // otherwise one instance has port pair a wired to channel a.
    for (int i = 0; i < instances; ++i) {
        LADSPA_Handle h = d->instantiate(d, static_cast<unsigned long>(rate));
        if (!h) {
            // Earlier instances in the list are already activated, so the ordinary release undoes
            // them.
            ReleaseInstances();
            return E_FAIL;
        }
        m_instances.push_back(h);
        for (std::size_t k = 0; k < ports.controlIn.size(); ++k)
            d->connect_port(h, ports.controlIn[k], &m_runControls[i][k]);
        for (std::size_t k = 0; k < ports.controlOut.size(); ++k)
            d->connect_port(h, ports.controlOut[k], &m_controlOutputs[i][k]);
        for (std::size_t a = 0; a < ports.audioIn.size(); ++a) {
            const int channel = Mono() ? i : static_cast<int>(a);
            d->connect_port(h, ports.audioIn[a], m_in[channel].data());
            d->connect_port(h, ports.audioOut[a], m_out[channel].data());
        }
        if (d->activate)
            d->activate(h);
    }
    m_pending.assign(kChunk * static_cast<std::size_t>(m_channels), 0.0f);
    m_pendingFrames = 0;
    m_ready.clear();
    m_readyHead = 0;
    // Makes the first chunk of each run read the latency afresh.
    m_latencyKnown = false;
    m_toDrop = 0;
    m_owed = 0;
    return S_OK;
}

HRESULT CLadspaFilter::StopStreaming()
{
    CAutoLock lock(&m_csReceive);
    ReleaseInstances();
    return S_OK;
}

// Consumes whatever is pending, padded with silence to a full chunk, and appends up to kChunk
// frames to m_ready. Called with a part chunk only when draining at the end of the stream.
void CLadspaFilter::RunChunk()
{
    const LADSPA_Descriptor* d = m_plugin->descriptor;
    const std::size_t channels = static_cast<std::size_t>(m_channels);
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        // Copied in place, because the control ports point at these elements. Doing it once per
        // chunk keeps values constant during a run and holds the lock only briefly.
        for (auto& c : m_runControls)
            std::copy(m_controls.begin(), m_controls.end(), c.begin());
    }
    // Clears what follows the pending frames, which would otherwise be old audio: 300 stereo
    // frames leave elements 600 to 2047 to zero.
    std::fill(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingFrames * channels), m_pending.end(), 0.0f);
    for (std::size_t c = 0; c < channels; ++c) {
        float* dst = m_in[c].data();
        const float* src = m_pending.data() + c;
        for (std::size_t f = 0; f < kChunk; ++f)
            dst[f] = src[f * channels];
    }
    m_pendingFrames = 0;
    for (LADSPA_Handle h : m_instances)
        d->run(h, static_cast<unsigned long>(kChunk));
    if (!m_latencyKnown) {
        // The plug-in states its latency once it has run.
        m_latencyKnown = true;
        std::size_t latency = 0;
        // Instance 0 speaks for all. Values below one frame or not finite count as no latency.
        if (m_plugin->ports.latency >= 0) {
            const float v = m_controlOutputs[0][static_cast<std::size_t>(m_plugin->ports.latency)];
            if (std::isfinite(v) && v >= 1.0f)
                latency = std::min<std::size_t>(static_cast<std::size_t>(std::lround(v)), kMaxLatency);
        }
        m_toDrop = latency;
        m_latency = static_cast<LONG>(latency);
    }
    // Leading output that is only the plug-in's delay is thrown away, over several chunks if
    // needed. A latency of 1500 drops 1024 frames, then 476, so the second chunk yields 548.
    const std::size_t drop = std::min(m_toDrop, kChunk);
    m_toDrop -= drop;
    // Consumed frames are removed only once they make up half the queue, which limits how often
    // the remainder is moved. m_readyHead counts frames while m_ready.size() counts single floats,
    // hence the factor of channels.
    if (m_readyHead > 0 && m_readyHead * channels * 2 >= m_ready.size()) {
        m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(m_readyHead * channels));
        m_readyHead = 0;
    }
    const std::size_t at = m_ready.size();
    m_ready.resize(at + (kChunk - drop) * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* src = m_out[c].data() + drop;
        float* dst = m_ready.data() + at + c;
        for (std::size_t f = 0; f < kChunk - drop; ++f)
            dst[f * channels] = src[f];
    }
}

// Gives out the least of what is ready, what fits and what is owed; the last limit keeps the
// silence padded in at the end from lengthening the stream. May return 0. Needs m_channels above
// zero.
std::size_t CLadspaFilter::TakeReady(float* out, std::size_t frames)
{
    const std::size_t channels = static_cast<std::size_t>(m_channels);
    const std::size_t ready = m_ready.size() / channels - m_readyHead;
    const std::size_t n = std::min({ready, frames, m_owed});
    std::memcpy(out, m_ready.data() + m_readyHead * channels, n * channels * sizeof(float));
    m_readyHead += n;
    m_owed -= n;
    if (m_readyHead * channels == m_ready.size()) {
        m_ready.clear();
        m_readyHead = 0;
    }
    return n;
}

// Samples of 480 frames with no latency show the flow: the first two only fill m_pending and
// return nothing, the third completes a chunk after 64 frames, leaves 416 pending and, with room
// for 480, returns 480 of the 1440 owed.
HRESULT CLadspaFilter::Transform(IMediaSample* sample)
{
    if (m_instances.empty())
        return VFW_E_WRONG_STATE;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || !p)
        return E_POINTER;
    const std::size_t channels = static_cast<std::size_t>(m_channels);
    const std::size_t frameBytes = channels * sizeof(float);
    const LONG bytes = sample->GetActualDataLength();
    const std::size_t frames = bytes > 0 ? static_cast<std::size_t>(bytes) / frameBytes : 0;
    if (frames == 0)
        return S_OK;
    auto* data = reinterpret_cast<float*>(p);
    m_owed += frames;
    // The whole input is copied out before TakeReady writes, since both use the sample's buffer.
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kChunk - m_pendingFrames, frames - done);
        std::memcpy(m_pending.data() + m_pendingFrames * channels, data + done * channels, n * frameBytes);
        m_pendingFrames += n;
        done += n;
        if (m_pendingFrames == kChunk)
            RunChunk();
    }
    // The sample's own buffer holds at least what it brought.
    const std::size_t room = static_cast<std::size_t>(std::max<LONG>(sample->GetSize(), 0)) / frameBytes;
    const std::size_t left = TakeReady(data, room);
    sample->SetActualDataLength(static_cast<LONG>(left * frameBytes));
    // S_FALSE tells the base class not to deliver this sample, which is no error.
    return left > 0 ? S_OK : S_FALSE;
}

HRESULT CLadspaFilter::EndOfStream()
{
    // The frames still inside the plug-in (the last part chunk, the latency) come out of
    // its tail: silence in until every frame taken in is out.
    const std::size_t frameBytes = static_cast<std::size_t>(m_channels) * sizeof(float);
    // With 3000 frames in and a latency of 1500, 548 have become ready and 952 are pending. If
    // those 548 are already out, 2452 are owed, and three more chunks supply 1024, 1024 and 404 of
    // them.
    while (!m_instances.empty() && m_owed > 0 && m_pOutput->IsConnected()) {
        CComPtr<IMediaSample> out;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr) || !out)
            break;
        BYTE* p = nullptr;
        out->GetPointer(&p);
        const std::size_t room = static_cast<std::size_t>(std::max<LONG>(out->GetSize(), 0)) / frameBytes;
        if (!p || room == 0)
            break;
        auto* data = reinterpret_cast<float*>(p);
        std::size_t filled = 0;
        while (filled < room && m_owed > 0) {
            // A run may add nothing while latency is still being dropped; the loop then runs
            // again, and m_toDrop shrinks each time, so it ends.
            if (m_ready.size() == m_readyHead * static_cast<std::size_t>(m_channels))
                RunChunk();
            filled += TakeReady(data + filled * static_cast<std::size_t>(m_channels), room - filled);
        }
        out->SetActualDataLength(static_cast<LONG>(filled * frameBytes));
        hr = m_pOutput->Deliver(out);
        out = nullptr;
        // Anything but S_OK, S_FALSE included, means downstream takes no more, so the rest of the
        // tail is given up.
        if (hr != S_OK)
            break;
    }
    m_owed = 0;
    m_ready.clear();
    m_readyHead = 0;
    m_pendingFrames = 0;
    // Passed on last, so that the end of the stream follows the tail's audio.
    return CTransInPlaceFilter::EndOfStream();
}

STDMETHODIMP CLadspaFilter::GetClassID(CLSID* pClassID)
{
    if (!pClassID)
        return E_POINTER;
    *pClassID = m_clsid;
    return S_OK;
}

STDMETHODIMP CLadspaFilter::IsDirty()
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_dirty ? S_OK : S_FALSE;
}

// Reads and checks everything before changing any setting, so a failed load leaves the controls as
// they were.
STDMETHODIMP CLadspaFilter::Load(IStream* pStm)
{
    if (!pStm)
        return E_POINTER;
    BYTE header[12];
    ULONG got = 0;
    HRESULT hr = pStm->Read(header, sizeof header, &got);
    if (FAILED(hr))
        return hr;
    const std::size_t n = m_plugin->ports.controlIn.size();
    // The id and port count tie the data to this plug-in; a differing port count could shift which
    // control each value belongs to.
    if (got != sizeof header || Le32(header) != kStreamVersion ||
        Le32(header + 4) != static_cast<std::uint32_t>(m_plugin->descriptor->UniqueID) ||
        Le32(header + 8) != static_cast<std::uint32_t>(m_plugin->descriptor->PortCount))
        return E_FAIL;
    std::vector<BYTE> body(n * 4);
    if (n > 0) {
        got = 0;
        hr = pStm->Read(body.data(), static_cast<ULONG>(body.size()), &got);
        if (FAILED(hr))
            return hr;
        if (got != body.size())
            return E_FAIL;
    }
    std::vector<float> values(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t bits = Le32(body.data() + 4 * k);
        std::memcpy(&values[k], &bits, 4);
        if (!std::isfinite(values[k]))
            return E_FAIL;
    }
    std::lock_guard<std::mutex> guard(m_settingsLock);
    for (std::size_t k = 0; k < n; ++k) {
        // Saved values may lie outside the bounds at the present rate. They count as chosen, so a
        // later rate change clamps them and does not reset them.
        m_controls[k] = Held(values[k], InfoAt(k));
        m_isDefault[k] = false;
    }
    m_dirty = false;
    return S_OK;
}

// Writes three 32-bit words (version, id, port count) and then each control's float bits, all
// little-endian, as Load expects.
STDMETHODIMP CLadspaFilter::Save(IStream* pStm, BOOL fClearDirty)
{
    if (!pStm)
        return E_POINTER;
    std::vector<BYTE> bytes;
    {
        // The bytes are built under the lock and written after it is released, so a slow stream
        // does not hold up RunChunk.
        std::lock_guard<std::mutex> guard(m_settingsLock);
        bytes.resize(12 + 4 * m_controls.size());
        PutLe32(bytes.data(), kStreamVersion);
        PutLe32(bytes.data() + 4, static_cast<std::uint32_t>(m_plugin->descriptor->UniqueID));
        PutLe32(bytes.data() + 8, static_cast<std::uint32_t>(m_plugin->descriptor->PortCount));
        for (std::size_t k = 0; k < m_controls.size(); ++k) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &m_controls[k], 4);
            PutLe32(bytes.data() + 12 + 4 * k, bits);
        }
    }
    ULONG written = 0;
    HRESULT hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr))
        return hr;
    if (written != bytes.size())
        return STG_E_MEDIUMFULL;
    if (fClearDirty) {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        m_dirty = false;
    }
    return S_OK;
}

STDMETHODIMP CLadspaFilter::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (!pcbSize)
        return E_POINTER;
    // The exact size of what Save writes: 32 bytes for five controls.
    pcbSize->QuadPart = 12 + 4 * m_plugin->ports.controlIn.size();
    return S_OK;
}

STDMETHODIMP CLadspaFilter::GetPages(CAUUID* pPages)
{
    if (!pPages)
        return E_POINTER;
    pPages->cElems = 1;
    // COM's allocator is required because the caller frees the array.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) {
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->pElems[0] = CLSID_LadspaPropertyPage;
    return S_OK;
}

STDMETHODIMP CLadspaFilter::GetUniqueID(DWORD* id)
{
    if (!id)
        return E_POINTER;
    *id = static_cast<DWORD>(m_plugin->descriptor->UniqueID);
    return S_OK;
}

STDMETHODIMP CLadspaFilter::GetPluginName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = SysAllocString(win::Utf8ToUtf16(m_plugin->descriptor->Name).c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CLadspaFilter::GetControlCount(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<LONG>(m_plugin->ports.controlIn.size());
    return S_OK;
}

STDMETHODIMP CLadspaFilter::GetControlName(LONG index, BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= m_plugin->ports.controlIn.size())
        return E_INVALIDARG;
    const char* text = m_plugin->descriptor->PortNames[m_plugin->ports.controlIn[index]];
    *name = SysAllocString(win::Utf8ToUtf16(text).c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CLadspaFilter::GetControlInfo(LONG index, LadspaControlInfo* info)
{
    if (!info)
        return E_POINTER;
    if (index < 0 || static_cast<std::size_t>(index) >= m_plugin->ports.controlIn.size())
        return E_INVALIDARG;
    // InfoAt reads m_rate, which a reconnection can change.
    std::lock_guard<std::mutex> guard(m_settingsLock);
    *info = InfoAt(static_cast<std::size_t>(index));
    return S_OK;
}

STDMETHODIMP CLadspaFilter::GetControl(LONG index, float* value)
{
    if (!value)
        return E_POINTER;
    if (index < 0 || static_cast<std::size_t>(index) >= m_plugin->ports.controlIn.size())
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_settingsLock);
    *value = m_controls[static_cast<std::size_t>(index)];
    return S_OK;
}

// With bounds 0 and 1, a value of 1.5 is stored as 1. The plug-in sees the change when RunChunk
// next copies the controls.
STDMETHODIMP CLadspaFilter::SetControl(LONG index, float value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_plugin->ports.controlIn.size() || !std::isfinite(value))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_settingsLock);
    const std::size_t k = static_cast<std::size_t>(index);
    m_controls[k] = Held(value, InfoAt(k));
    m_isDefault[k] = false;
    m_dirty = true;
    return S_OK;
}

// Gives the rounded and capped figure from RunChunk; after a restart the previous run's figure
// stays until the first chunk.
STDMETHODIMP CLadspaFilter::GetLatency(LONG* frames)
{
    if (!frames)
        return E_POINTER;
    *frames = m_latency;
    return S_OK;
}

} // namespace ladspa
