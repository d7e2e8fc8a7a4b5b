#include <FLAC++/encoder.h>
#include <FLAC/metadata.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ClassEntries.h"
#include "Flac.h"
#include "FilterStrings.h"
#include "engine/Converters.h"
#include "win/strings.h"

namespace engine {
namespace {

constexpr std::size_t kBlockFrames = 65536;

// The encoder writing the temporary file through its descriptor, so that a failed write
// keeps its cause (libFLAC's own file output reports only that something failed).
class CFlacFileEncoder : public FLAC::Encoder::Stream {
public:
    explicit CFlacFileEncoder(int fd) : m_fd(fd) {}
    // The errno of the first failed write or seek; 0 when none failed.
    int error = 0;

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                    uint32_t) override
    {
        while (bytes > 0) {
            const ssize_t n = ::write(m_fd, buffer, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Keep(n < 0 ? errno : ENOSPC);
                return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
            }
            buffer += n;
            bytes -= static_cast<size_t>(n);
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override
    {
        if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            Keep(errno);
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override
    {
        const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        if (at < 0) {
            Keep(errno);
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        }
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

private:
    void Keep(int e)
    {
        if (error == 0)
            error = e;
    }
    int m_fd;
};

// What the encoder refused, as the task's answer: a write that failed is the disk's fault
// (a full disk, a file-size limit), everything else a setting or sample the library would
// not take.
HRESULT EncoderFailure(const CFlacFileEncoder& encoder)
{
    switch (static_cast<::FLAC__StreamEncoderState>(encoder.get_state())) {
    case FLAC__STREAM_ENCODER_IO_ERROR:
    case FLAC__STREAM_ENCODER_CLIENT_ERROR:
        return encoder.error != 0 ? WriteFailure(encoder.error) : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    case FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR: return E_OUTOFMEMORY;
    case FLAC__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA:
    case FLAC__STREAM_ENCODER_VERIFY_DECODER_ERROR: return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    default: return E_INVALIDARG;
    }
}

// The one Vorbis comment block: title, album, artist, genre and year, always all five.
::FLAC__StreamMetadata* CommentBlock(const ExportMetadata& meta)
{
    ::FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr)
        return nullptr;
    const std::pair<const char*, const std::string*> fields[] = {{"title", &meta.title},
                                                                 {"album", &meta.album},
                                                                 {"artist", &meta.artist},
                                                                 {"genre", &meta.genre},
                                                                 {"year", &meta.year}};
    for (const auto& [name, value] : fields) {
        ::FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value->c_str()))
            continue; // a comment the library will not form is left out
        if (!FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false))
            free(entry.entry);
    }
    return block;
}

} // namespace

CFlacExport::~CFlacExport() { m_task.Cancel(); }

STDMETHODIMP CFlacExport::QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported)
{
    return ReturnExtensionMatch(bstrExtension, u"flac", pbSupported);
}

STDMETHODIMP CFlacExport::Initialize(BSTR bstrFileName, IAudioReader* pReader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    LONG rate = 0;
    SHORT channels = 0;
    const HRESULT hr = TakeExportSource(m_task, m_path, m_reader, bstrFileName, pReader, false, rate, channels);
    if (FAILED(hr))
        return hr;
    // The temporary target exists from here on, so a folder that takes no file fails now.
    if (!m_file.Open(win::Utf16ToUtf8(m_path), true))
        return ExportFileError();
    return S_OK;
}

STDMETHODIMP CFlacExport::SetBitsPerSample(SHORT nBitsPerSample)
{
    m_bits = nBitsPerSample > 24 ? 24 : nBitsPerSample;
    return S_OK;
}

STDMETHODIMP CFlacExport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 123, u"*.flac");
}

STDMETHODIMP CFlacExport::QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings)
{
    return ReturnFlag(pbHasSettings, true);
}

STDMETHODIMP CFlacExport::ShowSettingsDlg(BSTR, ULONG nHwndParent)
{
    FlacSettings s{m_bits};
    const HRESULT hr = ShowSettings(nHwndParent, s);
    if (hr == S_OK)
        m_bits = s.bits;
    return SUCCEEDED(hr) ? S_OK : hr;
}

STDMETHODIMP CFlacExport::GetMerit(SHORT* pnMerit) { return ReturnMerit(pnMerit, 200); }

STDMETHODIMP CFlacExport::QueryIsLossy(VARIANT_BOOL* pbLossy) { return ReturnFlag(pbLossy, false); }

STDMETHODIMP CFlacExport::SetMetaData(BSTR t, BSTR a, BSTR al, BSTR y, BSTR g)
{
    return StoreMetaData(m_lock, m_meta, t, a, al, y, g);
}

STDMETHODIMP CFlacExport::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 103, m_path); }

STDMETHODIMP CFlacExport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task))
        return E_UNEXPECTED;
    if (!m_reader || m_path.empty())
        return E_FAIL;
    // A width of 0 or less would shift every sample away; what libFLAC refuses of the rest
    // (2 bits) ends the task.
    if (m_bits <= 0)
        return E_INVALIDARG;
    return StartExport(m_task, m_file, m_path, true,
                       [this, bits = static_cast<int>(m_bits), meta = m_meta] { return Work(bits, meta); });
}

HRESULT CFlacExport::Work(int bits, ExportMetadata meta)
{
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = ExportableFormat(m_reader, rate, channels);
    if (FAILED(hr)) {
        m_file.Abort();
        return hr;
    }
    CFlacFileEncoder encoder(m_file.Descriptor());
    encoder.set_verify(true);
    encoder.set_compression_level(5);
    encoder.set_channels(static_cast<uint32_t>(channels));
    encoder.set_bits_per_sample(static_cast<uint32_t>(bits));
    encoder.set_sample_rate(static_cast<uint32_t>(rate));
    const LONGLONG total = m_task.total.load();
    encoder.set_total_samples_estimate(static_cast<FLAC__uint64>(total > 0 ? total : 0));
    ::FLAC__StreamMetadata* comments = CommentBlock(meta);
    if (comments != nullptr)
        encoder.set_metadata(&comments, 1);
    if (encoder.init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        hr = EncoderFailure(encoder);
        if (comments != nullptr)
            FLAC__metadata_object_delete(comments);
        m_file.Abort();
        return hr;
    }
    std::vector<FLAC__int32> ints;
    hr = ReadExportAudio(m_task, m_reader, channels, kBlockFrames, [&](const float* samples, std::size_t frames) {
        const std::size_t count = frames * static_cast<std::size_t>(channels);
        if (ints.size() < count)
            ints.resize(count);
        // The exact inverse of the import of this depth: the nearest step, clipped.
        for (std::size_t i = 0; i < count; ++i)
            ints[i] = FloatToIntSample(bits, samples[i]);
        return encoder.process_interleaved(ints.data(), static_cast<uint32_t>(frames)) ? S_OK : EncoderFailure(encoder);
    });
    // finish() writes the stream information (sample count, MD5) back into the file.
    const bool finished = encoder.finish();
    if (SUCCEEDED(hr) && !finished)
        hr = EncoderFailure(encoder);
    if (comments != nullptr)
        FLAC__metadata_object_delete(comments);
    return CommitExport(m_file, hr);
}

STDMETHODIMP CFlacExport::Cancel() { return CancelExport(m_task, m_lock, m_file); }

} // namespace engine

ENGINE_OBJECT_ENTRY(FlacExport, CLSID_CFlacExport, &com::atl::CreateInstance<engine::CFlacExport>);
