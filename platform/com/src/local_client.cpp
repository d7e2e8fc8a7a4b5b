// The client half of local activation: finding or starting a class's server, the
// connection to it, and the proxies that stand for its objects in this process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "com/local_server.h"
#include "com/runtime.h"
#include "com/typeinfo.h"
#include "com/wire.h"
#include "local_client.h"
#include "local_peer.h"
#include "registry/hive.h"
#include "win/gate.h"
#include "win/strings.h"

extern char** environ;

namespace com::local {

win::ScopedFd ConnectTo(const std::string& path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    win::ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return {};
    int r;
    do {
        r = connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return {};
    return fd;
}

void RemoveStaleSocket(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid())
        unlink(path.c_str());
}

bool PeerIsUs(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred && cred.uid == getuid();
}

pid_t PeerPid(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : 0;
}

bool IsDual(REFIID iid)
{
    const typelib::InterfaceInfo* info = FindInterfaceAnywhere(iid);
    return info != nullptr && info->kind == typelib::InterfaceKind::Dual;
}

namespace {

std::atomic<DWORD> g_timeout{20000};
std::atomic<void (*)()> g_pump{nullptr};

std::uint64_t Fnv(const std::string& text, std::uint64_t h = 1469598103934665603ull)
{
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string Resolved(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Every server we started, reaped by a thread of its own so none is left a zombie;
// the record tells a waiting activation that its server ended before listening.
struct Started {
    pid_t pid = 0;
    std::atomic<bool> ended{false};
};

std::shared_ptr<Started> Spawn(const std::string& program, HRESULT& hr)
{
    hr = CO_E_SERVER_EXEC_FAILURE;
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "local server %s cannot be run: %s\n", program.c_str(), std::strerror(errno));
        return nullptr;
    }
    std::string embedding = "-Embedding";
    char* argv[] = {const_cast<char*>(program.c_str()), embedding.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own session: the terminal's signals to the client's group do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        std::fprintf(stderr, "local server %s cannot be started: %s\n", program.c_str(), std::strerror(err));
        return nullptr;
    }
    auto started = std::make_shared<Started>();
    started->pid = pid;
    std::thread([started] {
        int status = 0;
        while (waitpid(started->pid, &status, 0) < 0 && errno == EINTR) {}
        started->ended = true;
    }).detach();
    hr = S_OK;
    return started;
}

// An exclusive lock on the rendezvous's lock file, so that of concurrent activations
// one starts the server and the others find it. Waits at most until deadline.
class RendezvousLock {
public:
    RendezvousLock(const std::string& path, std::int64_t deadline)
    {
        m_fd.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!m_fd.Valid())
            return;
        while (flock(m_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || wire::NowMs() >= deadline) {
                m_fd.Reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool Held() const { return m_fd.Valid(); }

private:
    win::ScopedFd m_fd; // closing it drops the lock
};

struct Channels {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Channel>> live; // by socket path
};

Channels& Known()
{
    static auto* channels = new Channels;
    return *channels;
}

} // namespace

Channel::Channel(win::ScopedFd fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path))
{
    m_pid = PeerPid(m_fd.Get());
    if (m_pid == getpid())
        m_pid = 0; // a listener of our own process is never killed
    if (m_pid > 0)
        m_process.Reset(static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0)));
}

// The server and whatever it started in its process group (servers lead their own
// session), so a plug-in's child cannot keep a hung server's work going.
void Channel::KillServer()
{
    if (m_pid <= 0)
        return;
    if (getpgid(m_pid) == m_pid)
        kill(-m_pid, SIGKILL);
    else
        kill(m_pid, SIGKILL);
}

bool Channel::Dead() const { return m_dead.load(); }

void Channel::Close()
{
    std::lock_guard<std::mutex> lock(m_call);
    MarkDeadLocked();
}

void Channel::MarkDeadLocked()
{
    if (m_dead.exchange(true))
        return;
    m_fd.Reset();
    Channels& k = Known();
    std::lock_guard<std::mutex> lock(k.lock);
    auto it = k.live.find(m_path);
    if (it != k.live.end() && it->second.get() == this)
        k.live.erase(it);
}

HRESULT Channel::Call(const wire::Request& q, wire::Reply& r)
{
    if (m_waiting.load() == std::this_thread::get_id()) {
        // Called from a message this thread dispatches while its own call waits. The
        // server reads the release after answering that call; the wait notices a
        // broken connection itself.
        if (q.op != wire::Op::Release)
            return RPC_E_CALL_REJECTED;
        (void)wire::WriteFrame(m_fd.Get(), wire::EncodeRequest(q));
        return S_OK;
    }
    std::lock_guard<std::mutex> lock(m_call);
    if (m_dead)
        return RPC_E_DISCONNECTED;
    HRESULT hr = wire::WriteFrame(m_fd.Get(), wire::EncodeRequest(q));
    if (FAILED(hr)) {
        MarkDeadLocked();
        return RPC_E_DISCONNECTED;
    }
    if (q.op == wire::Op::Release)
        return S_OK;
    std::vector<std::uint8_t> frame;
    void (*pump)() = CallerIsApartment() ? g_pump.load() : nullptr;
    {
        struct Waiting {
            std::atomic<std::thread::id>& who;
            explicit Waiting(std::atomic<std::thread::id>& w) : who(w) { who = std::this_thread::get_id(); }
            ~Waiting() { who = std::thread::id(); }
        } waiting(m_waiting);
        hr = wire::ReadFrame(m_fd.Get(), frame, wire::NowMs() + LocalServerCallTimeout(), m_process.Get(), pump);
    }
    if (hr == RPC_E_TIMEOUT) {
        // A server that does not answer in time is hung: it goes, and the next
        // activation starts a fresh one.
        KillServer();
        MarkDeadLocked();
        return RPC_E_TIMEOUT;
    }
    if (SUCCEEDED(hr) && !wire::DecodeReply(q.op, frame.data(), frame.size(), r)) {
        std::fprintf(stderr, "local server %d sent a malformed reply; it is stopped\n", static_cast<int>(m_pid));
        KillServer();
        hr = RPC_E_DISCONNECTED;
    }
    if (FAILED(hr)) {
        MarkDeadLocked();
        return RPC_E_DISCONNECTED;
    }
    return S_OK;
}

void Channel::Forget(std::uint64_t id)
{
    wire::Request q;
    q.op = wire::Op::Release;
    q.id = id;
    wire::Reply r;
    (void)Call(q, r);
}

// The live connection to the server at path, or a new one: to a server already
// listening, else to one started from program.
HRESULT Connect(const std::string& path, const std::string& program, std::shared_ptr<Channel>& out)
{
    Channels& k = Known();
    {
        std::lock_guard<std::mutex> lock(k.lock);
        auto it = k.live.find(path);
        if (it != k.live.end() && !it->second->Dead()) {
            out = it->second;
            return S_OK;
        }
    }
    const std::int64_t deadline = wire::NowMs() + LocalServerCallTimeout();
    RendezvousLock rendezvous(path + ".lock", deadline);
    if (!rendezvous.Held())
        return CO_E_SERVER_EXEC_FAILURE;
    win::ScopedFd fd = ConnectTo(path);
    if (!fd.Valid()) {
        RemoveStaleSocket(path);
        HRESULT hr = S_OK;
        std::shared_ptr<Started> started = Spawn(program, hr);
        if (started == nullptr)
            return hr;
        while (!(fd = ConnectTo(path)).Valid()) {
            if (started->ended) {
                std::fprintf(stderr, "local server %s ended before it listened\n", program.c_str());
                return CO_E_SERVER_EXEC_FAILURE;
            }
            if (wire::NowMs() >= deadline) {
                std::fprintf(stderr, "local server %s did not listen in time\n", program.c_str());
                kill(-started->pid, SIGKILL); // it leads its own process group
                return CO_E_SERVER_EXEC_FAILURE;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!PeerIsUs(fd.Get()))
        return E_ACCESSDENIED;
    auto channel = std::make_shared<Channel>(std::move(fd), path);
    std::lock_guard<std::mutex> lock(k.lock);
    k.live[path] = channel;
    out = channel;
    return S_OK;
}

} // namespace com::local

namespace com {

void SetLocalServerCallTimeout(DWORD milliseconds) { local::g_timeout = milliseconds == 0 ? 1 : milliseconds; }
DWORD LocalServerCallTimeout() { return local::g_timeout.load(); }
void SetLocalServerCallPump(void (*pump)()) { local::g_pump = pump; }

std::string LocalServerSocketPath(const char16_t* appId)
{
    std::string gate;
    if (appId == nullptr || !win::UserGateFolder(gate))
        return {};
    // The registry folders name the registry; the socket's name is their digest with
    // the AppID's, so clients of different registries never share a server.
    std::uint64_t h = local::Fnv(win::Utf16ToUtf8(appId));
    h = local::Fnv("\n" + local::Resolved(registry::HiveDirectory(registry::Hive::LocalMachine)), h);
    h = local::Fnv("\n" + local::Resolved(registry::HiveDirectory(registry::Hive::CurrentUser)), h);
    char name[40];
    std::snprintf(name, sizeof name, "/com-%016llx.sock", static_cast<unsigned long long>(h));
    const std::string path = gate + name;
    return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

} // namespace com
