// The Windows Media writer: PCM or float audio in, encoded with FFmpeg's wmav2 at the bit rate
// of the chosen system profile and muxed as ASF. Rates above 48 kHz, more than wmav2 takes,
// are resampled to 48 kHz. The file is written beside its name and renamed over it only when
// the stream has ended; a stop before that, or any failure (reported as EC_ERRORABORT),
// removes it and leaves an existing file as it was. The texts set as header attributes (title,
// author, album, genre, year) go into the file's metadata.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "dshow/baseclasses.h"
#include "dshow/system.h"
#include "win/files.h"
#include "win/strings.h"

namespace dshow {
namespace {

// Size in bytes of the buffer between the muxer and WriteCallback.
constexpr int kIoBuffer = 65536;
constexpr int kMaxRate = 48000;

// Translates the errno of a failed write; values without a case of their own become
// ERROR_WRITE_FAULT.
HRESULT FromErrno(int e)
{
    return HRESULT_FROM_WIN32(e == ENOSPC || e == EDQUOT ? ERROR_DISK_FULL
                              : e == EFBIG               ? ERROR_FILE_TOO_LARGE
                              : e == EACCES              ? ERROR_ACCESS_DENIED
                                                         : ERROR_WRITE_FAULT);
}

// FFmpeg's metadata key for a header attribute the writer keeps; null for others.
const char* MetadataKey(const std::u16string& name)
{
    if (name == g_wszWMTitle)
        return "title";
    if (name == g_wszWMAuthor)
        return "artist";
    if (name == g_wszWMAlbumTitle)
        return "album";
    if (name == g_wszWMGenre)
        return "genre";
    if (name == g_wszWMYear)
        return "WM/Year"; // the muxer knows no generic key for it and writes this one as it is
    return nullptr;
}

// Run opens the file and builds the chain through OnStartStreaming; each sample then goes through
// Push (resampler and queue), EncodeFrame and Drain (encoder and muxer) to WriteCallback.
// EndOfStream finishes and commits the file, while stopping discards what is left. The chain's
// members are used under m_RendererLock, and the settings are changed under the interface lock. A
// non-null m_swr marks an open chain.
class CAsfWriter : public CBaseRenderer, public IFileSinkFilter, public IConfigAsfWriter, public IWMHeaderInfo {
public:
    CAsfWriter(LPUNKNOWN pUnk, HRESULT* phr) : CBaseRenderer(CLSID_WMAsfWriter, u"WM ASF Writer", pUnk, phr) {}
    ~CAsfWriter() override
    {
        // Stopping here, while this class is still intact, lets the virtual OnStopStreaming reach
        // it; from the base destructor it no longer could.
        Stop();
        Discard();
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
        if (riid == IID_IConfigAsfWriter)
            return GetInterface(static_cast<IConfigAsfWriter*>(this), ppv);
        if (riid == IID_IWMHeaderInfo)
            return GetInterface(static_cast<IWMHeaderInfo*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IFileSinkFilter ----
    STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override
    {
        if (name == nullptr)
            return E_POINTER;
        CAutoLock lock(InterfaceLock());
        // Only stored; Open reads it at the next start, so a change during a run doesn't affect
        // the file being written.
        m_target = win::Utf16ToUtf8(name);
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) override
    {
        if (name == nullptr)
            return E_POINTER;
        CAutoLock lock(InterfaceLock());
        // Before a name has been set this yields an empty string, not an error. The caller frees
        // the returned copy with CoTaskMemFree.
        const std::u16string w = win::Utf8ToUtf16(m_target);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(char16_t)));
        if (*name == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(*name, w.c_str(), (w.size() + 1) * sizeof(char16_t));
        if (pmt != nullptr)
            std::memset(pmt, 0, sizeof *pmt);
        return S_OK;
    }

    // ---- IConfigAsfWriter ----
    STDMETHODIMP ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP ConfigureFilterUsingProfileGuid(REFGUID profile) override
    {
        CAutoLock lock(InterfaceLock());
        // The bit rate goes into the encoder when it is opened, so it can change only between
        // runs.
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        if (profile == WMProfile_Audio64)
            m_bitRate = 64000;
        else if (profile == WMProfile_Audio96)
            m_bitRate = 96000;
        else if (profile == WMProfile_Audio128)
            m_bitRate = 128000;
        else
            return E_INVALIDARG;
        // Reached only for a known profile, so m_profile and m_bitRate stay a matching pair; an
        // unknown one changes neither.
        m_profile = profile;
        return S_OK;
    }
    STDMETHODIMP GetCurrentProfileGuid(GUID* profile) override
    {
        if (profile == nullptr)
            return E_POINTER;
        *profile = m_profile;
        return S_OK;
    }
    STDMETHODIMP ConfigureFilterUsingProfile(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentProfile(IUnknown**) override { return E_NOTIMPL; }
    // Accepted without effect: GetIndexMode reports TRUE whatever was set here.
    STDMETHODIMP SetIndexMode(BOOL) override { return S_OK; }
    STDMETHODIMP GetIndexMode(BOOL* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = TRUE;
        return S_OK;
    }

    // ---- IWMHeaderInfo ----
    STDMETHODIMP GetAttributeCount(WORD, WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetAttributeByName(WORD*, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                              WORD length) override
    {
        if (name == nullptr || (value == nullptr && length > 0))
            return E_POINTER;
        const char* key = MetadataKey(name);
        // Only the file's own texts are written; anything else would be silently lost.
        if (stream != 0 || type != WMT_TYPE_STRING || key == nullptr || length % 2 != 0)
            return E_INVALIDARG;
        // The length counts bytes, so a three-letter text with its terminator is 8 bytes, or 4
        // units, and 3 remain once trailing nulls are trimmed.
        std::u16string text(length / 2, u'\0');
        if (length > 0)
            std::memcpy(text.data(), value, length);
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        CAutoLock lock(InterfaceLock());
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        // An empty text removes the attribute instead of writing an empty tag. Tags stay set for
        // later files until they are replaced or removed.
        if (text.empty())
            m_tags.erase(key);
        else
            m_tags[key] = win::Utf16ToUtf8(text);
        return S_OK;
    }
    STDMETHODIMP GetMarkerCount(WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMarker(WORD, WCHAR*, WORD*, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP AddMarker(LPCWSTR, ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveMarker(WORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetScriptCount(WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetScript(WORD, WCHAR*, WORD*, WCHAR*, WORD*, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP AddScript(LPCWSTR, LPCWSTR, ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveScript(WORD) override { return E_NOTIMPL; }

    // ---- renderer ----
    HRESULT CheckMediaType(const CMediaType* mt) override
    {
        // Zeroed because a format block may be 16 bytes, without the cbSize field; the copy below
        // then leaves that field at 0.
        WAVEFORMATEX w{};
        if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || mt->pbFormat == nullptr ||
            mt->cbFormat < 16)
            return VFW_E_TYPE_NOT_ACCEPTED;
        std::memcpy(&w, mt->pbFormat, std::min<std::size_t>(mt->cbFormat, sizeof w));
        // The sample size must fit the tag, since Open picks the FFmpeg input format from the tag
        // alone.
        const bool pcm16 = w.wFormatTag == WAVE_FORMAT_PCM && w.wBitsPerSample == 16;
        const bool float32 = w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && w.wBitsPerSample == 32;
        // wmav2 codes one or two channels.
        if ((!pcm16 && !float32) || w.nChannels < 1 || w.nChannels > 2 || w.nSamplesPerSec == 0 ||
            w.nSamplesPerSec > 4000000 || w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* mt) override
    {
        // Relies on CheckMediaType having accepted the type: the block pointer is not checked
        // again here.
        std::memcpy(&m_in, mt->pbFormat, std::min<std::size_t>(mt->cbFormat, sizeof m_in));
        return S_OK;
    }

    // Runs with m_RendererLock held by StartStreaming. Each start makes a new file, so leftovers
    // and failure flags of the previous run are cleared first.
    HRESULT OnStartStreaming() override
    {
        Discard();
        m_complete = false;
        m_failed = false;
        HRESULT hr = Open();
        if (FAILED(hr)) {
            // Open returns at its first failure with the chain partly built, and Discard copes
            // with any such state. The error is already in hr, so it survives Discard's reset of
            // m_ioFailure.
            Discard();
            Fail(hr);
        }
        return hr;
    }
    HRESULT OnStopStreaming() override
    {
        // A stream that did not reach its end leaves no file.
        Discard();
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        // Covers samples arriving after a failure or after the file is finished. S_OK keeps the
        // upstream filter running; the application learns of errors through the event.
        if (m_failed || m_swr == nullptr)
            return S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG length = sample->GetActualDataLength();
        if (length <= 0 || data == nullptr)
            return S_OK;
        // Whole frames only: 4096 bytes of 16-bit stereo, with a block of 4, make 1024 frames. The
        // sample's time stamps aren't read, so gaps between samples are not reproduced in the
        // file.
        const int frames = length / m_in.nBlockAlign;
        HRESULT hr = Push(data, frames);
        if (FAILED(hr))
            Fail(hr);
        return S_OK;
    }
    HRESULT EndOfStream() override
    {
        {
            // Taken inside the interface lock, which the pin already holds; keep that order. The
            // inner scope releases it before the base class is called.
            CAutoLock lock(&m_RendererLock);
            if (IsStreaming() && !m_failed && m_swr != nullptr) {
                // Must come before the base call, which sends EC_COMPLETE: an application that
                // opens the file on that event then finds it under its final name.
                HRESULT hr = Finish();
                if (FAILED(hr))
                    Fail(hr);
            }
        }
        return CBaseRenderer::EndOfStream();
    }

private:
    // Builds the chain from encoder to file, writes the header, then sets up the resampler and the
    // queue. Pointers go straight into members, so a failing step needs no cleanup here; the
    // caller's Discard does it.
    HRESULT Open()
    {
        if (m_target.empty())
            return E_INVALIDARG;
        if (!m_file.Open(m_target))
            return HRESULT_FROM_WIN32(::GetLastError());

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (codec == nullptr)
            return E_FAIL;
        m_codec = avcodec_alloc_context3(codec);
        if (m_codec == nullptr)
            return E_OUTOFMEMORY;
        // 96000 becomes 48000, while 44100 stays as it is.
        const int outRate = static_cast<int>(std::min<DWORD>(m_in.nSamplesPerSec, kMaxRate));
        m_codec->sample_rate = outRate;
        m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&m_codec->ch_layout, m_in.nChannels);
        m_codec->bit_rate = m_bitRate;
        // One tick per output sample, which lets m_pts simply count samples.
        m_codec->time_base = AVRational{1, outRate};
        if (avformat_alloc_output_context2(&m_format, nullptr, "asf", nullptr) < 0 || m_format == nullptr)
            return E_OUTOFMEMORY;
        // Has to be set before avcodec_open2, because the encoder decides there whether its setup
        // data goes into the extradata the container header needs.
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m_codec, codec, nullptr) < 0)
            return E_INVALIDARG; // the encoder refuses this rate, channel count or bit rate
        AVStream* stream = avformat_new_stream(m_format, nullptr);
        if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, m_codec) < 0)
            return E_OUTOFMEMORY;
        stream->time_base = m_codec->time_base;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        if (buffer == nullptr)
            return E_OUTOFMEMORY;
        // Opened for writing only, hence no read callback. On success the context owns the buffer.
        m_io = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &WriteCallback, &SeekCallback);
        if (m_io == nullptr) {
            // No context took the buffer over, so ReleaseCodec would not find it.
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        m_format->pb = m_io;
        // The tags are part of the ASF header, so they must be in place before it is written.
        // av_dict_set copies both strings.
        for (const auto& [key, text] : m_tags)
            if (av_dict_set(&m_format->metadata, key.c_str(), text.c_str(), 0) < 0)
                return E_OUTOFMEMORY;
        // The header already goes through WriteCallback, so a full disk can show up here; Written
        // then returns that cause instead of E_FAIL.
        if (avformat_write_header(m_format, nullptr) < 0)
            return Written(E_FAIL);

        const AVSampleFormat inFormat =
            m_in.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        AVChannelLayout inLayout{};
        av_channel_layout_default(&inLayout, m_in.nChannels);
        // Set up even when the rates are equal, because it also turns interleaved input into the
        // planar float the encoder takes.
        const int ok = swr_alloc_set_opts2(&m_swr, &m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, outRate, &inLayout,
                                           inFormat, static_cast<int>(m_in.nSamplesPerSec), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (ok < 0 || m_swr == nullptr || swr_init(m_swr) < 0)
            return E_OUTOFMEMORY;
        // The capacity is only a starting value; the queue grows when more is written. frame_size
        // is known only since avcodec_open2.
        m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_in.nChannels, m_codec->frame_size * 2);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (m_fifo == nullptr || m_frame == nullptr || m_packet == nullptr)
            return E_OUTOFMEMORY;
        m_pts = 0;
        return S_OK;
    }

    // The first write or seek failure of the file, or `fallback`.
    HRESULT Written(HRESULT fallback) const { return FAILED(m_ioFailure) ? m_ioFailure : fallback; }

    // Writes the whole block or fails: short writes are continued and interrupted ones repeated.
    // FFmpeg gets only a general I/O error, so the precise cause is kept in m_ioFailure.
    static int WriteCallback(void* opaque, uint8_t* data, int size)
    {
        auto* self = static_cast<CAsfWriter*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->m_file.Descriptor(), data + done, static_cast<std::size_t>(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Keeps the first cause, since later writes may fail merely as a consequence.
                if (SUCCEEDED(self->m_ioFailure))
                    self->m_ioFailure = n < 0 ? FromErrno(errno) : HRESULT_FROM_WIN32(ERROR_DISK_FULL);
                return AVERROR(EIO);
            }
            done += static_cast<int>(n);
        }
        return size;
    }
    static int64_t SeekCallback(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<CAsfWriter*>(opaque);
        // FFmpeg asks for the file size through the seek callback; the file position must not move
        // for this.
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return fstat(self->m_file.Descriptor(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
        }
        // AVSEEK_FORCE is a flag FFmpeg may add to whence and means nothing to lseek. Seeking is
        // needed because the ASF muxer goes back to complete its header at the end.
        const off_t r = ::lseek(self->m_file.Descriptor(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
    }

    // Converts input into the queue and encodes as many full frames as it then holds. Null data
    // with 0 frames draws out what the resampler has kept back.
    HRESULT Push(const BYTE* data, int frames)
    {
        // An upper bound that includes samples held inside the resampler; the real count is the n
        // returned by swr_convert.
        const int room = swr_get_out_samples(m_swr, frames);
        if (room < 0)
            return E_FAIL;
        if (room > 0) {
            uint8_t** planes = nullptr;
            if (av_samples_alloc_array_and_samples(&planes, nullptr, m_in.nChannels, room, AV_SAMPLE_FMT_FLTP, 0) < 0)
                return E_OUTOFMEMORY;
            const uint8_t* in[1] = {data};
            const int n = swr_convert(m_swr, planes, room, data != nullptr ? in : nullptr, frames);
            HRESULT hr = S_OK;
            if (n < 0)
                hr = E_FAIL;
            else if (n > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), n) < n)
                hr = E_OUTOFMEMORY;
            // The samples of all channels are one allocation behind planes[0], and the pointer
            // array is another, so the samples go first. Both are freed on the failure paths too.
            av_freep(&planes[0]);
            av_freep(&planes);
            if (FAILED(hr))
                return hr;
        }
        // With a frame size of 2048 and 5000 samples queued, two frames are encoded and 904
        // samples wait for the next call.
        while (av_audio_fifo_size(m_fifo) >= m_codec->frame_size) {
            HRESULT hr = EncodeFrame(m_codec->frame_size);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    // Encodes `frames` from the queue into one frame of the codec's size (silence after them).
    HRESULT EncodeFrame(int frames)
    {
        // The encoder may still hold a reference to the previous frame's data, so every frame gets
        // a new buffer.
        av_frame_unref(m_frame);
        m_frame->nb_samples = m_codec->frame_size;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_codec->sample_rate;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 || av_frame_get_buffer(m_frame, 0) < 0)
            return E_OUTOFMEMORY;
        // Silence goes in first and the read overwrites its start: a last frame with 904 of 2048
        // samples ends in 1144 silent ones.
        av_samples_set_silence(m_frame->extended_data, 0, m_frame->nb_samples, m_in.nChannels, AV_SAMPLE_FMT_FLTP);
        if (av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->extended_data), frames) < frames)
            return E_FAIL;
        // Time stamps follow the encoded samples: 0, 2048, 4096 for a frame size of 2048.
        m_frame->pts = m_pts;
        m_pts += m_frame->nb_samples;
        return Drain(m_frame);
    }

    // Sends one frame and writes out every packet that is ready. A null frame puts the encoder
    // into its final state, in which it hands over the remaining packets and takes no more input.
    HRESULT Drain(AVFrame* frame)
    {
        if (avcodec_send_frame(m_codec, frame) < 0)
            return E_FAIL;
        for (;;) {
            const int r = avcodec_receive_packet(m_codec, m_packet);
            // EAGAIN means the encoder wants more input, AVERROR_EOF that it is empty after the
            // null frame; both are normal ends.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return S_OK;
            if (r < 0)
                return E_FAIL;
            m_packet->stream_index = 0;
            // avformat_write_header may replace the stream's time base. With 1/1000 there, a time
            // stamp of 48000 at 48 kHz becomes 1000.
            av_packet_rescale_ts(m_packet, m_codec->time_base, m_format->streams[0]->time_base);
            const int w = av_interleaved_write_frame(m_format, m_packet);
            av_packet_unref(m_packet);
            if (w < 0)
                return Written(E_FAIL);
        }
    }

    // Empties the chain from front to back: resampler, queue, encoder, then the trailer. Another
    // order would lose the sound still held in an earlier stage.
    HRESULT Finish()
    {
        HRESULT hr = Push(nullptr, 0); // what the resampler still holds
        // Push leaves less than one full frame, so a single padded frame is enough.
        if (SUCCEEDED(hr) && av_audio_fifo_size(m_fifo) > 0)
            hr = EncodeFrame(av_audio_fifo_size(m_fifo));
        if (SUCCEEDED(hr))
            hr = Drain(nullptr);
        if (SUCCEEDED(hr) && av_write_trailer(m_format) < 0)
            hr = Written(E_FAIL);
        if (SUCCEEDED(hr)) {
            // avio_flush returns nothing, so a failure of the last write shows only in the
            // context's error field or in m_ioFailure.
            avio_flush(m_io);
            if (m_io->error < 0 || FAILED(m_ioFailure))
                hr = Written(E_FAIL);
        }
        // The existing file is replaced only after every byte has been written without error.
        if (SUCCEEDED(hr) && !m_file.Commit())
            hr = HRESULT_FROM_WIN32(::GetLastError());
        if (SUCCEEDED(hr))
            m_complete = true;
        // Also clears m_swr, which turns later samples and a second end of stream into no-ops.
        ReleaseCodec();
        return hr;
    }

    // Frees whatever part of the chain exists and leaves every pointer null, so it may run after a
    // half-finished Open or several times in a row. It writes nothing to the file.
    void ReleaseCodec()
    {
        if (m_format != nullptr) {
            // The I/O context belongs to this class and is freed separately below.
            m_format->pb = nullptr;
            avformat_free_context(m_format);
            m_format = nullptr;
        }
        if (m_io != nullptr) {
            // Freed through the context because FFmpeg may have replaced the buffer from Open;
            // avio_context_free doesn't free it.
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        avcodec_free_context(&m_codec);
        swr_free(&m_swr);
        if (m_fifo != nullptr)
            av_audio_fifo_free(m_fifo);
        // This free function takes the pointer by value, unlike its neighbours, so the member has
        // to be cleared by hand.
        m_fifo = nullptr;
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
    }

    // The chain goes first, as its callbacks use the file's descriptor. Forgetting the I/O failure
    // lets the next run start without an old error.
    void Discard()
    {
        ReleaseCodec();
        m_file.Abort();
        m_ioFailure = S_OK;
    }

    void Fail(HRESULT hr)
    {
        // One event per run: the first failure is the one reported. The flag keeps DoRenderSample
        // and EndOfStream away from the chain until the next start clears it.
        if (m_failed)
            return;
        m_failed = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }

    // UTF-8 path of the final file; while it is empty, Open fails with E_INVALIDARG.
    std::string m_target;
    std::map<std::string, std::string> m_tags; // FFmpeg key -> UTF-8 text
    win::AtomicFileWriter m_file;
    GUID m_profile = WMProfile_Audio128;
    // Bits per second; the default belongs to the default profile above.
    int64_t m_bitRate = 128000;
    // Input format from the last SetMediaType; its channel count is also that of the encoder and
    // the queue.
    WAVEFORMATEX m_in{};
    // First failed write since the last Discard, or S_OK.
    HRESULT m_ioFailure = S_OK;
    bool m_complete = false, m_failed = false;
    AVCodecContext* m_codec = nullptr;
    AVFormatContext* m_format = nullptr;
    AVIOContext* m_io = nullptr;
    SwrContext* m_swr = nullptr;
    // Planar float at the output rate, bridging the varying sizes of samples and the encoder's
    // fixed frame size.
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    // Samples handed to the encoder so far, padding included; the next frame's time stamp.
    int64_t m_pts = 0;
};

} // namespace

// Returns null when memory runs out, which CClassFactory::CreateInstance turns into E_OUTOFMEMORY.
CUnknown* CreateAsfWriter(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CAsfWriter(pUnk, phr); }

} // namespace dshow
