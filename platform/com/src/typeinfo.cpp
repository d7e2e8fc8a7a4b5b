// Type information objects over the generated tables. They are created once per
// table and live until the process ends, so their reference counts are nominal.
#include "com/typeinfo.h"
#include "local_typeinfo.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "com/dispatch.h"
#include "com/runtime.h"

namespace com::typelib {
namespace {

// These references are plain numbers that only mean something to the TypeInfo that issued them.
// For a coclass, implemented interface 2 is 0x1002, and GetRefTypeInfo subtracts the base again to
// get the index.
constexpr HREFTYPE kImplRef = 0x1000; // coclass impl i -> kImplRef + i
constexpr HREFTYPE kBaseRef = 0x2000; // an interface's base

// The caller owns the returned string. A null source gives a null BSTR, which is also what a
// failed allocation looks like.
BSTR Text(const char16_t* s) { return s != nullptr ? SysAllocString(s) : nullptr; }

// Methods of an interface with its bases, base methods first.
std::vector<const MethodInfo*> AllMethods(const InterfaceInfo& itf)
{
    // The chain is collected from the derived interface up to its root, then walked in reverse. If
    // a base has 3 methods and the interface adds 2, the base takes indexes 0 to 2 and the new
    // ones 3 and 4.
    std::vector<const InterfaceInfo*> chain;
    for (const InterfaceInfo* i = &itf; i != nullptr; i = i->base)
        chain.push_back(i);
    std::vector<const MethodInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (USHORT k = 0; k < (*it)->methodCount; ++k)
            out.push_back(&(*it)->methods[k]);
    return out;
}

class TypeLib;

// Answers ITypeInfo calls for one interface or one coclass straight from its static table. Exactly
// one of itf_ and coclass_ is set by the constructors, and methods check which one before using
// it. Descriptions are allocated per call and go back through the matching Release method, while
// related type objects come from the shared registry through TypeInfoOf.
class TypeInfo final : public ITypeInfo {
public:
    explicit TypeInfo(const InterfaceInfo& itf) : itf_(&itf), methods_(AllMethods(itf)) {}
    explicit TypeInfo(const CoClassInfo& coclass) : coclass_(&coclass) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        // No AddRef is needed here, because the registry owns the object and the counts don't
        // control its lifetime.
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed values: nothing is counted, and Release never deletes. A caller can't use the result
    // to tell how many references exist.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // Builds a fresh, zeroed TYPEATTR on each call, and the caller hands it back to
    // ReleaseTypeAttr. Fields not assigned here stay zero.
    STDMETHODIMP GetTypeAttr(TYPEATTR** pp) override
    {
        if (pp == nullptr)
            return E_INVALIDARG;
        auto* a = new (std::nothrow) TYPEATTR{};
        if (a == nullptr)
            return E_OUTOFMEMORY;
        const LibraryInfo* lib = itf_ != nullptr ? itf_->library : coclass_->library;
        a->memidConstructor = MEMBERID_NIL;
        a->memidDestructor = MEMBERID_NIL;
        a->cbAlignment = sizeof(void*);
        if (lib != nullptr) {
            a->lcid = lib->lcid;
            a->wMajorVerNum = lib->majorVersion;
            a->wMinorVerNum = lib->minorVersion;
        }
        if (itf_ != nullptr) {
            a->guid = *itf_->iid;
            // A custom interface counts only its own methods, while the other kinds count
            // inherited ones too. Method applies the same split, so indexes from 0 to cFuncs - 1
            // are the ones GetFuncDesc accepts.
            a->cFuncs = static_cast<WORD>(itf_->kind == InterfaceKind::Custom ? itf_->methodCount : methods_.size());
            a->cImplTypes = 1;
            switch (itf_->kind) {
            case InterfaceKind::Custom: a->typekind = TKIND_INTERFACE; break;
            case InterfaceKind::Dual:
                a->typekind = TKIND_DISPATCH;
                a->wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
                break;
            case InterfaceKind::DispInterface:
                a->typekind = TKIND_DISPATCH;
                a->wTypeFlags = TYPEFLAG_FDISPATCHABLE;
                break;
            }
            // Starting at slot 2 accounts for the three IUnknown entries, even if no listed method
            // has a higher slot. With a highest slot of 9, the table has 10 entries, or 80 bytes
            // with 8-byte pointers.
            SHORT last = 2;
            for (const MethodInfo* m : methods_)
                last = std::max(last, m->slot);
            a->cbSizeVft = static_cast<WORD>((last + 1) * sizeof(void*));
        } else {
            a->guid = *coclass_->clsid;
            a->typekind = TKIND_COCLASS;
            a->cImplTypes = coclass_->implCount;
            a->wTypeFlags = TYPEFLAG_FCANCREATE;
        }
        *pp = a;
        return S_OK;
    }
    STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR* p) override { delete p; }

    STDMETHODIMP GetTypeComp(ITypeComp** pp) override
    {
        if (pp != nullptr)
            *pp = nullptr;
        return E_NOTIMPL;
    }

    STDMETHODIMP GetFuncDesc(UINT index, FUNCDESC** pp) override
    {
        if (pp == nullptr)
            return E_INVALIDARG;
        *pp = nullptr;
        // Method returns null for a coclass, so itf_ is known to be set from here on.
        const MethodInfo* m = Method(index);
        if (m == nullptr)
            return TYPE_E_ELEMENTNOTFOUND;
        // One block: the FUNCDESC, the parameters' ELEMDESCs, then their pointer chains.
        std::size_t chain = 0;
        // Counts the pointer levels of all parameters, so that the chain vector can be sized once.
        // Growing it later would move its elements and break the lptdesc links already pointing
        // into it.
        for (USHORT p = 0; p < m->paramCount; ++p)
            chain += m->params[p].indirection;
        auto* block = new (std::nothrow) FuncBlock;
        if (block == nullptr)
            return E_OUTOFMEMORY;
        block->elems.resize(m->paramCount);
        block->chain.resize(chain);
        FUNCDESC& f = block->desc;
        // FUNCDESC is a plain struct that the allocation leaves uninitialized, so it is cleared
        // before the fields are filled in. This also starts cParamsOpt at zero for the counting
        // below.
        std::memset(&f, 0, sizeof f);
        f.memid = m->dispid;
        f.invkind = static_cast<INVOKEKIND>(m->invokeKind);
        f.funckind = itf_->kind == InterfaceKind::Custom ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
        f.callconv = CC_STDCALL;
        f.cParams = static_cast<SHORT>(m->paramCount);
        // A negative slot means the method has no vtable position and is reported as offset 0.
        // Otherwise the offset is in bytes: slot 7 gives 56 with 8-byte pointers.
        f.oVft = static_cast<SHORT>(m->slot < 0 ? 0 : m->slot * sizeof(void*));
        f.elemdescFunc.tdesc.vt = VT_HRESULT;
        f.lprgelemdescParam = block->elems.empty() ? nullptr : block->elems.data();
        std::size_t used = 0;
        for (USHORT p = 0; p < m->paramCount; ++p) {
            const ParamInfo& pi = m->params[p];
            ELEMDESC& e = block->elems[p];
            std::memset(&e, 0, sizeof e);
            e.paramdesc.wParamFlags = pi.flags;
            if (pi.flags & PARAMFLAG_FOPT)
                ++f.cParamsOpt;
            TYPEDESC* t = &e.tdesc;
            // Each pointer level becomes a VT_PTR node linked to the next element of chain, and t
            // ends on the node that takes the real type. A VT_BSTR parameter with indirection 1
            // becomes VT_PTR in the ELEMDESC, pointing to a node with VT_BSTR.
            for (USHORT level = 0; level < pi.indirection; ++level) {
                t->vt = VT_PTR;
                t->lptdesc = &block->chain[used++];
                t = t->lptdesc;
            }
            if (pi.vt & VT_ARRAY) {
                // A SAFEARRAY parameter: VT_SAFEARRAY of its element type.
                block->arrays.emplace_back(new TYPEDESC{});
                // The mask removes the VT_ARRAY bit and leaves the element type. Each element node
                // is its own heap object, so its address stays valid when the arrays vector grows.
                block->arrays.back()->vt = pi.vt & VT_TYPEMASK;
                t->vt = VT_SAFEARRAY;
                t->lptdesc = block->arrays.back().get();
            } else {
                t->vt = pi.vt;
            }
        }
        *pp = &block->desc;
        return S_OK;
    }
    // Accepts only pointers obtained from GetFuncDesc. Deleting the whole block also frees the
    // parameter descriptions and type nodes that desc points into, so none of them may be used
    // afterwards.
    STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC* p) override
    {
        // desc is the first member of FuncBlock.
        delete reinterpret_cast<FuncBlock*>(p);
    }

    STDMETHODIMP GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
    STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

    // Returns the method's name followed by its parameter names, stopping at max. For a method
    // with 3 parameters and max 2, the caller gets the method name and the first parameter, with
    // count 2. The caller frees the strings.
    STDMETHODIMP GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override
    {
        if (names == nullptr || count == nullptr)
            return E_INVALIDARG;
        *count = 0;
        const MethodInfo* m = ByMemid(memid);
        if (m == nullptr)
            return TYPE_E_ELEMENTNOTFOUND;
        if (max > 0)
            names[(*count)++] = Text(m->name);
        for (USHORT p = 0; p < m->paramCount && *count < max; ++p)
            names[(*count)++] = Text(m->params[p].name);
        return S_OK;
    }

    // Issues the reference that GetRefTypeInfo turns into an object. A coclass has one per
    // implemented interface; an interface accepts only index 0, which stands for its base.
    STDMETHODIMP GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override
    {
        if (ref == nullptr)
            return E_INVALIDARG;
        if (coclass_ != nullptr) {
            if (index >= coclass_->implCount)
                return TYPE_E_ELEMENTNOTFOUND;
            *ref = kImplRef + index;
            return S_OK;
        }
        if (index != 0)
            return TYPE_E_ELEMENTNOTFOUND;
        *ref = kBaseRef;
        return S_OK;
    }

    STDMETHODIMP GetImplTypeFlags(UINT index, INT* flags) override
    {
        if (flags == nullptr)
            return E_INVALIDARG;
        if (coclass_ == nullptr) {
            if (index != 0)
                return TYPE_E_ELEMENTNOTFOUND;
            *flags = 0;
            return S_OK;
        }
        if (index >= coclass_->implCount)
            return TYPE_E_ELEMENTNOTFOUND;
        *flags = coclass_->impls[index].flags;
        return S_OK;
    }

    // The range check ties a reference to this coclass's own list, so a number issued by a larger
    // coclass may be refused here. An interface without a base leaves target null and reports not
    // found, even though GetRefTypeOfImplType gives out kBaseRef for it.
    STDMETHODIMP GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) override
    {
        if (pp == nullptr)
            return E_INVALIDARG;
        *pp = nullptr;
        const InterfaceInfo* target = nullptr;
        if (coclass_ != nullptr && ref >= kImplRef && ref < kImplRef + coclass_->implCount)
            target = coclass_->impls[ref - kImplRef].info;
        else if (itf_ != nullptr && ref == kBaseRef)
            target = itf_->base;
        if (target == nullptr)
            return TYPE_E_ELEMENTNOTFOUND;
        *pp = TypeInfoOf(*target);
        return S_OK;
    }

    STDMETHODIMP GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override
    {
        // A coclass has no methods of its own, so no name can match.
        if (itf_ == nullptr)
            return DISP_E_UNKNOWNNAME;
        return dispatch::GetIDsOfNames(*itf_, IID_NULL, names, count, ids);
    }

    STDMETHODIMP Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr) override
    {
        if (instance == nullptr)
            return E_INVALIDARG;
        // Calls go through the function stored in the interface table. Coclasses, and interfaces
        // whose table has no such function, can't be invoked this way.
        if (itf_ == nullptr || itf_->invoke == nullptr)
            return E_NOTIMPL;
        return itf_->invoke(instance, memid, flags, params, result, excepInfo, argErr);
    }

    STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) override
    {
        const char16_t* n = nullptr;
        const char16_t* d = nullptr;
        // MEMBERID_NIL asks about the type itself; any other id is looked up as a method, which
        // always fails for a coclass.
        if (memid == MEMBERID_NIL) {
            n = itf_ != nullptr ? itf_->name : coclass_->name;
            d = itf_ != nullptr ? itf_->helpString : coclass_->helpString;
        } else {
            const MethodInfo* m = ByMemid(memid);
            if (m == nullptr)
                return TYPE_E_ELEMENTNOTFOUND;
            n = m->name;
            d = m->helpString;
        }
        if (name != nullptr)
            *name = Text(n);
        if (doc != nullptr)
            *doc = Text(d);
        if (context != nullptr)
            *context = 0;
        // No help file or context is recorded, so these outputs are set to empty values rather
        // than left untouched.
        if (file != nullptr)
            *file = nullptr;
        return S_OK;
    }

    STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
    STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override
    {
        if (ppv != nullptr)
            *ppv = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, PVOID* ppv) override
    {
        if (ppv == nullptr)
            return E_INVALIDARG;
        *ppv = nullptr;
        // Only a coclass carries a class id to create from.
        if (coclass_ == nullptr)
            return TYPE_E_ELEMENTNOTFOUND;
        return CoCreateInstance(*coclass_->clsid, outer, CLSCTX_ALL, riid, ppv);
    }
    STDMETHODIMP GetMops(MEMBERID, BSTR* mops) override
    {
        if (mops != nullptr)
            *mops = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetContainingTypeLib(ITypeLib** pp, UINT* index) override;

private:
    // Owns everything one FUNCDESC points to, so a single delete releases it all. desc must stay
    // the first member, because ReleaseFuncDesc casts its address back to the block.
    struct FuncBlock {
        FUNCDESC desc;
        std::vector<ELEMDESC> elems;
        std::vector<TYPEDESC> chain;
        std::vector<std::unique_ptr<TYPEDESC>> arrays;
    };

    const MethodInfo* Method(UINT index) const
    {
        if (itf_ == nullptr)
            return nullptr;
        // For a custom interface the index covers only the methods it declares itself. For other
        // kinds it runs over the flattened list, where inherited methods come first.
        if (itf_->kind == InterfaceKind::Custom)
            return index < itf_->methodCount ? &itf_->methods[index] : nullptr;
        return index < methods_.size() ? methods_[index] : nullptr;
    }
    // Searches inherited methods as well, for every kind of interface. The first match wins, so
    // when several methods share a dispid, as a property's getter and setter usually do, the one
    // nearest the root and earliest in its table is returned.
    const MethodInfo* ByMemid(MEMBERID memid) const
    {
        if (itf_ == nullptr)
            return nullptr;
        for (const MethodInfo* m : methods_)
            if (m->dispid == memid)
                return m;
        return nullptr;
    }

    const InterfaceInfo* itf_ = nullptr;
    const CoClassInfo* coclass_ = nullptr;
    // Points into the static tables, which must therefore outlive this object. Empty for a
    // coclass.
    std::vector<const MethodInfo*> methods_;
};

// Presents one library table as an ITypeLib. Indexes run over the interfaces first and the
// coclasses after them; GetTypeInfo, GetTypeInfoType and TypeInfo::GetContainingTypeLib all rely
// on that order and must change together. Like TypeInfo, it is owned by the registry and does no
// reference counting.
class TypeLib final : public ITypeLib {
public:
    explicit TypeLib(const LibraryInfo& lib) : lib_(lib) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeLib) {
            *ppv = static_cast<ITypeLib*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP_(UINT) GetTypeInfoCount() override { return lib_.interfaceCount + lib_.coclassCount; }
    STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo** pp) override
    {
        if (pp == nullptr)
            return E_INVALIDARG;
        *pp = nullptr;
        // With 3 interfaces and 2 coclasses, index 1 is an interface, index 4 is coclass 1, and
        // index 5 is not found.
        if (index < lib_.interfaceCount)
            *pp = TypeInfoOf(*lib_.interfaces[index]);
        else if (index < GetTypeInfoCount())
            *pp = TypeInfoOf(*lib_.coclasses[index - lib_.interfaceCount]);
        else
            return TYPE_E_ELEMENTNOTFOUND;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (kind == nullptr)
            return E_INVALIDARG;
        if (index < lib_.interfaceCount)
            *kind = lib_.interfaces[index]->kind == InterfaceKind::Custom ? TKIND_INTERFACE : TKIND_DISPATCH;
        else if (index < GetTypeInfoCount())
            *kind = TKIND_COCLASS;
        else
            return TYPE_E_ELEMENTNOTFOUND;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** pp) override
    {
        if (pp == nullptr)
            return E_INVALIDARG;
        *pp = nullptr;
        // Interface ids are tried before class ids, so an interface would win if both lists held
        // the same GUID.
        if (const InterfaceInfo* i = FindInterface(lib_, guid))
            *pp = TypeInfoOf(*i);
        else if (const CoClassInfo* c = FindCoClass(lib_, guid))
            *pp = TypeInfoOf(*c);
        else
            return TYPE_E_ELEMENTNOTFOUND;
        return S_OK;
    }
    STDMETHODIMP GetLibAttr(TLIBATTR** pp) override
    {
        if (pp == nullptr)
            return E_INVALIDARG;
        *pp = new (std::nothrow) TLIBATTR{*lib_.libid, lib_.lcid, SYS_WIN64, lib_.majorVersion, lib_.minorVersion, 0};
        return *pp != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR* p) override { delete p; }
    STDMETHODIMP GetTypeComp(ITypeComp** pp) override
    {
        if (pp != nullptr)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) override
    {
        // Index -1 means the library itself. Any other negative value becomes a very large UINT
        // below and is rejected by GetTypeInfo.
        if (index == -1) {
            if (name != nullptr)
                *name = Text(lib_.name);
            if (doc != nullptr)
                *doc = Text(lib_.helpString);
            if (context != nullptr)
                *context = 0;
            if (file != nullptr)
                *file = nullptr;
            return S_OK;
        }
        ITypeInfo* ti = nullptr;
        HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &ti);
        // ti is not released, since it is a registry object whose count has no effect.
        return FAILED(hr) ? hr : ti->GetDocumentation(MEMBERID_NIL, name, doc, context, file);
    }
    STDMETHODIMP IsName(LPOLESTR name, ULONG, BOOL* found) override
    {
        if (name == nullptr || found == nullptr)
            return E_INVALIDARG;
        *found = FALSE;
        // Checks interface names and their methods, then coclass names, and stops at the first
        // hit. Parameter names are not searched.
        for (USHORT k = 0; k < lib_.interfaceCount && !*found; ++k)
            *found =
                NamesEqual(lib_.interfaces[k]->name, name) || FindMethodByName(*lib_.interfaces[k], name) != nullptr;
        for (USHORT k = 0; k < lib_.coclassCount && !*found; ++k)
            *found = NamesEqual(lib_.coclasses[k]->name, name);
        return S_OK;
    }
    STDMETHODIMP FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override
    {
        if (found != nullptr)
            *found = 0;
        return E_NOTIMPL;
    }

private:
    const LibraryInfo& lib_;
};

// Owns every type object handed out, keyed by the address of its static table. Interfaces and
// coclasses can share one map because distinct tables have distinct addresses. The lock guards
// both maps, not the objects in them.
struct Registry {
    std::mutex lock;
    std::map<const void*, std::unique_ptr<TypeInfo>> infos;
    std::map<const void*, std::unique_ptr<TypeLib>> libs;
};

// Never destroyed: objects may be used during exit. Made on first use.
std::atomic<Registry*> g_state{nullptr};
std::once_flag g_stateMade;

Registry& State()
{
    // call_once lets concurrent first callers agree on one Registry. ForgetLibrary reads g_state
    // without going through here, which is why the pointer is atomic.
    std::call_once(g_stateMade, [] { g_state = new Registry; });
    return *g_state.load();
}

} // namespace

// Defined after the registry helpers and TypeLib. The index found here is the one
// TypeLib::GetTypeInfo accepts: with 3 interfaces, coclass 1 gets 4. It stays 0 if the type isn't
// in the library's lists.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** pp, UINT* index)
{
    if (pp == nullptr)
        return E_INVALIDARG;
    const LibraryInfo* lib = itf_ != nullptr ? itf_->library : coclass_->library;
    *pp = TypeLibOf(*lib);
    if (index != nullptr) {
        *index = 0;
        for (USHORT k = 0; k < lib->interfaceCount; ++k)
            if (lib->interfaces[k] == itf_)
                *index = k;
        for (USHORT k = 0; k < lib->coclassCount; ++k)
            if (lib->coclasses[k] == coclass_)
                *index = lib->interfaceCount + k;
    }
    return S_OK;
}

ITypeInfo* TypeInfoOf(const InterfaceInfo& itf)
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.lock);
    // operator[] inserts an empty slot on the first request, and the object is built while the
    // lock is held, so two threads can't create two for one table. The constructor must not call
    // back into the registry, because the mutex isn't recursive. If construction throws, the empty
    // slot remains and the next call tries again.
    auto& slot = r.infos[&itf];
    if (!slot)
        slot = std::make_unique<TypeInfo>(itf);
    return slot.get();
}

// Same scheme as for interfaces, in the same map. The returned pointer is borrowed and stays valid
// until ForgetLibrary runs for the coclass's library.
ITypeInfo* TypeInfoOf(const CoClassInfo& coclass)
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.lock);
    auto& slot = r.infos[&coclass];
    if (!slot)
        slot = std::make_unique<TypeInfo>(coclass);
    return slot.get();
}

// Repeated calls for a library give the same object, so callers may compare pointers until
// ForgetLibrary removes it.
ITypeLib* TypeLibOf(const LibraryInfo& lib)
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.lock);
    auto& slot = r.libs[&lib];
    if (!slot)
        slot = std::make_unique<TypeLib>(lib);
    return slot.get();
}

// Destroys the type objects of one library along with its TypeLib. Reference counts don't delay
// this, so pointers obtained earlier dangle afterwards and callers must be finished with them. It
// has to run while the tables are still readable, because their lists supply the keys to erase.
void ForgetLibrary(const LibraryInfo& lib)
{
    // A copy that never handed out type information has nothing to forget; making its state
    // now, while the library unloads, would only leave it behind.
    Registry* state = g_state.load();
    if (state == nullptr)
        return;
    Registry& r = *state;
    std::lock_guard<std::mutex> lock(r.lock);
    // Erasing a key that was never requested does nothing, so there is no need to know which types
    // were used.
    for (USHORT k = 0; k < lib.interfaceCount; ++k)
        r.infos.erase(lib.interfaces[k]);
    for (USHORT k = 0; k < lib.coclassCount; ++k)
        r.infos.erase(lib.coclasses[k]);
    r.libs.erase(&lib);
}

namespace {

// Proxies of local servers' objects answer type information from this copy's objects
// while it is loaded.
ITypeInfo* InterfaceMaker(const InterfaceInfo& itf) { return TypeInfoOf(itf); }
ITypeInfo* CoClassMaker(const CoClassInfo& coclass) { return TypeInfoOf(coclass); }

// Ties the offer to the lifetime of a static object: it is made during static initialization and
// withdrawn during static destruction. The pointers refer to functions in this module, so they
// must not stay registered after its code is unloaded.
struct MakerOffer {
    MakerOffer() { local::OfferTypeInfoMakers(&InterfaceMaker, &CoClassMaker); }
    ~MakerOffer() { local::WithdrawTypeInfoMakers(&InterfaceMaker); }
};
const MakerOffer kMakerOffer;

} // namespace

} // namespace com::typelib

namespace com::dispatch {

// An object exposes a single type description, so only index 0 is valid. The result is the shared
// registry object, and a caller's usual Release on it is harmless because that call changes
// nothing.
HRESULT GetTypeInfo(const typelib::InterfaceInfo& itf, UINT index, ITypeInfo** pp)
{
    if (pp == nullptr)
        return E_POINTER;
    *pp = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    *pp = typelib::TypeInfoOf(itf);
    return S_OK;
}

} // namespace com::dispatch
