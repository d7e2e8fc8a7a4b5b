/*
 * Finds interfaces through a table of entries and publishes error text for the calling thread. The
 * lookup answers IUnknown first, then walks the table in order, and each pointer it casts itself
 * goes out with a reference. The error helper fills an error object, hands it to SetErrorInfo and
 * returns the code its caller should pass on.
 */
#include "com/atl/object.h"

namespace com::atl {

HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID iid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (self == nullptr || entries == nullptr)
        return E_INVALIDARG;
    // COM identity: IUnknown is answered from the first entry, so repeated queries on one object
    // give the same pointer.
    if (iid == IID_IUnknown && entries[0].cast != nullptr) {
        auto* unk = static_cast<IUnknown*>(entries[0].cast(self));
        unk->AddRef();
        *ppv = unk;
        return S_OK;
    }
    // The table ends at an entry with neither cast nor func. A null iid matches every request, so
    // the order of entries decides who answers.
    for (const InterfaceEntry* e = entries; e->cast != nullptr || e->func != nullptr; ++e) {
        if (e->iid != nullptr && *e->iid != iid)
            continue;
        if (e->cast != nullptr) {
            auto* unk = static_cast<IUnknown*>(e->cast(self));
            unk->AddRef();
            *ppv = unk;
            return S_OK;
        }
        HRESULT hr = e->func(self, iid, ppv, e->data);
        // A named entry decides; a blind one only when it found the interface.
        if (e->iid != nullptr || SUCCEEDED(hr))
            return hr;
    }
    return E_NOINTERFACE;
}

HRESULT SetErrorText(const CLSID& clsid, LPCOLESTR description, REFIID iid, HRESULT hr)
{
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        create->SetGUID(iid);
        create->SetDescription(const_cast<LPOLESTR>(description));
        LPOLESTR progId = nullptr;
        if (clsid != CLSID_NULL && SUCCEEDED(ProgIDFromCLSID(clsid, &progId))) {
            create->SetSource(progId);
            CoTaskMemFree(progId);
        }
        // SetErrorInfo takes its own reference, so both local ones are released here.
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    // A caller that passes 0 still gets a failure, DISP_E_EXCEPTION, even when no error object
    // could be made.
    return hr == 0 ? DISP_E_EXCEPTION : hr;
}

} // namespace com::atl
