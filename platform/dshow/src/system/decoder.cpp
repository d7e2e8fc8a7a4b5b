// The file source and the decoder over FFmpeg. The source only names the file: its output
// pin carries a byte-stream type and never delivers. The decoder, once connected to it,
// opens the named file with libavformat, decodes the best audio stream with libavcodec and
// delivers interleaved PCM (8, 16 or 24 bits as the file has it) or 32-bit float on its own
// worker thread.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>

#include "dshow/baseclasses.h"
#include "dshow/system.h"
#include "win/strings.h"

namespace dshow {
namespace {

// ---- file source ----
class CFileSource;

class CFileSourcePin : public CBaseOutputPin {
public:
    CFileSourcePin(CBaseFilter* f, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(u"File source pin", f, lock, phr, u"Output")
    {}
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int i, CMediaType* pmt) override
    {
        if (i < 0)
            return E_INVALIDARG;
        if (i > 0)
            return VFW_S_NO_MORE_ITEMS;
        pmt->InitMediaType();
        pmt->SetType(&MEDIATYPE_Stream);
        pmt->SetSubtype(&MEDIASUBTYPE_NULL);
        pmt->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override
    {
        ALLOCATOR_PROPERTIES want{1, 1, 1, 0}, actual{};
        return a->SetProperties(&want, &actual);
    }
};

class CFileSource : public CBaseFilter, public IFileSourceFilter {
public:
    CFileSource(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(u"File source", pUnk, &m_lock, CLSID_HarmolithFileSource, phr)
    {
        m_pin = new CFileSourcePin(this, &m_lock, phr);
    }
    ~CFileSource() override { delete m_pin; }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override
    {
        if (pszFileName == nullptr)
            return E_POINTER;
        const std::string path = win::Utf16ToUtf8(pszFileName);
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr)
            return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        std::fclose(f);
        CAutoLock lock(&m_lock);
        m_path = pszFileName;
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override
    {
        if (ppszFileName == nullptr)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc((m_path.size() + 1) * 2));
        if (*ppszFileName == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(*ppszFileName, m_path.c_str(), (m_path.size() + 1) * 2);
        if (pmt != nullptr) {
            CMediaType mt;
            m_pin->GetMediaType(0, &mt);
            CopyMediaType(pmt, &mt);
        }
        return S_OK;
    }

private:
    CCritSec m_lock;
    CFileSourcePin* m_pin;
    std::u16string m_path;
};

// ---- decoder ----
class CMediaDecoder;

// What the file decodes to, and how the decoder packs it.
struct OutFormat {
    WORD tag = 0;
    WORD bits = 0;
    AVSampleFormat swrFormat = AV_SAMPLE_FMT_NONE;
    bool pack24 = false; // S32 samples whose top three bytes are delivered
};

class CDecoderInputPin : public CBaseInputPin {
public:
    CDecoderInputPin(CMediaDecoder* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }

private:
    CMediaDecoder* m_decoder;
};

class CDecoderOutputPin : public CSourceStream {
public:
    CDecoderOutputPin(CMediaDecoder* f, HRESULT* phr);
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

private:
    CMediaDecoder* m_decoder;
};

class CMediaDecoder : public CSource, public IMediaSeeking {
public:
    CMediaDecoder(LPUNKNOWN pUnk, HRESULT* phr) : CSource(u"Media decoder", pUnk, CLSID_HarmolithMediaDecoder, phr)
    {
        m_input = new CDecoderInputPin(this, &m_cStateLock, phr);
        m_output = new CDecoderOutputPin(this, phr);
    }
    ~CMediaDecoder() override
    {
        delete m_output;
        delete m_input;
        Close();
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return m_input;
        if (n == 1)
            return m_output;
        return nullptr;
    }

    HRESULT Open(const std::u16string& path)
    {
        // The decoders' own remarks (priming, padding) are not errors of ours.
        av_log_set_level(AV_LOG_ERROR);
        Close();
        const std::string utf8 = win::Utf16ToUtf8(path);
        if (avformat_open_input(&m_format, utf8.c_str(), nullptr, nullptr) < 0) {
            m_format = nullptr;
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (avformat_find_stream_info(m_format, nullptr) < 0)
            return Fail(VFW_E_UNKNOWN_FILE_TYPE);
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (m_stream < 0 || codec == nullptr)
            return Fail(VFW_E_UNSUPPORTED_STREAM);
        AVStream* st = m_format->streams[m_stream];
        m_codec = avcodec_alloc_context3(codec);
        if (m_codec == nullptr)
            return Fail(E_OUTOFMEMORY);
        if (avcodec_parameters_to_context(m_codec, st->codecpar) < 0 || avcodec_open2(m_codec, codec, nullptr) < 0)
            return Fail(VFW_E_UNSUPPORTED_STREAM);
        const int channels = m_codec->ch_layout.nb_channels;
        if (channels <= 0 || channels > 64 || m_codec->sample_rate <= 0)
            return Fail(VFW_E_UNSUPPORTED_STREAM);
        m_channels = static_cast<WORD>(channels);
        m_rate = static_cast<DWORD>(m_codec->sample_rate);
        ChooseFormat(st);
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        if (m_codec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&layout, &m_codec->ch_layout);
        if (swr_alloc_set_opts2(&m_swr, &layout, m_out.swrFormat, m_codec->sample_rate, &layout, m_codec->sample_fmt,
                                m_codec->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0) {
            av_channel_layout_uninit(&layout);
            return Fail(VFW_E_UNSUPPORTED_STREAM);
        }
        av_channel_layout_uninit(&layout);
        if (m_format->duration > 0)
            m_duration = av_rescale(m_format->duration, 10000000, AV_TIME_BASE);
        else if (st->duration > 0)
            m_duration = av_rescale_q(st->duration, st->time_base, AVRational{1, 10000000});
        return S_OK;
    }

    void Close()
    {
        swr_free(&m_swr);
        avcodec_free_context(&m_codec);
        if (m_format != nullptr)
            avformat_close_input(&m_format);
        m_stream = -1;
        m_duration = 0;
    }

    bool IsOpen() const { return m_codec != nullptr; }

    // Rewinds for a new run.
    HRESULT Restart()
    {
        if (!IsOpen())
            return E_UNEXPECTED;
        if (av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BACKWARD) < 0)
            avformat_seek_file(m_format, -1, INT64_MIN, 0, 0, 0);
        avcodec_flush_buffers(m_codec);
        m_pending.clear();
        m_pendingPos = 0;
        m_framesOut = 0;
        m_eof = m_flushed = false;
        return S_OK;
    }

    // Fills up to cap bytes of whole frames; 0 at the end of the stream.
    HRESULT Produce(BYTE* dst, std::size_t cap, std::size_t& written)
    {
        written = 0;
        const std::size_t block = BlockAlign();
        cap -= cap % block;
        while (written < cap) {
            if (m_pendingPos < m_pending.size()) {
                std::size_t n = std::min(cap - written, m_pending.size() - m_pendingPos);
                std::memcpy(dst + written, m_pending.data() + m_pendingPos, n);
                written += n;
                m_pendingPos += n;
                continue;
            }
            m_pending.clear();
            m_pendingPos = 0;
            HRESULT hr = DecodeMore();
            if (hr == S_FALSE)
                break;
            if (FAILED(hr))
                return hr;
        }
        m_framesOut += static_cast<LONGLONG>(written / block);
        return S_OK;
    }

    std::size_t BlockAlign() const { return static_cast<std::size_t>(m_out.bits / 8) * m_channels; }
    const OutFormat& Out() const { return m_out; }
    WORD Channels() const { return m_channels; }
    DWORD Rate() const { return m_rate; }
    LONGLONG FramesOut() const { return m_framesOut; }

    // ---- IMediaSeeking ----
    STDMETHODIMP GetCapabilities(DWORD* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* p) override { return p == nullptr ? E_POINTER : S_FALSE; }
    STDMETHODIMP IsFormatSupported(const GUID* f) override
    {
        return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
    STDMETHODIMP GetTimeFormat(GUID* f) override
    {
        if (f == nullptr)
            return E_POINTER;
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetDuration(LONGLONG* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        if (!IsOpen())
            return E_UNEXPECTED;
        *p = m_duration;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override { return GetDuration(p); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        if (!IsOpen() || m_rate == 0)
            return E_UNEXPECTED;
        *p = m_framesOut * 10000000 / m_rate;
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override
    {
        HRESULT hr = c != nullptr ? GetCurrentPosition(c) : S_OK;
        return SUCCEEDED(hr) && s != nullptr ? GetStopPosition(s) : hr;
    }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double r) override { return r == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = 0;
        return S_OK;
    }

private:
    HRESULT Fail(HRESULT hr)
    {
        Close();
        return hr;
    }

    void ChooseFormat(AVStream* st)
    {
        const AVSampleFormat packed = av_get_packed_sample_fmt(m_codec->sample_fmt);
        int raw = m_codec->bits_per_raw_sample > 0 ? m_codec->bits_per_raw_sample : st->codecpar->bits_per_raw_sample;
        if (raw <= 0)
            raw = st->codecpar->bits_per_coded_sample;
        switch (packed) {
        case AV_SAMPLE_FMT_U8: m_out = {WAVE_FORMAT_PCM, 8, AV_SAMPLE_FMT_U8, false}; break;
        case AV_SAMPLE_FMT_S16: m_out = {WAVE_FORMAT_PCM, 16, AV_SAMPLE_FMT_S16, false}; break;
        case AV_SAMPLE_FMT_S32:
            if (raw > 0 && raw <= 24)
                m_out = {WAVE_FORMAT_PCM, 24, AV_SAMPLE_FMT_S32, true};
            else
                m_out = {WAVE_FORMAT_PCM, 32, AV_SAMPLE_FMT_S32, false};
            break;
        default: // float, double and 64-bit integers: 32-bit float
            m_out = {WAVE_FORMAT_IEEE_FLOAT, 32, AV_SAMPLE_FMT_FLT, false};
            break;
        }
    }

    // Appends the next decoded frame to the pending bytes; S_FALSE at the end.
    HRESULT DecodeMore()
    {
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        if (frame == nullptr || packet == nullptr) {
            av_frame_free(&frame);
            av_packet_free(&packet);
            return E_OUTOFMEMORY;
        }
        HRESULT result = S_FALSE;
        for (;;) {
            int r = avcodec_receive_frame(m_codec, frame);
            if (r == 0) {
                result = Convert(frame);
                av_frame_unref(frame);
                if (result != S_OK || !m_pending.empty())
                    break;
                continue;
            }
            if (r == AVERROR_EOF) {
                result = S_FALSE;
                break;
            }
            if (r != AVERROR(EAGAIN)) {
                result = E_FAIL;
                break;
            }
            if (m_flushed) {
                result = S_FALSE;
                break;
            }
            if (!m_eof) {
                r = av_read_frame(m_format, packet);
                if (r < 0) {
                    m_eof = true;
                } else {
                    if (packet->stream_index == m_stream) {
                        int s = avcodec_send_packet(m_codec, packet);
                        // A damaged packet is skipped, as players do; the stream goes on.
                        (void)s;
                    }
                    av_packet_unref(packet);
                    continue;
                }
            }
            avcodec_send_packet(m_codec, nullptr);
            m_flushed = true;
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        return result;
    }

    HRESULT Convert(AVFrame* frame)
    {
        if (frame->nb_samples <= 0)
            return S_OK;
        if (frame->ch_layout.nb_channels != m_channels || frame->sample_rate != static_cast<int>(m_rate))
            return VFW_E_UNSUPPORTED_STREAM; // a format change mid-stream
        const int bytesPerSample = av_get_bytes_per_sample(m_out.swrFormat);
        const int outSamples = swr_get_out_samples(m_swr, frame->nb_samples);
        if (outSamples < 0)
            return E_FAIL;
        std::vector<BYTE> tmp(static_cast<std::size_t>(outSamples) * m_channels * bytesPerSample);
        uint8_t* outPlanes[1] = {tmp.data()};
        int got = swr_convert(m_swr, outPlanes, outSamples, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
        if (got < 0)
            return E_FAIL;
        const std::size_t count = static_cast<std::size_t>(got) * m_channels;
        if (m_out.pack24) {
            m_pending.resize(count * 3);
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(&m_pending[i * 3], &tmp[i * 4 + 1], 3);
        } else {
            tmp.resize(count * static_cast<std::size_t>(bytesPerSample));
            m_pending.swap(tmp);
        }
        m_pendingPos = 0;
        return S_OK;
    }

    CDecoderInputPin* m_input;
    CDecoderOutputPin* m_output;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_swr = nullptr;
    int m_stream = -1;
    OutFormat m_out;
    WORD m_channels = 0;
    DWORD m_rate = 0;
    LONGLONG m_duration = 0;
    std::vector<BYTE> m_pending;
    std::size_t m_pendingPos = 0;
    std::atomic<LONGLONG> m_framesOut{0};
    bool m_eof = false, m_flushed = false;
};

CDecoderInputPin::CDecoderInputPin(CMediaDecoder* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"Decoder input", f, lock, phr, u"Input"),
      m_decoder(f)
{}

HRESULT CDecoderInputPin::CompleteConnect(IPin* pReceivePin)
{
    // The upstream filter names the file; a file FFmpeg cannot decode fails the connection.
    PIN_INFO info{};
    HRESULT hr = pReceivePin->QueryPinInfo(&info);
    if (FAILED(hr))
        return hr;
    IFileSourceFilter* source = nullptr;
    hr = info.pFilter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
    info.pFilter->Release();
    if (FAILED(hr))
        return VFW_E_TYPE_NOT_ACCEPTED;
    LPOLESTR name = nullptr;
    hr = source->GetCurFile(&name, nullptr);
    source->Release();
    if (FAILED(hr))
        return hr;
    std::u16string path(name);
    CoTaskMemFree(name);
    return m_decoder->Open(path);
}

HRESULT CDecoderInputPin::BreakConnect()
{
    m_decoder->Close();
    return CBaseInputPin::BreakConnect();
}

CDecoderOutputPin::CDecoderOutputPin(CMediaDecoder* f, HRESULT* phr)
    : CSourceStream(u"Decoder output", phr, f, u"Output"),
      m_decoder(f)
{
    // CSourceStream adds itself to the filter's stream list; the decoder lists its pins itself.
}

HRESULT CDecoderOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0 || !m_decoder->IsOpen())
        return VFW_S_NO_MORE_ITEMS;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = m_decoder->Out().tag;
    wfx.nChannels = m_decoder->Channels();
    wfx.nSamplesPerSec = m_decoder->Rate();
    wfx.wBitsPerSample = m_decoder->Out().bits;
    wfx.nBlockAlign = static_cast<WORD>(m_decoder->BlockAlign());
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * wfx.nSamplesPerSec;
    wfx.cbSize = 0;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(wfx.wFormatTag == WAVE_FORMAT_PCM ? &MEDIASUBTYPE_PCM : &MEDIASUBTYPE_IEEE_FLOAT);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetSampleSize(wfx.nBlockAlign);
    pmt->SetTemporalCompression(FALSE);
    if (!pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx)))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CDecoderOutputPin::CheckMediaType(const CMediaType* pmt)
{
    CMediaType mine;
    if (GetMediaType(0, &mine) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx ||
        pmt->cbFormat < sizeof(WAVEFORMATEX) || pmt->pbFormat == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Only the format produced: the first 16 bytes of the WAVEFORMATEX must agree.
    return std::memcmp(pmt->pbFormat, mine.pbFormat, 16) == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDecoderOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    const std::size_t block = std::max<std::size_t>(1, m_decoder->BlockAlign());
    // About 100 ms a buffer, in whole frames.
    std::size_t bytes = std::max<std::size_t>(block, block * (m_decoder->Rate() / 10));
    ALLOCATOR_PROPERTIES want{std::max<LONG>(pRequest->cBuffers, 4), static_cast<LONG>(bytes),
                              std::max<LONG>(pRequest->cbAlign, 1), pRequest->cbPrefix};
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer >= static_cast<LONG>(block) ? S_OK : E_FAIL;
}

HRESULT CDecoderOutputPin::OnThreadCreate() { return m_decoder->Restart(); }

HRESULT CDecoderOutputPin::FillBuffer(IMediaSample* pSample)
{
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    std::size_t written = 0;
    const LONGLONG startFrame = m_decoder->FramesOut();
    HRESULT hr = m_decoder->Produce(data, static_cast<std::size_t>(pSample->GetSize()), written);
    if (FAILED(hr))
        return hr;
    if (written == 0)
        return S_FALSE;
    pSample->SetActualDataLength(static_cast<LONG>(written));
    const LONGLONG endFrame = m_decoder->FramesOut();
    REFERENCE_TIME t0 = startFrame * 10000000 / m_decoder->Rate();
    REFERENCE_TIME t1 = endFrame * 10000000 / m_decoder->Rate();
    pSample->SetTime(&t0, &t1);
    LONGLONG m0 = startFrame, m1 = endFrame;
    pSample->SetMediaTime(&m0, &m1);
    pSample->SetSyncPoint(TRUE);
    return S_OK;
}

} // namespace

CUnknown* CreateFileSource(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CFileSource(pUnk, phr); }
CUnknown* CreateMediaDecoder(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CMediaDecoder(pUnk, phr); }

} // namespace dshow
