#include <FLAC/metadata.h>

#include <sys/stat.h>

#include <cstdlib>

#include "ClassEntries.h"
#include "ExportSupport.h"
#include "Flac.h"
#include "FilterStrings.h"
#include "engine/Converters.h"
#include "engine/Results.h"
#include "win/strings.h"

namespace engine {
namespace {

bool EndsWithFlac(const std::u16string& s)
{
    if (s.size() < 4)
        return false;
    const char16_t* want = u"flac";
    for (std::size_t i = 0; i < 4; ++i) {
        char16_t c = s[s.size() - 4 + i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != want[i])
            return false;
    }
    return true;
}

bool SameName(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (x != y)
            return false;
    }
    return *a == 0 && *b == 0;
}

} // namespace

CFlacImport::~CFlacImport()
{
    m_task.Cancel();
    // Released after Initialize without a run: the writer opened for it is closed again.
    if (m_writerOpen && !m_started && m_writer)
        m_writer->CloseDevice();
}

STDMETHODIMP CFlacImport::QueryCanLoad(BSTR bstrFileName)
{
    const std::u16string path(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    if (!EndsWithFlac(path))
        return E_FAIL;
    // Only regular files: opening a FIFO waits for a writer, and a device streams for ever.
    struct stat st {};
    if (::stat(win::Utf16ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return E_FAIL;
    CFlacDecoder trial;
    if (trial.init(win::Utf16ToUtf8(path)) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return E_FAIL;
    const bool ok = trial.process_until_end_of_metadata() && !trial.Error();
    trial.finish();
    return ok ? S_OK : E_FAIL;
}

STDMETHODIMP CFlacImport::Initialize(BSTR bstrFileName, IAudioWriter* pWriter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The decoder stays on its file for the filter's life: one file per filter.
    if (m_initialized)
        return E_UNEXPECTED;
    m_initialized = true;
    m_writer = pWriter;
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    struct stat st {};
    if (::stat(win::Utf16ToUtf8(m_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return E_FAIL;
    set_metadata_respond_all();
    if (init(win::Utf16ToUtf8(m_path)) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return E_FAIL;
    if (!process_until_end_of_metadata() || m_error)
        return E_FAIL;
    if (FAILED(m_metaFailure))
        return m_metaFailure;
    if (m_rate <= 0 || m_channels <= 0)
        return E_FAIL; // no stream information
    return S_OK;
}

void CFlacImport::metadata_callback(const ::FLAC__StreamMetadata* metadata)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        const auto& si = metadata->data.stream_info;
        m_rate = static_cast<LONG>(si.sample_rate);
        m_channels = static_cast<SHORT>(si.channels);
        m_bits = static_cast<SHORT>(si.bits_per_sample);
        m_task.total = static_cast<LONGLONG>(si.total_samples);
        if (m_writer && !m_writerOpen) {
            HRESULT hr = m_writer->SetFormat(m_rate, m_channels);
            if (SUCCEEDED(hr))
                hr = m_writer->OpenDevice();
            if (FAILED(hr))
                m_metaFailure = hr;
            else
                m_writerOpen = true;
        }
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        const auto& vc = metadata->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
            char* name = nullptr;
            char* value = nullptr;
            if (!FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair(vc.comments[i], &name, &value))
                continue;
            std::u16string* target = SameName(name, "title")    ? &m_title
                                     : SameName(name, "artist") ? &m_artist
                                     : SameName(name, "album")  ? &m_album
                                     : SameName(name, "genre")  ? &m_genre
                                     : SameName(name, "year")   ? &m_year
                                                                : nullptr;
            if (target != nullptr)
                *target = win::Utf8ToUtf16(value);
            std::free(name);
            std::free(value);
        }
    }
}

void CFlacImport::error_callback(::FLAC__StreamDecoderErrorStatus)
{
    // Damage in the metadata refuses the file; damage among the frames is passed over: the
    // decoder finds the next good frame and stands silence in for a frame that does not decode.
    if (m_decoding)
        m_damaged = true;
    else
        m_error = true;
}

::FLAC__StreamDecoderWriteStatus CFlacImport::write_callback(const ::FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[])
{
    // Every frame is read by the stream's own format; a frame that says otherwise is damage
    // (of the frame, or of the stream information), not audio to be read with the wrong layout.
    if (frame->header.channels != static_cast<unsigned>(m_channels) ||
        frame->header.bits_per_sample != static_cast<unsigned>(m_bits) ||
        frame->header.sample_rate != static_cast<unsigned>(m_rate)) {
        m_damaged = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t n = frame->header.blocksize, channels = static_cast<std::size_t>(m_channels);
    SAFEARRAY* psa = m_block.Array(n * channels);
    if (psa == nullptr) {
        m_task.Fail(E_OUTOFMEMORY);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // On the scale of the other lossless imports of this depth, so a WAV and a FLAC of the
    // same samples read alike and every export of the depth gives the samples back.
    float* out = m_block.Data();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = IntSampleToFloat(m_bits, buffer[c][i]);
    const HRESULT hr = m_writer ? m_writer->WriteAudio(psa) : S_OK;
    if (FAILED(hr)) {
        m_task.Fail(hr);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    m_task.done += static_cast<LONGLONG>(n);
    if (m_task.StopRequested())
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

HRESULT CFlacImport::Work()
{
    HRESULT hr = S_OK;
    if (!m_task.StopRequested()) {
        m_decoding = true;
        const bool ok = process_until_end_of_stream();
        const LONGLONG total = m_task.total.load(), done = m_task.done.load();
        if (m_task.StopRequested())
            hr = E_ABORT;
        else if (FAILED(m_task.Result()))
            hr = m_task.Result(); // the writer failed
        else if (!ok || m_damaged || (total > 0 && done != total)) // short of (or past) its stated length
            hr = DamagedImportResult(done);
    } else {
        hr = E_ABORT;
    }
    if (m_writerOpen && m_writer) {
        const HRESULT closed = m_writer->CloseDevice();
        m_writerOpen = false;
        if (SUCCEEDED(hr) && FAILED(closed))
            hr = closed;
    }
    return hr;
}

STDMETHODIMP CFlacImport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_initialized || m_rate <= 0)
        return E_FAIL;
    return StartImportOnce(m_task, m_started, [this] { return Work(); });
}

STDMETHODIMP CFlacImport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 123, u"*.flac");
}

STDMETHODIMP CFlacImport::GetSourceSampleCount(LONGLONG* pnSampleCount)
{
    return ReturnValue(pnSampleCount, m_task.total.load());
}

STDMETHODIMP CFlacImport::GetMerit(SHORT* pnMerit) { return ReturnValue(pnMerit, 200); }

STDMETHODIMP CFlacImport::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    return ReturnFormat(pnSamplesPerSec, pnChannels, m_rate, m_channels);
}

STDMETHODIMP CFlacImport::GetBitsPerSample(SHORT* pnBitsPerSample) { return ReturnValue(pnBitsPerSample, m_bits); }

STDMETHODIMP CFlacImport::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 101, m_path); }

STDMETHODIMP CFlacImport::GetMetaData(BSTR* t, BSTR* a, BSTR* al, BSTR* y, BSTR* g)
{
    return ReturnMetaData(t, a, al, y, g, m_title, m_artist, m_album, m_year, m_genre);
}

} // namespace engine

ENGINE_OBJECT_ENTRY(FlacImport, CLSID_CFlacImport, &com::atl::CreateInstance<engine::CFlacImport>);
