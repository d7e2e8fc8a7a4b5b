// The standard and common controls over Qt widgets. Each answers the messages
// and sends the notifications of its system counterpart, because the code
// drives controls by message rather than through a widget API.
#include "window_impl.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>

#include "gdi/qtbridge.h"
#include "win/strings.h"

namespace afx::detail {

namespace {

// A null lParam becomes an empty string, so insertion messages need no test of their own. The find
// messages must tell null from empty text, and therefore test lp before they call this.
std::u16string FromLParam(LPARAM lp)
{
    auto* s = reinterpret_cast<const char16_t*>(lp);
    return s ? std::u16string(s) : std::u16string();
}

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string U(const QString& s) { return s.toStdU16String(); }

// Copies text into a caller's buffer of `max` characters with its terminator.
int CopyOut(const std::u16string& text, LPWSTR buf, size_t max)
{
    // This test also guards the subtraction below: with max at 0, max - 1 would wrap to the
    // largest size_t and the copy would run without a limit.
    if (!buf || max == 0)
        return 0;
    // One place is kept for the terminator. Text "Hello" with max 4 gives n = 3, writes "Hel" and
    // a zero, and returns 3, the count without the terminator.
    size_t n = std::min(text.size(), max - 1);
    std::copy_n(text.begin(), n, buf);
    buf[n] = 0;
    return static_cast<int>(n);
}

// Both the sorted insertions and the exact searches of combo and list boxes compare through this,
// so an order made by one agrees with a match found by the other.
int CompareNoCase(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

// ---------------------------------------------------------------- host windows

class HostWidget : public QWidget {
public:
    // The widget keeps only the handle and looks the window up again in each handler that needs
    // it, so a Qt event that arrives when Find no longer knows the handle does nothing.
    HostWidget(Window& w, QWidget* parent) : QWidget(parent), hwnd_(w.hwnd) { setFocusPolicy(Qt::ClickFocus); }

protected:
    void paintEvent(QPaintEvent* e) override { PaintThroughChain(hwnd_, this, e); }
    void resizeEvent(QResizeEvent*) override
    {
        if (auto w = Find(hwnd_))
            NotifyGeometry(*w);
    }
    void moveEvent(QMoveEvent*) override
    {
        if (auto w = Find(hwnd_))
            NotifyGeometry(*w);
    }
    void closeEvent(QCloseEvent* e) override
    {
        // Refusing the event keeps Qt from closing the widget by itself. Whether the window goes
        // away is left to whoever handles the WM_CLOSE sent below.
        e->ignore();
        if (IsWindow(hwnd_))
            SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Keys that no control took: Enter and Escape act as in a dialog.
        auto w = Find(hwnd_);
        // A page inside a sheet leaves these keys to the sheet.
        if (w && w->dialog && !(w->style & WS_CHILD) &&
            (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            // Escape always means IDCANCEL. Enter starts from IDOK and is then redirected to a
            // default push button if a direct child has that style; with a default button whose id
            // is 5, the dialog gets WM_COMMAND with 5.
            int id = IDCANCEL;
            if (e->key() != Qt::Key_Escape) {
                id = IDOK;
                // The loop does not stop at the first match, so with several default buttons the
                // last one in child order gives the id. It reads the style bits, which is why
                // BM_SETSTYLE must keep them current.
                for (HWND c : w->children)
                    if (auto cw = Find(c);
                        cw && ClassNameEquals(cw->cls, WC_BUTTON) && (cw->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                        id = static_cast<int>(cw->ctrlId);
            }
            HWND ctl = GetDlgItem(hwnd_, id);
            // A disabled button swallows the key without a command. If no control has the id, the
            // command is still sent, with a null control handle, so a dialog without a Cancel
            // button can still be left with Escape.
            if (ctl && !IsWindowEnabled(ctl))
                return;
            SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    HWND hwnd_;
};

class HostControl : public Control {
public:
    explicit HostControl(bool dialog) : dialog_(dialog) {}
    QWidget* Create(Window& w, QWidget* parent) override
    {
        auto* wd = new HostWidget(w, parent);
        InstallInputForwarding(wd, w.hwnd);
        return wd;
    }
    std::u16string Text(Window& w) override { return w.text; }
    void SetText(Window& w, const std::u16string& t) override
    {
        // The text is stored before any widget is touched, and Text answers from this copy. A
        // child window that shows no caption, or one whose widget does not exist yet, therefore
        // still reports what was set.
        w.text = t;
        if (w.widget && !(w.style & WS_CHILD))
            w.widget->setWindowTitle(Q(t));
        // An MDI child's caption (and its tab) is the sub-window's title.
        else if (auto* sub = w.widget ? qobject_cast<QMdiSubWindow*>(w.widget->parentWidget()) : nullptr)
            sub->setWindowTitle(Q(t));
    }

private:
    bool dialog_;
};

// ---------------------------------------------------------------- buttons

class ButtonControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        // The type is a number held in the low style bits, not a set of flags, so it is masked out
        // and compared whole. Testing single bits would confuse one kind of button with another.
        DWORD type = w.style & BS_TYPEMASK;
        QWidget* wd = nullptr;
        switch (type) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
            auto* cb = new QCheckBox(parent);
            cb->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            button_ = cb;
            break;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: {
            auto* rb = new QRadioButton(parent);
            // Qt would otherwise make every radio button under one parent exclusive. Here the
            // groups run by WS_GROUP, and UncheckGroup clears the others.
            rb->setAutoExclusive(false);
            button_ = rb;
            break;
        }
        case BS_GROUPBOX: {
            auto* gb = new QGroupBox(parent);
            // A group box is a sibling of the controls it frames and may lie over them, so it must
            // let the mouse through to what is underneath.
            gb->setAttribute(Qt::WA_TransparentForMouseEvents);
            group_ = gb;
            wd = gb;
            break;
        }
        default: {
            auto* pb = new QPushButton(parent);
            pb->setDefault(type == BS_DEFPUSHBUTTON);
            // Auto-default is off so that Qt does not pass the default role to whichever button
            // has the focus. HostWidget chooses the button for Enter by its style alone.
            pb->setAutoDefault(false);
            button_ = pb;
            break;
        }
        }
        // A group box leaves button_ null and gets no click handler. Qt raises clicked for the
        // user and for click(), but not for setChecked, so setting the state by message sends no
        // BN_CLICKED.
        if (button_) {
            wd = button_;
            HWND h = w.hwnd;
            QObject::connect(button_, &QAbstractButton::clicked, [this, h] { Clicked(h); });
        }
        InstallInputForwarding(wd, w.hwnd);
        return wd;
    }

    // Runs after Qt has already toggled the widget, and settles the state by type: manual kinds go
    // back to lastCheck_, automatic radio buttons are set and clear their group, and automatic
    // check boxes keep Qt's toggle. The parent is told last, so a handler that sends BM_GETCHECK
    // reads the final state.
    void Clicked(HWND h)
    {
        auto w = Find(h);
        if (!w)
            return;
        DWORD type = w->style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_3STATE || type == BS_RADIOBUTTON) {
            // Non-automatic buttons leave their state to the owner.
            QSignalBlocker b(button_);
            SetCheck(lastCheck_);
        } else if (type == BS_AUTORADIOBUTTON) {
            // With Qt's exclusion off, a second click on a checked radio button would clear it.
            // Forcing the checked state keeps a click from leaving the group with nothing chosen.
            SetCheck(BST_CHECKED);
            UncheckGroup(*w);
        }
        lastCheck_ = GetCheck();
        NotifyParentCommand(*w, BN_CLICKED);
    }

    // Clears the other automatic radio buttons of the group (WS_GROUP to WS_GROUP).
    static void UncheckGroup(Window& w)
    {
        // Without a parent there is no list of siblings and so no group to clear.
        auto p = Find(w.parent);
        if (!p)
            return;
        auto& kids = p->children;
        auto self = std::find(kids.begin(), kids.end(), w.hwnd);
        if (self == kids.end())
            return;
        auto first = self;
        // Goes back to the nearest child with WS_GROUP, or to the first child. For children A
        // (group), B, C, D (group), a click on C walks back to A; the loop below then clears A and
        // B, skips C and stops at D.
        while (first != kids.begin() && !(Find(*first)->style & WS_GROUP))
            --first;
        for (auto it = first; it != kids.end(); ++it) {
            auto cw = Find(*it);
            if (it != first && (cw->style & WS_GROUP))
                break;
            if (*it != w.hwnd && ClassNameEquals(cw->cls, WC_BUTTON) && (cw->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessageW(*it, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }

    // Push buttons and group boxes match neither cast and report BST_UNCHECKED. A group box has a
    // null button_, which qobject_cast passes through as null.
    int GetCheck() const
    {
        auto* cb = qobject_cast<QCheckBox*>(button_);
        if (cb)
            return cb->checkState() == Qt::Checked            ? BST_CHECKED
                   : cb->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE
                                                              : BST_UNCHECKED;
        auto* rb = qobject_cast<QRadioButton*>(button_);
        return rb && rb->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    }

    // Sets the state without signals. The indeterminate state counts only for a three-state box
    // and turns into unchecked on a two-state one, because Qt would otherwise switch the box to
    // three states by itself.
    void SetCheck(int state)
    {
        QSignalBlocker b(button_);
        if (auto* cb = qobject_cast<QCheckBox*>(button_))
            cb->setCheckState(state == BST_CHECKED                             ? Qt::Checked
                              : state == BST_INDETERMINATE && cb->isTristate() ? Qt::PartiallyChecked
                                                                               : Qt::Unchecked);
        else if (auto* rb = qobject_cast<QRadioButton*>(button_))
            rb->setChecked(state == BST_CHECKED);
        // Read back from the widget rather than copied from the argument, so that lastCheck_ holds
        // the state the widget really took. Clicked restores this value for manual buttons.
        lastCheck_ = GetCheck();
    }

    bool Proc(Window& w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        switch (msg) {
        case BM_GETCHECK: r = GetCheck(); return true;
        case BM_SETCHECK:
            SetCheck(static_cast<int>(wp));
            r = 0;
            return true;
        // The pressed bit is added to the check state while the button is held down, so a caller
        // that wants only the check state must mask it out or send BM_GETCHECK.
        case BM_GETSTATE: r = GetCheck() | (button_ && button_->isDown() ? 0x0004 : 0); return true;
        case BM_SETSTATE:
            if (button_)
                button_->setDown(wp != 0);
            r = 0;
            return true;
        // Goes through Qt's click(), so it follows the same route as the mouse: the state is
        // settled in Clicked and the parent gets BN_CLICKED. A disabled button ignores it.
        case BM_CLICK:
            if (button_ && button_->isEnabled())
                button_->click();
            r = 0;
            return true;
        // Only the type bits change, and the widget stays the kind that Create built. The new bits
        // must be written to w.style because HostWidget searches the styles for the default button
        // when Enter is pressed.
        case BM_SETSTYLE: {
            DWORD type = static_cast<DWORD>(wp) & BS_TYPEMASK;
            w.style = (w.style & ~BS_TYPEMASK) | type;
            if (auto* pb = qobject_cast<QPushButton*>(button_))
                pb->setDefault(type == BS_DEFPUSHBUTTON);
            r = 0;
            return true;
        }
        // The earlier handle goes back to the sender, since the control deletes neither the old
        // image nor the new one. Other image types are remembered for BM_GETIMAGE but put no icon
        // on the button.
        case BM_SETIMAGE: {
            HGDIOBJ old = image_;
            image_ = reinterpret_cast<HGDIOBJ>(lp);
            if (button_ && wp == IMAGE_BITMAP)
                button_->setIcon(QIcon(QPixmap::fromImage(gdi::BitmapToImage(static_cast<HBITMAP>(image_)))));
            r = reinterpret_cast<LRESULT>(old);
            return true;
        }
        case BM_GETIMAGE: r = reinterpret_cast<LRESULT>(image_); return true;
        default: return false;
        }
    }

    std::u16string Text(Window& w) override { return w.text; }
    void SetText(Window& w, const std::u16string& t) override
    {
        w.text = t;
        // '&' marks a mnemonic in both systems.
        if (button_)
            button_->setText(Q(t));
        if (group_)
            group_->setTitle(Q(t));
    }

private:
    // Create sets exactly one of button_ and group_. Code that serves both kinds must test the
    // pointer before using it.
    QAbstractButton* button_ = nullptr;
    QGroupBox* group_ = nullptr;
    // The last settled state, kept because Qt has already toggled the widget when a click is
    // reported. It is what a manual button returns to.
    int lastCheck_ = BST_UNCHECKED;
    HGDIOBJ image_ = nullptr;
};

// ---------------------------------------------------------------- edits

class EditControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        HWND h = w.hwnd;
        QWidget* wd;
        // The style decides once, at creation, which of line_ and multi_ exists; the other stays
        // null for the life of the control, and the message handlers branch on that.
        if (w.style & ES_MULTILINE) {
            multi_ = new QPlainTextEdit(parent);
            multi_->setReadOnly(w.style & ES_READONLY);
            // Either horizontal scrolling style turns wrapping off; without them the text wraps at
            // the width of the widget.
            multi_->setLineWrapMode((w.style & (ES_AUTOHSCROLL | WS_HSCROLL)) ? QPlainTextEdit::NoWrap
                                                                              : QPlainTextEdit::WidgetWidth);
            QObject::connect(multi_, &QPlainTextEdit::textChanged, [this, h] { Changed(h); });
            wd = multi_;
        } else {
            line_ = new QLineEdit(parent);
            line_->setReadOnly(w.style & ES_READONLY);
            if (w.style & ES_PASSWORD)
                line_->setEchoMode(QLineEdit::Password);
            // The expression also accepts an empty field, so the user can delete the last digit.
            // The validator limits what is typed; setText is not held to it.
            if (w.style & ES_NUMBER)
                line_->setValidator(
                    new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), line_));
            if (w.style & ES_CENTER)
                line_->setAlignment(Qt::AlignHCenter);
            else if (w.style & ES_RIGHT)
                line_->setAlignment(Qt::AlignRight);
            line_->setFrame((w.exStyle & WS_EX_CLIENTEDGE) || (w.style & WS_BORDER));
            QObject::connect(line_, &QLineEdit::textChanged, [this, h] { Changed(h); });
            // The limit holds for typing only; WM_SETTEXT may go past it, as with the system's edit.
            QObject::connect(line_, &QLineEdit::textEdited, [this](const QString& t) {
                // A limit_ of 0 means no limit has been set. The cut uses setText, which does not
                // raise textEdited, so this handler does not call itself. With a limit of 3,
                // typing a fourth letter into "abc" brings back the first three characters.
                if (limit_ && t.size() > limit_)
                    line_->setText(t.left(limit_));
            });
            wd = line_;
        }
        InstallInputForwarding(wd, h);
        return wd;
    }

    // Runs for each textChanged signal, whether the user typed or the program set the text, so the
    // parent gets EN_CHANGE in both cases. The flag is raised before the parent is told, so its
    // handler already sees the text as modified.
    void Changed(HWND h)
    {
        modified_ = true;
        if (auto w = Find(h))
            NotifyParentCommand(*w, EN_CHANGE);
    }

    std::u16string Text(Window&) override
    {
        // The answer comes from the widget and not from w.text, which holds only the text last set
        // by the program and misses what the user typed since.
        if (line_)
            return U(line_->text());
        // Multi-line text travels with CR LF line ends.
        QString t = multi_->toPlainText();
        t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return U(t);
    }

    void SetText(Window& w, const std::u16string& t) override
    {
        w.text = t;
        QString s = Q(t);
        if (line_) {
            line_->setText(s);
        } else if (multi_) {
            // The reverse of the conversion in Text: CR LF pairs become the single line feed that
            // Qt uses. Left in place, the carriage returns would add to the line breaks.
            s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            multi_->setPlainText(s);
        }
        // This must come after the widget is filled, because setText raises textChanged and
        // Changed then sets the flag. Cleared any earlier, text put in by the program would count
        // as an edit by the user.
        modified_ = false;
    }

    bool Proc(Window& w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        switch (msg) {
        case EM_LIMITTEXT:
            // Zero asks for the largest limit. The minimum is taken while the value is still
            // unsigned, so a huge wParam ends at the cap and does not turn negative in the cast to
            // int.
            limit_ = wp == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wp, 0x7FFFFFFE));
            r = 0;
            return true;
        // Until the first EM_LIMITTEXT the field is 0, and the answer is then 30000.
        case EM_GETLIMITTEXT: r = limit_ ? limit_ : 30000; return true;
        // A negative start drops the selection in a single-line edit, and a negative end means the
        // end of the text. For "abcdef" with start 2 and end -1, end becomes 6 and four characters
        // from position 2 are selected. An end before the start gives a negative length, which Qt
        // selects backwards.
        case EM_SETSEL: {
            int start = static_cast<int>(static_cast<INT_PTR>(wp)), end = static_cast<int>(lp);
            if (line_) {
                int len = static_cast<int>(line_->text().size());
                if (start < 0) {
                    line_->deselect();
                } else {
                    if (end < 0 || end > len)
                        end = len;
                    start = std::min(start, len);
                    line_->setSelection(start, end - start);
                }
            } else if (multi_) {
                QTextCursor c = multi_->textCursor();
                int len = static_cast<int>(multi_->toPlainText().size());
                // The first setPosition moves cursor and anchor together to the start; the second,
                // with KeepAnchor, moves only the cursor. Both ends are clamped, since a
                // QTextCursor cannot be placed outside the document.
                c.setPosition(std::clamp(start, 0, len));
                c.setPosition(end < 0 ? len : std::clamp(end, 0, len), QTextCursor::KeepAnchor);
                multi_->setTextCursor(c);
            }
            r = 0;
            return true;
        }
        case EM_GETSEL: {
            // With nothing selected, both ends are the caret position, so a caller can find the
            // caret by this message. The multi-line cursor gives the same result by itself.
            int s = 0, e = 0;
            if (line_) {
                s = line_->hasSelectedText() ? line_->selectionStart() : line_->cursorPosition();
                e = line_->hasSelectedText() ? s + static_cast<int>(line_->selectedText().size()) : s;
            } else if (multi_) {
                s = multi_->textCursor().selectionStart();
                e = multi_->textCursor().selectionEnd();
            }
            if (wp)
                *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(s);
            if (lp)
                *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(e);
            // Each half of the result has 16 bits, so positions above 65535 come through whole
            // only in the two optional pointers filled above.
            r = MAKELRESULT(s, e);
            return true;
        }
        // Both inserts replace the selection, or add at the caret if there is none. They raise
        // textChanged, so unlike SetText this leaves the edit modified, and the parent gets
        // EN_CHANGE.
        case EM_REPLACESEL: {
            QString s = Q(FromLParam(lp));
            if (line_)
                line_->insert(s);
            else if (multi_)
                multi_->insertPlainText(s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            r = 0;
            return true;
        }
        case EM_SETREADONLY:
            if (line_)
                line_->setReadOnly(wp != 0);
            if (multi_)
                multi_->setReadOnly(wp != 0);
            // The style bit is kept in step with the widget, so code that reads the window style
            // sees the same answer as the user.
            w.style = wp ? (w.style | ES_READONLY) : (w.style & ~ES_READONLY);
            r = TRUE;
            return true;
        case EM_GETMODIFY: r = modified_ ? TRUE : FALSE; return true;
        case EM_SETMODIFY:
            modified_ = wp != 0;
            r = 0;
            return true;
        case EM_GETLINECOUNT: r = multi_ ? std::max(1, multi_->document()->blockCount()) : 1; return true;
        case EM_SETPASSWORDCHAR:
            if (line_)
                line_->setEchoMode(wp ? QLineEdit::Password : QLineEdit::Normal);
            r = 0;
            return true;
        case WM_GETDLGCODE:
            // The claim to all keys is made only by a multi-line edit with ES_WANTRETURN. That is
            // how Enter starts a new line there instead of going to the dialog's default button.
            r = DLGC_WANTCHARS | DLGC_WANTARROWS | (multi_ && (w.style & ES_WANTRETURN) ? DLGC_WANTALLKEYS : 0);
            return true;
        default: return false;
        }
    }

private:
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    int limit_ = 0;
    // Raised by Changed and lowered by SetText or EM_SETMODIFY.
    bool modified_ = false;
};

// ---------------------------------------------------------------- statics

class StaticWidget : public QWidget {
public:
    StaticWidget(HWND h, QWidget* parent) : QWidget(parent), hwnd_(h) {}
    // Set through StaticControl's image messages. The widget only draws from the handle; nothing
    // here deletes it, so it must stay valid as long as it is set.
    HBITMAP bitmap = nullptr;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        auto w = Find(hwnd_);
        // Counts as a click only if the left button is released inside the control, so dragging
        // off before letting go cancels it. Without SS_NOTIFY the parent hears nothing.
        if (w && (w->style & SS_NOTIFY) && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            NotifyParentCommand(*w, STN_CLICKED);
    }
    void mouseDoubleClickEvent(QMouseEvent*) override
    {
        auto w = Find(hwnd_);
        if (w && (w->style & SS_NOTIFY))
            NotifyParentCommand(*w, STN_DBLCLK);
    }

private:
    HWND hwnd_;
};

// Draws through a GDI device context laid over the QPainter, so that window procedures can take
// part by message. The order matters: default colours, then erasing, then the parent's choice of
// colours, then the content by type.
void StaticWidget::paintEvent(QPaintEvent*)
{
    auto w = Find(hwnd_);
    if (!w)
        return;
    QPainter painter(this);
    HDC dc = gdi::CreatePainterDC(&painter, width(), height());
    RECT rc{0, 0, width(), height()};
    // Defaults for a parent that does not care. They must be set before WM_CTLCOLORSTATIC is sent,
    // or they would overwrite the colours that the parent puts into the same device context.
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DWORD type = w->style & SS_TYPEMASK;
    SendMessageW(hwnd_, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    // The parent chooses the colours (and a subclass, through reflection).
    HBRUSH br = nullptr;
    if (w->parent)
        br = reinterpret_cast<HBRUSH>(
            SendMessageW(w->parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd_)));
    COLORREF fill;
    // The brush is used only if its colour can be read, and not under images. A null brush leaves
    // the background as the erase message left it. The brush belongs to whoever answered and is
    // not deleted here.
    if (br && gdi::GetBrushColor(br, &fill) && type != SS_BITMAP && type != SS_ICON)
        FillRect(dc, &rc, br);
    switch (type) {
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT: {
        int c = type == SS_BLACKRECT ? COLOR_3DDKSHADOW : type == SS_GRAYRECT ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT;
        FillRect(dc, &rc, GetSysColorBrush(c));
        break;
    }
    case SS_BLACKFRAME:
    case SS_ETCHEDFRAME: FrameRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW)); break;
    case SS_ETCHEDHORZ: {
        RECT line{0, 0, width(), 1};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
        break;
    }
    case SS_BITMAP:
    case SS_ICON:
        if (bitmap) {
            QImage img = gdi::BitmapToImage(bitmap);
            // Centring halves the space left over: an image 40 wide in a control 100 wide starts
            // at x = 30. An image larger than the control gets a negative offset and loses about
            // the same on both sides.
            QPoint at = (w->style & SS_CENTERIMAGE) ? QPoint((width() - img.width()) / 2, (height() - img.height()) / 2)
                                                    : QPoint();
            painter.drawImage(at, img);
        }
        break;
    default: {
        UINT fmt = DT_WORDBREAK;
        if (type == SS_CENTER)
            fmt |= DT_CENTER;
        else if (type == SS_RIGHT)
            fmt |= DT_RIGHT;
        // This assigns and does not add, so word wrapping is dropped and the text stays on one
        // line.
        if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP)
            fmt = DT_SINGLELINE;
        // DrawTextW centres vertically only on a single line, so wrapping has to go when this
        // style is set. SS_CENTER with SS_CENTERIMAGE ends as DT_CENTER, DT_SINGLELINE and
        // DT_VCENTER.
        if (w->style & SS_CENTERIMAGE)
            fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
        if (w->style & SS_NOPREFIX)
            fmt |= DT_NOPREFIX;
        if (w->style & SS_ENDELLIPSIS)
            fmt |= DT_END_ELLIPSIS | DT_SINGLELINE;
        // Comes after the parent has been asked, so the grey of a disabled control wins over any
        // text colour the parent set.
        if (!isEnabled())
            SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        // A GDI font is made for each paint from the widget's current font. It has to be selected
        // out again before DeleteObject, since a font still in use by a device context must not be
        // deleted.
        HFONT f = gdi::FromQFont(font());
        HGDIOBJ old = SelectObject(dc, f);
        DrawTextW(dc, w->text.c_str(), static_cast<int>(w->text.size()), &rc, fmt);
        SelectObject(dc, old);
        DeleteObject(f);
        break;
    }
    }
    // The device context draws through the painter, so it is released here, while the painter, a
    // local that ends with the function, still exists.
    DeleteDC(dc);
}

class StaticControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        widget_ = new StaticWidget(w.hwnd, parent);
        InstallInputForwarding(widget_, w.hwnd);
        return widget_;
    }
    void SetText(Window& w, const std::u16string& t) override
    {
        w.text = t;
        // Only a repaint is asked for; paintEvent takes the new words from w.text, so the text
        // must be stored before it runs.
        if (widget_)
            widget_->update();
    }
    bool Proc(Window&, UINT msg, WPARAM, LPARAM lp, LRESULT& r) override
    {
        if (msg == STM_SETIMAGE || msg == STM_SETICON) {
            r = reinterpret_cast<LRESULT>(widget_->bitmap);
            widget_->bitmap = reinterpret_cast<HBITMAP>(lp);
            widget_->update();
            return true;
        }
        if (msg == STM_GETIMAGE || msg == STM_GETICON) {
            r = reinterpret_cast<LRESULT>(widget_->bitmap);
            return true;
        }
        return false;
    }

private:
    StaticWidget* widget_ = nullptr;
};

// ---------------------------------------------------------------- combo boxes

class ComboControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        combo_ = new QComboBox(parent);
        combo_->setFont(parent ? parent->font() : combo_->font());
        // The kind is a number in two bits. The plain drop-down list has both bits set, so testing
        // them one by one would make it editable by mistake.
        DWORD kind = w.style & 3;
        combo_->setEditable(kind == CBS_DROPDOWN || kind == CBS_SIMPLE);
        // By default Qt adds the typed text to the list when Enter is pressed. The list must
        // change only by message, because the owner counts on its indexes.
        combo_->setInsertPolicy(QComboBox::NoInsert);
        sorted_ = (w.style & CBS_SORT) != 0;
        HWND h = w.hwnd;
        // The activated signal comes only from a choice by the user, so CB_SETCURSEL sends no
        // CBN_SELCHANGE. The owner can set the selection from inside its handler without being
        // called again.
        QObject::connect(combo_, QOverload<int>::of(&QComboBox::activated), [h] {
            // The full name is needed because the member function Find, which searches the items,
            // hides the lookup of windows by handle.
            if (auto cw = afx::detail::Find(h))
                NotifyParentCommand(*cw, CBN_SELCHANGE);
        });
        // A line edit exists only in an editable combo box. Its textEdited signal is limited to
        // typing, so text set by the program sends no CBN_EDITCHANGE.
        if (combo_->lineEdit())
            QObject::connect(combo_->lineEdit(), &QLineEdit::textEdited, [h] {
                if (auto cw = afx::detail::Find(h))
                    NotifyParentCommand(*cw, CBN_EDITCHANGE);
            });
        InstallInputForwarding(combo_, h);
        return combo_;
    }

    std::u16string Text(Window&) override { return U(combo_->currentText()); }
    // The height asked for also covers the drop-down list, so it is remembered and only the closed
    // part is shown. A request of 200 with a natural height of 24 gives 24; a request of 18 stays
    // 18.
    int ShownHeight(int requested) override
    {
        fullHeight_ = requested;
        int h = combo_ ? combo_->sizeHint().height() : requested;
        return std::min(requested, h);
    }
    // A new font changes the natural height. Measuring against the remembered request and not the
    // present height lets the box grow again after it had shrunk for a smaller font.
    void FontChanged(Window& w, const QFont&) override
    {
        if (w.widget)
            w.widget->resize(w.widget->width(),
                             std::min(fullHeight_ ? fullHeight_ : w.widget->height(), combo_->sizeHint().height()));
    }
    void SetText(Window& w, const std::u16string& t) override
    {
        w.text = t;
        // Only an editable box can show free text. For a plain list the call changes neither the
        // selection nor the items.
        if (combo_->isEditable())
            combo_->setEditText(Q(t));
    }

    // Puts an item at its place and returns the index it got. In a sorted box the search passes
    // items that compare equal, so "b" put into "a", "B", "c" lands at index 2. In an unsorted
    // box, an index outside the list, such as the -1 from CB_ADDSTRING, means the end.
    int Insert(int index, const QString& text)
    {
        if (sorted_) {
            index = 0;
            while (index < combo_->count() && CompareNoCase(combo_->itemText(index), text) <= 0)
                ++index;
        } else if (index < 0 || index > combo_->count()) {
            index = combo_->count();
        }
        // Qt makes the first item put into an empty box the current one. The state is noted here
        // so that a box without a selection stays without one, and the signals are held back
        // meanwhile.
        QSignalBlocker b(combo_);
        QString keep = combo_->currentText();
        int cur = combo_->currentIndex();
        // Each item starts with a data value of 0, so CB_GETITEMDATA answers 0 for items that were
        // never given one.
        combo_->insertItem(index, text, QVariant::fromValue<qlonglong>(0));
        if (cur < 0) {
            combo_->setCurrentIndex(-1);
            // Setting the index to -1 also empties the edit field, so what the user had typed is
            // put back afterwards.
            if (combo_->isEditable())
                combo_->setEditText(keep);
        }
        return index;
    }

    // Searches from the item after start and wraps around, so start itself is looked at last. With
    // 4 items and start 2 the order is 3, 0, 1, 2; start -1 begins at 0. Repeating the call with
    // the last hit therefore steps through the matches.
    int Find(int start, const QString& text, bool exact) const
    {
        int n = combo_->count();
        if (n == 0)
            return CB_ERR;
        int from = (start < 0 || start >= n) ? 0 : start + 1;
        for (int k = 0; k < n; ++k) {
            int i = (from + k) % n;
            QString item = combo_->itemText(i);
            if (exact ? CompareNoCase(item, text) == 0 : item.startsWith(text, Qt::CaseInsensitive))
                return i;
        }
        return CB_ERR;
    }

    bool Proc(Window&, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        int n = combo_->count();
        // Widened through INT_PTR so that a wParam of -1 stays -1. Note that n is taken before the
        // message acts, which is why a deletion asks for the count again.
        int idx = static_cast<int>(static_cast<INT_PTR>(wp));
        switch (msg) {
        case CB_ADDSTRING: r = Insert(-1, Q(FromLParam(lp))); return true;
        case CB_INSERTSTRING:
            // Only an index past the end is refused. A negative one goes on to Insert, which
            // appends the item.
            if (idx > n) {
                r = CB_ERR;
                return true;
            }
            r = Insert(idx, Q(FromLParam(lp)));
            return true;
        case CB_DELETESTRING:
            if (idx < 0 || idx >= n) {
                r = CB_ERR;
                return true;
            }
            {
                QSignalBlocker b(combo_);
                combo_->removeItem(idx);
            }
            r = combo_->count();
            return true;
        case CB_RESETCONTENT: {
            QSignalBlocker b(combo_);
            combo_->clear();
            r = CB_OKAY_RESULT;
            return true;
        }
        case CB_GETCOUNT: r = n; return true;
        case CB_GETCURSEL: r = combo_->currentIndex() < 0 ? CB_ERR : combo_->currentIndex(); return true;
        case CB_SETCURSEL: {
            QSignalBlocker b(combo_);
            // An index of -1 is the regular way to clear the selection, and it returns CB_ERR just
            // as a bad index does. A caller cannot tell the two apart by the result.
            if (idx < 0 || idx >= n) {
                combo_->setCurrentIndex(-1);
                if (combo_->isEditable())
                    combo_->setEditText(QString());
                r = CB_ERR;
            } else {
                combo_->setCurrentIndex(idx);
                r = idx;
            }
            return true;
        }
        case CB_GETLBTEXT:
            if (idx < 0 || idx >= n) {
                r = CB_ERR;
                return true;
            }
            // The message carries no buffer size, so the limit given here is merely a number that
            // no text reaches. The sender must provide room for the length from CB_GETLBTEXTLEN
            // plus the terminator.
            r = CopyOut(U(combo_->itemText(idx)), reinterpret_cast<LPWSTR>(lp), static_cast<size_t>(-1) / 4);
            return true;
        case CB_GETLBTEXTLEN: r = (idx < 0 || idx >= n) ? CB_ERR : combo_->itemText(idx).size(); return true;
        // Null has to be caught here: turned into an empty string, it would match the first item
        // looked at, because every text starts with nothing.
        case CB_FINDSTRING: r = lp ? Find(idx, Q(FromLParam(lp)), false) : CB_ERR; return true;
        case CB_FINDSTRINGEXACT: r = lp ? Find(idx, Q(FromLParam(lp)), true) : CB_ERR; return true;
        case CB_SELECTSTRING: {
            // If nothing matches, the selection stays as it was and CB_ERR is returned.
            int i = lp ? Find(idx, Q(FromLParam(lp)), false) : CB_ERR;
            if (i != CB_ERR) {
                QSignalBlocker b(combo_);
                combo_->setCurrentIndex(i);
            }
            r = i;
            return true;
        }
        case CB_SETITEMDATA:
            if (idx < 0 || idx >= n) {
                r = CB_ERR;
                return true;
            }
            combo_->setItemData(idx, QVariant::fromValue<qlonglong>(lp));
            r = TRUE;
            return true;
        case CB_GETITEMDATA:
            r = (idx < 0 || idx >= n) ? CB_ERR : static_cast<LRESULT>(combo_->itemData(idx).toLongLong());
            return true;
        case CB_SHOWDROPDOWN:
            if (wp)
                combo_->showPopup();
            else
                combo_->hidePopup();
            r = TRUE;
            return true;
        case CB_GETDROPPEDSTATE: r = combo_->view() && combo_->view()->isVisible(); return true;
        case CB_LIMITTEXT:
            // Zero lifts the limit as far as an int allows, since a maximum length of 0 in Qt
            // would forbid any text.
            if (combo_->lineEdit())
                combo_->lineEdit()->setMaxLength(wp ? static_cast<int>(wp) : 0x7FFFFFFE);
            r = TRUE;
            return true;
        case CB_SETEDITSEL:
            if (combo_->lineEdit()) {
                // Both halves are read as signed 16-bit numbers, so -1 keeps its special meaning:
                // as start it drops the selection, as end it means the end of the text. With 10
                // characters, start 2 and end -1 select 8 characters from position 2.
                int s = static_cast<short>(LOWORD(lp)), e = static_cast<short>(HIWORD(lp));
                int len = static_cast<int>(combo_->lineEdit()->text().size());
                if (s < 0)
                    combo_->lineEdit()->deselect();
                else
                    combo_->lineEdit()->setSelection(std::min(s, len),
                                                     (e < 0 ? len : std::min<int>(e, len)) - std::min(s, len));
                r = TRUE;
            } else {
                r = CB_ERR;
            }
            return true;
        default: return false;
        }
    }

protected:
    static constexpr LRESULT CB_OKAY_RESULT = 0;
    QComboBox* combo_ = nullptr;
    bool sorted_ = false;
    // The height last asked for in ShownHeight, list included. Zero means none was asked for yet,
    // and FontChanged then falls back on the present height.
    int fullHeight_ = 0;
};

// ---------------------------------------------------------------- ComboBoxEx

struct ImageList {
    int cx = 16, cy = 16;
    std::vector<QImage> images;
};
// Owns the image lists, keyed by the number inside the handle. The lists sit behind unique_ptr, so
// a pointer from FindImageList stays valid when the map grows, and ends only when
// ImageList_Destroy erases the entry.
std::unordered_map<uintptr_t, std::unique_ptr<ImageList>>& ImageLists()
{
    static std::unordered_map<uintptr_t, std::unique_ptr<ImageList>> lists;
    return lists;
}
// A null or unknown handle gives a null pointer, which the callers turn into their own failure
// value.
ImageList* FindImageList(HIMAGELIST h)
{
    auto it = ImageLists().find(reinterpret_cast<uintptr_t>(h));
    return it == ImageLists().end() ? nullptr : it->second.get();
}
// An unknown list or an index out of range, such as the -1 used for no image, gives an empty icon
// and no error.
QIcon IconOf(HIMAGELIST h, int index)
{
    ImageList* il = FindImageList(h);
    if (!il || index < 0 || index >= static_cast<int>(il->images.size()))
        return QIcon();
    return QIcon(QPixmap::fromImage(il->images[index]));
}

// Extends the plain combo box with items that carry an image and an indent. Messages it does not
// handle go on to ComboControl::Proc. The default data role holds the lParam there and here alike,
// so CB_GETITEMDATA works on these items too.
class ComboExControl : public ComboControl {
public:
    bool Proc(Window& w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        switch (msg) {
        case CBEM_SETIMAGELIST:
            r = reinterpret_cast<LRESULT>(images_);
            images_ = reinterpret_cast<HIMAGELIST>(lp);
            return true;
        case CBEM_INSERTITEMW: {
            auto* it = reinterpret_cast<COMBOBOXEXITEMW*>(lp);
            if (!it) {
                r = -1;
                return true;
            }
            int n = combo_->count();
            // Both a negative index and one past the end append the item.
            int index = it->iItem < 0 || it->iItem > n ? n : static_cast<int>(it->iItem);
            QString text = (it->mask & CBEIF_TEXT) && it->pszText ? QString::fromUtf16(it->pszText) : QString();
            QSignalBlocker b(combo_);
            int cur = combo_->currentIndex();
            combo_->insertItem(index, QString(),
                               QVariant::fromValue<qlonglong>((it->mask & CBEIF_LPARAM) ? it->lParam : 0));
            // The indent is made visible as two spaces a level, so an indent of 3 puts six spaces
            // before the text.
            combo_->setItemText(index, QString((it->mask & CBEIF_INDENT) ? it->iIndent * 2 : 0, u' ') + text);
            // The text is kept a second time without the indent, because CBEM_GETITEMW must give
            // back what was inserted and not what is shown.
            combo_->setItemData(index, text, Qt::UserRole + 1);
            combo_->setItemData(index, (it->mask & CBEIF_IMAGE) ? it->iImage : -1, Qt::UserRole + 2);
            // The icon is fetched once, at this point. The image list therefore has to be set
            // before the items that use it are inserted.
            if (it->mask & CBEIF_IMAGE)
                combo_->setItemIcon(index, IconOf(images_, it->iImage));
            // Undoes Qt's choice of the first item put into an empty box, as ComboControl::Insert
            // does.
            if (cur < 0)
                combo_->setCurrentIndex(-1);
            r = index;
            return true;
        }
        case CBEM_GETITEMW: {
            auto* it = reinterpret_cast<COMBOBOXEXITEMW*>(lp);
            // A negative item index stands for the current selection. If nothing is selected, the
            // index stays negative and the answer is FALSE.
            int index = it ? (it->iItem < 0 ? combo_->currentIndex() : static_cast<int>(it->iItem)) : -1;
            if (!it || index < 0 || index >= combo_->count()) {
                r = FALSE;
                return true;
            }
            if (it->mask & CBEIF_TEXT)
                CopyOut(U(combo_->itemData(index, Qt::UserRole + 1).toString()), it->pszText,
                        it->cchTextMax > 0 ? it->cchTextMax : 0);
            if (it->mask & CBEIF_LPARAM)
                it->lParam = static_cast<LPARAM>(combo_->itemData(index).toLongLong());
            if (it->mask & CBEIF_IMAGE)
                it->iImage = combo_->itemData(index, Qt::UserRole + 2).toInt();
            r = TRUE;
            return true;
        }
        case CB_DELETESTRING: {
            int idx = static_cast<int>(static_cast<INT_PTR>(wp));
            if (idx >= 0 && idx < combo_->count()) {
                // The owner is told while the item still exists, with its lParam, so that it can
                // release what the value refers to. A bad index sends nothing, and the base class
                // answers it with CB_ERR.
                NMCOMBOBOXEXW nm{};
                nm.ceItem.mask = CBEIF_LPARAM;
                nm.ceItem.iItem = idx;
                nm.ceItem.lParam = static_cast<LPARAM>(combo_->itemData(idx).toLongLong());
                NotifyParent(w, &nm.hdr, CBEN_DELETEITEM);
            }
            return ComboControl::Proc(w, msg, wp, lp, r);
        }
        case CB_RESETCONTENT:
            // Items are removed one by one through this class's own CB_DELETESTRING, because a
            // plain clear would skip CBEN_DELETEITEM for each of them. Starting at the end leaves
            // the indexes of the remaining items unchanged.
            while (combo_->count() > 0) {
                LRESULT ignored;
                Proc(w, CB_DELETESTRING, static_cast<WPARAM>(combo_->count() - 1), 0, ignored);
            }
            r = 0;
            return true;
        default: return ComboControl::Proc(w, msg, wp, lp, r);
        }
    }

private:
    HIMAGELIST images_ = nullptr;
};

// ---------------------------------------------------------------- list boxes

class ListBoxControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        list_ = new QListWidget(parent);
        multi_ = (w.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
        // If both styles are set, the extended selection wins.
        list_->setSelectionMode((w.style & LBS_EXTENDEDSEL)   ? QAbstractItemView::ExtendedSelection
                                : (w.style & LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                              : QAbstractItemView::SingleSelection);
        sorted_ = (w.style & LBS_SORT) != 0;
        HWND h = w.hwnd;
        QObject::connect(list_, &QListWidget::itemSelectionChanged, [this, h] {
            auto cw = afx::detail::Find(h);
            // Qt raises this signal for changes made by the program as well. The quiet_ flag tells
            // the two apart, so only the user's own selection reaches the owner, and only with
            // LBS_NOTIFY.
            if (!quiet_ && cw && (cw->style & LBS_NOTIFY))
                NotifyParentCommand(*cw, LBN_SELCHANGE);
        });
        QObject::connect(list_, &QListWidget::itemDoubleClicked, [h] {
            auto cw = afx::detail::Find(h);
            if (cw && (cw->style & LBS_NOTIFY))
                NotifyParentCommand(*cw, LBN_DBLCLK);
        });
        // In a scrolling view the mouse events arrive at the viewport and not at the list widget
        // itself, so the forwarding must be installed there.
        InstallInputForwarding(list_->viewport(), h);
        return list_;
    }

    // The same wrap-around search as in the combo box: it starts after start and looks at start
    // last. With 3 items and start 2, from is 3 and the modulus brings it to 0.
    int Find(int start, const QString& text, bool exact) const
    {
        int n = list_->count();
        if (n == 0)
            return LB_ERR;
        int from = (start < 0 || start >= n) ? 0 : start + 1;
        for (int k = 0; k < n; ++k) {
            int i = (from + k) % n;
            QString item = list_->item(i)->text();
            if (exact ? CompareNoCase(item, text) == 0 : item.startsWith(text, Qt::CaseInsensitive))
                return i;
        }
        return LB_ERR;
    }

    // Makes one row both current and selected, without telling the owner. Qt keeps these two
    // states apart, so each is set. An index out of range leaves no row selected and none current.
    void Select(int index)
    {
        quiet_ = true;
        list_->clearSelection();
        if (index >= 0 && index < list_->count()) {
            list_->setCurrentRow(index);
            list_->item(index)->setSelected(true);
        } else {
            list_->setCurrentRow(-1);
        }
        quiet_ = false;
    }

    bool Proc(Window&, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        int n = list_->count();
        int idx = static_cast<int>(static_cast<INT_PTR>(wp));
        auto valid = [&](int i) { return i >= 0 && i < n; };
        switch (msg) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            QString text = Q(FromLParam(lp));
            // LB_INSERTSTRING keeps the caller's position even in a sorted list, and -1 appends.
            // Only LB_ADDSTRING looks for the sorted place, which lies after items that compare
            // equal.
            int at = msg == LB_INSERTSTRING ? idx : -1;
            if (msg == LB_INSERTSTRING && at > n) {
                r = LB_ERR;
                return true;
            }
            if (msg == LB_ADDSTRING && sorted_) {
                at = 0;
                while (at < n && CompareNoCase(list_->item(at)->text(), text) <= 0)
                    ++at;
            } else if (at < 0) {
                at = n;
            }
            quiet_ = true;
            auto* item = new QListWidgetItem(text);
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(0));
            list_->insertItem(at, item);
            quiet_ = false;
            r = at;
            return true;
        }
        case LB_DELETESTRING:
            if (!valid(idx)) {
                r = LB_ERR;
                return true;
            }
            quiet_ = true;
            // takeItem removes the item from the list and hands its ownership over, so it has to
            // be deleted here.
            delete list_->takeItem(idx);
            quiet_ = false;
            r = list_->count();
            return true;
        case LB_RESETCONTENT:
            quiet_ = true;
            list_->clear();
            quiet_ = false;
            r = 0;
            return true;
        case LB_GETCOUNT: r = n; return true;
        case LB_SETCURSEL:
            // A list with multiple selection has no single selected row, so this message is
            // refused there and LB_SETSEL must be used.
            if (multi_) {
                r = LB_ERR;
                return true;
            }
            Select(idx);
            r = valid(idx) ? idx : LB_ERR;
            return true;
        case LB_GETCURSEL:
            // With multiple selection the answer is the current row, or 0 without one. With single
            // selection it comes from the selected items, because Qt can hold a current row that
            // is not selected.
            if (multi_)
                r = list_->currentRow() >= 0 ? list_->currentRow() : 0;
            else {
                auto sel = list_->selectedItems();
                r = sel.isEmpty() ? LB_ERR : list_->row(sel.front());
            }
            return true;
        case LB_SETSEL: {
            // Here the index travels in lParam and the on or off state in wParam. An index of -1
            // applies the state to each row.
            int which = static_cast<int>(lp);
            if (!multi_ || (which != -1 && !valid(which))) {
                r = LB_ERR;
                return true;
            }
            quiet_ = true;
            for (int i = 0; i < n; ++i)
                if (which == -1 || i == which)
                    list_->item(i)->setSelected(wp != 0);
            quiet_ = false;
            r = 0;
            return true;
        }
        case LB_GETSEL: r = valid(idx) ? (list_->item(idx)->isSelected() ? 1 : 0) : LB_ERR; return true;
        case LB_GETSELCOUNT: r = multi_ ? list_->selectedItems().size() : LB_ERR; return true;
        case LB_GETSELITEMS: {
            if (!multi_) {
                r = LB_ERR;
                return true;
            }
            auto* out = reinterpret_cast<int*>(lp);
            int k = 0;
            // For this message wParam is the room in the caller's array, so idx acts as a
            // capacity. With rows 1, 3 and 4 selected and room for 2, the array gets 1 and 3 and
            // the result is 2.
            for (int i = 0; i < n && k < idx; ++i)
                if (list_->item(i)->isSelected()) {
                    if (out)
                        out[k] = i;
                    ++k;
                }
            r = k;
            return true;
        }
        case LB_GETTEXT:
            r = valid(idx)
                    ? CopyOut(U(list_->item(idx)->text()), reinterpret_cast<LPWSTR>(lp), static_cast<size_t>(-1) / 4)
                    : LB_ERR;
            return true;
        case LB_GETTEXTLEN: r = valid(idx) ? list_->item(idx)->text().size() : LB_ERR; return true;
        case LB_FINDSTRING: r = lp ? Find(idx, Q(FromLParam(lp)), false) : LB_ERR; return true;
        case LB_FINDSTRINGEXACT: r = lp ? Find(idx, Q(FromLParam(lp)), true) : LB_ERR; return true;
        case LB_SELECTSTRING: {
            int i = lp ? Find(idx, Q(FromLParam(lp)), false) : LB_ERR;
            if (i != LB_ERR && !multi_)
                Select(i);
            r = i;
            return true;
        }
        case LB_SETITEMDATA:
            if (!valid(idx)) {
                r = LB_ERR;
                return true;
            }
            list_->item(idx)->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(lp));
            r = TRUE;
            return true;
        case LB_GETITEMDATA:
            r = valid(idx) ? static_cast<LRESULT>(list_->item(idx)->data(Qt::UserRole).toLongLong()) : LB_ERR;
            return true;
        // An empty list has no item at the top, and the lower bound then makes the answer 0.
        case LB_GETTOPINDEX: r = std::max(0, list_->row(list_->itemAt(0, 0))); return true;
        case LB_SETTOPINDEX:
            if (!valid(idx)) {
                r = LB_ERR;
                return true;
            }
            list_->scrollToItem(list_->item(idx), QAbstractItemView::PositionAtTop);
            r = 0;
            return true;
        case LB_GETCARETINDEX: r = list_->currentRow() >= 0 ? list_->currentRow() : 0; return true;
        case LB_GETITEMRECT: {
            auto* rc = reinterpret_cast<RECT*>(lp);
            if (!valid(idx) || !rc) {
                r = LB_ERR;
                return true;
            }
            // The right and bottom of a RECT lie just outside the area, while QRect::right() is
            // the last pixel inside. Adding the width to the left edge gives the right value: a
            // row at 0 that is 120 wide ends at 120, not 119.
            QRect g = list_->visualItemRect(list_->item(idx));
            *rc = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
            r = 1;
            return true;
        }
        case LB_ITEMFROMPOINT: {
            QPoint p(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            QListWidgetItem* it = list_->itemAt(p);
            // A point on no item gives the last row, or 0 for an empty list, and the high word is
            // set to 1 to say that the point was outside.
            int row = it ? list_->row(it) : std::max(0, n - 1);
            r = MAKELRESULT(row, it ? 0 : 1);
            return true;
        }
        default: return false;
        }
    }

private:
    QListWidget* list_ = nullptr;
    bool multi_ = false;
    bool sorted_ = false;
    // Set around changes made by message, so that the selection handler stays silent. Any new code
    // that alters rows or selection has to set it and clear it again in the same way.
    bool quiet_ = false;
};

// ---------------------------------------------------------------- trackbars

class TrackbarControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        vertical_ = (w.style & TBS_VERT) != 0;
        slider_ = new QSlider(vertical_ ? Qt::Vertical : Qt::Horizontal, parent);
        // The system's vertical trackbar has its minimum at the top.
        slider_->setInvertedAppearance(vertical_);
        slider_->setRange(0, 100);
        slider_->setPageStep(20);
        slider_->setTickPosition((w.style & TBS_NOTICKS) ? QSlider::NoTicks
                                 : (w.style & TBS_BOTH)  ? QSlider::TicksBothSides
                                                         : QSlider::TicksBelow);
        HWND h = w.hwnd;
        QObject::connect(slider_, &QSlider::sliderMoved, [this, h](int pos) { Scroll(h, TB_THUMBTRACK, pos); });
        // Letting go of the thumb sends two messages in order: the final position, then the end of
        // the movement, which is what an owner waits for if it acts only once.
        QObject::connect(slider_, &QSlider::sliderReleased, [this, h] {
            Scroll(h, TB_THUMBPOSITION, slider_->value());
            Scroll(h, TB_ENDTRACK, 0);
        });
        // Qt raises this signal before it takes over the new value, which is why the message is
        // queued and not sent at once. With the slider as context, the queued call is dropped if
        // the slider is destroyed first.
        QObject::connect(slider_, &QSlider::actionTriggered, [this, h](int action) {
            int code;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = TB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = TB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = TB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = TB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = TB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = TB_BOTTOM; break;
            // Other actions, such as moving the thumb, are left out here because sliderMoved and
            // sliderReleased already report the drag.
            default: return;
            }
            // The position is already updated when the owner asks for it.
            QMetaObject::invokeMethod(
                slider_,
                [this, h, code] {
                    Scroll(h, code, 0);
                    Scroll(h, TB_ENDTRACK, 0);
                },
                Qt::QueuedConnection);
        });
        InstallInputForwarding(slider_, h);
        return slider_;
    }

    // Reports to the parent as a scroll message with the trackbar as sender. The position travels
    // only with the two thumb codes, cut to 16 bits; for the others, or for larger ranges, the
    // owner asks with TBM_GETPOS.
    void Scroll(HWND h, int code, int pos)
    {
        auto w = Find(h);
        if (!w || !w->parent)
            return;
        WPARAM wp = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? MAKEWPARAM(code, static_cast<WORD>(pos))
                                                                        : MAKEWPARAM(code, 0);
        SendMessageW(w->parent, vertical_ ? WM_VSCROLL : WM_HSCROLL, wp, reinterpret_cast<LPARAM>(h));
    }

    bool Proc(Window&, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        // Held for the whole message, so a position or range set by the owner is not reported back
        // to it as a scroll.
        QSignalBlocker b(slider_);
        r = 0;
        switch (msg) {
        case TBM_GETPOS: r = slider_->value(); return true;
        case TBM_GETRANGEMIN: r = slider_->minimum(); return true;
        case TBM_GETRANGEMAX: r = slider_->maximum(); return true;
        case TBM_SETPOS: slider_->setValue(static_cast<int>(lp)); return true;
        case TBM_SETRANGE:
            // The halves are read as signed 16-bit numbers, so a range from -10 to 10 survives the
            // packing.
            slider_->setRange(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
            return true;
        case TBM_SETRANGEMIN: slider_->setMinimum(static_cast<int>(lp)); return true;
        case TBM_SETRANGEMAX: slider_->setMaximum(static_cast<int>(lp)); return true;
        case TBM_SETTICFREQ: slider_->setTickInterval(static_cast<int>(wp)); return true;
        case TBM_SETTIC: r = TRUE; return true;
        case TBM_CLEARTICS: slider_->setTickInterval(0); return true;
        case TBM_SETPAGESIZE:
            // The old size is read before it is replaced, because the message returns the former
            // value. TBM_SETLINESIZE works alike.
            r = slider_->pageStep();
            slider_->setPageStep(static_cast<int>(lp));
            return true;
        case TBM_GETPAGESIZE: r = slider_->pageStep(); return true;
        case TBM_SETLINESIZE:
            r = slider_->singleStep();
            slider_->setSingleStep(static_cast<int>(lp));
            return true;
        case TBM_GETLINESIZE: r = slider_->singleStep(); return true;
        default: return false;
        }
    }

private:
    QSlider* slider_ = nullptr;
    bool vertical_ = false;
};

// ---------------------------------------------------------------- up-down

class UpDownControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        auto* box = new QWidget(parent);
        horizontal_ = (w.style & UDS_HORZ) != 0;
        auto* up = new QToolButton(box);
        auto* down = new QToolButton(box);
        up->setArrowType(horizontal_ ? Qt::RightArrow : Qt::UpArrow);
        down->setArrowType(horizontal_ ? Qt::LeftArrow : Qt::DownArrow);
        // Auto-repeat makes Qt raise clicked again and again while an arrow is held, so each
        // repeat is a full Step with its own notification.
        up->setAutoRepeat(true);
        down->setAutoRepeat(true);
        up_ = up;
        down_ = down;
        HWND h = w.hwnd;
        QObject::connect(up, &QToolButton::clicked, [this, h] { Step(h, +1); });
        QObject::connect(down, &QToolButton::clicked, [this, h] { Step(h, -1); });
        InstallInputForwarding(box, h);
        box_ = box;
        // Gives the arrows a first place for the size the box has now; each WM_SIZE lays them out
        // again.
        Layout();
        return box;
    }

    // Splits the box in two, and the second arrow takes the odd pixel, so no gap is left. A height
    // of 21 gives 10 to the upper arrow and 11 to the lower one.
    void Layout()
    {
        if (!box_)
            return;
        int wd = box_->width(), ht = box_->height();
        if (horizontal_) {
            down_->setGeometry(0, 0, wd / 2, ht);
            up_->setGeometry(wd / 2, 0, wd - wd / 2, ht);
        } else {
            up_->setGeometry(0, 0, wd, ht / 2);
            down_->setGeometry(0, ht / 2, wd, ht - ht / 2);
        }
    }

    // Takes the position from the buddy's text, so that a number typed by the user counts. Commas
    // are removed first: "1,234" is read as 1234 and then clamped into the range. Without
    // UDS_SETBUDDYINT or a living buddy, pos_ stays as it is.
    void ReadBuddy(Window& w)
    {
        if (!(w.style & UDS_SETBUDDYINT) || !IsWindow(buddy_))
            return;
        WCHAR buf[64];
        GetWindowTextW(buddy_, buf, 64);
        std::string s = win::Utf16ToUtf8(buf);
        s.erase(std::remove(s.begin(), s.end(), ','), s.end());
        try {
            size_t used = 0;
            long long v = std::stoll(s, &used, 10);
            // The number is accepted only if it fills the whole text: in "12a" the conversion
            // stops after 2 of 3 characters and pos_ is kept. Empty text and numbers too large for
            // long long throw, and the handler below keeps pos_ as well.
            if (used == s.size())
                pos_ = static_cast<int>(std::clamp<long long>(v, std::min(lo_, hi_), std::max(lo_, hi_)));
        } catch (...) {}
    }

    void WriteBuddy(Window& w)
    {
        if (!(w.style & UDS_SETBUDDYINT) || !IsWindow(buddy_))
            return;
        // Widened before the sign is dropped, because the smallest int has no positive
        // counterpart. The sign is written apart from the digits so that it does not count in the
        // grouping.
        std::string digits = std::to_string(pos_ < 0 ? -static_cast<long long>(pos_) : pos_);
        std::string s = pos_ < 0 ? "-" : "";
        for (size_t i = 0; i < digits.size(); ++i) {
            // A comma goes before each digit that has a multiple of three digits from itself to
            // the end. In 1234567 that holds at i = 1 and i = 4, which gives 1,234,567; with 100
            // it never holds.
            if (!(w.style & UDS_NOTHOUSANDS) && i > 0 && (digits.size() - i) % 3 == 0)
                s += ',';
            s += digits[i];
        }
        SetWindowTextW(buddy_, win::Utf8ToUtf16(s).c_str());
    }

    // One press of an arrow: read the buddy, ask the owner, move within the range, write the
    // buddy, then send the scroll message. With the default range of 100 down to 0, the up arrow
    // turns into a delta of -1.
    void Step(HWND h, int dir)
    {
        auto w = Find(h);
        if (!w)
            return;
        ReadBuddy(*w);
        // A range given high to low runs the arrows the other way.
        int delta = hi_ >= lo_ ? dir : -dir;
        NMUPDOWN nm{};
        nm.iPos = pos_;
        nm.iDelta = delta;
        // The owner can refuse the step with a nonzero answer or change its size through
        // nm.iDelta, so the code below uses the delta from the structure and not the local one.
        if (NotifyParent(*w, &nm.hdr, UDN_DELTAPOS) != 0)
            return;
        // The notification runs the owner's code, which may have destroyed this window, so nothing
        // more is touched if it is gone.
        if (!IsWindow(h))
            return;
        int lo = std::min(lo_, hi_), hi = std::max(lo_, hi_);
        // Added in 64 bits because the position and a delta changed by the owner can together
        // exceed an int.
        long long next = static_cast<long long>(pos_) + nm.iDelta;
        // At the end of the range 0 to 10, a step from 10 gives 11, which becomes 0 with UDS_WRAP
        // and stays 10 without it. The lower end mirrors this.
        if (next > hi)
            next = (w->style & UDS_WRAP) ? lo : hi;
        if (next < lo)
            next = (w->style & UDS_WRAP) ? hi : lo;
        pos_ = static_cast<int>(next);
        WriteBuddy(*w);
        if (w->parent)
            SendMessageW(w->parent, horizontal_ ? WM_HSCROLL : WM_VSCROLL,
                         MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos_)), reinterpret_cast<LPARAM>(h));
    }

    // Remembers the buddy and, with an alignment style, shares its space with the arrows. For a
    // buddy at x = 10 that is 100 wide and arrows 16 wide, right alignment leaves the buddy 84
    // wide and puts the arrows at x = 94.
    void AttachBuddy(Window& w, HWND buddy)
    {
        buddy_ = buddy;
        if (!IsWindow(buddy) || !(w.style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)))
            return;
        RECT br{};
        GetWindowRect(buddy, &br);
        POINT tl{br.left, br.top};
        // GetWindowRect answers in screen coordinates, while MoveWindow places a child relative to
        // its parent, so the corner is converted first.
        ScreenToClient(w.parent, &tl);
        int bw = br.right - br.left, bh = br.bottom - br.top;
        int uw = box_->width() > 0 ? box_->width() : 16;
        // The arrows take their width from the buddy, beside which they sit.
        if (w.style & UDS_ALIGNRIGHT) {
            MoveWindow(buddy, tl.x, tl.y, bw - uw, bh, TRUE);
            MoveWindow(w.hwnd, tl.x + bw - uw, tl.y, uw, bh, TRUE);
        } else {
            MoveWindow(buddy, tl.x + uw, tl.y, bw - uw, bh, TRUE);
            MoveWindow(w.hwnd, tl.x, tl.y, uw, bh, TRUE);
        }
    }

    bool Proc(Window& w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        r = 0;
        switch (msg) {
        case WM_CREATE:
            // The automatic buddy is the window just before this one among its siblings, so it has
            // to be created directly before the arrows. Returning false leaves the message open
            // for further handling.
            if (w.style & UDS_AUTOBUDDY)
                AttachBuddy(w, GetWindow(w.hwnd, GW_HWNDPREV));
            return false;
        case WM_SIZE: Layout(); return false;
        case UDM_SETRANGE:
            // The upper end is packed in the low word and the lower end in the high word, both
            // signed. Either may be the larger; the clamps order them with min and max because
            // std::clamp needs its lower bound first.
            hi_ = static_cast<short>(LOWORD(lp));
            lo_ = static_cast<short>(HIWORD(lp));
            pos_ = std::clamp(pos_, std::min(lo_, hi_), std::max(lo_, hi_));
            return true;
        case UDM_SETRANGE32:
            lo_ = static_cast<int>(static_cast<INT_PTR>(wp));
            hi_ = static_cast<int>(lp);
            pos_ = std::clamp(pos_, std::min(lo_, hi_), std::max(lo_, hi_));
            return true;
        case UDM_GETRANGE: r = MAKELRESULT(static_cast<WORD>(hi_), static_cast<WORD>(lo_)); return true;
        case UDM_GETRANGE32:
            if (wp)
                *reinterpret_cast<int*>(wp) = lo_;
            if (lp)
                *reinterpret_cast<int*>(lp) = hi_;
            return true;
        case UDM_SETPOS:
        case UDM_SETPOS32: {
            int v = msg == UDM_SETPOS ? static_cast<short>(LOWORD(lp)) : static_cast<int>(lp);
            // The former position is the result, so it is read before the new one is stored. The
            // value is clamped, and the buddy then shows the clamped number.
            r = pos_;
            pos_ = std::clamp(v, std::min(lo_, hi_), std::max(lo_, hi_));
            WriteBuddy(w);
            return true;
        }
        case UDM_GETPOS:
        case UDM_GETPOS32: {
            // The buddy is read first, so the answer includes a number the user typed without
            // touching the arrows.
            ReadBuddy(w);
            if (msg == UDM_GETPOS32 && lp)
                *reinterpret_cast<BOOL*>(lp) = FALSE;
            r = msg == UDM_GETPOS ? MAKELRESULT(static_cast<WORD>(pos_), 0) : pos_;
            return true;
        }
        case UDM_SETBUDDY:
            r = reinterpret_cast<LRESULT>(buddy_);
            AttachBuddy(w, reinterpret_cast<HWND>(wp));
            return true;
        case UDM_GETBUDDY: r = reinterpret_cast<LRESULT>(buddy_); return true;
        default: return false;
        }
    }

private:
    QWidget* box_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    HWND buddy_ = nullptr;
    bool horizontal_ = false;
    int lo_ = 100, hi_ = 0, pos_ = 0; // the system's default range runs 100 down to 0
};

// ---------------------------------------------------------------- progress bars

class ProgressControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        bar_ = new QProgressBar(parent);
        bar_->setTextVisible(false);
        bar_->setRange(0, 100);
        bar_->setValue(0);
        InstallInputForwarding(bar_, w.hwnd);
        return bar_;
    }
    bool Proc(Window&, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        // Every change of position goes through here: it clamps to the range, moves the bar and
        // returns the former position, which most of these messages answer with. The upper bound
        // is raised to at least lo_ because std::clamp needs ordered bounds.
        auto set = [&](int v) {
            int old = pos_;
            pos_ = std::clamp(v, lo_, std::max(lo_, hi_));
            bar_->setValue(pos_);
            return old;
        };
        switch (msg) {
        case PBM_SETRANGE:
        case PBM_SETRANGE32:
            // The result is the former range, so it must be packed before the fields are
            // overwritten.
            r = MAKELRESULT(static_cast<WORD>(lo_), static_cast<WORD>(hi_));
            if (msg == PBM_SETRANGE) {
                // The packed form holds unsigned 16-bit limits, from 0 to 65535; negative or
                // larger limits need PBM_SETRANGE32.
                lo_ = LOWORD(lp);
                hi_ = HIWORD(lp);
            } else {
                lo_ = static_cast<int>(static_cast<INT_PTR>(wp));
                hi_ = static_cast<int>(lp);
            }
            // Qt resets a bar whose value falls outside a new range, so the position is applied
            // again right afterwards, clamped to the new limits.
            bar_->setRange(lo_, std::max(lo_, hi_));
            set(pos_);
            return true;
        case PBM_SETPOS: r = set(static_cast<int>(static_cast<INT_PTR>(wp))); return true;
        case PBM_DELTAPOS: r = set(pos_ + static_cast<int>(static_cast<INT_PTR>(wp))); return true;
        case PBM_SETSTEP:
            r = step_;
            step_ = static_cast<int>(static_cast<INT_PTR>(wp));
            return true;
        case PBM_STEPIT: {
            // With the range 0 to 100, position 95 and step 10, next is 105 and turns into 0 +
            // (105 - 100) = 5. The result is the former position, 95.
            int next = pos_ + step_;
            // Stepping past the end starts again from the beginning.
            if (next > hi_)
                next = lo_ + (next - hi_);
            r = set(next);
            return true;
        }
        case PBM_GETPOS: r = pos_; return true;
        case PBM_GETRANGE: {
            struct PBRANGE {
                int iLow, iHigh;
            };
            if (lp)
                *reinterpret_cast<PBRANGE*>(lp) = {lo_, hi_};
            // A nonzero wParam asks for the lower limit and zero for the upper one; the optional
            // structure gets both.
            r = wp ? lo_ : hi_;
            return true;
        }
        default: return false;
        }
    }

private:
    QProgressBar* bar_ = nullptr;
    int lo_ = 0, hi_ = 100, pos_ = 0, step_ = 10;
};

// ---------------------------------------------------------------- tab controls

// The tabs along the top and the framed display area below them, as the
// system's tab control draws itself; pages lie over the display area.
class TabWidget : public QWidget {
public:
    explicit TabWidget(QWidget* parent) : QWidget(parent), tabs(new QTabBar(this)), frame(new QFrame(this))
    {
        // The base line is left out because the frame draws the edge under the tabs.
        tabs->setDrawBase(false);
        tabs->setExpanding(false);
        frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        // The frame must lie under the tab bar, since the two overlap by one pixel row and the
        // tabs have to cover the frame's edge there.
        frame->lower();
    }
    QTabBar* tabs;
    QFrame* frame;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        int h = tabs->sizeHint().height();
        tabs->setGeometry(0, 0, width(), h);
        // The frame begins on the last row of the tabs so that they join. With tabs 24 high in a
        // control 200 high, it starts at 23 and is 177 high; in a very low control the height
        // stops at 0.
        frame->setGeometry(0, h - 1, width(), std::max(0, height() - h + 1));
    }
};

class TabControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        auto* host = new TabWidget(parent);
        tabs_ = host->tabs;
        HWND h = w.hwnd;
        // The click is reported before the current tab changes, so the owner can be asked while
        // the old tab is still selected. A nonzero answer cannot stop Qt here; it is kept in
        // veto_, together with the tab to return to.
        QObject::connect(tabs_, &QTabBar::tabBarClicked, [this, h](int index) {
            auto cw = Find(h);
            if (!cw || index < 0 || index == tabs_->currentIndex())
                return;
            NMHDR nm{};
            veto_ = NotifyParent(*cw, &nm, TCN_SELCHANGING) != 0;
            previous_ = tabs_->currentIndex();
        });
        QObject::connect(tabs_, &QTabBar::currentChanged, [this, h](int) {
            if (quiet_)
                return;
            // Carries out a refusal: the flag is used up, the former tab is selected again with
            // signals blocked, and the owner gets no TCN_SELCHANGE.
            if (veto_) {
                veto_ = false;
                QSignalBlocker b(tabs_);
                tabs_->setCurrentIndex(previous_);
                return;
            }
            if (auto cw = Find(h)) {
                NMHDR nm{};
                NotifyParent(*cw, &nm, TCN_SELCHANGE);
            }
        });
        InstallInputForwarding(tabs_, h);
        return host;
    }

    bool Proc(Window&, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        int idx = static_cast<int>(static_cast<INT_PTR>(wp));
        int n = tabs_->count();
        switch (msg) {
        case TCM_INSERTITEMW: {
            auto* it = reinterpret_cast<TCITEMW*>(lp);
            if (!it || idx < 0) {
                r = -1;
                return true;
            }
            int at = std::min(idx, n);
            // The first tab put into an empty bar becomes current by itself, and without this flag
            // the owner would be sent a TCN_SELCHANGE for it.
            quiet_ = true;
            tabs_->insertTab(at, (it->mask & TCIF_TEXT) && it->pszText ? QString::fromUtf16(it->pszText) : QString());
            tabs_->setTabData(at, QVariant::fromValue<qlonglong>((it->mask & TCIF_PARAM) ? it->lParam : 0));
            quiet_ = false;
            r = at;
            return true;
        }
        case TCM_GETITEMCOUNT: r = n; return true;
        case TCM_GETCURSEL: r = tabs_->currentIndex(); return true;
        case TCM_SETCURSEL: {
            // The result is the tab that was selected before, so it is read ahead of the change.
            // The flag keeps the change silent, since the owner asked for it itself.
            r = tabs_->currentIndex();
            if (idx < 0 || idx >= n) {
                r = -1;
                return true;
            }
            quiet_ = true;
            tabs_->setCurrentIndex(idx);
            quiet_ = false;
            return true;
        }
        case TCM_DELETEITEM:
            if (idx < 0 || idx >= n) {
                r = FALSE;
                return true;
            }
            quiet_ = true;
            tabs_->removeTab(idx);
            quiet_ = false;
            r = TRUE;
            return true;
        case TCM_DELETEALLITEMS:
            quiet_ = true;
            // Tab 0 is removed until none is left, because the following tabs move down each time.
            // All of this counts as one silent change.
            while (tabs_->count())
                tabs_->removeTab(0);
            quiet_ = false;
            r = TRUE;
            return true;
        case TCM_GETITEMW:
        case TCM_SETITEMW: {
            auto* it = reinterpret_cast<TCITEMW*>(lp);
            if (!it || idx < 0 || idx >= n) {
                r = FALSE;
                return true;
            }
            if (msg == TCM_GETITEMW) {
                // A text size of 0 or less becomes 0, for which CopyOut writes nothing at all.
                if (it->mask & TCIF_TEXT)
                    CopyOut(U(tabs_->tabText(idx)), it->pszText, it->cchTextMax > 0 ? it->cchTextMax : 0);
                if (it->mask & TCIF_PARAM)
                    it->lParam = static_cast<LPARAM>(tabs_->tabData(idx).toLongLong());
            } else {
                if ((it->mask & TCIF_TEXT) && it->pszText)
                    tabs_->setTabText(idx, QString::fromUtf16(it->pszText));
                if (it->mask & TCIF_PARAM)
                    tabs_->setTabData(idx, QVariant::fromValue<qlonglong>(it->lParam));
            }
            r = TRUE;
            return true;
        }
        default: return false;
        }
    }

private:
    QTabBar* tabs_ = nullptr;
    // Carries the owner's refusal from the click handler to the handler of the tab change that
    // follows it.
    bool veto_ = false;
    bool quiet_ = false;
    int previous_ = -1;
};

// ---------------------------------------------------------------- date and time

class DateTimeControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        edit_ = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
        // The style is compared whole because DTS_TIMEFORMAT contains the bit of DTS_UPDOWN. A
        // test for any common bit would take a date field with arrows for a time field.
        bool timeOnly = (w.style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT;
        edit_->setDisplayFormat(timeOnly                         ? QStringLiteral("HH:mm:ss")
                                : (w.style & DTS_LONGDATEFORMAT) ? QStringLiteral("dddd, MMMM d, yyyy")
                                                                 : QStringLiteral("yyyy-MM-dd"));
        edit_->setCalendarPopup(!timeOnly && !(w.style & DTS_UPDOWN));
        showNone_ = (w.style & DTS_SHOWNONE) != 0;
        HWND h = w.hwnd;
        QObject::connect(edit_, &QDateTimeEdit::dateTimeChanged, [this, h](const QDateTime& dt) {
            // The quiet_ flag is up while DTM_SETSYSTEMTIME sets the value, so the owner hears
            // only of changes it did not make by message.
            auto cw = Find(h);
            if (!cw || quiet_)
                return;
            NMDATETIMECHANGE nm{};
            nm.dwFlags = GDT_VALID;
            nm.st = ToSystemTime(dt);
            NotifyParent(*cw, &nm.nmhdr, DTN_DATETIMECHANGE);
        });
        InstallInputForwarding(edit_, h);
        return edit_;
    }

    // Qt numbers the days from Monday as 1 to Sunday as 7, while SYSTEMTIME starts with Sunday as
    // 0. The remainder by 7 turns Sunday into 0 and leaves the other days alone: Wednesday is 3 in
    // both.
    static SYSTEMTIME ToSystemTime(const QDateTime& dt)
    {
        QDate d = dt.date();
        QTime t = dt.time();
        return SYSTEMTIME{static_cast<WORD>(d.year()),          static_cast<WORD>(d.month()),
                          static_cast<WORD>(d.dayOfWeek() % 7), static_cast<WORD>(d.day()),
                          static_cast<WORD>(t.hour()),          static_cast<WORD>(t.minute()),
                          static_cast<WORD>(t.second()),        static_cast<WORD>(t.msec())};
    }

    bool Proc(Window&, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        switch (msg) {
        case DTM_GETSYSTEMTIME: {
            auto* st = reinterpret_cast<SYSTEMTIME*>(lp);
            if (!st) {
                r = GDT_ERROR;
                return true;
            }
            // With no date chosen, only the result says so, and the caller's structure is left
            // untouched.
            if (none_) {
                r = GDT_NONE;
                return true;
            }
            *st = ToSystemTime(edit_->dateTime());
            r = GDT_VALID;
            return true;
        }
        case DTM_SETSYSTEMTIME: {
            if (static_cast<int>(wp) == GDT_NONE) {
                // The empty state is accepted only by a control created with DTS_SHOWNONE;
                // otherwise the message fails and the value stays.
                none_ = showNone_;
                r = showNone_ ? TRUE : FALSE;
                return true;
            }
            auto* st = reinterpret_cast<const SYSTEMTIME*>(lp);
            // A null structure gives an invalid date, so it fails the same check as an impossible
            // one such as 30 February. In either case the present value is kept.
            QDate d = st ? QDate(st->wYear, st->wMonth, st->wDay) : QDate();
            QTime t = st ? QTime(st->wHour, st->wMinute, st->wSecond, st->wMilliseconds) : QTime();
            if (!d.isValid() || !t.isValid()) {
                r = FALSE;
                return true;
            }
            quiet_ = true;
            edit_->setDateTime(QDateTime(d, t));
            quiet_ = false;
            none_ = false;
            r = TRUE;
            return true;
        }
        default: return false;
        }
    }

private:
    QDateTimeEdit* edit_ = nullptr;
    bool showNone_ = false;
    bool none_ = false;
    bool quiet_ = false;
};

// ---------------------------------------------------------------- SysLink

class LinkControl : public Control {
public:
    QWidget* Create(Window& w, QWidget* parent) override
    {
        label_ = new QLabel(parent);
        label_->setTextFormat(Qt::RichText);
        label_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label_->setWordWrap(true);
        HWND h = w.hwnd;
        // SetText writes the links with targets "#0", "#1" and so on. Dropping the first character
        // leaves the index into links_, so the real address never passes through the label.
        QObject::connect(label_, &QLabel::linkActivated,
                         [this, h](const QString& href) { Click(h, href.mid(1).toInt()); });
        InstallInputForwarding(label_, h);
        return label_;
    }

    void Click(HWND h, int index)
    {
        auto w = Find(h);
        if (!w || index < 0 || index >= static_cast<int>(links_.size()))
            return;
        NMLINK nm{};
        nm.item.iLink = index;
        // Id and address go into fixed arrays in the structure; CopyOut cuts a text that is too
        // long and still ends it with a zero.
        CopyOut(links_[index].first, nm.item.szID, MAX_LINKID_TEXT);
        CopyOut(links_[index].second, nm.item.szUrl, L_MAX_URL_LENGTH);
        NotifyParent(*w, &nm.hdr, NM_CLICK);
    }

    // Markup "<a href=\"u\" id=\"i\">text</a>"; everything else is plain text, in which
    // "&lt;", "&gt;" and "&amp;" stand for the characters markup would otherwise take.
    static QString Decode(const QString& text)
    {
        QString out = text;
        out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        // The ampersand must come last. Replaced first, an escaped ampersand followed by "lt;"
        // would form a new entity and be decoded a second time into a bracket.
        out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return out;
    }

    // Rebuilds the label's rich text and links_ together, so a link's number always matches its
    // entry. Each pass takes the plain text up to the next link and then the link itself; what
    // follows the last link is added by the pass that finds no further one.
    void SetText(Window& w, const std::u16string& t) override
    {
        w.text = t;
        links_.clear();
        QString src = Q(t), html;
        int i = 0;
        // Reads one quoted attribute from a tag, whatever the case of its name. A missing
        // attribute gives an empty string, so a link may have only an id or only an address.
        auto attr = [](const QString& tag, const QString& name) {
            QRegularExpression re(name + QStringLiteral("\\s*=\\s*\"([^\"]*)\""),
                                  QRegularExpression::CaseInsensitiveOption);
            auto m = re.match(tag);
            return m.hasMatch() ? m.captured(1) : QString();
        };
        while (i < src.size()) {
            int open = src.indexOf(QStringLiteral("<a"), i, Qt::CaseInsensitive);
            int end = open < 0 ? -1 : src.indexOf(u'>', open);
            int close = end < 0 ? -1 : src.indexOf(QStringLiteral("</a>"), end, Qt::CaseInsensitive);
            // If the opening tag, its end or the closing tag is missing, the rest is shown as
            // plain text, and the loop ends.
            if (open < 0 || end < 0 || close < 0) {
                // Decoded first and then escaped for Qt, so brackets in the text appear as
                // characters and cannot act as markup in the label.
                html += Decode(src.mid(i)).toHtmlEscaped();
                break;
            }
            html += Decode(src.mid(i, open - i)).toHtmlEscaped();
            QString tag = src.mid(open, end - open + 1);
            QString text = src.mid(end + 1, close - end - 1);
            // The entry is added before the tag is written, so the size less one is this link's
            // own number: 0 for the first.
            links_.emplace_back(U(attr(tag, QStringLiteral("id"))), U(attr(tag, QStringLiteral("href"))));
            html += QStringLiteral("<a href=\"#%1\">%2</a>").arg(links_.size() - 1).arg(Decode(text).toHtmlEscaped());
            i = close + 4;
        }
        if (label_)
            label_->setText(html);
    }

    bool Proc(Window& w, UINT msg, WPARAM wp, LPARAM, LRESULT& r) override
    {
        // A message of this control's own: it returns the height the text needs at the width in
        // wParam, or at the label's present width if that is 0. This fits a label whose words
        // wrap.
        constexpr UINT LM_GETIDEALHEIGHT = WM_USER + 0x301;
        if (msg == LM_GETIDEALHEIGHT) {
            r = label_->heightForWidth(wp ? static_cast<int>(wp) : label_->width());
            (void)w;
            return true;
        }
        return false;
    }

private:
    QLabel* label_ = nullptr;
    // The id and address of each link, in the order of the text; the position in the vector is the
    // number in the link's target.
    std::vector<std::pair<std::u16string, std::u16string>> links_;
};

// ---------------------------------------------------------------- tooltips

class TooltipControl : public Control {
public:
    QWidget* Create(Window&, QWidget* parent) override
    {
        // The widget is only a stand for the window handle and stays hidden. Qt shows the tips
        // itself, from the text this control sets on each tool's widget.
        auto* wd = new QWidget(parent);
        wd->hide();
        return wd;
    }
    bool Proc(Window&, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
        // Finds the widget a tool refers to: with TTF_IDISHWND the id is itself a window handle,
        // otherwise the tip goes to the window in hwnd as a whole. A null structure gives no
        // target.
        auto target = [&]() -> QWidget* {
            if (!ti)
                return nullptr;
            return WidgetOf((ti->uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(ti->uId) : ti->hwnd);
        };
        switch (msg) {
        case TTM_ADDTOOLW:
        case TTM_UPDATETIPTEXTW:
            if (QWidget* t = target()) {
                // A text given as a resource number is not a pointer that can be read, so it
                // yields an empty tip, as null does.
                QString text = ti->lpszText && IS_INTRESOURCE(ti->lpszText)
                                   ? QString()
                                   : QString::fromUtf16(ti->lpszText ? ti->lpszText : u"");
                // The text is remembered even while the tips are switched off, so that
                // TTM_ACTIVATE can put it back later.
                tips_[t] = text;
                t->setToolTip(active_ ? text : QString());
                r = TRUE;
            } else {
                r = FALSE;
            }
            return true;
        case TTM_DELTOOLW:
            if (QWidget* t = target()) {
                t->setToolTip(QString());
                tips_.erase(t);
            }
            r = 0;
            return true;
        case TTM_ACTIVATE:
            active_ = wp != 0;
            // Switching off only blanks the tips on the widgets and keeps the stored texts. The
            // test is needed because a QPointer turns null once its widget is destroyed.
            for (auto& [t, text] : tips_)
                if (t)
                    t->setToolTip(active_ ? text : QString());
            r = 0;
            return true;
        case TTM_RELAYEVENT: r = 0; return true; // Qt shows tips from its own events
        default: return false;
        }
    }

private:
    std::map<QPointer<QWidget>, QString> tips_;
    bool active_ = true;
};

} // namespace

// List and tree views live in views.cpp.
std::unique_ptr<Control> MakeListView();
std::unique_ptr<Control> MakeTreeView();

std::unique_ptr<Control> MakeHostControl(bool dialog) { return std::make_unique<HostControl>(dialog); }

// Makes a new control object at each call, since each holds the widget pointers and state of a
// single window. A class name that is not built in gives null, which the caller has to handle.
std::unique_ptr<Control> MakeBuiltInControl(std::u16string_view cls)
{
    if (ClassNameEquals(cls, WC_BUTTON))
        return std::make_unique<ButtonControl>();
    if (ClassNameEquals(cls, WC_EDIT))
        return std::make_unique<EditControl>();
    if (ClassNameEquals(cls, WC_STATIC))
        return std::make_unique<StaticControl>();
    if (ClassNameEquals(cls, WC_COMBOBOX))
        return std::make_unique<ComboControl>();
    if (ClassNameEquals(cls, WC_COMBOBOXEX))
        return std::make_unique<ComboExControl>();
    if (ClassNameEquals(cls, WC_LISTBOX))
        return std::make_unique<ListBoxControl>();
    if (ClassNameEquals(cls, TRACKBAR_CLASS))
        return std::make_unique<TrackbarControl>();
    if (ClassNameEquals(cls, UPDOWN_CLASS))
        return std::make_unique<UpDownControl>();
    if (ClassNameEquals(cls, PROGRESS_CLASS))
        return std::make_unique<ProgressControl>();
    if (ClassNameEquals(cls, WC_TABCONTROL))
        return std::make_unique<TabControl>();
    if (ClassNameEquals(cls, DATETIMEPICK_CLASS))
        return std::make_unique<DateTimeControl>();
    if (ClassNameEquals(cls, WC_LINK))
        return std::make_unique<LinkControl>();
    if (ClassNameEquals(cls, TOOLTIPS_CLASS))
        return std::make_unique<TooltipControl>();
    if (ClassNameEquals(cls, WC_LISTVIEW))
        return MakeListView();
    if (ClassNameEquals(cls, WC_TREEVIEW))
        return MakeTreeView();
    return nullptr;
}

QIcon ImageListIcon(HIMAGELIST h, int index) { return IconOf(h, index); }
// An unknown handle gives a default QSize, which Qt counts as invalid, so it can be told from a
// real size; ImageList_Create accepts only positive ones.
QSize ImageListSize(HIMAGELIST h)
{
    ImageList* il = FindImageList(h);
    return il ? QSize(il->cx, il->cy) : QSize();
}

} // namespace afx::detail

using namespace afx::detail;

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024)
        return nullptr;
    // The handle is a running number and not an address. It is not used again after a list is
    // destroyed, so an old handle simply fails to be found and does not reach a newer list.
    static uintptr_t next = 0x2000;
    uintptr_t id = next++;
    auto il = std::make_unique<ImageList>();
    il->cx = cx;
    il->cy = cy;
    ImageLists()[id] = std::move(il);
    return reinterpret_cast<HIMAGELIST>(id);
}

// Cuts a strip of images into tiles of the list's width and makes the pixels of the mask colour
// transparent. It returns the index of the first new tile, so with 5 images already there the
// answer is 5, or -1 if nothing was added.
int ImageList_AddMasked(HIMAGELIST h, HBITMAP bmp, COLORREF mask)
{
    ImageList* il = FindImageList(h);
    QImage img = gdi::BitmapToImage(bmp);
    if (!il || img.isNull())
        return -1;
    // This format gives each pixel 32 bits with alpha, which the loop needs in order to read the
    // rows as QRgb and to make a pixel transparent by writing 0.
    img = img.convertToFormat(QImage::Format_ARGB32);
    // COLORREF holds red in its lowest byte and QRgb holds blue there, so the colour is put
    // together again from its parts. The comparison leaves out the alpha byte, which the key and
    // the image may fill differently.
    QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
    int first = static_cast<int>(il->images.size());
    // Only whole tiles are taken: with tiles 16 wide, a bitmap 40 wide gives tiles at 0 and 16,
    // and the last 8 columns are left out. A bitmap lower than the list's height gives lower
    // tiles.
    for (int x = 0; x + il->cx <= img.width(); x += il->cx) {
        QImage part = img.copy(x, 0, il->cx, std::min(il->cy, img.height()));
        for (int y = 0; y < part.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(part.scanLine(y));
            for (int i = 0; i < part.width(); ++i)
                if ((row[i] & 0xFFFFFF) == (key & 0xFFFFFF))
                    row[i] = 0;
        }
        il->images.push_back(part);
    }
    return static_cast<int>(il->images.size()) > first ? first : -1;
}

// Cuts the strip as ImageList_AddMasked does, but without a colour key: the pixels enter the list
// as they are. The result is again the first new index, or -1 if the handle is unknown, the bitmap
// is empty or no whole tile fits.
int ImageList_Add(HIMAGELIST h, HBITMAP image, HBITMAP)
{
    ImageList* il = FindImageList(h);
    QImage img = gdi::BitmapToImage(image);
    if (!il || img.isNull())
        return -1;
    int first = static_cast<int>(il->images.size());
    for (int x = 0; x + il->cx <= img.width(); x += il->cx)
        il->images.push_back(img.copy(x, 0, il->cx, std::min(il->cy, img.height())));
    return static_cast<int>(il->images.size()) > first ? first : -1;
}

BOOL ImageList_GetIconSize(HIMAGELIST h, int* cx, int* cy)
{
    ImageList* il = FindImageList(h);
    // Both pointers are required, and on failure neither is written to.
    if (!il || !cx || !cy)
        return FALSE;
    *cx = il->cx;
    *cy = il->cy;
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST h)
{
    ImageList* il = FindImageList(h);
    // An unknown handle counts as an empty list, so the result alone does not show whether the
    // list exists.
    return il ? static_cast<int>(il->images.size()) : 0;
}

// Erasing the entry frees the list and its images. Icons made from it earlier hold their own
// pixmaps and remain usable. A second call with the same handle finds nothing and returns FALSE.
BOOL ImageList_Destroy(HIMAGELIST h) { return ImageLists().erase(reinterpret_cast<uintptr_t>(h)) ? TRUE : FALSE; }

// Nothing has to be registered, because MakeBuiltInControl picks the control by its class name
// when it is needed. Only a missing structure is reported as a failure.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) { return icc ? TRUE : FALSE; }
