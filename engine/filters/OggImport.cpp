/*
 * Decodes an Ogg Vorbis file to 16-bit PCM, converts it to float and pushes it block by block into
 * an audio writer on a background task. QueryCanLoad probes a file with a decoder of its own,
 * while Initialize opens the one that the object keeps and reads format, length and tags from it.
 * Start needs that successful Initialize and runs Work, which reads on from the decoder's
 * position. The task's done and total counters drive the loop, the reported length and the check
 * for damaged files.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ClassEntries.h"
#include "ExportSupport.h"
#include "FilterStrings.h"
#include "Ogg.h"
#include "engine/Converters.h"
#include "engine/Results.h"
#include "win/strings.h"

namespace engine {
namespace {

// Only regular files are probed: opening a FIFO waits for a writer, and a device streams for ever.
bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folds ASCII letters alone, which is enough because Vorbis field names are ASCII and compared
// without regard to case.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

} // namespace

COggImport::~COggImport()
{
    // The worker reads through m_vf, so the task is cancelled before the decoder is cleared.
    // ov_clear also closes the file handle.
    m_task.Cancel();
    if (m_open)
        ov_clear(&m_vf);
}

// S_FALSE means the file can't be read or opened, E_FAIL that it is no regular file or no Ogg
// Vorbis stream.
STDMETHODIMP COggImport::QueryCanLoad(BSTR bstrFileName)
{
    // SysStringLen gives 0 for a null BSTR, so null yields an empty path.
    const std::u16string path(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    const std::string name = win::Utf16ToUtf8(path);
    if (::access(name.c_str(), R_OK) != 0)
        return S_FALSE;
    if (!IsRegularFile(name))
        return E_FAIL;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr)
        return S_FALSE;
    OggVorbis_File vf;
    // When ov_open fails the FILE still belongs to the caller and must be closed here. After
    // success the decoder owns it, and an fclose as well as ov_clear would close it twice.
    if (ov_open(f, &vf, nullptr, 0) != 0) {
        std::fclose(f);
        return E_FAIL;
    }
    ov_clear(&vf);
    return S_OK;
}

STDMETHODIMP COggImport::Initialize(BSTR bstrFileName, IAudioWriter* pWriter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_open)
        return E_UNEXPECTED; // one file per filter: the decoder stays on it
    m_writer = pWriter;
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    const std::string name = win::Utf16ToUtf8(m_path);
    if (!IsRegularFile(name))
        return E_FAIL;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr)
        return E_FAIL;
    if (ov_open(f, &m_vf, nullptr, 0) != 0) {
        std::fclose(f);
        return E_FAIL;
    }
    // Set before the format checks, so that the destructor clears the decoder even if one of them
    // fails.
    m_open = true;
    const vorbis_info* vi = ov_info(&m_vf, -1);
    if (vi == nullptr || vi->rate <= 0 || vi->channels <= 0)
        return E_FAIL;
    // Stored once the format has passed, which is why Start tests the rate as well as m_open.
    m_rate = static_cast<LONG>(vi->rate);
    m_channels = static_cast<SHORT>(vi->channels);
    const ogg_int64_t total = ov_pcm_total(&m_vf, -1);
    // ov_pcm_total returns a negative code when the length can't be told. That becomes 0, which
    // Work takes as unknown and reads until the data ends.
    m_task.total = total > 0 ? static_cast<LONGLONG>(total) : 0;
    if (const vorbis_comment* vc = ov_comment(&m_vf, -1)) {
        for (int i = 0; i < vc->comments; ++i) {
            // Comment entries carry their own lengths, so the string is built from the count and
            // not up to a terminator.
            const std::u16string c = win::Utf8ToUtf16(std::string(vc->user_comments[i], vc->comment_lengths[i]));
            const std::size_t eq = c.find(u'=');
            // Entries without a separator or with an empty name are skipped. The split is at the
            // first one, so "Title=A=B" gives TITLE and "A=B".
            if (eq == std::u16string::npos || eq == 0)
                continue;
            std::u16string key = c.substr(0, eq);
            for (char16_t& ch : key)
                ch = Upper(ch);
            const std::u16string value = c.substr(eq + 1);
            // A repeated field overwrites the earlier one, so the last wins. A date such as
            // 2004-05-01 is cut to 2004.
            if (key == u"TITLE")
                m_title = value;
            else if (key == u"ARTIST")
                m_artist = value;
            else if (key == u"ALBUM")
                m_album = value;
            else if (key == u"GENRE")
                m_genre = value;
            else if (key == u"DATE")
                m_year = value.substr(0, 4);
        }
    }
    return S_OK;
}

HRESULT COggImport::Work()
{
    // The writer is optional: without one the file is still decoded and counted. With one, the
    // format is set before the device is opened.
    HRESULT hr = m_writer ? m_writer->SetFormat(m_rate, m_channels) : S_OK;
    if (SUCCEEDED(hr) && m_writer)
        hr = m_writer->OpenDevice();
    if (FAILED(hr))
        return hr;
    com::AudioBlock block;
    std::vector<char> bytes(32768);
    const LONGLONG total = m_task.total.load();
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(m_channels);
    std::size_t pending = 0; // bytes of a frame split across two reads
    bool damaged = false;
    // With a known length the loop ends once that many frames are done. With an unknown one it
    // relies on ov_read returning 0.
    while (SUCCEEDED(hr) && !m_task.StopRequested() && (total <= 0 || m_task.done.load() < total)) {
        int link = 0;
        // Asks for little-endian, signed 16-bit samples, placed behind any bytes kept from the
        // previous read.
        const long got =
            ov_read(&m_vf, bytes.data() + pending, static_cast<int>(bytes.size() - pending), 0, 2, 1, &link);
        if (got == OV_HOLE) {
            damaged = true; // a damaged or missing page: the decoder picks up after it
            continue;
        }
        if (got < 0) {
            damaged = true;
            break;
        }
        if (got == 0) {
            // The end of the data: short of the stated length, the stream is damaged.
            if (total > 0 && m_task.done.load() < total)
                damaged = true;
            break;
        }
        // A chained link of another format cannot continue this import's stream.
        const vorbis_info* vi = ov_info(&m_vf, link);
        if (vi == nullptr || vi->rate != m_rate || vi->channels != m_channels) {
            damaged = true;
            break;
        }
        const std::size_t have = pending + static_cast<std::size_t>(got);
        // Rounds down to whole frames. In stereo a frame is 4 bytes, so 10 bytes give 8 to
        // convert, or 4 samples, and 2 stay pending.
        const std::size_t whole = have / frameBytes * frameBytes;
        const std::size_t count = whole / 2;
        if (count > 0) {
            SAFEARRAY* psa = block.Array(count);
            if (psa == nullptr) {
                hr = E_OUTOFMEMORY;
                break;
            }
            ConvertPcm16ToFloat(reinterpret_cast<const std::uint8_t*>(bytes.data()), count, block.Data());
            if (m_writer)
                hr = m_writer->WriteAudio(psa);
            // Counted with or without a writer, since the loop condition and the damage checks
            // depend on it.
            m_task.done += static_cast<LONGLONG>(whole / frameBytes);
        }
        pending = have - whole;
        if (pending > 0)
            std::memmove(bytes.data(), bytes.data() + whole, pending);
    }
    // Bytes left after the last page decoded are a file cut inside its last page (the stated
    // length only counts whole pages) or data that is no part of the stream.
    if (SUCCEEDED(hr) && !damaged && ov_raw_tell(&m_vf) < m_vf.end)
        damaged = true;
    // A stop request outranks damage: an import cut short by the user reports E_ABORT.
    if (SUCCEEDED(hr) && m_task.StopRequested())
        hr = E_ABORT;
    else if (SUCCEEDED(hr) && damaged)
        hr = DamagedImportResult(m_task.done.load());
    // The device is closed after failures and stops too. Its own error counts only if nothing went
    // wrong earlier.
    if (m_writer) {
        const HRESULT closed = m_writer->CloseDevice();
        if (SUCCEEDED(hr) && FAILED(closed))
            hr = closed;
    }
    return hr;
}

STDMETHODIMP COggImport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open || m_rate <= 0)
        return E_FAIL;
    // Work doesn't rewind the decoder, so a second run would carry on where the first one stopped.
    return StartImportOnce(m_task, m_started, [this] { return Work(); });
}

STDMETHODIMP COggImport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 109, u"*.ogg");
}

STDMETHODIMP COggImport::GetSourceSampleCount(LONGLONG* pnSampleCount)
{
    return ReturnValue(pnSampleCount, m_task.total.load());
}

STDMETHODIMP COggImport::GetMerit(SHORT* pnMerit) { return ReturnValue(pnMerit, 200); }

STDMETHODIMP COggImport::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    return ReturnFormat(pnSamplesPerSec, pnChannels, m_rate, m_channels);
}

// This is the width that Work asks of ov_read; Vorbis itself stores no sample width.
STDMETHODIMP COggImport::GetBitsPerSample(SHORT* pnBitsPerSample) { return ReturnValue(pnBitsPerSample, 16); }

STDMETHODIMP COggImport::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 101, m_path); }

STDMETHODIMP COggImport::GetMetaData(BSTR* t, BSTR* a, BSTR* al, BSTR* y, BSTR* g)
{
    return ReturnMetaData(t, a, al, y, g, m_title, m_artist, m_album, m_year, m_genre);
}

} // namespace engine

ENGINE_OBJECT_ENTRY(OggImport, CLSID_COggImport, &com::atl::CreateInstance<engine::COggImport>);
