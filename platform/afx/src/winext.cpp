// Placement, dropped files, keep-awake and launcher progress over D-Bus, the help
// viewer and detached programs.
#include "afx/winext.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <unordered_map>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "afx/afxwin.h"
#include "afx/qtbridge.h"
#include "win/strings.h"

// Handed to posix_spawn in SpawnDetached, so a started program inherits this process's
// environment. POSIX leaves the declaration to the program.
extern char** environ;

namespace {

// QRect::right() is left + width - 1, while a RECT's right and bottom edges lie just outside it.
// Adding width and height gives the exclusive edge: x 10 with width 100 becomes right 110, where
// right() would say 109.
RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

} // namespace

// ===== placement =====

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp)
{
    QWidget* w = afx::WidgetOf(hwnd);
    if (!w || !wp)
        return FALSE;
    wp->length = sizeof *wp;
    wp->flags = 0;
    // Minimized is tested first, so a window that is both minimized and maximized reports
    // SW_SHOWMINIMIZED. Its maximized state is not lost: the windowState() test below records it
    // in flags.
    wp->showCmd = w->isMinimized() ? SW_SHOWMINIMIZED : w->isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    if (!w->isVisible())
        wp->showCmd = SW_HIDE;
    wp->ptMinPosition = {-1, -1};
    wp->ptMaxPosition = {-1, -1};
    // While a window is maximized or full screen, geometry() is the enlarged rectangle, so the
    // restored one comes from normalGeometry(). Qt may have none to give, and the current geometry
    // then stands in.
    QRect normal = w->isWindow() && (w->isMaximized() || w->isFullScreen()) ? w->normalGeometry() : w->geometry();
    if (normal.isEmpty())
        normal = w->geometry();
    wp->rcNormalPosition = ToRect(normal);
    if (w->windowState() & Qt::WindowMaximized)
        wp->flags |= WPF_RESTORETOMAXIMIZED;
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp)
{
    QWidget* w = afx::WidgetOf(hwnd);
    if (!w || !wp)
        return FALSE;
    const RECT& r = wp->rcNormalPosition;
    // The special states are cleared before the geometry is set, so the rectangle becomes the
    // normal one. The switch below maximizes or minimizes afterwards, and restoring the window
    // then returns to this rectangle.
    Qt::WindowStates state = w->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
    w->setWindowState(state);
    // Width and height are at least 1: a rectangle with left 50 and right 50 gives a window one
    // pixel wide.
    w->setGeometry(r.left, r.top, std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top));
    switch (wp->showCmd) {
    case SW_SHOWMAXIMIZED: w->showMaximized(); break;
    case SW_SHOWMINIMIZED: w->showMinimized(); break;
    case SW_HIDE: w->hide(); break;
    default:
        if (::IsWindowVisible(hwnd) || wp->showCmd != SW_HIDE)
            w->showNormal();
        break;
    }
    return TRUE;
}

BOOL IsZoomed(HWND hwnd)
{
    QWidget* w = afx::WidgetOf(hwnd);
    return w && w->isMaximized();
}

BOOL IsIconic(HWND hwnd)
{
    QWidget* w = afx::WidgetOf(hwnd);
    return w && w->isMinimized();
}

// The rectangle is left as it is: the frame adds nothing, so a wanted client size is also the
// window size to ask for. The answer tells only whether a rectangle was passed.
BOOL AdjustWindowRectEx(RECT* rc, DWORD, BOOL, DWORD) { return rc != nullptr; }

BOOL SetWindowFullScreen(HWND hwnd, BOOL on)
{
    QWidget* w = afx::WidgetOf(hwnd);
    if (!w)
        return FALSE;
    // Only the full-screen bit changes. A maximized window keeps its maximized bit and is
    // maximized again when full screen ends.
    if (on)
        w->setWindowState(w->windowState() | Qt::WindowFullScreen);
    else
        w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
    return TRUE;
}

// ===== dropped files =====

namespace {

// Guards g_drops and g_nextDrop. It is not recursive, so it must not be held while a window
// procedure runs.
std::mutex g_dropLock;
// The paths behind each HDROP, keyed by the handle's number. DeliverDroppedFiles adds an entry and
// DragFinish removes it.
std::unordered_map<uintptr_t, std::vector<std::u16string>> g_drops;
// Raised by 4 before use, so the first handle is 0xD004.
uintptr_t g_nextDrop = 0xD000;

class DropFilter : public QObject {
public:
    DropFilter(QObject* parent, HWND hwnd) : QObject(parent), hwnd_(hwnd) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Both drag events derive from QDropEvent, so one cast serves them. Having URLs is enough
        // to accept here; whether they are local files is decided at the drop.
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            auto* d = static_cast<QDropEvent*>(e);
            if (d->mimeData()->hasUrls()) {
                d->acceptProposedAction();
                return true;
            }
            return false;
        }
        if (e->type() != QEvent::Drop)
            return false;
        auto* d = static_cast<QDropEvent*>(e);
        std::vector<std::u16string> paths;
        for (const QUrl& u : d->mimeData()->urls())
            if (u.isLocalFile())
                paths.push_back(u.toLocalFile().toStdU16String());
        // A drop of web links alone leaves no paths. The event then goes on to the widget, and no
        // WM_DROPFILES is sent.
        if (paths.empty())
            return false;
        d->acceptProposedAction();
        afx::DeliverDroppedFiles(hwnd_, paths);
        return true;
    }

private:
    HWND hwnd_;
};

} // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept)
{
    QWidget* w = afx::WidgetOf(hwnd);
    if (!w)
        return;
    w->setAcceptDrops(accept != FALSE);
    // The property marks a widget that already has its filter, so repeated calls add no second
    // one. The filter stays when dropping is turned off, since setAcceptDrops(false) already keeps
    // drops away, and it is deleted with its parent widget.
    if (accept && !w->property("dropFilter").toBool()) {
        w->setProperty("dropFilter", true);
        w->installEventFilter(new DropFilter(w, hwnd));
    }
    LONG_PTR ex = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                        accept ? ex | WS_EX_ACCEPTFILES : ex & ~static_cast<LONG_PTR>(WS_EX_ACCEPTFILES));
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buf, UINT max)
{
    std::lock_guard lk(g_dropLock);
    auto it = g_drops.find(reinterpret_cast<uintptr_t>(drop));
    if (it == g_drops.end())
        return 0;
    // Asks for the number of files. It must come before the range check, which would answer 0 for
    // this index.
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(it->second.size());
    if (index >= it->second.size())
        return 0;
    const std::u16string& p = it->second[index];
    if (!buf || max == 0)
        return static_cast<UINT>(p.size());
    // One unit is kept for the terminator: an 11-unit path with max 8 copies 7 units and returns
    // 7. Without a buffer, the full length is returned, also without the terminator.
    UINT n = std::min<UINT>(static_cast<UINT>(p.size()), max - 1);
    std::copy_n(p.begin(), n, buf);
    buf[n] = 0;
    return n;
}

void DragFinish(HDROP drop)
{
    std::lock_guard lk(g_dropLock);
    g_drops.erase(reinterpret_cast<uintptr_t>(drop));
}

void afx::DeliverDroppedFiles(HWND hwnd, const std::vector<std::u16string>& paths)
{
    uintptr_t id;
    {
        // The lock covers only the insertion. The WM_DROPFILES handler runs inside SendMessageW
        // and calls DragQueryFileW and DragFinish, which take the same lock and would deadlock.
        std::lock_guard lk(g_dropLock);
        id = g_nextDrop += 4;
        g_drops[id] = paths;
    }
    ::SendMessageW(hwnd, WM_DROPFILES, static_cast<WPARAM>(id), 0);
    // A window that did not take the drop leaves the handle: it goes here.
    DragFinish(reinterpret_cast<HDROP>(id));
}

// ===== power =====

namespace {
std::mutex g_powerLock;
// One state for the whole process, not one per thread. Guarded by g_powerLock, as is g_inhibitor.
EXECUTION_STATE g_state = ES_CONTINUOUS;
std::unique_ptr<QDBusUnixFileDescriptor> g_inhibitor;
} // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    std::lock_guard lk(g_powerLock);
    EXECUTION_STATE old = g_state;
    if (!(flags & ES_CONTINUOUS))
        return old; // a one-off reset of the idle timer: nothing to hold
    g_state = flags;
    // Only ES_SYSTEM_REQUIRED takes the inhibitor; other flags are just remembered for the next
    // caller's return value.
    const bool hold = (flags & ES_SYSTEM_REQUIRED) != 0;
    if (hold && !g_inhibitor) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected()) {
            QDBusMessage m = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
            m << QStringLiteral("sleep") << QStringLiteral("Harmolith")
              << QStringLiteral("An operation keeps the computer awake") << QStringLiteral("block");
            QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(m, QDBus::Block, 5000);
            // The copy keeps the descriptor open after the reply is gone. If the call fails,
            // g_inhibitor stays empty and the next holding request tries again.
            if (reply.isValid() && reply.value().isValid())
                g_inhibitor = std::make_unique<QDBusUnixFileDescriptor>(reply.value());
        }
    } else if (!hold && g_inhibitor) {
        // The inhibitor holds while its descriptor is open.
        g_inhibitor.reset();
    }
    return old;
}

// ===== launcher progress =====

void afx::SetLauncherProgress(TBPFLAG state, double fraction)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage m =
        QDBusMessage::createSignal(QStringLiteral("/com/vornwerk/harmolith"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap props;
    // The fraction is held to 0..1, so 1.5 is sent as 1.0. The signal is sent without waiting for
    // an answer.
    props.insert(QStringLiteral("progress"), std::clamp(fraction, 0.0, 1.0));
    props.insert(QStringLiteral("progress-visible"), state != TBPF_NOPROGRESS);
    props.insert(QStringLiteral("urgent"), state == TBPF_ERROR);
    m << QStringLiteral("application://harmolith.desktop") << props;
    bus.send(m);
}

// ===== programs =====

std::string afx::FindOnPath(const std::string& program)
{
    if (program.empty())
        return {};
    // A name with a slash is taken as a path and not searched for.
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t colon = all.find(':', start);
        std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty entries, as in "/usr/bin::/bin", are skipped; a shell would read them as the
        // current directory.
        if (!dir.empty()) {
            std::string full = dir + "/" + program;
            struct stat st {};
            // Directories can pass the X_OK test too, so the regular-file test has to come with
            // it.
            if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
                return full;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return {};
}

bool afx::SpawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    std::string exe = FindOnPath(argv[0]);
    if (exe.empty())
        return false;
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which must stay unchanged until posix_spawn
    // returns. args[0] keeps the name as the caller wrote it, while exe is the path found.
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a terminal's Ctrl+C for the editor does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered after the child's own process id.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc is tested rather than errno.
    int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    // Nobody waits for the program; this thread reaps it so no zombie stays.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

// ===== help =====

namespace {
std::mutex g_helpLock;
afx::HelpLauncher g_launcher;
} // namespace

void afx::SetHelpLauncher(HelpLauncher launcher)
{
    std::lock_guard lk(g_helpLock);
    g_launcher = std::move(launcher);
}

bool afx::ShowHelp(HWND owner, const HelpRequest& r)
{
    std::string file = win::Utf16ToUtf8(r.file);
    struct stat st {};
    bool present = !file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    HelpLauncher launcher;
    {
        // Copied under the lock and called after it is released, so a launcher may itself call
        // SetHelpLauncher.
        std::lock_guard lk(g_helpLock);
        launcher = g_launcher;
    }
    std::vector<std::string> argv{kHelpViewer, file};
    if (!r.topic.empty())
        argv.push_back(win::Utf16ToUtf8(r.topic));
    bool started = false;
    if (present) {
        if (launcher)
            started = launcher(argv);
        else if (!FindOnPath(kHelpViewer).empty())
            started = SpawnDetached(argv);
    }
    if (!started) {
        CString text = present ? CString(u"Help cannot be shown: no viewer for help files (xchm) is installed.")
                               : CString(u"Help is not installed.");
        ::MessageBoxW(owner, text, AfxGetAppName(), MB_OK | MB_ICONINFORMATION);
    }
    return started;
}

HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data)
{
    if (!file)
        return nullptr;
    std::u16string f(file);
    afx::HelpRequest r;
    // "manual.chm::/intro.htm" splits into the file "manual.chm" and the topic "intro.htm";
    // leading slashes are dropped.
    size_t sep = f.find(u"::");
    if (sep != std::u16string::npos) {
        r.file = f.substr(0, sep);
        r.topic = f.substr(sep + 2);
        while (!r.topic.empty() && r.topic.front() == u'/')
            r.topic.erase(r.topic.begin());
    } else {
        r.file = f;
    }
    // A context number replaces any topic taken from the path: 42 becomes "42".
    if (command == HH_HELP_CONTEXT)
        r.topic = win::Utf8ToUtf16(std::to_string(data));
    afx::ShowHelp(caller, r);
    return nullptr;
}

BOOL WinHelpW(HWND caller, LPCWSTR file, UINT command, ULONG_PTR data)
{
    // Answered before the file is looked at, because a quit request needs none.
    if (command == HELP_QUIT)
        return TRUE;
    if (!file)
        return FALSE;
    afx::HelpRequest r;
    r.file = file;
    if (command == HELP_CONTEXT || command == HELP_CONTEXTPOPUP)
        r.topic = win::Utf8ToUtf16(std::to_string(data));
    return afx::ShowHelp(caller, r) ? TRUE : FALSE;
}
