/*
 * Writes a reader's audio as an .au file: the header first, then block after block of 16-bit
 * samples in big-endian order. Initialize takes the source and opens the file, Start runs Work on
 * the task's worker, and Work commits the file or gives it up. The header goes out before any
 * audio, so its data size comes from the task's frame total and not from what was written.
 */
#include "AuExport.h"

#include "ClassEntries.h"
#include "FilterStrings.h"
#include "engine/Converters.h"
#include "win/strings.h"

namespace engine {
namespace {

constexpr std::size_t kBlockFrames = 16384;

// Appends the highest byte first: 44100, or 0x0000AC44, becomes 00 00 AC 44.
void Be32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}

} // namespace

std::vector<std::uint8_t> AuHeader(std::uint32_t rate, std::uint32_t channels, std::uint64_t frames)
{
    std::vector<std::uint8_t> h;
    // Two bytes per sample, computed in 64 bits so that long files don't wrap. One second of 44100
    // Hz stereo gives 176400; 2^30 stereo frames give 2^32, which no longer fits the field.
    const std::uint64_t size = frames * channels * 2;
    for (char c : {'.', 's', 'n', 'd'})
        h.push_back(static_cast<std::uint8_t>(c));
    // The offset of the audio data: the magic, five more 32-bit fields and four zero bytes of
    // annotation make 7 * 4 = 28. Adding or removing a field means changing this number.
    Be32(h, 28);
    Be32(h, size >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    // The .au encoding number for 16-bit linear PCM, which Work has to deliver.
    Be32(h, 3);
    Be32(h, rate);
    Be32(h, channels);
    Be32(h, 0);
    return h;
}

// The worker's lambda holds a plain pointer to this object, so the task is cancelled before the
// members go.
CAuExportFilter::~CAuExportFilter() { m_task.Cancel(); }

STDMETHODIMP CAuExportFilter::QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported)
{
    return ReturnExtensionMatch(bstrExtension, u"au", pbSupported);
}

STDMETHODIMP CAuExportFilter::Initialize(BSTR bstrFileName, IAudioReader* pReader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    LONG rate = 0;
    SHORT channels = 0;
    const HRESULT hr = TakeExportSource(m_task, m_path, m_reader, bstrFileName, pReader, true, rate, channels);
    if (FAILED(hr))
        return hr;
    // The file is opened only after the source was accepted, so a rejected reader creates none.
    if (!m_file.Open(win::Utf16ToUtf8(m_path)))
        return ExportFileError();
    return S_OK;
}

STDMETHODIMP CAuExportFilter::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 111, u"*.au");
}

STDMETHODIMP CAuExportFilter::QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings)
{
    return ReturnFlag(pbHasSettings, false);
}

STDMETHODIMP CAuExportFilter::GetMerit(SHORT* pnMerit) { return ReturnMerit(pnMerit, 200); }

STDMETHODIMP CAuExportFilter::QueryIsLossy(VARIANT_BOOL* pbLossy) { return ReturnFlag(pbLossy, false); }

STDMETHODIMP CAuExportFilter::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 103, m_path); }

STDMETHODIMP CAuExportFilter::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task))
        return E_UNEXPECTED;
    if (!m_reader)
        return E_FAIL;
    return StartExport(m_task, m_file, m_path, false, [this] { return Work(); });
}

HRESULT CAuExportFilter::Work()
{
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = ExportableFormat(m_reader, rate, channels);
    if (FAILED(hr)) {
        // Nothing has been written yet, but the file has been open since before the task started
        // and has to be given up.
        m_file.Abort();
        return hr;
    }
    const LONGLONG total = m_task.total.load();
    const std::vector<std::uint8_t> header =
        AuHeader(static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(channels),
                 static_cast<std::uint64_t>(total > 0 ? total : 0));
    if (!m_file.Write(header.data(), header.size()))
        hr = ExportFileError();
    // Lives outside the lambda so that its memory is reused from block to block.
    std::vector<std::uint8_t> bytes;
    if (SUCCEEDED(hr))
        hr = ReadExportAudio(m_task, m_reader, channels, kBlockFrames, [&](const float* samples, std::size_t frames) {
            // Samples of all channels: 16384 stereo frames are 32768 samples and 65536 bytes.
            const std::size_t count = frames * static_cast<std::size_t>(channels);
            bytes.resize(count * 2);
            ConvertFloatToPcm16(samples, count, bytes.data());
            // The converter leaves the low byte first, so 0x1234 arrives as 34 12 and is turned
            // into 12 34.
            for (std::size_t i = 0; i < count; ++i)
                std::swap(bytes[2 * i], bytes[2 * i + 1]); // big-endian
            return m_file.Write(bytes.data(), bytes.size()) ? S_OK : ExportFileError();
        });
    // Reached after errors as well, with hr telling whether the file is complete.
    return CommitExport(m_file, hr);
}

STDMETHODIMP CAuExportFilter::Cancel() { return CancelExport(m_task, m_lock, m_file); }

} // namespace engine

ENGINE_OBJECT_ENTRY(AuExportFilter, CLSID_CAuExportFilter, &com::atl::CreateInstance<engine::CAuExportFilter>);
