// Templates, the document manager, recent files, the command line, the extended
// application and the program's entry.
#include <sys/stat.h>

#include <QApplication>
#include <QIcon>

#include "afx/afxbars.h"
#include "afx/testscript.h"
#include "com/runtime.h"
#include "registry/registry.h"
#include "win/strings.h"

// Runs an application's documents from program start to the saved window layout. AfxWinMain stores
// the arguments, sets up Qt and hands over to the application object. A path to open goes from
// CWinApp to CDocManager, which picks a template by how well it matches, and then to
// CMultiDocTemplate, which makes the document and its frame before loading the content. The
// application owns the manager and the recent file list, and the manager owns its templates, which
// have to be added before a file can be opened. Recent files and window state are kept in the
// application's profile.
IMPLEMENT_DYNAMIC(CDocTemplate, CObject)
IMPLEMENT_DYNAMIC(CMultiDocTemplate, CDocTemplate)
IMPLEMENT_DYNAMIC(CWinAppEx, CWinApp)

// ===== templates =====

CDocTemplate::CDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                           const CRuntimeClass* viewClass)
    : m_nIDResource(resourceId),
      m_pDocClass(docClass),
      m_pFrameClass(frameClass),
      m_pViewClass(viewClass)
{}

CDocTemplate::~CDocTemplate() = default;

// May be called again: a string that is already loaded is kept. This matters because
// CMultiDocTemplate loads in its constructor and the manager loads once more when the template is
// added.
void CDocTemplate::LoadTemplate()
{
    if (m_strDocStrings.IsEmpty())
        m_strDocStrings = AfxLoadString(m_nIDResource);
}

// The resource string holds fields separated by newlines, counted from 0. In "A\nB\nC", index 1
// skips one newline, starts at position 2, ends at 3 and gives "B". Too few fields return FALSE,
// but an empty field returns TRUE with empty text, so callers have to check both.
BOOL CDocTemplate::GetDocString(CString& out, DocStringIndex index) const
{
    out.Empty();
    std::u16string all(m_strDocStrings.GetString());
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t nl = all.find(u'\n', start);
        if (nl == std::u16string::npos)
            return FALSE;
        start = nl + 1;
    }
    size_t end = all.find(u'\n', start);
    out = CString(all.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start).c_str());
    return TRUE;
}

void CDocTemplate::AddDocument(CDocument* doc) { doc->m_pDocTemplate = this; }
void CDocTemplate::RemoveDocument(CDocument* doc) { doc->m_pDocTemplate = nullptr; }

// An open document with exactly this path wins, then a matching extension. Anything else is still
// a foreign attempt and not a refusal, which leaves the choice to the manager.
CDocTemplate::Confidence CDocTemplate::MatchDocType(LPCTSTR path, CDocument*& match)
{
    match = nullptr;
    for (POSITION p = GetFirstDocPosition(); p;) {
        CDocument* d = GetNextDoc(p);
        if (d->GetPathName() == path) {
            match = d;
            return yesAlreadyOpen;
        }
    }
    CString ext;
    if (GetDocString(ext, filterExt) && !ext.IsEmpty()) {
        std::u16string name(path ? path : u"");
        std::u16string e(ext.GetString());
        // The extension list may hold several, separated by ";".
        size_t start = 0;
        // With the list "*.txt;.md" and the path "/a/NOTES.TXT", the star is dropped and ".txt" is
        // compared with the last four characters, ignoring case, so it matches. Empty parts, as
        // after a trailing ";", are skipped.
        while (start <= e.size()) {
            size_t semi = e.find(u';', start);
            std::u16string one = e.substr(start, semi == std::u16string::npos ? std::u16string::npos : semi - start);
            if (!one.empty() && one[0] == u'*')
                one.erase(0, 1);
            if (!one.empty() && name.size() >= one.size() &&
                win::CompareNoCase(name.substr(name.size() - one.size()), one) == 0)
                return yesAttemptNative;
            if (semi == std::u16string::npos)
                break;
            start = semi + 1;
        }
    }
    return yesAttemptForeign;
}

CDocument* CDocTemplate::CreateNewDocument()
{
    if (!m_pDocClass)
        return nullptr;
    auto* doc = dynamic_cast<CDocument*>(m_pDocClass->CreateObject());
    // The document joins its template as soon as it exists, before it has a frame, a title or any
    // content.
    if (doc)
        AddDocument(doc);
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CFrameWnd* other)
{
    // Tells the frame which document and view class to use while LoadFrame is making its windows.
    CCreateContext ctx;
    ctx.m_pCurrentFrame = other;
    ctx.m_pCurrentDoc = doc;
    ctx.m_pNewViewClass = m_pViewClass;
    ctx.m_pNewDocTemplate = this;
    if (!m_pFrameClass)
        return nullptr;
    auto* frame = dynamic_cast<CFrameWnd*>(m_pFrameClass->CreateObject());
    if (!frame)
        return nullptr;
    // A window destroyed while it was being made would delete its frame on the way out;
    // the frame stays ours until the creation succeeded, so a failure deletes it once here.
    BOOL autoDelete = frame->m_bAutoDelete;
    frame->m_bAutoDelete = FALSE;
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &ctx)) {
        delete frame;
        return nullptr;
    }
    // From here on the frame follows its own setting again and may delete itself when its window
    // is destroyed.
    frame->m_bAutoDelete = autoDelete;
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible)
{
    frame->InitialUpdateFrame(doc, makeVisible);
}

void CDocTemplate::CloseAllDocuments(BOOL)
{
    // The pointers are collected first, because closing a document can take it out of the list and
    // leave a list position pointing at a removed entry.
    std::vector<CDocument*> docs;
    for (POSITION p = GetFirstDocPosition(); p;)
        docs.push_back(GetNextDoc(p));
    for (CDocument* d : docs)
        d->OnCloseDocument();
}

// Stops at the first document that refuses. Documents asked before it may already have been saved,
// and that is not undone.
BOOL CDocTemplate::SaveAllModified()
{
    for (POSITION p = GetFirstDocPosition(); p;)
        if (!GetNextDoc(p)->SaveModified())
            return FALSE;
    return TRUE;
}

CMultiDocTemplate::CMultiDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                                     const CRuntimeClass* viewClass)
    : CDocTemplate(resourceId, docClass, frameClass, viewClass)
{
    LoadTemplate();
}

CMultiDocTemplate::~CMultiDocTemplate()
{
    // LoadMenuW leaves its menu with the caller, so the template has to destroy it.
    if (m_hMenuShared)
        ::DestroyMenu(m_hMenuShared);
}

// One resource id names the strings, the menu and the accelerators. Handles already held are kept,
// so a second call neither loads them twice nor loses the first ones.
void CMultiDocTemplate::LoadTemplate()
{
    CDocTemplate::LoadTemplate();
    HINSTANCE inst = AfxGetResourceHandle();
    if (!m_hMenuShared)
        m_hMenuShared = ::LoadMenuW(inst, MAKEINTRESOURCE(m_nIDResource));
    if (!m_hAccelTable)
        m_hAccelTable = ::LoadAcceleratorsW(inst, MAKEINTRESOURCE(m_nIDResource));
}

POSITION CMultiDocTemplate::GetFirstDocPosition() const { return m_docList.GetHeadPosition(); }
CDocument* CMultiDocTemplate::GetNextDoc(POSITION& pos) const
{
    return static_cast<CDocument*>(m_docList.GetNext(pos));
}

void CMultiDocTemplate::AddDocument(CDocument* doc)
{
    CDocTemplate::AddDocument(doc);
    m_docList.AddTail(doc);
}

// Accepts a document that is not in the list; its template pointer is cleared either way.
void CMultiDocTemplate::RemoveDocument(CDocument* doc)
{
    if (POSITION p = m_docList.Find(doc))
        m_docList.RemoveAt(p);
    CDocTemplate::RemoveDocument(doc);
}

// The counter belongs to the template and rises with each title: a document name of "Sheet" gives
// "Sheet1", then "Sheet2". Closing a document does not free its number. Without a name in the
// strings, the titles start at "Untitled1".
void CMultiDocTemplate::SetDefaultTitle(CDocument* doc)
{
    CString name;
    if (!GetDocString(name, docName) || name.IsEmpty())
        name = u"Untitled";
    doc->SetTitle(name + CString(win::Format(u"%u", ++m_nUntitledCount).c_str()));
}

// A null path means a new document. The frame is made before the content is loaded, so the views
// already exist when the document fills itself.
CDocument* CMultiDocTemplate::OpenDocumentFile(LPCTSTR path, BOOL makeVisible)
{
    CDocument* doc = CreateNewDocument();
    if (!doc)
        return nullptr;
    BOOL autoDelete = doc->m_bAutoDelete;
    doc->m_bAutoDelete = FALSE; // a failed frame must not take the document with it
    CFrameWnd* frame = CreateNewFrame(doc, nullptr);
    doc->m_bAutoDelete = autoDelete;
    if (!frame) {
        // Automatic deletion was switched off during frame creation, so the document is still
        // there and is deleted by hand. Once a frame exists, the failures below are undone by
        // destroying the frame instead.
        delete doc;
        return nullptr;
    }
    if (!path) {
        SetDefaultTitle(doc);
        if (!doc->OnNewDocument()) {
            frame->DestroyWindow();
            return nullptr;
        }
    } else {
        CWaitCursor wait;
        if (!doc->OnOpenDocument(path)) {
            frame->DestroyWindow();
            return nullptr;
        }
        // Set after loading has succeeded, so a document that failed to load does not take on the
        // path.
        doc->SetPathName(path);
    }
    InitialUpdateFrame(frame, doc, makeVisible);
    return doc;
}

// ===== the document manager =====

CDocManager::~CDocManager()
{
    // Templates given to AddDocTemplate belong to the manager. They must come from new and must
    // not be deleted elsewhere.
    for (CDocTemplate* t : m_templateList)
        delete t;
}

void CDocManager::AddDocTemplate(CDocTemplate* tmpl)
{
    if (tmpl) {
        // The strings have to be there before MatchDocType can compare extensions.
        tmpl->LoadTemplate();
        m_templateList.push_back(tmpl);
    }
}

// A position is the template's index plus one, because a null position has to mean the end.
POSITION CDocManager::GetFirstDocTemplatePosition() const
{
    return m_templateList.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

// With two templates, position 1 returns index 0 and moves on to 2; position 2 returns index 1 and
// becomes null. Call it with a position that is not null.
CDocTemplate* CDocManager::GetNextDocTemplate(POSITION& pos) const
{
    size_t i = reinterpret_cast<uintptr_t>(pos) - 1;
    CDocTemplate* t = i < m_templateList.size() ? m_templateList[i] : nullptr;
    pos = i + 1 < m_templateList.size() ? reinterpret_cast<POSITION>(static_cast<uintptr_t>(i + 2)) : nullptr;
    return t;
}

int CDocManager::GetDocumentCount() const
{
    int n = 0;
    for (CDocTemplate* t : m_templateList)
        for (POSITION p = t->GetFirstDocPosition(); p; t->GetNextDoc(p))
            ++n;
    return n;
}

// Asks the templates in the order they were added. A file that is already open has its window
// activated and is not loaded a second time.
CDocument* CDocManager::OpenDocumentFile(LPCTSTR path, BOOL)
{
    if (m_templateList.empty()) {
        AfxMessageBox(CString(u"No document type can open ") + (path ? path : u"") + u".", MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    CDocTemplate* best = nullptr;
    CDocTemplate::Confidence bestMatch = CDocTemplate::noAttempt;
    CDocument* open = nullptr;
    for (CDocTemplate* t : m_templateList) {
        CDocument* match = nullptr;
        CDocTemplate::Confidence c = t->MatchDocType(path, match);
        // Only a strictly better match replaces the best one, so among equal templates the one
        // added first wins.
        if (c > bestMatch) {
            bestMatch = c;
            best = t;
        }
        if (c == CDocTemplate::yesAlreadyOpen) {
            open = match;
            break;
        }
    }
    if (open) {
        // Already open: its window comes to the front.
        POSITION p = open->GetFirstViewPosition();
        if (CView* v = p ? open->GetNextView(p) : nullptr)
            if (CFrameWnd* f = v->GetParentFrame())
                f->ActivateFrame();
        return open;
    }
    // No template claims the extension: the first one tries.
    if (bestMatch != CDocTemplate::yesAttemptNative)
        best = m_templateList.front();
    // best is set here: either a template matched the extension, or the front of the list, which
    // was found not to be empty, was taken.
    return best->OpenDocumentFile(path);
}

BOOL CDocManager::SaveAllModified()
{
    // The first refusal ends the round, and the remaining templates are not asked.
    for (CDocTemplate* t : m_templateList)
        if (!t->SaveAllModified())
            return FALSE;
    return TRUE;
}

void CDocManager::CloseAllDocuments(BOOL endSession)
{
    for (CDocTemplate* t : m_templateList)
        t->CloseAllDocuments(endSession);
}

// ===== the application's documents =====

namespace afx::detail {

// Deleting the manager also deletes its templates. The pointers are cleared because the CWinApp
// methods test them for null and then do nothing or return a default.
void ReleaseDocuments(CWinApp* app)
{
    delete app->m_pDocManager;
    app->m_pDocManager = nullptr;
    delete app->m_pRecentFileList;
    app->m_pRecentFileList = nullptr;
}

} // namespace afx::detail

// One handler serves the sixteen recent file ids. Only the first id has an update handler, since
// UpdateMenu rebuilds the whole group from that item.
BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND_EX_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE16, &CWinApp::OnOpenRecentFile)
ON_UPDATE_COMMAND_UI(ID_FILE_MRU_FILE1, &CWinApp::OnUpdateRecentFileMenu)
ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
END_MESSAGE_MAP()

void CWinApp::AddDocTemplate(CDocTemplate* tmpl)
{
    // The manager is made on first use, so an application without documents has none. That is why
    // the other methods check for it.
    if (!m_pDocManager)
        m_pDocManager = new CDocManager;
    m_pDocManager->AddDocTemplate(tmpl);
}

POSITION CWinApp::GetFirstDocTemplatePosition() const
{
    return m_pDocManager ? m_pDocManager->GetFirstDocTemplatePosition() : nullptr;
}

CDocTemplate* CWinApp::GetNextDocTemplate(POSITION& pos) const
{
    return m_pDocManager ? m_pDocManager->GetNextDocTemplate(pos) : nullptr;
}

CDocument* CWinApp::OpenDocumentFile(LPCTSTR path)
{
    // Made even without templates, so that the user gets the manager's message that no document
    // type can open the file.
    if (!m_pDocManager)
        m_pDocManager = new CDocManager;
    return m_pDocManager->OpenDocumentFile(path);
}

void CWinApp::AddToRecentFileList(LPCTSTR path)
{
    // Does nothing until LoadStdProfileSettings has made the list. Each addition is written out at
    // once and does not wait for a regular exit.
    if (m_pRecentFileList && path && *path) {
        m_pRecentFileList->Add(path);
        m_pRecentFileList->WriteList();
    }
}

// Replaces any earlier list. A maximum of 0 leaves the application without one, and larger values
// are capped at 16, the number of menu ids set aside for it.
void CWinApp::LoadStdProfileSettings(UINT maxMRU)
{
    delete m_pRecentFileList;
    m_pRecentFileList = nullptr;
    if (maxMRU == 0)
        return;
    m_pRecentFileList = new CRecentFileList(0, u"Recent File List", u"File%d", static_cast<int>(std::min(maxMRU, 16u)));
    m_pRecentFileList->ReadList();
}

// Without a manager there is nothing unsaved, which counts as success.
BOOL CWinApp::SaveAllModified() { return m_pDocManager ? m_pDocManager->SaveAllModified() : TRUE; }

void CWinApp::CloseAllDocuments(BOOL endSession)
{
    if (m_pDocManager)
        m_pDocManager->CloseAllDocuments(endSession);
}

// Uses the first template added, without asking. The null path makes OpenDocumentFile start a new
// document.
void CWinApp::OnFileNew()
{
    if (m_pDocManager && !m_pDocManager->m_templateList.empty())
        m_pDocManager->m_templateList.front()->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen()
{
    afx::FileDialogRequest r;
    r.open = true;
    r.mustExist = true;
    // Several files may be chosen. They are opened in turn, and one that fails does not stop the
    // others.
    if (afx::ModalService::ShowFileDialog(r) == IDOK)
        for (auto& p : r.chosen)
            OpenDocumentFile(p.c_str());
}

// The distance from the first id is the list index, matching how UpdateMenu numbers the items.
// FALSE tells command routing that the command was not handled here.
BOOL CWinApp::OnOpenRecentFile(UINT id)
{
    if (!m_pRecentFileList)
        return FALSE;
    int i = static_cast<int>(id - ID_FILE_MRU_FILE1);
    if (i < 0 || i >= m_pRecentFileList->GetSize() || (*m_pRecentFileList)[i].IsEmpty())
        return FALSE;
    // A copy, because a reference into the list might not survive changes made to the list while
    // the file is opened.
    CString path = (*m_pRecentFileList)[i];
    if (!OpenDocumentFile(path)) {
        // A file that cannot be opened any more leaves the list.
        m_pRecentFileList->Remove(i);
        m_pRecentFileList->WriteList();
    }
    return TRUE;
}

void CWinApp::OnUpdateRecentFileMenu(CCmdUI* cmdUI)
{
    if (m_pRecentFileList)
        m_pRecentFileList->UpdateMenu(cmdUI);
    else
        cmdUI->Enable(FALSE);
}

void CWinApp::OnAppExit()
{
    // Goes through the main window's WM_CLOSE so that its close handling runs, as when the user
    // closes it. Without a window the loop is told to quit directly.
    if (m_pMainWnd && m_pMainWnd->m_hWnd)
        m_pMainWnd->SendMessage(WM_CLOSE);
    else
        ::PostQuitMessage(0);
}

// ===== recent files =====

CRecentFileList::CRecentFileList(UINT start, LPCTSTR section, LPCTSTR entryFormat, int size, int maxDisplayLength)
    : m_nSize(std::clamp(size, 1, 16)),
      m_nStart(start),
      m_strSectionName(section),
      m_strEntryFormat(entryFormat),
      m_nMaxDisplayLength(maxDisplayLength)
{}

// Keeps the newest path first and without duplicates. With room for three, adding b to a, b, c
// gives b, a, c; adding d then gives d, b, a and c drops out. Paths are compared as stored.
void CRecentFileList::Add(LPCTSTR path)
{
    if (!path || !*path)
        return;
    // Copied before the erase, since the pointer passed in may belong to an entry of this list.
    CString p(path);
    std::erase_if(m_arrNames, [&](const CString& n) { return n == p; });
    m_arrNames.insert(m_arrNames.begin(), p);
    if (static_cast<int>(m_arrNames.size()) > m_nSize)
        m_arrNames.resize(static_cast<size_t>(m_nSize));
}

void CRecentFileList::Remove(int index)
{
    if (index >= 0 && index < GetSize())
        m_arrNames.erase(m_arrNames.begin() + index);
}

BOOL CRecentFileList::GetDisplayName(CString& out, int index, LPCTSTR, int, BOOL atLeastName) const
{
    out.Empty();
    if (index < 0 || index >= GetSize() || m_arrNames[static_cast<size_t>(index)].IsEmpty())
        return FALSE;
    std::u16string p(m_arrNames[static_cast<size_t>(index)].GetString());
    // Cuts the folder: "/home/u/x.txt" becomes "x.txt". A path that ends in a slash is kept whole,
    // as nothing would be left of it.
    if (atLeastName) {
        size_t slash = p.rfind(u'/');
        if (slash != std::u16string::npos && slash + 1 < p.size())
            p = p.substr(slash + 1);
    }
    out = CString(p.c_str());
    return TRUE;
}

void CRecentFileList::UpdateMenu(CCmdUI* cmdUI)
{
    CMenu* menu = cmdUI->m_pMenu;
    // Without a menu there is nothing to rebuild, so the item is just enabled or disabled.
    if (!menu) {
        cmdUI->Enable(GetSize() > 0);
        return;
    }
    // The first item stands for the list: it is replaced by one item per entry.
    UINT first = cmdUI->m_nIndex;
    // Clears what an earlier update inserted; otherwise the items would pile up. The first id is
    // left out because that item is removed by position below.
    for (UINT id = ID_FILE_MRU_FILE1 + 1; id <= ID_FILE_MRU_FILE16; ++id)
        menu->DeleteMenu(id, MF_BYCOMMAND);
    if (GetSize() == 0) {
        CString empty = u"Recent File";
        menu->RemoveMenu(first, MF_BYPOSITION);
        // The grey placeholder keeps the first id, so a later update finds the place of the list
        // again.
        menu->InsertMenu(first, MF_BYPOSITION | MF_GRAYED, ID_FILE_MRU_FILE1, empty);
        return;
    }
    menu->RemoveMenu(first, MF_BYPOSITION);
    for (int i = 0; i < GetSize(); ++i) {
        CString name;
        if (!GetDisplayName(name, i, nullptr, 0))
            continue;
        // A literal "&" in a name is doubled so it does not become a mnemonic.
        name.Replace(u"&", u"&&");
        // The digit is the mnemonic, so the tenth entry gets 0 and the eleventh 1 again. The third
        // entry "a&b.txt" becomes "&3 a&&b.txt".
        CString text = CString(win::Format(u"&%d ", (i + 1) % 10).c_str()) + name;
        // Position and id both rise with the index, which is what lets OnOpenRecentFile get from
        // the id back to the entry.
        menu->InsertMenu(first + static_cast<UINT>(i), MF_BYPOSITION, ID_FILE_MRU_FILE1 + static_cast<UINT>(i), text);
    }
}

// Rebuilds the list from the profile in stored order. Skipped entries leave no gap, so the list
// can be shorter than the number of stored values.
void CRecentFileList::ReadList()
{
    m_arrNames.clear();
    CWinApp* app = AfxGetApp();
    if (!app)
        return;
    for (int i = 0; i < m_nSize; ++i) {
        // Stored names count from 1: with the format "File%d", index 0 is "File1".
        CString entry(win::Format(m_strEntryFormat.GetString(), i + 1).c_str());
        CString v = app->GetProfileString(m_strSectionName, entry, u"");
        if (v.IsEmpty() || v.GetLength() > 4096)
            continue;
        // Only existing regular files stay; a missing one is left out.
        std::string u8 = win::Utf16ToUtf8(v.GetString());
        struct stat st {};
        // The path has to be absolute, because a relative one would mean a different file whenever
        // the working folder changes.
        if (u8.empty() || u8[0] != '/' || ::stat(u8.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (std::find(m_arrNames.begin(), m_arrNames.end(), v) == m_arrNames.end())
            m_arrNames.push_back(v);
    }
}

void CRecentFileList::WriteList()
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return;
    // Goes through the full capacity and not just the entries in use. With room for four and two
    // names, the last two slots are written as null, which removes values left from a longer list.
    for (int i = 0; i < m_nSize; ++i) {
        CString entry(win::Format(m_strEntryFormat.GetString(), i + 1).c_str());
        app->WriteProfileString(m_strSectionName, entry,
                                i < GetSize() ? m_arrNames[static_cast<size_t>(i)].GetString() : nullptr);
    }
}

// ===== the command line =====

void CCommandLineInfo::ParseParam(const char16_t* param, BOOL flag, BOOL)
{
    // The first error stays, and later parameters are ignored.
    if (!m_strError.IsEmpty())
        return;
    if (flag) {
        m_strError = CString(u"Unknown option: -") + param;
        return;
    }
    // The first file turns the command into FileOpen and becomes the single file name; m_files
    // collects this one and the later ones.
    if (m_files.empty()) {
        m_strFileName = param;
        m_nShellCommand = FileOpen;
    }
    m_files.emplace_back(param);
}

namespace afx {
namespace {
std::vector<std::string>& Args()
{
    // A static inside the function is built on first use, so it is ready whatever the order in
    // which other global objects are constructed.
    static std::vector<std::string> a;
    return a;
}
} // namespace
const std::vector<std::string>& CommandLineArguments() { return Args(); }
void SetCommandLineArguments(std::vector<std::string> args) { Args() = std::move(args); }
} // namespace afx

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    const auto& args = afx::CommandLineArguments();
    bool options = true;
    // Argument 0 is the program name. For "-x -- -a.txt", x is passed on as an option, "--" is
    // dropped, and "-a.txt" is then taken as a file name.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        BOOL last = i + 1 == args.size();
        // Only "-" starts an option (absolute paths begin with "/"); "--" ends them.
        if (options && a == "--") {
            options = false;
            continue;
        }
        // The error is recorded here because the name cannot be converted. An error that is
        // already set is not overwritten.
        if (!win::IsValidUtf8(a)) {
            if (info.m_strError.IsEmpty())
                info.m_strError = u"A file name on the command line is not valid UTF-8.";
            continue;
        }
        // A lone "-" has no option name after it and is treated as a file name.
        if (options && a.size() > 1 && a[0] == '-') {
            info.ParseParam(win::Utf8ToUtf16(a.substr(1)).c_str(), TRUE, last);
            continue;
        }
        std::string path = a;
        if (!path.empty() && path[0] != '/') {
            // Relative names are taken from the working folder.
            char cwd[4096];
            // In /home/u, "a.txt" becomes "/home/u/a.txt". The parts are simply joined, so "../a"
            // keeps its dots. If the folder cannot be determined, the name stays relative.
            if (::getcwd(cwd, sizeof cwd))
                path = std::string(cwd) + "/" + path;
        }
        info.ParseParam(win::Utf8ToUtf16(path).c_str(), FALSE, last);
    }
}

// Shows a parsing error before anything is opened. FALSE means that something asked for could not
// be done; commands without a case here count as done.
BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    if (!info.m_strError.IsEmpty()) {
        AfxMessageBox(info.m_strError, MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        // The command is routed first, so that a handler in the application's message map takes
        // precedence over the built-in one.
        if (!OnCmdMsg(ID_FILE_NEW, CN_COMMAND, nullptr, nullptr))
            OnFileNew();
        return TRUE;
    case CCommandLineInfo::FileOpen:
        // Files are checked and opened one at a time. The first problem ends the loop, but
        // documents opened before it stay open.
        for (const CString& f : info.m_files) {
            std::string u8 = win::Utf16ToUtf8(f.GetString());
            struct stat st {};
            CString problem;
            if (::stat(u8.c_str(), &st) != 0)
                problem = CString(u"The file ") + f + u" cannot be found.";
            else if (S_ISDIR(st.st_mode))
                problem = f + u" is a folder, not a file.";
            else if (::access(u8.c_str(), R_OK) != 0)
                problem = CString(u"The file ") + f + u" cannot be read.";
            if (!problem.IsEmpty()) {
                AfxMessageBox(problem, MB_OK | MB_ICONSTOP);
                return FALSE;
            }
            if (!OpenDocumentFile(f))
                return FALSE;
        }
        return TRUE;
    default: return TRUE;
    }
}

// ===== the extended application =====

CWinAppEx::CWinAppEx(BOOL) : CWinApp(nullptr) {}
CWinAppEx::~CWinAppEx() = default;

BOOL CWinAppEx::InitInstance() { return CWinApp::InitInstance(); }
int CWinAppEx::ExitInstance() { return CWinApp::ExitInstance(); }

void CWinAppEx::SetRegistryBase(LPCTSTR section) { m_strRegSection = section ? section : u""; }

// TRUE means that a stored state was found, parsed and applied. PreLoadState and LoadCustomState
// run in either case, so custom state does not depend on the window layout being there.
BOOL CWinAppEx::LoadState(CFrameWnd* frame, LPCTSTR name)
{
    PreLoadState();
    BYTE* data = nullptr;
    UINT bytes = 0;
    CString section = m_strRegSection.IsEmpty() ? CString(u"Workspace") : m_strRegSection;
    BOOL ok = FALSE;
    if (GetProfileBinary(section, name ? name : u"State", &data, &bytes)) {
        afx::WorkspaceState state;
        // Parsing comes before Apply and does not get the frame, so data that cannot be parsed
        // leaves the windows as they are.
        if (state.Parse(data, bytes))
            ok = state.Apply(frame) ? TRUE : FALSE;
        // GetProfileBinary allocates the buffer when it succeeds, and the caller has to free it.
        delete[] data;
    }
    LoadCustomState();
    return ok;
}

BOOL CWinAppEx::SaveState(CFrameWnd* frame, LPCTSTR name)
{
    if (!m_bSaveState || !frame)
        return FALSE;
    std::vector<uint8_t> bytes = afx::WorkspaceState::Capture(frame).Serialize();
    // The section and default name must stay the same as in LoadState and CleanState, or the
    // stored state would not be found again.
    CString section = m_strRegSection.IsEmpty() ? CString(u"Workspace") : m_strRegSection;
    BOOL ok = WriteProfileBinary(section, name ? name : u"State", bytes.data(), static_cast<UINT>(bytes.size()));
    // Runs even if writing the layout failed; the returned value speaks for the layout alone.
    SaveCustomState();
    return ok;
}

BOOL CWinAppEx::CleanState(LPCTSTR name)
{
    CString section = m_strRegSection.IsEmpty() ? CString(u"Workspace") : m_strRegSection;
    HKEY key = nullptr;
    // If the key cannot be opened there is nothing to remove, and this counts as success.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProfileKeyPath(section), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return TRUE;
    RegDeleteValueW(key, name ? name : u"State");
    RegCloseKey(key);
    return TRUE;
}

BOOL AfxOleInit() { return SUCCEEDED(CoInitialize(nullptr)) || true; }
void AfxEnableControlContainer() {}
COleMessageFilter* AfxOleGetMessageFilter()
{
    // One object shared by all callers, who must not delete it.
    static COleMessageFilter filter;
    return &filter;
}
void AfxInitRichEdit2() {}

// ===== idle and activity =====

namespace afx::detail {

namespace {
// Set by the event filter and cleared by TakeActivity, so it says whether anything relevant
// happened since the last call.
std::atomic<bool> g_activity{false};

class ActivityWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Clicks, keys, timers, focus and the like count as activity. Mouse moves and paint events
        // do not, so they do not set the flag.
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Timer:
        case QEvent::WindowActivate:
        case QEvent::FocusIn:
        case QEvent::Close:
        case QEvent::Drop: g_activity = true; break;
        default: break;
        }
        // The filter only watches. Returning true would stop the event from reaching its receiver.
        return false;
    }
};
} // namespace

void WatchActivity()
{
    static ActivityWatch* watch = nullptr;
    // Does nothing before the Qt application object exists, and a later call can still install the
    // filter. Once it is installed, further calls change nothing.
    if (!watch && QCoreApplication::instance()) {
        watch = new ActivityWatch;
        QCoreApplication::instance()->installEventFilter(watch);
    }
}

// Reads and clears in one step, so an event that arrives between the two cannot be lost.
bool TakeActivity() { return g_activity.exchange(false); }

void IdleUpdateFrame(CWnd* mainWnd)
{
    // A frame has its own idle update; for any other main window, such as a dialog, the controls
    // are updated directly. The window must not be null.
    if (auto* f = dynamic_cast<CFrameWnd*>(mainWnd))
        f->OnIdleUpdateCmdUI();
    else
        mainWnd->UpdateDialogControls(mainWnd, FALSE);
}

} // namespace afx::detail

// ===== the program's entry =====

int AfxWinMain(int argc, char** argv)
{
    // Copied before QApplication is made, since Qt removes the options it recognises from argv.
    std::vector<std::string> args(argv, argv + argc);
    afx::SetCommandLineArguments(args);
    QApplication qapp(argc, argv);
    // Otherwise Qt could end its event loop as soon as the last visible window closes, while the
    // application is meant to run until it quits by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    afx::detail::ScriptBegin();
    if (!app->InitInstance()) {
        // Windows made before the stop go with the application.
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        // A stop during start-up must not look like success to the calling process, so an exit
        // code of 0 becomes 1.
        int code = app->ExitInstance();
        return afx::detail::ScriptFinish(code ? code : 1);
    }
    afx::detail::ScriptRun();
    return afx::detail::ScriptFinish(app->Run());
}
