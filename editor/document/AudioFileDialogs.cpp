/*
 * Turns "desc|pattern|" filter strings into file types and runs the save and open dialogs on them.
 * In the save dialog the selected type index gives an extension, the extension an export filter,
 * and that filter decides whether the options button is enabled; GetPathWithExtension may still
 * move the index to suit a typed name. In the open dialog an import filter runs as a task that
 * writes into the playback device, and StopPreview ends it before another starts or the dialog
 * goes away. PromptForAudioFile shows the open dialog and stores the last folder and type in the
 * profile.
 */
#include "AudioFileDialogs.h"

#include <cctype>

#include "DocResources.h"
#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"
#include "com/com.h"

namespace {

// Descriptions land at even positions and patterns at odd ones. A closing bar adds no empty part,
// so "A|*.a|" gives two parts, but an empty field between two bars is kept, which holds the pairs
// in step.
std::vector<CString> SplitFilter(const CString& filter)
{
    std::vector<CString> parts;
    std::u16string f(filter.GetString());
    size_t start = 0;
    while (start < f.size()) {
        size_t bar = f.find(u'|', start);
        if (bar == std::u16string::npos)
            bar = f.size();
        parts.emplace_back(f.substr(start, bar - start).c_str());
        start = bar + 1;
    }
    return parts;
}

} // namespace

CString ExtensionOfFilterIndex(const CString& filter, int index)
{
    std::vector<CString> parts = SplitFilter(filter);
    // Type 1 has its pattern at part 1, type 2 at part 3. An index of 0 wraps around here, so the
    // index < 1 test must come before the value is used.
    size_t at = static_cast<size_t>(index) * 2 - 1;
    if (index < 1 || at >= parts.size())
        return CString();
    std::u16string p(parts[at].GetString());
    // The first two characters are dropped unchecked, and a pattern of two or fewer yields an
    // empty result. "*.aif;*.aiff" becomes "aif;*.aiff" and then "aif".
    p = p.size() > 2 ? p.substr(2) : std::u16string();
    size_t semi = p.find(u';');
    if (semi != std::u16string::npos)
        p.erase(semi);
    return CString(p.c_str());
}

CString AddExtensionIfMissing(const CString& path, const CString& extension)
{
    std::u16string p(path.GetString());
    // Only the part after the last slash is searched, so "/a.b/song" with "wav" becomes
    // "/a.b/song.wav". A dot anywhere in the name counts, even a first or last one.
    size_t slash = p.rfind(u'/');
    std::u16string name = slash == std::u16string::npos ? p : p.substr(slash + 1);
    if (name.find(u'.') != std::u16string::npos || extension.IsEmpty())
        return path;
    return path + u"." + extension;
}

namespace {

std::u16string Lower(std::u16string s)
{
    // Folds ASCII letters only; other characters must match exactly, and tolower gets no value
    // outside its range.
    for (char16_t& c : s)
        if (c < 0x80)
            c = static_cast<char16_t>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool FilterIndexNamesExtension(const CString& filter, int index, const CString& extension)
{
    std::vector<CString> parts = SplitFilter(filter);
    size_t at = static_cast<size_t>(index) * 2 - 1;
    if (index < 1 || at >= parts.size() || extension.IsEmpty())
        return false;
    // Whole patterns are compared, "*." included, so "wav" does not match "*.wave".
    const std::u16string want = u"*." + Lower(extension.GetString());
    std::u16string patterns = Lower(parts[at].GetString());
    for (size_t start = 0; start <= patterns.size();) {
        size_t semi = patterns.find(u';', start);
        if (semi == std::u16string::npos)
            semi = patterns.size();
        if (patterns.compare(start, semi - start, want) == 0)
            return true;
        start = semi + 1;
    }
    return false;
}

int FilterIndexOfExtension(const CString& filter, const CString& extension)
{
    // Integer division ignores a last description that has no pattern: five parts make two types.
    int types = static_cast<int>(SplitFilter(filter).size() / 2);
    for (int i = 1; i <= types; ++i)
        if (FilterIndexNamesExtension(filter, i, extension))
            return i;
    return 0;
}

// ===== save =====

BEGIN_MESSAGE_MAP(CExSaveDialog, CFileDialog)
ON_BN_CLICKED(IDC_SAVE_OPTIONS, &CExSaveDialog::OnOptions)
END_MESSAGE_MAP()

CExSaveDialog::CExSaveDialog(LPCTSTR defExt, LPCTSTR fileName, DWORD flags, LPCTSTR filter, CWnd* parent)
    : CFileDialog(FALSE, defExt, fileName, flags | OFN_ENABLETEMPLATE, filter, parent),
      m_strFilter(filter ? filter : u"")
{
    // Registers the template named below, which must exist by the time the dialog looks it up.
    document::EnsureDocumentResources();
    m_ofn.lpTemplateName = MAKEINTRESOURCE(IDD_SAVE_EXTENSION);
}

CExSaveDialog::~CExSaveDialog() { m_pCurrentFilter.Release(); }

CString CExSaveDialog::GetSelectedExtension() const
{
    return ExtensionOfFilterIndex(m_strFilter, static_cast<int>(m_ofn.nFilterIndex));
}

// With wav selected and flac also listed, "a.flac" switches the type and is returned unchanged,
// while "a.v2" becomes "a.v2.wav" and "a.." becomes "a.wav".
CString CExSaveDialog::GetPathWithExtension()
{
    CString path = GetPathName();
    std::u16string p(path.GetString());
    size_t slash = p.rfind(u'/');
    size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
    // A name ending in dots has no extension; the dots go before the type's is added.
    while (p.size() > nameAt + 1 && p.back() == u'.')
        p.pop_back();
    // A dot that starts the name marks no extension, and a dot in a folder lies before nameAt, so
    // neither counts as typed.
    size_t dot = p.rfind(u'.');
    CString typed = dot != std::u16string::npos && dot > nameAt ? CString(p.substr(dot + 1).c_str()) : CString();
    // The filter of the type the dialog ended on, whether or not it told of the change.
    if (!m_pCurrentFilter || m_nCurrentFilterIndex != m_ofn.nFilterIndex)
        OnTypeChange();
    const int selected = static_cast<int>(m_ofn.nFilterIndex);
    // The selected type is tried first, so an extension that several types share does not move the
    // user's choice.
    if (!typed.IsEmpty() && FilterIndexNamesExtension(m_strFilter, selected, typed))
        return CString(p.c_str());
    if (int other = typed.IsEmpty() ? 0 : FilterIndexOfExtension(m_strFilter, typed)) {
        // The type the name asks for, with its own filter and settings.
        m_ofn.nFilterIndex = static_cast<DWORD>(other);
        OnTypeChange();
        return CString(p.c_str());
    }
    CString ext = GetSelectedExtension();
    if (ext.IsEmpty())
        return CString(p.c_str());
    return CString(p.c_str()) + u"." + ext;
}

// Creates a fresh filter at each call, so settings made on the previous one are dropped;
// GetPathWithExtension therefore calls it only when the index differs or no filter is held.
void CExSaveDialog::OnTypeChange()
{
    CString ext = GetSelectedExtension();
    if (running_ && !running_->fileName.empty() && !ext.IsEmpty()) {
        std::u16string name = running_->fileName;
        size_t slash = name.rfind(u'/');
        size_t dot = name.rfind(u'.');
        // The dot must follow the last slash, or "/a.b/take" would be cut inside its folder.
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
            name.erase(dot);
        SetControlText(IDC_FILE_NAME_BOX, (name + u"." + ext.GetString()).c_str());
    }
    m_pCurrentFilter.Release();
    // Attach takes over the returned reference without adding one. The result may be null, in
    // which case the options button ends up disabled.
    m_pCurrentFilter.Attach(harmolith::CreateExportFilterForFile(ext));
    m_nCurrentFilterIndex = m_ofn.nFilterIndex;
    BOOL options = FALSE;
    if (m_pCurrentFilter) {
        m_pCurrentFilter->SetBitsPerSample(m_nBitsPerSample);
        VARIANT_BOOL has = VARIANT_FALSE;
        CComBSTR e(ext);
        if (SUCCEEDED(m_pCurrentFilter->QueryHasSettingsDlg(e, &has)) && has)
            options = TRUE;
    }
    // GetPathWithExtension also calls this method, so a window is not assumed.
    if (m_hWnd)
        if (HWND b = ::GetDlgItem(m_hWnd, IDC_SAVE_OPTIONS))
            ::EnableWindow(b, options);
}

void CExSaveDialog::OnOptions()
{
    if (!m_pCurrentFilter)
        return;
    CString ext = GetSelectedExtension();
    CComBSTR e(ext);
    VARIANT_BOOL has = VARIANT_FALSE;
    // The filter takes the window as a handle number, as its interface was written.
    if (SUCCEEDED(m_pCurrentFilter->QueryHasSettingsDlg(e, &has)) && has)
        m_pCurrentFilter->ShowSettingsDlg(e, 0);
}

// ===== open =====

BEGIN_MESSAGE_MAP(CExOpenDialog, CFileDialog)
ON_BN_CLICKED(IDC_PREVIEW_PLAY, &CExOpenDialog::OnPreviewPlay)
ON_BN_CLICKED(IDC_PREVIEW_STOP, &CExOpenDialog::OnPreviewStop)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CExOpenDialog::CExOpenDialog(DWORD flags, LPCTSTR filter, CWnd* parent)
    : CFileDialog(TRUE, nullptr, nullptr, flags | OFN_ENABLETEMPLATE, filter, parent)
{
    document::EnsureDocumentResources();
    m_ofn.lpTemplateName = MAKEINTRESOURCE(IDD_OPEN_EXTENSION);
    // Multiple selection puts many names into one buffer, hence the large size. It is a member
    // because m_ofn keeps a bare pointer to it, so it must not be resized afterwards.
    m_buffer.assign(32768, u'\0');
    m_ofn.lpstrFile = m_buffer.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_buffer.size());
    m_pPreviewDevice = theApp.m_pPlayback;
}

CExOpenDialog::~CExOpenDialog()
{
    // The preview task writes to the device, so it is cancelled before the device reference is
    // dropped.
    StopPreview();
    m_pPreviewDevice.Release();
}

void CExOpenDialog::OnInitDone()
{
    if (!m_hWnd)
        return;
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PREVIEW_STOP), FALSE);
    // A failed query leaves this false, so the device then counts as unlocked.
    VARIANT_BOOL locked = VARIANT_FALSE;
    if (m_pPreviewDevice && SUCCEEDED(m_pPreviewDevice->IsLocked(&locked)) && locked)
        ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PREVIEW_PLAY), FALSE);
}

// Does nothing when no task is held. The buttons are left alone; OnPreviewStop sets them.
void CExOpenDialog::StopPreview()
{
    if (m_pPreviewTask) {
        m_pPreviewTask->Cancel();
        m_pPreviewTask.Release();
    }
}

void CExOpenDialog::OnPreviewPlay()
{
    VARIANT_BOOL locked = VARIANT_FALSE;
    if (!m_pPreviewDevice || (SUCCEEDED(m_pPreviewDevice->IsLocked(&locked)) && locked)) {
        if (m_hWnd)
            ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PREVIEW_PLAY), FALSE);
        return;
    }
    StopPreview();
    CString path = GetPathName();
    if (path.IsEmpty())
        return;
    CComPtr<IImportFilter> filter;
    filter.Attach(harmolith::CreateImportFilterForFile(path));
    if (!filter)
        return;
    CComPtr<IAudioWriter> writer;
    // The device's own writer interface receives the decoded audio, so no file or pool is involved
    // here.
    m_pPreviewDevice->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&writer));
    CComBSTR p(path);
    HRESULT hr = writer ? filter->Initialize(p, writer) : E_NOINTERFACE;
    p.Empty();
    writer.Release();
    // Only S_OK passes; another success code such as S_FALSE starts no preview.
    if (hr == S_OK) {
        CComPtr<ICoreTask> task;
        if (SUCCEEDED(filter->QueryInterface(IID_ICoreTask, reinterpret_cast<void**>(&task))) && task) {
            if (task->Start() == S_OK) {
                // This reference came from the filter by QueryInterface and keeps the task alive
                // after the local filter pointer is released.
                m_pPreviewTask = std::move(task);
                if (m_hWnd) {
                    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PREVIEW_PLAY), FALSE);
                    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PREVIEW_STOP), TRUE);
                }
            } else {
                task.Release();
            }
        }
    }
    filter.Release();
}

void CExOpenDialog::OnPreviewStop()
{
    StopPreview();
    if (m_hWnd) {
        ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PREVIEW_PLAY), TRUE);
        ::EnableWindow(::GetDlgItem(m_hWnd, IDC_PREVIEW_STOP), FALSE);
    }
}

void CExOpenDialog::OnFileNameChange()
{
    // A new selection plays by itself only while a preview task is held; otherwise the user has to
    // press Play.
    if (!m_pPreviewTask)
        return;
    // Stopping first resets the buttons, so Play is enabled again if the new file cannot be
    // previewed.
    OnPreviewStop();
    OnPreviewPlay();
}

void CExOpenDialog::OnDestroy()
{
    StopPreview();
    CFileDialog::OnDestroy();
}

// Appends the chosen paths to what the vector already holds. Cancelling returns FALSE and leaves
// both the vector and the profile unchanged.
BOOL PromptForAudioFile(std::vector<CString>& paths, BOOL withoutProjectTypes, LPCTSTR title, BOOL multiple,
                        BOOL mustExist)
{
    document::EnsureDocumentResources();
    CString filter = theApp.m_strImportFilter;
    if (!withoutProjectTypes) {
        // Each added string is a complete "desc|pattern|" pair, so the list before it must end
        // with a bar.
        filter += AfxLoadString(IDS_EFFECT_CHAIN_FILES);
        filter += AfxLoadString(IDS_CD_PROJECT_FILES);
        filter += AfxLoadString(IDS_SESSION_FILES);
    }
    DWORD flags = OFN_HIDEREADONLY | (mustExist ? OFN_FILEMUSTEXIST : 0) | (multiple ? OFN_ALLOWMULTISELECT : 0);
    CExOpenDialog dlg(flags, filter);
    if (title && *title)
        dlg.m_ofn.lpstrTitle = title;
    CString folder = theApp.GetProfileString(u"General", u"LastAudioDir", u"");
    // The dialog keeps only this pointer, so folder has to outlive DoModal.
    dlg.m_ofn.lpstrInitialDir = folder.GetString();
    dlg.m_ofn.nFilterIndex = static_cast<DWORD>(theApp.GetProfileInt(u"General", u"LastOpenFilter", 0));
    if (dlg.DoModal() != IDOK)
        return FALSE;
    for (POSITION pos = dlg.GetStartPosition(); pos;)
        paths.push_back(dlg.GetNextPathName(pos));
    // Keeps the folder alone: "/music/a.wav" is stored as "/music".
    CString path = dlg.GetPathName();
    int slash = path.ReverseFind(u'/');
    if (slash >= 0)
        path = path.Left(slash);
    theApp.WriteProfileString(u"General", u"LastAudioDir", path);
    theApp.WriteProfileInt(u"General", u"LastOpenFilter", static_cast<int>(dlg.m_ofn.nFilterIndex));
    return TRUE;
}
