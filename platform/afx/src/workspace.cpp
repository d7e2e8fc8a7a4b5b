// The workspace state: the frame's tool bars with their buttons, the docking layout and
// the placement, as one REG_BINARY value. Little-endian fields:
//   "HWS1", u16 version (2), u16 bar count, then per bar: u32 id, u8 user-made,
//   u16 title length + UTF-16 units, u16 button count, per button: u8 class-name length
//   + ASCII name, u32 command, u16 text length + units;
//   u32 layout length + the layout bytes (Qt's own state of the frame);
//   u16 name count, per name: u8 length + ASCII (the bars and panes the layout places);
//   u8 placement present, u32 show command, 4 x i32 normal rectangle.
// Anything else (a short value, counts past the data, unknown classes, another version)
// is refused whole. A layout is only restored over a frame with exactly the bars and
// panes it names; any other frame keeps the layout it was made with.
#include <algorithm>

#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>
#include <QWidget>

#include "afx/afxbars.h"
#include "win/endian.h"

namespace afx {

namespace {

constexpr uint16_t kVersion = 2;
constexpr size_t kMaxBars = 256;
constexpr size_t kMaxButtons = 512;
constexpr size_t kMaxLayout = 1u << 20;
constexpr size_t kMaxNames = 1024;

class Writer {
public:
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v)
    {
        uint8_t b[2];
        win::WriteLE16(b, v);
        bytes.insert(bytes.end(), b, b + 2);
    }
    void U32(uint32_t v)
    {
        uint8_t b[4];
        win::WriteLE32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void Text(const std::u16string& s)
    {
        size_t n = std::min<size_t>(s.size(), 0xFFFF);
        U16(static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i)
            U16(s[i]);
    }
};

bool ReadText(win::ByteReader& r, std::u16string& out)
{
    uint16_t n = 0;
    if (!r.U16LE(n) || r.Remaining() < size_t{n} * 2)
        return false;
    out.resize(n);
    for (auto& c : out) {
        uint16_t u = 0;
        r.U16LE(u);
        c = u;
    }
    return true;
}

std::vector<const CRuntimeClass*>& ExtraButtonClasses()
{
    static std::vector<const CRuntimeClass*> classes;
    return classes;
}

const CRuntimeClass* ButtonClass(const std::string& name)
{
    if (name == "CMFCToolBarButton")
        return RUNTIME_CLASS(CMFCToolBarButton);
    if (name == "CMFCToolBarMenuButton")
        return RUNTIME_CLASS(CMFCToolBarMenuButton);
    for (const CRuntimeClass* c : ExtraButtonClasses())
        if (name == c->m_lpszClassName)
            return c;
    return nullptr;
}

// The bars and panes of a frame that its main window's layout places, sorted.
std::vector<std::string> PlacedNames(CFrameWnd* frame)
{
    std::vector<std::string> names;
    for (CBasePane* p : frame->Bars())
        if (QWidget* w = p->m_hWnd ? p->Placement() : nullptr; w && (qobject_cast<QToolBar*>(w) || qobject_cast<QDockWidget*>(w)))
            names.push_back(w->objectName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// The normal rectangle of a window moved and cut down until it lies on the screen that
// holds most of it (the primary screen when none does).
RECT FitOnScreen(const RECT& rc)
{
    QRect want(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    QScreen* screen = QGuiApplication::screenAt(want.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return rc;
    const QRect avail = screen->availableGeometry();
    if (avail.isEmpty())
        return rc;
    QRect r = want;
    r.setWidth(std::min(r.width(), avail.width()));
    r.setHeight(std::min(r.height(), avail.height()));
    r.moveLeft(std::clamp(r.left(), avail.left(), avail.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), avail.top(), avail.bottom() + 1 - r.height()));
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

} // namespace

void RegisterButtonClass(const CRuntimeClass* cls)
{
    // Only creatable button classes: a state names them to have them made.
    if (!cls || !cls->m_pfnCreateObject || !cls->IsDerivedFrom(RUNTIME_CLASS(CMFCToolBarButton)))
        return;
    auto& all = ExtraButtonClasses();
    if (std::find(all.begin(), all.end(), cls) == all.end())
        all.push_back(cls);
}

std::vector<uint8_t> WorkspaceState::Serialize() const
{
    Writer w;
    for (char c : std::string("HWS1"))
        w.U8(static_cast<uint8_t>(c));
    w.U16(kVersion);
    w.U16(static_cast<uint16_t>(std::min(bars.size(), kMaxBars)));
    for (size_t i = 0; i < bars.size() && i < kMaxBars; ++i) {
        const Bar& b = bars[i];
        w.U32(b.id);
        w.U8(b.user ? 1 : 0);
        w.Text(b.title);
        w.U16(static_cast<uint16_t>(std::min(b.buttons.size(), kMaxButtons)));
        for (size_t j = 0; j < b.buttons.size() && j < kMaxButtons; ++j) {
            const Button& k = b.buttons[j];
            std::string cls = k.runtimeClass.substr(0, 255);
            w.U8(static_cast<uint8_t>(cls.size()));
            for (char c : cls)
                w.U8(static_cast<uint8_t>(c));
            w.U32(k.id);
            w.Text(k.text);
        }
    }
    size_t n = std::min(layout.size(), kMaxLayout);
    w.U32(static_cast<uint32_t>(n));
    w.bytes.insert(w.bytes.end(), layout.begin(), layout.begin() + static_cast<ptrdiff_t>(n));
    size_t names = std::min(placed.size(), kMaxNames);
    w.U16(static_cast<uint16_t>(names));
    for (size_t i = 0; i < names; ++i) {
        std::string name = placed[i].substr(0, 255);
        w.U8(static_cast<uint8_t>(name.size()));
        for (char c : name)
            w.U8(static_cast<uint8_t>(c));
    }
    w.U8(hasPlacement ? 1 : 0);
    w.U32(placement.showCmd);
    w.U32(static_cast<uint32_t>(placement.rcNormalPosition.left));
    w.U32(static_cast<uint32_t>(placement.rcNormalPosition.top));
    w.U32(static_cast<uint32_t>(placement.rcNormalPosition.right));
    w.U32(static_cast<uint32_t>(placement.rcNormalPosition.bottom));
    return w.bytes;
}

bool WorkspaceState::Parse(const uint8_t* data, size_t size)
{
    WorkspaceState s;
    win::ByteReader r(data, size);
    uint8_t magic[4];
    if (!r.Read(magic, 4) || std::string(reinterpret_cast<char*>(magic), 4) != "HWS1")
        return false;
    uint16_t version = 0, barCount = 0;
    if (!r.U16LE(version) || version != kVersion || !r.U16LE(barCount) || barCount > kMaxBars)
        return false;
    for (uint16_t i = 0; i < barCount; ++i) {
        Bar b;
        uint8_t user = 0;
        uint16_t buttons = 0;
        if (!r.U32LE(b.id) || !r.U8(user) || user > 1 || !ReadText(r, b.title) || !r.U16LE(buttons) ||
            buttons > kMaxButtons)
            return false;
        b.user = user != 0;
        for (uint16_t j = 0; j < buttons; ++j) {
            Button k;
            uint8_t len = 0;
            if (!r.U8(len) || r.Remaining() < len)
                return false;
            k.runtimeClass.assign(reinterpret_cast<const char*>(r.Current()), len);
            r.Skip(len);
            if (!ButtonClass(k.runtimeClass) || !r.U32LE(k.id) || !ReadText(r, k.text))
                return false;
            b.buttons.push_back(std::move(k));
        }
        s.bars.push_back(std::move(b));
    }
    uint32_t layoutSize = 0;
    if (!r.U32LE(layoutSize) || layoutSize > kMaxLayout || r.Remaining() < layoutSize)
        return false;
    s.layout.assign(r.Current(), r.Current() + layoutSize);
    r.Skip(layoutSize);
    uint16_t names = 0;
    if (!r.U16LE(names) || names > kMaxNames)
        return false;
    for (uint16_t i = 0; i < names; ++i) {
        uint8_t len = 0;
        if (!r.U8(len) || len == 0 || r.Remaining() < len)
            return false;
        std::string name(reinterpret_cast<const char*>(r.Current()), len);
        r.Skip(len);
        if (!std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; }))
            return false;
        s.placed.push_back(std::move(name));
    }
    uint8_t has = 0;
    uint32_t show = 0, v[4] = {};
    if (!r.U8(has) || has > 1 || !r.U32LE(show) || !r.U32LE(v[0]) || !r.U32LE(v[1]) || !r.U32LE(v[2]) ||
        !r.U32LE(v[3]) || r.Remaining() != 0)
        return false;
    s.hasPlacement = has != 0;
    s.placement.length = sizeof(WINDOWPLACEMENT);
    s.placement.showCmd = show;
    s.placement.rcNormalPosition = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                                    static_cast<int32_t>(v[3])};
    if (s.hasPlacement) {
        const RECT& rc = s.placement.rcNormalPosition;
        // Widths in 64 bits: the stored corners may lie at the ends of the 32-bit range.
        const int64_t w = int64_t{rc.right} - rc.left, h = int64_t{rc.bottom} - rc.top;
        if (w <= 0 || h <= 0 || w > 100000 || h > 100000 ||
            (show != SW_SHOWNORMAL && show != SW_SHOWMAXIMIZED && show != SW_SHOWMINIMIZED))
            return false;
    }
    *this = std::move(s);
    return true;
}

WorkspaceState WorkspaceState::Capture(CFrameWnd* frame)
{
    WorkspaceState s;
    for (CBasePane* p : frame->Bars()) {
        auto* t = dynamic_cast<CMFCToolBar*>(p);
        if (!t || dynamic_cast<CMFCMenuBar*>(t))
            continue;
        Bar b;
        b.id = static_cast<UINT>(::GetDlgCtrlID(t->m_hWnd));
        b.user = t->IsUserDefined() != FALSE;
        CString title;
        t->GetWindowText(title);
        b.title = title.GetString();
        for (auto& k : t->m_buttons)
            b.buttons.push_back(Button{k->GetRuntimeClass()->m_lpszClassName, k->m_nID, k->m_strText.GetString()});
        s.bars.push_back(std::move(b));
    }
    if (QMainWindow* mw = frame->MainWindow()) {
        QByteArray st = mw->saveState(kVersion);
        s.layout.assign(st.begin(), st.end());
        s.placed = PlacedNames(frame);
    }
    s.hasPlacement = ::GetWindowPlacement(frame->m_hWnd, &s.placement) != FALSE;
    if (s.placement.showCmd == SW_HIDE)
        s.placement.showCmd = SW_SHOWNORMAL;
    return s;
}

bool WorkspaceState::Apply(CFrameWnd* frame) const
{
    auto barOf = [&](UINT id) -> CMFCToolBar* {
        CMFCToolBar* bar = nullptr;
        for (CBasePane* p : frame->Bars())
            if (auto* t = dynamic_cast<CMFCToolBar*>(p); t && !dynamic_cast<CMFCMenuBar*>(t) &&
                                                         static_cast<UINT>(::GetDlgCtrlID(t->m_hWnd)) == id)
                bar = t;
        return bar;
    };
    // User tool bars the frame does not have are made first, under their saved ids, so
    // the layout finds them.
    std::vector<CMFCToolBar*> made;
    for (const Bar& b : bars)
        if (b.user && !barOf(b.id))
            if (CMFCToolBar* bar = CMFCToolBarsCustomizeDialog::NewUserToolBar(frame, b.title.c_str(), b.id))
                made.push_back(bar);
    // The layout: Qt checks all of it before it moves anything, so a layout it refuses
    // leaves the frame as it was made (the first-start layout), and nothing else of the
    // state is taken either.
    if (QMainWindow* mw = frame->MainWindow(); mw && !layout.empty()) {
        QByteArray bytes(reinterpret_cast<const char*>(layout.data()), static_cast<qsizetype>(layout.size()));
        std::vector<std::string> names = placed;
        std::sort(names.begin(), names.end());
        if (names != PlacedNames(frame) || !mw->restoreState(bytes, kVersion)) {
            for (CMFCToolBar* bar : made)
                delete bar;
            return false;
        }
    }
    // Buttons come back with their classes. A menu button's drop-down is the frame's
    // business: the reset message of its bar puts it back.
    for (const Bar& b : bars) {
        CMFCToolBar* bar = barOf(b.id);
        if (!bar)
            continue;
        bar->m_buttons.clear();
        bool menuButtons = false;
        for (const Button& k : b.buttons) {
            std::unique_ptr<CMFCToolBarButton> btn(
                static_cast<CMFCToolBarButton*>(ButtonClass(k.runtimeClass)->CreateObject()));
            btn->m_nID = k.id;
            btn->m_strText = k.text.c_str();
            menuButtons |= dynamic_cast<CMFCToolBarMenuButton*>(btn.get()) != nullptr;
            bar->m_buttons.push_back(std::move(btn));
        }
        bar->Rebuild();
        if (menuButtons && bar->GetResourceID())
            frame->SendMessage(AFX_WM_RESETTOOLBAR, bar->GetResourceID(), 0);
    }
    if (hasPlacement) {
        WINDOWPLACEMENT wp = placement;
        wp.rcNormalPosition = FitOnScreen(placement.rcNormalPosition);
        ::SetWindowPlacement(frame->m_hWnd, &wp);
    }
    // Qt lays out tab groups restored into a hidden window from stale geometry (their tab
    // strips end up over the tool bars); restored once more in the shown window, the
    // layout is placed from its own sizes. The bytes were taken once, so they are again.
    if (QMainWindow* mw = frame->MainWindow(); mw && !layout.empty() && mw->isVisible())
        mw->restoreState(
            QByteArray(reinterpret_cast<const char*>(layout.data()), static_cast<qsizetype>(layout.size())), kVersion);
    return true;
}

} // namespace afx
