// The test script driver. It runs on the UI thread from a timer, so its lines go on
// while a modal dialog or message loop of the program runs; commands are posted, never
// sent, so a command that opens a dialog does not hold the driver inside it.
#include "afx/testscript.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include "afx/afxbars.h"
#include "afx/afxframe.h"
#include "afx/modal.h"
#include "filedialog_impl.h"
#include "window_impl.h"
#include "win/strings.h"

namespace afx::detail {
// EndHeld asks this before it calls EndDialog, so a dialog that has already been ended but still
// has its window is not ended a second time.
bool ModalEnded(HWND dlg);
}

// Qt's own entry for a key press that may be a shortcut (a button's mnemonic), as its
// test library uses it.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace afx::script {
namespace {

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::u16string>;

// A script line after splitting. Load stores no line without words, so code that takes words[0]
// relies on there being at least one.
struct Line {
    // Counts lines of the file from 1, blank and comment lines included, so that messages point at
    // the place in the script.
    int number = 0;
    Words words;
};

// What a "box" or "box-check" line prepared for one message box. The answers wait in a queue and
// are used in script order, one for each box.
struct BoxAnswer {
    int line = 0;
    int answer = IDOK;
    // Text that must occur somewhere in the box; left empty, the box is not compared. A box
    // without it fails the run.
    std::u16string contains;
    // State given to the box's check box. Without a value the request's own state stays as it is.
    std::optional<bool> check;
};

// What a "dialog" line prepared for one modal dialog: either an answer that ends it at once, or
// hold, which leaves it up for the "dlg" lines.
struct DialogAnswer {
    int line = 0;
    bool hold = false;
    int answer = IDCANCEL;
    // With an id here, a dialog made from another template fails the run and is cancelled.
    UINT templateId = 0; // 0: any
};

// What a "file" line prepared for one file dialog. At most one of cancel and show is set; with
// neither, paths are handed back as the files chosen and no dialog appears.
struct FileAnswer {
    int line = 0;
    bool cancel = false;
    bool show = false; // the dialog shows for the fdlg lines
    std::vector<std::u16string> paths;
};

// The command id that the next pop-up menu returns, as if that item had been chosen.
struct MenuAnswer {
    int line = 0;
    UINT id = 0;
};

// What Tick does after a line: Next goes on to the following line in the same tick, Yield also
// moves on but ends the tick so that the event loop can handle what the line caused, and Wait
// keeps the same line for the next tick.
enum class Step { Next, Yield, Wait };

// One key in the form a QKeyEvent needs it. The text stays empty for keys that type nothing, such
// as Home or Ctrl+C.
struct KeyPress {
    int key = 0;
    Qt::KeyboardModifiers mods;
    QString text;
};

// "a", "Shift+A", "Ctrl+Shift+C", "1", "Space", "PgUp", "PgDown", "BkSp", "Del", "Home",
// "End", "Esc", "Enter", "Tab", "F1" ... "F12".
std::optional<KeyPress> ParseKey(const std::u16string& word)
{
    KeyPress k;
    QString rest = QString::fromStdU16String(word);
    // Takes modifier prefixes off the front in whatever order they stand. "Ctrl+Shift+C" loses
    // "Ctrl+", then "Shift+", and leaves "C" with both modifiers set.
    for (;;) {
        if (rest.startsWith(QLatin1String("Shift+")))
            k.mods |= Qt::ShiftModifier;
        else if (rest.startsWith(QLatin1String("Ctrl+")))
            k.mods |= Qt::ControlModifier;
        else if (rest.startsWith(QLatin1String("Alt+")))
            k.mods |= Qt::AltModifier;
        else
            break;
        rest = rest.mid(rest.indexOf(u'+') + 1);
    }
    // Names are matched exactly, capitals included. They are looked up before the F keys and
    // single characters, and modifiers read so far are kept, so "Shift+Tab" gives Key_Tab with
    // Shift.
    static const std::map<QString, int> named = {
        {QStringLiteral("Space"), Qt::Key_Space},   {QStringLiteral("PgUp"), Qt::Key_PageUp},
        {QStringLiteral("PgDown"), Qt::Key_PageDown}, {QStringLiteral("BkSp"), Qt::Key_Backspace},
        {QStringLiteral("Del"), Qt::Key_Delete},    {QStringLiteral("Home"), Qt::Key_Home},
        {QStringLiteral("End"), Qt::Key_End},       {QStringLiteral("Esc"), Qt::Key_Escape},
        {QStringLiteral("Enter"), Qt::Key_Return},  {QStringLiteral("Tab"), Qt::Key_Tab}};
    if (auto it = named.find(rest); it != named.end()) {
        k.key = it->second;
        // Space is the one key in this table that types a character, so it alone needs a text.
        if (k.key == Qt::Key_Space)
            k.text = QStringLiteral(" ");
        return k;
    }
    // Keys that type a character of their own: "+" comes with Shift on the main block,
    // "KpPlus" and "KpMinus" are the keypad's.
    static const std::map<QString, std::pair<int, QString>> typed = {
        {QStringLiteral("Plus"), {Qt::Key_Plus, QStringLiteral("+")}},
        {QStringLiteral("Minus"), {Qt::Key_Minus, QStringLiteral("-")}},
        {QStringLiteral("KpPlus"), {Qt::Key_Plus, QStringLiteral("+")}},
        {QStringLiteral("KpMinus"), {Qt::Key_Minus, QStringLiteral("-")}},
        {QStringLiteral("["), {Qt::Key_BracketLeft, QStringLiteral("[")}},
        {QStringLiteral("]"), {Qt::Key_BracketRight, QStringLiteral("]")}}};
    if (auto it = typed.find(rest); it != typed.end()) {
        k.key = it->second.first;
        k.text = it->second.second;
        if (rest == QLatin1String("Plus"))
            k.mods |= Qt::ShiftModifier;
        else if (rest.startsWith(QLatin1String("Kp")))
            k.mods |= Qt::KeypadModifier;
        return k;
    }
    // At least two characters are asked for, so a lone "F" falls through to the letter case. "F12"
    // gives n = 12 and Key_F1 + 11; "F13" and "Foo" are refused.
    if (rest.size() >= 2 && rest[0] == u'F') {
        bool ok = false;
        int n = rest.mid(1).toInt(&ok);
        if (!ok || n < 1 || n > 12)
            return std::nullopt;
        k.key = Qt::Key_F1 + n - 1;
        return k;
    }
    // What remains has to be one letter or digit. A bare "+" is refused here, which is why the
    // plus keys have names of their own.
    if (rest.size() != 1 || !rest[0].isLetterOrNumber())
        return std::nullopt;
    QChar c = rest[0];
    // Qt numbers its letter keys by the capital letter, so "a" and "Shift+A" share a key code and
    // differ in modifiers and text: the first types "a", the second "A".
    k.key = c.toUpper().unicode();
    bool upper = (k.mods & Qt::ShiftModifier) != 0;
    // With Ctrl or Alt held the key is a command and types nothing, so a text box must not receive
    // a character from it.
    k.text = (k.mods & (Qt::ControlModifier | Qt::AltModifier)) ? QString() : QString(upper ? c.toUpper() : c.toLower());
    return k;
}

// Holds the script, the position in it and the queues of prepared answers. Two paths use them:
// Tick carries out action lines from the timer, and the handlers set by InstallHandlers take
// answers from the queues when the program asks for a box, dialog, file or menu. Load,
// InstallHandlers, RunLeadingAnswers and Start are called in that order; Finish turns the outcome
// into the exit code.
class Driver {
public:
    bool Load(const std::string& path);
    void InstallHandlers();
    void RunLeadingAnswers();
    void Start();
    void Started() { started_ = true; }
    void Idle() { ++idle_; }
    int Finish(int exitCode);

    // Tasks begun and not yet ended, kept by TaskStarted and TaskEnded and read by "wait task".
    std::atomic<int> running{0};
    // Tasks ended since the driver was set. It only grows, so "wait task" can notice a task that
    // began and ended between two ticks.
    std::atomic<uint64_t> ended{0};
    // Queries the program registered with AddQuery, looked up by name in Ask before the built-in
    // ones.
    std::map<std::u16string, Query> queries;

private:
    void Tick();
    Step Execute(const Line& l);
    bool QueueAnswer(const Line& l);
    void Fail(int line, const std::string& what);
    void Quit(int line = 0, long long graceMs = 10000);
    void StartWatchdog();
    HWND Resolve(const std::u16string& what) const;
    std::optional<std::u16string> Ask(const Words& words, size_t from, int line);
    bool TimedOut(const Line& l, size_t timeoutWord);
    void EndHeld(int answer);

    std::vector<Line> lines_;
    // Index into lines_ of the line to run next. It stays put while a line waits, and equals
    // lines_.size() once the script is used up.
    size_t pc_ = 0;
    // File that "query" lines append to: the script's path with ".answers" added, until an
    // "answers" line names another.
    std::string answersPath_;
    std::deque<BoxAnswer> boxes_;
    std::deque<DialogAnswer> dialogs_;
    std::deque<FileAnswer> files_;
    int fileDialogs_ = 0; // file dialogs the program asked for
    std::deque<MenuAnswer> menus_;
    // Texts of the message boxes so far, expected or not, in the order they came; the "boxes"
    // query joins them.
    std::vector<std::u16string> boxTexts_;
    // The modal dialog that "dlg" lines act on. Its window may have gone in the meantime, so it is
    // checked with IsWindow before use.
    HWND held_ = nullptr;
    // Idle passes reported through ScriptIdle. "wait idle" compares it with the count it noted in
    // idleAtWait_.
    std::atomic<uint64_t> idle_{0};
    uint64_t idleAtWait_ = 0;
    // Value of ended at the last "wait task" that passed, so the same finished task does not
    // satisfy a second wait.
    uint64_t endedSeen_ = 0;
    // When the current line began to wait. Tick clears it after a line is done, so each waiting
    // line gets a time-out of its own.
    std::optional<Clock::time_point> waitStart_;
    // Set while Tick runs lines. A line may start a nested event loop in which the timer fires
    // again, and without this flag that tick would run the same line a second time.
    bool inTick_ = false;
    // The start hook has returned; before, only a held dialog lets lines run.
    bool started_ = false;
    bool quitting_ = false;
    // Set by the first failure. Later failures print nothing, so the message that is seen names
    // the cause and not what followed from it.
    std::atomic<bool> failed_{false};
    // Counts timer calls as a sign of life for the watchdog thread.
    std::atomic<uint64_t> ticks_{0};
    QTimer* timer_ = nullptr;
};

// The one driver of the process, null when no script runs. The functions the program calls test it
// and do nothing without it.
Driver* g_driver = nullptr;

std::string U8(const std::u16string& s) { return win::Utf16ToUtf8(s); }

// Words split at blanks; "quoted words" keep their blanks, with \" and \\ inside.
bool Split(const std::string& text, Words& out, std::string& error)
{
    // Works on UTF-16, the form in which words are later compared with window texts. The carriage
    // return counts as a blank, so files with CR LF line ends read the same.
    std::u16string s = win::Utf8ToUtf16(text);
    size_t i = 0;
    while (i < s.size()) {
        char16_t c = s[i];
        if (c == u' ' || c == u'\t' || c == u'\r') {
            ++i;
            continue;
        }
        // A "#" opens a comment only where a word would begin: "a#b" is one word, while "a #b" is
        // just "a".
        if (c == u'#')
            break;
        std::u16string word;
        if (c == u'"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == u'\\' && i + 1 < s.size()) {
                    word += s[i + 1];
                    i += 2;
                } else if (s[i] == u'"') {
                    ++i;
                    closed = true;
                    break;
                } else
                    word += s[i++];
            }
            if (!closed) {
                error = "a quoted word is not closed";
                return false;
            }
        } else {
            while (i < s.size() && s[i] != u' ' && s[i] != u'\t' && s[i] != u'\r')
                word += s[i++];
        }
        // A pair of quotes with nothing between them still gives a word, an empty one. That is how
        // a script writes an empty value, as in: wait query boxes = "".
        out.push_back(std::move(word));
    }
    return true;
}

// Reads a button name or a whole number. Anything else, such as an empty word or "12x", gives no
// value, and the caller decides what that means.
std::optional<long long> Number(const std::u16string& w)
{
    static const std::map<std::u16string, int> names = {
        {u"IDOK", IDOK},         {u"IDCANCEL", IDCANCEL}, {u"IDABORT", IDABORT}, {u"IDRETRY", IDRETRY},
        {u"IDIGNORE", IDIGNORE}, {u"IDYES", IDYES},       {u"IDNO", IDNO},
    };
    if (auto it = names.find(w); it != names.end())
        return it->second;
    std::string s = U8(w);
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "16" and "0x10" are both 16, while "010" is 8.
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (!end || *end)
        return std::nullopt;
    return v;
}

// The state a command's update handler gives, as the menus and bars would show it.
class ProbeCmdUI : public CCmdUI {
public:
    bool enabled = true;
    int check = 0;
    void Enable(BOOL on) override
    {
        enabled = on != FALSE;
        // As in MFC, this flag tells DoUpdate that a handler has decided the state, so it does not
        // apply its own default for commands without a handler.
        m_bEnableChanged = TRUE;
    }
    void SetCheck(int c) override { check = c; }
    void SetRadio(BOOL on) override { check = on ? 1 : 0; }
    void SetText(LPCTSTR) override {}
};

// Looked up afresh on each call, because the main window may not exist yet or may already be gone.
// The result is null then, and also when the main window is no frame.
CFrameWnd* MainFrame()
{
    CWinApp* app = AfxGetApp();
    return app ? dynamic_cast<CFrameWnd*>(app->m_pMainWnd) : nullptr;
}

std::u16string UpdateState(UINT id)
{
    CFrameWnd* frame = MainFrame();
    if (!frame || !frame->m_hWnd)
        return u"no frame";
    ProbeCmdUI probe;
    probe.m_nID = id;
    // TRUE asks, as in MFC, for a command without a handler to be disabled, as it would appear in
    // a menu.
    probe.DoUpdate(frame, TRUE);
    std::u16string s = probe.enabled ? u"enabled" : u"disabled";
    // Every check value except 0 counts as checked, giving texts such as "enabled checked".
    if (probe.check)
        s += u" checked";
    return s;
}

// The pop-up of the main frame's menu bar whose text is TEXT (mnemonic marks ignored); the
// texts it has are listed in have when there is none.
QMenu* MenuBarMenu(const std::u16string& text, QStringList* have = nullptr)
{
    CFrameWnd* frame = MainFrame();
    QMenuBar* bar = frame && frame->MainWindow() ? frame->MainWindow()->menuBar() : nullptr;
    const QString want = QString::fromStdU16String(text).remove(u'&');
    // The first match is returned, so with two menus of the same text the left one is used. A
    // missing menu bar gives an empty list and therefore null.
    for (QAction* a : bar ? bar->actions() : QList<QAction*>{}) {
        if (have)
            *have << a->text();
        if (a->menu() && QString(a->text()).remove(u'&') == want)
            return a->menu();
    }
    return nullptr;
}

// The file dialog that runs its loop now, if any.
QFileDialog* ShownFileDialog() { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }

// Every item of a menu, its pop-ups' items as "Pop-up>Item", separated by "|".
void MenuTexts(QMenu* menu, const QString& prefix, QStringList& out)
{
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        // Drops the mnemonic marks and what follows a tab, where the shortcut stands:
        // "&Save\tCtrl+S" becomes "Save".
        const QString text = prefix + QString(a->text()).remove(u'&').section(u'\t', 0, 0);
        if (a->menu())
            MenuTexts(a->menu(), text + u'>', out);
        else
            out << text;
    }
}

// Reads the whole script before anything runs, so an unclosed quote on the last line stops the
// program at the start and not halfway through.
bool Driver::Load(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "test script: cannot read %s\n", path.c_str());
        return false;
    }
    answersPath_ = path + ".answers";
    // Emptied at once, so answers left by an earlier run cannot be taken for this run's.
    std::ofstream(answersPath_, std::ios::trunc);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        Line l;
        l.number = number;
        std::string error;
        if (!Split(text, l.words, error)) {
            std::fprintf(stderr, "test script line %d: %s\n", number, error.c_str());
            return false;
        }
        if (!l.words.empty())
            lines_.push_back(std::move(l));
    }
    return true;
}

void Driver::Fail(int line, const std::string& what)
{
    // The exchange tests and sets in one step. It also stops the calls below from coming back
    // here, since closing dialogs may raise new boxes that are not expected either.
    if (failed_.exchange(true))
        return;
    if (line > 0)
        std::fprintf(stderr, "test script line %d: %s\n", line, what.c_str());
    else
        std::fprintf(stderr, "test script: %s\n", what.c_str());
    std::fflush(stderr);
    EndHeld(IDCANCEL);
    // A file dialog still up is cancelled first, so the program closes from its own loop and
    // not from inside the dialog's.
    if (QFileDialog* f = ShownFileDialog())
        f->reject();
    Quit();
}

void Driver::EndHeld(int answer)
{
    // held_ is cleared before any message is sent: the dialog's handler may run a nested loop, and
    // a tick inside it must not find a dialog that is being ended.
    HWND d = held_;
    held_ = nullptr;
    if (!d || !::IsWindow(d))
        return;
    // A button of that id is clicked, so the dialog's own handler runs; a dialog that
    // stays up after it is ended with the answer.
    ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(d, answer)));
    if (::IsWindow(d) && !detail::ModalEnded(d))
        ::EndDialog(d, answer);
}

// Runs on a thread of its own, because a UI thread that hangs could not notice it. It looks about
// once a second and leaves the process directly, without clean-up that might need the hung thread.
void Driver::StartWatchdog()
{
    // The program must be gone soon after it was told to quit; a hung UI thread stops
    // the timer, which the same thread notices as ticks that no longer come.
    std::thread([this] {
        uint64_t last = ticks_.load();
        int still = 0;
        int afterQuit = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            uint64_t now = ticks_.load();
            // One changed count sets it back to 0, so only about 60 seconds on end without a tick
            // count as a hang.
            still = now == last ? still + 1 : 0;
            last = now;
            if (quitting_)
                ++afterQuit;
            // Quit stops the timer, so after it ticks stand still as well; afterQuit is therefore
            // what picks the message. This limit also bounds a "quit" line that asks for a longer
            // grace than about a minute.
            if (still >= 60 || afterQuit >= 60) {
                std::fprintf(stderr, "test script: the program %s\n",
                             afterQuit >= 60 ? "did not exit after the script ended" : "stopped answering");
                std::fflush(stderr);
                ::_exit(124);
            }
        }
    }).detach();
}

// Asks for an orderly close and arms a timer in case the program stays open. It returns at once;
// the program ends later from its own loop. Only the first call has an effect.
void Driver::Quit(int line, long long graceMs)
{
    if (quitting_)
        return;
    quitting_ = true;
    // There is no timer yet when a bad answer line is found by RunLeadingAnswers, which runs
    // before Start.
    if (timer_)
        timer_->stop();
    // A program that refuses to close (a question answered Cancel) is made to leave its
    // loop, and the run fails.
    if (QCoreApplication::instance())
        QTimer::singleShot(static_cast<int>(graceMs), QCoreApplication::instance(), [this, line] {
            // Fires only if the event loop is still running after the grace time, which means the
            // program has not closed. After an earlier failure it prints nothing more but still
            // makes the loop end.
            if (!failed_.exchange(true)) {
                std::fprintf(stderr, "test script line %d: the program did not close\n", line);
                std::fflush(stderr);
            }
            ::PostQuitMessage(1);
        });
    // With a main window the exit command is posted, so the program goes through its normal
    // closing, questions included. Without one there is nothing to close and the loop is told to
    // end directly.
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
        ::PostMessageW(app->m_pMainWnd->m_hWnd, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    else
        ::PostQuitMessage(failed_ ? 1 : 0);
}

// The last check, after the program has left its loop. A script must have run to its end and used
// up its answers; otherwise a run in which an expected box did not appear would look like a
// success.
int Driver::Finish(int exitCode)
{
    // quitting_ is left out here because the driver itself asked for that end. Lines still to run
    // count against the program only when it ended by itself.
    if (!failed_ && !quitting_ && pc_ < lines_.size()) {
        std::fprintf(stderr, "test script line %d: the program ended before this line ran\n", lines_[pc_].number);
        failed_ = true;
    }
    if (!failed_ && (!boxes_.empty() || !dialogs_.empty() || !files_.empty() || !menus_.empty())) {
        // Names the oldest answer of the first queue that is not empty, in the order boxes,
        // dialogs, files, menus. That need not be the lowest line number.
        int line = !boxes_.empty()     ? boxes_.front().line
                   : !dialogs_.empty() ? dialogs_.front().line
                   : !files_.empty()   ? files_.front().line
                                       : menus_.front().line;
        std::fprintf(stderr, "test script line %d: its answer was never asked for\n", line);
        failed_ = true;
    }
    std::fflush(stderr);
    // The program's own error code is kept when it has one; a failed run that ended with 0 returns
    // 1.
    if (failed_)
        return exitCode ? exitCode : 1;
    return exitCode;
}

// Puts the driver in place of the user wherever the program would stop for one. Each handler takes
// the oldest answer of its kind, and with none left it fails the run but still returns an answer,
// so the program can go on and close.
void Driver::InstallHandlers()
{
    ModalService::SetMessageBoxHandler([this](MessageBoxRequest& r) {
        // Recorded before the box is judged, so the "boxes" query also shows boxes that were
        // answered wrongly or not expected.
        boxTexts_.push_back(r.text);
        if (boxes_.empty()) {
            if (!failed_)
                Fail(0, "a message box nobody expected: \"" + U8(r.text) + "\"");
            // While the program closes after a failure nothing is saved or kept.
            int def = ModalService::DefaultAnswer(r.type);
            UINT kind = r.type & MB_TYPEMASK;
            // A Yes/No question during closing gets No, since a Yes could save files or start more
            // work. Other kinds take the box's default answer.
            return kind == MB_YESNOCANCEL || kind == MB_YESNO ? IDNO : def;
        }
        BoxAnswer a = boxes_.front();
        boxes_.pop_front();
        if (!a.contains.empty() && r.text.find(a.contains) == std::u16string::npos)
            Fail(a.line, "the message box says \"" + U8(r.text) + "\", not \"" + U8(a.contains) + "\"");
        // A box whose text was wrong still gets its check state and answer, so the call returns
        // normally while the program closes.
        if (a.check)
            r.checked = *a.check;
        return a.answer;
    });
    ModalService::SetDialogHandler([this](HWND dialog) {
        // A dialog without an entry of its own counts as template 0, so an answer that names a
        // template does not match it.
        auto w = detail::Find(dialog);
        UINT templateId = w ? w->templateId : 0;
        if (dialogs_.empty() || failed_) {
            if (!failed_)
                Fail(0, "a modal dialog nobody expected (template " + std::to_string(templateId) + ")");
            // Set after Fail, which has just ended the dialog held before. EndHeld works on held_,
            // so the new dialog has to be put there to be cancelled.
            held_ = dialog;
            EndHeld(IDCANCEL);
            return;
        }
        DialogAnswer a = dialogs_.front();
        dialogs_.pop_front();
        if (a.templateId && a.templateId != templateId) {
            Fail(a.line, "the modal dialog is template " + std::to_string(templateId) + ", not " +
                             std::to_string(a.templateId));
            held_ = dialog;
            EndHeld(IDCANCEL);
            return;
        }
        // With hold, held_ stays set: the dialog goes on to run its loop, and ticks inside that
        // loop carry out the "dlg" lines.
        held_ = dialog;
        if (!a.hold)
            EndHeld(a.answer);
    });
    ModalService::SetFileDialogHandler([this](FileDialogRequest& r) {
        // Counted before it is answered, so the "file-dialogs" query includes cancelled and
        // unexpected ones.
        ++fileDialogs_;
        if (files_.empty()) {
            if (!failed_)
                Fail(0, "a file dialog nobody expected: \"" + U8(r.title) + "\"");
            return IDCANCEL;
        }
        FileAnswer a = files_.front();
        files_.pop_front();
        if (a.cancel)
            return IDCANCEL;
        // Runs the real dialog, whose loop keeps the timer going; the "fdlg" lines that follow are
        // carried out from inside this call, and it returns when one of them closes the dialog.
        if (a.show)
            return detail::RunQtFileDialog(r);
        r.chosen = a.paths;
        return IDOK;
    });
    ModalService::SetPopupMenuHandler([this](const PopupMenuRequest&) -> UINT {
        if (menus_.empty()) {
            if (!failed_)
                Fail(0, "a pop-up menu nobody expected");
            // 0 means that no item was chosen, as when a user clicks beside the menu.
            return 0;
        }
        UINT id = menus_.front().id;
        menus_.pop_front();
        return id;
    });
}

// The lines that only say how to answer what comes: taken as soon as they are reached.
bool Driver::QueueAnswer(const Line& l)
{
    const Words& w = l.words;
    const std::u16string& op = w[0];
    // Returns true though the line is wrong: it was an answer line and has been dealt with. With
    // false, Execute would go on and treat it as an action.
    auto bad = [&](const char* usage) {
        Fail(l.number, std::string("usage: ") + usage);
        return true;
    };
    if (op == u"box" || op == u"box-check") {
        BoxAnswer a;
        a.line = l.number;
        auto n = w.size() > 1 ? Number(w[1]) : std::nullopt;
        if (!n)
            return bad(op == u"box" ? "box ANSWER [\"TEXT\"]" : "box-check ANSWER 0|1 [\"TEXT\"]");
        a.answer = static_cast<int>(*n);
        // Index of the optional text. In: box IDYES "Save" it is word 2; in: box-check IDOK 1
        // "Save" the check state stands there and the text is word 3.
        size_t next = 2;
        if (op == u"box-check") {
            auto c = w.size() > 2 ? Number(w[2]) : std::nullopt;
            if (!c)
                return bad("box-check ANSWER 0|1 [\"TEXT\"]");
            a.check = *c != 0;
            next = 3;
        }
        if (w.size() > next)
            a.contains = w[next];
        boxes_.push_back(a);
        return true;
    }
    if (op == u"dialog") {
        DialogAnswer a;
        a.line = l.number;
        if (w.size() < 2)
            return bad("dialog ANSWER|hold [TEMPLATE]");
        // The two forms exclude each other: "hold" leaves the end to a later "dlg" line, while a
        // number or button name ends the dialog as soon as it comes up.
        if (w[1] == u"hold")
            a.hold = true;
        else if (auto n = Number(w[1]))
            a.answer = static_cast<int>(*n);
        else
            return bad("dialog ANSWER|hold [TEMPLATE]");
        if (w.size() > 2) {
            auto t = Number(w[2]);
            if (!t)
                return bad("dialog ANSWER|hold [TEMPLATE]");
            a.templateId = static_cast<UINT>(*t);
        }
        dialogs_.push_back(a);
        return true;
    }
    if (op == u"file") {
        FileAnswer a;
        a.line = l.number;
        if (w.size() < 2)
            return bad("file \"PATH\"... | file cancel | file show");
        // "cancel" and "show" are keywords only when they stand alone. With more words after
        // "file", each word is taken as a path.
        if (w.size() == 2 && w[1] == u"cancel")
            a.cancel = true;
        else if (w.size() == 2 && w[1] == u"show")
            a.show = true;
        else
            a.paths.assign(w.begin() + 1, w.end());
        files_.push_back(a);
        return true;
    }
    if (op == u"menu") {
        auto n = w.size() > 1 ? Number(w[1]) : std::nullopt;
        if (!n)
            return bad("menu ID");
        menus_.push_back({l.number, static_cast<UINT>(*n)});
        return true;
    }
    if (op == u"answers") {
        if (w.size() != 2)
            return bad("answers \"PATH\"");
        // Takes effect when the line is reached: queries before it have gone to the former file,
        // those after it go to the new one, which starts empty.
        answersPath_ = U8(w[1]);
        std::ofstream(answersPath_, std::ios::trunc);
        return true;
    }
    return false;
}

// Stops at the first line that is no answer and leaves pc_ there for Tick. ScriptBegin calls it
// before Start, so the answers are queued before the timer can fire.
void Driver::RunLeadingAnswers()
{
    // What start-up shows (recovery prompts, the codec check) is answered by the lines
    // before the first action.
    while (pc_ < lines_.size() && QueueAnswer(lines_[pc_]))
        ++pc_;
}

void Driver::Start()
{
    // Started before the timer, so a start-up that blocks the UI thread for about a minute is
    // ended as well.
    StartWatchdog();
    timer_ = new QTimer(QCoreApplication::instance());
    timer_->setInterval(5);
    // The timer fires in whatever loop runs on this thread, nested ones included, which is how
    // lines go on while a dialog is up.
    QObject::connect(timer_, &QTimer::timeout, [this] { Tick(); });
    timer_->start();
}

void Driver::Tick()
{
    // Counted before the early return, so a long nested loop started by a line still shows the
    // watchdog that the thread is alive.
    ++ticks_;
    if (inTick_ || quitting_)
        return;
    inTick_ = true;
    // Checked again for each line, because a line can end the held dialog or fail the run. Before
    // the start hook has returned, lines run only as long as a held dialog is up.
    while (!quitting_ && (started_ || (held_ && ::IsWindow(held_)))) {
        if (pc_ >= lines_.size()) {
            // Reaching the end works like a "quit" line. The last line's number is passed on for
            // the message printed if the program does not close.
            Quit(lines_.empty() ? 0 : lines_.back().number);
            break;
        }
        const Line& l = lines_[pc_];
        Step s = Execute(l);
        // The line is run again from its start on the next tick, so a waiting line must be one
        // that can be repeated without harm.
        if (s == Step::Wait)
            break;
        waitStart_.reset();
        ++pc_;
        if (s == Step::Yield)
            break;
    }
    inTick_ = false;
}

// Called by a waiting line after its condition was found false. The first call starts the clock
// and later ones compare with it; timeoutWord is the index of the optional limit, 30000 ms if it
// is absent. When time is up it fails the run itself, so callers return Wait either way.
bool Driver::TimedOut(const Line& l, size_t timeoutWord)
{
    long long ms = 30000;
    if (l.words.size() > timeoutWord) {
        auto n = Number(l.words[timeoutWord]);
        if (!n || *n < 0) {
            Fail(l.number, "the time-out is not a number of milliseconds");
            return true;
        }
        ms = *n;
    }
    if (!waitStart_)
        waitStart_ = Clock::now();
    if (Clock::now() - *waitStart_ > std::chrono::milliseconds(ms)) {
        std::string text;
        for (auto& w : l.words)
            text += (text.empty() ? "" : " ") + U8(w);
        Fail(l.number, "timed out: " + text);
        return true;
    }
    return false;
}

// Turns a window word of the script into a handle. Null stands for an unknown word as well as for
// a window that is not there now, so waiting lines can ask again later.
HWND Driver::Resolve(const std::u16string& what) const
{
    CWinApp* app = AfxGetApp();
    if (what == u"main")
        return app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    if (what == u"active") {
        auto* mdi = dynamic_cast<CMDIFrameWnd*>(MainFrame());
        CMDIChildWnd* child = mdi ? mdi->MDIGetActive() : nullptr;
        return child ? child->m_hWnd : nullptr;
    }
    if (what == u"view") {
        auto* mdi = dynamic_cast<CMDIFrameWnd*>(MainFrame());
        CMDIChildWnd* child = mdi ? mdi->MDIGetActive() : nullptr;
        CView* view = child ? child->GetActiveView() : nullptr;
        return view ? view->m_hWnd : nullptr;
    }
    // A dialog can be named only while it is held; one that was answered at once is not reachable
    // this way.
    if (what == u"dialog")
        return held_ && ::IsWindow(held_) ? held_ : nullptr;
    if (what.rfind(u"class:", 0) == 0)
        return ::FindWindowW(what.substr(6).c_str(), nullptr);
    if (what.rfind(u"bar:", 0) == 0) {
        // bar:BAR:ID, control ID anywhere inside the frame's bar BAR.
        size_t colon = what.find(u':', 4);
        // For "bar:12:34" the second colon is at index 6, so the bar is "12" (two characters from
        // index 4) and the control "34". Without a second colon there is no id and the result is
        // null.
        auto bar = Number(what.substr(4, colon == std::u16string::npos ? std::u16string::npos : colon - 4));
        auto id = colon == std::u16string::npos ? std::nullopt : Number(what.substr(colon + 1));
        CFrameWnd* frame = MainFrame();
        if (!bar || !id || !frame)
            return nullptr;
        for (CBasePane* b : frame->Bars()) {
            // Bars without a window are passed over. If the control is not inside a bar with the
            // wanted id, the search goes on with the next bar.
            if (!b->m_hWnd || static_cast<long long>(::GetDlgCtrlID(b->m_hWnd)) != *bar)
                continue;
            struct Search {
                int id;
                HWND found;
            } search{static_cast<int>(*id), nullptr};
            ::EnumChildWindows(
                b->m_hWnd,
                [](HWND h, LPARAM lp) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(lp);
                    if (::GetDlgCtrlID(h) != s->id)
                        return TRUE;
                    // Returning FALSE ends the enumeration, so the first control with that id is
                    // the one used.
                    s->found = h;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (search.found)
                return search.found;
        }
        return nullptr;
    }
    if (what.rfind(u"dlg:", 0) == 0 && held_ && ::IsWindow(held_)) {
        auto id = Number(what.substr(4));
        return id ? ::GetDlgItem(held_, static_cast<int>(*id)) : nullptr;
    }
    return nullptr;
}

namespace {
// A widget's rectangle in its frame's main window, and as "X Y W H".
QRect FrameRect(CFrameWnd* frame, QWidget* w)
{
    QMainWindow* mw = frame ? frame->MainWindow() : nullptr;
    if (!mw || !w)
        return QRect();
    // The difference of two global positions works for bars inside the window and for floating
    // ones alike; the size is the widget's own. A missing frame or widget gave an empty rectangle
    // above.
    return QRect(w->mapToGlobal(QPoint(0, 0)) - mw->mapToGlobal(QPoint(0, 0)), w->size());
}
std::u16string RectText(const QRect& r)
{
    return win::Utf8ToUtf16(std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) +
                            " " + std::to_string(r.height()));
}
} // namespace

// Answers the query whose name is word "from" and whose arguments are the words after it.
// Something that is not there gives a text such as "no window", so a script can wait for it to
// appear. No value means that Fail has been called. A built-in query with the wrong number of
// arguments matches none of the cases and ends at the failure at the bottom.
std::optional<std::u16string> Driver::Ask(const Words& w, size_t from, int line)
{
    if (w.size() <= from) {
        Fail(line, "a query needs a name");
        return std::nullopt;
    }
    const std::u16string& name = w[from];
    Words args(w.begin() + static_cast<long>(from) + 1, w.end());
    // The program's own queries come first, so one with a built-in name replaces the built-in one.
    if (auto it = queries.find(name); it != queries.end())
        return it->second(args);
    CFrameWnd* frame = MainFrame();
    auto text = [](HWND h) -> std::u16string {
        if (!h)
            return u"no window";
        // Longer window texts are cut to fit the buffer, 1023 characters and the closing zero.
        char16_t buf[1024]{};
        ::GetWindowTextW(h, buf, 1024);
        return buf;
    };
    if (name == u"title")
        return text(Resolve(u"main"));
    if (name == u"menu-texts" && args.size() == 1) {
        QMenu* menu = MenuBarMenu(args[0]);
        if (!menu)
            return u"no menu";
        QStringList texts;
        MenuTexts(menu, QString(), texts);
        return texts.join(u'|').toStdU16String();
    }
    if (name == u"text" && args.size() == 1)
        return text(Resolve(args[0]));
    if (name == u"enabled" && args.size() == 1) {
        HWND h = Resolve(args[0]);
        return !h ? u"no window" : ::IsWindowEnabled(h) ? u"1" : u"0";
    }
    if (name == u"checked" && args.size() == 1) {
        HWND h = Resolve(args[0]);
        return !h ? u"no window" : ::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED ? u"1" : u"0";
    }
    if (name == u"update" && args.size() == 1) {
        auto id = Number(args[0]);
        // Without a number this case gives no answer, and the line fails at the end as an unknown
        // query.
        if (id)
            return UpdateState(static_cast<UINT>(*id));
    }
    if (name == u"pane" && args.size() == 1) {
        auto n = Number(args[0]);
        if (frame && n)
            for (CBasePane* bar : frame->Bars())
                if (auto* status = dynamic_cast<CMFCStatusBar*>(bar))
                    return std::u16string(status->GetPaneText(static_cast<int>(*n)).GetString());
        return u"no status bar";
    }
    if (name == u"dock" && args.size() == 1) {
        // A docking pane by its id: docked or floating, hidden, and the ids of the panes
        // it shares a tab group with.
        auto id = Number(args[0]);
        CDockablePane* pane = nullptr;
        if (frame && id)
            for (CBasePane* bar : frame->Bars())
                if (auto* d = dynamic_cast<CDockablePane*>(bar); d && d->m_hWnd && d->GetDlgCtrlID() == *id)
                    pane = d;
        if (!pane || !pane->Dock())
            return u"no pane";
        std::u16string state = pane->IsFloating() ? u"floating" : u"docked";
        if (!pane->IsVisible())
            state += u" hidden";
        // Qt keeps the tab groups in the main window, so they can be asked for only when the
        // pane's dock widget is a direct child of one.
        if (auto* main = qobject_cast<QMainWindow*>(pane->Dock()->parentWidget())) {
            std::vector<int> ids;
            for (QDockWidget* other : main->tabifiedDockWidgets(pane->Dock()))
                for (CBasePane* bar : frame->Bars())
                    if (auto* d = dynamic_cast<CDockablePane*>(bar); d && d->Dock() == other && d->m_hWnd)
                        ids.push_back(d->GetDlgCtrlID());
            // Sorted, so the answer does not depend on the order of the tabs. A pane grouped with
            // 9 and 5 gives "docked tabbed with 5 9".
            std::sort(ids.begin(), ids.end());
            if (!ids.empty())
                state += u" tabbed with";
            for (int i : ids)
                state += u" " + win::Utf8ToUtf16(std::to_string(i));
        }
        return state;
    }
    if (name == u"bar" && args.size() == 1) {
        // A tool bar (or dialog bar) by id: shown or hidden, floating, and where it stands.
        auto id = Number(args[0]);
        QWidget* placed = nullptr;
        if (frame && id)
            for (CBasePane* bar : frame->Bars())
                if (bar->m_hWnd && qobject_cast<QToolBar*>(bar->Placement()) &&
                    static_cast<long long>(bar->GetDlgCtrlID()) == *id && !dynamic_cast<CMFCMenuBar*>(bar))
                    placed = bar->Placement();
        if (!placed)
            return u"no bar";
        // Tested before the position, since the place of a hidden bar says nothing about what a
        // user sees.
        if (placed->isHidden())
            return u"hidden";
        // A tool bar that is a window of its own is a floating one. A docked bar answers, for
        // example, "docked 0 24 300 30", measured from the main window's corner.
        return std::u16string(placed->isWindow() ? u"floating " : u"docked ") + RectText(FrameRect(frame, placed));
    }
    if (name == u"dock-rect" && args.size() == 1) {
        auto id = Number(args[0]);
        for (CBasePane* bar : frame ? frame->Bars() : std::vector<CBasePane*>{})
            if (auto* d = dynamic_cast<CDockablePane*>(bar); d && d->m_hWnd && d->Dock() && id && d->GetDlgCtrlID() == *id)
                return d->Dock()->isHidden() ? u"hidden" : RectText(FrameRect(frame, d->Dock()));
        return u"no pane";
    }
    if (name == u"placement") {
        // The main window: its state and its normal rectangle on the screen.
        WINDOWPLACEMENT wp{};
        if (!frame || !::GetWindowPlacement(frame->m_hWnd, &wp))
            return u"no window";
        const RECT& r = wp.rcNormalPosition;
        std::u16string state = wp.showCmd == SW_SHOWMAXIMIZED   ? u"maximized "
                               : wp.showCmd == SW_SHOWMINIMIZED ? u"minimized "
                                                                : u"normal ";
        // Width and height are worked out from the edges: left 10, top 20, right 810, bottom 620
        // gives "normal 10 20 800 600". For a maximized window it is still the rectangle it would
        // be restored to.
        return state + RectText(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
    if (name == u"covered") {
        // Tool bars that a docked pane or a tab strip of the frame lies over: "none", or
        // "BAR by WHAT" for each, WHAT a pane's id or "tabs".
        QMainWindow* mw = frame ? frame->MainWindow() : nullptr;
        if (!mw)
            return u"no frame";
        std::u16string out;
        for (CBasePane* bar : frame->Bars()) {
            QWidget* t = bar->m_hWnd ? qobject_cast<QToolBar*>(bar->Placement()) : nullptr;
            // Hidden and floating bars are left out, because only a docked bar can have its place
            // taken by a pane.
            if (!t || !t->isVisible() || t->isWindow() || dynamic_cast<CMFCMenuBar*>(bar))
                continue;
            const QRect tr = FrameRect(frame, t);
            std::vector<std::u16string> by;
            for (CBasePane* other : frame->Bars())
                if (auto* d = dynamic_cast<CDockablePane*>(other); d && d->m_hWnd && d->Dock() &&
                                                                   d->Dock()->isVisible() && !d->Dock()->isFloating() &&
                                                                   FrameRect(frame, d->Dock()).intersects(tr))
                    by.push_back(win::Utf8ToUtf16(std::to_string(d->GetDlgCtrlID())));
            for (QWidget* tabs : mw->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (tabs->inherits("QTabBar") && tabs->isVisible() && FrameRect(frame, tabs).intersects(tr)) {
                    by.push_back(u"tabs");
                    // One strip is enough: "tabs" is named once for a bar however many strips lie
                    // over it.
                    break;
                }
            if (by.empty())
                continue;
            // Builds texts such as "12 by 30 tabs, 14 by 31": a comma between bars, blanks between
            // the things that lie over one bar.
            out += (out.empty() ? u"" : u", ") + win::Utf8ToUtf16(std::to_string(bar->GetDlgCtrlID())) + u" by";
            for (auto& b : by)
                out += u" " + b;
        }
        return out.empty() ? u"none" : out;
    }
    if (name == u"child-pane" && args.size() == 1) {
        // The active document window's status pane by its id.
        auto id = Number(args[0]);
        auto* mdi = dynamic_cast<CMDIFrameWnd*>(frame);
        CMDIChildWnd* child = mdi ? mdi->MDIGetActive() : nullptr;
        if (!child || !id)
            return u"no window";
        for (CBasePane* bar : child->Bars())
            if (auto* status = dynamic_cast<CMFCStatusBar*>(bar)) {
                // The script gives a command id, but the pane's text is read by position. A
                // negative position means the bar has no such pane.
                int i = status->CommandToIndex(static_cast<UINT>(*id));
                return i < 0 ? u"no pane" : std::u16string(status->GetPaneText(i).GetString());
            }
        return u"no status bar";
    }
    if (name == u"documents" || name == u"active-document") {
        CWinApp* app = AfxGetApp();
        if (name == u"active-document") {
            CDocument* doc = frame ? frame->GetActiveDocument() : nullptr;
            return doc ? std::u16string(doc->GetTitle().GetString()) : u"none";
        }
        int count = 0;
        if (app && app->m_pDocManager)
            for (CDocTemplate* t : app->m_pDocManager->m_templateList)
                for (POSITION p = t->GetFirstDocPosition(); p;) {
                    // GetNextDoc moves p on to the next document and makes it null after the last,
                    // which ends the loop; the document itself is not needed.
                    t->GetNextDoc(p);
                    ++count;
                }
        return win::Utf8ToUtf16(std::to_string(count));
    }
    if (name == u"size" && args.size() == 1) {
        HWND h = Resolve(args[0]);
        QWidget* widget = h ? detail::WidgetOf(h) : nullptr;
        if (!widget)
            return u"no window";
        // The size given is that of the top-level window, also when the word names a view or a
        // control inside it, as in "800x600".
        QWidget* top = widget->isWindow() ? widget : widget->window();
        return win::Utf8ToUtf16(std::to_string(top->width()) + "x" + std::to_string(top->height()));
    }
    if (name == u"file-dialogs")
        return win::Utf8ToUtf16(std::to_string(fileDialogs_));
    if (name == u"boxes") {
        std::u16string all;
        for (auto& b : boxTexts_)
            all += (all.empty() ? u"" : u" | ") + b;
        return all;
    }
    Fail(line, "no query \"" + U8(name) + "\" with these arguments");
    return std::nullopt;
}

// Carries out one line and tells Tick how to go on. It must not block: a line that has to wait
// returns Wait and is called again, with what it needs to remember kept in the driver's fields.
Step Driver::Execute(const Line& l)
{
    const Words& w = l.words;
    const std::u16string& op = w[0];
    // Answer lines may stand between actions; they are queued when reached and so must come before
    // the action that needs them.
    if (QueueAnswer(l))
        return Step::Next;
    auto fail = [&](const std::string& what) {
        Fail(l.number, what);
        // Wait keeps pc_ on the failed line. Fail has set quitting_, so no further line runs.
        return Step::Wait;
    };
    if (op == u"command") {
        auto id = w.size() == 2 ? Number(w[1]) : std::nullopt;
        if (!id)
            return fail("usage: command ID");
        HWND main = Resolve(u"main");
        if (!main)
            return fail("there is no main frame");
        ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(*id), 0), 0);
        // Ends the tick so that the loop can deliver the posted command before the next line looks
        // for its effect.
        idleAtWait_ = idle_;
        return Step::Yield;
    }
    if (op == u"menubar") {
        // Opens and closes the menu bar's pop-up of that text (mnemonic marks ignored), so the
        // frame fills it as it does for a user; its items are then chosen with "command".
        auto choose = w.size() == 3 ? Number(w[2]) : std::nullopt;
        if (w.size() != 2 && !choose)
            return fail("usage: menubar \"TEXT\" [ID]");
        QStringList have;
        QMenu* found = MenuBarMenu(w[1], &have);
        if (!found)
            return fail("the menu bar has no menu \"" + U8(w[1]) + "\" (" + have.join(u',').toStdString() + ")");
        // Opened before the items are searched, because the frame may fill the menu only as it
        // opens.
        found->popup(QPoint(0, 0));
        if (choose) {
            // The item chosen as a person chooses it: made the active one and taken with Return.
            QAction* item = nullptr;
            for (QAction* a : found->actions())
                if (!a->menu() && a->data().toUInt() == *choose)
                    item = a;
            if (!item) {
                found->hide();
                return fail("the menu \"" + U8(w[1]) + "\" has no item " + U8(w[2]));
            }
            // Posted, so what the command opens runs its loop outside the driver's tick.
            found->setActiveAction(item);
            QCoreApplication::postEvent(found, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            idleAtWait_ = idle_;
            return Step::Yield;
        }
        found->hide();
        idleAtWait_ = idle_;
        return Step::Yield;
    }
    if (op == u"wait") {
        if (w.size() < 2)
            return fail("usage: wait idle|task|dialog|update|query ...");
        const std::u16string& what = w[1];
        if (what == u"idle") {
            // An empty waitStart_ marks the first pass of this line, since Tick cleared it after
            // the line before. Only then is the idle count noted; noting it on each pass would
            // push the goal ahead for ever.
            if (!waitStart_)
                idleAtWait_ = idle_;
            // Inside a modal loop the program's idle pass does not run: the driver's own
            // ticks, which come once the loop has nothing else to do, stand for it.
            bool idle = held_ ? waitStart_ && Clock::now() - *waitStart_ > std::chrono::milliseconds(20)
                              : idle_ >= idleAtWait_ + 2;
            if (idle)
                return Step::Next;
            // Also starts waitStart_ on the first pass, which the test for a held dialog above
            // depends on.
            TimedOut(l, 2);
            return Step::Wait;
        }
        if (what == u"task") {
            // Read before running. TaskEnded lowers running before it raises ended, so a new count
            // seen here means that this task is no longer among the running ones.
            uint64_t e = ended;
            if (running == 0 && e > endedSeen_) {
                endedSeen_ = e;
                return Step::Next;
            }
            TimedOut(l, 2);
            return Step::Wait;
        }
        if (what == u"dialog") {
            if (held_ && ::IsWindow(held_))
                return Step::Next;
            TimedOut(l, 2);
            return Step::Wait;
        }
        if (what == u"update") {
            auto id = w.size() > 3 ? Number(w[2]) : std::nullopt;
            static const std::u16string states[] = {u"enabled", u"disabled", u"checked", u"unchecked"};
            if (!id || std::find(std::begin(states), std::end(states), w[3]) == std::end(states))
                return fail("usage: wait update ID enabled|disabled|checked|unchecked [MS]");
            std::u16string s = UpdateState(static_cast<UINT>(*id));
            // The state text begins with "enabled" or "disabled" and may have " checked" after it,
            // so the first two are compared at the start and the check is searched for in the
            // whole text.
            bool ok = w[3] == u"enabled"    ? s.rfind(u"enabled", 0) == 0
                      : w[3] == u"disabled" ? s.rfind(u"disabled", 0) == 0
                      : w[3] == u"checked"  ? s.find(u"checked") != std::u16string::npos
                                            : s.find(u"checked") == std::u16string::npos;
            if (ok)
                return Step::Next;
            TimedOut(l, 4);
            return Step::Wait;
        }
        if (what == u"query") {
            auto eq = std::find(w.begin() + 2, w.end(), u"=");
            if (eq == w.end() || eq + 1 == w.end())
                return fail("usage: wait query NAME [ARG...] = \"VALUE\" [MS]");
            // Example: wait query text main = "X" 500. The "=" is word 4, so q holds the four
            // words before it, the name is word 2, the wanted value word 5 and the time-out word
            // 6.
            Words q(w.begin(), eq);
            auto answer = Ask(q, 2, l.number);
            // Ask has already failed the run, so there is nothing left to time.
            if (!answer)
                return Step::Wait;
            if (*answer == *(eq + 1))
                return Step::Next;
            TimedOut(l, static_cast<size_t>(eq - w.begin()) + 2);
            return Step::Wait;
        }
        if (what == u"file-dialog") {
            if (ShownFileDialog())
                return Step::Next;
            TimedOut(l, 2);
            return Step::Wait;
        }
        return fail("usage: wait idle|task|dialog|file-dialog|update|query ...");
    }
    if (op == u"fdlg") {
        // The file dialog a "file show" let show, used as a person uses it.
        QFileDialog* dlg = ShownFileDialog();
        if (!dlg)
            return fail("no file dialog shows");
        const std::u16string what = w.size() > 1 ? w[1] : std::u16string();
        if (what == u"type" && w.size() == 3) {
            auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit)
                return fail("the file dialog has no name box");
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
            // The old name is selected and deleted by a key, and the new one goes in character by
            // character. The box then reports edits as it does for a user, which setText would not
            // do, since Qt sends textEdited only for typing.
            QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QCoreApplication::sendEvent(edit, &del);
            for (QChar c : QString::fromStdU16String(w[2])) {
                QKeyEvent down(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(edit, &down);
                QKeyEvent up(QEvent::KeyRelease, c.toUpper().unicode(), Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(edit, &up);
            }
            return Step::Yield;
        }
        if (what == u"type-list" && w.size() == 3) {
            // The entry of the type list that begins with the text, picked as a click picks it.
            auto* combo = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            const QString want = QString::fromStdU16String(w[2]);
            int i = -1;
            // Stops at the first entry that begins with the text. Without the combo box i stays
            // -1, and the line fails in the same way as for a missing entry.
            for (int k = 0; combo && k < combo->count() && i < 0; ++k)
                if (combo->itemText(k).startsWith(want))
                    i = k;
            if (i < 0)
                return fail("the type list has no entry \"" + U8(w[2]) + "\"");
            combo->setCurrentIndex(i);
            // Qt sends the activated signals only when a user picks an entry, not for
            // setCurrentIndex, so they are sent by hand for code that listens to them.
            emit combo->activated(i);
            emit combo->textActivated(combo->itemText(i));
            return Step::Yield;
        }
        if (what == u"click" && w.size() == 3) {
            const QString want = QString::fromStdU16String(w[2]);
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->isVisible() && QString(b->text()).remove(u'&') == want) {
                    // Later, so a box the click opens runs its loop outside the driver's tick.
                    QTimer::singleShot(0, b, [b] { b->click(); });
                    return Step::Yield;
                }
            return fail("the file dialog has no button \"" + U8(w[2]) + "\"");
        }
        if (what == u"key" && w.size() >= 3) {
            std::vector<KeyPress> keys;
            // The whole line is read before a key is sent, so a misspelt key at its end does not
            // leave half of the keys pressed.
            for (size_t i = 2; i < w.size(); ++i) {
                auto k = ParseKey(w[i]);
                if (!k)
                    return fail("no key \"" + U8(w[i]) + "\"");
                keys.push_back(*k);
            }
            // Later, so what the keys open runs its loop outside the driver's tick.
            QPointer<QFileDialog> guard(dlg);
            QTimer::singleShot(0, dlg, [guard, keys] {
                for (const KeyPress& k : keys) {
                    // Checked before each key, because an earlier one may have closed the dialog
                    // or opened a box over it. The keys left are then dropped.
                    if (!guard || ShownFileDialog() != guard)
                        return;
                    // Looked up again for each key, since one such as Tab moves the focus and the
                    // next belongs to the new place.
                    QWidget* target = guard->focusWidget() ? guard->focusWidget() : guard.data();
                    // A mnemonic is a shortcut: offered as one first, as the window system does.
                    if (qt_sendShortcutOverrideEvent(target, 0, k.key, k.mods, k.text, false, 1))
                        continue;
                    QKeyEvent down(QEvent::KeyPress, k.key, k.mods, k.text);
                    QCoreApplication::sendEvent(target, &down);
                    // The key press alone can destroy the dialog, and target with it, so the
                    // release must not be sent then.
                    if (!guard)
                        return;
                    QKeyEvent up(QEvent::KeyRelease, k.key, k.mods, k.text);
                    QCoreApplication::sendEvent(target, &up);
                }
            });
            return Step::Yield;
        }
        return fail("usage: fdlg type \"NAME\" | fdlg type-list \"TEXT\" | fdlg click \"BUTTON\" | fdlg key KEY...");
    }
    if (op == u"dlg") {
        if (!held_ || !::IsWindow(held_))
            return fail("no held dialog runs");
        if (w.size() < 2)
            return fail("usage: dlg click|text|check|end ...");
        const std::u16string& what = w[1];
        if (what == u"end") {
            auto a = w.size() == 3 ? Number(w[2]) : std::nullopt;
            if (!a)
                return fail("usage: dlg end ANSWER");
            // EndHeld tries a click on the button with that id first, so the dialog's own checks
            // run as they do for a user.
            EndHeld(static_cast<int>(*a));
            return Step::Yield;
        }
        auto id = w.size() > 2 ? Number(w[2]) : std::nullopt;
        HWND ctl = id ? ::GetDlgItem(held_, static_cast<int>(*id)) : nullptr;
        if (!ctl)
            return fail("the dialog has no control " + (w.size() > 2 ? U8(w[2]) : std::string("?")));
        if (what == u"click" && w.size() == 3) {
            ::SendMessageW(ctl, BM_CLICK, 0, 0);
            return Step::Yield;
        }
        if (what == u"text" && w.size() == 4) {
            ::SetWindowTextW(ctl, w[3].c_str());
            return Step::Yield;
        }
        if (what == u"check" && w.size() == 4) {
            auto v = Number(w[3]);
            if (!v)
                return fail("usage: dlg check ID 0|1");
            // Clicks only when the state differs from the wanted one, since a click switches it. A
            // click also tells the dialog about the change, which setting the check directly would
            // not.
            bool on = ::SendMessageW(ctl, BM_GETCHECK, 0, 0) == BST_CHECKED;
            if (on != (*v != 0))
                ::SendMessageW(ctl, BM_CLICK, 0, 0);
            return Step::Yield;
        }
        if (what == u"select" && w.size() == 4) {
            // A list entry picked as a user picks it: selected, then the owner told.
            LRESULT i = ::SendMessageW(ctl, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(w[3].c_str()));
            // The search begins before the first entry and compares whole texts. CB_ERR, the
            // answer when nothing matches, is negative.
            if (i < 0)
                return fail("the list has no entry \"" + U8(w[3]) + "\"");
            ::SendMessageW(ctl, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            ::SendMessageW(held_, WM_COMMAND, MAKEWPARAM(static_cast<int>(*id), CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(ctl));
            return Step::Yield;
        }
        return fail("usage: dlg click ID | dlg text ID \"TEXT\" | dlg check ID 0|1 | dlg select ID \"TEXT\" | "
                    "dlg end ANSWER");
    }
    if (op == u"type" || op == u"pick") {
        // A control outside any dialog (a bar's), used as a user uses it: its text typed or
        // a list entry picked, then its owner told.
        if (w.size() != 3)
            return fail("usage: type WINDOW \"TEXT\" | pick WINDOW \"TEXT\"");
        HWND ctl = Resolve(w[1]);
        if (!ctl)
            return fail("no window " + U8(w[1]));
        WCHAR cls[64] = {};
        ::GetClassNameW(ctl, cls, 64);
        std::u16string kind(cls);
        // Lowers the letters A to Z so that the class name compares without regard to case, as
        // Windows treats class names: "ComboBox" becomes "combobox".
        for (auto& c : kind)
            c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        bool combo = kind == u"combobox";
        int id = ::GetDlgCtrlID(ctl);
        if (op == u"pick") {
            // A control that is no combo box has no list to search and gets -1, the same result as
            // an entry that is not found.
            LRESULT i = combo ? ::SendMessageW(ctl, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(w[2].c_str()))
                              : -1;
            if (i < 0)
                return fail("the list has no entry \"" + U8(w[2]) + "\"");
            ::SendMessageW(ctl, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            ::SendMessageW(::GetParent(ctl), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(ctl));
        } else {
            ::SetWindowTextW(ctl, w[2].c_str());
            ::SendMessageW(::GetParent(ctl), WM_COMMAND, MAKEWPARAM(id, combo ? CBN_EDITCHANGE : EN_CHANGE),
                           reinterpret_cast<LPARAM>(ctl));
        }
        idleAtWait_ = idle_;
        return Step::Yield;
    }
    if (op == u"key") {
        // Keys pressed as a user presses them with the window focused: each goes to the
        // widget that has the focus inside it, so the program's pre-translation and the
        // widget's own handling both see it.
        HWND h = w.size() >= 3 ? Resolve(w[1]) : nullptr;
        QWidget* widget = h ? detail::WidgetOf(h) : nullptr;
        if (!widget)
            return fail(w.size() >= 3 ? "no window " + U8(w[1]) : "usage: key WINDOW KEY...");
        std::vector<KeyPress> keys;
        for (size_t i = 2; i < w.size(); ++i) {
            auto k = ParseKey(w[i]);
            if (!k)
                return fail("no key \"" + U8(w[i]) + "\"");
            keys.push_back(*k);
        }
        widget->setFocus(Qt::OtherFocusReason);
        // The focus is set first so that focusWidget names the inner widget that took it. If there
        // is none, the keys go to the window's own widget.
        QWidget* target = widget->focusWidget() ? widget->focusWidget() : widget;
        for (const KeyPress& k : keys) {
            QKeyEvent down(QEvent::KeyPress, k.key, k.mods, k.text);
            QCoreApplication::sendEvent(target, &down);
            QKeyEvent up(QEvent::KeyRelease, k.key, k.mods, k.text);
            QCoreApplication::sendEvent(target, &up);
        }
        idleAtWait_ = idle_;
        return Step::Yield;
    }
    if (op == u"png") {
        if (w.size() != 3)
            return fail("usage: png WINDOW \"PATH\"");
        HWND h = Resolve(w[1]);
        QWidget* widget = h ? detail::WidgetOf(h) : nullptr;
        if (!widget)
            return fail("no window " + U8(w[1]));
        // Draws the widget into a picture, so the image does not depend on other windows lying
        // over it. The format is PNG whatever ending the path has.
        if (!widget->grab().save(QString::fromStdU16String(w[2]), "PNG"))
            return fail("cannot write " + U8(w[2]));
        return Step::Next;
    }
    if (op == u"query") {
        auto answer = Ask(w, 1, l.number);
        if (!answer)
            return Step::Wait;
        // Opened and closed for each query, so earlier answers are in the file even if the
        // watchdog ends the process later.
        std::ofstream out(answersPath_, std::ios::app);
        std::string key;
        for (size_t i = 1; i < w.size(); ++i)
            key += (i > 1 ? " " : "") + U8(w[i]);
        // The words of the query are the key. The line: query text main writes "text main: " and
        // then the title.
        out << key << ": " << U8(*answer) << "\n";
        if (!out)
            return fail("cannot write " + answersPath_);
        return Step::Next;
    }
    if (op == u"place") {
        // place WINDOW X Y W H: move and size a top-level window as a user drags it.
        std::optional<long long> v[4];
        // The numbers are read only when the word count is right, so words that are not there are
        // not touched; the test below then sees empty values and reports the usage. X and Y may be
        // negative, W and H must be above 0.
        for (size_t i = 0; i < 4 && w.size() == 6; ++i)
            v[i] = Number(w[2 + i]);
        HWND h = w.size() == 6 ? Resolve(w[1]) : nullptr;
        if (!h || !v[0] || !v[1] || !v[2] || !v[3] || *v[2] <= 0 || *v[3] <= 0)
            return fail("usage: place WINDOW X Y W H");
        ::ShowWindow(h, SW_RESTORE);
        ::SetWindowPos(h, nullptr, static_cast<int>(*v[0]), static_cast<int>(*v[1]), static_cast<int>(*v[2]),
                       static_cast<int>(*v[3]), SWP_NOZORDER | SWP_NOACTIVATE);
        return Step::Next;
    }
    if (op == u"sleep") {
        auto ms = w.size() == 2 ? Number(w[1]) : std::nullopt;
        if (!ms || *ms < 0)
            return fail("usage: sleep MS");
        // Sleeps without blocking: the first pass notes the time and later ticks compare with it,
        // so the program goes on working. "sleep 0" is done at once.
        if (!waitStart_)
            waitStart_ = Clock::now();
        return Clock::now() - *waitStart_ >= std::chrono::milliseconds(*ms) ? Step::Next : Step::Wait;
    }
    if (op == u"quit") {
        auto grace = w.size() == 2 ? Number(w[1]) : std::optional<long long>(10000);
        if (w.size() > 2 || !grace || *grace < 0)
            return fail("usage: quit [MS]");
        // Puts the script at its end, so lines after "quit" count as given up. Wait then keeps
        // Tick from moving pc_ past the end.
        pc_ = lines_.size();
        Quit(l.number, *grace);
        return Step::Wait;
    }
    return fail("unknown line \"" + U8(op) + "\"");
}

} // namespace

bool Active() { return g_driver != nullptr; }

void TaskStarted()
{
    if (g_driver)
        ++g_driver->running;
}

void TaskEnded()
{
    if (g_driver) {
        // running falls before ended rises. Between the two, this task has not yet been counted as
        // ended, so a "wait task" that depends on it waits one more tick and does not pass too
        // early.
        --g_driver->running;
        ++g_driver->ended;
    }
}

void AddQuery(const std::u16string& name, Query query)
{
    // Without a driver the query is dropped, so one added before ScriptBegin is lost. A name added
    // twice keeps the later query.
    if (g_driver)
        g_driver->queries[name] = std::move(query);
}

} // namespace afx::script

namespace afx::detail {

// Does nothing unless the environment names a script, so a normal start is not changed. A second
// call finds the driver and returns.
void ScriptBegin()
{
    const char* path = std::getenv("HARMOLITH_TEST_SCRIPT");
    if (!path || !*path || script::g_driver)
        return;
    // Stays allocated until the process ends, because the handlers, the timer and the detached
    // watchdog thread hold its address.
    auto* d = new script::Driver;
    if (!d->Load(path)) {
        std::fflush(stderr);
        // Leaves at once with code 2 when the script cannot be read or split, before any handler
        // has been put in place.
        std::exit(2);
    }
    script::g_driver = d;
    // The handlers come first, then the answers they will need, and the timer last. A box shown
    // during start-up is thus already answered by the script.
    d->InstallHandlers();
    d->RunLeadingAnswers();
    d->Start();
}

// From here on Tick runs lines without a held dialog. Until this call the actions wait, so they do
// not reach a program that is still starting.
void ScriptRun()
{
    if (script::g_driver)
        script::g_driver->Started();
}

// Each call counts as one idle pass. "wait idle" outside a dialog needs two more than it saw at
// first: noted at 7, it passes at 9.
void ScriptIdle()
{
    if (script::g_driver)
        script::g_driver->Idle();
}

// Gives back the program's own code unchanged when no script runs.
int ScriptFinish(int exitCode) { return script::g_driver ? script::g_driver->Finish(exitCode) : exitCode; }

} // namespace afx::detail
