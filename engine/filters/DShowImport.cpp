/*
 * Loads a sound by letting a media graph decode the file and play it through a render filter into
 * the caller's writer. Initialize first reads markers and texts straight from the file, then
 * connects the graph, and keeps it only when each step has succeeded. CSampleTally stands between
 * the render filter and the writer and counts what passes, so that the end of a damaged file can
 * be judged by whether any sound came out. Callers start the graph and poll QueryIsTaskRunning
 * until it answers FALSE; those polls are what stop a completed graph. The format and metadata
 * getters answer from what Initialize stored.
 */
#include "DShowImport.h"

#include <sys/stat.h>

#include "ClassEntries.h"
#include "FilterStrings.h"
#include "engine/Results.h"
#include "fernlace/Fernlace.h"
#include "win/strings.h"
#include "win/threads.h"

namespace engine {
namespace {

// A null object and a missing interface both give a null pointer, so callers check only the
// result.
template <class I> CComPtr<I> QueryOf(IUnknown* p)
{
    CComPtr<I> out;
    if (p != nullptr)
        p->QueryInterface(::com::IidOf<I>(), reinterpret_cast<void**>(&out));
    return out;
}

// The first pin in direction `dir`, or null. `f` must not be null: it is used without a test.
CComPtr<IPin> FirstPin(IBaseFilter* f, PIN_DIRECTION dir)
{
    CComPtr<IEnumPins> e;
    if (FAILED(f->EnumPins(&e)) || !e)
        return {};
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        CComPtr<IPin> pin;
        // Takes over the reference that Next handed out, so pins of the other direction are
        // released as the loop moves on.
        pin.Attach(p);
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir)
            return pin;
    }
    return {};
}

// Folds only the ASCII letters of `s`, so `tail` has to be given in lower case: "TAKE.WAV" ends
// with "wav", but nothing would end with "WAV".
bool EndsWith(const std::u16string& s, const char16_t* tail)
{
    const std::u16string t(tail);
    if (s.size() < t.size())
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Lines the tail up with the end of `s`: with 8 and 3 characters the comparison covers
        // indices 5 to 7. The length test above keeps the subtraction from wrapping.
        char16_t a = s[s.size() - t.size() + i];
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a - u'A' + u'a');
        if (a != t[i])
            return false;
    }
    return true;
}

BSTR Bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

HANDLE OpenForReading(const std::u16string& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Only regular files and block devices are read: opening a FIFO waits for a writer and a
// character device streams for ever, and the metadata reader opens the file before the graph.
HRESULT CheckReadable(const std::u16string& path)
{
    // stat follows symbolic links, so the link's target is what gets judged. A missing file and a
    // missing folder on the way both count as not found; other errors are reported as access
    // denied.
    struct stat st {};
    if (::stat(win::Utf16ToUtf8(path).c_str(), &st) != 0)
        return HRESULT_FROM_WIN32(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    if (S_ISDIR(st.st_mode))
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

} // namespace

// Counts array elements, then passes the array on unchanged. The count goes up whatever the target
// answers, since it measures what was decoded and not what was stored.
STDMETHODIMP CSampleTally::WriteAudio(SAFEARRAY* psaAudioData)
{
    LONG lo = 0, hi = -1;
    // Bounds are inclusive: 0 to 1023 gives 1024, and an empty array has its upper bound below the
    // lower one and adds nothing. Widening before the subtraction keeps extreme bounds from
    // overflowing a LONG.
    if (psaAudioData != nullptr && SUCCEEDED(SafeArrayGetLBound(psaAudioData, 1, &lo)) &&
        SUCCEEDED(SafeArrayGetUBound(psaAudioData, 1, &hi)) && hi >= lo)
        m_samples += static_cast<LONGLONG>(hi) - lo + 1;
    return m_target ? m_target->WriteAudio(psaAudioData) : S_OK;
}

STDMETHODIMP CSampleTally::OpenDevice()
{
    // The count belongs to one opening of the device, so a second run does not inherit the sound
    // of the first.
    m_samples = 0;
    return m_target ? m_target->OpenDevice() : S_OK;
}

STDMETHODIMP CSampleTally::CloseDevice() { return m_target ? m_target->CloseDevice() : S_OK; }

STDMETHODIMP CSampleTally::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    return m_target ? m_target->SetFormat(nSamplesPerSec, nChannels) : S_OK;
}

STDMETHODIMP CSampleTally::QueryIsReady(LONG* pbReady)
{
    if (m_target)
        return m_target->QueryIsReady(pbReady);
    if (pbReady == nullptr)
        return E_POINTER;
    *pbReady = 1;
    return S_OK;
}

CDShowImport::~CDShowImport() { ReleaseGraph(); }

// Stops a running graph before releasing it and does nothing when there is none. The tally, the
// anchors, the format and the metadata stay, so the getters still answer afterwards.
void CDShowImport::ReleaseGraph()
{
    if (m_graph != nullptr) {
        // A graph still running would go on writing into a released writer.
        if (auto control = QueryOf<IMediaControl>(m_graph))
            control->Stop();
        m_graph.Release();
    }
}

// Chooses the parser by the end of the path, before any graph exists. Problems here are never
// reported: a file that does not open or has no metadata can still be imported for its sound.
void CDShowImport::ReadMetadata(const std::u16string& path)
{
    const bool wav = EndsWith(path, u"wav"), mp3 = EndsWith(path, u"mp3");
    if (!wav && !mp3)
        return;
    m_anchors.Clear();
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // The parsers fill a copy, so one that answers false, perhaps with some fields already
    // written, leaves m_meta as it was.
    WavMetadata meta = m_meta;
    if (wav && ReadWavMetadata(file, meta)) {
        for (const WavMarker& m : meta.markers) {
            CComPtr<IBaseAnchor> anchor;
            // Loops and labels have anchor classes of their own; any other kind of marker becomes
            // a region.
            const CLSID& clsid = m.kind == WavMarker::Loop    ? CLSID_CLoopAnchor
                                 : m.kind == WavMarker::Label ? CLSID_CLabelAnchor
                                                              : CLSID_CRegionAnchor;
            // A marker whose anchor cannot be created is left out, and the others are still
            // loaded.
            if (FAILED(CreateEngineObject(clsid, &anchor)))
                continue;
            anchor->SetPosition(m.position);
            // The kinds differ in what they carry: a label has a name, a region a name and a
            // duration, a loop a duration and a repeat count. All have a position.
            if (m.kind != WavMarker::Loop) {
                CComBSTR name;
                name.Attach(Bstr(m.name));
                anchor->SetName(name);
            }
            if (m.kind != WavMarker::Label)
                if (auto region = CComQIPtr<IRegionAnchor>(anchor))
                    region->SetDuration(m.duration);
            if (m.kind == WavMarker::Loop)
                if (auto loop = CComQIPtr<ILoopAnchor>(anchor))
                    loop->SetLoopCount(m.loopCount);
            m_anchors.Add(anchor);
        }
        // The markers live on as anchors, so they are not kept a second time in m_meta.
        meta.markers.clear();
        m_meta = meta;
    } else if (mp3 && ReadId3v1(file, meta)) {
        m_meta = meta;
    }
    CloseHandle(file);
}

STDMETHODIMP CDShowImport::Initialize(BSTR bstrFileName, IAudioWriter* pWriter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ReleaseGraph();
    m_failure = S_OK;
    m_damage = S_OK;
    // m_tally is a plain pointer to the object that m_tallyWriter keeps alive, so it is cleared
    // before that reference goes.
    m_tally = nullptr;
    m_tallyWriter.Release();
    // The new graph stays local until the end of this method. After a failure it is simply dropped
    // and m_graph is null, so Start and the polls answer E_FAIL.
    CComPtr<IGraphBuilder> graph;
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (FAILED(hr))
        return hr;
    m_path.assign(bstrFileName != nullptr ? bstrFileName : u"", SysStringLen(bstrFileName));
    hr = CheckReadable(m_path);
    if (FAILED(hr))
        return hr;
    auto mediaFilter = QueryOf<IMediaFilter>(graph.p);
    if (!mediaFilter)
        return E_FAIL;
    ReadMetadata(m_path);

    CComPtr<IBaseFilter> render;
    hr = CoCreateInstance(CLSID_QuillonRenderFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                          reinterpret_cast<void**>(&render));
    if (FAILED(hr))
        return hr;
    auto renderer = QueryOf<IQuillonRenderer>(render.p);
    if (!renderer)
        return E_NOINTERFACE;
    // Without a writer, as when QueryCanLoad asks, there is no tally either, and the render filter
    // is given no writer.
    if (pWriter != nullptr) {
        CComObject<CSampleTally>* tally = nullptr;
        hr = CComObject<CSampleTally>::CreateInstance(&tally);
        if (FAILED(hr))
            return hr;
        tally->SetTarget(pWriter);
        // This assignment takes the first reference to the new object; CreateInstance returns it
        // with none.
        m_tallyWriter = static_cast<IAudioWriter*>(tally);
        m_tally = tally;
        renderer->SetAudioWriter(m_tallyWriter);
    }

    CComPtr<IBaseFilter> source;
    hr = graph->AddSourceFilter(m_path.c_str(), u"Source", &source);
    if (FAILED(hr))
        return hr;
    // Both ends must be in the graph before their pins can be connected.
    hr = graph->AddFilter(render.p, nullptr);
    if (FAILED(hr))
        return hr;
    CComPtr<IPin> out = FirstPin(source.p, PINDIR_OUTPUT);
    CComPtr<IPin> in = FirstPin(render.p, PINDIR_INPUT);
    if (!out || !in)
        return E_FAIL;
    // Connect may add parsers and decoders between the two pins, which is how a compressed file
    // reaches the render filter as plain sound. A file that no installed filter can decode fails
    // here.
    hr = graph->Connect(out.p, in.p);
    if (FAILED(hr))
        return hr;
    // With no reference clock the graph does not wait for playing time, so the import runs as fast
    // as the file decodes.
    hr = mediaFilter->SetSyncSource(nullptr);
    if (FAILED(hr))
        return hr;
    // The format is settled by the connection, so the render filter can be asked only after it.
    // These four members serve the format getters, and the sample rate also GetSourceSampleCount.
    renderer->GetAvgBytesPerSec(&m_avgBytesPerSec);
    renderer->GetBitsPerSample(&m_bitsPerSample);
    renderer->GetSamplesPerSec(&m_samplesPerSec);
    renderer->GetChannels(&m_channels);
    m_graph = std::move(graph);
    return S_OK;
}

// Tries a full Initialize with no writer and then drops the graph. This is not a passive question:
// a graph from an earlier Initialize is gone afterwards, and the path, format and metadata may be
// those of the file tried.
STDMETHODIMP CDShowImport::QueryCanLoad(BSTR bstrFileName)
{
    const HRESULT hr = Initialize(bstrFileName, nullptr);
    // Initialize takes the same lock, and std::mutex cannot be locked twice by one thread, so it
    // is taken here only after that call has returned.
    std::lock_guard<std::mutex> lock(m_lock);
    ReleaseGraph();
    return hr;
}

STDMETHODIMP CDShowImport::GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions)
{
    if (pbstrFilterString == nullptr || pbstrExtensions == nullptr)
        return E_POINTER;
    const std::u16string filter = LoadEngineString(104);
    *pbstrFilterString = Bstr(filter);
    *pbstrExtensions = SysAllocString(u"*.wav;*.aif;*.aiff;*.mp3;*.mpg;*.mpeg;*.wma;*.au;*.avi;*.wmv");
    return *pbstrFilterString != nullptr && *pbstrExtensions != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CDShowImport::GetSourceSampleCount(LONGLONG* pnSampleCount)
{
    if (pnSampleCount == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    auto seeking = QueryOf<IMediaSeeking>(m_graph);
    if (!seeking)
        return E_FAIL;
    // The graph counts time in units of 100 ns. Ten seconds are 100000000 units, and at 44100 Hz
    // that makes 100000000 * 44100 / 10000000 = 441000 samples in each channel; a fraction is cut
    // off.
    LONGLONG duration = 0;
    HRESULT hr = seeking->GetDuration(&duration);
    if (FAILED(hr))
        return hr;
    // 100-ns units times the rate, in 128 bits so long files cannot overflow.
    *pnSampleCount = static_cast<LONGLONG>(static_cast<__int128>(duration) * m_samplesPerSec / 10000000);
    return S_OK;
}

STDMETHODIMP CDShowImport::GetMerit(SHORT* pnMerit)
{
    if (pnMerit == nullptr)
        return E_POINTER;
    *pnMerit = 100;
    return S_OK;
}

STDMETHODIMP CDShowImport::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (pnSamplesPerSec == nullptr || pnChannels == nullptr)
        return E_POINTER;
    *pnSamplesPerSec = m_samplesPerSec;
    *pnChannels = m_channels;
    return S_OK;
}

STDMETHODIMP CDShowImport::GetBitsPerSample(SHORT* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = m_bitsPerSample;
    return S_OK;
}

STDMETHODIMP CDShowImport::GetAvgBytesPerSec(LONG* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = m_avgBytesPerSec;
    return S_OK;
}

STDMETHODIMP CDShowImport::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto control = QueryOf<IMediaControl>(m_graph);
    if (!control)
        return E_FAIL;
    // Both verdicts belong to one run, so a failure from the last one does not end up in this
    // one's answer.
    m_failure = S_OK;
    m_damage = S_OK;
    return control->Run();
}

STDMETHODIMP CDShowImport::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto control = QueryOf<IMediaControl>(m_graph);
    if (!control)
        return E_FAIL;
    return control->Stop();
}

// Takes all events that are queued, without waiting. The first failure and the first damage are
// kept and later ones ignored, since the first is nearest to the cause.
HRESULT CDShowImport::DrainEvents(IMediaControl* control, IMediaEvent* events)
{
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_COMPLETE) {
            // A graph stays in the running state after its last sample until it is stopped.
            // Without this the polls would answer TRUE for ever.
            control->Stop();
        } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
            // A decoding failure ends the import: the stretch is closed and the failure kept.
            if (SUCCEEDED(m_failure))
                m_failure = FAILED(static_cast<HRESULT>(p1)) ? static_cast<HRESULT>(p1) : E_ABORT;
            control->Stop();
        } else if (code == EC_STREAM_ERROR_STILLPLAYING) {
            // Damage the decoder skipped: the import goes on and says so at its end.
            if (SUCCEEDED(m_damage))
                m_damage = FAILED(static_cast<HRESULT>(p1)) ? static_cast<HRESULT>(p1) : E_FAIL;
        }
        // The event's parameters belong to the graph and are given back only after they have been
        // read.
        events->FreeEventParams(code, p1, p2);
    }
    return S_OK;
}

STDMETHODIMP CDShowImport::QueryIsTaskRunning(VARIANT_BOOL* pbRunning)
{
    if (pbRunning == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    auto control = QueryOf<IMediaControl>(m_graph);
    auto events = QueryOf<IMediaEvent>(m_graph);
    if (!control || !events)
        return E_FAIL;
    // The events come first, so an end that is read now has already stopped the graph when the
    // state is asked for, and the same poll can report it.
    DrainEvents(control.p, events.p);
    OAFilterState state = State_Stopped;
    // A timeout of 0 asks without waiting for a change of state to finish.
    control->GetState(0, &state);
    *pbRunning = state == State_Running ? VARIANT_TRUE : VARIANT_FALSE;
    // Once the task has ended, its first failure is the answer; a file whose damage was skipped
    // ends with a success of its own, so the caller can tell the user, unless nothing decoded.
    if (state == State_Running)
        return S_OK;
    if (FAILED(m_failure))
        return m_failure;
    // With no tally nothing was counted, and 1 stands for some sound, so the result is not that of
    // a file in which nothing decoded.
    if (FAILED(m_damage))
        return DamagedImportResult(m_tally != nullptr ? m_tally->Samples() : 1);
    return S_OK;
}

STDMETHODIMP CDShowImport::GetProgress(FLOAT* pfProgress)
{
    if (pfProgress == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    auto seeking = QueryOf<IMediaSeeking>(m_graph);
    if (!seeking)
        return E_FAIL;
    // Both times are in the same unit, so their ratio needs no sample rate. A duration of 0 or
    // less fails, which also keeps zero out of the division.
    LONGLONG position = 0, duration = 0;
    if (FAILED(seeking->GetCurrentPosition(&position)) || FAILED(seeking->GetDuration(&duration)) || duration <= 0)
        return E_FAIL;
    *pfProgress = static_cast<float>(static_cast<double>(position) / static_cast<double>(duration));
    return S_OK;
}

STDMETHODIMP CDShowImport::GetName(BSTR* pbstrName)
{
    if (pbstrName == nullptr)
        return E_POINTER;
    // Both separators count, and a path without one is used whole.
    const std::size_t slash = m_path.find_last_of(u"\\/");
    const std::u16string name = slash == std::u16string::npos ? m_path : m_path.substr(slash + 1);
    *pbstrName = Bstr(FormatEngineString(101, name));
    return *pbstrName != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The anchors come from the file's own markers and callers can only read them, so the three
// changing calls are refused.
STDMETHODIMP CDShowImport::AddAnchor(IBaseAnchor*, ULONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CDShowImport::RemoveAnchor(ULONGLONG) { return E_NOTIMPL; }
STDMETHODIMP CDShowImport::RemoveAllAnchors() { return E_NOTIMPL; }

STDMETHODIMP CDShowImport::GetAnchorCount(GUID clsidFilter, LONG* pnAnchorCount)
{
    if (pnAnchorCount == nullptr)
        return E_POINTER;
    LONG n = 0;
    // Handle 0 means no anchor: an empty list starts with it, and the walk ends when Next arrives
    // at it.
    for (ULONGLONG h = m_anchors.First(); h != 0; m_anchors.Next(&h)) {
        CComPtr<IBaseAnchor> a;
        // CComPtr overloads & to give the raw pointer inside it; std::addressof passes the smart
        // pointer itself.
        m_anchors.Get(h, std::addressof(a));
        GUID id{};
        // GUID_NULL as the filter counts all anchors without asking for their class. With another
        // filter, an anchor that cannot name its class is not counted.
        if (clsidFilter == GUID_NULL || (SUCCEEDED(a->GetCLSID(&id)) && id == clsidFilter))
            ++n;
    }
    *pnAnchorCount = n;
    return S_OK;
}

STDMETHODIMP CDShowImport::GetFirstAnchor(ULONGLONG* pnAnchorHandle)
{
    if (pnAnchorHandle == nullptr)
        return E_POINTER;
    *pnAnchorHandle = m_anchors.First();
    return S_OK;
}

STDMETHODIMP CDShowImport::GetNextHandle(ULONGLONG* pnAnchorHandle)
{
    if (pnAnchorHandle == nullptr)
        return E_POINTER;
    // Next works on a copy, so after a failure the caller's handle is unchanged.
    std::uint64_t h = *pnAnchorHandle;
    HRESULT hr = m_anchors.Next(&h);
    if (SUCCEEDED(hr))
        *pnAnchorHandle = h;
    return hr;
}

STDMETHODIMP CDShowImport::GetAnchor(ULONGLONG nAnchorHandle, IBaseAnchor** ppAnchor)
{
    if (ppAnchor == nullptr)
        return E_POINTER;
    // Detach passes the reference on to the caller, who must release it. After a failure the
    // caller gets null.
    CComPtr<IBaseAnchor> a;
    HRESULT hr = m_anchors.Get(nAnchorHandle, std::addressof(a));
    *ppAnchor = SUCCEEDED(hr) ? a.Detach() : nullptr;
    return hr;
}

STDMETHODIMP CDShowImport::GetMetaData(BSTR* t, BSTR* a, BSTR* al, BSTR* y, BSTR* g)
{
    if (t == nullptr || a == nullptr || al == nullptr || y == nullptr || g == nullptr)
        return E_POINTER;
    *t = Bstr(m_meta.title);
    *a = Bstr(m_meta.artist);
    *al = Bstr(m_meta.album);
    *y = Bstr(m_meta.year);
    *g = Bstr(m_meta.genre);
    return S_OK;
}

STDMETHODIMP CDShowImport::GetGlobalLoopInfo(ULONG* pdwMIDINote, ULONG* pdwMIDIFineTune)
{
    if (pdwMIDINote == nullptr || pdwMIDIFineTune == nullptr)
        return E_POINTER;
    *pdwMIDINote = m_meta.unityNote;
    *pdwMIDIFineTune = m_meta.pitchFraction;
    return S_OK;
}

STDMETHODIMP CDShowImport::QueryAcidDataAvailable(VARIANT_BOOL* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = m_meta.acid ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CDShowImport::GetAcidData(SHORT* root, SHORT* beats, SHORT* delimiter, LONG* count, FLOAT* tempo)
{
    if (root == nullptr || beats == nullptr || delimiter == nullptr || count == nullptr || tempo == nullptr)
        return E_POINTER;
    // Without this data the call fails and writes none of the outputs; QueryAcidDataAvailable
    // tells beforehand.
    if (!m_meta.acid)
        return E_FAIL;
    *root = static_cast<SHORT>(m_meta.acidRootNote);
    *beats = m_meta.acidMeterBeats;
    *delimiter = m_meta.acidMeterDelimiter;
    *count = m_meta.acidBeatCount;
    *tempo = m_meta.acidTempo;
    return S_OK;
}

} // namespace engine

ENGINE_OBJECT_ENTRY(DShowImport, CLSID_CDShowImport, &com::atl::CreateInstance<engine::CDShowImport>);
