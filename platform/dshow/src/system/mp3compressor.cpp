// The "MPEG Layer-3" audio compressor: 16-bit PCM in, an MPEG audio layer 3 stream out,
// encoded by libmp3lame at the bit rate chosen through IAMStreamConfig on the output pin.
// The stream carries no Info frame: its writer cannot go back to the first frame.
#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dshow/baseclasses.h"
#include "dshow/system.h"

namespace dshow {

// Turns 16-bit PCM into a constant-rate MPEG layer 3 stream inside a DirectShow transform filter.
// The table of bit rates for each sample rate decides which inputs are accepted, which output
// types are valid and what the output pin lists as capabilities. The pin and the filter share one
// chosen bit rate: connecting an input resets it, an output type or SetFormat changes it, and
// StartStreaming hands it to the encoder. From then on Receive feeds PCM in slices through Encode,
// which delivers what the encoder returns, and EndOfStream flushes the rest before the end is
// passed on.
std::vector<int> Mp3BitRates(DWORD rate)
{
    switch (rate) {
    case 32000:
    case 44100:
    case 48000: return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    case 16000:
    case 22050:
    case 24000: return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    case 8000:
    case 11025:
    case 12000: return {8, 16, 24, 32, 40, 48, 56, 64};
    default: return {};
    }
}

namespace {

constexpr int kDefaultBitRate = 128; // kbit/s, or the highest rate below it

// The encoder's own rate at a sample rate: 128 kbit/s, or the highest its table has below.
int DefaultBitRate(DWORD rate)
{
    int best = 0;
    // The table is in ascending order, so the last rate that passes is the highest one allowed:
    // 44100 Hz gives 128, while 8000 Hz stops at 64.
    for (int r : Mp3BitRates(rate))
        if (r <= kDefaultBitRate)
            best = r;
    // A sample rate without a table leaves best at 0 and falls back to 128.
    return best > 0 ? best : kDefaultBitRate;
}
// A full slice needs at most 1.25 × 4096 + 7200 = 12320 bytes, well inside the output buffer.
// Raising this value means checking that sum again.
constexpr std::size_t kSliceFrames = 4096; // frames per encoder call
// Room for what libmp3lame may give for one slice (1.25 × samples + 7200 bytes).
constexpr LONG kOutputBufferBytes = 32768;

bool ReadPcm(const AM_MEDIA_TYPE& mt, WAVEFORMATEX& w)
{
    // 16 bytes reach through wBitsPerSample; a format block that short lacks only cbSize.
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || mt.pbFormat == nullptr ||
        mt.cbFormat < 16)
        return false;
    // Clearing first leaves cbSize at 0 for a 16-byte block, and the min below keeps a longer
    // block, such as the MP3 one, from overrunning w.
    std::memset(&w, 0, sizeof w);
    std::memcpy(&w, mt.pbFormat, std::min<std::size_t>(mt.cbFormat, sizeof w));
    return true;
}

bool AcceptedInput(const AM_MEDIA_TYPE& mt, WAVEFORMATEX& w)
{
    // The block size must be exactly 2 bytes for mono or 4 for stereo, because Receive computes
    // frames from the channel count alone.
    return ReadPcm(mt, w) && w.wFormatTag == WAVE_FORMAT_PCM && w.wBitsPerSample == 16 &&
           (w.nChannels == 1 || w.nChannels == 2) && w.nBlockAlign == 2 * w.nChannels &&
           !Mp3BitRates(w.nSamplesPerSec).empty();
}

bool ValidBitRate(DWORD rate, int kbps)
{
    const std::vector<int> r = Mp3BitRates(rate);
    return std::find(r.begin(), r.end(), kbps) != r.end();
}

HRESULT DescribeMp3(CMediaType* mt, WORD channels, DWORD rate, int kbps)
{
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_MP3);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(1);
    MPEGLAYER3WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.wfx.nChannels = channels;
    f.wfx.nSamplesPerSec = rate;
    // 128 kbit/s becomes 16000 bytes per second. CheckOutputType, SetMediaType and SetFormat
    // reverse this with × 8 / 1000, so the bit rate travels in this field.
    f.wfx.nAvgBytesPerSec = static_cast<DWORD>(kbps) * 1000 / 8;
    f.wfx.nBlockAlign = 1;
    f.wfx.wBitsPerSample = 0;
    f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    f.wID = MPEGLAYER3_ID_MPEG;
    f.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    // An MPEG-1 layer 3 frame, used from 32000 Hz up, holds 1152 samples; the lower sample rates
    // use frames of 576.
    const int samplesPerFrame = rate >= 32000 ? 1152 : 576;
    // Bytes in one frame without padding, rounded down: 1152 × 16000 / 44100 gives 417 at 128
    // kbit/s.
    f.nBlockSize = static_cast<WORD>(samplesPerFrame * (kbps * 1000 / 8) / rate);
    f.nFramesPerBlock = 1;
    f.nCodecDelay = 1105;
    return mt->SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f) ? S_OK : E_OUTOFMEMORY;
}

class CMp3Compressor;

// Holds no format settings of its own: the interface methods read and change the filter's bit
// rate, so type negotiation and IAMStreamConfig see the same value.
class CMp3OutputPin : public CTransformOutputPin, public IAMStreamConfig {
public:
    CMp3OutputPin(CMp3Compressor* f, HRESULT* phr);
    DECLARE_PIN_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IAMStreamConfig)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

private:
    // A plain pointer without a reference; it is the filter that created this pin in
    // CreateOutputPin.
    CMp3Compressor* m_owner;
};

// Overrides Receive itself because input and output samples do not pair up: one input may yield
// several outputs or none while the encoder holds samples back.
class CMp3Compressor : public CTransformFilter {
public:
    CMp3Compressor(LPUNKNOWN pUnk, HRESULT* phr)
        : CTransformFilter(u"MPEG Layer-3", pUnk, CLSID_HarmolithMp3Compressor, phr)
    {}
    // Frees an encoder that is still open if the filter goes away without StopStreaming.
    ~CMp3Compressor() override { Close(); }
    DECLARE_IUNKNOWN

    // The input's channels and rate, or the format's widest choice before a connection.
    void InputFormat(WORD& channels, DWORD& rate)
    {
        WAVEFORMATEX w{};
        if (InputPin()->IsConnected() && ReadPcm(InputPin()->CurrentMediaType(), w)) {
            channels = w.nChannels;
            rate = w.nSamplesPerSec;
        } else {
            // With no input to ask, the pin describes stereo at 44100 Hz, whose table has 14 bit
            // rates up to 320.
            channels = 2;
            rate = 44100;
        }
    }
    int BitRate() const { return m_kbps; }
    void SetBitRate(int kbps) { m_kbps = kbps; }

    HRESULT CheckInputType(const CMediaType* mt) override
    {
        WAVEFORMATEX w;
        return AcceptedInput(*mt, w) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckOutputType(const CMediaType* in, const CMediaType* out) override
    {
        WAVEFORMATEX wi, wo;
        // ReadPcm is content with 16 bytes, so the full MP3 structure is checked for separately.
        if (!AcceptedInput(*in, wi) || !ReadPcm(*out, wo) || out->cbFormat < sizeof(MPEGLAYER3WAVEFORMAT))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The encoder neither mixes channels nor resamples here, so both must match the input. The
        // remainder test refuses rates that are not whole kbit/s: 16001 bytes per second is 128008
        // bits and would otherwise be cut to 128.
        if (wo.wFormatTag != WAVE_FORMAT_MPEGLAYER3 || wo.nChannels != wi.nChannels ||
            wo.nSamplesPerSec != wi.nSamplesPerSec || wo.nAvgBytesPerSec * 8 % 1000 != 0 ||
            !ValidBitRate(wi.nSamplesPerSec, static_cast<int>(wo.nAvgBytesPerSec * 8 / 1000)))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetOutputType(int position, CMediaType* mt) override
    {
        if (position < 0)
            return E_INVALIDARG;
        // Only one type is offered, at the current bit rate; the others are reached through
        // SetFormat or a type the peer proposes.
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        WORD channels;
        DWORD rate;
        InputFormat(channels, rate);
        return DescribeMp3(mt, channels, rate, m_kbps);
    }
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override
    {
        WAVEFORMATEX w;
        if (!ReadPcm(*mt, w))
            return S_OK;
        // A new input starts at the encoder's own rate for it; the output's type names its rate.
        m_kbps =
            dir == PINDIR_INPUT ? DefaultBitRate(w.nSamplesPerSec) : static_cast<int>(w.nAvgBytesPerSec * 8 / 1000);
        return S_OK;
    }
    HRESULT BreakConnect(PIN_DIRECTION dir) override
    {
        // Only losing the input forgets the chosen rate; a disconnected output keeps it for the
        // next connection.
        if (dir == PINDIR_INPUT)
            m_kbps = kDefaultBitRate;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override
    {
        ALLOCATOR_PROPERTIES want = *request, actual{};
        want.cBuffers = std::max<LONG>(want.cBuffers, 4);
        want.cbBuffer = std::max<LONG>(want.cbBuffer, kOutputBufferBytes);
        if (want.cbAlign <= 0)
            want.cbAlign = 1;
        HRESULT hr = alloc->SetProperties(&want, &actual);
        if (FAILED(hr))
            return hr;
        // An allocator may grant less than was asked, and a smaller buffer could not hold the
        // encoder's worst case.
        return actual.cbBuffer < kOutputBufferBytes ? E_FAIL : S_OK;
    }

    HRESULT StartStreaming() override
    {
        WAVEFORMATEX w{};
        if (!ReadPcm(InputPin()->CurrentMediaType(), w))
            return E_UNEXPECTED;
        // Drops any earlier encoder, so a repeated start neither leaks it nor carries over its
        // buffered samples.
        Close();
        m_lame = lame_init();
        if (m_lame == nullptr)
            return E_OUTOFMEMORY;
        m_channels = w.nChannels;
        lame_set_in_samplerate(m_lame, static_cast<int>(w.nSamplesPerSec));
        // Set explicitly because libmp3lame may otherwise pick a lower output rate for a low bit
        // rate, and the stream would contradict the connected type.
        lame_set_out_samplerate(m_lame, static_cast<int>(w.nSamplesPerSec));
        lame_set_num_channels(m_lame, m_channels);
        lame_set_mode(m_lame, m_channels == 1 ? MONO : JOINT_STEREO);
        lame_set_brate(m_lame, m_kbps);
        // Constant bit rate keeps the stream in line with the average rate and block size given in
        // DescribeMp3.
        lame_set_VBR(m_lame, vbr_off);
        lame_set_bWriteVbrTag(m_lame, 0);
        // Must follow all the setters, since it fixes the settings for the encoding calls.
        if (lame_init_params(m_lame) < 0) {
            Close();
            return E_INVALIDARG; // the encoder does not take this format and bit rate
        }
        return S_OK;
    }
    HRESULT StopStreaming() override
    {
        // Samples still inside the encoder are discarded here; only EndOfStream flushes them.
        Close();
        return S_OK;
    }

    HRESULT Receive(IMediaSample* in) override
    {
        if (m_lame == nullptr)
            return E_UNEXPECTED;
        BYTE* data = nullptr;
        in->GetPointer(&data);
        const LONG length = in->GetActualDataLength();
        if (length <= 0 || data == nullptr)
            return S_OK;
        // Whole frames only: 10 bytes of stereo count as 2 frames, and the last 2 bytes are
        // ignored.
        const std::size_t frames = static_cast<std::size_t>(length) / (2u * m_channels);
        std::vector<short> pcm(frames * m_channels);
        std::memcpy(pcm.data(), data, pcm.size() * sizeof(short));
        for (std::size_t done = 0; done < frames;) {
            // 10000 frames go out as slices of 4096, 4096 and 1808.
            const std::size_t n = std::min(kSliceFrames, frames - done);
            const short* p = pcm.data() + done * m_channels;
            HRESULT hr = Encode([&](unsigned char* out, int room) {
                // The interleaved call takes stereo pairs through a non-const pointer, hence the
                // cast. Mono uses the two-channel call with the same samples on both sides.
                return m_channels == 2 ? lame_encode_buffer_interleaved(m_lame, const_cast<short*>(p),
                                                                        static_cast<int>(n), out, room)
                                       : lame_encode_buffer(m_lame, p, p, static_cast<int>(n), out, room);
            });
            // Also stops on S_FALSE, by which the downstream pin says it wants no more data.
            if (hr != S_OK)
                return hr;
            done += n;
        }
        return S_OK;
    }
    HRESULT EndOfStream() override
    {
        if (m_lame != nullptr) {
            // The encoder keeps samples back between calls, so the final frames must be delivered
            // before the end of stream goes downstream.
            HRESULT hr = Encode([&](unsigned char* out, int room) { return lame_encode_flush(m_lame, out, room); });
            if (hr != S_OK)
                return hr;
        }
        return CTransformFilter::EndOfStream();
    }

protected:
    CTransformOutputPin* CreateOutputPin(HRESULT* phr) override { return new CMp3OutputPin(this, phr); }

private:
    // Runs one encoder call straight into a downstream buffer. The callable gets the buffer and
    // its size and returns the bytes written, or a negative error.
    template <class F> HRESULT Encode(F encode)
    {
        CComPtr<IMediaSample> out;
        HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* buffer = nullptr;
        out->GetPointer(&buffer);
        const int n = encode(buffer, out->GetSize());
        if (n < 0) {
            // Gives the buffer back to its allocator before the event is sent.
            out = nullptr;
            // The stream cannot be finished: the graph's owner learns of it.
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            return E_FAIL;
        }
        hr = S_OK;
        // Zero bytes is normal while the encoder gathers a full frame; the buffer is then released
        // undelivered.
        if (n > 0) {
            out->SetActualDataLength(n);
            hr = OutputPin()->Deliver(out);
        }
        return hr;
    }
    void Close()
    {
        if (m_lame != nullptr)
            lame_close(m_lame);
        // The null makes a second Close harmless and tells Receive and EndOfStream that no encoder
        // is running.
        m_lame = nullptr;
    }

    lame_global_flags* m_lame = nullptr;
    // In kbit/s, and read by the encoder only in StartStreaming.
    int m_kbps = kDefaultBitRate;
    int m_channels = 2;
};

CMp3OutputPin::CMp3OutputPin(CMp3Compressor* f, HRESULT* phr) : CTransformOutputPin(f, phr), m_owner(f) {}

STDMETHODIMP CMp3OutputPin::GetFormat(AM_MEDIA_TYPE** ppmt)
{
    if (ppmt == nullptr)
        return E_POINTER;
    *ppmt = nullptr;
    CAutoLock lock(m_pLock);
    CMediaType mt;
    HRESULT hr = S_OK;
    // A connected pin reports the agreed type; otherwise the type is built as GetOutputType would
    // build it. The caller owns the returned copy.
    if (IsConnected()) {
        mt = CurrentMediaType();
    } else {
        WORD channels;
        DWORD rate;
        m_owner->InputFormat(channels, rate);
        hr = DescribeMp3(&mt, channels, rate, m_owner->BitRate());
    }
    if (FAILED(hr))
        return hr;
    *ppmt = CreateMediaType(&mt);
    return *ppmt != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMp3OutputPin::SetFormat(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The encoder takes its bit rate at start, so a change while running would leave the announced
    // type and the stream at odds.
    if (!m_owner->IsStopped())
        return VFW_E_NOT_STOPPED;
    // CheckOutputType compares with the input's channels and sample rate, so it needs a real input
    // type.
    if (!m_owner->InputPin()->IsConnected())
        return VFW_E_NOT_CONNECTED;
    CMediaType mt;
    if (FAILED(mt.Set(*pmt)))
        return E_OUTOFMEMORY;
    HRESULT hr = m_owner->CheckOutputType(&m_owner->InputPin()->CurrentMediaType(), &mt);
    if (hr != S_OK)
        return VFW_E_INVALIDMEDIATYPE;
    if (IsConnected()) {
        // The connection keeps its pins: the peer takes the new type or the old one stays.
        IPin* peer = GetConnected();
        if (peer == nullptr || peer->QueryAccept(&mt) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
        ReplaceMediaType(mt);
    }
    // Reached only once every check has passed, so a refused type leaves the old bit rate. Without
    // a connection this is the only effect, and GetOutputType offers the new rate later.
    WAVEFORMATEX w{};
    ReadPcm(mt, w);
    m_owner->SetBitRate(static_cast<int>(w.nAvgBytesPerSec * 8 / 1000));
    return S_OK;
}

STDMETHODIMP CMp3OutputPin::GetNumberOfCapabilities(int* piCount, int* piSize)
{
    if (piCount == nullptr || piSize == nullptr)
        return E_POINTER;
    WORD channels;
    DWORD rate;
    // The count follows the input: 14 at 44100 Hz, 8 at 8000 Hz.
    m_owner->InputFormat(channels, rate);
    *piCount = static_cast<int>(Mp3BitRates(rate).size());
    *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CMp3OutputPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC)
{
    if (ppmt == nullptr || pSCC == nullptr)
        return E_POINTER;
    *ppmt = nullptr;
    WORD channels;
    DWORD rate;
    m_owner->InputFormat(channels, rate);
    const std::vector<int> rates = Mp3BitRates(rate);
    if (iIndex < 0)
        return E_INVALIDARG;
    // S_FALSE past the end lets a caller walk the indexes until it stops getting S_OK.
    if (static_cast<std::size_t>(iIndex) >= rates.size())
        return S_FALSE;
    CMediaType mt;
    // The index picks from the same table that GetNumberOfCapabilities counts: at 44100 Hz, index
    // 8 is 128 kbit/s.
    HRESULT hr = DescribeMp3(&mt, channels, rate, rates[static_cast<std::size_t>(iIndex)]);
    if (FAILED(hr))
        return hr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    caps.guid = MEDIATYPE_Audio;
    caps.MinimumChannels = 1;
    caps.MaximumChannels = 2;
    caps.ChannelsGranularity = 1;
    caps.MinimumBitsPerSample = 16;
    caps.MaximumBitsPerSample = 16;
    caps.BitsPerSampleGranularity = 1;
    // Both limits are the current input's rate, as the output cannot resample.
    caps.MinimumSampleFrequency = rate;
    caps.MaximumSampleFrequency = rate;
    caps.SampleFrequencyGranularity = 1;
    // The caller's buffer must hold a whole AUDIO_STREAM_CONFIG_CAPS, the size reported by
    // GetNumberOfCapabilities.
    std::memcpy(pSCC, &caps, sizeof caps);
    *ppmt = CreateMediaType(&mt);
    return *ppmt != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// Returns null when memory runs out instead of throwing; constructor errors come back through phr.
CUnknown* CreateMp3Compressor(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CMp3Compressor(pUnk, phr); }

} // namespace dshow
