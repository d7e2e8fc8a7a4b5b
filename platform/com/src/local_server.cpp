// The server half of local activation: the class-object table, the server process's
// count, and the loop that runs its clients' calls one at a time on the main thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "com/atl/base.h"
#include "com/local_server.h"
#include "com/runtime.h"
#include "com/typeinfo.h"
#include "com/wire.h"
#include "local_peer.h"
#include "win/scoped.h"

namespace {

using com::wire::Op;

// A class object offered to clients. The entry owns a reference to it until CoRevokeClassObject
// takes the entry out by its cookie.
struct ClassRegistration {
    DWORD cookie;
    CLSID clsid;
    CComPtr<IUnknown> object;
};

struct ServerState {
    // Guards classes, nextCookie and suspended. It is not recursive, so no call into a class
    // object may be made while it is held: such an object could call back into the functions below
    // and block on it. The two atomics are used without it.
    std::mutex lock;
    std::vector<ClassRegistration> classes;
    DWORD nextCookie = 1;
    // One flag for the whole table: while it is set, GetClassObject refuses every registered class
    // with CO_E_SERVER_STOPPING.
    bool suspended = false;
    std::atomic<ULONG> processCount{0};
    // The eventfd that wakes the serving loop, or -1 while no loop is running.
    std::atomic<int> stopFd{-1};
};

ServerState& State()
{
    static auto* state = new ServerState; // class objects may be revoked during exit
    return *state;
}

// One client: the objects it holds by id, and the server locks it took.
struct Connection {
    win::ScopedFd fd;
    std::map<std::uint64_t, CComPtr<IUnknown>> objects;
    // Ids start at 1 and are not reused within a connection, so an id that was released finds
    // nothing later instead of another object.
    std::uint64_t nextId = 1;
    // Successful LockServer(TRUE) calls less the successful FALSE ones, kept so that Drop can give
    // back what a vanished client still holds.
    LONG locks = 0;
    // Bytes received and not yet served: whole frames are served as they complete, so a
    // client that sends part of one holds up nobody else.
    std::vector<std::uint8_t> pending;
    std::int64_t partSince = -1; // when the unfinished frame began, -1 for none
};

std::uint64_t Keep(Connection& c, IUnknown* object)
{
    const std::uint64_t id = c.nextId++;
    c.objects.emplace(id, object);
    return id;
}

// Returns a borrowed pointer, with no reference added; the entry in objects keeps it alive. An
// unknown or released id gives null, which Handle turns into an error for the client.
IUnknown* Find(Connection& c, std::uint64_t id)
{
    auto it = c.objects.find(id);
    return it == c.objects.end() ? nullptr : it->second.p;
}

// Interfaces a client may ask for: those the frames can carry.
bool Carried(REFIID iid)
{
    return iid == IID_IUnknown || iid == IID_IClassFactory || iid == IID_IDispatch || com::local::IsDual(iid);
}

bool Dispatchable(REFIID iid) { return iid == IID_IDispatch || com::local::IsDual(iid); }

// The caller must have checked object for null. On failure out stays as it was.
HRESULT DispatchOf(IUnknown* object, REFIID iid, CComPtr<IDispatch>& out)
{
    if (!Dispatchable(iid))
        return E_NOINTERFACE;
    // A dual interface starts with IDispatch's slots, so its pointer serves as one.
    void* p = nullptr;
    HRESULT hr = object->QueryInterface(iid, &p);
    if (FAILED(hr))
        return hr;
    // QueryInterface has already added the reference, so Attach takes it over; an assignment would
    // add a second one and leak the object.
    out.Attach(static_cast<IDispatch*>(p));
    return S_OK;
}

void Invoke(IUnknown* object, const com::wire::Request& q, com::wire::Reply& r)
{
    CComPtr<IDispatch> disp;
    r.hr = DispatchOf(object, q.guid, disp);
    if (FAILED(r.hr))
        return;
    const std::size_t n = q.args.size();
    std::vector<VARIANT> args(n);
    // Both vectors get their full size up front because by-reference arguments point into them;
    // growing them later would move the elements and leave plVal and pbstrVal dangling.
    std::vector<LONG> longs(n, 0);
    std::vector<BSTR> strings(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        const com::wire::Value& v = q.args[i];
        VariantInit(&args[i]);
        if (v.vt == (VT_BYREF | VT_I4)) {
            longs[i] = v.i4;
            args[i].vt = v.vt;
            args[i].plVal = &longs[i];
        } else if (v.vt == (VT_BYREF | VT_BSTR)) {
            strings[i] = com::wire::ToBstr(v);
            args[i].vt = v.vt;
            // The callee may replace the string through this pointer. Whatever strings[i] holds
            // afterwards is what is sent back and freed below.
            args[i].pbstrVal = &strings[i];
        } else if (FAILED(r.hr = com::wire::ToVariant(v, args[i]))) {
            // Arguments after the failed one remain zeroed, which is VT_EMPTY, so the cleanup loop
            // can still run over the whole array. The failure in r.hr keeps the call from being
            // made.
            break;
        }
    }
    std::vector<DISPID> named(q.named.begin(), q.named.end());
    DISPPARAMS params{n != 0 ? args.data() : nullptr, named.empty() ? nullptr : named.data(), static_cast<UINT>(n),
                      static_cast<UINT>(named.size())};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    UINT argErr = 0;
    if (SUCCEEDED(r.hr))
        r.hr = disp->Invoke(q.dispid, IID_NULL, 0, q.flags, &params, q.wantResult ? &result : nullptr, &excep, &argErr);
    // A by-reference result is refused as well, since it would point into this process. A failure
    // from the call itself is kept and not overwritten by the conversion error.
    if (!com::wire::FromVariant(result, r.result) || (r.result.vt & VT_BYREF) != 0) {
        r.result = {};
        if (SUCCEEDED(r.hr))
            r.hr = DISP_E_BADVARTYPE; // a result the frames cannot carry
    }
    // By-reference arguments go back in argument order without gaps: for VT_I4, VT_BYREF|VT_I4,
    // VT_BYREF|VT_BSTR the reply holds two refs, from arguments 1 and 2. This also happens when
    // the call failed.
    for (std::size_t i = 0; i < n; ++i) {
        if (args[i].vt & VT_BYREF) {
            com::wire::Value out;
            (void)com::wire::FromVariant(args[i], out);
            r.refs.push_back(std::move(out));
            // For a VT_I4 reference strings[i] is null, which SysFreeString accepts.
            SysFreeString(strings[i]);
        } else {
            VariantClear(&args[i]);
        }
    }
    VariantClear(&result);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
}

// Runs one request; false when it gets no reply.
bool Handle(Connection& c, const com::wire::Request& q, com::wire::Reply& r)
{
    ServerState& s = State();
    switch (q.op) {
    case Op::GetClassObject: {
        CComPtr<IUnknown> object;
        {
            // The lookup and the suspended test share one lock, so a class object is not handed
            // out after a suspension has taken effect. The copy in object keeps it alive if it is
            // revoked right after. With several registrations of one CLSID the loop runs on, so
            // the latest wins.
            std::lock_guard<std::mutex> lock(s.lock);
            for (const auto& reg : s.classes)
                if (reg.clsid == q.guid)
                    object = reg.object;
            r.hr = object == nullptr ? REGDB_E_CLASSNOTREG : s.suspended ? CO_E_SERVER_STOPPING : S_OK;
        }
        if (SUCCEEDED(r.hr))
            r.id = Keep(c, object);
        return true;
    }
    // An id that is not in the map erases nothing. The client must not wait for an answer, because
    // false means none is written.
    case Op::Release: c.objects.erase(q.id); return false;
    case Op::QueryInterface: {
        IUnknown* object = Find(c, q.id);
        if (object == nullptr) {
            r.hr = CO_E_OBJNOTCONNECTED;
        } else if (!Carried(q.guid)) {
            r.hr = E_NOINTERFACE;
        } else {
            // The new pointer is dropped at the end of this block: the reply only says whether the
            // interface exists. Later calls name the same id plus the interface, and DispatchOf
            // queries for it again.
            CComPtr<IUnknown> itf;
            r.hr = object->QueryInterface(q.guid, reinterpret_cast<void**>(&itf));
        }
        return true;
    }
    case Op::CreateInstance: {
        IUnknown* object = Find(c, q.id);
        CComQIPtr<IClassFactory> factory(object);
        if (factory == nullptr) {
            // A null factory has two causes: the id names nothing, or the object is there but is
            // no class factory.
            r.hr = object == nullptr ? CO_E_OBJNOTCONNECTED : E_NOINTERFACE;
            return true;
        }
        if (!Carried(q.guid)) {
            r.hr = E_NOINTERFACE;
            return true;
        }
        CComPtr<IUnknown> created;
        r.hr = factory->CreateInstance(nullptr, q.guid, reinterpret_cast<void**>(&created));
        if (SUCCEEDED(r.hr)) {
            // The object is kept by its IUnknown, whichever interface was asked for, so one id
            // serves requests for all its interfaces.
            CComPtr<IUnknown> identity;
            created->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
            r.id = Keep(c, identity);
        }
        return true;
    }
    case Op::LockServer: {
        CComQIPtr<IClassFactory> factory(Find(c, q.id));
        if (factory == nullptr) {
            r.hr = CO_E_OBJNOTCONNECTED;
        } else if (!q.lock && c.locks == 0) {
            r.hr = E_UNEXPECTED; // a client cannot drop locks it never took
        } else {
            r.hr = factory->LockServer(q.lock ? TRUE : FALSE);
            if (SUCCEEDED(r.hr))
                c.locks += q.lock ? 1 : -1;
        }
        return true;
    }
    case Op::Invoke: {
        IUnknown* object = Find(c, q.id);
        if (object == nullptr)
            r.hr = CO_E_OBJNOTCONNECTED;
        else
            Invoke(object, q, r);
        return true;
    }
    case Op::GetIDsOfNames: {
        IUnknown* object = Find(c, q.id);
        CComPtr<IDispatch> disp;
        r.hr = object == nullptr ? CO_E_OBJNOTCONNECTED : DispatchOf(object, q.guid, disp);
        if (SUCCEEDED(r.hr)) {
            // A copy, because GetIDsOfNames takes pointers to writable strings and the request is
            // const.
            std::vector<std::u16string> names = q.names;
            std::vector<LPOLESTR> ptrs;
            for (auto& name : names)
                ptrs.push_back(name.data());
            r.ids.assign(names.size(), DISPID_UNKNOWN);
            std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
            r.hr = disp->GetIDsOfNames(IID_NULL, ptrs.data(), static_cast<UINT>(ptrs.size()), 0, ids.data());
            // The ids are returned even when the call failed, so the client can see which names
            // were found; the others stay DISPID_UNKNOWN.
            r.ids.assign(ids.begin(), ids.end());
        }
        return true;
    }
    case Op::DescribeInterface: {
        const com::typelib::InterfaceInfo* info = com::local::FindInterfaceAnywhere(q.guid);
        if (info == nullptr || info->kind != com::typelib::InterfaceKind::Dual) {
            r.hr = E_NOINTERFACE;
            return true;
        }
        for (const com::typelib::InterfaceInfo* i = info; i != nullptr; i = i->base) {
            for (USHORT k = 0; k < i->methodCount; ++k) {
                const com::typelib::MethodInfo& m = i->methods[k];
                // Slots 0 to 2 belong to IUnknown and 3 to 6 to IDispatch, so an interface's own
                // methods begin at 7. The walk goes from the derived interface to its bases, so
                // the derived methods come first.
                if (m.slot < 7 || r.methods.size() >= com::wire::kMaxMethods)
                    continue;
                com::wire::MethodShape shape;
                shape.slot = m.slot;
                shape.dispid = m.dispid;
                shape.invokeKind = m.invokeKind;
                for (USHORT j = 0; j < m.paramCount && j < com::wire::kMaxArgs; ++j)
                    shape.params.push_back(
                        {m.params[j].vt, static_cast<std::uint8_t>(m.params[j].indirection), m.params[j].flags});
                r.methods.push_back(std::move(shape));
            }
        }
        r.hr = S_OK;
        return true;
    }
    case Op::GetTypeInfoCount: {
        IUnknown* object = Find(c, q.id);
        CComPtr<IDispatch> disp;
        r.hr = object == nullptr ? CO_E_OBJNOTCONNECTED : DispatchOf(object, q.guid, disp);
        UINT count = 0;
        if (SUCCEEDED(r.hr))
            r.hr = disp->GetTypeInfoCount(&count);
        r.count = count;
        return true;
    }
    }
    return false;
}

// Gives back what a client held: its objects and its locks, on the main thread.
void Drop(Connection& c)
{
    c.objects.clear();
    ServerState& s = State();
    // The factories are copied under the lock and called without it: a LockServer that ends in
    // CoReleaseServerProcess can reach CoSuspendClassObjects, which takes the same lock and would
    // deadlock.
    std::vector<CComPtr<IUnknown>> factories;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        for (const auto& reg : s.classes)
            factories.push_back(reg.object);
    }
    // The connection counts its locks without noting the factory, so each one is given back
    // through the first registered object that is an IClassFactory.
    for (; c.locks > 0; --c.locks) {
        for (auto& f : factories) {
            CComQIPtr<IClassFactory> factory(f);
            if (factory != nullptr) {
                factory->LockServer(FALSE);
                break;
            }
        }
    }
    // The invalid descriptor marks the connection as finished; the serving loop erases such
    // entries. A second Drop finds no objects and no locks and changes nothing.
    c.fd.Reset();
}

// Serves every whole frame c has sent; false when the client has gone, sent something
// that is no request, or cannot take its replies.
bool Receive(Connection& c)
{
    std::uint8_t buf[16384];
    // One read per call, so a busy client gets at most 16384 bytes before the others have their
    // turn. What is left makes the next poll report the socket again.
    const ssize_t got = recv(c.fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0)
        return false;
    c.pending.insert(c.pending.end(), buf, buf + got);
    std::size_t used = 0;
    for (;;) {
        const std::size_t left = c.pending.size() - used;
        if (left < 4)
            break;
        const std::uint8_t* head = c.pending.data() + used;
        // A frame is a little-endian 32-bit length and then that many bytes. The head 10 01 00 00
        // (hex) means 272, so the frame takes up 276 bytes of pending.
        const std::uint32_t n =
            head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
        // Tested before waiting for the body, so a client cannot make pending grow without bound
        // by announcing a huge frame.
        if (n > com::wire::kMaxFrame)
            return false;
        if (left - 4 < n)
            break;
        com::wire::Request q;
        if (!com::wire::DecodeRequest(head + 4, n, q))
            return false;
        used += 4 + n;
        com::wire::Reply r;
        if (Handle(c, q, r) && FAILED(com::wire::WriteFrame(c.fd.Get(), com::wire::EncodeReply(q.op, r))))
            return false;
        if (!c.fd.Valid())
            return false;
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (c.pending.empty())
        c.partSince = -1;
    else if (c.partSince < 0 || used > 0)
        c.partSince = com::wire::NowMs();
    return true;
}

bool OurSocketAt(const std::string& path, const struct stat& ours)
{
    // Device and inode identify the file itself: a newer server may have put its own socket at the
    // same path, and unlinking that would make it unreachable.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && st.st_dev == ours.st_dev && st.st_ino == ours.st_ino;
}

} // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister)
{
    if (pUnk == nullptr || lpdwRegister == nullptr)
        return E_INVALIDARG;
    *lpdwRegister = 0;
    if ((dwClsContext & CLSCTX_LOCAL_SERVER) == 0)
        return E_INVALIDARG; // only local activation reaches this table
    ServerState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    const DWORD cookie = s.nextCookie++;
    s.classes.push_back({cookie, rclsid, pUnk});
    // This suspends the classes registered earlier too, until CoResumeClassObjects is called.
    if (flags & REGCLS_SUSPENDED)
        s.suspended = true;
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    CComPtr<IUnknown> object;
    ServerState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.lock);
        for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
            if (it->cookie == dwRegister) {
                // The reference is moved out so that the last release, which may run the object's
                // destructor, comes after the lock's scope.
                object = std::move(it->object);
                s.classes.erase(it);
                break;
            }
        }
    }
    return object != nullptr ? S_OK : E_INVALIDARG; // released outside the table's lock
}

HRESULT CoSuspendClassObjects()
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().suspended = true;
    return S_OK;
}

HRESULT CoResumeClassObjects()
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().suspended = false;
    return S_OK;
}

ULONG CoAddRefServerProcess() { return ++State().processCount; }

ULONG CoReleaseServerProcess()
{
    // On a failed exchange compare_exchange_weak reloads now, so the zero test is repeated on the
    // fresh value. If two threads release at 2, one gets 1 and the other 0, and only the latter
    // suspends.
    ULONG now = State().processCount.load();
    do {
        if (now == 0)
            return 0; // more releases than references: nothing to suspend again
    } while (!State().processCount.compare_exchange_weak(now, now - 1));
    if (now == 1)
        CoSuspendClassObjects();
    return now - 1;
}

namespace com {

void StopLocalServer()
{
    const int fd = State().stopFd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

// Blocks until the loop ends and then returns true; false means that listening never began. When a
// stop is requested, idle decides whether the loop may end, and a null idle means yes.
bool ServeLocalServer(const char16_t* appId, bool (*idle)(void*), void* context)
{
    const std::string path = LocalServerSocketPath(appId);
    sockaddr_un addr{};
    // The terminating null must fit too, hence >=.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "local server: no usable socket folder\n");
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // A socket that still answers belongs to a live server of the same class; one
    // that does not is left over from a dead server and is replaced.
    if (com::local::ConnectTo(path).Valid()) {
        std::fprintf(stderr, "local server: another server already listens on %s\n", path.c_str());
        return false;
    }
    // bind fails if the path exists, even when nobody listens there, so a leftover file has to go
    // first.
    com::local::RemoveStaleSocket(path);
    win::ScopedFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.Valid() || bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener.Get(), 16) != 0) {
        std::fprintf(stderr, "local server: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // The gate folder is this user's alone; the socket says so as well.
    (void)chmod(path.c_str(), 0600);
    struct stat ours {};
    (void)lstat(path.c_str(), &ours);
    win::ScopedFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    State().stopFd.store(stop.Get());

    std::vector<std::unique_ptr<Connection>> clients;
    bool hadClient = false;
    const std::int64_t started = com::wire::NowMs();
    for (;;) {
        // Rebuilt on each pass: entry 0 is the stop event, 1 the listener, and entry k from 2 on
        // belongs to clients[k - 2].
        std::vector<pollfd> fds;
        fds.push_back({stop.Get(), POLLIN, 0});
        fds.push_back({listener.Get(), POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c->fd.Get(), POLLIN, 0});
        // A server that nobody reaches, or whose clients all left without objects,
        // has nothing to serve.
        if (clients.empty() && State().processCount.load() == 0) {
            const std::int64_t idle = static_cast<std::int64_t>(LocalServerCallTimeout());
            // After a first client the server leaves as soon as this holds; before that it waits
            // one call timeout from its start, so the client that launched it has time to connect.
            if (hadClient || com::wire::NowMs() - started > idle)
                break;
        }
        // The 200 ms limit brings the loop round to its time checks even when no descriptor is
        // active.
        const int ready = poll(fds.data(), fds.size(), 200);
        if (ready < 0 && errno != EINTR)
            break;
        // A frame begun must be complete within a call's time.
        const std::int64_t now = com::wire::NowMs();
        for (auto& c : clients)
            if (c->fd.Valid() && c->partSince >= 0 && now - c->partSince > LocalServerCallTimeout())
                Drop(*c);
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0) {
            // Reading resets the event's counter, so several stop requests become one, and the
            // next poll does not wake for them again.
            std::uint64_t requests = 0;
            (void)!read(stop.Get(), &requests, sizeof requests);
            // Objects are made only on this thread, so what idle says here holds until the
            // loop has ended.
            if (idle == nullptr || idle(context))
                break;
            // The server stays, so classes suspended when the process count fell to 0 must be open
            // to clients again.
            CoResumeClassObjects();
            continue;
        }
        if (fds[1].revents & POLLIN) {
            win::ScopedFd fd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd.Valid() && com::local::PeerIsUs(fd.Get())) {
                // A client that stops reading its replies cannot hold the loop either.
                const DWORD ms = LocalServerCallTimeout();
                // Split into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
                const timeval bound{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
                (void)setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
                auto c = std::make_unique<Connection>();
                c->fd = std::move(fd);
                clients.push_back(std::move(c));
                hadClient = true;
            }
        }
        // Bounded by fds, not clients: a client accepted in this pass sits at the end of clients
        // and has no entry yet. Dropped clients are erased only after this loop, because erasing
        // here would shift the k - 2 pairing.
        for (std::size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].revents != 0 && !Receive(*clients[k - 2]))
                Drop(*clients[k - 2]);
        }
        for (auto it = clients.begin(); it != clients.end();)
            it = (*it)->fd.Valid() ? it + 1 : clients.erase(it);
    }
    // Stop accepting first, so the next activation starts a fresh server.
    if (OurSocketAt(path, ours))
        unlink(path.c_str());
    listener.Reset();
    for (auto& c : clients)
        Drop(*c);
    State().stopFd.store(-1);
    return true;
}

} // namespace com
