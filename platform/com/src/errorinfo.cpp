/*
 * Keeps one error object per thread, so that a failing call can leave details behind for its
 * caller. A producer makes an object with CreateErrorInfo, fills it through ICreateErrorInfo,
 * queries it for IErrorInfo and passes that to SetErrorInfo. The consumer takes it out with
 * GetErrorInfo, which empties the slot. References are counted atomically, but the text fields
 * have no lock.
 */
#include <atomic>
#include <new>

#include "com/errorinfo.h"

namespace {

class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        // IUnknown is always answered through the IErrorInfo base, since the object has two
        // IUnknown bases and COM identity needs a single pointer.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo)
            *ppv = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo)
            *ppv = static_cast<ICreateErrorInfo*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    STDMETHODIMP GetGUID(GUID* p) override
    {
        if (p == nullptr)
            return E_INVALIDARG;
        *p = guid_;
        return S_OK;
    }
    STDMETHODIMP GetSource(BSTR* p) override { return Copy(source_, p); }
    STDMETHODIMP GetDescription(BSTR* p) override { return Copy(description_, p); }
    STDMETHODIMP GetHelpFile(BSTR* p) override { return Copy(helpFile_, p); }
    STDMETHODIMP GetHelpContext(DWORD* p) override
    {
        if (p == nullptr)
            return E_INVALIDARG;
        *p = helpContext_;
        return S_OK;
    }

    STDMETHODIMP SetGUID(REFGUID g) override
    {
        guid_ = g;
        return S_OK;
    }
    STDMETHODIMP SetSource(LPOLESTR s) override { return Set(source_, s); }
    STDMETHODIMP SetDescription(LPOLESTR s) override { return Set(description_, s); }
    STDMETHODIMP SetHelpFile(LPOLESTR s) override { return Set(helpFile_, s); }
    STDMETHODIMP SetHelpContext(DWORD c) override
    {
        helpContext_ = c;
        return S_OK;
    }

private:
    ~ErrorInfo()
    {
        SysFreeString(source_);
        SysFreeString(description_);
        SysFreeString(helpFile_);
    }

    // The getters return a copy that the caller must free. An unset field gives null with S_OK,
    // and copying by length keeps embedded NULs.
    static HRESULT Copy(BSTR from, BSTR* to)
    {
        if (to == nullptr)
            return E_INVALIDARG;
        *to = nullptr;
        if (from != nullptr && (*to = SysAllocStringLen(from, SysStringLen(from))) == nullptr)
            return E_OUTOFMEMORY;
        return S_OK;
    }
    static HRESULT Set(BSTR& field, LPOLESTR s)
    {
        // The new text is made before the old is freed, so a failed allocation leaves the field as
        // it was. A null s clears the field.
        BSTR fresh = SysAllocString(s);
        if (s != nullptr && fresh == nullptr)
            return E_OUTOFMEMORY;
        SysFreeString(field);
        field = fresh;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    GUID guid_ = GUID_NULL;
    BSTR source_ = nullptr;
    BSTR description_ = nullptr;
    BSTR helpFile_ = nullptr;
    DWORD helpContext_ = 0;
};

// Releases the thread's error object when the thread ends.
struct ThreadError {
    IErrorInfo* info = nullptr;
    ~ThreadError()
    {
        if (info != nullptr)
            info->Release();
    }
};
// The slot owns one reference to its object, or is null.
thread_local ThreadError t_error;

} // namespace

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0)
        return E_INVALIDARG;
    // The new reference is taken before the old one is dropped, so setting the object already in
    // the slot does not destroy it. Null just clears the slot.
    if (perrinfo != nullptr)
        perrinfo->AddRef();
    IErrorInfo* old = t_error.info;
    t_error.info = perrinfo;
    // Released only after the slot holds its new value, so the old object's cleanup never runs
    // while the slot still points at it.
    if (old != nullptr)
        old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0)
        return E_INVALIDARG;
    *pperrinfo = t_error.info;
    // The slot's reference moves to the caller, so there is no AddRef. A second call in a row
    // finds nothing and returns S_FALSE.
    t_error.info = nullptr;
    return *pperrinfo != nullptr ? S_OK : S_FALSE;
}

// The new object's initial reference belongs to the caller; it does not become the thread's error
// until SetErrorInfo is called.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    *pperrinfo = new (std::nothrow) ErrorInfo;
    return *pperrinfo != nullptr ? S_OK : E_OUTOFMEMORY;
}
