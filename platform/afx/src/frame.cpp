// Frames, MDI, documents, views and templates: the widgets they live in and the
// routing of commands between them.
#include "afx/afxbars.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QThread>
#include <QVBoxLayout>

#include "afx/qtbridge.h"
#include "window_impl.h"

// Builds MFC-style frames, MDI windows, documents and views on Qt widgets. Each frame window hosts
// a QMainWindow, whose central widget is a view or, in an MDI frame, a QMdiArea holding the child
// frames. Creating a frame creates its view, and the view joins the document found in the creation
// context. Commands run from the frame to the active view, its document and the document's
// template, then back to the frame and at last the application. Closing runs the other way: the
// document may refuse, then its frames are destroyed and their views leave its list.
IMPLEMENT_DYNAMIC(CDocument, CObject)
IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)
IMPLEMENT_DYNAMIC(CMDIFrameWnd, CFrameWnd)
IMPLEMENT_DYNCREATE(CMDIChildWnd, CFrameWnd)

namespace afx::detail {

QMenu* ToQMenu(HMENU h, QWidget* parent);

namespace {

// A widget that fills its parent window's widget (the frame's QMainWindow, the MDI
// client's area).
void Fill(QWidget* host, QWidget* child)
{
    // The layout keeps the child at the host's full size through later resizes, and adding the
    // child also makes the host its Qt parent.
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}

LRESULT CALLBACK FrameClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// A child frame's tab or title-bar close becomes WM_CLOSE, which the frame may refuse.
class CloseForwarder : public QObject {
public:
    // The filter is parented to the object it is handed, so it is freed together with it and needs
    // no other owner.
    CloseForwarder(QObject* parent, HWND hwnd) : QObject(parent), hwnd_(hwnd) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::Close)
            return false;
        // Ignoring the event and returning true stops Qt's own close here. The message is posted,
        // not sent, so the frame is not torn down while Qt is still delivering this event to its
        // sub-window.
        e->ignore();
        if (IsWindow(hwnd_))
            PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        return true;
    }

private:
    HWND hwnd_;
};

} // namespace

// Lets code outside the unnamed namespace create the filter. The caller still has to install it on
// the object to watch.
QObject* MakeCloseForwarder(QObject* parent, HWND hwnd) { return new CloseForwarder(parent, hwnd); }

// The framework's window class for frames, views and the MDI client.
LPCTSTR FrameClass()
{
    // Both classes are registered on the first call. CMDIFrameWnd::OnCreateClient relies on this
    // and calls the function for that effect alone, without using the returned name.
    static bool done = false;
    if (!done) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &FrameClassProc;
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = u"AfxFrameOrView";
        RegisterClassW(&wc);
        // The same structure serves the second class; just the name and the background brush
        // differ.
        wc.lpszClassName = u"AfxMDIClient";
        wc.hbrBackground = GetSysColorBrush(COLOR_APPWORKSPACE);
        RegisterClassW(&wc);
        done = true;
    }
    return u"AfxFrameOrView";
}

} // namespace afx::detail

using afx::detail::FrameClass;

// ===== documents =====

BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
ON_COMMAND(ID_FILE_CLOSE, &CDocument::OnFileClose)
ON_COMMAND(ID_FILE_SAVE, &CDocument::OnFileSave)
ON_COMMAND(ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs)
END_MESSAGE_MAP()

CDocument::CDocument() = default;

// Clearing the back pointers keeps a surviving view's destructor from calling RemoveView on a dead
// document.
CDocument::~CDocument()
{
    // Views that outlive their document (a frame torn down later) forget it.
    for (POSITION p = m_viewList.GetHeadPosition(); p;)
        static_cast<CView*>(m_viewList.GetNext(p))->m_pDocument = nullptr;
    if (m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(this);
}

// The contents go first and the flag is cleared last, so an override of DeleteContents that marks
// the document changed does not leave a new document modified.
BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The base version ignores the path and reads nothing. A derived class loads the file and can call
// this first to start from an empty, unmodified document.
BOOL CDocument::OnOpenDocument(LPCTSTR)
{
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Writing the data is up to an override. Its FALSE makes DoSave stop before the new path is taken
// over.
BOOL CDocument::OnSaveDocument(LPCTSTR)
{
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Ends the document together with every frame that shows it. It does not ask about changes, so
// callers do that first through SaveModified or CanCloseFrame. With m_bAutoDelete set the object
// is gone on return.
void CDocument::OnCloseDocument()
{
    // Closing the frames destroys their views, which leave the list.
    BOOL autoDelete = m_bAutoDelete;
    // Each dying view calls RemoveView, and the last one leaves the list empty. With the flag
    // still set, OnChangedViewList would then start this method again and delete the document in
    // the middle of the loop below.
    m_bAutoDelete = FALSE;
    // The frames are gathered before any is destroyed, because destroying one removes views from
    // the list being walked. The search keeps a frame with several views from being destroyed
    // twice.
    std::vector<CFrameWnd*> frames;
    for (POSITION p = m_viewList.GetHeadPosition(); p;) {
        CView* v = static_cast<CView*>(m_viewList.GetNext(p));
        if (CFrameWnd* f = v->GetParentFrame(); f && std::find(frames.begin(), frames.end(), f) == frames.end())
            frames.push_back(f);
    }
    for (CFrameWnd* f : frames) {
        PreCloseFrame(f);
        f->DestroyWindow();
    }
    m_bAutoDelete = autoDelete;
    DeleteContents();
    if (m_bAutoDelete)
        delete this;
}

// TRUE means the caller may go on, FALSE that it must stop. A cancelled or failed save counts as
// FALSE, so choosing Yes and then cancelling the file dialog also keeps the document open.
BOOL CDocument::SaveModified()
{
    if (!IsModified())
        return TRUE;
    CString name = m_strPathName.IsEmpty() ? m_strTitle : m_strPathName;
    CString prompt;
    AfxFormatString1(prompt, AFX_IDP_ASK_TO_SAVE, name);
    // Covers a program whose resources lack the prompt string, so the question is never an empty
    // box.
    if (prompt.IsEmpty())
        prompt = CString(u"Save changes to ") + name + u"?";
    switch (AfxMessageBox(prompt, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL: return FALSE;
    case IDYES: return DoFileSave();
    // No continues without saving and leaves the modified flag as it was.
    default: return TRUE;
    }
}

// Asks the user just when the frame is the last one showing the document. With views in frames A
// and B, closing A returns TRUE at once, and closing B afterwards leads to SaveModified.
BOOL CDocument::CanCloseFrame(CFrameWnd* frame)
{
    // Another frame still shows the document: closing this one loses nothing.
    for (POSITION p = m_viewList.GetHeadPosition(); p;) {
        CView* v = static_cast<CView*>(m_viewList.GetNext(p));
        if (v->GetParentFrame() != frame)
            return TRUE;
    }
    return SaveModified();
}

void CDocument::SetTitle(LPCTSTR title)
{
    m_strTitle = title ? title : u"";
    UpdateFrameTitles();
}

// Titles are refreshed just when the flag changes between zero and non-zero, so marking the
// document on every keystroke costs nothing after the first. Going from 1 to 2 is no change.
void CDocument::SetModifiedFlag(BOOL modified)
{
    BOOL was = m_bModified;
    m_bModified = modified;
    if ((was != FALSE) != (modified != FALSE))
        UpdateFrameTitles();
}

// The star marks unsaved changes: "report" shows as "report*" until the flag is cleared.
CString CDocument::GetFrameTitle() { return IsModified() ? m_strTitle + u"*" : m_strTitle; }

// A frame holding several views of the document is updated once per view, which repeats work but
// gives the same title.
void CDocument::UpdateFrameTitles()
{
    // Windows belong to the UI thread; a flag set elsewhere shows at the next title update.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    for (POSITION p = m_viewList.GetHeadPosition(); p;) {
        CView* v = static_cast<CView*>(m_viewList.GetNext(p));
        if (CFrameWnd* f = v->GetParentFrame())
            f->OnUpdateFrameTitle(TRUE);
    }
}

// The title becomes the part after the last slash: "/home/docs/report.txt" gives "report.txt", and
// a path without a slash is used whole. A null path clears the stored path and the title.
void CDocument::SetPathName(LPCTSTR path, BOOL addToMRU)
{
    m_strPathName = path ? path : u"";
    std::u16string p(m_strPathName.GetString());
    size_t slash = p.rfind(u'/');
    SetTitle(CString(slash == std::u16string::npos ? p.c_str() : p.c_str() + slash + 1));
    if (addToMRU && AfxGetApp())
        AfxGetApp()->AddToRecentFileList(m_strPathName);
}

// A document that deletes itself goes away with its last view. After a call that emptied the list,
// the document may no longer exist.
void CDocument::OnChangedViewList()
{
    if (m_viewList.IsEmpty() && m_bAutoDelete)
        OnCloseDocument();
}

// FALSE covers both a cancelled dialog and a failed write. SaveModified hands it on, and that is
// what stops a close.
BOOL CDocument::DoSave(LPCTSTR path, BOOL replace)
{
    CString target = path ? CString(path) : m_strPathName;
    if (target.IsEmpty()) {
        afx::FileDialogRequest r;
        r.open = false;
        r.overwritePrompt = true;
        r.fileName = m_strTitle.GetString();
        // An accepted dialog without a chosen file is treated like a cancelled one.
        if (afx::ModalService::ShowFileDialog(r) != IDOK || r.chosen.empty())
            return FALSE;
        target = r.chosen.front().c_str();
    }
    if (!OnSaveDocument(target))
        return FALSE;
    // The path and title change after the write succeeded, so a failed save leaves the document
    // under its old name. With replace off, the data goes to the target and the document keeps its
    // own path.
    if (replace)
        SetPathName(target);
    return TRUE;
}

BOOL CDocument::DoFileSave() { return DoSave(m_strPathName.IsEmpty() ? nullptr : m_strPathName.GetString()); }

// The sender is skipped because it has already shown its own change. A null sender updates every
// view.
void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject)
{
    for (POSITION p = m_viewList.GetHeadPosition(); p;) {
        CView* v = static_cast<CView*>(m_viewList.GetNext(p));
        if (v != sender)
            v->OnUpdate(sender, hint, hintObject);
    }
}

POSITION CDocument::GetFirstViewPosition() const { return m_viewList.GetHeadPosition(); }
// Moves pos on to the next entry, or to null after the last view, so pos must be non-null on
// entry.
CView* CDocument::GetNextView(POSITION& pos) const { return static_cast<CView*>(m_viewList.GetNext(pos)); }

// A null view or one already listed is ignored, so the list holds each view once. The list and the
// view's back pointer are set together here and cleared together in RemoveView.
void CDocument::AddView(CView* view)
{
    if (!view || m_viewList.Find(view))
        return;
    m_viewList.AddTail(view);
    view->m_pDocument = this;
    OnChangedViewList();
}

void CDocument::RemoveView(CView* view)
{
    if (POSITION p = m_viewList.Find(view)) {
        m_viewList.RemoveAt(p);
        // Cleared before the notification, which may delete the document when this was its last
        // view.
        view->m_pDocument = nullptr;
        OnChangedViewList();
    }
}

BOOL CDocument::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo)
{
    // The document's own handlers win over its template's.
    if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    return m_pDocTemplate ? m_pDocTemplate->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) : FALSE;
}

void CDocument::OnFileClose()
{
    if (!SaveModified())
        return;
    // Must stay the last step, since the document may have deleted itself.
    OnCloseDocument();
}

void CDocument::OnFileSave() { DoFileSave(); }
void CDocument::OnFileSaveAs() { DoSave(nullptr); }

// ===== views =====

BEGIN_MESSAGE_MAP(CView, CWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_PAINT()
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

CView::~CView()
{
    // Leaving the list may close and delete an auto-deleting document, so the pointer must not be
    // used after this call.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

// Walks up the window parents to the nearest frame and passes over windows without a frame object,
// such as the MDI client. A view in an MDI child therefore gets the child frame, not the main one.
CFrameWnd* CView::GetParentFrame() const
{
    for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h)) {
        CWnd* w = CWnd::FromHandlePermanent(h);
        if (w && w->IsKindOf(RUNTIME_CLASS(CFrameWnd)))
            return static_cast<CFrameWnd*>(w);
    }
    return nullptr;
}

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

// Focus is taken just by the view being activated. This sends OnSetFocus back to the view, which
// stops there because SetActiveView stored the new view before notifying.
void CView::OnActivateView(BOOL activate, CView* activateView, CView*)
{
    if (activate && activateView == this && ::IsWindow(m_hWnd))
        ::SetFocus(m_hWnd);
}

// The view hands on what it does not handle to its document, which in turn tries its template.
BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo)
{
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    return m_pDocument ? m_pDocument->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) : FALSE;
}

BOOL CView::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                   void* context)
{
    // A null or empty class name selects the framework's own class; CFrameWnd::CreateView depends
    // on this. WS_CHILD is forced, as a view lives inside another window.
    return CreateEx(0, className && *className ? className : FrameClass(), windowName, style | WS_CHILD, rect, parent,
                    id, context);
}

int CView::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    // The creation context travels through CreateEx as the create parameter. This is where a new
    // view meets its document; without a context the view stays unattached.
    auto* ctx = cs ? static_cast<CCreateContext*>(cs->lpCreateParams) : nullptr;
    if (ctx && ctx->m_pCurrentDoc)
        ctx->m_pCurrentDoc->AddView(this);
    return 0;
}

void CView::OnDestroy()
{
    // The frame must drop its pointer before the view is deleted, or command routing and focus
    // would reach a dead object. No notification is sent, as the view is already going.
    if (CFrameWnd* f = GetParentFrame(); f && f->GetActiveView() == this)
        f->SetActiveView(nullptr, FALSE);
    CWnd::OnDestroy();
}

void CView::OnPaint()
{
    CPaintDC dc(this);
    OnDraw(&dc);
}

// Clicking into a view makes it the active one, so commands then go to it first. The comparison
// ends the round trip with OnActivateView.
void CView::OnSetFocus(CWnd*)
{
    if (CFrameWnd* f = GetParentFrame(); f && f->GetActiveView() != this)
        f->SetActiveView(this);
}

void CView::PostNcDestroy()
{
    // Views are made by the framework with new; the window's end is theirs.
    delete this;
}

// ===== frames =====

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_WM_SIZE()
ON_WM_SETFOCUS()
ON_MESSAGE(WM_SETMESSAGESTRING, &CFrameWnd::OnSetMessageString)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;

// OnDestroy has normally let the bars go already, and the second call then finds an empty list.
// Just the menu this frame loaded is destroyed; the shared menu of a document template is not.
CFrameWnd::~CFrameWnd()
{
    ReleaseBars();
    if (m_hMenuDefault)
        ::DestroyMenu(m_hMenuDefault);
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs)
{
    if (!cs.lpszClass)
        cs.lpszClass = FrameClass();
    return TRUE;
}

// Tests the runtime class, so classes derived from CMDIChildWnd count as children too.
BOOL CFrameWnd::IsMDIChild() const { return IsKindOf(RUNTIME_CLASS(CMDIChildWnd)); }

// Loads the title, menu and accelerators that share one resource id, then creates the window
// hidden; ActivateFrame shows it later. PreCreateWindow may change the default position and size
// or refuse with FALSE.
BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context)
{
    m_nIDHelp = resourceId;
    HINSTANCE inst = AfxGetResourceHandle();
    // A title set beforehand is kept. Otherwise the string's first line is taken: "Editor\nText"
    // gives "Editor".
    if (m_strTitle.IsEmpty()) {
        CString title = AfxLoadString(resourceId);
        int nl = title.Find(u'\n');
        m_strTitle = nl >= 0 ? title.Left(nl) : title;
    }
    if (!IsMDIChild()) {
        m_hMenuDefault = ::LoadMenuW(inst, MAKEINTRESOURCE(resourceId));
        m_hAccelTable = ::LoadAcceleratorsW(inst, MAKEINTRESOURCE(resourceId));
    }
    CREATESTRUCT cs{};
    // The FWS bits are framework flags, not window styles, so they are masked out here. The full
    // value is kept in m_styleFlags, where OnUpdateFrameTitle looks for FWS_ADDTOTITLE.
    cs.style = static_cast<LONG>(style & ~(FWS_ADDTOTITLE | FWS_PREFIXTITLE | FWS_SNAPTOBARS));
    cs.lpszName = m_strTitle;
    cs.lpCreateParams = context;
    cs.x = 40;
    cs.y = 40;
    cs.cx = 960;
    cs.cy = 640;
    cs.hwndParent = parent ? parent->m_hWnd : nullptr;
    if (!PreCreateWindow(cs))
        return FALSE;
    m_styleFlags = style;
    if (!CreateEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style) & ~WS_VISIBLE,
                  CRect(cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy), parent, 0, context))
        return FALSE;
    // Has to follow CreateEx: the menu bar belongs to the QMainWindow made in OnCreate, and
    // SetMenu fills nothing without it.
    if (m_hMenuDefault)
        SetMenu(m_hMenuDefault);
    return TRUE;
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    QWidget* host = afx::WidgetOf(m_hWnd);
    if (!host)
        return -1;
    // Made before OnCreateClient, which needs it to place the central widget. Returning -1 from
    // any step makes the window's creation fail.
    m_mainWindow = new QMainWindow(host, Qt::Widget);
    // QMainWindow makes itself a window whatever it is given; inside the frame's own
    // widget it is a plain child, shown with it.
    m_mainWindow->setWindowFlags(Qt::Widget);
    m_mainWindow->show();
    m_mainWindow->setObjectName(QStringLiteral("frame"));
    m_mainWindow->setDockNestingEnabled(true);
    m_mainWindow->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                                 QMainWindow::AllowTabbedDocks);
    afx::detail::Fill(host, m_mainWindow);
    auto* ctx = cs ? static_cast<CCreateContext*>(cs->lpCreateParams) : nullptr;
    if (!OnCreateClient(cs, ctx))
        return -1;
    return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* context)
{
    if (context && context->m_pNewViewClass)
        return CreateView(context) != nullptr;
    return TRUE;
}

// Needs a context with a view class, which OnCreateClient checks. The object is made from its
// runtime class, and one that is not a window is deleted again.
CWnd* CFrameWnd::CreateView(CCreateContext* context, UINT id)
{
    CObject* obj = context->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CWnd*>(obj);
    if (!view) {
        delete obj;
        return nullptr;
    }
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 100), this, id, context)) {
        // A view that failed to create deleted itself in PostNcDestroy if it had a window.
        return nullptr;
    }
    // The QMainWindow takes the view's widget over and sizes it to the space the docked bars leave
    // free.
    if (QWidget* w = afx::WidgetOf(view->m_hWnd))
        m_mainWindow->setCentralWidget(w);
    return view;
}

// The new view is stored before either one is told, so a handler that asks the frame sees the new
// state and a nested call with the same view returns at once. The old view is told first.
void CFrameWnd::SetActiveView(CView* view, BOOL notify)
{
    CView* old = m_pViewActive;
    if (old == view)
        return;
    m_pViewActive = view;
    if (notify) {
        if (old)
            old->OnActivateView(FALSE, view, old);
        if (view)
            view->OnActivateView(TRUE, view, old);
    }
}

CDocument* CFrameWnd::GetActiveDocument() { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

void CFrameWnd::InitialUpdateFrame(CDocument* doc, BOOL makeVisible)
{
    // The first view becomes the active one and every view gets its initial update.
    CView* first = nullptr;
    // Looks at the frame's direct children. Views without an initial update get it here, and the
    // first one found is made active unless the frame already has an active view.
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        CWnd* w = CWnd::FromHandlePermanent(c);
        if (w && w->IsKindOf(RUNTIME_CLASS(CView))) {
            auto* v = static_cast<CView*>(w);
            if (!first)
                first = v;
            v->OnInitialUpdate();
        }
    }
    if (first && !m_pViewActive)
        SetActiveView(first);
    if (makeVisible) {
        if (doc)
            OnUpdateFrameTitle(TRUE);
        ActivateFrame(-1);
    }
}

void CFrameWnd::ActivateFrame(int cmdShow)
{
    // With -1 a visible window gets SW_SHOW, which keeps its present size and state, and a hidden
    // one is shown at its normal size.
    if (cmdShow == -1)
        cmdShow = IsWindowVisible() ? SW_SHOW : SW_SHOWNORMAL;
    ShowWindow(cmdShow);
    if (QWidget* w = afx::WidgetOf(m_hWnd); w && !IsMDIChild()) {
        w->raise();
        w->activateWindow();
    }
}

// The document's name is added just for frames created with FWS_ADDTOTITLE; otherwise the plain
// frame title is shown.
void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    CDocument* doc = GetActiveDocument();
    if (addToTitle && (m_styleFlags & FWS_ADDTOTITLE) && doc)
        UpdateFrameTitleForDocument(doc->GetFrameTitle());
    else
        UpdateFrameTitleForDocument(nullptr);
}

// An MDI child with the name "report*" and window number 2 becomes "report*:2"; a number of 0 adds
// nothing. Any other frame titled "Editor" becomes "Editor - report*", or stays "Editor" without a
// name.
void CFrameWnd::UpdateFrameTitleForDocument(LPCTSTR docName)
{
    CString title;
    if (IsMDIChild()) {
        title = docName ? docName : m_strTitle.GetString();
        if (m_nWindow > 0)
            title += CString(u":") + CString(win::Format(u"%d", m_nWindow).c_str());
    } else {
        title = m_strTitle;
        if (docName && *docName) {
            title += u" - ";
            title += docName;
        }
    }
    SetWindowText(title);
}

void CFrameWnd::RecalcLayout(BOOL)
{
    if (m_mainWindow && m_mainWindow->layout())
        m_mainWindow->layout()->activate();
    ApplyMinMax();
}

// Asks the window for its size limits through WM_GETMINMAXINFO and gives them to Qt. The structure
// starts out unlimited, so a window that does not answer gets no limits.
void CFrameWnd::ApplyMinMax()
{
    MINMAXINFO mmi{};
    QWidget* w = afx::WidgetOf(m_hWnd);
    if (!w)
        return;
    mmi.ptMinTrackSize = {0, 0};
    mmi.ptMaxTrackSize = {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    mmi.ptMaxSize = mmi.ptMaxTrackSize;
    SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    QWidget* target = w;
    // In an MDI child the user resizes the sub-window around the frame, so the limits go there.
    if (auto* child = dynamic_cast<CMDIChildWnd*>(this); child && child->SubWindow())
        target = child->SubWindow();
    // The tracking limits of the window, frame included where Qt adds one.
    QSize extra = target->size() - w->size();
    if (target == w)
        extra = QSize(0, 0);
    // The limits speak of the inner widget. If the sub-window is 660 by 460 around a widget of 640
    // by 420, a minimum of 300 by 200 becomes 320 by 240.
    target->setMinimumSize(std::max(0, static_cast<int>(mmi.ptMinTrackSize.x) + extra.width()),
                           std::max(0, static_cast<int>(mmi.ptMinTrackSize.y) + extra.height()));
    // QWIDGETSIZE_MAX is Qt's value for no limit and is passed on unchanged; adding the border
    // would exceed what Qt accepts.
    int mx = mmi.ptMaxTrackSize.x >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : mmi.ptMaxTrackSize.x + extra.width();
    int my = mmi.ptMaxTrackSize.y >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : mmi.ptMaxTrackSize.y + extra.height();
    target->setMaximumSize(mx, my);
}

// A main window closes the whole program, any other frame just itself or, as the last frame, its
// document too. A refusal returns with nothing destroyed.
void CFrameWnd::OnClose()
{
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        // The main window: every document is asked first, then the program ends.
        if (!app->SaveAllModified())
            return;
        // The bars and the placement are read while the frame still has them.
        if (auto* ex = dynamic_cast<CWinAppEx*>(app))
            ex->SaveState(this);
        // The documents have been asked already and are closed before the main window goes.
        app->CloseAllDocuments(FALSE);
        DestroyWindow();
        return;
    }
    CDocument* doc = GetActiveDocument();
    if (doc && !doc->CanCloseFrame(this))
        return;
    if (doc && doc->m_viewList.GetCount() > 0) {
        // The document closes with its last frame.
        int others = 0;
        for (POSITION p = doc->GetFirstViewPosition(); p;)
            if (doc->GetNextView(p)->GetParentFrame() != this)
                ++others;
        if (others == 0) {
            // This destroys the document's frames, this one among them, so the method returns at
            // once and touches no member afterwards.
            doc->OnCloseDocument();
            return;
        }
    }
    DestroyWindow();
}

// Losing the main window ends the message loop. The pointer is cleared first so that the
// application does not keep a window that is going away.
void CFrameWnd::OnDestroy()
{
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        ::PostQuitMessage(0);
    }
    ReleaseBars();
    CWnd::OnDestroy();
}

BOOL CFrameWnd::DestroyWindow() { return CWnd::DestroyWindow(); }

void CFrameWnd::PostNcDestroy()
{
    // Frames are made by the framework with new (templates) or are members; only the
    // framework's own are deleted here.
    if (m_bAutoDelete)
        delete this;
}

void CFrameWnd::OnSize(UINT, int, int) { Default(); }

// The frame passes the keyboard on to its active view, so activating the window lets the user type
// there directly.
void CFrameWnd::OnSetFocus(CWnd*)
{
    if (m_pViewActive && ::IsWindow(m_pViewActive->m_hWnd))
        ::SetFocus(m_pViewActive->m_hWnd);
}

// The active view comes first and brings its document and template with it, then the frame's own
// handlers, then the application. The first one that handles the command ends the search.
BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo)
{
    if (m_pViewActive && m_pViewActive->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    // A child frame leaves the application to the main frame, which asks it last.
    if (IsMDIChild())
        return FALSE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

BOOL CFrameWnd::OnCommand(WPARAM wp, LPARAM lp)
{
    // Menus, accelerators and tool bars arrive without a control: a disabled command
    // (its update handler says so) is not carried out.
    if (lp == 0 && HIWORD(wp) <= 1) {
        // The high word is 0 for a menu and 1 for an accelerator; control notifications go to the
        // base class.
        UINT id = LOWORD(wp);
        struct Probe : CCmdUI {
            // Starts as TRUE, so a command without an update handler, or whose handler never calls
            // Enable, is still carried out. The other overrides are empty because just the enabled
            // state matters here.
            BOOL enabled = TRUE;
            void Enable(BOOL on) override { enabled = on; }
            void SetCheck(int) override {}
            void SetText(LPCTSTR) override {}
        } probe;
        probe.m_nID = id;
        CFrameWnd* target = this;
        // A disabled command returns TRUE: it counts as handled, so nobody else tries it.
        if (OnCmdMsg(id, static_cast<int>(CN_UPDATE_COMMAND_UI), &probe, nullptr) && !probe.enabled)
            return TRUE;
        return target->OnCmdMsg(id, CN_COMMAND, nullptr, nullptr);
    }
    return CWnd::OnCommand(wp, lp);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN && m_hAccelTable && ::TranslateAcceleratorW(m_hWnd, m_hAccelTable, msg))
        return TRUE;
    return CWnd::PreTranslateMessage(msg);
}

void CFrameWnd::SetMessageText(LPCTSTR text)
{
    if (m_pMessageBar && m_pMessageBar->m_hWnd)
        m_pMessageBar->SetPaneText(0, text ? text : u"");
}

// Command strings can hold a second part after a line break; the status bar takes the first:
// "Opens a file\nOpen" shows "Opens a file".
void CFrameWnd::SetMessageText(UINT id)
{
    CString text = AfxLoadString(id);
    int nl = text.Find(u'\n');
    SetMessageText(nl >= 0 ? text.Left(nl) : text);
}

LRESULT CFrameWnd::OnSetMessageString(WPARAM wp, LPARAM lp)
{
    // Text in lp takes precedence; without it wp is the id of a string resource.
    if (lp)
        SetMessageText(reinterpret_cast<LPCTSTR>(lp));
    else
        SetMessageText(static_cast<UINT>(wp));
    return 0;
}

// Rebuilds the menu bar from a menu handle. The handle is remembered even while there is no
// QMainWindow, and OnMDIActivated compares with it to avoid needless rebuilding. A null menu
// leaves the bar empty.
void CFrameWnd::SetMenu(HMENU menu)
{
    m_hMenuShown = menu;
    if (!m_mainWindow)
        return;
    QMenuBar* bar = m_mainWindow->menuBar();
    bar->clear();
    if (!menu)
        return;
    HWND frame = m_hWnd;
    for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
        HMENU sub = ::GetSubMenu(menu, i);
        WCHAR text[256] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        // An entry of the bar without a submenu is a command itself and is sent as soon as it is
        // clicked.
        if (!sub) {
            UINT id = ::GetMenuItemID(menu, i);
            QAction* a = bar->addAction(QString::fromStdU16String(text));
            QObject::connect(a, &QAction::triggered, [frame, id] { ::SendMessageW(frame, WM_COMMAND, id, 0); });
            continue;
        }
        auto* qm = new QMenu(QString::fromStdU16String(text), bar);
        qm->setProperty("hmenu", QVariant::fromValue(reinterpret_cast<quintptr>(sub)));
        // The items are made when the menu opens, after their update handlers ran.
        QObject::connect(qm, &QMenu::aboutToShow, [this, qm, sub] {
            // The frame sees the pop-up first and may fill it, as it does for a tool bar's.
            CMFCPopupMenu popup;
            popup.m_hMenu = sub;
            ::SendMessageW(m_hWnd, AFX_WM_SHOWPOPUPMENU, 0, reinterpret_cast<LPARAM>(&popup));
            // The update handlers run on the menu handle first, so the Qt items built from it
            // below already carry their state and any entries the handlers added.
            UpdatePopupMenu(sub);
            // Menus built at earlier openings are removed now, with deleteLater, and not when the
            // menu closes, since the chosen action may still be needed then.
            for (QObject* o : qm->children())
                if (o->property("fresh").toBool())
                    o->deleteLater();
            qm->clear();
            QMenu* fresh = afx::detail::ToQMenu(sub, qm);
            fresh->setProperty("fresh", true);
            // The shown menu must take the actions before `fresh` is cleared: clearing a QMenu
            // deletes the actions it owns that no other widget shows.
            qm->addActions(fresh->actions());
            // The items are the shown menu's alone: a menu that holds an action tells its
            // parents when it fires, so one left in `fresh` would send the command twice.
            fresh->clear();
        });
        // One connection serves the whole menu, with the command id read from the action's data.
        // An action without an id yields 0 and sends nothing.
        QObject::connect(qm, &QMenu::triggered, [frame](QAction* a) {
            UINT id = a->data().toUInt();
            if (id)
                ::SendMessageW(frame, WM_COMMAND, id, 0);
        });
        bar->addMenu(qm);
    }
}

// Lets the window prepare the menu, then runs the update handler of each command in it, going down
// into submenus the same way.
void CFrameWnd::UpdatePopupMenu(HMENU menu)
{
    ::SendMessageW(m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            UpdatePopupMenu(sub);
            continue;
        }
        UINT id = ::GetMenuItemID(menu, i);
        // Separators have id 0, and -1 is what the system returns for an entry without an id of
        // its own.
        if (id == 0 || id == static_cast<UINT>(-1))
            continue;
        CCmdUI state;
        state.m_nID = id;
        state.m_nIndex = static_cast<UINT>(i);
        state.m_pMenu = CMenu::FromHandle(menu);
        // The recent-file item stands for the whole list, which its handler writes in.
        CFrameWnd* target = this;
        if (auto* mdi = dynamic_cast<CMDIFrameWnd*>(this))
            target = mdi;
        state.DoUpdate(target, m_bAutoMenuEnable);
        // A handler may have replaced items; the count is read again.
        n = ::GetMenuItemCount(menu);
    }
}

void CFrameWnd::OnIdleUpdateCmdUI()
{
    // A registered bar may not have its window yet, or may have lost it; such a bar has nothing to
    // update.
    for (CBasePane* bar : m_bars)
        if (bar->m_hWnd)
            bar->OnUpdateCmdUI(this, TRUE);
}

// The frame keeps plain pointers and does not own the bars. A bar registered twice is listed once,
// so it gets each update once.
void CFrameWnd::RegisterBar(CBasePane* bar)
{
    if (std::find(m_bars.begin(), m_bars.end(), bar) == m_bars.end())
        m_bars.push_back(bar);
}

void CFrameWnd::UnregisterBar(CBasePane* bar) { std::erase(m_bars, bar); }

// Tells every bar that its frame is going. The list is moved out first, so a bar that unregisters
// itself during the call does not disturb the loop, and a second call does nothing.
void CFrameWnd::ReleaseBars()
{
    std::vector<CBasePane*> bars;
    bars.swap(m_bars);
    m_pMessageBar = nullptr;
    for (CBasePane* bar : bars)
        bar->OnDockSiteDestroyed();
}

HRESULT CFrameWnd::SetProgressBarState(TBPFLAG state)
{
    m_progressState = state;
    afx::SetLauncherProgress(state, m_progressFraction);
    return S_OK;
}

HRESULT CFrameWnd::SetProgressBarRange(int low, int high)
{
    m_progressLow = low;
    // Keeps the range at least 1 wide, so that the division in SetProgressBarPosition never meets
    // zero: 5 to 5 becomes 5 to 6.
    m_progressHigh = high > low ? high : low + 1;
    return S_OK;
}

HRESULT CFrameWnd::SetProgressBarPosition(int pos)
{
    // With a range of 0 to 200, position 50 gives 0.25, and 250 is held at 1.0. The fraction is
    // kept so that a later state change can send it again.
    m_progressFraction =
        std::clamp(static_cast<double>(pos - m_progressLow) / (m_progressHigh - m_progressLow), 0.0, 1.0);
    afx::SetLauncherProgress(m_progressState, m_progressFraction);
    return S_OK;
}

// ===== MDI =====

BEGIN_MESSAGE_MAP(CMDIFrameWnd, CFrameWnd)
ON_COMMAND(ID_WINDOW_CASCADE, &CMDIFrameWnd::OnWindowCascade)
ON_COMMAND(ID_WINDOW_TILE_HORZ, &CMDIFrameWnd::OnWindowTile)
END_MESSAGE_MAP()

BOOL CMDIFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext*)
{
    // Called to register the MDI client's window class before a window of it is created.
    FrameClass();
    HWND client = ::CreateWindowExW(0, u"AfxMDIClient", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 100, 100,
                                    m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(AFX_IDW_PANE_FIRST)),
                                    AfxGetInstanceHandle(), nullptr);
    if (!client)
        return FALSE;
    m_hWndMDIClient = client;
    QWidget* host = afx::WidgetOf(client);
    m_mdiArea = new QMdiArea(host);
    m_mdiArea->setObjectName(QStringLiteral("mdi"));
    afx::detail::Fill(host, m_mdiArea);
    m_mainWindow->setCentralWidget(host);
    // Qt reports activations as sub-windows. The matching child frame is looked up here, so a
    // click by the user follows the same path as MDIActivate.
    QObject::connect(m_mdiArea, &QMdiArea::subWindowActivated, [this](QMdiSubWindow* sub) {
        CMDIChildWnd* child = nullptr;
        for (CMDIChildWnd* c : MDIChildren())
            if (c->SubWindow() == sub)
                child = c;
        OnMDIActivated(child);
    });
    return TRUE;
}

// Lists the child frames in the order they were created. Sub-windows whose widget belongs to no
// child frame object are left out.
std::vector<CMDIChildWnd*> CMDIFrameWnd::MDIChildren() const
{
    std::vector<CMDIChildWnd*> out;
    if (!m_mdiArea)
        return out;
    for (QMdiSubWindow* s : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        HWND h = afx::HandleOf(s->widget());
        if (auto* c = dynamic_cast<CMDIChildWnd*>(CWnd::FromHandlePermanent(h)))
            out.push_back(c);
    }
    return out;
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive(BOOL* maximized) const
{
    // Set before the early returns, so the caller gets a defined value even without an active
    // child.
    if (maximized)
        *maximized = FALSE;
    if (!m_mdiArea)
        return nullptr;
    QMdiSubWindow* s = m_mdiArea->activeSubWindow();
    if (!s) {
        // Offscreen there is no window activation: the last activated child stays active.
        s = m_mdiArea->currentSubWindow();
    }
    if (!s)
        return nullptr;
    if (maximized)
        *maximized = s->isMaximized();
    return dynamic_cast<CMDIChildWnd*>(CWnd::FromHandlePermanent(afx::HandleOf(s->widget())));
}

void CMDIFrameWnd::MDIActivate(CWnd* child)
{
    auto* c = dynamic_cast<CMDIChildWnd*>(child);
    if (c && c->SubWindow() && m_mdiArea) {
        m_mdiArea->setActiveSubWindow(c->SubWindow());
        // Qt's signal may already have done this during the call above. The test catches the case
        // where it did not come, so menu, title and focus still follow.
        if (MDIGetActive() != c || m_activeChild != c)
            OnMDIActivated(c);
    }
}

void CMDIFrameWnd::MDINext()
{
    if (m_mdiArea)
        m_mdiArea->activateNextSubWindow();
}

// Moves everything that depends on the active child: the messages to both frames, the menu bar,
// the focus and the title.
void CMDIFrameWnd::OnMDIActivated(CMDIChildWnd* child)
{
    // No child after the last one closed still takes the frame's own menu and title.
    if (child && child == m_activeChild)
        return;
    CMDIChildWnd* old = m_activeChild;
    // Stored before the messages go out, so a nested activation of the same child stops at the
    // check above.
    m_activeChild = child;
    // Both children receive the same pair, the one losing activation in wp and the one gaining it
    // in lp. A child tells its role by comparing its own handle.
    if (old && ::IsWindow(old->m_hWnd))
        ::SendMessageW(old->m_hWnd, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old->m_hWnd),
                       reinterpret_cast<LPARAM>(child ? child->m_hWnd : nullptr));
    if (child)
        ::SendMessageW(child->m_hWnd, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old ? old->m_hWnd : nullptr),
                       reinterpret_cast<LPARAM>(child->m_hWnd));
    // The menu of the active document's template, or the frame's own.
    HMENU menu = child && child->m_hMenuShared ? child->m_hMenuShared : m_hMenuDefault;
    // Two documents of the same template share one menu handle, so switching between them does not
    // rebuild the bar.
    if (menu != m_hMenuShown)
        SetMenu(menu);
    if (child) {
        if (CView* v = child->GetActiveView())
            v->OnActivateView(TRUE, v, nullptr);
    }
    OnUpdateFrameTitle(TRUE);
}

// Without an active child the frame names itself, so the result is never null.
CFrameWnd* CMDIFrameWnd::GetActiveFrame()
{
    CMDIChildWnd* c = MDIGetActive();
    return c ? static_cast<CFrameWnd*>(c) : this;
}

CDocument* CMDIFrameWnd::GetActiveDocument()
{
    CMDIChildWnd* c = MDIGetActive();
    return c ? c->GetActiveDocument() : nullptr;
}

// The active child offers the command to its view, document and template before this frame tries
// its own handlers and the application.
BOOL CMDIFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo)
{
    if (CMDIChildWnd* c = MDIGetActive(); c && c->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

BOOL CMDIFrameWnd::PreTranslateMessage(MSG* msg)
{
    // The active document's accelerators come before the frame's.
    if (msg->message == WM_KEYDOWN) {
        // The child's table is used with the main frame as the target window. The command arrives
        // there and is routed back down to the active child.
        if (CMDIChildWnd* c = MDIGetActive();
            c && c->m_hAccelTable && ::TranslateAcceleratorW(m_hWnd, c->m_hAccelTable, msg))
            return TRUE;
    }
    return CFrameWnd::PreTranslateMessage(msg);
}

void CMDIFrameWnd::OnIdleUpdateCmdUI()
{
    CFrameWnd::OnIdleUpdateCmdUI();
    for (CMDIChildWnd* c : MDIChildren())
        c->OnIdleUpdateCmdUI();
}

// Uses the active child's document, as the main frame has no view of its own in the usual case. An
// empty name is passed as null, which gives the plain title.
void CMDIFrameWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    CMDIChildWnd* c = MDIGetActive();
    CDocument* doc = c ? c->GetActiveDocument() : nullptr;
    CString name = addToTitle && (m_styleFlags & FWS_ADDTOTITLE) && doc ? doc->GetFrameTitle() : CString();
    UpdateFrameTitleForDocument(name.IsEmpty() ? nullptr : name.GetString());
}

// The document's name appears in two places, so the main frame's title is refreshed along with the
// child's own.
void CMDIChildWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    if (CMDIFrameWnd* mdi = GetMDIFrame())
        mdi->OnUpdateFrameTitle(addToTitle);
    CFrameWnd::OnUpdateFrameTitle(addToTitle);
}

void CMDIFrameWnd::OnWindowCascade()
{
    if (m_mdiArea)
        m_mdiArea->cascadeSubWindows();
}

void CMDIFrameWnd::OnWindowTile()
{
    if (m_mdiArea)
        m_mdiArea->tileSubWindows();
}

BEGIN_MESSAGE_MAP(CMDIChildWnd, CFrameWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const
{
    HWND client = ::GetParent(m_hWnd);
    return dynamic_cast<CMDIFrameWnd*>(CWnd::FromHandlePermanent(::GetParent(client)));
}

BOOL CMDIChildWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context)
{
    CMDIFrameWnd* mdi = parent ? dynamic_cast<CMDIFrameWnd*>(parent) : nullptr;
    // Without a suitable parent the application's main window is tried. A frame whose MDI client
    // does not exist yet cannot take children, so loading fails.
    if (!mdi)
        mdi = dynamic_cast<CMDIFrameWnd*>(AfxGetMainWnd());
    if (!mdi || !mdi->m_hWndMDIClient)
        return FALSE;
    m_nIDHelp = resourceId;
    // A child takes its title from its document, so no text is loaded. Its menu and accelerators
    // come from the template in OnCreate.
    m_strTitle.Empty();
    CREATESTRUCT cs{};
    cs.style = static_cast<LONG>((style & ~(FWS_ADDTOTITLE | FWS_PREFIXTITLE | FWS_SNAPTOBARS)) | WS_CHILD);
    cs.lpCreateParams = context;
    cs.cx = 640;
    cs.cy = 420;
    if (!PreCreateWindow(cs))
        return FALSE;
    m_styleFlags = style;
    return CreateEx(cs.dwExStyle, cs.lpszClass, nullptr, static_cast<DWORD>(cs.style) & ~WS_VISIBLE,
                    CRect(0, 0, cs.cx, cs.cy), CWnd::FromHandle(mdi->m_hWndMDIClient), 0, context);
}

int CMDIChildWnd::OnCreate(LPCREATESTRUCT cs)
{
    // The base class builds the QMainWindow and the view first; the finished widget is then
    // wrapped in a sub-window.
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    CMDIFrameWnd* mdi = GetMDIFrame();
    QWidget* w = afx::WidgetOf(m_hWnd);
    if (!mdi || !mdi->m_mdiArea || !w)
        return -1;
    m_sub = mdi->m_mdiArea->addSubWindow(w);
    // Qt must not delete the sub-window on close, because DestroyWindow decides when it goes.
    m_sub->setAttribute(Qt::WA_DeleteOnClose, false);
    m_sub->resize(cs ? cs->cx : 640, cs ? cs->cy : 420);
    // Closing the tab asks the frame, which may refuse (an unsaved document).
    m_sub->installEventFilter(afx::detail::MakeCloseForwarder(m_sub, m_hWnd));
    if (auto* ctx = cs ? static_cast<CCreateContext*>(cs->lpCreateParams) : nullptr) {
        if (auto* t = dynamic_cast<CMultiDocTemplate*>(ctx->m_pNewDocTemplate)) {
            // These handles are borrowed from the template and shared by all its child frames.
            // Other kinds of template leave them unset, and the main frame's menu is then used.
            m_hMenuShared = t->m_hMenuShared;
            m_hAccelTable = t->m_hAccelTable;
        }
    }
    return 0;
}

// Both the frame and the sub-window around it have to be shown. The size limits follow, as they
// depend on the difference between the two, and activation comes last.
void CMDIChildWnd::ActivateFrame(int cmdShow)
{
    ShowWindow(cmdShow == -1 ? SW_SHOW : cmdShow);
    if (m_sub) {
        m_sub->show();
        if (cmdShow == SW_SHOWMAXIMIZED || cmdShow == SW_MAXIMIZE)
            m_sub->showMaximized();
    }
    ApplyMinMax();
    if (CMDIFrameWnd* mdi = GetMDIFrame())
        mdi->MDIActivate(this);
}

void CMDIChildWnd::MDIActivate()
{
    if (CMDIFrameWnd* mdi = GetMDIFrame())
        mdi->MDIActivate(this);
}

void CMDIChildWnd::MDIDestroy() { DestroyWindow(); }
void CMDIChildWnd::MDIMaximize()
{
    if (m_sub)
        m_sub->showMaximized();
}
void CMDIChildWnd::MDIRestore()
{
    if (m_sub)
        m_sub->showNormal();
}

BOOL CMDIChildWnd::DestroyWindow()
{
    // Read before the window is destroyed, since finding the MDI frame goes through this window's
    // parents.
    CMDIFrameWnd* mdi = GetMDIFrame();
    QMdiSubWindow* sub = m_sub;
    m_sub = nullptr;
    // Kept just to compare addresses afterwards; it must not be dereferenced once the window is
    // gone.
    const CMDIChildWnd* self = this;
    // An automatic frame is deleted with its window: nothing below touches this object.
    BOOL ok = CFrameWnd::DestroyWindow();
    if (sub && mdi && mdi->m_mdiArea) {
        // The frame forgets this child first: taking the sub-window out activates another
        // one, and that change deactivates the frame's active child.
        if (mdi->m_activeChild == self)
            mdi->m_activeChild = nullptr;
        mdi->m_mdiArea->removeSubWindow(sub);
        // Deleted later and not at once, because an event of the sub-window may still be in
        // progress.
        sub->deleteLater();
        // Brings menu and title in line with the child that is active now. With none left, the
        // frame returns to its own menu and plain title.
        mdi->OnMDIActivated(mdi->MDIGetActive());
    }
    return ok;
}

BOOL CMDIChildWnd::PreTranslateMessage(MSG* msg) { return CWnd::PreTranslateMessage(msg); }
