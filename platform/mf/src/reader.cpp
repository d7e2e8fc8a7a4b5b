// The source reader: the first audio stream of a file, demuxed by libavformat, decoded by
// libavcodec (priming and padding dropped as FFmpeg's own tools drop them) and packed by
// libswresample into interleaved integer PCM, one sample per decoded frame.
//
// A packet that does not decode, a read that fails, or a file that ends before the packets
// its index lists puts the reader into its failed state: that ReadSample and every later one
// answer the failure with MF_SOURCE_READERF_ERROR.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <cstring>
#include <vector>

#include "fileio.h"
#include "objects.h"
#include "win/strings.h"

namespace mf {
namespace {

// Beyond any real audio; with at most 64 channels of 4 bytes a frame stays small.
constexpr int kMaxRate = 4000000;
constexpr int kMaxChannels = 64;

// Turns a libav error into the HRESULT that NextFrame returns and ReadSample then keeps. Memory
// shortage and undecodable data have codes of their own; whatever else the demuxer or decoder
// reports counts as a read fault.
HRESULT DecodeFailure(int averror)
{
    if (averror == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    return averror == AVERROR_INVALIDDATA ? MF_E_INVALID_FILE_FORMAT : HRESULT_FROM_WIN32(ERROR_READ_FAULT);
}

// Open must have succeeded before the interface methods are used, since they rely on the stream,
// rate, channels and depth it fixes. ReadSample pulls through NextFrame, which feeds packets to
// the decoder, and Deliver, which converts one frame. No method takes a lock, so calls on one
// reader must not overlap.
class CSourceReader : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IMFSourceReader {
public:
    BEGIN_COM_MAP(CSourceReader)
    COM_INTERFACE_ENTRY(IMFSourceReader)
    END_COM_MAP()

    ~CSourceReader()
    {
        // Open can stop at any step, so pointers may still be null here, which FFmpeg's free
        // functions accept. The demuxer goes before the I/O context it reads through, and that
        // before the descriptor.
        swr_free(&m_swr);
        avcodec_free_context(&m_codec);
        if (m_format != nullptr)
            avformat_close_input(&m_format);
        FreeIo(&m_io);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Settles everything the other methods treat as known, but hands out no audio. An early return
    // leaves whatever was already acquired in the members, for the destructor to release.
    HRESULT Open(const std::string& path)
    {
        // The code from OpenForReading goes back unchanged, so the caller can tell why the file
        // could not be opened.
        HRESULT hr = OpenForReading(path, &m_fd);
        if (FAILED(hr))
            return hr;
        // The I/O context is handed the address of m_fd, not its value, so the member has to
        // outlive it.
        m_io = DescriptorIo(&m_fd, false);
        m_format = avformat_alloc_context();
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (m_io == nullptr || m_format == nullptr || m_frame == nullptr || m_packet == nullptr)
            return E_OUTOFMEMORY;
        m_format->pb = m_io;
        // Marks pb as the caller's: avformat_close_input then leaves m_io alone and the destructor
        // frees it.
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The name only helps the probe; the bytes come from the checked descriptor.
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) {
            m_format = nullptr; // freed by the failed open
            return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        }
        // Some formats reveal rate or layout only in their packets, so this may read ahead. Those
        // packets are buffered and av_read_frame still starts from the beginning.
        if (avformat_find_stream_info(m_format, nullptr) < 0)
            return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        // The lowest-numbered audio stream wins: with video at 0 and audio at 1 and 2, m_stream
        // becomes 1. It stays -1 when there is none.
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                m_stream = static_cast<int>(i);
                break;
            }
        if (m_stream < 0)
            return MF_E_INVALIDSTREAMNUMBER;
        AVStream* st = m_format->streams[m_stream];
        // Lets the demuxer skip the other streams' data. A demuxer need not honour this, so
        // NextFrame still compares each packet's stream index.
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (static_cast<int>(i) != m_stream)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (codec == nullptr)
            return MF_E_INVALIDMEDIATYPE;
        m_codec = avcodec_alloc_context3(codec);
        if (m_codec == nullptr)
            return E_OUTOFMEMORY;
        if (avcodec_parameters_to_context(m_codec, st->codecpar) < 0 || avcodec_open2(m_codec, codec, nullptr) < 0)
            return MF_E_INVALIDMEDIATYPE;
        const int channels = m_codec->ch_layout.nb_channels;
        // Rate and channels are checked after the decoder is opened, because opening may set them.
        // Deliver applies the same limits to a later change, so the size arithmetic elsewhere can
        // rely on them.
        if (channels <= 0 || channels > kMaxChannels || m_codec->sample_rate <= 0 || m_codec->sample_rate > kMaxRate)
            return MF_E_INVALIDMEDIATYPE;
        m_rate = m_codec->sample_rate;
        m_channels = channels;
        // Needs the opened decoder, whose sample_fmt decides the depth.
        ChooseDepth(st);
        // The index's packet count, where the container has one, tells a cut file.
        if (m_format->iformat != nullptr && std::strstr(m_format->iformat->name, "mov") != nullptr)
            m_indexedPackets = avformat_index_get_entries_count(st);
        // Durations are kept in 100-nanosecond units. The container's own is in microseconds, so
        // 500000 becomes 5000000; the stream's is in its time base, so 24000 at 1/48000 gives the
        // same. An unknown duration is not above zero, fails both tests and leaves m_duration 0.
        if (m_format->duration > 0)
            m_duration = av_rescale(m_format->duration, 10000000, AV_TIME_BASE);
        else if (st->duration > 0)
            m_duration = av_rescale_q(st->duration, st->time_base, AVRational{1, 10000000});
        return S_OK;
    }

    STDMETHODIMP GetStreamSelection(DWORD index, BOOL* selected) override
    {
        if (selected == nullptr)
            return E_POINTER;
        if (!IsOurs(index))
            return MF_E_INVALIDSTREAMNUMBER;
        *selected = m_selected ? TRUE : FALSE;
        return S_OK;
    }

    STDMETHODIMP SetStreamSelection(DWORD index, BOOL selected) override
    {
        // With one stream on offer, selecting all streams means selecting this one. Deselecting
        // does not move the position, so reading resumes where it stopped once the stream is
        // selected again.
        if (index == MF_SOURCE_READER_ALL_STREAMS || IsOurs(index)) {
            m_selected = selected != FALSE;
            return S_OK;
        }
        return MF_E_INVALIDSTREAMNUMBER;
    }

    // Builds a new type object from the current members on each call, so after a change of format
    // it describes the new rate and channels.
    STDMETHODIMP GetCurrentMediaType(DWORD index, IMFMediaType** type) override
    {
        if (type == nullptr)
            return E_POINTER;
        *type = nullptr;
        if (!IsOurs(index))
            return MF_E_INVALIDSTREAMNUMBER;
        CComPtr<IMFMediaType> t;
        HRESULT hr = MFCreateMediaType(&t);
        if (FAILED(hr))
            return hr;
        // Bytes of one frame across all channels: 2 channels of 24 bits give 48 / 8 = 6.
        const UINT32 align = static_cast<UINT32>(m_channels * m_bits / 8);
        t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
        t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(m_rate));
        t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(m_channels));
        t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, static_cast<UINT32>(m_bits));
        t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, align);
        // Fits 32 bits within the limits checked in Open: 64 channels of 32 bits make 256 bytes,
        // and 256 × 4000000 is 1024000000.
        t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, align * static_cast<UINT32>(m_rate));
        *type = t.Detach();
        return S_OK;
    }

    // Stores nothing; it only answers whether the reader's own output satisfies the type. A field
    // the type leaves out is not compared, so a bare PCM audio type is accepted.
    STDMETHODIMP SetCurrentMediaType(DWORD index, DWORD*, IMFMediaType* type) override
    {
        if (type == nullptr)
            return E_POINTER;
        if (!IsOurs(index))
            return MF_E_INVALIDSTREAMNUMBER;
        const AudioFields f = ReadAudioFields(type);
        if (!f.hasMajor || f.major != MFMediaType_Audio || !f.hasSubtype || f.subtype != MFAudioFormat_PCM)
            return MF_E_INVALIDMEDIATYPE;
        // The decoder keeps the source's rate, channels and depth; a type asking for others
        // is refused rather than converted.
        if ((f.hasRate && f.rate != static_cast<UINT32>(m_rate)) ||
            (f.hasChannels && f.channels != static_cast<UINT32>(m_channels)) ||
            (f.hasBits && f.bits != static_cast<UINT32>(m_bits)))
            return MF_E_INVALIDMEDIATYPE;
        return S_OK;
    }

    STDMETHODIMP ReadSample(DWORD index, DWORD, DWORD* actualIndex, DWORD* flags, LONGLONG* timestamp,
                            IMFSample** sample) override
    {
        if (sample == nullptr || flags == nullptr)
            return E_POINTER;
        *sample = nullptr;
        *flags = 0;
        if (!IsOurs(index))
            return MF_E_INVALIDSTREAMNUMBER;
        // Gives the real stream index even when the caller used the first-audio constant, and does
        // so before the states below are checked.
        if (actualIndex != nullptr)
            *actualIndex = static_cast<DWORD>(m_stream);
        // This refusal is not recorded in m_failure, so it ends as soon as the stream is selected
        // again.
        if (!m_selected)
            return MF_E_INVALIDREQUEST;
        // The lasting states are answered before any decoding, failure first, so a finished or
        // failed reader never touches the demuxer again.
        if (FAILED(m_failure)) {
            *flags = MF_SOURCE_READERF_ERROR;
            return m_failure;
        }
        // Both flags go together because reading does not continue in the new format: the change
        // is also the end, on this and each later call.
        if (m_changed) {
            *flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED | MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        if (m_ended) {
            *flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        // On success there is either a sample and no flag, or no sample and the flag for the state
        // NextFrame has just entered.
        const HRESULT hr = NextFrame(timestamp, sample);
        if (FAILED(hr)) {
            m_failure = hr;
            *flags = MF_SOURCE_READERF_ERROR;
            return hr;
        }
        if (m_changed)
            *flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED | MF_SOURCE_READERF_ENDOFSTREAM;
        else if (m_ended)
            *flags = MF_SOURCE_READERF_ENDOFSTREAM;
        return S_OK;
    }

    // Only the duration is offered, as an unsigned 64-bit count of 100-nanosecond units, with 0
    // standing for unknown. It may be asked of the whole source or of the audio stream.
    STDMETHODIMP GetPresentationAttribute(DWORD index, REFGUID key, PROPVARIANT* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        if (index != MF_SOURCE_READER_MEDIASOURCE && !IsOurs(index))
            return MF_E_INVALIDSTREAMNUMBER;
        if (key != MF_PD_DURATION)
            return MF_E_ATTRIBUTENOTFOUND;
        PropVariantInit(value);
        value->vt = VT_UI8;
        value->uhVal = static_cast<ULONGLONG>(m_duration);
        return S_OK;
    }

private:
    // Accepts the first-audio constant or the real index. It means something only once Open has
    // set m_stream.
    bool IsOurs(DWORD index) const
    {
        return index == MF_SOURCE_READER_FIRST_AUDIO_STREAM || index == static_cast<DWORD>(m_stream);
    }

    // Picks the output depth and the format libswresample converts to. They differ for 24 bits,
    // which is converted as 32-bit values and then packed by Deliver.
    void ChooseDepth(AVStream* st)
    {
        const AVSampleFormat packed = av_get_packed_sample_fmt(m_codec->sample_fmt);
        // The decoder's statement of significant bits comes first, then the stream's, then the
        // coded sample size, each used only when those before it are not positive.
        int raw = m_codec->bits_per_raw_sample > 0 ? m_codec->bits_per_raw_sample : st->codecpar->bits_per_raw_sample;
        if (raw <= 0)
            raw = st->codecpar->bits_per_coded_sample;
        switch (packed) {
        case AV_SAMPLE_FMT_U8:
            m_bits = 8;
            m_swrFormat = AV_SAMPLE_FMT_U8;
            break;
        case AV_SAMPLE_FMT_S32:
            // A 32-bit decoder format may carry fewer real bits: raw 24 gives 24, while raw 32 or
            // an unknown raw gives 32.
            m_bits = raw > 0 && raw <= 24 ? 24 : 32;
            m_swrFormat = AV_SAMPLE_FMT_S32;
            break;
        default: // 16-bit integers, and every float or lossy decoder's output
            m_bits = 16;
            m_swrFormat = AV_SAMPLE_FMT_S16;
            break;
        }
    }

    // Changes only the sample format and the planar or interleaved arrangement. Rate and layout
    // are the same on both sides, so no channel is mixed and the frame count stays.
    HRESULT MakeResampler(const AVFrame* frame)
    {
        swr_free(&m_swr);
        AVChannelLayout layout{};
        // The default layout for the channel count stands in when the frame states no speaker
        // order.
        av_channel_layout_default(&layout, m_channels);
        if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&layout, &frame->ch_layout);
        const int r = swr_alloc_set_opts2(&m_swr, &layout, m_swrFormat, m_rate, &layout,
                                          static_cast<AVSampleFormat>(frame->format), m_rate, 0, nullptr);
        // Released before the result is checked, so the failing path frees it too.
        av_channel_layout_uninit(&layout);
        if (r < 0 || swr_init(m_swr) < 0)
            return MF_E_INVALIDMEDIATYPE;
        m_swrInput = static_cast<AVSampleFormat>(frame->format);
        return S_OK;
    }

    // The next decoded frame as a sample; none at the end or at a change of format.
    HRESULT NextFrame(LONGLONG* timestamp, IMFSample** sample)
    {
        // Frames are taken until the decoder asks for input, and only then is a packet sent, so a
        // packet that yields several frames loses none of them.
        for (;;) {
            int r = avcodec_receive_frame(m_codec, m_frame);
            if (r == 0) {
                const HRESULT hr = Deliver(timestamp, sample);
                // Deliver has copied what it needs, so the frame is released whatever the result.
                // With no sample, error or change, the frame was empty and the loop goes on.
                av_frame_unref(m_frame);
                if (FAILED(hr) || *sample != nullptr || m_changed)
                    return hr;
                continue;
            }
            if (r == AVERROR_EOF) {
                m_ended = true;
                return S_OK;
            }
            if (r != AVERROR(EAGAIN))
                return DecodeFailure(r);
            // Once flushed there is no input left to give, so a decoder still asking for some is
            // at its end.
            if (m_flushed) {
                m_ended = true;
                return S_OK;
            }
            r = av_read_frame(m_format, m_packet);
            if (r < 0) {
                if (r != AVERROR_EOF)
                    return DecodeFailure(r);
                // An index of 100 packets with only 60 read is a failure. The check comes before
                // the flush, so such a file does not end normally.
                if (m_indexedPackets > 0 && m_packets < m_indexedPackets)
                    return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF); // cut short of its index
                // The null packet makes the decoder release the frames it holds back; the loop
                // collects them before it sees the end.
                avcodec_send_packet(m_codec, nullptr);
                m_flushed = true;
                continue;
            }
            if (m_packet->stream_index == m_stream) {
                // Counts packets as they are read, before decoding, so the total compares with the
                // index's and not with the number of frames.
                ++m_packets;
                // A packet the file ends inside is cut.
                if (m_packet->flags & AV_PKT_FLAG_CORRUPT) {
                    av_packet_unref(m_packet);
                    return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
                }
                r = avcodec_send_packet(m_codec, m_packet);
                av_packet_unref(m_packet);
                if (r < 0 && r != AVERROR(EAGAIN))
                    return DecodeFailure(r);
            } else {
                av_packet_unref(m_packet);
            }
        }
    }

    // Converts m_frame into one sample. S_OK without a sample means an empty frame or a change of
    // format, which NextFrame tells apart by m_changed.
    HRESULT Deliver(LONGLONG* timestamp, IMFSample** sample)
    {
        if (m_frame->nb_samples <= 0)
            return S_OK;
        // The frame that shows the change is not delivered. The new values are taken over only
        // within Open's limits, so GetCurrentMediaType can report them.
        if (m_frame->ch_layout.nb_channels != m_channels || m_frame->sample_rate != m_rate) {
            m_changed = true;
            if (m_frame->ch_layout.nb_channels > 0 && m_frame->ch_layout.nb_channels <= kMaxChannels &&
                m_frame->sample_rate > 0 && m_frame->sample_rate <= kMaxRate) {
                m_channels = m_frame->ch_layout.nb_channels;
                m_rate = m_frame->sample_rate;
            }
            return S_OK;
        }
        // Built at the first frame and again when the decoder's sample format differs from the one
        // it was built for.
        if (m_swr == nullptr || m_swrInput != m_frame->format) {
            const HRESULT hr = MakeResampler(m_frame);
            if (FAILED(hr))
                return hr;
        }
        // Bytes per converted value, not per output sample: 4 at a depth of 24 bits as well as 32.
        const int bytes = av_get_bytes_per_sample(m_swrFormat);
        const std::size_t count = static_cast<std::size_t>(m_frame->nb_samples) * static_cast<std::size_t>(m_channels);
        m_convert.resize(count * static_cast<std::size_t>(bytes));
        uint8_t* out[1] = {m_convert.data()};
        const int got = swr_convert(m_swr, out, m_frame->nb_samples,
                                    const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        if (got < 0)
            return E_FAIL;
        const std::size_t n = static_cast<std::size_t>(got) * static_cast<std::size_t>(m_channels);
        std::size_t size = n * static_cast<std::size_t>(bytes);
        // Packing runs in place and forwards. Value 1 moves from bytes 5-7 to 3-5, so a write
        // never reaches a value not yet read; source and target can overlap, hence memmove.
        if (m_bits == 24) {
            // The top three bytes of each 32-bit value, little-endian.
            for (std::size_t i = 0; i < n; ++i)
                std::memmove(&m_convert[i * 3], &m_convert[i * 4 + 1], 3);
            size = n * 3;
        }
        // Without a timestamp from the file, the time follows from the frames delivered so far:
        // 48000 at 48 kHz gives 10000000, one second.
        const LONGLONG time = m_frame->best_effort_timestamp != AV_NOPTS_VALUE
                                  ? av_rescale_q(m_frame->best_effort_timestamp,
                                                 m_format->streams[m_stream]->time_base, AVRational{1, 10000000})
                                  : av_rescale(m_delivered, 10000000, m_rate);
        const LONGLONG duration = av_rescale(got, 10000000, m_rate);
        m_delivered += got;
        if (timestamp != nullptr)
            *timestamp = time;
        return MakeSample(m_convert.data(), static_cast<DWORD>(size), time, duration, sample);
    }

    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    // The input format m_swr was built for; set only after the converter initialises.
    AVSampleFormat m_swrInput = AV_SAMPLE_FMT_NONE;
    AVSampleFormat m_swrFormat = AV_SAMPLE_FMT_S16;
    int m_stream = -1;
    int m_rate = 0, m_channels = 0, m_bits = 16;
    LONGLONG m_duration = 0;
    // Zero in m_indexedPackets means there is no count to hold the file to.
    int64_t m_indexedPackets = 0, m_packets = 0;
    LONGLONG m_delivered = 0;
    // Nothing clears m_flushed, m_ended or m_changed once set, so the reader cannot be rewound.
    bool m_selected = true, m_flushed = false, m_ended = false, m_changed = false;
    // The first failure NextFrame returned, repeated by every later read of the selected stream.
    HRESULT m_failure = S_OK;
    std::vector<uint8_t> m_convert;
};

} // namespace
} // namespace mf

// The attributes are ignored. The result pointer is cleared before the open, so a failed open does
// not leave a stale value in it.
STDAPI MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes*, IMFSourceReader** reader)
{
    if (url == nullptr || reader == nullptr)
        return E_POINTER;
    *reader = nullptr;
    return mf::OpenByUrl<mf::CSourceReader>(url, reader);
}
