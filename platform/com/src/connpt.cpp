/*
 * Carries events from a source to its sinks: enumerators over connections and connection points,
 * the packing and firing of dispatch events, and helpers that connect and disconnect a sink. An
 * enumerator works on its own copy of the list and holds a reference to each item, so later
 * changes to the source do not disturb it. For an event, EventArg packs the values into VARIANTs
 * and FireDispatchEvent passes the same argument array to the sinks in turn. AtlAdvise yields the
 * cookie that AtlUnadvise later needs, together with the same interface id.
 */
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "com/atl/connpt.h"
#include "com/errorinfo.h"

namespace {

// These two overloads let one template count references both for CONNECTDATA, which holds its
// object in a member, and for plain interface pointers.
IUnknown* UnknownOf(const CONNECTDATA& c) { return c.pUnk; }
IUnknown* UnknownOf(IConnectionPoint* p) { return p; }

// A snapshot enumerator: the items with a reference each, and a position.
template <class Item, class Enum, const IID* piid> class SnapshotEnum final : public Enum {
public:
    // The vector is taken by value and moved in, so a failed copy throws before a reference has
    // been added and there is nothing to undo.
    explicit SnapshotEnum(std::vector<Item> items, std::size_t pos = 0) : items_(std::move(items)), pos_(pos)
    {
        for (const Item& i : items_)
            UnknownOf(i)->AddRef();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == *piid) {
            *ppv = static_cast<Enum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is read from the decrement itself; reading refs_ again could see another
        // thread's change, or freed memory.
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override
    {
        if (fetched != nullptr)
            *fetched = 0;
        // Without fetched the caller could not tell how many of several items it got, so null is
        // accepted only for a count of 0 or 1.
        if (out == nullptr || (count > 1 && fetched == nullptr))
            return E_POINTER;
        ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            // The caller owns the reference added here and must release each item. With 3 items
            // left and count 5, three are written, fetched becomes 3 and the result is S_FALSE.
            out[n] = items_[pos_++];
            UnknownOf(out[n])->AddRef();
            ++n;
        }
        if (fetched != nullptr)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        // Comparing with what is left avoids computing pos_ + count, which could wrap. Skipping
        // exactly the rest is still S_OK; only going past the end gives S_FALSE.
        const std::size_t left = items_.size() - pos_;
        if (count > left) {
            pos_ = items_.size();
            return S_FALSE;
        }
        pos_ += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        pos_ = 0;
        return S_OK;
    }
    // The clone starts at the current position, holds its own references and moves independently
    // from then on.
    STDMETHODIMP Clone(Enum** ppEnum) override
    {
        if (ppEnum == nullptr)
            return E_POINTER;
        *ppEnum = nullptr;
        try {
            *ppEnum = new SnapshotEnum(items_, pos_);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    // Private, so that an enumerator can only be ended through Release.
    ~SnapshotEnum()
    {
        for (const Item& i : items_)
            UnknownOf(i)->Release();
    }

    // Starts at one: that reference belongs to whoever receives the new object, so the creating
    // functions do not call AddRef.
    std::atomic<ULONG> refs_{1};
    std::vector<Item> items_;
    std::size_t pos_;
};

} // namespace

namespace com {

// The items are copied, so the caller's array may go once this returns. A count of 0 gives a
// valid, empty enumerator.
HRESULT CreateConnectionEnumerator(const CONNECTDATA* items, ULONG count, IEnumConnections** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = nullptr;
    try {
        *ppEnum = new SnapshotEnum<CONNECTDATA, IEnumConnections, &IID_IEnumConnections>(
            std::vector<CONNECTDATA>(items, items + count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* items, ULONG count, IEnumConnectionPoints** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = nullptr;
    try {
        *ppEnum = new SnapshotEnum<IConnectionPoint*, IEnumConnectionPoints, &IID_IEnumConnectionPoints>(
            std::vector<IConnectionPoint*>(items, items + count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace com

namespace com::atl {

// Packs a value without taking ownership: strings, objects and arrays stay the caller's, so the
// VARIANT must not be cleared. By reference, it points at the caller's variable, which must
// outlive the call and which a sink can write to.
void EventArg(VARIANT& arg, VARTYPE vt, const void* value, bool byRef)
{
    VariantInit(&arg);
    if (byRef) {
        arg.vt = static_cast<VARTYPE>(VT_BYREF | vt);
        arg.byref = const_cast<void*>(value);
        return;
    }
    arg.vt = vt;
    // A VARIANT value replaces the whole argument, type included, instead of being nested in
    // another one.
    if (vt == VT_VARIANT) {
        arg = *static_cast<const VARIANT*>(value);
        return;
    }
    // Only the bytes of the value's own type may be read; copying 8 from a 2-byte VT_BOOL would
    // read past it. Types not listed are taken as 8 bytes wide.
    std::size_t size = 8;
    switch (vt) {
    case VT_I1:
    case VT_UI1: size = 1; break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: size = 2; break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: size = 4; break;
    default: break;
    }
    std::memcpy(&arg.llVal, value, size);
}

// A failing sink does not stop the others, and the last failure is what is returned. The arguments
// are in DISPPARAMS order, last parameter first, and none are named.
HRESULT FireDispatchEvent(const std::vector<CComPtr<IUnknown>>& sinks, DISPID dispid, VARIANT* args, UINT count)
{
    HRESULT last = S_OK;
    for (const CComPtr<IUnknown>& sink : sinks) {
        // The connection point stored what the sink gave for the event interface,
        // which derives from IDispatch.
        auto* disp = reinterpret_cast<IDispatch*>(sink.p);
        DISPPARAMS params{args, nullptr, count, 0};
        EXCEPINFO excep;
        std::memset(&excep, 0, sizeof excep);
        HRESULT hr =
            disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &excep, nullptr);
        if (FAILED(hr)) {
            last = hr;
            // The sink's error text is moved into the thread's error object, so the code that
            // fired the event can fetch it with GetErrorInfo.
            if (excep.bstrDescription != nullptr || excep.bstrSource != nullptr) {
                ICreateErrorInfo* create = nullptr;
                if (SUCCEEDED(CreateErrorInfo(&create))) {
                    create->SetDescription(excep.bstrDescription);
                    create->SetSource(excep.bstrSource);
                    IErrorInfo* info = nullptr;
                    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
                        SetErrorInfo(0, info);
                        info->Release();
                    }
                    create->Release();
                }
            }
        }
        // The strings in EXCEPINFO belong to the caller of Invoke. Zeroing the structure before
        // the call makes these frees harmless when a sink fills in nothing.
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    return last;
}

} // namespace com::atl

// The container and the point are needed only for the lookup and are released here; the caller
// keeps just the cookie in pdw.
HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, const IID& iid, LPDWORD pdw)
{
    if (pUnkCP == nullptr || pdw == nullptr)
        return E_INVALIDARG;
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = pUnkCP->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr))
        return hr;
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(iid, &point);
    container->Release();
    if (FAILED(hr))
        return hr;
    hr = point->Advise(pUnk, pdw);
    point->Release();
    return hr;
}

// Repeats the lookup of AtlAdvise, so iid must be the one used there: a cookie has meaning only to
// the connection point that issued it.
HRESULT AtlUnadvise(IUnknown* pUnkCP, const IID& iid, DWORD dw)
{
    if (pUnkCP == nullptr)
        return E_INVALIDARG;
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = pUnkCP->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr))
        return hr;
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(iid, &point);
    container->Release();
    if (FAILED(hr))
        return hr;
    hr = point->Unadvise(dw);
    point->Release();
    return hr;
}
