/*
 * Holds one recording open for editing and carries out imports, edits, undo and background tasks
 * on it. New audio reaches the document through the audio pool: an import filter or a task writes
 * a stretch there, CreateLastReader hands it out, and the reader is then appended or inserted into
 * m_pEditedAudio. An undoable edit runs between BeginEdit and CommitEdit, and opening it makes the
 * edited audio call back through UndoSink into OnStoreUndo, which saves the present state. While
 * m_pRunningTask is set, BeginEdit, UndoRedo and closing the window are refused; OnTaskComplete
 * clears it before it makes its own edit. Views learn of changes through numbered hints.
 */
#include "AudioDoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>

#include "DocResources.h"
#include "EditingState.h"
#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"
#include "afx/testscript.h"
#include "com/atl/connpt.h"
#include "com/com.h"
#include "engine/Results.h"
#include "processing/ProcessingResources.h"
#include "processing/ProgressDlg.h"
#include "ui/WarningBox.h"
#include "win/files.h"
#include "win/strings.h"

IMPLEMENT_DYNCREATE(CAudioDoc, CWizardDoc)

BEGIN_MESSAGE_MAP(CAudioDoc, CWizardDoc)
ON_COMMAND(ID_FILE_SAVE, &CAudioDoc::OnSave)
ON_COMMAND(ID_FILE_SAVE_AS, &CAudioDoc::OnSaveAs)
ON_UPDATE_COMMAND_UI(ID_FILE_SAVE, &CAudioDoc::OnUpdateSave)
ON_UPDATE_COMMAND_UI(ID_FILE_SAVE_AS, &CAudioDoc::OnUpdateSaveAs)
ON_COMMAND(ID_CANCEL_TASK, &CAudioDoc::OnCancelTaskCommand)
ON_COMMAND(ID_CONVERT_SAMPLE_FORMAT, &CAudioDoc::OnConvertSampleFormat)
ON_UPDATE_COMMAND_UI(ID_CONVERT_SAMPLE_FORMAT, &CAudioDoc::OnUpdateConvertSampleFormat)
ON_COMMAND(ID_PLAYBACK_DEVICE_STOPPED, &CAudioDoc::OnPlaybackDeviceStopped)
END_MESSAGE_MAP()

// The document's side of the edited audio's undo events: a dispatch object whose one
// method, "FireStoreUndo" (dispatch id 1), stores the step.
class CAudioDoc::UndoSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    // A connection point asks its sink for the event interface by that interface's id. The events
    // arrive through Invoke alone, so the IDispatch pointer answers for it.
    BEGIN_COM_MAP(UndoSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IEAUndoEvents, IDispatch)
    END_COM_MAP()

    explicit UndoSink(CAudioDoc* doc) : m_doc(doc) {}
    // Others may hold references to the sink after the document is gone. From here on Invoke still
    // returns S_OK but no longer reaches the document.
    void Detach() { m_doc = nullptr; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // The first name is the method and any further ones would be names of its arguments, so only
    // index 0 can match, in any letter case. Every slot of `ids` is filled even when a name is
    // unknown, and the call as a whole then reports DISP_E_UNKNOWNNAME.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!names || !ids)
            return E_POINTER;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            bool known = names[i] && win::CompareNoCase(std::u16string(names[i]), u"FireStoreUndo") == 0 && i == 0;
            ids[i] = known ? 1 : DISPID_UNKNOWN;
            if (!known)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1)
            return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs != 2)
            return DISP_E_BADPARAMCOUNT;
        // Arguments arrive last first.
        const VARIANTARG& name = params->rgvarg[1];
        const VARIANTARG& object = params->rgvarg[0];
        // An argument of the wrong type becomes null instead of failing the call. OnStoreUndo
        // takes a null name as an empty one and stores no step for a null object.
        BSTR n = name.vt == VT_BSTR ? name.bstrVal : nullptr;
        // IDispatch derives from IUnknown and both pointers share the variant's storage, so
        // punkVal can be read for either type.
        IUnknown* o = object.vt == VT_UNKNOWN || object.vt == VT_DISPATCH ? object.punkVal : nullptr;
        if (m_doc)
            m_doc->OnStoreUndo(n, o);
        return S_OK;
    }

private:
    CAudioDoc* m_doc;
};

namespace {

// Gives an empty pointer both for a null source and for an object without the interface, so
// callers test only the result. QueryInterface has already added the reference that `out` later
// releases.
template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from)
        from->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
}

// Takes over a reference the caller was handed.
template <class T> CComPtr<T> Adopt(T* p)
{
    CComPtr<T> out;
    // Attach adds no reference. An assignment would add a second one, and the object would never
    // be freed.
    out.Attach(p);
    return out;
}

// Replaces only the first "%s", and a text without one comes back unchanged. The argument is
// inserted as plain text, so percent signs in a path do no harm.
CString Formatted(UINT id, const CString& arg)
{
    std::u16string f(AfxLoadString(id).GetString());
    size_t at = f.find(u"%s");
    if (at != std::u16string::npos)
        f.replace(at, 2, arg.GetString());
    return CString(f.c_str());
}

// What a damaged file gave: its name, and the audio read as seconds and frames.
CString DamagedFileText(LPCTSTR path, LONGLONG frames, LONG rate)
{
    char amount[96];
    // For example, 66150 frames at 44100 Hz give "1.500 seconds". A rate of 0 gives zero seconds
    // instead of a division by zero.
    std::snprintf(amount, sizeof amount, "%.3f seconds", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    std::u16string f(AfxLoadString(IDS_FILE_DAMAGED).GetString());
    size_t from = 0;
    for (const std::u16string& arg : {std::u16string(path), win::Utf8ToUtf16(amount),
                                      win::Utf8ToUtf16(std::to_string(frames))}) {
        const size_t at = f.find(u"%s", from);
        if (at == std::u16string::npos)
            break;
        f.replace(at, 2, arg);
        from = at + arg.size(); // a "%s" in the path is text, not a place for the next argument
    }
    return CString(f.c_str());
}

// The file type is tested before the file is opened, because opening a named pipe could block.
// Opening it then shows whether this process may read it, which the mode bits alone do not settle.
// Links are followed, so a link to a regular file passes.
bool IsRegularReadable(const CString& path)
{
    std::string p = win::Utf16ToUtf8(path.GetString());
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The null sender means that no view is left out of the update. In this code hint 5 is the one
// that carries a CSectionHint.
void SendHint(CDocument* doc, LPARAM hint, CObject* object = nullptr) { doc->UpdateAllViews(nullptr, hint, object); }

// A section as a hint object (the views read it back as a CSection).
class CSectionHint : public CObject {
public:
    explicit CSectionHint(const CSection& s) : section(s) {}
    CSection section;
};

} // namespace

namespace document {

// "/a/b.wav" gives "b.wav", a path without a slash comes back whole, and one that ends in a slash
// gives an empty name.
CString FileNameOf(const CString& path)
{
    std::u16string p(path.GetString());
    size_t slash = p.rfind(u'/');
    return slash == std::u16string::npos ? path : CString(p.substr(slash + 1).c_str());
}

// The dot is looked for in the file name only, so "/my.dir/take" has no extension. "a.tar.gz"
// gives "gz", without the dot.
CString ExtensionOf(const CString& path)
{
    std::u16string name(FileNameOf(path).GetString());
    size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? CString() : CString(name.substr(dot + 1).c_str());
}

// Null and hints of another class give null. The result points into the hint, which OnTaskComplete
// keeps on its stack, so a view must copy the section if it needs it after the update call.
const CSection* SectionOfHint(CObject* hint)
{
    auto* h = dynamic_cast<CSectionHint*>(hint);
    return h ? &h->section : nullptr;
}

} // namespace document

CAudioDoc::CAudioDoc()
{
    document::EnsureDocumentResources();
    if (FAILED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                                reinterpret_cast<void**>(&m_pEditedAudio))) ||
        !m_pEditedAudio) {
        // The document then refuses to open or start, so the framework closes its window.
        m_pEditedAudio.Release();
        ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED, MB_OK | MB_ICONSTOP);
        return;
    }
    if (theApp.m_pPlayback)
        SetPlaybackDevice(theApp.m_pPlayback);
    ConnectPlaybackSink();
    // If the sink cannot be made or connected, the cookie is 0. Edits then store no undo step, and
    // the destructor takes 0 to mean that there is nothing to disconnect.
    m_pSink = com::atl::NewObject<UndoSink>(this);
    if (!m_pSink ||
        FAILED(AtlAdvise(m_pEditedAudio, static_cast<IDispatch*>(m_pSink.p), DIID__IEAUndoEvents, &m_dwSinkCookie)))
        m_dwSinkCookie = 0;
    if (FAILED(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPool,
                                reinterpret_cast<void**>(&m_pAudioPool))) ||
        !m_pAudioPool) {
        m_pAudioPool.Release();
        ShowAppMessageById(IDS_TEMP_FOLDER_FAILED, MB_OK);
        // A pool that could not be created is tried once more in the system's temporary folder. If
        // that fails too, m_pAudioPool stays null and RunImport refuses every file.
        char16_t temp[261] = {};
        GetTempPathW(260, temp);
        harmolith::SetTemporaryFolder(temp);
        if (FAILED(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPool,
                                    reinterpret_cast<void**>(&m_pAudioPool))))
            m_pAudioPool.Release();
    }
    m_strExportFilter = harmolith::BuildExportFilterString();
}

CAudioDoc::~CAudioDoc()
{
    if (m_pRunningTask && m_bTaskAbandoned) {
        // Its thread still reads the edited audio and writes the pool: neither is released,
        // so the pool keeps its files for the recovery at the next start.
        m_pRunningTask = nullptr;
        (void)m_pAudioPool.Detach(); // deliberately leaked: the abandoned thread still uses it
        // Disconnected while the pointer is still held, because it is given up a few lines further
        // down. The zeroed cookie keeps the general cleanup from doing this a second time.
        if (m_dwSinkCookie && m_pEditedAudio)
            AtlUnadvise(m_pEditedAudio, DIID__IEAUndoEvents, m_dwSinkCookie);
        m_dwSinkCookie = 0;
        DisconnectPlaybackSink();
        (void)m_pEditedAudio.Detach(); // deliberately leaked: the abandoned thread still uses it
    }
    if (m_pRunningTask) {
        // Closing is refused while a task runs; a document torn down anyway waits for it.
        m_pRunningTask->Cancel();
        // Cancel only asks, so the thread has to be seen to end before the task is deleted and the
        // audio and pool it works on are released. OnTaskComplete is not called, so no result
        // enters the document.
        while (m_pRunningTask->IsRunning())
            usleep(1000);
        delete m_pRunningTask;
        m_pRunningTask = nullptr;
    }
    if (m_pEditedAudio)
        m_pEditedAudio->StopPlay();
    DisconnectPlaybackSink();
    if (m_dwSinkCookie && m_pEditedAudio)
        AtlUnadvise(m_pEditedAudio, DIID__IEAUndoEvents, m_dwSinkCookie);
    if (m_pSink) {
        m_pSink->Detach();
        m_pSink.Release();
    }
    m_undo.clear();
    m_redo.clear();
    for (CComPtr<IBaseAnchor>& a : m_anchorSnapshot)
        a.Release();
    m_anchorSnapshot.clear();
    m_pAudioPool.Release();
    m_pEditedAudio.Release();
    m_pClipSource.Release();
}

BOOL CAudioDoc::OnNewDocument()
{
    if (!m_pEditedAudio)
        return FALSE;
    SendHint(this, 2);
    return CWizardDoc::OnNewDocument();
}

BOOL CAudioDoc::OnOpenDocument(LPCTSTR path) { return OpenFromFile(path); }

void CAudioDoc::SetTitle(LPCTSTR title)
{
    // In wizard mode the given title is ignored, so a later call with a file name cannot replace
    // the wizard's own title.
    if (m_bWizard)
        CWizardDoc::SetTitle(AfxLoadString(IDS_CLEANING_WIZARD));
    else
        CWizardDoc::SetTitle(title);
}

void CAudioDoc::MakeWizardDocument()
{
    // Must be set before the call below, because SetTitle looks at the flag.
    m_bWizard = true;
    SetTitle(u"");
}

BOOL CAudioDoc::CanCloseFrame(CFrameWnd* frame)
{
    if (m_pRunningTask)
        return FALSE;
    // This window edits a clip that belongs elsewhere, so it asks about replacing the clip instead
    // of saving a file. Yes closes only if the clip took the content, No gives the changes up, and
    // any other answer keeps the window open.
    if (m_pClipSource && IsModified()) {
        document::EnsureDocumentResources();
        switch (ShowAppMessageById(IDS_REPLACE_CLIP, MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES:
            // A clip that could not take the content keeps the window and its changes.
            if (!UpdateMultitrackClip())
                return FALSE;
            break;
        case IDNO: break;
        default: return FALSE;
        }
        // Written back or given up: no save prompt follows for this window.
        SetModifiedFlag(FALSE);
        return TRUE;
    }
    return CWizardDoc::CanCloseFrame(frame);
}

// Taking a reader for a finished stretch and dropping it at once gives that stretch up. The loop
// relies on each S_OK using up one stretch and ends at the first other answer. It runs before an
// import or a task, so that the next CreateLastReader can only find what that work wrote.
void CAudioDoc::ReleaseUnclaimedStretches()
{
    if (!m_pAudioPool)
        return;
    for (;;) {
        CComPtr<IAudioReader> r;
        if (m_pAudioPool->CreateLastReader(&r) != S_OK || !r) {
            r.Release();
            return;
        }
        r.Release();
    }
}

// Decodes a file into the pool behind a progress dialog. On true the caller owns the reference in
// *filterOut and, if not null, the one in *readerOut; a null reader means that the file gave no
// audio. On false both are null and the user has been told, except after a cancellation. `open`
// marks the file that becomes the document: only then is the format of the edited audio set.
bool CAudioDoc::RunImport(LPCTSTR path, bool open, IImportFilter** filterOut, IAudioReader** readerOut)
{
    *filterOut = nullptr;
    *readerOut = nullptr;
    CString failure = Formatted(IDS_FORMAT_NOT_SUPPORTED, path);
    if (!m_pAudioPool || !m_pEditedAudio) {
        ShowAppMessage(failure);
        return false;
    }
    CComPtr<IImportFilter> filter = Adopt(harmolith::CreateImportFilterForFile(path));
    if (!filter) {
        ShowAppMessage(failure);
        return false;
    }
    CWaitCursor wait;
    CComPtr<IAudioWriter> writer(Query<IAudioWriter>(m_pAudioPool, IID_IAudioWriter));
    CComBSTR p(path);
    HRESULT hr = writer ? filter->Initialize(p, writer.p) : E_NOINTERFACE;
    p.Empty();
    if (FAILED(hr) || (open && hr != S_OK)) {
        // A success other than S_OK is the filter declining (its options were cancelled).
        if (FAILED(hr))
            ShowAppMessage(failure);
        return false;
    }
    CComPtr<IExFormatInfo> info(Query<IExFormatInfo>(filter.p, IID_IExFormatInfo));
    LONG rate = 0;
    SHORT channels = 0, bits = 0;
    if (info) {
        info->GetFormat(&rate, &channels);
        info->GetBitsPerSample(&bits);
    }
    // Files that state no rate, or a channel count other than 1, 2, 6 or 8, are turned away before
    // anything is decoded.
    if (!info || rate <= 0 || !(channels == 1 || channels == 2 || channels == 6 || channels == 8)) {
        ShowAppMessage(failure);
        return false;
    }
    CComPtr<ICoreTask> core(Query<ICoreTask>(filter.p, IID_ICoreTask));
    if (!core) {
        ShowAppMessage(failure);
        return false;
    }
    // A stretch some cancelled writer left behind would otherwise be taken for this one.
    ReleaseUnclaimedStretches();
    // The pool takes the file's sample size for this import only. Each way out from here has to
    // put it back to 32, as both the failing and the succeeding path below do.
    m_pAudioPool->SetBitDepth(bits, 0);
    CCoreTaskWrapper task(core.p);
    CProgressDlg dlg(&task);
    INT_PTR answer = dlg.DoModal();
    HRESULT result = task.GetResult();
    // A damaged file of which nothing decoded is refused as damaged, whatever the filter said.
    const CString nothingRead = Formatted(IDS_FILE_DAMAGED_NOTHING_READ, path);
    // An answer other than IDOK is a cancellation. It is cleaned up like a failure but brings no
    // message, since the user asked for it.
    if (answer != IDOK || FAILED(result)) {
        m_pAudioPool->SetBitDepth(32, 0);
        ReleaseUnclaimedStretches();
        if (answer == IDOK)
            ShowAppMessage(result == HRESULT_FROM_WIN32(ERROR_INVALID_DATA) ? nothingRead : failure);
        return false;
    }
    CComPtr<IAudioReader> reader;
    // Only S_OK stands for a stretch. A pointer that came with any other answer is dropped, so
    // that the code below sees no reader.
    if (m_pAudioPool->CreateLastReader(&reader) != S_OK && reader)
        reader.Release();
    m_pAudioPool->SetBitDepth(32, 0);
    LONGLONG frames = 0;
    if (reader)
        reader->GetSampleCount(&frames);
    // The damage code is a success code and therefore passed the FAILED test above. With at least
    // one frame the import goes on and ends with a warning; with none it counts as a failure.
    if (result == QUILLON_S_DAMAGED_SOURCE && frames <= 0) {
        reader.Release();
        ShowAppMessage(nothingRead);
        return false;
    }
    if (open)
        m_pEditedAudio->SetFormat(rate, channels, bits);
    // The audio that decoded is kept, and the user learns that it is not the whole file.
    if (result == QUILLON_S_DAMAGED_SOURCE)
        ShowAppMessage(DamagedFileText(path, frames, rate), MB_OK | MB_ICONWARNING);
    *readerOut = reader.Detach();
    *filterOut = filter.Detach();
    return true;
}

// Each group of properties comes from an optional interface of the filter. Where the filter lacks
// it or the call fails, the document's present values stay. It has to run after RunImport has set
// the format, because the tempo calculation reads the document's sample rate.
void CAudioDoc::ReadFileProperties(IImportFilter* filter, LONGLONG length)
{
    if (CComPtr<IGlobalMIDIData> from{Query<IGlobalMIDIData>(filter, IID_IGlobalMIDIData)}) {
        if (CComPtr<IGlobalMIDIData> to{Query<IGlobalMIDIData>(m_pEditedAudio, IID_IGlobalMIDIData)}) {
            ULONG note = 0, tune = 0;
            if (SUCCEEDED(from->GetGlobalLoopInfo(&note, &tune)))
                to->SetGlobalLoopInfo(note, tune);
        }
    }
    if (CComPtr<IMetaDataReader> meta{Query<IMetaDataReader>(filter, IID_IMetaDataReader)}) {
        CComBSTR t, a, al, y, g;
        if (SUCCEEDED(meta->GetMetaData(&t, &a, &al, &y, &g))) {
            // A null BSTR is a legal empty string, so each one is tested before it is assigned.
            m_strTitleMeta = t ? t.m_str : u"";
            m_strArtist = a ? a.m_str : u"";
            m_strAlbum = al ? al.m_str : u"";
            m_strYear = y ? y.m_str : u"";
            m_strGenre = g ? g.m_str : u"";
        }
    }
    if (CComPtr<IAcidReader> acid{Query<IAcidReader>(filter, IID_IAcidReader)}) {
        VARIANT_BOOL available = VARIANT_FALSE;
        if (SUCCEEDED(acid->QueryAcidDataAvailable(&available)) && available) {
            // These starting values match the fallbacks used below for a meter or tempo that makes
            // no sense.
            SHORT root = 0, beats = 4, delimiter = 4;
            LONG count = 0;
            FLOAT tempo = 120.0f;
            if (SUCCEEDED(acid->GetAcidData(&root, &beats, &delimiter, &count, &tempo))) {
                m_nRootNote = root;
                // A meter of 0 (or less) from a file would make a bar of nothing.
                m_nMeterBeats = beats >= 1 ? beats : 4;
                m_nMeterDelimiter = delimiter >= 1 ? delimiter : 4;
                m_nBeatCount = count;
                m_fTempo = SanitizeTempo(tempo);
                // With a beat count the tempo follows from beats and duration: 8 beats in 176400
                // frames at 44100 Hz last 4 seconds, and 8 * 60 * 44100 / 176400 is 120. The tempo
                // stored in the file remains only if the count, the length or the rate is not
                // positive.
                LONG rate = GetSampleRate();
                // The length decides the tempo, in double and only for a real length.
                if (count > 0 && length > 0 && rate > 0)
                    m_fTempo = SanitizeTempo(static_cast<double>(count) * 60.0 * rate / static_cast<double>(length));
            }
        }
    }
}

// Turns NaN, infinity, zero, negative values and values above a million into 120, so that code
// dividing by the tempo gets a usable number.
float CAudioDoc::SanitizeTempo(double tempo)
{
    if (!std::isfinite(tempo) || tempo <= 0 || tempo > 1e6)
        return 120.0f;
    return static_cast<float>(tempo);
}

BOOL CAudioDoc::OpenFromFile(LPCTSTR path)
{
    if (!m_pEditedAudio)
        return FALSE;
    // Tested before the base class is called, so a path that cannot be read leaves the document
    // untouched.
    if (!path || !IsRegularReadable(path)) {
        ShowAppMessage(Formatted(IDS_FORMAT_NOT_SUPPORTED, path ? path : u""));
        return FALSE;
    }
    if (!CWizardDoc::OnOpenDocument(path))
        return FALSE;
    IImportFilter* f = nullptr;
    IAudioReader* r = nullptr;
    if (!RunImport(path, true, &f, &r))
        return FALSE;
    CComPtr<IImportFilter> filter = Adopt(f);
    CComPtr<IAudioReader> reader = Adopt(r);
    CWaitCursor wait;
    // A file without audio still opens, as an empty document. Its anchors and properties are not
    // read.
    if (!reader) {
        SendHint(this, 2);
        return TRUE;
    }
    LONGLONG n = 0;
    reader->GetSampleCount(&n);
    m_pEditedAudio->AppendSegment(reader.p, 0, n);
    if (CComPtr<IAnchorSupport> from{Query<IAnchorSupport>(filter.p, IID_IAnchorSupport)}) {
        if (CComPtr<IAnchorSupport> to{Query<IAnchorSupport>(m_pEditedAudio, IID_IAnchorSupport)}) {
            ULONGLONG h = 0;
            from->GetFirstAnchor(&h);
            // Handle 0 marks the end of the list. Each anchor is duplicated, so the document holds
            // objects of its own and does not share them with the filter.
            while (h) {
                CComPtr<IBaseAnchor> a;
                if (SUCCEEDED(from->GetAnchor(h, &a)) && a) {
                    CComPtr<IBaseAnchor> copy;
                    if (SUCCEEDED(a->Duplicate(&copy)) && copy) {
                        ULONGLONG added = 0;
                        to->AddAnchor(copy.p, &added);
                    }
                }
                // A failed step may leave `h` unchanged, and without the break the same anchor
                // would be copied forever.
                if (FAILED(from->GetNextHandle(&h)))
                    break;
            }
        }
    }
    ReadFileProperties(filter.p, n);
    SendHint(this, 2);
    return TRUE;
}

// With `label` set, the inserted stretch gets one region named after the file. A file that yields
// no audio returns TRUE although nothing was inserted.
BOOL CAudioDoc::InsertAudioFile(LPCTSTR path, LONGLONG position, BOOL label)
{
    if (m_pRunningTask || !m_pEditedAudio)
        return FALSE;
    IImportFilter* f = nullptr;
    IAudioReader* r = nullptr;
    if (!RunImport(path, false, &f, &r))
        return FALSE;
    CComPtr<IImportFilter> filter = Adopt(f);
    CComPtr<IAudioReader> reader = Adopt(r);
    if (!reader) {
        SendHint(this, 2);
        return TRUE;
    }
    LONGLONG n = 0;
    reader->GetSampleCount(&n);
    // Begun only after the import has succeeded, so a cancelled or refused file leaves no undo
    // step behind.
    if (!BeginEdit(IDS_INSERT_AUDIO_FILE))
        return FALSE;
    m_pEditedAudio->InsertSegment(position, reader.p, 0, n);
    CComPtr<IAnchorSupport> to(Query<IAnchorSupport>(m_pEditedAudio, IID_IAnchorSupport));
    if (to && label) {
        CComPtr<IRegionAnchor> region;
        if (SUCCEEDED(CoCreateInstance(CLSID_CRegionAnchor, nullptr, CLSCTX_INPROC_SERVER, IID_IRegionAnchor,
                                       reinterpret_cast<void**>(&region))) &&
            region) {
            // The region takes the file name without its last extension, so "take.1.wav" becomes
            // "take.1", and it covers exactly the `n` frames just inserted.
            std::u16string name(document::FileNameOf(path).GetString());
            size_t dot = name.rfind(u'.');
            if (dot != std::u16string::npos)
                name.erase(dot);
            {
                CComBSTR b(name.c_str());
                region->SetName(b);
            }
            region->SetPosition(position);
            region->SetDuration(n);
            ULONGLONG h = 0;
            to->AddAnchor(region.p, &h);
        }
    } else if (to) {
        if (CComPtr<IAnchorSupport> from{Query<IAnchorSupport>(filter.p, IID_IAnchorSupport)}) {
            ULONGLONG h = 0;
            from->GetFirstAnchor(&h);
            while (h) {
                CComPtr<IBaseAnchor> a, copy;
                if (SUCCEEDED(from->GetAnchor(h, &a)) && a && SUCCEEDED(a->Duplicate(&copy)) && copy) {
                    ULONGLONG added = 0;
                    to->AddAnchor(copy.p, &added);
                }
                if (FAILED(from->GetNextHandle(&h)))
                    break;
            }
        }
    }
    CommitEdit();
    return TRUE;
}

BOOL CAudioDoc::SetContentFromReader(IAudioReader* reader)
{
    if (!reader || !m_pEditedAudio)
        return FALSE;
    LONGLONG n = 0;
    reader->GetSampleCount(&n);
    SendHint(this, 2);
    // Opened with VARIANT_FALSE and no name, as in UndoRedo. BeginEdit is the one that passes
    // VARIANT_TRUE and counts on a stored undo step.
    m_pEditedAudio->InitChange(VARIANT_FALSE, nullptr);
    m_pEditedAudio->AppendSegment(reader, 0, n);
    m_pEditedAudio->CommitChange();
    return TRUE;
}

// ===== undo and redo =====

void CAudioDoc::OnStoreUndo(BSTR name, IUnknown* object)
{
    SetModifiedFlag(TRUE);
    // The object in the event is the edited audio itself. CEditingState makes the copy that a
    // later undo puts back.
    CComPtr<IEditedAudio> audio(Query<IEditedAudio>(object, IID_IEditedAudio));
    if (!audio)
        return;
    auto step = std::make_unique<CEditingState>(CString(name ? name : u""), audio.p);
    if (!step->IsValid()) {
        // Told to BeginEdit, which rolls the transaction back before anything changes.
        m_bStoreFailed = true;
        return;
    }
    m_undo.push_back(std::move(step));
    // The redo steps lead on from a state that this edit is about to replace, so they cannot be
    // applied any more.
    m_redo.clear();
}

bool CAudioDoc::BeginEdit(UINT nameId) { return BeginEdit(AfxLoadString(nameId)); }

// After true a change is open, and the caller has to end it with CommitEdit. After false none is
// left open and the caller must not touch the audio.
bool CAudioDoc::BeginEdit(const CString& name)
{
    if (!m_pEditedAudio || m_pRunningTask)
        return false;
    // Reset before InitChange because the undo event arrives during that call: OnStoreUndo runs
    // inside it and may set the flag.
    m_bStoreFailed = false;
    CComBSTR b(name);
    HRESULT hr = m_pEditedAudio->InitChange(VARIANT_TRUE, b);
    b.Empty();
    if (FAILED(hr))
        return false;
    if (m_bStoreFailed) {
        m_pEditedAudio->RollbackChange();
        ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED, MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}

void CAudioDoc::CommitEdit()
{
    if (m_pEditedAudio)
        m_pEditedAudio->CommitChange();
}

BOOL CAudioDoc::UndoRedo(int count)
{
    if (!m_pEditedAudio || m_pRunningTask)
        return FALSE;
    m_pEditedAudio->InitChange(VARIANT_FALSE, nullptr);
    // A positive count redoes and a negative one undoes that many steps. The count is widened
    // before it is negated, because the smallest int has no positive counterpart. A count of 0
    // moves nothing but still sends the hint.
    auto& from = count > 0 ? m_redo : m_undo;
    auto& to = count > 0 ? m_undo : m_redo;
    // Never more steps than the list holds.
    size_t steps =
        std::min<size_t>(static_cast<size_t>(count < 0 ? -static_cast<long long>(count) : count), from.size());
    for (size_t i = 0; i < steps; ++i) {
        // The present state is saved under the name of the step being taken back, so the name
        // travels with it. With undo steps A and B, a count of -1 puts B's content back, leaves A
        // in the undo list and places the former present as "B" in the redo list.
        auto current = std::make_unique<CEditingState>(from.back()->m_strName, m_pEditedAudio);
        if (!current->IsValid())
            break; // without the copy the swap would lose the present state
        if (FAILED(from.back()->m_pContent->CopyAll(m_pEditedAudio)))
            break;
        to.push_back(std::move(current));
        from.pop_back();
    }
    m_pEditedAudio->CommitChange();
    // The restored state may have another sample rate or channel count than the one it replaced,
    // so the pool is told the format that now applies.
    if (CComPtr<IAudioReader> r{Query<IAudioReader>(m_pEditedAudio, IID_IAudioReader)}) {
        LONG rate = 0;
        SHORT channels = 0;
        if (SUCCEEDED(r->GetFormat(&rate, &channels)) && m_pAudioPool && rate > 0 && channels > 0)
            m_pAudioPool->ResetBaseFormat(rate, channels);
    }
    SendHint(this, 0);
    return TRUE;
}

// Names are appended in the order in which the steps were stored, so the next one to undo comes
// last. The vector is not cleared first.
void CAudioDoc::GetUndoNames(std::vector<CString>& names) const
{
    for (auto& s : m_undo)
        names.push_back(s->m_strName);
}

void CAudioDoc::GetRedoNames(std::vector<CString>& names) const
{
    for (auto& s : m_redo)
        names.push_back(s->m_strName);
}

// ===== tasks =====

BOOL CAudioDoc::StartTask(IAudioTask* task)
{
    // Only one task runs at a time. A task refused here is not stored, so it stays with the
    // caller.
    if (!task || m_pRunningTask)
        return FALSE;
    ReleaseUnclaimedStretches();
    // The anchors are copied before the task can change anything. RestoreAnchors later computes
    // the new positions from these copies.
    CopyAnchorsFrom(m_pEditedAudio);
    // From here the document owns the task, and OnTaskComplete or the destructor deletes it.
    m_pRunningTask = task;
    afx::script::TaskStarted();
    BOOL started = task->Start() ? TRUE : FALSE;
    SendHint(this, 3);
    return started;
}

void CAudioDoc::OnTaskComplete()
{
    IAudioTask* task = m_pRunningTask;
    if (!task)
        return;
    task->OnComplete();
    CSection s;
    HRESULT result = task->GetResult();
    // The section counts only if the task also succeeded. After a failure or a cancellation that
    // reports one, the audio and its anchors stay as they are.
    bool changed = task->GetChangedSection(s) && SUCCEEDED(result);
    // Cleared first: the completion's own edit must not be refused as a change during a task.
    m_pRunningTask = nullptr;
    if (changed) {
        CComPtr<IAudioReader> reader;
        // A stretch in the pool is the new audio for the section. Without one nothing is replaced
        // here, and only the anchors are put back and the views told.
        if (m_pAudioPool && m_pAudioPool->CreateLastReader(&reader) == S_OK && reader) {
            LONGLONG n = 0;
            reader->GetSampleCount(&n);
            if (BeginEdit(task->GetName())) {
                m_pEditedAudio->Delete(s.m_nBegin, s.m_nEnd);
                m_pEditedAudio->InsertSegment(s.m_nBegin, reader, 0, n);
                // Called before CommitEdit, so the moved anchors belong to the same change as the
                // audio and one undo takes back both.
                RestoreAnchors(m_pEditedAudio, s, n);
                CommitEdit();
                // The new part can be longer or shorter than the old one. If 1000 to 3000 is
                // replaced by 4000 frames, the views are told 1000 to 5000.
                CSectionHint hint(CSection(s.m_nBegin, s.m_nBegin + n));
                SendHint(this, 5, &hint);
            }
            reader.Release();
        } else {
            reader.Release();
            LONGLONG n = GetSampleCount();
            RestoreAnchors(m_pEditedAudio, s, n);
            CSectionHint hint(CSection(0, n));
            SendHint(this, 5, &hint);
        }
    }
    ReleaseUnclaimedStretches();
    // RestoreAnchors empties the snapshot, but it is not reached after a failed or refused change.
    // CopyAnchorsFrom only appends, so leftovers would turn up again after the next task.
    for (CComPtr<IBaseAnchor>& a : m_anchorSnapshot)
        a.Release();
    m_anchorSnapshot.clear();
    // Read now because the task is deleted before the message is shown.
    CString failedName = FAILED(result) ? task->GetName() : CString();
    delete task;
    SendHint(this, 0);
    afx::script::TaskEnded();
    // A task that failed in its work changed nothing; the user learns which one.
    if (FAILED(result)) {
        processing::EnsureEffectResources();
        ShowAppMessage(Formatted(IDS_TASK_FAILED, failedName));
    }
}

void CAudioDoc::OnCancelTask()
{
    // Only asks the task to stop. It remains the running task, and edits stay refused, until
    // OnTaskComplete is called.
    if (m_pRunningTask)
        m_pRunningTask->Cancel();
}

void CAudioDoc::CopyAnchorsFrom(IUnknown* source)
{
    CComPtr<IAnchorSupport> from(Query<IAnchorSupport>(source, IID_IAnchorSupport));
    if (!from)
        return;
    ULONGLONG h = 0;
    from->GetFirstAnchor(&h);
    while (h) {
        CComPtr<IBaseAnchor> a, copy;
        if (SUCCEEDED(from->GetAnchor(h, &a)) && a && SUCCEEDED(a->Duplicate(&copy)) && copy)
            m_anchorSnapshot.push_back(std::move(copy));
        if (FAILED(from->GetNextHandle(&h)))
            break;
    }
}

void CAudioDoc::RestoreAnchors(IEditedAudio* audio, const CSection& s, LONGLONG newLength)
{
    CComPtr<IAnchorSupport> to(Query<IAnchorSupport>(audio, IID_IAnchorSupport));
    if (!to)
        return;
    // The edit may already have moved or dropped anchors. Starting from none and adding the
    // snapshot keeps each from being there twice.
    to->RemoveAllAnchors();
    LONGLONG oldLength = s.GetLength();
    // An empty section has no inside to scale: positions after it shift by the new length.
    double ratio = oldLength > 0 ? static_cast<double>(newLength) / static_cast<double>(oldLength) : 0.0;
    // For an empty section at 1000 that received 500 frames, an anchor at 1000 stays and one at
    // 1200 moves to 1700.
    auto map = [&](LONGLONG p) -> LONGLONG {
        if (oldLength > 0)
            return s.MapPositionAfterChange(p, ratio);
        return p <= s.m_nBegin ? p : p + newLength;
    };
    std::vector<CComPtr<IBaseAnchor>> anchors;
    // The swap leaves the member empty, so each copy is handed over once.
    anchors.swap(m_anchorSnapshot);
    for (CComPtr<IBaseAnchor>& a : anchors) {
        LONGLONG p = 0;
        a->GetPosition(&p);
        LONGLONG mapped = map(p);
        a->SetPosition(mapped);
        // Both ends of a region are mapped and the length is their difference, so a region that
        // reaches over the change grows or shrinks with it. With 500 frames put in at 1000, a
        // region at 800 of length 400 ends at 1700 instead of 1200 and gets length 900.
        if (CComPtr<IRegionAnchor> region{Query<IRegionAnchor>(a, IID_IRegionAnchor)}) {
            LONGLONG d = 0;
            region->GetDuration(&d);
            region->SetDuration(map(p + d) - mapped);
        }
        ULONGLONG h = 0;
        to->AddAnchor(a, &h);
        a.Release();
    }
}

// Looks for a place where the first channel rises from below zero to zero or above, and returns
// the frame after the rise. A positive range searches forward from p, zero or a negative one
// backward. If nothing is found, or the audio cannot be read, p itself comes back.
LONGLONG CAudioDoc::FindZeroCrossing(LONGLONG p, LONGLONG range)
{
    LONGLONG length = GetSampleCount();
    SHORT channels = GetChannelCount();
    if (length <= 0 || channels <= 0 || p < 0 || p > length)
        return p;
    CWaitCursor wait;
    // The window stays inside the recording: a frame before the start or after the end
    // does not exist, so an edge stays where it is.
    LONGLONG first, last; // [first, last)
    if (range <= 0) {
        // With p = 100 and range = -10 the window is 90 to 101, and frames 100 down to 91 are
        // tested. Frame 90 is read only as the predecessor of 91.
        LONGLONG k = std::min(-range, p);
        first = p - k;
        last = std::min(p + 1, length);
    } else {
        // With p = 100 and range = 10 the window is 99 to 110, and frames 100 to 109 are tested.
        // Frame 99 is there so that p itself has a predecessor.
        LONGLONG k = std::min(range, length - p);
        first = std::max<LONGLONG>(p - 1, 0);
        last = p + k;
    }
    // A crossing needs two neighbouring frames. Searching backward from 0 or forward from the very
    // end leaves one, so p stays.
    if (last - first < 2)
        return p;
    CComPtr<IAudioReader> reader(Query<IAudioReader>(m_pEditedAudio, IID_IAudioReader));
    if (!reader)
        return p;
    LONGLONG frames = last - first;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * channels));
    if (!sa)
        return p;
    ULONGLONG h = 0;
    LONGLONG result = p;
    if (SUCCEEDED(reader->OpenDevice(&h))) {
        if (SUCCEEDED(reader->Seek(h, first)) && SUCCEEDED(reader->ReadAudio(h, sa))) {
            float* data = nullptr;
            SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
            // Channels are interleaved, so a step of `channels` values stays on the first one. `f`
            // counts in the recording and `first` brings it back to the start of the array.
            auto at = [&](LONGLONG f) { return data[(f - first) * channels]; };
            if (range <= 0) {
                for (LONGLONG f = last - 1; f > first; --f)
                    if (at(f) >= 0 && at(f - 1) < 0) {
                        result = f;
                        break;
                    }
            } else {
                for (LONGLONG f = first + 1; f < last; ++f)
                    if (at(f) >= 0 && at(f - 1) < 0) {
                        result = f;
                        break;
                    }
            }
            // An array whose data is still locked cannot be destroyed, so this has to come before
            // SafeArrayDestroy.
            SafeArrayUnaccessData(sa);
        }
        reader->CloseDevice(h);
    }
    SafeArrayDestroy(sa);
    return result;
}

// ===== queries =====

LONGLONG CAudioDoc::GetSampleCount() const
{
    // Query accepts a null pointer, so without edited audio this gives 0. The rate and channel
    // queries below work the same way, and callers take 0 as "no audio".
    LONGLONG n = 0;
    if (CComPtr<IAudioReader> r{Query<IAudioReader>(m_pEditedAudio, IID_IAudioReader)})
        r->GetSampleCount(&n);
    return n;
}

LONG CAudioDoc::GetSampleRate() const
{
    LONG rate = 0;
    SHORT channels = 0;
    if (CComPtr<IAudioReader> r{Query<IAudioReader>(m_pEditedAudio, IID_IAudioReader)})
        r->GetFormat(&rate, &channels);
    return rate;
}

SHORT CAudioDoc::GetChannelCount() const
{
    LONG rate = 0;
    SHORT channels = 0;
    if (CComPtr<IAudioReader> r{Query<IAudioReader>(m_pEditedAudio, IID_IAudioReader)})
        r->GetFormat(&rate, &channels);
    return channels;
}

SHORT CAudioDoc::GetBitsPerSample() const
{
    SHORT bits = 0;
    if (m_pEditedAudio)
        m_pEditedAudio->GetBitsPerSample(&bits);
    return bits;
}

LONGLONG CAudioDoc::GetSamplesPerBeat() const
{
    double rate = GetSampleRate();
    // Cleaned again right before the division, so a zero or non-finite m_fTempo cannot reach it.
    double tempo = SanitizeTempo(m_fTempo);
    double spb = rate * 60.0 / tempo;
    // 44100 Hz at 120 beats per minute gives 22050 frames. A rate of 0 gives 0, which becomes 1 so
    // that a caller stepping by beats always moves on. The negated comparison would also catch
    // NaN.
    if (!(spb >= 1.0))
        return 1;
    // The limit is 2 to the power of 62. Converting a double beyond the range of LONGLONG is
    // undefined, so large values are cut off before the cast.
    if (spb > 4611686018427387904.0)
        return 4611686018427387904LL;
    // The fraction is dropped: 44100 Hz at 130 beats per minute is 20353.8 and gives 20353. Adding
    // up this result over many beats therefore drifts from the exact position.
    return static_cast<LONGLONG>(spb);
}
