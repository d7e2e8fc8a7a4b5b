// The message-box, modal-dialog and pop-up-menu service.
#include <algorithm>
#include <memory>
#include <mutex>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFileDialog>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "afx/modal.h"
#include "filedialog_impl.h"
#include "window_impl.h"

namespace afx::detail {
// Puts up message boxes, file dialogs and pop-up menus in Qt, and settles modal dialogs that
// nobody is there to answer. A request goes first to the handler set for its kind; without one, an
// unattended run gets a default answer, and otherwise Qt shows the real thing. The handlers are
// shared globals behind one lock, and the service copies a handler out under that lock and calls
// it after letting go. The Win32-style entry points at the end fill a request and pass it to the
// same service.
QMenu* ToQMenu(HMENU h, QWidget* parent);
}

namespace afx {

// Moves the caller's controls into a new bottom row of the Qt dialog. This needs a grid layout;
// without one, or without a widget, nothing is moved and false comes back. After true,
// ReleaseExtraControls must run before the dialog is deleted.
bool detail::EmbedExtraControls(QFileDialog& dialog, HWND extra)
{
    // The extra controls' frame goes in, as the child dialog sits in the system's.
    HWND frame = ::GetParent(extra);
    QWidget* w = WidgetOf(frame ? frame : extra);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!w || !grid)
        return false;
    // Read before the move and then set as the minimum, so the layout cannot squeeze the controls
    // below the size they came with.
    QSize size = w->size();
    w->setParent(&dialog, Qt::Widget);
    w->setMinimumSize(size);
    // rowCount() is one past the last row, so this adds a row instead of sharing one, and it spans
    // all the columns.
    grid->addWidget(w, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft | Qt::AlignTop);
    // Changing a widget's parent hides it, so it has to be shown again.
    w->show();
    return true;
}

void detail::ReleaseExtraControls(HWND extra)
{
    HWND frame = ::GetParent(extra);
    if (QWidget* w = WidgetOf(frame ? frame : extra)) {
        w->hide();
        // With no parent the widget survives the dialog, which deletes its children when it goes.
        w->setParent(nullptr);
    }
}

namespace {
// Guards the four handlers below. It is not recursive, so no handler may be called while it is
// held.
std::mutex g_lock;
ModalService::MessageBoxHandler g_box;
ModalService::DialogHandler g_dialog;
ModalService::PopupMenuHandler g_menu;
ModalService::FileDialogHandler g_file;

const char16_t* ButtonText(int id)
{
    switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDABORT: return u"&Abort";
    case IDRETRY: return u"&Retry";
    case IDIGNORE: return u"&Ignore";
    case IDYES: return u"&Yes";
    case IDNO: return u"&No";
    default: return u"";
    }
}

// The order matters twice: it is the order in which buttons are added, and DefaultAnswer indexes
// into it. An unlisted type gets a lone OK.
std::vector<int> Buttons(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}
} // namespace

void ModalService::SetMessageBoxHandler(MessageBoxHandler h)
{
    std::lock_guard lk(g_lock);
    g_box = std::move(h);
}
void ModalService::SetDialogHandler(DialogHandler h)
{
    std::lock_guard lk(g_lock);
    g_dialog = std::move(h);
}
void ModalService::SetPopupMenuHandler(PopupMenuHandler h)
{
    std::lock_guard lk(g_lock);
    g_menu = std::move(h);
}
void ModalService::SetFileDialogHandler(FileDialogHandler h)
{
    std::lock_guard lk(g_lock);
    g_file = std::move(h);
}

// The handler is asked first, even in an unattended run, and may change the request in place.
int ModalService::ShowFileDialog(FileDialogRequest& r)
{
    FileDialogHandler h;
    {
        std::lock_guard lk(g_lock);
        // Copied so that the call below runs without the lock; a handler may then set handlers or
        // open another box without a deadlock.
        h = g_file;
    }
    if (h)
        return h(r);
    // The cast also fails for an application object without widget support, under which no dialog
    // could be made.
    if (Unattended() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return IDCANCEL;
    return detail::RunQtFileDialog(r);
}

// Looks neither at the handler nor at Unattended(), so a direct caller gets a real dialog whenever
// a QApplication exists.
int detail::RunQtFileDialog(FileDialogRequest& r)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return IDCANCEL;
    // Our own Qt dialog, never the desktop's: the same look and behaviour everywhere. It lives
    // on the heap: an owner destroyed while the dialog runs (the program quitting from inside
    // it) deletes it with its other children.
    QPointer<QFileDialog> owned = new QFileDialog(afx::detail::WidgetOf(r.owner), QString::fromStdU16String(r.title),
                                                  QString::fromStdU16String(r.initialDir));
    QFileDialog& dlg = *owned;
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    // Choosing a folder uses no filters, default extension or initial name, so those fields of the
    // request are ignored here.
    if (r.folder) {
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dlg.setAcceptMode(r.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        // When opening, multiple wins over mustExist. Saving accepts a name that does not exist
        // yet.
        dlg.setFileMode(r.open ? (r.multiple ? QFileDialog::ExistingFiles
                                             : (r.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile))
                               : QFileDialog::AnyFile);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !r.overwritePrompt);
        QStringList filters;
        for (auto& [desc, pattern] : r.filters) {
            QString p = QString::fromStdU16String(pattern);
            // Qt separates patterns by spaces: "Pictures" with "*.bmp;*.dib" becomes "Pictures
            // (*.bmp *.dib)".
            p.replace(u';', u' ');
            filters << QStringLiteral("%1 (%2)").arg(QString::fromStdU16String(desc), p);
        }
        if (!filters.isEmpty()) {
            dlg.setNameFilters(filters);
            // filterIndex counts from 1 and is clamped: with three filters, 0 selects the first
            // and 9 the third.
            dlg.selectNameFilter(filters.value(std::clamp(r.filterIndex, 1, static_cast<int>(filters.size())) - 1));
        }
        if (!r.defaultExt.empty())
            dlg.setDefaultSuffix(QString::fromStdU16String(r.defaultExt));
        if (!r.fileName.empty())
            dlg.selectFile(QString::fromStdU16String(r.fileName));
    }
    // Connected after the initial filter and name are set, so signals from the setup do not reach
    // the caller. The lambdas hold r and dlg by reference, which works because exec() below runs
    // inside this call. The index reported counts from 1.
    if (r.typeChanged)
        QObject::connect(&dlg, &QFileDialog::filterSelected,
                         [&](const QString& f) { r.typeChanged(static_cast<int>(dlg.nameFilters().indexOf(f)) + 1); });
    if (r.nameChanged)
        QObject::connect(&dlg, &QFileDialog::currentChanged,
                         [&](const QString& p) { r.nameChanged(p.toStdU16String()); });
    bool embedded = r.extra && detail::EmbedExtraControls(dlg, r.extra);
    int answer = dlg.exec();
    // Null here means that the dialog was destroyed while it ran, so dlg must not be touched any
    // more.
    if (!owned)
        return IDCANCEL;
    // Takes ownership, so the returns below delete the dialog. The extra controls are released
    // first, while it still exists.
    std::unique_ptr<QFileDialog> done(owned.data());
    if (embedded)
        detail::ReleaseExtraControls(r.extra);
    if (answer != QDialog::Accepted)
        return IDCANCEL;
    r.chosen.clear();
    for (const QString& f : dlg.selectedFiles())
        r.chosen.push_back(f.toStdU16String());
    // Back to counting from 1; if the selected filter is not in the list, the caller's index
    // stays.
    if (!r.folder) {
        int i = static_cast<int>(dlg.nameFilters().indexOf(dlg.selectedNameFilter()));
        r.filterIndex = i >= 0 ? i + 1 : r.filterIndex;
    }
    return r.chosen.empty() ? IDCANCEL : IDOK;
}

void ModalService::Reset()
{
    std::lock_guard lk(g_lock);
    g_file = nullptr;
    g_box = nullptr;
    g_dialog = nullptr;
    g_menu = nullptr;
}

// The environment variable counts by being set at all, whatever its value.
bool ModalService::Unattended()
{
    QString platform = QGuiApplication::platformName();
    return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal") ||
           qEnvironmentVariableIsSet("HARMOLITH_UNATTENDED");
}

// The default-button bits, shifted down, are an index into Buttons(). MB_YESNOCANCEL with
// MB_DEFBUTTON2 (0x100) gives 1, so IDNO; an index past the last button falls back to the first.
int ModalService::DefaultAnswer(UINT type)
{
    auto b = Buttons(type);
    size_t def = (type & MB_DEFMASK) >> 8;
    return b[def < b.size() ? def : 0];
}

int ModalService::ShowMessageBox(MessageBoxRequest& r)
{
    MessageBoxHandler h;
    {
        std::lock_guard lk(g_lock);
        h = g_box;
    }
    if (h)
        return h(r);
    if (Unattended() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("message box answered by default: %s", QString::fromStdU16String(r.text).toUtf8().constData());
        return DefaultAnswer(r.type);
    }
    QMessageBox box(afx::detail::WidgetOf(r.owner));
    box.setWindowTitle(QString::fromStdU16String(r.caption));
    box.setText(QString::fromStdU16String(r.text));
    switch (r.type & MB_ICONMASK) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    std::vector<std::pair<QPushButton*, int>> ids;
    int def = DefaultAnswer(r.type);
    for (int id : Buttons(r.type)) {
        // The buttons share one role, so the answer is found by comparing the button pointers in
        // ids, not by role.
        QPushButton* b = box.addButton(QString::fromStdU16String(ButtonText(id)), QMessageBox::ActionRole);
        ids.emplace_back(b, id);
        if (id == def)
            box.setDefaultButton(b);
        // Escape and the close box need a button to stand for: Cancel, or the only one there is.
        // Yes/No and Abort/Retry/Ignore get none.
        if (id == IDCANCEL || (Buttons(r.type).size() == 1))
            box.setEscapeButton(b);
    }
    QCheckBox* check = nullptr;
    if (!r.checkText.empty()) {
        check = new QCheckBox(QString::fromStdU16String(r.checkText));
        check->setChecked(r.checked);
        // The box takes ownership of the check box, so it is not deleted here and must be read
        // before box goes out of scope.
        box.setCheckBox(check);
    }
    box.exec();
    if (check)
        r.checked = check->isChecked();
    for (auto& [b, id] : ids)
        if (box.clickedButton() == b)
            return id;
    // Reached when no button was clicked; a box with one button counts as answered.
    return Buttons(r.type).size() == 1 ? IDOK : IDCANCEL;
}

// Called for a modal dialog that has begun. With no handler and a user present it does nothing,
// leaving the dialog to them.
void ModalService::DialogStarted(HWND dialog)
{
    DialogHandler h;
    {
        std::lock_guard lk(g_lock);
        h = g_dialog;
    }
    if (h) {
        h(dialog);
        return;
    }
    if (Unattended()) {
        qWarning("modal dialog %p cancelled: nobody can answer it", static_cast<void*>(dialog));
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        // Imitates a click on Cancel so that the dialog's own cancel code can run. If the window
        // is still there afterwards, EndDialog ends it.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        if (IsWindow(dialog))
            EndDialog(dialog, IDCANCEL);
    }
}

UINT ModalService::TrackPopupMenu(const PopupMenuRequest& r)
{
    PopupMenuHandler h;
    {
        std::lock_guard lk(g_lock);
        h = g_menu;
    }
    if (h)
        return h(r);
    if (Unattended())
        return 0;
    QMenu* menu = afx::detail::ToQMenu(r.menu, afx::detail::WidgetOf(r.owner));
    QAction* a = menu->exec(QPoint(r.at.x, r.at.y));
    UINT cmd = a ? a->data().toUInt() : 0;
    // The action belongs to the menu, so its command had to be read before this.
    delete menu;
    return cmd;
}

// A null checkText gives a box without a check box. checked is both input and output and may be
// null.
int MessageBoxWithCheck(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, LPCWSTR checkText, BOOL* checked)
{
    MessageBoxRequest r;
    r.owner = owner;
    r.text = text ? text : u"";
    r.caption = caption ? caption : u"Error";
    r.type = type;
    r.checkText = checkText ? checkText : u"";
    r.checked = checked && *checked;
    int answer = ModalService::ShowMessageBox(r);
    if (checked)
        *checked = r.checked ? TRUE : FALSE;
    return answer;
}

} // namespace afx

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    afx::MessageBoxRequest r;
    r.owner = owner;
    r.text = text ? text : u"";
    // The system titles a box without a caption "Error".
    r.caption = caption ? caption : u"Error";
    r.type = type;
    return afx::ModalService::ShowMessageBox(r);
}
