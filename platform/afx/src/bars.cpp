// Tool bars, the menu bar, the status bar, docking panes and dialog bars, placed by the
// frame's QMainWindow; the extended frames; the customization operations.
#include "afx/afxbars.h"

#include <algorithm>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include "afx/modal.h"
#include "afx/qtbridge.h"
#include "win/strings.h"
#include "window_impl.h"

// Shows the framework's bars and panes as Qt widgets: a pane's window supplies the body, a
// QToolBar, QDockWidget or QStatusBar wraps it, and the frame's QMainWindow places the wrapper.
// Placement() returns that wrapper, and the shared code for showing, floating and docking works on
// it. Edits to a tool bar change its button list and then rebuild the widgets from the list;
// clicks go to the frame as WM_COMMAND, and update handlers write state back to button and widget.
// The customization window drives the same edit calls and finds its bars through a registry of
// live tool bars. The visual manager and the menu button work apart from this path.
IMPLEMENT_DYNAMIC(CBasePane, CWnd)
IMPLEMENT_DYNCREATE(CMFCToolBarButton, CObject)
IMPLEMENT_DYNCREATE(CMFCToolBarMenuButton, CMFCToolBarButton)
IMPLEMENT_DYNAMIC(CMFCToolBar, CBasePane)
IMPLEMENT_DYNAMIC(CMFCMenuBar, CMFCToolBar)
IMPLEMENT_DYNAMIC(CPaneDialog, CBasePane)
IMPLEMENT_DYNAMIC(CMFCPopupMenuBar, CWnd)
IMPLEMENT_DYNAMIC(CMFCPopupMenu, CWnd)
IMPLEMENT_DYNAMIC(CMFCMenuButton, CWnd)
IMPLEMENT_DYNAMIC(CMFCStatusBar, CBasePane)
IMPLEMENT_DYNAMIC(CDockablePane, CBasePane)
IMPLEMENT_DYNAMIC(CDialogPane, CDockablePane)
IMPLEMENT_DYNAMIC(CMDIFrameWndEx, CMDIFrameWnd)
IMPLEMENT_DYNCREATE(CMDIChildWndEx, CMDIChildWnd)
IMPLEMENT_DYNCREATE(CFrameWndEx, CFrameWnd)
IMPLEMENT_DYNCREATE(CMFCVisualManager, CObject)
IMPLEMENT_DYNCREATE(CMFCVisualManagerOffice2007, CMFCVisualManager)
IMPLEMENT_DYNCREATE(CMFCVisualManagerVS2005, CMFCVisualManager)

const UINT AFX_WM_RESETTOOLBAR = RegisterWindowMessageW(u"AFX_WM_RESETTOOLBAR");
const UINT AFX_WM_SHOWPOPUPMENU = RegisterWindowMessageW(u"AFX_WM_SHOWPOPUPMENU");

namespace afx::detail {
LPCTSTR FrameClass();
QMenu* ToQMenu(HMENU h, QWidget* parent);
} // namespace afx::detail

namespace {

QString Q(const CString& s) { return QString::fromStdU16String(std::u16string(s.GetString())); }

// The prompt of a command: the string with its id, before "\n"; the tip after it.
CString PromptOf(UINT id, bool tip)
{
    // "Open a file\nOpen" splits into the prompt "Open a file" and the tip "Open". A string
    // without a newline is all prompt, and its tip is empty.
    CString s = AfxLoadString(id);
    int nl = s.Find(u'\n');
    if (nl < 0)
        return tip ? CString() : s;
    return tip ? s.Mid(nl + 1) : s.Left(nl);
}

struct BarTemplates {
    std::vector<std::pair<HINSTANCE, afx::ToolBarTemplate>> bars;
};
BarTemplates& Templates()
{
    static BarTemplates t;
    return t;
}

// Icons are keyed by command id and size flag and shared by all tool bars, so a bar loaded later
// replaces the icon of a command that another bar also shows.
std::map<std::pair<UINT, bool>, QIcon>& CommandImages()
{
    static std::map<std::pair<UINT, bool>, QIcon> m;
    return m;
}

// A named icon of the Adwaita theme the install script pins, at the size asked.
QIcon ThemeIcon(const char* name, int size)
{
    static const char* const kFolders[] = {"actions", "devices", "status", "places", "apps", "mimetypes", "categories", "legacy"};
    static const int kSizes[] = {16, 24, 32, 48};
    // Ends as the largest listed size that does not exceed the request: 42 gives 32, 24 gives 24,
    // and anything below 16 still gives 16.
    int best = 16;
    for (int s : kSizes)
        if (s <= size)
            best = s;
    // The folder order decides when a name exists in several of them. If no file is found the icon
    // is null, which Rebuild takes as the sign to show text.
    for (const char* f : kFolders) {
        QString path = QStringLiteral("/usr/share/icons/Adwaita/%1x%1/%2/%3-symbolic.symbolic.png")
                           .arg(best)
                           .arg(QLatin1String(f), QLatin1String(name));
        if (QFile::exists(path))
            return QIcon(path);
    }
    return QIcon();
}

// Pointers without ownership: the constructor adds a bar and the destructor takes it out, so the
// list names just the live ones.
std::vector<CMFCToolBar*>& Registry()
{
    static std::vector<CMFCToolBar*> all;
    return all;
}

// Id 59392 with kind "bar" gives "bar-59392". Qt's saved main window state knows bars and docks by
// object name, so one id and kind must yield the same string in each run.
std::string StateNameOf(UINT id, const char* kind) { return std::string(kind) + "-" + std::to_string(id); }

} // namespace

namespace afx {

void AddToolBar(HINSTANCE module, ToolBarTemplate bar)
{
    auto& t = Templates().bars;
    // Adding a template again for the same module and id replaces the earlier one, so FindToolBar
    // has one candidate per pair.
    std::erase_if(t, [&](auto& e) { return e.first == module && e.second.id == bar.id; });
    t.emplace_back(module, std::move(bar));
}

// The pointer goes into the template vector, so it holds only until the next AddToolBar, which may
// erase or move elements.
const ToolBarTemplate* FindToolBar(HINSTANCE module, UINT id)
{
    for (auto& [m, b] : Templates().bars)
        if (m == module && b.id == id)
            return &b;
    return nullptr;
}

QIcon CommandImage(UINT id, bool large)
{
    auto it = CommandImages().find({id, large});
    return it == CommandImages().end() ? QIcon() : it->second;
}

} // namespace afx

// ===== panes =====

CBasePane::~CBasePane()
{
    // The frame keeps a list of its bars, so a pane that dies first must leave it. The pointer has
    // to be null by now if the frame went before the pane.
    if (m_pDockSite)
        m_pDockSite->UnregisterBar(this);
}

std::string CBasePane::StateName() const
{
    return StateNameOf(static_cast<UINT>(::GetDlgCtrlID(m_hWnd)), IsToolBar() ? "bar" : "pane");
}

BOOL CBasePane::CreatePaneWindow(CWnd* parent, DWORD style, UINT id, LPCTSTR title)
{
    // Panes need a frame that already has its Qt main window, since the wrappers built by the
    // callers are parented to it. Any other parent fails here, before a window is made.
    auto* frame = dynamic_cast<CFrameWnd*>(parent);
    if (!frame || !frame->MainWindow())
        return FALSE;
    m_pDockSite = frame;
    m_dwStyle = style;
    if (!CreateEx(0, afx::detail::FrameClass(), title, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), parent, id))
        return FALSE;
    // Registered once the window exists, as GetPane identifies the frame's bars by the control ids
    // of their windows.
    frame->RegisterBar(this);
    return TRUE;
}

void CBasePane::ShowPane(BOOL show, BOOL, BOOL)
{
    if (QWidget* p = Placement())
        p->setVisible(show != FALSE);
}

BOOL CBasePane::IsVisible() const
{
    QWidget* p = Placement();
    // isHidden reports the pane's own state, whereas isVisible would also be false while the frame
    // itself is not on screen.
    return p && !p->isHidden() ? TRUE : FALSE;
}

BOOL CBasePane::IsFloating() const
{
    if (auto* d = qobject_cast<QDockWidget*>(Placement()))
        return d->isFloating();
    if (auto* t = qobject_cast<QToolBar*>(Placement()))
        return t->isFloating();
    return FALSE;
}

BOOL CBasePane::FloatPane(CRect rect, int, bool show)
{
    // Handles tool bars only; dock widgets float through the override in CDockablePane. Changing
    // the window flags hides a Qt widget, so setVisible must come last.
    if (auto* t = qobject_cast<QToolBar*>(Placement())) {
        t->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        t->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
        t->setVisible(show);
        return TRUE;
    }
    return FALSE;
}

// ===== tool bar buttons =====

CMFCToolBarButton::CMFCToolBarButton(UINT id, int image, LPCTSTR text, BOOL, BOOL)
    : m_nID(id),
      m_iImage(image),
      m_strText(text ? text : u"")
{}
CMFCToolBarButton::~CMFCToolBarButton() = default;

// Copies what describes the button. The widget pointer and the enabled and check state stay as
// they are, since they belong to the bar the button sits in.
void CMFCToolBarButton::CopyFrom(const CMFCToolBarButton& src)
{
    m_nID = src.m_nID;
    m_iImage = src.m_iImage;
    m_strText = src.m_strText;
    m_nStyle = src.m_nStyle;
}

void CMFCToolBarMenuButton::CopyFrom(const CMFCToolBarButton& src)
{
    CMFCToolBarButton::CopyFrom(src);
    auto* m = dynamic_cast<const CMFCToolBarMenuButton*>(&src);
    // A source without a menu part, or the button itself, leaves the current menu in place; for
    // itself, going on would destroy the menu about to be copied.
    if (!m || m == this)
        return;
    if (m_hMenu)
        ::DestroyMenu(m_hMenu);
    m_hMenu = nullptr;
    if (m->m_hMenu) {
        // The temporary's constructor makes the menu copy. Its handle is then taken over and
        // cleared in the temporary, whose destructor would otherwise destroy the menu now held
        // here.
        CMFCToolBarMenuButton copy(m->m_nID, m->m_hMenu, m->m_iImage);
        m_hMenu = copy.m_hMenu;
        copy.m_hMenu = nullptr;
    }
    m_bDrawDownArrow = m->m_bDrawDownArrow;
}

// ===== pop-ups of menu buttons =====

namespace {
// Set when a pop-up has been created and cleared in PostNcDestroy, so it does not outlive the
// object it names.
CMFCPopupMenu* g_activePopup = nullptr;
HWND g_customizeDialog = nullptr;
} // namespace

BOOL CMFCToolBar::IsCustomizeMode() { return g_customizeDialog && ::IsWindow(g_customizeDialog); }

BOOL CMFCPopupMenu::Create(CWnd* parent, int x, int y, HMENU menu, BOOL, BOOL)
{
    if (!parent || !parent->m_hWnd)
        return FALSE;
    // A null menu keeps the one set earlier, so a caller may fill m_hMenu before this call.
    if (menu)
        m_hMenu = menu;
    if (!CreateEx(0, nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, CRect(x, y, x + 1, y + 1), parent, 0))
        return FALSE;
    // Without a menu bar window inside, the pop-up stays one pixel square; otherwise the bar is
    // sized to its contents first and the pop-up then takes the same size.
    CSize size(1, 1);
    if (CMFCPopupMenuBar* bar = GetMenuBar(); bar && bar->m_hWnd) {
        size = bar->CalcSize(TRUE);
        bar->SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER);
    }
    SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    g_activePopup = this;
    return TRUE;
}

CMFCPopupMenu* CMFCPopupMenu::GetActiveMenu() { return g_activePopup; }

void CMFCPopupMenu::CloseMenu(BOOL)
{
    // In a drop-down, hiding the Qt menu is enough: its aboutToHide handler, set in
    // ShowButtonPopup, destroys the window afterwards. A pop-up standing alone closes through a
    // posted WM_CLOSE, so the caller can finish first.
    if (auto* m = qobject_cast<QMenu*>(m_pDropDown))
        m->hide();
    else if (m_hWnd)
        PostMessage(WM_CLOSE);
}

void CMFCPopupMenu::PostNcDestroy()
{
    // Must be cleared before the delete below, or GetActiveMenu would hand out a freed object.
    // With m_bAutoDestroy set, nothing may touch the pop-up after this function.
    if (g_activePopup == this)
        g_activePopup = nullptr;
    if (m_bAutoDestroy)
        delete this;
}

CMFCToolBarMenuButton::CMFCToolBarMenuButton(UINT id, HMENU menu, int image, LPCTSTR text, BOOL)
    : CMFCToolBarButton(id, image, text)
{
    // The button keeps its own copy of the drop-down, as the menu may go.
    if (menu) {
        // The copy is owned by the button and destroyed in its destructor. It takes separators and
        // plain items by position; an item that opens a submenu is not carried over.
        m_hMenu = ::CreatePopupMenu();
        for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
            WCHAR t[256] = {};
            ::GetMenuStringW(menu, static_cast<UINT>(i), t, 256, MF_BYPOSITION);
            UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            if (state & MF_SEPARATOR)
                ::AppendMenuW(m_hMenu, MF_SEPARATOR, 0, nullptr);
            else if (!::GetSubMenu(menu, i))
                ::AppendMenuW(m_hMenu, MF_STRING, ::GetMenuItemID(menu, i), t);
        }
    }
}

CMFCToolBarMenuButton::~CMFCToolBarMenuButton()
{
    if (m_hMenu)
        ::DestroyMenu(m_hMenu);
}

// ===== tool bars =====

bool CMFCToolBar::s_large = false;
// Large icons are the normal size times this, rounded by adding 0.5: 16 gives 24.5, cut to 24, and
// 15 gives 23.
double CMFCToolBar::s_ratio = 1.5;

CMFCToolBar::CMFCToolBar() { Registry().push_back(this); }

CMFCToolBar::~CMFCToolBar()
{
    // Leaves the registry first, so that a loop over all bars, such as the one in SetLargeIcons,
    // cannot reach a bar being destroyed.
    std::erase(Registry(), this);
    // removeToolBar takes the bar out of the layout and hides it but does not delete it, so the
    // delete that follows is still needed. After the frame has gone m_bar is null and both steps
    // do nothing.
    if (m_bar && m_pDockSite && m_pDockSite->MainWindow())
        m_pDockSite->MainWindow()->removeToolBar(m_bar);
    delete m_bar;
}

void CMFCToolBar::OnDockSiteDestroyed()
{
    // The Qt bar is a child of the frame's main window and goes with it.
    m_bar = nullptr;
    CBasePane::OnDockSiteDestroyed();
    // A bar made by NewUserToolBar has no other owner and ends here, so this must stay the last
    // statement.
    if (m_ownedByFrame)
        delete this;
}

const std::vector<CMFCToolBar*>& CMFCToolBar::AllToolBars() { return Registry(); }

BOOL CMFCToolBar::Create(CWnd* parent, DWORD style, UINT id)
{
    return CreateEx(parent, TBSTYLE_FLAT, style, CRect(1, 1, 1, 1), id);
}

// The pane window comes first, because its widget is the body that the Qt bar wraps. The buttons
// live in the body's layout and not in the QToolBar itself, which is why Rebuild works on the
// layout.
BOOL CMFCToolBar::CreateEx(CWnd* parent, DWORD, DWORD style, CRect, UINT id)
{
    if (!CreatePaneWindow(parent, style, id, nullptr))
        return FALSE;
    m_bar = new QToolBar(m_pDockSite->MainWindow());
    m_bar->setObjectName(QString::fromStdString(StateNameOf(id, "bar")));
    m_bar->setMovable((style & CBRS_GRIPPER) != 0);
    m_bar->setFloatable(true);
    QWidget* body = afx::WidgetOf(m_hWnd);
    body->setLayout(new QHBoxLayout);
    body->layout()->setContentsMargins(1, 1, 1, 1);
    body->layout()->setSpacing(1);
    m_bar->addWidget(body);
    // The body has its own box layout, which does not follow the Qt bar when it is docked at a
    // side; this turns the row into a column and back.
    QObject::connect(m_bar, &QToolBar::orientationChanged, body, [body](Qt::Orientation o) {
        if (auto* box = qobject_cast<QBoxLayout*>(body->layout()))
            box->setDirection(o == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    });
    m_pDockSite->MainWindow()->addToolBar(Qt::TopToolBarArea, m_bar);
    if (!(style & WS_VISIBLE))
        m_bar->hide();
    return TRUE;
}

QWidget* CMFCToolBar::Placement() const { return m_bar; }

BOOL CMFCToolBar::LoadToolBar(UINT resourceId, UINT, UINT, BOOL, UINT, UINT, UINT, UINT largeId)
{
    const afx::ToolBarTemplate* t = afx::FindToolBar(AfxGetResourceHandle(), resourceId);
    if (!t)
        return FALSE;
    (void)largeId;
    // Remembered so that RestoreOriginalState can load the same template again after the user's
    // changes.
    m_uiOriginalResID = resourceId;
    RemoveAllButtons();
    int image = 0;
    for (auto& b : t->buttons) {
        if (b.id) {
            // With cx 16 the icons are fetched at 16 and 24. An entry without an icon name leaves
            // the shared images of its command untouched.
            int small = t->cx, large = static_cast<int>(t->cx * s_ratio + 0.5);
            auto& images = CommandImages();
            if (b.icon) {
                images[{b.id, false}] = ThemeIcon(b.icon, small);
                images[{b.id, true}] = ThemeIcon(b.icon, large);
            }
        }
        // Separators have id 0 and take no image number: ids 100, 0, 101 get images 0, -1, 1.
        m_buttons.push_back(std::make_unique<CMFCToolBarButton>(b.id, b.id ? image++ : -1));
    }
    Rebuild();
    return TRUE;
}

CMFCToolBarButton* CMFCToolBar::GetButton(int index) const
{
    return index >= 0 && index < GetCount() ? m_buttons[static_cast<size_t>(index)].get() : nullptr;
}

int CMFCToolBar::CommandToIndex(UINT id) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_buttons[static_cast<size_t>(i)]->m_nID == id)
            return i;
    return -1;
}

namespace {
std::unique_ptr<CMFCToolBarButton> CopyButton(const CMFCToolBarButton& b)
{
    // The copy keeps the button's class, as the bar's buttons are made by their run-time
    // classes everywhere else (the workspace state, the customization).
    std::unique_ptr<CMFCToolBarButton> c;
    // The run-time class keeps derived buttons whole. When it cannot create an object of a button
    // class, the two classes known here stand in, and CopyFrom then fills whichever was made.
    if (auto* o = dynamic_cast<CMFCToolBarButton*>(b.GetRuntimeClass()->CreateObject()))
        c.reset(o);
    else if (dynamic_cast<const CMFCToolBarMenuButton*>(&b))
        c = std::make_unique<CMFCToolBarMenuButton>();
    else
        c = std::make_unique<CMFCToolBarButton>();
    c->CopyFrom(b);
    return c;
}
} // namespace

int CMFCToolBar::ReplaceButton(UINT id, const CMFCToolBarButton& button, BOOL all)
{
    int n = 0;
    for (auto& b : m_buttons) {
        if (b->m_nID != id)
            continue;
        // Each match gets a copy of its own, since a button holds one widget pointer. The slot
        // takes the new button's id, which may differ from the one searched for.
        b = CopyButton(button);
        ++n;
        if (!all)
            break;
    }
    if (n)
        Rebuild();
    return n;
}

int CMFCToolBar::InsertButton(const CMFCToolBarButton& button, int index)
{
    // An index out of range appends: on a bar of three buttons both -1 and 7 become 3, and that
    // value is returned.
    if (index < 0 || index > GetCount())
        index = GetCount();
    m_buttons.insert(m_buttons.begin() + index, CopyButton(button));
    Rebuild();
    return index;
}

BOOL CMFCToolBar::RemoveButton(int index)
{
    if (index < 0 || index >= GetCount())
        return FALSE;
    m_buttons.erase(m_buttons.begin() + index);
    Rebuild();
    return TRUE;
}

void CMFCToolBar::RemoveAllButtons()
{
    m_buttons.clear();
    Rebuild();
}

void CMFCToolBar::RestoreOriginalState()
{
    // A user-made bar has no template, its id being 0, and keeps its buttons. The frame is told in
    // both cases, after the reload, so it can put its own buttons back into the fresh bar.
    if (m_uiOriginalResID)
        LoadToolBar(m_uiOriginalResID);
    if (m_pDockSite)
        m_pDockSite->SendMessage(AFX_WM_RESETTOOLBAR, m_uiOriginalResID, 0);
}

void CMFCToolBar::EnableCustomizeButton(BOOL enable, int cmd, const CString& text, BOOL)
{
    // Command 0 stands for no customize button, which is what Rebuild tests.
    m_customizeCmd = enable ? cmd : 0;
    m_customizeText = text;
    Rebuild();
}

void CMFCToolBar::SetLargeIcons(BOOL large)
{
    s_large = large != FALSE;
    // The size flag is shared by all bars, so each live one is rebuilt and not just the bar the
    // call came through.
    for (CMFCToolBar* b : Registry())
        b->Rebuild();
}

void CMFCToolBar::SetSizes(CSize, CSize) {}

CSize CMFCToolBar::CalcFixedLayout(BOOL, BOOL)
{
    QWidget* body = afx::WidgetOf(m_hWnd);
    QSize s = body ? body->sizeHint() : QSize();
    return CSize(s.width(), s.height());
}

void CMFCToolBar::ShowFlyBy(UINT id)
{
    if (m_pDockSite && (m_dwStyle & CBRS_FLYBY)) {
        CFrameWnd* top = m_pDockSite;
        top->SetMessageText(PromptOf(id, false));
    }
}

void CMFCToolBar::Rebuild()
{
    // Before the window and its layout exist there is nothing to fill, so button edits made that
    // early just change the list.
    QWidget* body = m_hWnd ? afx::WidgetOf(m_hWnd) : nullptr;
    if (!body || !body->layout())
        return;
    QLayout* layout = body->layout();
    // Throws away the old widgets with their connections and starts from an empty layout. The
    // customize button is in the same layout, so it goes too and is made again at the end.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int normal = 16;
    const int size = s_large ? static_cast<int>(normal * s_ratio + 0.5) : normal;
    HWND frame = m_pDockSite ? m_pDockSite->m_hWnd : nullptr;
    for (auto& b : m_buttons) {
        // The old widget was deleted above, so the pointer must not survive, also for separators,
        // which get none.
        b->m_widget = nullptr;
        if (b->IsSeparator()) {
            auto* sep = new QFrame(body);
            // The line runs across the bar: upright between buttons in a row, flat when the bar
            // stands on its side.
            sep->setFrameShape(qobject_cast<QToolBar*>(m_bar) && m_bar->orientation() == Qt::Vertical ? QFrame::HLine
                                                                                                      : QFrame::VLine);
            sep->setFrameShadow(QFrame::Sunken);
            layout->addWidget(sep);
            continue;
        }
        auto* tb = new QToolButton(body);
        UINT id = b->m_nID;
        tb->setObjectName(QStringLiteral("cmd-%1").arg(id));
        tb->setAutoRaise(true);
        tb->setIconSize(QSize(size, size));
        // Takes the icon of the current size, then the other size. With neither, the button shows
        // text: its own if set, else the tip of its command.
        QIcon icon = afx::CommandImage(id, s_large);
        if (icon.isNull())
            icon = afx::CommandImage(id, !s_large);
        tb->setIcon(icon);
        if (icon.isNull() || !b->m_strText.IsEmpty())
            tb->setText(b->m_strText.IsEmpty() ? Q(PromptOf(id, true)) : Q(b->m_strText));
        tb->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
        if (m_dwStyle & CBRS_TOOLTIPS)
            tb->setToolTip(Q(PromptOf(id, true)));
        tb->setEnabled(b->m_bEnabled);
        tb->setCheckable(b->m_nCheck != 0);
        tb->setChecked(b->m_nCheck != 0);
        b->m_widget = tb;
        // Called after m_widget is set, so a derived button can already reach its widget here.
        b->OnChangeParentWnd(this);
        // A button gets a drop-down if it has a menu or just the arrow flag. With MenuButtonPopup
        // the main part still sends the command, and the arrow opens the menu.
        if (auto* mb = dynamic_cast<CMFCToolBarMenuButton*>(b.get()); mb && (mb->m_hMenu || mb->m_bDrawDownArrow)) {
            CMFCToolBarMenuButton* button = mb;
            tb->setPopupMode(QToolButton::MenuButtonPopup);
            auto* menu = new QMenu(tb);
            // The menu is filled each time it opens, so it shows the current state of its
            // commands. A button that supplies a pop-up window of its own takes the first path,
            // and the others are turned into Qt items below.
            QObject::connect(menu, &QMenu::aboutToShow, [this, button, menu, frame] {
                if (CMFCPopupMenu* own = button->CreatePopupMenu()) {
                    ShowButtonPopup(button, own, menu);
                    return;
                }
                if (!button->m_hMenu)
                    return;
                // The frame sees the pop-up first (and may fill it), as the framework tells it.
                CMFCPopupMenu popup;
                popup.m_hMenu = button->m_hMenu;
                popup.m_pParentBtn = button;
                // SendMessage returns after the frame has handled the message, so a pop-up object
                // on the stack lives long enough.
                if (frame)
                    ::SendMessageW(frame, AFX_WM_SHOWPOPUPMENU, 0, reinterpret_cast<LPARAM>(&popup));
                // Runs after the frame may have changed the menu, so items it has just added get
                // their state too.
                if (m_pDockSite)
                    m_pDockSite->UpdatePopupMenu(button->m_hMenu);
                menu->clear();
                // The helper menu of the previous opening owns the actions shown then, and is
                // dropped now that a new one takes its place. The property tells it apart from the
                // menu's other children.
                for (QObject* o : menu->children())
                    if (o->property("fresh").toBool())
                        o->deleteLater();
                QMenu* fresh = afx::detail::ToQMenu(button->m_hMenu, menu);
                fresh->setProperty("fresh", true);
                // The actions must join the visible menu before the helper is cleared:
                // QMenu::clear deletes those of its own actions that no other widget shows.
                menu->addActions(fresh->actions());
                // Only the shown menu holds the items, so each choice sends its command once.
                fresh->clear();
            });
            QObject::connect(menu, &QMenu::triggered, [frame](QAction* a) {
                // The action's data holds the command id; 0 means no command and sends nothing.
                if (UINT cmd = a->data().toUInt(); cmd && frame)
                    ::SendMessageW(frame, WM_COMMAND, cmd, 0);
            });
            tb->setMenu(menu);
        }
        // Handle and id are captured by value, so a click does not depend on the button object,
        // which an edit may replace.
        QObject::connect(tb, &QToolButton::clicked, [frame, id] {
            if (frame)
                ::SendMessageW(frame, WM_COMMAND, id, 0);
        });
        if (m_dwStyle & CBRS_FLYBY) {
            tb->setAttribute(Qt::WA_Hover);
            tb->installEventFilter(body);
        }
        layout->addWidget(tb);
    }
    if (m_customizeCmd) {
        auto* tb = new QToolButton(body);
        tb->setObjectName(QStringLiteral("customize"));
        tb->setAutoRaise(true);
        tb->setText(QStringLiteral("»"));
        tb->setToolTip(Q(m_customizeText));
        // Copied into the handler, so the widget keeps the command it was built with until the
        // next Rebuild.
        int cmd = m_customizeCmd;
        QObject::connect(tb, &QToolButton::clicked, [frame, cmd] {
            if (frame)
                ::SendMessageW(frame, WM_COMMAND, static_cast<WPARAM>(cmd), 0);
        });
        layout->addWidget(tb);
    }
    body->adjustSize();
}

void CMFCToolBar::ShowButtonPopup(CMFCToolBarMenuButton* button, CMFCPopupMenu* popup, QMenu* menu)
{
    // One pop-up at a time: one left over from an earlier drop-down goes first.
    if (CMFCPopupMenu* old = CMFCPopupMenu::GetActiveMenu(); old && old->m_hWnd)
        old->DestroyWindow();
    menu->clear();
    // From here the pop-up deletes itself when its window goes. These fields are set before
    // Create, so code that runs during creation finds them filled.
    popup->m_bAutoDestroy = true;
    popup->m_pParentBtn = button;
    popup->m_pMessageWnd = m_pDockSite;
    popup->m_pDropDown = menu;
    // Failure has two forms. With a window already made, destroying it frees the object through
    // PostNcDestroy; without one that call never comes, so the object is deleted directly.
    if (!popup->Create(this, 0, 0, button->m_hMenu)) {
        if (popup->m_hWnd)
            popup->DestroyWindow();
        else
            delete popup;
        return;
    }
    QWidget* w = afx::WidgetOf(popup->m_hWnd);
    // A Qt menu shows a foreign widget only through an action. The action owns the holder, and the
    // pop-up's widget moves into it; reparenting hides a widget, hence the show call after it.
    auto* holder = new QWidget;
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(holder);
    w->setParent(holder);
    w->move(0, 0);
    w->show();
    // Fixed to the size that Create worked out, so the menu grows to the pop-up and does not
    // squeeze it.
    holder->setFixedSize(w->size());
    menu->addAction(action);
    // The frame sees the pop-up before it shows (and fills it).
    if (m_pDockSite)
        m_pDockSite->SendMessage(AFX_WM_SHOWPOPUPMENU, 0, reinterpret_cast<LPARAM>(static_cast<CMFCPopupMenu*>(popup)));
    // The window goes once the drop-down has closed and the event that closed it is done.
    HWND h = popup->m_hWnd;
    // With the holder as context, the connection ends when the holder is deleted. The handler
    // keeps the handle and not the pointer, because the pop-up may have closed and deleted itself
    // by the time the timer fires.
    QObject::connect(menu, &QMenu::aboutToHide, holder, [h] {
        QTimer::singleShot(0, [h] {
            if (::IsWindow(h))
                ::DestroyWindow(h);
        });
    });
}

namespace {
// A tool bar's command state as its update handler gives it.
class CToolCmdUI : public CCmdUI {
public:
    // Must be set before DoUpdate, as the overrides use it without a test.
    CMFCToolBarButton* button = nullptr;
    void Enable(BOOL on) override
    {
        // Marks that a handler has decided the state; without it the default step for commands
        // with no handler could disable the button again.
        m_bEnableChanged = TRUE;
        button->m_bEnabled = on;
        if (button->m_widget)
            button->m_widget->setEnabled(on != FALSE);
    }
    void SetCheck(int check) override
    {
        button->m_nCheck = check;
        if (auto* tb = qobject_cast<QToolButton*>(button->m_widget)) {
            // Once checkable, a button stays so: check 1 makes it checkable and pressed, and a
            // later 0 releases it but keeps it a toggle.
            tb->setCheckable(check != 0 || tb->isCheckable());
            tb->setChecked(check != 0);
        }
    }
    void SetText(LPCTSTR) override {}
};
} // namespace

void CMFCToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    for (auto& b : m_buttons) {
        // Separators carry no command, so no handler is asked about them.
        if (b->IsSeparator())
            continue;
        CToolCmdUI state;
        state.m_nID = b->m_nID;
        state.button = b.get();
        state.m_pOther = this;
        state.DoUpdate(target, disableIfNoHandler);
    }
}

// ===== the menu bar =====

BOOL CMFCMenuBar::Create(CWnd* parent, DWORD style, UINT id)
{
    if (!CMFCToolBar::CreateEx(parent, TBSTYLE_FLAT, style, CRect(1, 1, 1, 1), id))
        return FALSE;
    // The frame's menu moves onto this bar, which docks like any other.
    QMenuBar* menu = m_pDockSite->MainWindow()->menuBar();
    QWidget* body = afx::WidgetOf(m_hWnd);
    m_pDockSite->MainWindow()->setMenuWidget(nullptr);
    menu->setParent(body);
    body->layout()->addWidget(menu);
    menu->show();
    // Replaces the "bar-" name given in CreateEx, so a menu bar and a tool bar with equal ids
    // still have different names in Qt.
    m_bar->setObjectName(QString::fromStdString(StateNameOf(id, "menubar")));
    return TRUE;
}

// ===== dialog bars =====

BOOL CPaneDialog::Create(LPCTSTR title, CWnd* parent, BOOL hasGripper, UINT templateId, UINT style, UINT id)
{
    auto* frame = dynamic_cast<CFrameWnd*>(parent);
    if (!frame || !frame->MainWindow())
        return FALSE;
    m_pDockSite = frame;
    m_dwStyle = style;
    if (!CreateEx(0, afx::detail::FrameClass(), title, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), parent, id))
        return FALSE;
    frame->RegisterBar(this);
    // The dialog made from the template is a child of the pane window and supplies the pane's
    // contents.
    m_body = ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCE(templateId), m_hWnd, nullptr, 0);
    if (!m_body)
        return FALSE;
    ::ShowWindow(m_body, SW_SHOW);
    // The dialog's pixel size fixes the body, and through it the Qt bar: a dialog of 300 by 40
    // gives a bar body of just that size.
    RECT rc{};
    ::GetWindowRect(m_body, &rc);
    QWidget* body = afx::WidgetOf(m_hWnd);
    body->setFixedSize(rc.right - rc.left, rc.bottom - rc.top);
    m_bar = new QToolBar(frame->MainWindow());
    m_bar->setObjectName(QString::fromStdString(StateNameOf(id, "bar")));
    m_bar->setWindowTitle(QString::fromStdU16String(title ? title : u""));
    m_bar->setMovable(hasGripper != FALSE);
    m_bar->addWidget(body);
    frame->MainWindow()->addToolBar(Qt::TopToolBarArea, m_bar);
    if (!(style & WS_VISIBLE))
        m_bar->hide();
    return TRUE;
}

BOOL CPaneDialog::Create(CWnd* parent, UINT templateId, UINT style, UINT id)
{
    return Create(nullptr, parent, TRUE, templateId, style, id);
}

CSize CPaneDialog::CalcFixedLayout(BOOL, BOOL)
{
    RECT rc{};
    ::GetWindowRect(m_body, &rc);
    return CSize(rc.right - rc.left, rc.bottom - rc.top);
}

QWidget* CPaneDialog::Placement() const { return m_bar; }

void CPaneDialog::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    // The controls sit in the inner dialog and not in the pane window, so the update pass is sent
    // there.
    if (CWnd* b = CWnd::FromHandle(m_body))
        b->UpdateDialogControls(target, disableIfNoHandler);
}

// ===== the status bar =====

CMFCStatusBar::~CMFCStatusBar()
{
    // The frame writes its messages through this pointer, so it must not keep naming a bar that
    // has gone.
    if (m_pDockSite && m_pDockSite->m_pMessageBar == this)
        m_pDockSite->m_pMessageBar = nullptr;
}

BOOL CMFCStatusBar::Create(CWnd* parent, DWORD style, UINT id) { return CreateEx(parent, 0, style, id); }

BOOL CMFCStatusBar::CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, UINT id)
{
    if (!CreatePaneWindow(parent, style, id, nullptr))
        return FALSE;
    m_grip = (ctrlStyle & SBARS_SIZEGRIP) != 0;
    QWidget* body = afx::WidgetOf(m_hWnd);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(2);
    // The framework's window is the one widget inside the QStatusBar, stretched over its whole
    // width; the panes live in the body's own layout. setStatusBar hands the Qt bar to the main
    // window.
    auto* sb = new QStatusBar;
    sb->setObjectName(QString::fromStdString(StateNameOf(id, "status")));
    sb->setSizeGripEnabled(m_grip);
    sb->addWidget(body, 1);
    m_host = sb;
    m_pDockSite->MainWindow()->setStatusBar(sb);
    // The first bar with the standard id becomes the frame's message bar; a later one does not
    // take its place.
    if (!m_pDockSite->m_pMessageBar && id == AFX_IDW_STATUS_BAR)
        m_pDockSite->m_pMessageBar = this;
    if (!(style & WS_VISIBLE))
        sb->hide();
    return TRUE;
}

QWidget* CMFCStatusBar::Placement() const { return m_host; }

BOOL CMFCStatusBar::SetIndicators(const UINT* ids, int count)
{
    m_panes.clear();
    QWidget* body = afx::WidgetOf(m_hWnd);
    if (!body)
        return FALSE;
    QFontMetrics fm(body->font());
    for (int i = 0; i < count; ++i) {
        Pane p;
        p.id = ids[i];
        CString sizing = p.id ? AfxLoadString(p.id) : CString();
        // "%%" in a sizing text shows as one "%".
        sizing.Replace(u"%%", u"%");
        // The pane is as wide as its sizing text plus 8 pixels: a text of 30 gives 38. A pane with
        // id 0 has no text to measure and starts at 100.
        p.width = p.id ? fm.horizontalAdvance(Q(sizing)) + 8 : 100;
        p.style = p.id == ID_SEPARATOR ? SBPS_STRETCH | SBPS_NOBORDERS : SBPS_NORMAL;
        // For the lock-key indicators the sizing text is also what is shown. Other panes start
        // empty and wait for SetPaneText or an update handler.
        if (p.id == ID_INDICATOR_SCRL || p.id == ID_INDICATOR_CAPS || p.id == ID_INDICATOR_NUM)
            p.text = sizing;
        m_panes.push_back(p);
    }
    Layout();
    return TRUE;
}

// Builds the pane widgets anew from m_panes. Text, width, style and progress live in the Pane
// records, so nothing is lost when the widgets are deleted, but a label or progress pointer from
// before this call is no longer valid.
void CMFCStatusBar::Layout()
{
    QWidget* body = afx::WidgetOf(m_hWnd);
    if (!body)
        return;
    auto* layout = qobject_cast<QHBoxLayout*>(body->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (size_t i = 0; i < m_panes.size(); ++i) {
        Pane& p = m_panes[i];
        // Both pointers referred to widgets deleted above; at most one is set again below, and the
        // setters test them for null.
        p.label = nullptr;
        p.progress = nullptr;
        QWidget* w;
        // The 0x10000000 bit is set and cleared by EnablePaneProgressBar and makes the pane show a
        // bar in place of its label.
        if (p.total > 0 && p.current >= 0 && (p.style & 0x10000000u)) {
            p.progress = new QProgressBar(body);
            p.progress->setRange(0, static_cast<int>(p.total));
            p.progress->setValue(static_cast<int>(p.current));
            p.progress->setTextVisible(false);
            w = p.progress;
        } else {
            p.label = new QLabel(Q(p.text), body);
            if (!(p.style & SBPS_NOBORDERS))
                p.label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            p.label->setEnabled(!(p.style & SBPS_DISABLED));
            w = p.label;
        }
        w->setObjectName(QStringLiteral("pane-%1").arg(p.id));
        // A stretching pane takes the spare room and may shrink to 40 pixels, or to its own width
        // if that is less: 100 gives a minimum of 40, 25 gives 25. Other panes are fixed.
        bool stretch = (p.style & SBPS_STRETCH) != 0;
        if (stretch)
            w->setMinimumWidth(std::min(p.width, 40));
        else
            w->setFixedWidth(p.width);
        layout->addWidget(w, stretch ? 1 : 0);
    }
}

void CMFCStatusBar::RecalcLayout() { Layout(); }

UINT CMFCStatusBar::GetItemID(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<size_t>(index)].id : 0;
}

int CMFCStatusBar::CommandToIndex(UINT id) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_panes[static_cast<size_t>(i)].id == id)
            return i;
    return -1;
}

void CMFCStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width)
{
    if (index < 0 || index >= GetCount())
        return;
    Pane& p = m_panes[static_cast<size_t>(index)];
    p.id = id;
    // The progress bit is internal, so it is carried over from the old style while all other bits
    // come from the caller.
    p.style = (p.style & 0x10000000u) | style;
    p.width = width;
    Layout();
}

void CMFCStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const
{
    // For an index out of range the three output values stay as the caller left them.
    if (index < 0 || index >= GetCount())
        return;
    const Pane& p = m_panes[static_cast<size_t>(index)];
    id = p.id;
    // The internal progress bit is masked out, so callers can pass the style back unchanged.
    style = p.style & ~0x10000000u;
    width = p.width;
}

UINT CMFCStatusBar::GetPaneStyle(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<size_t>(index)].style & ~0x10000000u : 0;
}

void CMFCStatusBar::SetPaneStyle(int index, UINT style)
{
    if (index < 0 || index >= GetCount())
        return;
    Pane& p = m_panes[static_cast<size_t>(index)];
    p.style = (p.style & 0x10000000u) | style;
    // Only the enabled look changes at once. Border and stretch are read when Layout next builds
    // the widgets.
    if (p.label)
        p.label->setEnabled(!(style & SBPS_DISABLED));
}

BOOL CMFCStatusBar::SetPaneText(int index, LPCTSTR text, BOOL)
{
    if (index < 0 || index >= GetCount())
        return FALSE;
    Pane& p = m_panes[static_cast<size_t>(index)];
    // Stored even while the pane shows a progress bar and has no label; the text appears when
    // Layout makes the label again. A null text counts as empty.
    p.text = text ? text : u"";
    if (p.label)
        p.label->setText(Q(p.text));
    return TRUE;
}

CString CMFCStatusBar::GetPaneText(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<size_t>(index)].text : CString();
}

int CMFCStatusBar::GetPaneWidth(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<size_t>(index)].width : 0;
}

void CMFCStatusBar::SetPaneWidth(int index, int width)
{
    if (index < 0 || index >= GetCount())
        return;
    m_panes[static_cast<size_t>(index)].width = width;
    Layout();
}

void CMFCStatusBar::EnablePaneProgressBar(int index, long total, BOOL, COLORREF, COLORREF, COLORREF)
{
    if (index < 0 || index >= GetCount())
        return;
    Pane& p = m_panes[static_cast<size_t>(index)];
    // A negative total switches the bar off and the label returns. Zero is raised to 1, as Layout
    // shows a bar only for a total above 0, and each new total starts at 0.
    if (total < 0) {
        p.style &= ~0x10000000u;
    } else {
        p.style |= 0x10000000u;
        p.total = std::max(1L, total);
        p.current = 0;
    }
    Layout();
}

void CMFCStatusBar::SetPaneProgress(int index, long current, BOOL)
{
    if (index < 0 || index >= GetCount())
        return;
    Pane& p = m_panes[static_cast<size_t>(index)];
    // Kept within the range: with a total of 50, 70 becomes 50 and -3 becomes 0.
    p.current = std::clamp(current, 0L, p.total);
    if (p.progress)
        p.progress->setValue(static_cast<int>(p.current));
}

long CMFCStatusBar::GetPaneProgress(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<size_t>(index)].current : 0;
}

BOOL CMFCStatusBar::HasProgress(int index) const
{
    return index >= 0 && index < GetCount() && m_panes[static_cast<size_t>(index)].progress ? TRUE : FALSE;
}

void CMFCStatusBar::EnableSizeGrip(BOOL on)
{
    m_grip = on != FALSE;
    if (auto* sb = qobject_cast<QStatusBar*>(m_host))
        sb->setSizeGripEnabled(m_grip);
}

namespace {
class CStatusCmdUI : public CCmdUI {
public:
    CMFCStatusBar* bar = nullptr;
    void Enable(BOOL on) override
    {
        m_bEnableChanged = TRUE;
        // Changes just the disabled bit, so the pane's other style bits survive each update pass.
        UINT style = bar->GetPaneStyle(static_cast<int>(m_nIndex));
        bar->SetPaneStyle(static_cast<int>(m_nIndex), on ? style & ~SBPS_DISABLED : style | SBPS_DISABLED);
    }
    void SetCheck(int) override {}
    void SetText(LPCTSTR text) override { bar->SetPaneText(static_cast<int>(m_nIndex), text); }
};
} // namespace

void CMFCStatusBar::OnUpdateCmdUI(CFrameWnd* target, BOOL)
{
    for (int i = 0; i < GetCount(); ++i) {
        UINT id = m_panes[static_cast<size_t>(i)].id;
        // The separator pane has no command to ask about, and a pane showing progress is left
        // alone while its bar is up.
        if (id == ID_SEPARATOR || m_panes[static_cast<size_t>(i)].progress)
            continue;
        CStatusCmdUI state;
        state.bar = this;
        state.m_nID = id;
        // CStatusCmdUI writes through the index and not the id, so each state object reaches
        // exactly the pane it was made for.
        state.m_nIndex = static_cast<UINT>(i);
        state.m_pOther = this;
        // Panes without a handler keep their text (the framework's indicators).
        state.DoUpdate(target, FALSE);
    }
}

// ===== docking panes =====

BOOL CDockablePane::Create(LPCTSTR caption, CWnd* parent, const RECT& rect, BOOL, UINT id, DWORD style, DWORD,
                           DWORD controlBarStyle)
{
    // Makes the pane window first, then the QDockWidget around its widget. The dock is a child of
    // the main window.
    if (!CreatePaneWindow(parent, style, id, caption))
        return FALSE;
    m_defaultSize = CSize(rect.right - rect.left, rect.bottom - rect.top);
    m_dock = new QDockWidget(QString::fromStdU16String(caption ? caption : u""), m_pDockSite->MainWindow());
    m_dock->setObjectName(QString::fromStdString(StateNameOf(id, "pane")));
    // Moving is allowed for each pane; floating and closing depend on the style bits of the
    // caller.
    QDockWidget::DockWidgetFeatures f = QDockWidget::DockWidgetMovable;
    if (controlBarStyle & AFX_CBRS_FLOAT)
        f |= QDockWidget::DockWidgetFloatable;
    if (controlBarStyle & AFX_CBRS_CLOSE)
        f |= QDockWidget::DockWidgetClosable;
    m_dock->setFeatures(f);
    QWidget* body = afx::WidgetOf(m_hWnd);
    // An empty rect would give a body without extent, so each side is at least 10: a size of 0 by
    // 150 becomes 10 by 150.
    body->resize(std::max<LONG>(10, m_defaultSize.cx), std::max<LONG>(10, m_defaultSize.cy));
    m_dock->setWidget(body);
    // Until it is docked somewhere it floats (a pane the frame never placed).
    m_pDockSite->MainWindow()->addDockWidget(Qt::LeftDockWidgetArea, m_dock);
    if (!(style & WS_VISIBLE))
        m_dock->hide();
    return TRUE;
}

BOOL CDockablePane::Create(LPCTSTR caption, CWnd* parent, CSize size, BOOL gripper, UINT id, DWORD style, DWORD tabbed,
                           DWORD controlBarStyle)
{
    return Create(caption, parent, CRect(0, 0, size.cx, size.cy), gripper, id, style, tabbed, controlBarStyle);
}

QWidget* CDockablePane::Placement() const { return m_dock; }

void CDockablePane::SetBody(HWND body)
{
    m_body = body;
    QWidget* host = afx::WidgetOf(m_hWnd);
    QWidget* w = afx::WidgetOf(body);
    if (host && w) {
        // Reuses the layout the pane may already have, since a Qt widget takes one layout. Adding
        // the widget also makes it a child of the pane.
        auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(w);
    }
}

BOOL CDockablePane::DockToWindow(CDockablePane* other, DWORD align)
{
    if (!other || !other->m_dock || !m_dock || !m_pDockSite)
        return FALSE;
    QMainWindow* mw = m_pDockSite->MainWindow();
    // Left and right split side by side, top and bottom one above the other. For right or bottom,
    // `other` keeps its place and this pane takes the second half.
    Qt::Orientation o = (align & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) ? Qt::Horizontal : Qt::Vertical;
    if (align & (CBRS_ALIGN_LEFT | CBRS_ALIGN_TOP)) {
        // Qt splits after the first: to be left of `other`, `other` moves after this.
        mw->addDockWidget(mw->dockWidgetArea(other->m_dock), m_dock);
        mw->splitDockWidget(m_dock, other->m_dock, o);
    } else {
        mw->splitDockWidget(other->m_dock, m_dock, o);
    }
    return TRUE;
}

CDockablePane* CDockablePane::AttachToTabWnd(CDockablePane* to, int, BOOL setActive, CDockablePane** tabbed)
{
    if (!to || !to->m_dock || !m_dock)
        return nullptr;
    // Both panes share one dock area as tabs. There is no separate tab window object, so the pane
    // joined to is returned and also stored in *tabbed.
    m_pDockSite->MainWindow()->tabifyDockWidget(to->m_dock, m_dock);
    // Qt shows the tab it adds; a pane joining without being activated leaves the
    // group's shown tab as it was.
    (setActive ? m_dock : to->m_dock)->raise();
    if (tabbed)
        *tabbed = to;
    return to;
}

BOOL CDockablePane::FloatPane(CRect rect, int, bool show)
{
    if (!m_dock)
        return FALSE;
    // Floating comes before the geometry: only then is the dock a window of its own, placed by
    // screen position and not by the main window's layout.
    m_dock->setFloating(true);
    m_dock->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    m_dock->setVisible(show);
    return TRUE;
}

BOOL CDialogPane::CreateFromTemplate(LPCTSTR caption, CWnd* parent, UINT templateId, UINT id, DWORD style)
{
    // The pane starts at 200 by 200, and the dialog from the template then becomes its body and
    // fills it.
    if (!CDockablePane::Create(caption, parent, CRect(0, 0, 200, 200), TRUE, id, style))
        return FALSE;
    HWND body = ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCE(templateId), m_hWnd, nullptr, 0);
    if (!body)
        return FALSE;
    ::ShowWindow(body, SW_SHOW);
    SetBody(body);
    return TRUE;
}

// ===== extended frames =====

BEGIN_MESSAGE_MAP(CMDIFrameWndEx, CMDIFrameWnd)
ON_MESSAGE(WM_DROPFILES, &CMDIFrameWndEx::OnDropFilesMessage)
ON_REGISTERED_MESSAGE(AFX_WM_SHOWPOPUPMENU, &CMDIFrameWndEx::OnShowPopupMenuMessage)
END_MESSAGE_MAP()

LRESULT CMDIFrameWndEx::OnDropFilesMessage(WPARAM wp, LPARAM)
{
    OnDropFiles(reinterpret_cast<HDROP>(wp));
    return 0;
}

void CMDIFrameWndEx::OnDropFiles(HDROP drop)
{
    // Index 0xFFFFFFFF asks for the number of files and not for a name.
    UINT n = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<CString> paths;
    for (UINT i = 0; i < n; ++i) {
        // The length excludes the closing zero, so a path of 20 characters needs a buffer of 21.
        UINT len = ::DragQueryFileW(drop, i, nullptr, 0);
        std::u16string buf(len + 1, u'\0');
        ::DragQueryFileW(drop, i, buf.data(), len + 1);
        paths.emplace_back(buf.c_str());
    }
    ::DragFinish(drop);
    // The paths were copied out first, so the drop handle is already released while documents
    // open.
    for (auto& p : paths)
        if (CWinApp* app = AfxGetApp())
            app->OpenDocumentFile(p);
}

LRESULT CMDIFrameWndEx::OnShowPopupMenuMessage(WPARAM, LPARAM lp)
{
    // Turns the registered message into a virtual call, so a derived frame can fill the pop-up by
    // overriding OnShowPopupMenu.
    return OnShowPopupMenu(reinterpret_cast<CMFCPopupMenu*>(lp));
}

BOOL CMDIFrameWndEx::OnShowPopupMenu(CMFCPopupMenu*) { return TRUE; }

BOOL CMDIFrameWndEx::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context)
{
    return CMDIFrameWnd::LoadFrame(resourceId, style, parent, context);
}

void CMDIFrameWndEx::RecalcLayout(BOOL notify) { CMDIFrameWnd::RecalcLayout(notify); }

void CMDIFrameWndEx::EnableMDITabbedGroups(BOOL enable, const CMDITabInfo& params)
{
    if (!m_mdiArea)
        return;
    if (!enable) {
        m_mdiArea->setViewMode(QMdiArea::SubWindowView);
        return;
    }
    m_mdiArea->setViewMode(QMdiArea::TabbedView);
    m_mdiArea->setTabPosition(QTabWidget::North);
    // Qt has one switch for all tabs, so asking for a close button on the active tab alone puts
    // one on each tab.
    m_mdiArea->setTabsClosable(params.m_bTabCloseButton || params.m_bActiveTabCloseButton);
    m_mdiArea->setTabsMovable(params.m_bEnableTabSwap != FALSE);
    m_mdiArea->setDocumentMode(params.m_bFlatFrame != FALSE);
    m_mdiArea->setTabShape(QTabWidget::Rounded);
}

namespace {
void DockPaneOn(QMainWindow* mw, CBasePane* bar, UINT dockBarId)
{
    if (!bar || !mw)
        return;
    // Tool bars and dock widgets use different Qt area types, so both are chosen together and the
    // pane's kind picks one below. Without a known side, bars go to the top and docks to the left.
    Qt::ToolBarArea tarea = Qt::TopToolBarArea;
    Qt::DockWidgetArea darea = Qt::LeftDockWidgetArea;
    switch (dockBarId) {
    case AFX_IDW_DOCKBAR_BOTTOM: tarea = Qt::BottomToolBarArea, darea = Qt::BottomDockWidgetArea; break;
    case AFX_IDW_DOCKBAR_LEFT: tarea = Qt::LeftToolBarArea, darea = Qt::LeftDockWidgetArea; break;
    case AFX_IDW_DOCKBAR_RIGHT: tarea = Qt::RightToolBarArea, darea = Qt::RightDockWidgetArea; break;
    case AFX_IDW_DOCKBAR_TOP: tarea = Qt::TopToolBarArea, darea = Qt::TopDockWidgetArea; break;
    default: {
        // The first side the bar allows.
        DWORD a = bar->GetEnabledAlignment();
        // A pane that may dock at the bottom but not at the top goes to the bottom; other
        // combinations keep the defaults.
        if (!(a & CBRS_ALIGN_TOP) && (a & CBRS_ALIGN_BOTTOM))
            tarea = Qt::BottomToolBarArea, darea = Qt::BottomDockWidgetArea;
        break;
    }
    }
    if (auto* t = qobject_cast<QToolBar*>(bar->Placement())) {
        mw->addToolBar(tarea, t);
        // A bar docked alone starts a row of its own.
        mw->insertToolBarBreak(t);
    } else if (auto* d = qobject_cast<QDockWidget*>(bar->Placement())) {
        // A floating dock would stay a separate window, so it is brought back before it gets its
        // area.
        d->setFloating(false);
        mw->addDockWidget(darea, d);
    }
}
} // namespace

void CMDIFrameWndEx::DockPane(CBasePane* bar, UINT dockBarId, LPCRECT)
{
    DockPaneOn(MainWindow(), bar, dockBarId);
}

BOOL CMDIFrameWndEx::DockPaneLeftOf(CBasePane* bar, CBasePane* leftOf)
{
    QMainWindow* mw = MainWindow();
    auto* t = bar ? qobject_cast<QToolBar*>(bar->Placement()) : nullptr;
    auto* other = leftOf ? qobject_cast<QToolBar*>(leftOf->Placement()) : nullptr;
    if (!mw || !t || !other)
        return FALSE;
    // Both bars end in one row. Starting with A alone, placing B left of A drops the break before
    // A, inserts B in front of it and puts the break before B, giving B A.
    mw->removeToolBarBreak(other);
    mw->insertToolBar(other, t);
    // The row's break goes before its first bar.
    mw->insertToolBarBreak(t);
    return TRUE;
}

CBasePane* CMDIFrameWndEx::GetPane(UINT id)
{
    for (CBasePane* b : Bars())
        if (static_cast<UINT>(::GetDlgCtrlID(b->m_hWnd)) == id)
            return b;
    return nullptr;
}

void CFrameWndEx::DockPane(CBasePane* bar, UINT dockBarId, LPCRECT)
{
    // The same placement as the MDI frame's.
    DockPaneOn(MainWindow(), bar, dockBarId);
}

// ===== looks =====

namespace {
const CRuntimeClass* g_manager = nullptr;
// Owns the current manager. Setting another one deletes it, so a pointer from GetInstance must not
// be kept across SetDefaultManager.
std::unique_ptr<CMFCVisualManager> g_instance;
} // namespace

CMFCVisualManager* CMFCVisualManager::GetInstance()
{
    // Before a manager is chosen, a plain base object is made on demand, so callers never get
    // null.
    if (!g_instance)
        g_instance = std::make_unique<CMFCVisualManager>();
    return g_instance.get();
}

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* cls)
{
    g_manager = cls;
    // A null class, or one that does not make a visual manager, is recorded as the default but
    // leaves the current instance and style in place.
    auto* m = cls ? dynamic_cast<CMFCVisualManager*>(cls->CreateObject()) : nullptr;
    if (m) {
        g_instance.reset(m);
        // A style name Qt does not know gives null, and the application keeps the style it has.
        if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            if (QStyle* style = QStyleFactory::create(QLatin1String(m->StyleName())))
                app->setStyle(style);
    }
}

const CRuntimeClass* CMFCVisualManager::DefaultManagerClass() { return g_manager; }

// ===== the menu button =====

BEGIN_MESSAGE_MAP(CMFCMenuButton, CButton)
ON_CONTROL_REFLECT_EX(BN_CLICKED, &CMFCMenuButton::OnClicked)
END_MESSAGE_MAP()

BOOL CMFCMenuButton::OnClicked()
{
    // Cleared first, so a click that opens no menu does not leave the previous choice to be read
    // again.
    m_nMenuResult = 0;
    if (!m_hMenu || ::GetMenuItemCount(m_hMenu) <= 0)
        return TRUE;
    CRect r;
    GetWindowRect(&r);
    afx::PopupMenuRequest req;
    req.menu = m_hMenu;
    req.owner = ::GetParent(m_hWnd);
    // The menu opens at the top right corner with a right arrow, else below the button. For a
    // button from 10,20 to 90,44 that is 90,20 or 10,44.
    req.at = POINT{m_bRightArrow ? r.right : r.left, m_bRightArrow ? r.top : r.bottom};
    m_nMenuResult = static_cast<int>(afx::ModalService::TrackPopupMenu(req));
    // Nothing chosen: the click ends here; otherwise the parent's handler reads the result.
    return m_nMenuResult == 0;
}

// ===== customization =====

CMFCToolBarsCustomizeDialog::CMFCToolBarsCustomizeDialog(CFrameWnd* frame, BOOL automaticMenus, UINT, void*)
    : m_frame(frame),
      m_automaticMenus(automaticMenus)
{}

CMFCToolBarsCustomizeDialog::~CMFCToolBarsCustomizeDialog()
{
    // Deleted by its owner while the window is up: the window goes, and must not delete us.
    m_autoDelete = false;
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
}

void CMFCToolBarsCustomizeDialog::AddToolBar(LPCTSTR category, UINT toolBarId)
{
    m_barCategories.emplace_back(category ? category : u"", toolBarId);
}

void CMFCToolBarsCustomizeDialog::AddToolBar(UINT categoryId, UINT toolBarId)
{
    AddToolBar(AfxLoadString(categoryId), toolBarId);
}

namespace {
// The menus a command may sit in: the frame's own, then each document template's.
std::vector<HMENU> CommandMenus(CFrameWnd* frame)
{
    // The order matters: CommandName stops at the first menu that knows the command, so the
    // frame's wording wins over a template's.
    std::vector<HMENU> menus;
    if (frame && frame->m_hMenuDefault)
        menus.push_back(frame->m_hMenuDefault);
    if (CWinApp* app = AfxGetApp())
        for (POSITION p = app->GetFirstDocTemplatePosition(); p;)
            if (auto* t = dynamic_cast<CMultiDocTemplate*>(app->GetNextDocTemplate(p)); t && t->m_hMenuShared)
                menus.push_back(t->m_hMenuShared);
    return menus;
}

void CollectCommands(HMENU menu, std::vector<UINT>& out)
{
    for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
        // Submenus are flattened into the same list in menu order. Separators give id 0 and are
        // skipped, and an id met before is not added twice.
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            CollectCommands(sub, out);
            continue;
        }
        UINT id = ::GetMenuItemID(menu, i);
        if (id && id != static_cast<UINT>(-1) && std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(id);
    }
}
} // namespace

// Built anew on each call and in the same order: menu categories, then the added tool bars, then
// the user category. The window relies on this, since it finds a category again by its position in
// the combo box.
std::vector<std::pair<CString, std::vector<UINT>>> CMFCToolBarsCustomizeDialog::Categories() const
{
    std::vector<std::pair<CString, std::vector<UINT>>> out;
    // One category per top-level menu name, over the frame's menu and the templates'.
    for (HMENU menu : m_automaticMenus ? CommandMenus(m_frame) : std::vector<HMENU>{}) {
        for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
            HMENU sub = ::GetSubMenu(menu, i);
            if (!sub)
                continue;
            WCHAR text[256] = {};
            ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
            CString name(text);
            // Names are compared without the mnemonic mark, so "&File" in one menu and "F&ile" in
            // another fill one category, "File".
            name.Remove(u'&');
            auto at = std::find_if(out.begin(), out.end(), [&](const auto& c) { return c.first == name; });
            if (at == out.end())
                at = out.emplace(out.end(), name, std::vector<UINT>{});
            CollectCommands(sub, at->second);
        }
    }
    for (auto& [cat, barId] : m_barCategories) {
        std::vector<UINT> ids;
        // A tool bar id with no template still gives a category, with an empty list. Separators
        // are left out, as they are no commands.
        if (const afx::ToolBarTemplate* t = afx::FindToolBar(AfxGetResourceHandle(), barId))
            for (auto& b : t->buttons)
                if (b.id)
                    ids.push_back(b.id);
        out.emplace_back(cat, ids);
    }
    out.emplace_back(m_userCategory, std::vector<UINT>{});
    return out;
}

// The customization window itself: plain controls, laid out in pixels.
class CCustomizeWnd : public CWnd {
public:
    explicit CCustomizeWnd(CMFCToolBarsCustomizeDialog* owner) : m_owner(owner) {}
    void Build();
    void FillBars(int select);
    void FillCommands();
    void FillButtons();
    CMFCToolBar* ChosenBar() const;
    // The owner outlives this window; PostNcDestroy deletes it as the last step when it is set to
    // delete itself.
    CMFCToolBarsCustomizeDialog* m_owner;

protected:
    DECLARE_MESSAGE_MAP()
    void OnBarChosen()
    {
        FillButtons();
    }
    void OnVisible();
    void OnReset();
    void OnNew();
    void OnCategory() { FillCommands(); }
    void OnAdd();
    void OnRemove();
    void OnCloseButton() { DestroyWindow(); }
    void OnClose() { DestroyWindow(); }
    void PostNcDestroy() override;
    HWND Item(UINT id) const { return ::GetDlgItem(m_hWnd, static_cast<int>(id)); }
    // Gives -1 when nothing is selected, so callers test for a negative index before using it.
    int Chosen(UINT list) const { return static_cast<int>(::SendMessageW(Item(list), LB_GETCURSEL, 0, 0)); }
};

using CD = CMFCToolBarsCustomizeDialog;
BEGIN_MESSAGE_MAP(CCustomizeWnd, CWnd)
ON_LBN_SELCHANGE(CD::IDC_BARS, &CCustomizeWnd::OnBarChosen)
ON_BN_CLICKED(CD::IDC_VISIBLE, &CCustomizeWnd::OnVisible)
ON_BN_CLICKED(CD::IDC_RESET, &CCustomizeWnd::OnReset)
ON_BN_CLICKED(CD::IDC_NEW, &CCustomizeWnd::OnNew)
ON_CBN_SELCHANGE(CD::IDC_CATEGORIES, &CCustomizeWnd::OnCategory)
ON_BN_CLICKED(CD::IDC_ADD, &CCustomizeWnd::OnAdd)
ON_BN_CLICKED(CD::IDC_REMOVE, &CCustomizeWnd::OnRemove)
ON_BN_CLICKED(CD::IDC_CLOSE, &CCustomizeWnd::OnCloseButton)
ON_WM_CLOSE()
END_MESSAGE_MAP()

void CCustomizeWnd::Build()
{
    struct Ctl {
        const char16_t* cls;
        UINT id;
        const char16_t* text;
        DWORD style;
        int x, y, cx, cy;
    };
    // There is no sort flag, so the lists keep the order of insertion. ChosenBar and OnRemove
    // depend on that, as they use the row number as an index.
    const DWORD list = WS_BORDER | WS_VSCROLL | LBS_NOTIFY | WS_TABSTOP;
    const Ctl ctls[] = {
        {u"Static", 0, u"Toolbars:", 0, 10, 8, 180, 16},
        {u"ListBox", CD::IDC_BARS, u"", list, 10, 26, 180, 150},
        {u"Button", CD::IDC_VISIBLE, u"Visible", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 182, 90, 22},
        {u"Button", CD::IDC_RESET, u"Reset", WS_TABSTOP, 110, 182, 80, 24},
        {u"Edit", CD::IDC_NEW_NAME, u"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 10, 214, 110, 24},
        {u"Button", CD::IDC_NEW, u"New", WS_TABSTOP, 126, 214, 64, 24},
        {u"Static", 0, u"Categories:", 0, 200, 8, 190, 16},
        {u"ComboBox", CD::IDC_CATEGORIES, u"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 200, 26, 190, 200},
        {u"ListBox", CD::IDC_COMMANDS, u"", list, 200, 56, 190, 150},
        {u"Button", CD::IDC_ADD, u"Add to Toolbar", WS_TABSTOP, 200, 214, 190, 24},
        {u"Static", 0, u"Buttons:", 0, 400, 8, 180, 16},
        {u"ListBox", CD::IDC_BUTTONS, u"", list, 400, 26, 180, 180},
        {u"Button", CD::IDC_REMOVE, u"Remove", WS_TABSTOP, 400, 214, 90, 24},
        {u"Button", CD::IDC_CLOSE, u"Close", WS_TABSTOP, 500, 252, 80, 24},
    };
    for (const Ctl& c : ctls)
        ::CreateWindowExW(0, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.cx, c.cy, m_hWnd,
                          reinterpret_cast<HMENU>(static_cast<UINT_PTR>(c.id)), AfxGetInstanceHandle(), nullptr);
    // Filled from Categories() in order, so row n in the combo box is element n of that list in
    // FillCommands.
    for (auto& [name, ids] : m_owner->Categories())
        ::SendMessageW(Item(CD::IDC_CATEGORIES), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetString()));
    ::SendMessageW(Item(CD::IDC_CATEGORIES), CB_SETCURSEL, 0, 0);
    ::EnableWindow(Item(CD::IDC_NEW), m_owner->m_userBars);
    ::EnableWindow(Item(CD::IDC_NEW_NAME), m_owner->m_userBars);
    // Selecting by message sends no change notification, so the dependent lists are filled by
    // direct calls here.
    FillBars(0);
    FillCommands();
}

void CCustomizeWnd::FillBars(int select)
{
    HWND bars = Item(CD::IDC_BARS);
    ::SendMessageW(bars, LB_RESETCONTENT, 0, 0);
    for (CMFCToolBar* b : m_owner->ToolBars()) {
        char16_t title[256]{};
        ::GetWindowTextW(b->m_hWnd, title, 256);
        ::SendMessageW(bars, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title));
    }
    ::SendMessageW(bars, LB_SETCURSEL, static_cast<WPARAM>(select), 0);
    // Setting the selection above does not trigger OnBarChosen, so the button list and the check
    // box are refreshed by hand.
    FillButtons();
}

CMFCToolBar* CCustomizeWnd::ChosenBar() const
{
    // The row number is looked up in a freshly made list, which matches the list box as long as no
    // bar has come or gone since FillBars.
    std::vector<CMFCToolBar*> bars = m_owner->ToolBars();
    int i = Chosen(CD::IDC_BARS);
    return i >= 0 && i < static_cast<int>(bars.size()) ? bars[static_cast<size_t>(i)] : nullptr;
}

void CCustomizeWnd::FillCommands()
{
    HWND commands = Item(CD::IDC_COMMANDS);
    ::SendMessageW(commands, LB_RESETCONTENT, 0, 0);
    int cat = static_cast<int>(::SendMessageW(Item(CD::IDC_CATEGORIES), CB_GETCURSEL, 0, 0));
    auto all = m_owner->Categories();
    if (cat < 0 || cat >= static_cast<int>(all.size()))
        return;
    for (UINT id : all[static_cast<size_t>(cat)].second) {
        CString name = m_owner->CommandName(id);
        // The command id is stored with the row, so OnAdd can read it back without searching for
        // the displayed name.
        LRESULT at = ::SendMessageW(commands, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetString()));
        ::SendMessageW(commands, LB_SETITEMDATA, static_cast<WPARAM>(at), id);
    }
}

void CCustomizeWnd::FillButtons()
{
    HWND buttons = Item(CD::IDC_BUTTONS);
    ::SendMessageW(buttons, LB_RESETCONTENT, 0, 0);
    CMFCToolBar* bar = ChosenBar();
    ::SendMessageW(Item(CD::IDC_VISIBLE), BM_SETCHECK, bar && bar->IsVisible() ? BST_CHECKED : BST_UNCHECKED, 0);
    if (!bar)
        return;
    for (int i = 0; i < bar->GetCount(); ++i) {
        UINT id = bar->GetButton(i)->m_nID;
        // Separators get a row too, which keeps the row number equal to the button index that
        // OnRemove passes on.
        CString name = id ? m_owner->CommandName(id) : CString(u"(separator)");
        ::SendMessageW(buttons, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetString()));
    }
}

void CCustomizeWnd::OnVisible()
{
    // An automatic check box has already changed when its click arrives, so its state is the
    // visibility now wanted.
    if (CMFCToolBar* bar = ChosenBar())
        CD::ShowToolBar(bar, ::SendMessageW(Item(CD::IDC_VISIBLE), BM_GETCHECK, 0, 0) == BST_CHECKED);
}

void CCustomizeWnd::OnReset()
{
    if (CMFCToolBar* bar = ChosenBar()) {
        CD::ResetToolBar(bar);
        // The reset replaced the buttons, so the rows shown for the old ones must be read again.
        FillButtons();
    }
}

void CCustomizeWnd::OnNew()
{
    char16_t name[256]{};
    ::GetWindowTextW(Item(CD::IDC_NEW_NAME), name, 256);
    if (!m_owner->m_userBars || !name[0] || !m_owner->m_frame)
        return;
    CMFCToolBar* bar = CD::NewUserToolBar(m_owner->m_frame, name);
    if (!bar)
        return;
    // The two extended frames each have a DockPane of their own, so the frame's class has to be
    // found out before the new bar can be placed.
    if (auto* mdi = dynamic_cast<CMDIFrameWndEx*>(m_owner->m_frame))
        mdi->DockPane(bar);
    else if (auto* sdi = dynamic_cast<CFrameWndEx*>(m_owner->m_frame))
        sdi->DockPane(bar);
    ::SetWindowTextW(Item(CD::IDC_NEW_NAME), u"");
    std::vector<CMFCToolBar*> bars = m_owner->ToolBars();
    // Selects the new bar by its position in the same list that FillBars is about to show.
    auto at = std::find(bars.begin(), bars.end(), bar);
    FillBars(static_cast<int>(at - bars.begin()));
}

void CCustomizeWnd::OnAdd()
{
    CMFCToolBar* bar = ChosenBar();
    int i = Chosen(CD::IDC_COMMANDS);
    if (!bar || i < 0)
        return;
    UINT id = static_cast<UINT>(::SendMessageW(Item(CD::IDC_COMMANDS), LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    CD::AddButton(bar, id);
    FillButtons();
}

void CCustomizeWnd::OnRemove()
{
    CMFCToolBar* bar = ChosenBar();
    int i = Chosen(CD::IDC_BUTTONS);
    if (!bar || i < 0 || i >= bar->GetCount())
        return;
    // The row is also the button index, checked above against the bar's present count.
    CD::RemoveButton(bar, i);
    FillButtons();
}

void CCustomizeWnd::PostNcDestroy()
{
    // Taken into locals because `delete this` ends access to the members. The owner's handle is
    // cleared before the owner is deleted, so its destructor finds no window to destroy.
    CMFCToolBarsCustomizeDialog* owner = m_owner;
    if (g_customizeDialog == m_hWnd)
        g_customizeDialog = nullptr;
    owner->m_hWnd = nullptr;
    owner->m_pWnd = nullptr;
    bool autoDelete = owner->m_autoDelete;
    delete this;
    if (autoDelete)
        delete owner;
}

std::vector<CMFCToolBar*> CMFCToolBarsCustomizeDialog::ToolBars() const
{
    std::vector<CMFCToolBar*> out;
    // Lists the bars of this frame that have a window. Menu bars are tool bars by class but are
    // left out, so they cannot be edited here.
    for (CMFCToolBar* b : CMFCToolBar::AllToolBars())
        if (b->m_hWnd && b->GetDockingFrame() == m_frame && !dynamic_cast<CMFCMenuBar*>(b))
            out.push_back(b);
    return out;
}

namespace {
bool FindMenuText(HMENU menu, UINT id, CString& text)
{
    for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            // Goes into each submenu as it is met, so the first match in reading order gives the
            // text.
            if (FindMenuText(sub, id, text))
                return true;
            continue;
        }
        if (::GetMenuItemID(menu, i) != id)
            continue;
        WCHAR buf[256] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), buf, 256, MF_BYPOSITION);
        text = buf;
        return true;
    }
    return false;
}
} // namespace

CString CMFCToolBarsCustomizeDialog::CommandName(UINT id) const
{
    CString text;
    bool found = false;
    for (HMENU menu : CommandMenus(m_frame))
        if ((found = FindMenuText(menu, id, text)))
            break;
    // Commands in no menu take their name from the string table, and there the tip is preferred to
    // the longer prompt.
    if (!found) {
        text = AfxLoadString(id);
        int nl = text.Find(u'\n');
        // A command string is its fly-by text, then its tip.
        if (nl >= 0)
            text = text.Mid(nl + 1);
    }
    // "&Open...\tCtrl+O" becomes "Open...": the shortcut after the tab is cut and the mnemonic
    // mark removed. A command without any text, say 32771, shows as "Command 32771".
    int tab = text.Find(u'\t');
    if (tab >= 0)
        text = text.Left(tab);
    text.Remove(u'&');
    if (text.IsEmpty())
        text = CString(u"Command ") + CString(win::Utf8ToUtf16(std::to_string(id)).c_str());
    return text;
}

BOOL CMFCToolBarsCustomizeDialog::Create()
{
    // One customization window may be open in the whole program. A second request brings the open
    // one to the front and returns FALSE.
    if (CMFCToolBar::IsCustomizeMode()) {
        ::SetForegroundWindow(g_customizeDialog);
        return FALSE;
    }
    if (m_hWnd)
        return FALSE;
    auto* wnd = new CCustomizeWnd(this);
    if (!wnd->CreateEx(0, afx::detail::FrameClass(), u"Customize", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                       CRect(100, 100, 690, 390), m_frame, 0)) {
        delete wnd;
        return FALSE;
    }
    m_pWnd = wnd;
    m_hWnd = wnd->m_hWnd;
    // From now on closing the window deletes this object too, so it must have been made with new,
    // and its pointer is not to be used after the window has closed.
    m_autoDelete = true;
    g_customizeDialog = m_hWnd;
    wnd->Build();
    ::ShowWindow(m_hWnd, SW_SHOW);
    return TRUE;
}

void CMFCToolBarsCustomizeDialog::ShowToolBar(CMFCToolBar* bar, BOOL show)
{
    if (bar)
        bar->ShowPane(show, FALSE, FALSE);
}

void CMFCToolBarsCustomizeDialog::ResetToolBar(CMFCToolBar* bar)
{
    if (bar)
        bar->RestoreOriginalState();
}

void CMFCToolBarsCustomizeDialog::AddButton(CMFCToolBar* bar, UINT id, int index)
{
    // The button gets no image number of its own. Rebuild looks up the icon by command id, so it
    // still shows one if a loaded bar supplied it.
    if (bar)
        bar->InsertButton(CMFCToolBarButton(id, -1), index);
}

void CMFCToolBarsCustomizeDialog::RemoveButton(CMFCToolBar* bar, int index)
{
    if (bar)
        bar->RemoveButton(index);
}

CMFCToolBar* CMFCToolBarsCustomizeDialog::NewUserToolBar(CFrameWnd* frame, LPCTSTR name, UINT id)
{
    // User tool bars take ids from 0xE804 on (AFX_IDW_CONTROLBAR_FIRST + 40 in the framework's numbering);
    // one brought back from a saved workspace keeps its own, and later ones come after it.
    static UINT next = 0xE828;
    // Without an id the first bar gets 0xE828 and the next 0xE829. Passing 0xE830 moves the
    // counter to 0xE831, so later bars do not collide with it; a lower id leaves the counter where
    // it is.
    if (id == 0)
        id = next++;
    else
        next = std::max(next, id + 1);
    auto* bar = new CMFCToolBar;
    if (!bar->CreateEx(frame, TBSTYLE_FLAT, AFX_DEFAULT_TOOLBAR_STYLE | CBRS_TOOLTIPS, CRect(1, 1, 1, 1), id)) {
        delete bar;
        return nullptr;
    }
    bar->m_bUserDefined = TRUE;
    // Nobody else keeps the pointer for deletion, so the bar deletes itself when the frame goes,
    // in OnDockSiteDestroyed.
    bar->m_ownedByFrame = true;
    // The window text is what the customization list reads; the Qt title is set separately below
    // because the QToolBar is a different object.
    bar->SetWindowText(name);
    if (bar->Bar())
        bar->Bar()->setWindowTitle(QString::fromStdU16String(name ? name : u""));
    return bar;
}
