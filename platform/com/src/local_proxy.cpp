// Proxies of a local server's objects and activation through them. A proxy stands for
// one remote object and holds one remote reference; the interfaces it hands out are
// the class factory, IDispatch and the dual interfaces this process has type
// information for, each asked of the server before it is given.
#include <array>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "com/local_server.h"
#include "com/runtime.h"
#include "com/typeinfo.h"
#include "local_client.h"
#include "local_peer.h"
#include "local_typeinfo.h"
#include "win/strings.h"

// The vtable slots of a dual interface's own methods are served by thunks that take
// five integer-class arguments after the interface pointer. On x86-64 System V every
// parameter these frames carry (LONG, BSTR and pointers) arrives in an integer
// register, so a thunk receives the caller's arguments whatever the method's type; a
// method with more parameters, or others, answers without calling the server.
#if !defined(__x86_64__)
#error "the dual-interface thunks assume x86-64 System V"
#endif

namespace com::local {
namespace {

// {6A1D04E3-7B51-4C0E-9E5A-2F6B8D3C9A71}: asked of an object to learn whether it is one
// of our proxies; never crosses.
constexpr IID IID_ILocalProxy = {0x6a1d04e3, 0x7b51, 0x4c0e, {0x9e, 0x5a, 0x2f, 0x6b, 0x8d, 0x3c, 0x9a, 0x71}};

// One thunk is compiled for each slot number below this, and VtableFor refuses an interface that
// needs more slots.
constexpr std::size_t kMaxSlots = 256;
// Together with the interface pointer these fill the six integer argument registers; a further
// argument would lie on the stack, where a thunk does not look.
constexpr std::size_t kThunkArgs = 5;
using Word = std::uintptr_t;

class ProxyObject;

// A dual interface's methods as its vtable calls need them: from this process's type
// information, else described by the server. One per interface for the process's life.
struct Shape {
    std::vector<wire::MethodShape> methods;
    // Slots 0 to 2 are IUnknown's and 3 to 6 IDispatch's, so an interface's own methods begin at
    // slot 7 and no shape is smaller than this.
    std::size_t slots = 7;
};

// One interface of a proxy with a vtable built from its shape. The vtable pointer is the
// first member, as a C++ interface's is.
struct Facade {
    // Points at slot 0 inside a table from VtableFor, which facades of the same shape share.
    const void* const* vtbl;
    // Not counted: the proxy owns its facades, so a counted reference here would be a cycle that
    // keeps both alive.
    ProxyObject* owner;
    IID iid;
    const typelib::InterfaceInfo* info; // local type information, when there is some
    const Shape* shape; // nullptr for IDispatch
};

// Interfaces answered here without asking the server, or never carried.
bool CarriedHere(REFIID iid) { return iid != IID_IProvideClassInfo && iid != IID_ILocalProxy; }

// The proxy itself serves IUnknown, IClassFactory and IProvideClassInfo through its C++ vtables;
// other interfaces are Facade objects it makes on demand and keeps by IID. They all share the one
// count in m_refs, so the proxy, its facades and its remote reference end together when that count
// reaches zero.
class ProxyObject final : public IClassFactory, public IProvideClassInfo {
    struct KeepAlive {
        ProxyObject* p;
        explicit KeepAlive(ProxyObject* o) : p(o) { p->AddRef(); }
        ~KeepAlive() { p->Release(); }
        KeepAlive(const KeepAlive&) = delete;
        KeepAlive& operator=(const KeepAlive&) = delete;
    };

public:
    // Takes over the reference the server counted for id, which the last Release gives back. The
    // local count starts at one for the creator, who drops it after the first QueryInterface.
    ProxyObject(std::shared_ptr<Channel> channel, std::uint64_t id, const CLSID& clsid)
        : m_channel(std::move(channel)),
          m_id(id),
          m_clsid(clsid)
    {}

    // The interfaces the server already said the object has.
    void Supports(REFIID iid)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_supported.insert(iid);
    }
    Channel& Link() { return *m_channel; }
    std::uint64_t Id() const { return m_id; }

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown gives the same pointer whichever facade the question came through, as COM's
        // identity rule demands. IID_ILocalProxy gives it too, and AsProxy casts back from exactly
        // this base.
        if (iid == IID_IUnknown || iid == IID_ILocalProxy) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        // Answered from the type information of this process, so the server's object is not asked
        // whether it has the interface.
        if (iid == IID_IProvideClassInfo) {
            if (typelib::FindCoClassAnywhere(m_clsid) == nullptr)
                return E_NOINTERFACE;
            *ppv = static_cast<IProvideClassInfo*>(this);
            AddRef();
            return S_OK;
        }
        if (!CarriedHere(iid))
            return E_NOINTERFACE;
        // The guard inside Call ends with the call. If a message dispatched during the wait
        // released the last outside reference, the proxy would be deleted there, before the lock
        // and the maps below are used.
        const KeepAlive keep(this);
        HRESULT hr = Ask(iid);
        if (FAILED(hr))
            return hr;
        if (iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
        } else {
            // One facade per IID is made and then reused, so repeated queries return the same
            // pointer. A failed make leaves a null entry, and the next query tries again.
            std::lock_guard<std::mutex> lock(m_lock);
            auto& f = m_facades[iid];
            if (f == nullptr) {
                f = MakeFacade(iid);
                if (f == nullptr)
                    return E_NOINTERFACE;
            }
            *ppv = f.get();
        }
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG n = --m_refs;
        if (n == 0) {
            // Sent before the delete because it needs m_channel. No reply is awaited, and on a
            // dead channel nothing is sent.
            m_channel->Forget(m_id);
            delete this;
        }
        return n;
    }

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // An outer object of this process cannot hold an inner one of another.
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        if (!CarriedHere(riid))
            return E_NOINTERFACE;
        // m_channel and m_clsid are still read after the call returns, when a dispatched message
        // may already have released the caller's reference.
        const KeepAlive keep(this);
        wire::Request q;
        q.op = wire::Op::CreateInstance;
        q.id = m_id;
        q.guid = riid;
        wire::Reply r;
        HRESULT hr = Call(q, r);
        if (FAILED(hr))
            return hr;
        if (FAILED(r.hr))
            return r.hr;
        // The new object lives behind the same connection and is of the class this factory makes,
        // so it gets both the channel and the CLSID.
        auto* object = new ProxyObject(m_channel, r.id, m_clsid);
        // The server has just created the object for riid, so the query below need not ask about
        // it again.
        object->Supports(riid);
        hr = object->QueryInterface(riid, ppv);
        // Drops the creator's reference. If the query failed this was the last one, and the proxy
        // goes and gives up the remote object with it.
        object->Release();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL lock) override
    {
        wire::Request q;
        q.op = wire::Op::LockServer;
        q.id = m_id;
        q.lock = lock != FALSE;
        return Remote(q);
    }

    STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) override
    {
        if (ppTI == nullptr)
            return E_POINTER;
        *ppTI = nullptr;
        const typelib::CoClassInfo* coclass = typelib::FindCoClassAnywhere(m_clsid);
        return coclass == nullptr ? TYPE_E_ELEMENTNOTFOUND : TypeInfoOfCoClass(*coclass, ppTI);
    }

    // The default interface's table, for IDispatch.
    const typelib::InterfaceInfo* DefaultInterface() const
    {
        const typelib::CoClassInfo* coclass = typelib::FindCoClassAnywhere(m_clsid);
        if (coclass == nullptr)
            return nullptr;
        for (USHORT k = 0; k < coclass->implCount; ++k) {
            const typelib::ImplTypeInfo& impl = coclass->impls[k];
            // Both flags are masked so that a default event source does not count: flags of 1
            // (default) match, while 3 (default and source) stays 3 after the mask and is passed
            // over.
            if ((impl.flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) == IMPLTYPEFLAG_FDEFAULT)
                return impl.info;
        }
        return nullptr;
    }

    HRESULT Remote(const wire::Request& q)
    {
        wire::Reply r;
        return Remote(q, r);
    }
    // Folds two results into one: a failure of the connection, else what the server's method
    // returned. Callers that must tell them apart use Call and read r.hr themselves.
    HRESULT Remote(const wire::Request& q, wire::Reply& r)
    {
        HRESULT hr = Call(q, r);
        return FAILED(hr) ? hr : r.hr;
    }
    // A message dispatched while a call waits may release this proxy's last reference:
    // the proxy, and with it the connection, outlives the call.
    HRESULT Call(const wire::Request& q, wire::Reply& r)
    {
        const KeepAlive keep(this);
        return m_channel->Call(q, r);
    }

private:
    ~ProxyObject() = default;

    // Only a yes is remembered; a refusal is asked again next time. The lock is not held during
    // the call, so two threads may both ask, and the second insert then changes nothing. The
    // caller must hold its own KeepAlive, since m_supported is written after the call's guard has
    // ended.
    HRESULT Ask(REFIID iid)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_supported.count(iid) != 0)
                return S_OK;
        }
        wire::Request q;
        q.op = wire::Op::QueryInterface;
        q.id = m_id;
        q.guid = iid;
        HRESULT hr = Remote(q);
        if (SUCCEEDED(hr))
            Supports(iid);
        return hr;
    }

    std::unique_ptr<Facade> MakeFacade(REFIID iid);

    // Compares the raw bytes. The order has no meaning beyond being a strict one, which the set
    // and the map need; equal GUIDs have equal bytes, as the structure has no padding.
    struct IidLess {
        bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
    };

    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<Channel> m_channel;
    std::uint64_t m_id;
    CLSID m_clsid;
    std::mutex m_lock;
    std::set<IID, IidLess> m_supported;
    // Held by pointer so that a facade's address, which clients keep as their interface pointer,
    // stays put as the map grows.
    std::map<IID, std::unique_ptr<Facade>, IidLess> m_facades;
};

// --- the facades' slots ------------------------------------------------------------

HRESULT FacadeQueryInterface(Facade* f, REFIID iid, void** ppv) { return f->owner->QueryInterface(iid, ppv); }
ULONG FacadeAddRef(Facade* f) { return f->owner->AddRef(); }
// May delete the proxy and with it f, so f must not be touched after this call.
ULONG FacadeRelease(Facade* f) { return f->owner->Release(); }

// The count comes from the server, unlike GetTypeInfo, which is answered from local tables. It
// stays zero when the call or the server's method fails.
HRESULT FacadeGetTypeInfoCount(Facade* f, UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    wire::Request q;
    q.op = wire::Op::GetTypeInfoCount;
    q.id = f->owner->Id();
    q.guid = f->iid;
    wire::Reply r;
    HRESULT hr = f->owner->Remote(q, r);
    if (SUCCEEDED(hr))
        *count = r.count;
    return hr;
}

HRESULT FacadeGetTypeInfo(Facade* f, UINT index, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr)
        return E_POINTER;
    *ppTInfo = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    // An IDispatch facade has no table of its own, so it falls back to the default interface of
    // the class, found through the CLSID.
    const typelib::InterfaceInfo* info = f->info != nullptr ? f->info : f->owner->DefaultInterface();
    return info == nullptr ? TYPE_E_ELEMENTNOTFOUND : TypeInfoOfInterface(*info, ppTInfo);
}

HRESULT FacadeGetIDsOfNames(Facade* f, REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    // Null arrays are accepted only when there are no names, since neither is then read or
    // written.
    if ((names == nullptr || ids == nullptr) && count != 0)
        return E_POINTER;
    if (count > wire::kMaxNames)
        return E_INVALIDARG;
    wire::Request q;
    q.op = wire::Op::GetIDsOfNames;
    q.id = f->owner->Id();
    q.guid = f->iid;
    // A null name is sent as an empty one rather than skipped, so that the ids in the reply keep
    // the positions of the names.
    for (UINT i = 0; i < count; ++i)
        q.names.emplace_back(names[i] != nullptr ? names[i] : u"");
    wire::Reply r;
    HRESULT hr = f->owner->Remote(q, r);
    // Fills the caller's whole array even after a failure or a short reply: for three names and
    // one returned id, the last two become DISPID_UNKNOWN.
    for (UINT i = 0; i < count; ++i)
        ids[i] = i < r.ids.size() ? r.ids[i] : DISPID_UNKNOWN;
    return hr;
}

// The server's final by-reference values go back into the caller's arguments.
void StoreRef(const wire::Value& v, VARIANT& arg)
{
    if (arg.vt == (VT_BYREF | VT_I4) && v.vt == arg.vt && arg.plVal != nullptr) {
        *arg.plVal = v.i4;
    } else if (arg.vt == (VT_BYREF | VT_BSTR) && v.vt == arg.vt && arg.pbstrVal != nullptr) {
        // A by-reference string belongs to the location that holds it, so the old one is freed
        // before the new one takes its place.
        SysFreeString(*arg.pbstrVal);
        *arg.pbstrVal = wire::ToBstr(v);
    }
}

HRESULT FacadeInvoke(Facade* f, DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excepInfo, UINT*)
{
    if (params == nullptr)
        return E_INVALIDARG;
    // Checked before any array is read: the counts must fit the wire's limit, there cannot be more
    // named arguments than arguments, and an array may be null only when its count is zero.
    if (params->cArgs > wire::kMaxArgs || params->cNamedArgs > params->cArgs ||
        (params->cArgs != 0 && params->rgvarg == nullptr) ||
        (params->cNamedArgs != 0 && params->rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;
    wire::Request q;
    q.op = wire::Op::Invoke;
    q.id = f->owner->Id();
    q.guid = f->iid;
    q.dispid = dispid;
    q.flags = flags;
    q.wantResult = result != nullptr;
    q.args.resize(params->cArgs);
    // A variant the wire cannot carry ends the call here, before anything reaches the server.
    for (UINT i = 0; i < params->cArgs; ++i)
        if (!wire::FromVariant(params->rgvarg[i], q.args[i]))
            return DISP_E_BADVARTYPE;
    for (UINT i = 0; i < params->cNamedArgs; ++i)
        q.named.push_back(params->rgdispidNamedArgs[i]);
    // Zeroed so that a caller that frees the strings after a failure finds null pointers.
    if (excepInfo != nullptr)
        std::memset(excepInfo, 0, sizeof *excepInfo);
    wire::Reply r;
    // Call and not Remote: a broken connection returns at once, but a method that failed on the
    // server still has its by-reference values copied back below.
    HRESULT hr = f->owner->Call(q, r);
    if (FAILED(hr))
        return hr;
    std::size_t k = 0;
    // The reply lists by-reference values alone, in argument order, so k moves only on such
    // arguments. With by-reference, plain, by-reference, refs[0] goes to argument 0 and refs[1] to
    // argument 2.
    for (UINT i = 0; i < params->cArgs; ++i)
        if ((params->rgvarg[i].vt & VT_BYREF) && k < r.refs.size())
            StoreRef(r.refs[k++], params->rgvarg[i]);
    if (result != nullptr) {
        // VariantInit frees nothing, so whatever the caller left in the result is overwritten.
        // After a failed method the result stays VT_EMPTY.
        VariantInit(result);
        if (SUCCEEDED(r.hr))
            (void)wire::ToVariant(r.result, *result);
    }
    return r.hr;
}

// Returns null for a slot no method claims, which CallSlot answers with E_NOTIMPL.
const wire::MethodShape* MethodAt(const Shape& shape, int slot)
{
    for (const auto& m : shape.methods)
        if (m.slot == slot)
            return &m;
    return nullptr;
}

bool ScalarType(VARTYPE vt) { return vt == VT_I4 || vt == VT_BSTR; }

// A vtable call of a dual interface's own method, made as an Invoke of its DISPID.
HRESULT CallSlot(Facade* f, int slot, const Word* a)
{
    const wire::MethodShape* m = f->shape != nullptr ? MethodAt(*f->shape, slot) : nullptr;
    if (m == nullptr || m->params.size() > kThunkArgs)
        return E_NOTIMPL;
    // A place the caller gave for a value to come back. in tells that it already holds one, which
    // may be read, must be freed when replaced, and is left alone on failure.
    struct Out {
        void* where;
        VARTYPE vt;
        bool in;
    };
    std::vector<wire::Value> declared;
    std::vector<Out> refs; // declaration order
    Out retval{nullptr, VT_EMPTY, false};
    for (std::size_t j = 0; j < m->params.size(); ++j) {
        const wire::ParamShape& p = m->params[j];
        if (!ScalarType(p.vt) || p.indirection > 1)
            return DISP_E_BADVARTYPE;
        wire::Value v;
        if (p.indirection == 0) {
            v.vt = p.vt;
            if (p.vt == VT_I4) {
                // The calling convention does not define the upper half of a register that carries
                // a 32-bit argument, so only the low half is kept: 0x00000001FFFFFFFF is read as
                // -1.
                v.i4 = static_cast<std::int32_t>(a[j]);
            } else {
                auto s = reinterpret_cast<BSTR>(a[j]);
                // Null and empty strings are told apart on the wire, and SysStringLen keeps
                // characters after an embedded zero.
                v.nullString = s == nullptr;
                if (s != nullptr)
                    v.text.assign(s, SysStringLen(s));
            }
            declared.push_back(std::move(v));
            continue;
        }
        void* where = reinterpret_cast<void*>(a[j]);
        if (where == nullptr)
            return E_POINTER;
        const bool in = (p.flags & PARAMFLAG_FIN) != 0;
        // The return value is not sent as an argument. It comes back as the result of the Invoke
        // and is stored at the end.
        if (p.flags & PARAMFLAG_FRETVAL) {
            retval = {where, p.vt, false};
            continue;
        }
        v.vt = static_cast<VARTYPE>(VT_BYREF | p.vt);
        if (p.vt == VT_I4) {
            // An out-only location may be uninitialised, so it is not read and zero is sent in its
            // place.
            v.i4 = in ? *static_cast<LONG*>(where) : 0;
        } else {
            BSTR s = in ? *static_cast<BSTR*>(where) : nullptr;
            v.nullString = s == nullptr;
            if (s != nullptr)
                v.text.assign(s, SysStringLen(s));
        }
        declared.push_back(std::move(v));
        refs.push_back({where, p.vt, in});
    }
    wire::Request q;
    q.op = wire::Op::Invoke;
    q.id = f->owner->Id();
    q.guid = f->iid;
    q.dispid = m->dispid;
    q.flags = m->invokeKind;
    q.wantResult = retval.where != nullptr;
    // Invoke takes its arguments in reverse: a method declared (a, b, c) sends c, b, a.
    q.args.assign(declared.rbegin(), declared.rend()); // the last argument first
    // A property put must name its new value. That is the last declared parameter, now at index 0,
    // which is the argument the first named DISPID belongs to.
    if (m->invokeKind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        q.named.push_back(DISPID_PROPERTYPUT);
    wire::Reply r;
    HRESULT hr = f->owner->Call(q, r);
    // The loop below indexes the reply by the number of locations gathered here, so a reply with
    // another count is refused before any of it is read.
    if (SUCCEEDED(hr) && r.refs.size() != refs.size())
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = r.hr;
    // Out values: what the server left on success; zero and null otherwise, so no
    // caller frees what it was never given.
    for (std::size_t k = 0; k < refs.size(); ++k) {
        const Out& o = refs[k];
        // The reply follows the reversed argument order while refs follows the declaration. For
        // two locations a and b the reply holds b, a, so k = 0 reads index 1.
        const wire::Value* v = SUCCEEDED(hr) ? &r.refs[refs.size() - 1 - k] : nullptr;
        if (o.vt == VT_I4) {
            if (v != nullptr || !o.in)
                *static_cast<LONG*>(o.where) = v != nullptr ? v->i4 : 0;
        } else if (v != nullptr || !o.in) {
            // An existing string is freed only if the caller passed one in and a new value
            // replaces it; an out-only slot may hold garbage. On failure an in-out string keeps
            // its old value and stays the caller's.
            BSTR* slotp = static_cast<BSTR*>(o.where);
            if (o.in && v != nullptr)
                SysFreeString(*slotp);
            *slotp = v != nullptr ? wire::ToBstr(*v) : nullptr;
        }
    }
    // Written on every path that reaches here, with zero or null unless the result has the
    // declared type. A successful call with a result of another type becomes DISP_E_TYPEMISMATCH.
    if (retval.where != nullptr) {
        if (retval.vt == VT_I4) {
            const bool ok = SUCCEEDED(hr) && r.result.vt == VT_I4;
            *static_cast<LONG*>(retval.where) = ok ? r.result.i4 : 0;
            if (SUCCEEDED(hr) && !ok)
                hr = DISP_E_TYPEMISMATCH;
        } else {
            const bool ok = SUCCEEDED(hr) && r.result.vt == VT_BSTR;
            *static_cast<BSTR*>(retval.where) = ok ? wire::ToBstr(r.result) : nullptr;
            if (SUCCEEDED(hr) && !ok)
                hr = DISP_E_TYPEMISMATCH;
        }
    }
    return hr;
}

// A vtable call does not say which slot it came through, so each slot has its own function with
// the number compiled in. Words past the method's own parameters are whatever the registers held;
// CallSlot reads only as many as the method declares.
template <std::size_t N> HRESULT SlotThunk(Facade* f, Word a0, Word a1, Word a2, Word a3, Word a4)
{
    const Word args[kThunkArgs] = {a0, a1, a2, a3, a4};
    return CallSlot(f, static_cast<int>(N), args);
}

// Entry s of the array is the thunk for slot s. The first seven are made too but not used, as
// VtableFor puts the IDispatch functions there.
template <std::size_t... I> std::array<const void*, sizeof...(I)> Thunks(std::index_sequence<I...>)
{
    return {reinterpret_cast<const void*>(&SlotThunk<I>)...};
}

// Two words before the slots stand where a C++ vtable keeps its offset and type, so
// code that looks there finds a class that is none of its own.
struct NotAClass {};

// Builds one table per shape on first use and keeps it for the life of the process. A null shape
// stands for plain IDispatch, with seven slots. The result is null when the shape needs more than
// kMaxSlots.
const void* const* VtableFor(const Shape* shape)
{
    static std::mutex lock;
    static auto* tables = new std::map<const Shape*, std::vector<const void*>>;
    static const auto thunks = Thunks(std::make_index_sequence<kMaxSlots>{});
    std::lock_guard<std::mutex> guard(lock);
    // Map entries do not move and a filled vector is not changed again, so the pointer returned
    // below stays good after the lock is dropped.
    auto& v = (*tables)[shape];
    if (v.empty()) {
        const std::size_t slots = shape != nullptr ? shape->slots : 7;
        if (slots > kMaxSlots)
            return nullptr;
        v.push_back(nullptr);
        v.push_back(&typeid(NotAClass));
        v.push_back(reinterpret_cast<const void*>(&FacadeQueryInterface));
        v.push_back(reinterpret_cast<const void*>(&FacadeAddRef));
        v.push_back(reinterpret_cast<const void*>(&FacadeRelease));
        v.push_back(reinterpret_cast<const void*>(&FacadeGetTypeInfoCount));
        v.push_back(reinterpret_cast<const void*>(&FacadeGetTypeInfo));
        v.push_back(reinterpret_cast<const void*>(&FacadeGetIDsOfNames));
        v.push_back(reinterpret_cast<const void*>(&FacadeInvoke));
        for (std::size_t s = 7; s < slots; ++s)
            v.push_back(thunks[s]);
    }
    // Steps over the two leading words to slot 0, so slot s lies at v[s + 2]. A table of 9 slots
    // has 11 words, and its slot 8 is v[10].
    return v.data() + 2;
}

struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// The table must reach the highest slot, gaps included: methods at 7, 8 and 10 give 11 slots, and
// a call through 9 finds no method. Entries below 7 do not count, as those slots are filled with
// fixed functions.
Shape* BuildShape(std::vector<wire::MethodShape> methods)
{
    auto* shape = new Shape;
    for (auto& m : methods)
        if (m.slot >= 7 && static_cast<std::size_t>(m.slot) + 1 > shape->slots)
            shape->slots = static_cast<std::size_t>(m.slot) + 1;
    shape->methods = std::move(methods);
    return shape;
}

// The shape of a dual interface: from local type information, else from the server.
const Shape* ShapeOf(REFIID iid, Channel& channel)
{
    static std::mutex lock;
    static auto* shapes = new std::map<IID, const Shape*, IidLess>;
    {
        // Held for the lookup alone, not while the server is asked, so a slow server does not hold
        // up other interfaces.
        std::lock_guard<std::mutex> guard(lock);
        auto it = shapes->find(iid);
        if (it != shapes->end())
            return it->second;
    }
    std::vector<wire::MethodShape> methods;
    const typelib::InterfaceInfo* info = FindInterfaceAnywhere(iid);
    if (info != nullptr && info->kind == typelib::InterfaceKind::Dual) {
        // Walks up to the bases, because inherited methods have their own slots in the same vtable
        // and must be callable through it.
        for (const typelib::InterfaceInfo* i = info; i != nullptr; i = i->base) {
            for (USHORT k = 0; k < i->methodCount; ++k) {
                const typelib::MethodInfo& m = i->methods[k];
                wire::MethodShape shape{m.slot, m.dispid, m.invokeKind, {}};
                for (USHORT j = 0; j < m.paramCount; ++j)
                    shape.params.push_back(
                        {m.params[j].vt, static_cast<std::uint8_t>(m.params[j].indirection), m.params[j].flags});
                methods.push_back(std::move(shape));
            }
        }
    } else {
        wire::Request q;
        q.op = wire::Op::DescribeInterface;
        q.guid = iid;
        wire::Reply r;
        // A failure is not stored, so a later query asks again. A description that arrives is kept
        // by IID and serves other servers' objects too.
        if (FAILED(channel.Call(q, r)) || FAILED(r.hr))
            return nullptr;
        methods = std::move(r.methods);
    }
    Shape* built = BuildShape(std::move(methods));
    std::lock_guard<std::mutex> guard(lock);
    // Two threads may have built the same shape. The first one stored wins and the other copy is
    // deleted unseen; both must return the same pointer, since VtableFor keys its tables by it.
    auto [it, added] = shapes->emplace(iid, built);
    if (!added)
        delete built;
    return it->second;
}

std::unique_ptr<Facade> ProxyObject::MakeFacade(REFIID iid)
{
    const typelib::InterfaceInfo* info = iid == IID_IDispatch ? nullptr : FindInterfaceAnywhere(iid);
    const Shape* shape = nullptr;
    if (iid != IID_IDispatch && (shape = ShapeOf(iid, *m_channel)) == nullptr)
        return nullptr;
    const void* const* vtbl = VtableFor(shape);
    if (vtbl == nullptr)
        return nullptr;
    return std::unique_ptr<Facade>(new Facade{vtbl, this, iid, info, shape});
}

// Tells whether an object is one of these proxies by asking for the private IID; any other object
// is expected to refuse it. The result is borrowed and lasts only as long as the caller's own
// reference.
ProxyObject* AsProxy(IUnknown* unknown)
{
    void* p = nullptr;
    if (unknown == nullptr || FAILED(unknown->QueryInterface(IID_ILocalProxy, &p)))
        return nullptr;
    // Goes back through IClassFactory, the base QueryInterface handed out. The class has two
    // bases, so a void pointer must be cast to the one it came from first.
    auto* proxy = static_cast<ProxyObject*>(static_cast<IClassFactory*>(p));
    proxy->Release(); // the caller's reference keeps it
    return proxy;
}

// The two functions that turn tables into ITypeInfo objects, offered and withdrawn as a pair under
// one lock.
struct Makers {
    std::mutex lock;
    InterfaceTypeInfoFn itf = nullptr;
    CoClassTypeInfoFn coclass = nullptr;
};

Makers& TypeInfoMakers()
{
    static auto* makers = new Makers;
    return *makers;
}

} // namespace

void OfferTypeInfoMakers(InterfaceTypeInfoFn itf, CoClassTypeInfoFn coclass)
{
    Makers& m = TypeInfoMakers();
    std::lock_guard<std::mutex> lock(m.lock);
    // The first offer stays in force; later ones are ignored until it is withdrawn.
    if (m.itf == nullptr) {
        m.itf = itf;
        m.coclass = coclass;
    }
}

void WithdrawTypeInfoMakers(InterfaceTypeInfoFn itf)
{
    Makers& m = TypeInfoMakers();
    std::lock_guard<std::mutex> lock(m.lock);
    // Only the pair in use is cleared, so withdrawing an offer that was ignored does not disturb
    // the one installed.
    if (m.itf == itf) {
        m.itf = nullptr;
        m.coclass = nullptr;
    }
}

HRESULT TypeInfoOfInterface(const typelib::InterfaceInfo& info, ITypeInfo** out)
{
    Makers& m = TypeInfoMakers();
    // Held while the maker runs and until the reference is taken, so once WithdrawTypeInfoMakers
    // returns no call into the withdrawn function is under way. The mutex is not recursive: a
    // maker that came back into these functions would deadlock.
    std::lock_guard<std::mutex> lock(m.lock);
    *out = m.itf != nullptr ? m.itf(info) : nullptr;
    if (*out == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    (*out)->AddRef();
    return S_OK;
}

HRESULT TypeInfoOfCoClass(const typelib::CoClassInfo& info, ITypeInfo** out)
{
    Makers& m = TypeInfoMakers();
    std::lock_guard<std::mutex> lock(m.lock);
    *out = m.coclass != nullptr ? m.coclass(info) : nullptr;
    if (*out == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    (*out)->AddRef();
    return S_OK;
}

// Connects to the server, asks it for the class object and wraps the returned id in a proxy. ppv
// must not be null, as it is cleared without a check.
HRESULT GetClassObject(REFCLSID clsid, const std::u16string& program, const std::u16string& appId, REFIID riid,
                       void** ppv)
{
    *ppv = nullptr;
    const std::string path = LocalServerSocketPath(appId.c_str());
    if (path.empty())
        return CO_E_SERVER_EXEC_FAILURE;
    const std::string exe = win::Utf16ToUtf8(program);
    // A server may be on its way out (its last object just went): it refuses or closes,
    // and the next try starts a fresh one.
    HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
    // At most 20 tries with a pause of 50 ms after each one that meets a departing server, so the
    // pauses add up to about a second. Any other failure ends the loop at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::shared_ptr<Channel> channel;
        hr = Connect(path, exe, channel);
        if (FAILED(hr))
            return hr;
        wire::Request q;
        q.op = wire::Op::GetClassObject;
        q.guid = clsid;
        wire::Reply r;
        hr = channel->Call(q, r);
        if (SUCCEEDED(hr))
            hr = r.hr;
        if (hr == RPC_E_DISCONNECTED || hr == CO_E_SERVER_STOPPING) {
            // Takes the channel out of the table of live connections. A server that answered
            // CO_E_SERVER_STOPPING may still be connected, and Connect would otherwise hand out
            // the same channel again.
            channel->Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (FAILED(hr))
            return hr;
        auto* object = new ProxyObject(channel, r.id, clsid);
        object->Supports(IID_IClassFactory);
        hr = object->QueryInterface(riid, ppv);
        // As in CreateInstance, drops the creator's reference; after a failed query this deletes
        // the proxy and releases the remote class object.
        object->Release();
        return hr;
    }
    return hr;
}

} // namespace com::local

namespace com {

// The id can be 0 with S_OK: the channel keeps 0 when the listener is in this same process or the
// peer's credentials could not be read.
HRESULT LocalServerProcessId(IUnknown* proxy, DWORD* pid)
{
    if (pid == nullptr)
        return E_POINTER;
    *pid = 0;
    local::ProxyObject* p = local::AsProxy(proxy);
    if (p == nullptr)
        return E_INVALIDARG;
    *pid = static_cast<DWORD>(p->Link().Pid());
    return S_OK;
}

} // namespace com
