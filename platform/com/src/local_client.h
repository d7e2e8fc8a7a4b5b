// The connection to one local server, shared by every proxy of its objects. Internal
// to platform/com.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "com/wire.h"
#include "win/scoped.h"

namespace com::local {

// One call at a time: each waits for its reply until the call deadline. A server that
// closes the connection, fails the framing or misses the deadline (it is then killed)
// leaves the channel dead, and every later call answers RPC_E_DISCONNECTED. An
// apartment-threaded caller runs the installed pump while it waits; what that pump
// dispatches may release objects of this server (sent at once) but not call it
// (RPC_E_CALL_REJECTED: the server answers this thread's call first).
class Channel {
public:
    Channel(win::ScopedFd fd, std::string path);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    HRESULT Call(const wire::Request& q, wire::Reply& r);
    // Gives up the remote reference of an object (no reply is awaited).
    void Forget(std::uint64_t id);
    bool Dead() const;
    // Leaves a connection to a server that is stopping; its proxies answer
    // RPC_E_DISCONNECTED.
    void Close();
    pid_t Pid() const { return m_pid; }

private:
    void MarkDeadLocked();
    void KillServer();

    std::mutex m_call;
    win::ScopedFd m_fd;
    std::string m_path;
    pid_t m_pid = 0;
    win::ScopedFd m_process; // a process descriptor of the server: readable once it has ended
    std::atomic<bool> m_dead{false};
    std::atomic<std::thread::id> m_waiting{}; // the thread whose call waits for its reply
};

HRESULT Connect(const std::string& path, const std::string& program, std::shared_ptr<Channel>& out);

// The class object of clsid from the local server started as program, for appId's
// rendezvous.
HRESULT GetClassObject(REFCLSID clsid, const std::u16string& program, const std::u16string& appId, REFIID riid,
                       void** ppv);

} // namespace com::local
