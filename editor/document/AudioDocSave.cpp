// Saving a wave document: every save goes through SaveToFile, which writes a temporary
// file beside the target and renames it over the target only when the export succeeded,
// so a refused, failed or cancelled save leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "AudioDoc.h"
#include "AudioFileDialogs.h"
#include "DocResources.h"
#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "processing/ProgressDlg.h"
#include "ui/WarningBox.h"
#include "win/errortext.h"
#include "win/lasterror.h"
#include "win/strings.h"

namespace {

template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

CString WithPath(UINT id, const CString& path)
{
    std::u16string f(AfxLoadString(id).GetString());
    size_t at = f.find(u"%s");
    if (at != std::u16string::npos)
        f.replace(at, 2, path.GetString());
    return CString(f.c_str());
}

// The failed save's message: string 242 with the path, then the system's text of the cause
// where it has one (a full disk, a file too large), so the user learns why.
CString SaveFailureText(const CString& path, HRESULT why)
{
    std::u16string text(WithPath(IDS_CANNOT_SAVE, path).GetString());
    char16_t reason[512];
    DWORD n = FAILED(why) ? FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                           static_cast<DWORD>(why), 0, reason, 512, nullptr)
                          : 0;
    while (n > 0 && (reason[n - 1] == u'\r' || reason[n - 1] == u'\n'))
        --n;
    if (n > 0)
        text += u"\n\n" + std::u16string(reason, n);
    return CString(text.c_str());
}

// A new, empty file beside `target` under a hidden name that keeps the extension, made
// exclusively so nothing planted there is followed or truncated.
std::string MakeSiblingTemp(const std::string& target, const std::string& extension)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    static thread_local std::mt19937 gen{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%06x", static_cast<unsigned>(gen() & 0xFFFFFF));
        std::string temp = folder + "/." + name + "." + tag + (extension.empty() ? "" : "." + extension);
        int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // The finished file gets the permissions the old one had, or the usual ones.
            struct stat st {};
            mode_t mode;
            if (::stat(target.c_str(), &st) == 0)
                mode = st.st_mode & 07777;
            else {
                mode_t mask = ::umask(0);
                ::umask(mask);
                mode = 0666 & ~mask;
            }
            ::fchmod(fd, mode);
            ::close(fd);
            return temp;
        }
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

} // namespace

BOOL CAudioDoc::SaveToFile(LPCTSTR pathText, IExportFilter* given, IEditedAudio* sourceGiven)
{
    if (m_pRunningTask || !m_pEditedAudio || !pathText)
        return FALSE;
    const CString path(pathText);
    CWarningBox lossy(AfxLoadString(IDS_LOSSY_WARNING), u"LossySave");
    CWarningBox labels(AfxLoadString(IDS_LABELS_WARNING), u"LabelsSave");
    CString extension = document::ExtensionOf(path);
    CComPtr<IEditedAudio> source(sourceGiven ? sourceGiven : m_pEditedAudio.p);
    CWaitCursor wait;
    CComPtr<IExportFilter> filter(given);
    if (!filter) {
        filter.Attach(harmolith::CreateExportFilterForFile(extension));
        if (filter)
            filter->SetBitsPerSample(GetBitsPerSample());
    }
    auto done = [&](BOOL result) {
        filter.Release();
        source.Release();
        return result;
    };
    if (!filter) {
        AfxMessageBox(AfxLoadString(IDS_NO_EXPORT_FORMAT), MB_OK | MB_ICONEXCLAMATION);
        return done(FALSE);
    }
    VARIANT_BOOL isLossy = VARIANT_FALSE;
    if (SUCCEEDED(filter->QueryIsLossy(&isLossy)) && isLossy && lossy.ShouldShow())
        lossy.DoModal();
    const std::string target = win::Utf16ToUtf8(path.GetString());
    const std::string temp = MakeSiblingTemp(target, win::Utf16ToUtf8(extension.GetString()));
    const int tempError = temp.empty() ? errno : 0;
    auto refuse = [&](HRESULT why) {
        if (!temp.empty())
            ::unlink(temp.c_str());
        ShowAppMessage(SaveFailureText(path, why));
        return done(FALSE);
    };
    if (temp.empty()) {
        // Say so when the folder is the reason: a missing folder, or one not to be written.
        UINT folder = 0;
        if (tempError == ENOENT || tempError == ENOTDIR)
            folder = IDS_NO_SUCH_FOLDER;
        else if (tempError == EACCES || tempError == EPERM || tempError == EROFS)
            folder = IDS_FOLDER_NOT_WRITABLE;
        if (folder) {
            ShowAppMessage(WithPath(folder, path));
            return done(FALSE);
        }
        return refuse(HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(tempError)));
    }
    CComPtr<IAudioReader> reader = Query<IAudioReader>(source, IID_IAudioReader);
    CComBSTR t(win::Utf8ToUtf16(temp).c_str());
    HRESULT hr = reader ? filter->Initialize(t, reader) : E_NOINTERFACE;
    t.Empty();
    reader.Release();
    if (hr != S_OK)
        return refuse(hr);
    // Markers, loop root, metadata and loop information travel with the file.
    if (CComPtr<IAnchorSupport> from = Query<IAnchorSupport>(source, IID_IAnchorSupport)) {
        if (CComPtr<IAnchorSupport> to = Query<IAnchorSupport>(filter, IID_IAnchorSupport)) {
            to->RemoveAllAnchors();
            ULONGLONG h = 0;
            from->GetFirstAnchor(&h);
            while (h) {
                CComPtr<IBaseAnchor> a;
                if (SUCCEEDED(from->GetAnchor(h, &a)) && a) {
                    CComPtr<IBaseAnchor> copy;
                    if (SUCCEEDED(a->Duplicate(&copy)) && copy) {
                        ULONGLONG added = 0;
                        to->AddAnchor(copy, &added);
                        copy.Release();
                    }
                    a.Release();
                }
                if (FAILED(from->GetNextHandle(&h)))
                    break;
            }
            to.Release();
        } else {
            LONG count = 0;
            from->GetAnchorCount(CLSID_NULL, &count);
            if (count > 0 && labels.ShouldShow())
                labels.DoModal();
        }
        from.Release();
    }
    if (CComPtr<IGlobalMIDIData> from = Query<IGlobalMIDIData>(source, IID_IGlobalMIDIData)) {
        if (CComPtr<IGlobalMIDIData> to = Query<IGlobalMIDIData>(filter, IID_IGlobalMIDIData)) {
            ULONG note = 0, tune = 0;
            if (SUCCEEDED(from->GetGlobalLoopInfo(&note, &tune)))
                to->SetGlobalLoopInfo(note, tune);
            to.Release();
        }
        from.Release();
    }
    if (CComPtr<IMetaDataWriter> meta = Query<IMetaDataWriter>(filter, IID_IMetaDataWriter)) {
        {
            CComBSTR a(m_strTitleMeta), b(m_strArtist), c(m_strAlbum), d(m_strYear), e(m_strGenre);
            meta->SetMetaData(a, b, c, d, e);
        }
        meta.Release();
    }
    if (CComPtr<IAcidWriter> acid = Query<IAcidWriter>(filter, IID_IAcidWriter)) {
        acid->SetAcidData(m_nRootNote, m_nMeterBeats, m_nMeterDelimiter, m_nBeatCount, m_fTempo);
        acid.Release();
    }
    CComPtr<ICoreTask> core = Query<ICoreTask>(filter, IID_ICoreTask);
    if (!core)
        return refuse(E_NOINTERFACE);
    INT_PTR answer;
    HRESULT result;
    {
        CCoreTaskWrapper task(core);
        core.Release();
        CProgressDlg dlg(&task);
        answer = dlg.DoModal();
        result = task.GetResult();
    }
    if (answer != IDOK) {
        ::unlink(temp.c_str());
        return done(FALSE);
    }
    if (FAILED(result))
        return refuse(result);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return refuse(HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(errno)));
    if (!sourceGiven) {
        SetPathName(path, TRUE);
        SetTitle(document::FileNameOf(path));
        SetModifiedFlag(FALSE);
    }
    return done(TRUE);
}

BOOL CAudioDoc::SaveAs(IEditedAudio* source)
{
    std::u16string proposed((m_strPathName.IsEmpty() ? m_strTitle : m_strPathName).GetString());
    size_t slash = proposed.rfind(u'/');
    size_t dot = proposed.rfind(u'.');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
        proposed.erase(dot);
    CExSaveDialog dlg(nullptr, proposed.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, m_strExportFilter);
    CString folder = theApp.GetProfileString(u"General", u"LastAudioDir", u"");
    dlg.m_ofn.lpstrInitialDir = folder.GetString();
    dlg.m_ofn.nFilterIndex = static_cast<DWORD>(theApp.GetProfileInt(u"General", u"LastSaveFilter", 0));
    dlg.m_nBitsPerSample = GetBitsPerSample();
    if (dlg.DoModal() != IDOK)
        return FALSE;
    if (!dlg.m_pCurrentFilter)
        dlg.OnTypeChange();
    CString chosen = dlg.GetPathWithExtension();
    // The dialog asked about the name as typed; a name that got an extension is asked about here.
    BOOL result = FALSE;
    struct stat st {};
    if (chosen == dlg.GetPathName() || ::stat(win::Utf16ToUtf8(chosen.GetString()).c_str(), &st) != 0 ||
        AfxMessageBox(WithPath(IDS_REPLACE_FILE, chosen), MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
        result = SaveToFile(chosen, dlg.m_pCurrentFilter, source);
    int cut = chosen.ReverseFind(u'/');
    theApp.WriteProfileString(u"General", u"LastAudioDir", cut >= 0 ? chosen.Left(cut) : CString());
    theApp.WriteProfileInt(u"General", u"LastSaveFilter", static_cast<int>(dlg.m_ofn.nFilterIndex));
    return result;
}

void CAudioDoc::OnSave()
{
    if (m_strPathName.IsEmpty())
        SaveAs(nullptr);
    else
        SaveToFile(m_strPathName, nullptr, nullptr);
}

void CAudioDoc::OnSaveAs() { SaveAs(nullptr); }

void CAudioDoc::OnUpdateSave(CCmdUI* cmdUI) { cmdUI->Enable(!m_pRunningTask && IsModified()); }

void CAudioDoc::OnUpdateSaveAs(CCmdUI* cmdUI) { cmdUI->Enable(!m_pRunningTask); }

namespace {

// How long the program's close waits for a cancelled task: a task sees the cancel between two
// blocks, so only a plug-in that never returns outlasts it.
constexpr auto kTaskStopBound = std::chrono::seconds(5);
std::atomic<bool> g_taskAbandoned{false};

} // namespace

bool CAudioDoc::HasAbandonedTask() { return g_taskAbandoned.load(); }

bool CAudioDoc::StopTaskForClose()
{
    m_pRunningTask->Cancel();
    const auto until = std::chrono::steady_clock::now() + kTaskStopBound;
    while (m_pRunningTask->IsRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!m_pRunningTask->IsRunning()) {
        OnTaskComplete();
        return true;
    }
    m_bTaskAbandoned = true;
    g_taskAbandoned.store(true);
    return false;
}

BOOL CAudioDoc::SaveModified()
{
    // The program closes while a task runs (a window alone refuses to close meanwhile). The
    // audio cannot be saved while the task holds it; a task that does not stop is left
    // behind with the pool, whose files the next start offers to recover.
    if (m_pRunningTask && !StopTaskForClose())
        return TRUE;
    if (m_bWizard)
        return ShowAppMessage(AfxLoadString(IDS_CLOSE_WIZARD), MB_YESNO | MB_ICONQUESTION) == IDYES;
    if (!IsModified())
        return TRUE;
    CString name = m_strPathName.IsEmpty() ? m_strTitle : document::FileNameOf(m_strPathName);
    if (name.IsEmpty())
        name = AfxLoadString(IDS_UNTITLED);
    CString prompt = AfxLoadString(IDS_SAVE_CHANGES);
    prompt.Replace(u"%1", name);
    switch (AfxMessageBox(prompt, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL: return FALSE;
    case IDYES: return m_strPathName.IsEmpty() ? SaveAs(nullptr) : SaveToFile(m_strPathName, nullptr, nullptr);
    default: SetModifiedFlag(FALSE); return TRUE;
    }
}
