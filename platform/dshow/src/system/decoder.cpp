// The file source and the decoder over FFmpeg. The source only names the file: its output
// pin carries a byte-stream type and never delivers. The decoder, once connected to it,
// opens the named file with libavformat, decodes the best audio stream with libavcodec and
// delivers interleaved PCM (8, 16 or 24 bits as the file has it) or 32-bit float on its own
// worker thread.
//
// Files are opened without blocking and only read when they are regular files or block
// devices (a FIFO would wait for a writer, a character device stream for ever). A damaged
// packet is skipped and a cut last frame ends the stream: every frame that decodes is
// delivered, and the damage is reported to the graph as EC_STREAM_ERROR_STILLPLAYING, as is a
// FLAC stream that ends short of the length its STREAMINFO states (damage the demuxer skipped
// over without an error, such as garbage or a cut right after the header).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dshow/baseclasses.h"
#include "dshow/system.h"
#include "win/strings.h"

namespace dshow {
namespace {

// Rates beyond any real audio; with at most 64 channels of 4 bytes the byte rate stays in 31 bits.
constexpr int kMaxRate = 4000000;
constexpr int kMaxChannels = 64;
// A delivered buffer holds about 100 ms, never more than this many bytes.
constexpr std::size_t kMaxBufferBytes = 256 * 1024;

// Opens a media file for reading without ever blocking: the path must name a regular file or a
// block device. The type is read before the open (opening some devices has effects) and checked
// again on the open descriptor, so a path swapped in between is refused too.
HRESULT OpenMediaFile(const std::string& path, int* fd)
{
    *fd = -1;
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return HRESULT_FROM_WIN32(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    const auto readable = [](const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); };
    if (!readable(before))
        return HRESULT_FROM_WIN32(S_ISDIR(before.st_mode) ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
    const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0)
        return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    struct stat st {};
    if (::fstat(f, &st) != 0 || !readable(st) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
        ::close(f);
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    *fd = f;
    return S_OK;
}

// libavformat reads through this descriptor, so it never opens the path itself.
int ReadFd(void* opaque, uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t SeekFd(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0)
            return AVERROR(errno);
        return end;
    }
    const off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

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
        int fd = -1;
        const HRESULT hr = OpenMediaFile(win::Utf16ToUtf8(pszFileName), &fd);
        if (FAILED(hr))
            return hr;
        ::close(fd);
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
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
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
        // The decoders' own remarks (priming, padding, skipped damage) are not errors of ours.
        av_log_set_level(AV_LOG_FATAL);
        Close();
        m_path = path;
        const std::string utf8 = win::Utf16ToUtf8(path);
        HRESULT hr = OpenMediaFile(utf8, &m_fd);
        if (FAILED(hr))
            return hr;
        constexpr int kIoBuffer = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        if (buffer != nullptr)
            m_io = avio_alloc_context(buffer, kIoBuffer, 0, &m_fd, &ReadFd, nullptr, &SeekFd);
        if (m_io == nullptr) {
            av_free(buffer);
            return Fail(E_OUTOFMEMORY);
        }
        m_format = avformat_alloc_context();
        if (m_format == nullptr)
            return Fail(E_OUTOFMEMORY);
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The name only helps the format probe; the bytes come from the checked descriptor.
        if (avformat_open_input(&m_format, utf8.c_str(), nullptr, nullptr) < 0) {
            m_format = nullptr; // freed by the failed open
            return Fail(VFW_E_UNKNOWN_FILE_TYPE);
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
        // A header's rate and channel count size every buffer: refuse what no real audio has.
        const int channels = m_codec->ch_layout.nb_channels;
        if (channels <= 0 || channels > kMaxChannels || m_codec->sample_rate <= 0 || m_codec->sample_rate > kMaxRate)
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
        // A native FLAC stream states its exact length (STREAMINFO's sample count, 0 when unknown);
        // a stream that ends short of it was cut or lost frames the demuxer never found.
        m_declaredFrames = 0;
        // Only a length read from the header counts, never one estimated from the bit rate.
        if (std::strcmp(m_format->iformat->name, "flac") == 0 &&
            m_format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && st->duration > 0 &&
            st->time_base.num == 1 && st->time_base.den == m_codec->sample_rate)
            m_declaredFrames = st->duration;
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
        if (m_io != nullptr) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_stream = -1;
        m_duration = 0;
        m_declaredFrames = 0;
        m_read = false;
    }

    bool IsOpen() const { return m_codec != nullptr; }

    // Starts a new run from the beginning. A file not yet read is decoded as it was opened; one
    // that was is opened again rather than sought to 0, since a seek drops the stream's priming
    // and edit-list handling (AAC in MP4 would begin with silence instead of its first frames).
    HRESULT Restart()
    {
        if (!IsOpen())
            return E_UNEXPECTED;
        if (m_read) {
            const OutFormat out = m_out;
            const WORD channels = m_channels;
            const DWORD rate = m_rate;
            const std::u16string path = m_path;
            const HRESULT hr = Open(path);
            if (FAILED(hr))
                return hr;
            // The connected type must still hold.
            if (m_out.tag != out.tag || m_out.bits != out.bits || m_channels != channels || m_rate != rate)
                return VFW_E_UNSUPPORTED_STREAM;
        }
        m_pending.clear();
        m_pendingPos = 0;
        m_framesOut = 0;
        m_eof = m_flushed = false;
        m_damage = S_OK;
        m_damageReported = false;
        m_pendingFailure = S_OK;
        return S_OK;
    }

    // Fills up to cap bytes of whole frames; 0 at the end of the stream. A failure after some
    // frames were filled delivers those first and answers the next call.
    HRESULT Produce(BYTE* dst, std::size_t cap, std::size_t& written)
    {
        written = 0;
        if (FAILED(m_pendingFailure))
            return m_pendingFailure;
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
            if (hr == S_FALSE) {
                if (m_framesOut + static_cast<LONGLONG>(written / block) < m_declaredFrames)
                    NoteDamage(AVERROR_INVALIDDATA);
                break;
            }
            if (FAILED(hr)) {
                if (written == 0)
                    return hr;
                m_pendingFailure = hr;
                break;
            }
        }
        m_framesOut += static_cast<LONGLONG>(written / block);
        return S_OK;
    }

    std::size_t BlockAlign() const { return static_cast<std::size_t>(m_out.bits / 8) * m_channels; }
    const OutFormat& Out() const { return m_out; }
    WORD Channels() const { return m_channels; }
    DWORD Rate() const { return m_rate; }
    LONGLONG FramesOut() const { return m_framesOut; }
    // The first damage skipped since the run began, or S_OK; taken once.
    HRESULT TakeDamage()
    {
        const HRESULT hr = m_damage;
        m_damage = S_OK;
        if (FAILED(hr))
            m_damageReported = true;
        return hr;
    }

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

    // Appends the next decoded frame to the pending bytes; S_FALSE at the end. A packet the
    // decoder refuses is skipped and noted as damage; a read that fails ends the stream (a file
    // cut in its last frame), noted as damage too. Only running out of memory fails.
    HRESULT DecodeMore()
    {
        if (m_frame == nullptr)
            m_frame = av_frame_alloc();
        if (m_packet == nullptr)
            m_packet = av_packet_alloc();
        if (m_frame == nullptr || m_packet == nullptr)
            return E_OUTOFMEMORY;
        // Errors without a packet read between them would mean a decoder stuck on its state.
        int errorsInARow = 0;
        for (;;) {
            int r = avcodec_receive_frame(m_codec, m_frame);
            if (r == 0) {
                errorsInARow = 0;
                const HRESULT result = Convert(m_frame);
                av_frame_unref(m_frame);
                if (result != S_OK || !m_pending.empty())
                    return result;
                continue;
            }
            if (r == AVERROR_EOF)
                return S_FALSE;
            if (r == AVERROR(ENOMEM))
                return E_OUTOFMEMORY;
            if (r != AVERROR(EAGAIN)) {
                NoteDamage(r);
                if (++errorsInARow > 64)
                    return S_FALSE;
                continue;
            }
            if (m_flushed)
                return S_FALSE;
            if (!m_eof) {
                m_read = true;
                r = av_read_frame(m_format, m_packet);
                if (r < 0) {
                    if (r == AVERROR(ENOMEM))
                        return E_OUTOFMEMORY;
                    if (r != AVERROR_EOF)
                        NoteDamage(r);
                    m_eof = true;
                } else {
                    errorsInARow = 0;
                    if (m_packet->stream_index == m_stream) {
                        const int sent = avcodec_send_packet(m_codec, m_packet);
                        if (sent == AVERROR(ENOMEM)) {
                            av_packet_unref(m_packet);
                            return E_OUTOFMEMORY;
                        }
                        if (sent < 0 && sent != AVERROR(EAGAIN))
                            NoteDamage(sent);
                    }
                    av_packet_unref(m_packet);
                    continue;
                }
            }
            avcodec_send_packet(m_codec, nullptr);
            m_flushed = true;
        }
    }

    void NoteDamage(int averror)
    {
        if (SUCCEEDED(m_damage) && !m_damageReported)
            m_damage = averror == AVERROR_INVALIDDATA ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
                                                      : HRESULT_FROM_WIN32(ERROR_READ_FAULT);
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
        // Both buffers keep their capacity from frame to frame.
        std::vector<BYTE>& tmp = m_out.pack24 ? m_convert : m_pending;
        tmp.resize(static_cast<std::size_t>(outSamples) * m_channels * static_cast<std::size_t>(bytesPerSample));
        uint8_t* outPlanes[1] = {tmp.data()};
        int got = swr_convert(m_swr, outPlanes, outSamples, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
        if (got < 0) {
            m_pending.clear();
            return E_FAIL;
        }
        const std::size_t count = static_cast<std::size_t>(got) * m_channels;
        if (m_out.pack24) {
            m_pending.resize(count * 3);
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(&m_pending[i * 3], &tmp[i * 4 + 1], 3);
        } else {
            m_pending.resize(count * static_cast<std::size_t>(bytesPerSample));
        }
        m_pendingPos = 0;
        return S_OK;
    }

    CDecoderInputPin* m_input;
    CDecoderOutputPin* m_output;
    std::u16string m_path;
    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    int m_stream = -1;
    OutFormat m_out;
    WORD m_channels = 0;
    DWORD m_rate = 0;
    LONGLONG m_duration = 0;
    LONGLONG m_declaredFrames = 0; // frames the header states exactly, or 0
    std::vector<BYTE> m_pending;
    std::vector<BYTE> m_convert;
    std::size_t m_pendingPos = 0;
    std::atomic<LONGLONG> m_framesOut{0};
    bool m_eof = false, m_flushed = false;
    bool m_read = false; // a packet was read since the file was opened
    HRESULT m_damage = S_OK;
    bool m_damageReported = false;
    HRESULT m_pendingFailure = S_OK;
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
    CComPtr<IBaseFilter> upstream;
    upstream.Attach(info.pFilter);
    CComPtr<IFileSourceFilter> source;
    upstream.QueryInterface(&source);
    upstream = nullptr;
    if (source == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    LPOLESTR name = nullptr;
    hr = source->GetCurFile(&name, nullptr);
    source = nullptr;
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
    wfx.nAvgBytesPerSec = static_cast<DWORD>(std::uint64_t{wfx.nBlockAlign} * wfx.nSamplesPerSec);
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
    // About 100 ms a buffer, in whole frames, within a fixed number of bytes whatever the header says.
    const std::size_t frames = std::clamp<std::size_t>(m_decoder->Rate() / 10, 1, kMaxBufferBytes / block);
    const std::size_t bytes = block * frames;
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
    // Damage skipped on the way is told to the graph once; the stream goes on.
    const HRESULT damage = m_decoder->TakeDamage();
    if (FAILED(damage))
        m_decoder->NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, damage, 0);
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
