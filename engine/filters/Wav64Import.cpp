/*
 * Serves a Wave64 file to the engine. Initialize opens the file, parses its header and turns the
 * markers into anchors; Start then runs Work as a task that feeds the stored frames to the writer,
 * while the getters answer from the parsed header. Initialize has to come first, since Start fails
 * without an open file and a positive rate. The worker shares the handle, header and writer, so a
 * second file is refused rather than swapped in.
 */
#include "Wav64Import.h"

#include <memory>

#include "ChunkReaders.h"
#include "ClassEntries.h"
#include "ExportSupport.h"
#include "FilterStrings.h"
#include "win/strings.h"

namespace engine {

CWav64Import::~CWav64Import()
{
    // The task is cancelled before the handle is closed, because its worker reads through m_file.
    m_task.Cancel();
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

STDMETHODIMP CWav64Import::QueryCanLoad(BSTR bstrFileName)
{
    // Only the name's last three characters count; the file is not opened.
    const std::u16string p(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    // A shorter name would make p.size() - 3 wrap around and index far outside the string.
    if (p.size() < 3)
        return E_FAIL;
    const char16_t a = p[p.size() - 3], b = p[p.size() - 2], c = p[p.size() - 1];
    // No dot is looked for, so "raw64" is accepted just like "take.W64".
    return (a == u'w' || a == u'W') && b == u'6' && c == u'4' ? S_OK : E_FAIL;
}

STDMETHODIMP CWav64Import::Initialize(BSTR bstrFileName, IAudioWriter* pWriter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A refused header leaves the handle open, so a retry ends here too; only a failed CreateFileW
    // can be tried again on the same object.
    if (m_file != INVALID_HANDLE_VALUE)
        return E_UNEXPECTED; // one file per filter
    m_writer = pWriter;
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    m_file = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    const HRESULT hr = ReadWave64Header(m_file, m_header);
    if (FAILED(hr)) {
        m_header = Wave64Header(); // nothing of a refused header is answered or run
        return hr;
    }
    // GetSourceSampleCount answers from the task's total, so it is set here and is known before
    // Start.
    m_task.total = m_header.frames;
    // A marker with a length becomes a region, one without becomes a label. If its anchor cannot
    // be created, that marker is skipped and the rest of the file still loads.
    for (const Wave64Marker& m : m_header.markers) {
        CComPtr<IBaseAnchor> anchor;
        if (FAILED(CreateEngineObject(m.length > 0 ? CLSID_CRegionAnchor : CLSID_CLabelAnchor, &anchor)))
            continue;
        anchor->SetPosition(m.position);
        if (m.length > 0)
            if (auto region = CComQIPtr<IRegionAnchor>(anchor))
                region->SetDuration(m.length);
        if (m.named) {
            CComBSTR name;
            // Attach takes over the allocated string, so it is freed when name leaves the scope.
            name.Attach(AllocBstr(m.name));
            anchor->SetName(name);
        }
        m_anchors.Add(anchor);
    }
    return S_OK;
}

HRESULT CWav64Import::Work()
{
    const Wave64Header& h = m_header;
    return ImportStoredFrames(m_task, m_file, m_writer, {h.rate, h.channels, h.bits, h.isFloat, h.dataOffset}, h.cut);
}

STDMETHODIMP CWav64Import::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A refused header was reset above while its file stayed open, so the handle alone does not
    // prove there is something to play.
    if (m_file == INVALID_HANDLE_VALUE || m_header.rate <= 0)
        return E_FAIL;
    return StartImportOnce(m_task, m_started, [this] { return Work(); });
}

STDMETHODIMP CWav64Import::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    return ReturnFilterStrings(pbstrFilterString, pbstrExtensions, 124, u"*.w64");
}

STDMETHODIMP CWav64Import::GetSourceSampleCount(LONGLONG* pnSampleCount)
{
    return ReturnValue(pnSampleCount, m_task.total.load());
}

STDMETHODIMP CWav64Import::GetMerit(SHORT* pnMerit) { return ReturnValue(pnMerit, 200); }

STDMETHODIMP CWav64Import::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    return ReturnFormat(pnSamplesPerSec, pnChannels, m_header.rate, m_header.channels);
}

STDMETHODIMP CWav64Import::GetBitsPerSample(SHORT* pnBitsPerSample)
{
    return ReturnValue(pnBitsPerSample, m_header.bits);
}

STDMETHODIMP CWav64Import::GetName(BSTR* pbstrName) { return ReturnTaskName(pbstrName, 101, m_path); }

STDMETHODIMP CWav64Import::GetMetaData(BSTR* t, BSTR* a, BSTR* al, BSTR* y, BSTR* g)
{
    return ReturnMetaData(t, a, al, y, g, m_header.title, m_header.artist, m_header.album, m_header.year,
                          m_header.genre);
}

STDMETHODIMP CWav64Import::GetAnchorCount(GUID clsidFilter, LONG* pnAnchorCount)
{
    if (pnAnchorCount == nullptr)
        return E_POINTER;
    LONG n = 0;
    for (ULONGLONG h = m_anchors.First(); h != 0; m_anchors.Next(&h)) {
        CComPtr<IBaseAnchor> a;
        // Get fills a CComPtr, so it needs the address of the smart pointer itself; CComPtr's own
        // operator& yields the address of the raw pointer inside.
        m_anchors.Get(h, std::addressof(a));
        GUID id{};
        // GUID_NULL counts every anchor. With two labels and one region it gives 3, while the
        // class id of the regions gives 1.
        if (clsidFilter == GUID_NULL || (SUCCEEDED(a->GetCLSID(&id)) && id == clsidFilter))
            ++n;
    }
    *pnAnchorCount = n;
    return S_OK;
}

STDMETHODIMP CWav64Import::GetFirstAnchor(ULONGLONG* pnAnchorHandle)
{
    if (pnAnchorHandle == nullptr)
        return E_POINTER;
    *pnAnchorHandle = m_anchors.First();
    return S_OK;
}

STDMETHODIMP CWav64Import::GetNextHandle(ULONGLONG* pnAnchorHandle)
{
    if (pnAnchorHandle == nullptr)
        return E_POINTER;
    // Stepping a copy leaves the caller's handle as it was when Next fails.
    std::uint64_t h = *pnAnchorHandle;
    const HRESULT hr = m_anchors.Next(&h);
    if (SUCCEEDED(hr))
        *pnAnchorHandle = h;
    return hr;
}

STDMETHODIMP CWav64Import::GetAnchor(ULONGLONG nAnchorHandle, IBaseAnchor** ppAnchor)
{
    if (ppAnchor == nullptr)
        return E_POINTER;
    CComPtr<IBaseAnchor> a;
    // On success Detach passes the reference to the caller, who must release it; on failure the
    // caller gets null.
    const HRESULT hr = m_anchors.Get(nAnchorHandle, std::addressof(a));
    *ppAnchor = SUCCEEDED(hr) ? a.Detach() : nullptr;
    return hr;
}

} // namespace engine

ENGINE_OBJECT_ENTRY(Wav64Import, CLSID_CWav64Import, &com::atl::CreateInstance<engine::CWav64Import>);
