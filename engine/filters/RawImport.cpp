/*
 * Imports sample data that carries no description of itself, so the layout comes from a dialog.
 * Initialize opens the file, asks for the layout, checks it and works out the frame count. Start
 * runs only after a layout was accepted, and gives the worker its own copy. Work then looks for a
 * cut last frame and leaves the reading to ImportStoredFrames.
 */
#include "RawImport.h"

#include "ChunkReaders.h"
#include "ClassEntries.h"
#include "ExportSupport.h"
#include "FilterStrings.h"

namespace engine {

LONGLONG RawFrameCount(std::int64_t fileSize, const RawSettings& s)
{
    // Widened to 64 bits before multiplying. Stereo 16-bit gives 4 bytes, so a 1046-byte file with
    // a 44-byte header holds 250 frames, and the 2 spare bytes are dropped by the division.
    const std::int64_t frame = static_cast<std::int64_t>(s.channels) * s.bits / 8;
    if (frame <= 0 || s.headerSize >= fileSize)
        return 0;
    return (fileSize - s.headerSize) / frame;
}

CRawImport::~CRawImport()
{
    m_task.Cancel();
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

STDMETHODIMP CRawImport::QueryCanLoad(BSTR bstrFileName)
{
    const std::u16string p(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    // Shorter names would make the index below wrap around, since size() is unsigned.
    if (p.size() < 3)
        return E_FAIL;
    for (std::size_t i = 0; i < 3; ++i) {
        // Raw data has no signature to probe, so only the end of the name is compared, with ASCII
        // capitals folded.
        char16_t c = p[p.size() - 3 + i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != u"raw"[i])
            return E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP CRawImport::Initialize(BSTR bstrFileName, IAudioWriter* pWriter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (TaskRunning(m_task))
        return E_UNEXPECTED;
    m_writer = pWriter;
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    // The object can be initialised again while no task runs, so the handle of the previous file
    // is released first.
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    // The dialog works on a copy; dismissing it returns S_FALSE and leaves the settings as they
    // were.
    RawSettings s = m_settings;
    const HRESULT asked = ShowSettings(0, s);
    if (FAILED(asked))
        return asked;
    if (asked != S_OK)
        return S_FALSE;
    m_settings = s;
    // What the dialog lets through but no file can be read as: no rate, a negative header,
    // widths the converters do not have.
    if (s.rate <= 0 || s.headerSize < 0 || s.channels <= 0 ||
        (s.bits != 8 && s.bits != 16 && s.bits != 24 && s.bits != 32) || (s.isFloat && s.bits != 32)) {
        // Start refuses to run while this is false, so Work's modulo can't meet a frame size of
        // zero.
        m_accepted = false;
        m_task.total = 0;
        return E_INVALIDARG;
    }
    m_accepted = true;
    m_task.total = RawFrameCount(FileSize(m_file), s);
    return S_OK;
}

HRESULT CRawImport::Work(RawSettings s)
{
    // A file that ends inside a frame was cut (or is read with the wrong layout).
    const std::int64_t frameSize = static_cast<std::int64_t>(s.bits / 8) * s.channels;
    const std::int64_t audioBytes = FileSize(m_file) - s.headerSize;
    // With 4-byte frames, 1002 bytes of audio leave a remainder of 2, so the file counts as
    // damaged.
    const bool damaged = audioBytes > 0 && audioBytes % frameSize != 0;
    return ImportStoredFrames(m_task, m_file, m_writer, {s.rate, s.channels, s.bits, s.isFloat, s.headerSize}, damaged);
}

STDMETHODIMP CRawImport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_file == INVALID_HANDLE_VALUE || !m_accepted)
        return E_FAIL;
    // Reset because the task may be started again on the same file, and progress must count from
    // the beginning.
    m_task.done = 0;
    return m_task.Start([this, s = m_settings] { return Work(s); }, false);
}

STDMETHODIMP CRawImport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 315, u"*.raw");
}

STDMETHODIMP CRawImport::GetSourceSampleCount(LONGLONG* pnSampleCount)
{
    return ReturnValue(pnSampleCount, m_task.total.load());
}

STDMETHODIMP CRawImport::GetMerit(SHORT* pnMerit) { return ReturnValue(pnMerit, 200); }

STDMETHODIMP CRawImport::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    return ReturnFormat(pnSamplesPerSec, pnChannels, m_settings.rate, m_settings.channels);
}

STDMETHODIMP CRawImport::GetBitsPerSample(SHORT* pnBitsPerSample)
{
    return ReturnValue(pnBitsPerSample, m_settings.bits);
}

STDMETHODIMP CRawImport::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 101, m_path); }

} // namespace engine

ENGINE_OBJECT_ENTRY(RawImport, CLSID_CRawImport, &com::atl::CreateInstance<engine::CRawImport>);
