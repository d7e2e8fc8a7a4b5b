// The sink writer: one AAC-LC stream (FFmpeg's native encoder) in the container the file's
// extension names, from 16-bit PCM that libswresample brings to the output rate. The output
// holds exactly the input's length at the output rate (input frames × output rate / input
// rate, rounded), however the samples' times and durations were stated.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fileio.h"
#include "objects.h"
#include "win/strings.h"

namespace mf {
namespace {

// Also keeps the cast of the type's unsigned rate to int within range.
constexpr int kMaxInputRate = 1000000;

// The muxer for a path by its extension, or null.
const char* MuxerFor(const std::string& path)
{
    // The dot counts only within the last path component: /tmp/a.b/noext has its last dot before
    // its last slash and so has no extension.
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    std::string ext = path.substr(dot + 1);
    // Lowers ASCII letters only, whatever the locale, so .M4A and .m4a choose the same muxer.
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "m4a")
        return "ipod";
    if (ext == "mp4")
        return "mp4";
    if (ext == "aac")
        return "adts";
    return nullptr;
}

// Gives a full disk, an oversized file and lack of memory their own codes, as a caller can act on
// those; all other errors become a plain write fault.
HRESULT WriteFailure(int averror)
{
    if (averror == AVERROR(ENOSPC))
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    if (averror == AVERROR(EFBIG))
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    if (averror == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

// The calls must come in order: AddStream, SetInputMediaType, BeginWriting, WriteSample as often
// as needed, Finalize. A non-null m_codec, a non-null m_swr and the two flags record how far this
// has come. Samples pass through Push into m_fifo, EncodeQueued cuts that into encoder frames, and
// Drain hands the packets to the muxer.
class CSinkWriter : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IMFSinkWriter {
public:
    BEGIN_COM_MAP(CSinkWriter)
    COM_INTERFACE_ENTRY(IMFSinkWriter)
    END_COM_MAP()

    ~CSinkWriter()
    {
        // Only frees; the trailer is written by Finalize alone, so dropping the writer earlier
        // leaves the file without one. The I/O context belongs to this class, is detached from the
        // muxer first and goes before the descriptor.
        av_audio_fifo_free(m_fifo);
        swr_free(&m_swr);
        avcodec_free_context(&m_codec);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        if (m_format != nullptr) {
            m_format->pb = nullptr;
            avformat_free_context(m_format);
        }
        FreeIo(&m_io);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    HRESULT Open(const std::string& path)
    {
        // The extension is judged before the file is opened, so an unsupported name such as w.wav
        // touches nothing on disk.
        const char* muxer = MuxerFor(path);
        if (muxer == nullptr)
            return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        if (avformat_alloc_output_context2(&m_format, nullptr, muxer, nullptr) < 0 || m_format == nullptr)
            return E_OUTOFMEMORY;
        HRESULT hr = OpenForWriting(path, &m_fd);
        if (FAILED(hr))
            return hr;
        m_io = DescriptorIo(&m_fd, true);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (m_io == nullptr || m_frame == nullptr || m_packet == nullptr)
            return E_OUTOFMEMORY;
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        return S_OK;
    }

    STDMETHODIMP AddStream(IMFMediaType* target, DWORD* index) override
    {
        if (target == nullptr || index == nullptr)
            return E_POINTER;
        // A non-null m_codec marks the stream as added, which is why the failing paths below free
        // it again.
        if (m_codec != nullptr)
            return MF_E_INVALIDREQUEST; // one stream
        const AudioFields f = ReadAudioFields(target);
        if (!f.hasMajor || f.major != MFMediaType_Audio || !f.hasSubtype || f.subtype != MFAudioFormat_AAC ||
            !f.hasRate || !f.hasChannels || !f.hasAvgBytes)
            return MF_E_INVALIDMEDIATYPE;
        // The rate is limited to the two listed, the channels to mono, stereo or six, and the
        // bytes per second to 1 through 100000. A depth may be left out but must be 16 if given.
        if ((f.rate != 44100 && f.rate != 48000) || (f.channels != 1 && f.channels != 2 && f.channels != 6) ||
            f.avgBytes == 0 || f.avgBytes > 100000 || (f.hasBits && f.bits != 16))
            return MF_E_INVALIDMEDIATYPE;
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (codec == nullptr)
            return MF_E_INVALIDMEDIATYPE;
        m_codec = avcodec_alloc_context3(codec);
        if (m_codec == nullptr)
            return E_OUTOFMEMORY;
        // Planar float is what the encoder takes, so the resampler's output, the queue and the
        // encoder's frames all use it.
        m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_codec->sample_rate = static_cast<int>(f.rate);
        // The type states bytes per second and the encoder wants bits: 16000 becomes 128000.
        m_codec->bit_rate = static_cast<int64_t>(f.avgBytes) * 8;
        m_codec->profile = FF_PROFILE_AAC_LOW;
        // One tick is one output frame, so m_sent can serve directly as the timestamp.
        m_codec->time_base = AVRational{1, m_codec->sample_rate};
        if (f.channels == 6)
            m_codec->ch_layout = AV_CHANNEL_LAYOUT_5POINT1_BACK;
        else
            av_channel_layout_default(&m_codec->ch_layout, static_cast<int>(f.channels));
        // Containers with this flag keep the encoder's configuration in their header instead of in
        // the stream. The encoder has to know before it is opened.
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m_codec, codec, nullptr) < 0) {
            avcodec_free_context(&m_codec);
            return MF_E_INVALIDMEDIATYPE;
        }
        AVStream* st = avformat_new_stream(m_format, nullptr);
        if (st == nullptr || avcodec_parameters_from_context(st->codecpar, m_codec) < 0) {
            avcodec_free_context(&m_codec);
            return E_OUTOFMEMORY;
        }
        // Only a proposal: writing the header may change the stream's time base, so Drain converts
        // every packet's times.
        st->time_base = m_codec->time_base;
        m_stream = st;
        *index = 0;
        return S_OK;
    }

    // May be called again until BeginWriting, each accepted type replacing the resampler. The rate
    // is free within the limit, but the channel count must equal the encoder's and the depth must
    // be 16.
    STDMETHODIMP SetInputMediaType(DWORD index, IMFMediaType* input, IMFAttributes*) override
    {
        if (input == nullptr)
            return E_POINTER;
        if (m_codec == nullptr || index != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        if (m_begun)
            return MF_E_INVALIDREQUEST;
        const AudioFields f = ReadAudioFields(input);
        if (!f.hasMajor || f.major != MFMediaType_Audio || !f.hasSubtype || f.subtype != MFAudioFormat_PCM ||
            !f.hasRate || !f.hasChannels || !f.hasBits)
            return MF_E_INVALIDMEDIATYPE;
        if (f.bits != 16 || f.channels != static_cast<UINT32>(m_codec->ch_layout.nb_channels) || f.rate == 0 ||
            f.rate > static_cast<UINT32>(kMaxInputRate))
            return MF_E_INVALIDMEDIATYPE;
        // Both sides use the encoder's layout, so rate and sample format change but channels are
        // never mixed.
        swr_free(&m_swr);
        if (swr_alloc_set_opts2(&m_swr, &m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, m_codec->sample_rate,
                                &m_codec->ch_layout, AV_SAMPLE_FMT_S16, static_cast<int>(f.rate), 0, nullptr) < 0 ||
            swr_init(m_swr) < 0) {
            // Leaves m_swr null, so BeginWriting refuses until a type has been accepted.
            swr_free(&m_swr);
            return MF_E_INVALIDMEDIATYPE;
        }
        m_inRate = static_cast<int>(f.rate);
        return S_OK;
    }

    STDMETHODIMP BeginWriting() override
    {
        if (m_begun || m_codec == nullptr || m_swr == nullptr)
            return MF_E_INVALIDREQUEST;
        // Room for two encoder frames to begin with, 2048 at a frame size of 1024; Push enlarges
        // it as needed.
        m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_codec->ch_layout.nb_channels,
                                     std::max(m_codec->frame_size, 1024) * 2);
        if (m_fifo == nullptr)
            return E_OUTOFMEMORY;
        // A header that fails to write leaves m_begun false, so samples and Finalize are refused
        // afterwards.
        const int r = avformat_write_header(m_format, nullptr);
        if (r < 0)
            return Fail(WriteFailure(r));
        m_begun = true;
        return S_OK;
    }

    STDMETHODIMP WriteSample(DWORD index, IMFSample* sample) override
    {
        if (sample == nullptr)
            return E_POINTER;
        if (index != 0 || m_codec == nullptr)
            return MF_E_INVALIDSTREAMNUMBER;
        if (!m_begun || m_finalized)
            return MF_E_INVALIDREQUEST;
        // After a failed write or encode, each later sample gets the first error back and nothing
        // more is queued.
        if (FAILED(m_failure))
            return m_failure;
        CComPtr<IMFMediaBuffer> buffer;
        // A sample may hold several buffers; Push needs them as one block.
        HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
        if (FAILED(hr))
            return hr;
        BYTE* data = nullptr;
        DWORD length = 0;
        hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr))
            return hr;
        // Two bytes for each channel. The division rounds down, so only whole frames are passed
        // on.
        const int frameBytes = 2 * m_codec->ch_layout.nb_channels;
        const int frames = static_cast<int>(length / static_cast<DWORD>(frameBytes));
        hr = Push(data, frames);
        // Unlocked before the result is looked at, so a failed Push does not leave the buffer
        // locked.
        buffer->Unlock();
        return FAILED(hr) ? Fail(hr) : S_OK;
    }

    STDMETHODIMP Finalize() override
    {
        if (!m_begun || m_finalized)
            return MF_E_INVALIDREQUEST;
        // Set before any work, so a second call is refused even when this one fails.
        m_finalized = true;
        if (FAILED(m_failure))
            return m_failure;
        // The resampler is emptied first, because its held frames count towards the output length
        // settled below.
        HRESULT hr = Push(nullptr, 0); // what the resampler still holds
        // Exactly the input's length at the output rate.
        const int64_t want = av_rescale_rnd(m_inFrames, m_codec->sample_rate, m_inRate, AV_ROUND_NEAR_INF);
        if (SUCCEEDED(hr)) {
            // Frames already given to the encoder plus those still queued. As an example of the
            // target, 1000 input frames at 32000 Hz make 1378.125 at 44100 Hz, rounded to 1378; if
            // fewer exist, silence fills the gap.
            const int64_t have = m_sent + av_audio_fifo_size(m_fifo);
            if (have > want)
                av_audio_fifo_drain(m_fifo, static_cast<int>(std::min<int64_t>(have - want, av_audio_fifo_size(m_fifo))));
            else if (have < want)
                hr = PadSilence(static_cast<int>(want - have));
        }
        // The order matters: the last short frame goes in, then the null frame brings out the
        // packets the encoder held back, and only then can the trailer describe them all.
        if (SUCCEEDED(hr))
            hr = EncodeQueued(true);
        if (SUCCEEDED(hr))
            hr = Drain(nullptr);
        if (SUCCEEDED(hr)) {
            const int r = av_write_trailer(m_format);
            if (r < 0)
                hr = WriteFailure(r);
        }
        // Bytes may still sit in the I/O context's buffer, and a failure to write them shows only
        // in its error field.
        if (SUCCEEDED(hr)) {
            avio_flush(m_io);
            if (m_io->error < 0)
                hr = WriteFailure(m_io->error);
        }
        if (SUCCEEDED(hr) && ::close(m_fd) != 0)
            hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        m_fd = -1;
        return FAILED(hr) ? Fail(hr) : S_OK;
    }

private:
    // Keeps the first error and returns it, so later failures caused by it do not hide it.
    HRESULT Fail(HRESULT hr)
    {
        if (SUCCEEDED(m_failure))
            m_failure = hr;
        return m_failure;
    }

    // Resamples `frames` interleaved 16-bit frames (null: the resampler's tail) into the queue
    // and encodes every whole frame the queue holds.
    HRESULT Push(const BYTE* data, int frames)
    {
        // Only real input counts towards the length Finalize works out; the tail was counted when
        // it came in.
        if (data != nullptr)
            m_inFrames += frames;
        // An upper bound that includes frames the resampler already holds, so the conversion below
        // has room for everything it can give.
        const int room = swr_get_out_samples(m_swr, frames);
        if (room < 0)
            return E_FAIL;
        if (room > 0) {
            if (av_audio_fifo_realloc(m_fifo, av_audio_fifo_size(m_fifo) + room) < 0)
                return E_OUTOFMEMORY;
            m_planes.resize(static_cast<std::size_t>(m_codec->ch_layout.nb_channels));
            // One block holds all channels in turn: for stereo with room for 1000 frames it has
            // 2000 floats and the second plane starts at 1000. The pointers are set anew each time
            // because resizing can move the block.
            m_scratch.resize(static_cast<std::size_t>(room) * m_planes.size());
            for (std::size_t c = 0; c < m_planes.size(); ++c)
                m_planes[c] = reinterpret_cast<uint8_t*>(m_scratch.data() + c * static_cast<std::size_t>(room));
            const uint8_t* in[1] = {data};
            // A null input tells the resampler to give up what it holds.
            const int got = swr_convert(m_swr, m_planes.data(), room, data != nullptr ? in : nullptr, frames);
            if (got < 0)
                return E_FAIL;
            if (got > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(m_planes.data()), got) < got)
                return E_OUTOFMEMORY;
        }
        // The tail stays queued, so that Finalize can still adjust the length before the last
        // frames are encoded.
        return data != nullptr ? EncodeQueued(false) : S_OK;
    }

    // Adds zero samples to the queue when the resampled audio falls short. The queue grows by
    // itself on writing, so no space is reserved first.
    HRESULT PadSilence(int frames)
    {
        m_planes.resize(static_cast<std::size_t>(m_codec->ch_layout.nb_channels));
        m_scratch.assign(static_cast<std::size_t>(frames) * m_planes.size(), 0.0f);
        for (std::size_t c = 0; c < m_planes.size(); ++c)
            m_planes[c] = reinterpret_cast<uint8_t*>(m_scratch.data() + c * static_cast<std::size_t>(frames));
        return av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(m_planes.data()), frames) < frames
                   ? E_OUTOFMEMORY
                   : S_OK;
    }

    // Encodes whole encoder frames from the queue; at the end also the shorter last one.
    HRESULT EncodeQueued(bool last)
    {
        const int frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1024;
        // With 2500 frames queued and a frame size of 1024, two frames are encoded and 452 wait
        // for more input, or go out as a short frame when last is set.
        while (av_audio_fifo_size(m_fifo) >= frameSize || (last && av_audio_fifo_size(m_fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(m_fifo));
            // The encoder may still hold a reference to the previous buffer, so each round gets a
            // new one.
            av_frame_unref(m_frame);
            m_frame->nb_samples = n;
            m_frame->format = AV_SAMPLE_FMT_FLTP;
            m_frame->sample_rate = m_codec->sample_rate;
            if (av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 ||
                av_frame_get_buffer(m_frame, 0) < 0)
                return E_OUTOFMEMORY;
            if (av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->extended_data), n) < n)
                return E_FAIL;
            // The position of the frame's first sample, taken before m_sent moves on: 0, 1024,
            // 2048.
            m_frame->pts = m_sent;
            m_sent += n;
            const HRESULT hr = Drain(m_frame);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    // Hands one frame (null: the end) to the encoder and writes every packet it gives.
    HRESULT Drain(AVFrame* frame)
    {
        // Each earlier call has taken packets until the encoder wanted input, so it has room for
        // this frame.
        int r = avcodec_send_frame(m_codec, frame);
        if (r < 0)
            return r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
        for (;;) {
            r = avcodec_receive_packet(m_codec, m_packet);
            // Wanting more input ends a normal call; the end of the stream follows the null frame.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return S_OK;
            if (r < 0)
                return E_FAIL;
            av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            r = av_interleaved_write_frame(m_format, m_packet);
            av_packet_unref(m_packet);
            if (r < 0)
                return WriteFailure(r);
            // The muxer can report success while the I/O context has recorded a failed write, so
            // both are checked.
            if (m_io->error < 0)
                return WriteFailure(m_io->error);
        }
    }

    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    SwrContext* m_swr = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_inRate = 0;
    // Input frames received at the input rate, and output frames given to the encoder at the
    // output rate.
    int64_t m_inFrames = 0, m_sent = 0;
    bool m_begun = false, m_finalized = false;
    HRESULT m_failure = S_OK;
    // Scratch space kept between calls: m_planes points into m_scratch, one entry per channel, and
    // is valid only until that is resized.
    std::vector<uint8_t*> m_planes;
    std::vector<float> m_scratch;
};

} // namespace
} // namespace mf

// The attributes are ignored. The result pointer is cleared before the other arguments are judged,
// so a refusal leaves it null.
STDAPI MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes*, IMFSinkWriter** writer)
{
    if (writer == nullptr)
        return E_POINTER;
    *writer = nullptr;
    if (url == nullptr || byteStream != nullptr)
        return E_INVALIDARG; // only files by name
    return mf::OpenByUrl<mf::CSinkWriter>(url, writer);
}
