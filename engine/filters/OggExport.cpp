/*
 * Encodes the frames of an audio reader into an Ogg Vorbis file on a background task and keeps the
 * encoder options in the registry. The options are loaded when the object is built and stored
 * again when the dialog is accepted. Initialize takes the reader and opens the output, and Start
 * then hands Work its own copies of options and tags. Work sets up libvorbis and libogg, writes
 * the header pages, then alternates between feeding samples and draining finished pages. One
 * shared result code stops that flow at the first failure.
 */
#include <vorbis/vorbisenc.h>

#include <cstring>

#include "ClassEntries.h"
#include "FilterStrings.h"
#include "Ogg.h"
#include "shared/Registry.h"
#include "win/strings.h"

namespace engine {
namespace {

constexpr std::size_t kBlockFrames = 65536;
constexpr const char16_t* kSettingsKey = u"Software\\Vornwerk\\Common\\EncoderSettings\\ogg";

// The libvorbis and libogg states of one encoding, cleared in reverse order of their set-up.
struct VorbisEncoder {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
    // Each flag is raised right after its set-up call, so a return part way through Work clears
    // just the states that exist by then.
    bool info = false, comment = false, dsp = false, block = false, stream = false;
    ~VorbisEncoder()
    {
        // The order matters: the block refers to the DSP state and the DSP state to the info, so
        // each goes before what it points at.
        if (stream)
            ogg_stream_clear(&os);
        if (block)
            vorbis_block_clear(&vb);
        if (dsp)
            vorbis_dsp_clear(&vd);
        if (comment)
            vorbis_comment_clear(&vc);
        if (info)
            vorbis_info_clear(&vi);
    }
};

} // namespace

OggSettings LoadOggSettings()
{
    OggSettings s;
    CRegistry key;
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, true) != ERROR_SUCCESS)
        return s;
    // A stored quality past 100 (the dialog writes 0..100) is no quality: the default stays.
    const DWORD q = key.ReadDword(u"VBRQuality", 50);
    // The stored DWORD is unsigned, so the upper bound is enough. A stored 75 becomes 0.75, the
    // scale libvorbis takes.
    if (q <= 100)
        s.quality = static_cast<float>(q) / 100.0f;
    const DWORD rate = key.ReadDword(u"Bitrate", 128);
    // At most 2000 kbit/s gets through, so the later multiplication by 1000 stays at or below
    // 2,000,000 and fits a 32-bit integer.
    if (rate >= 1 && rate <= 2000)
        s.bitRate = static_cast<LONG>(rate);
    s.fixedRate = key.ReadDword(u"FixedRate", 0) != 0;
    return s;
}

void StoreOggSettings(const OggSettings& s)
{
    CRegistry key;
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, false) != ERROR_SUCCESS)
        return;
    // Adding 0.5 rounds to the nearest step: 0.29 as a float gives about 28.999999, which a bare
    // cast would store as 28.
    key.WriteDword(u"VBRQuality", static_cast<DWORD>(static_cast<double>(s.quality) * 100.0 + 0.5));
    key.WriteDword(u"Bitrate", static_cast<DWORD>(s.bitRate));
    key.WriteDword(u"FixedRate", s.fixedRate ? 1 : 0);
}

// The task's lambda holds this object, so the task is cancelled before the members it uses are
// destroyed.
COggExport::~COggExport() { m_task.Cancel(); }

HRESULT COggExport::FinalConstruct()
{
    m_settings = LoadOggSettings();
    return S_OK;
}

STDMETHODIMP COggExport::QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported)
{
    return ReturnExtensionMatch(bstrExtension, u"ogg", pbSupported);
}

STDMETHODIMP COggExport::Initialize(BSTR bstrFileName, IAudioReader* pReader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    LONG rate = 0;
    SHORT channels = 0;
    const HRESULT hr = TakeExportSource(m_task, m_path, m_reader, bstrFileName, pReader, false, rate, channels);
    if (FAILED(hr))
        return hr;
    if (!m_file.Open(win::Utf16ToUtf8(m_path)))
        return ExportFileError();
    return S_OK;
}

STDMETHODIMP COggExport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 109, u"*.ogg");
}

STDMETHODIMP COggExport::QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings)
{
    return ReturnFlag(pbHasSettings, true);
}

STDMETHODIMP COggExport::ShowSettingsDlg(BSTR, ULONG nHwndParent)
{
    // The dialog edits a copy. Just S_OK adopts and stores it; another success code leaves the
    // settings alone and is still reported as S_OK.
    OggSettings s = m_settings;
    const HRESULT hr = ShowSettings(nHwndParent, s);
    if (hr == S_OK) {
        m_settings = s;
        StoreOggSettings(s);
    }
    return SUCCEEDED(hr) ? S_OK : hr;
}

STDMETHODIMP COggExport::GetMerit(SHORT* pnMerit) { return ReturnMerit(pnMerit, 200); }

STDMETHODIMP COggExport::QueryIsLossy(VARIANT_BOOL* pbLossy) { return ReturnFlag(pbLossy, true); }

STDMETHODIMP COggExport::SetMetaData(BSTR t, BSTR a, BSTR al, BSTR y, BSTR g)
{
    return StoreMetaData(m_lock, m_meta, t, a, al, y, g);
}

STDMETHODIMP COggExport::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 103, m_path); }

STDMETHODIMP COggExport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task))
        return E_UNEXPECTED;
    if (!m_reader || m_path.empty())
        return E_FAIL;
    // The lambda captures settings and tags by value, so a dialog or SetMetaData call during the
    // export doesn't reach the running encoder.
    return StartExport(m_task, m_file, m_path, false, [this, s = m_settings, meta = m_meta] { return Work(s, meta); });
}

HRESULT COggExport::Work(OggSettings settings, ExportMetadata meta)
{
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = ExportableFormat(m_reader, rate, channels);
    // The early exits abort the file themselves, because they return before CommitExport at the
    // end.
    if (FAILED(hr)) {
        m_file.Abort();
        return hr;
    }
    VorbisEncoder e;
    vorbis_info_init(&e.vi);
    e.info = true;
    // Giving the same figure as maximum, nominal and minimum pins the bit rate. libvorbis wants
    // bits per second, so a setting of 128 is passed as 128000.
    const int init = settings.fixedRate ? vorbis_encode_init(&e.vi, channels, rate, settings.bitRate * 1000,
                                                             settings.bitRate * 1000, settings.bitRate * 1000)
                                        : vorbis_encode_init_vbr(&e.vi, channels, rate, settings.quality);
    if (init != 0) {
        // The encoder does not take this rate, channel count and bit rate or quality.
        m_file.Abort();
        return E_INVALIDARG;
    }
    vorbis_comment_init(&e.vc);
    e.comment = true;
    vorbis_comment_add_tag(&e.vc, "title", meta.title.c_str());
    vorbis_comment_add_tag(&e.vc, "album", meta.album.c_str());
    vorbis_comment_add_tag(&e.vc, "artist", meta.artist.c_str());
    vorbis_comment_add_tag(&e.vc, "genre", meta.genre.c_str());
    // COggImport takes its year from the first four characters of this field.
    vorbis_comment_add_tag(&e.vc, "date", meta.year.c_str());
    if (vorbis_analysis_init(&e.vd, &e.vi) != 0) {
        m_file.Abort();
        return E_INVALIDARG;
    }
    e.dsp = true;
    vorbis_block_init(&e.vd, &e.vb);
    e.block = true;
    // The serial number only has to tell apart logical streams within one file. This file has a
    // single one, so a constant does.
    ogg_stream_init(&e.os, 0);
    e.stream = true;

    // The first failed write stays in hr and turns later calls into no-ops, so callers needn't
    // test each page.
    auto writePage = [&](const ogg_page& og) {
        if (FAILED(hr))
            return;
        if (!m_file.Write(og.header, static_cast<std::size_t>(og.header_len)) ||
            !m_file.Write(og.body, static_cast<std::size_t>(og.body_len)))
            hr = ExportFileError();
    };
    ogg_packet header, comm, code;
    // A decoder needs the identification, comment and set-up headers in this order, ahead of any
    // audio packet.
    vorbis_analysis_headerout(&e.vd, &e.vc, &header, &comm, &code);
    ogg_stream_packetin(&e.os, &header);
    ogg_stream_packetin(&e.os, &comm);
    ogg_stream_packetin(&e.os, &code);
    ogg_page og;
    // Flushing forces out partly filled pages, so the audio starts on a fresh page as the Vorbis
    // mapping for Ogg demands.
    while (ogg_stream_flush(&e.os, &og) != 0)
        writePage(og);

    bool eos = false;
    // Empties the encoder after each feed: blocks become packets, packets gather in the stream,
    // and full pages are written. Packets that don't yet fill a page wait in the stream for a
    // later call.
    auto drain = [&] {
        while (SUCCEEDED(hr) && vorbis_analysis_blockout(&e.vd, &e.vb) == 1) {
            // No packet is asked of vorbis_analysis, because the bitrate manager hands packets out
            // in the loop below.
            if (vorbis_analysis(&e.vb, nullptr) != 0 || vorbis_bitrate_addblock(&e.vb) != 0) {
                hr = E_FAIL;
                return;
            }
            ogg_packet op;
            while (SUCCEEDED(hr) && vorbis_bitrate_flushpacket(&e.vd, &op) == 1) {
                ogg_stream_packetin(&e.os, &op);
                while (!eos && ogg_stream_pageout(&e.os, &og) != 0) {
                    writePage(og);
                    eos = ogg_page_eos(&og) != 0;
                }
            }
        }
    };

    if (SUCCEEDED(hr))
        hr = ReadExportAudio(m_task, m_reader, channels, kBlockFrames, [&](const float* in, std::size_t frames) {
            float** buffer = vorbis_analysis_buffer(&e.vd, static_cast<int>(frames));
            // The reader delivers interleaved samples while libvorbis wants one array per channel.
            // In stereo, frame 1 is read from in[2] and in[3].
            for (std::size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = in[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            vorbis_analysis_wrote(&e.vd, static_cast<int>(frames));
            drain();
            // Returning hr passes an encoding or write failure from drain back to the reading
            // helper.
            return hr;
        });
    if (SUCCEEDED(hr)) {
        // Zero frames tells libvorbis that the input is over. The final drain then brings out the
        // delayed blocks and the page marked as end of stream.
        vorbis_analysis_wrote(&e.vd, 0);
        drain();
        if (SUCCEEDED(hr) && !eos)
            hr = E_FAIL; // the stream never reached its last page
    }
    return CommitExport(m_file, hr);
}

STDMETHODIMP COggExport::Cancel() { return CancelExport(m_task, m_lock, m_file); }

} // namespace engine

ENGINE_OBJECT_ENTRY(OggExport, CLSID_COggExport, &com::atl::CreateInstance<engine::COggExport>);
