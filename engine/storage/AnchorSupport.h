// TAnchorSupportImpl: IAnchorSupport over a holder's TAnchorList, for every holder of markers
// (the edited audio, the timeline). The holder supplies AnchorList().
//
// Thread: the holder's editing thread (the UI's); markers are not read by audio threads.
#pragma once

#include <memory>

#include "AnchorList.h"
#include "ComSupport.h"

namespace engine {

using AnchorRefList = TAnchorList<CComPtr<IBaseAnchor>>;

template <class Holder> class TAnchorSupportImpl : public IDispatchImpl<IAnchorSupport> {
public:
    STDMETHODIMP AddAnchor(IBaseAnchor* pAnchor, ULONGLONG* pnAnchorHandle) override
    {
        if (!pAnchor)
            return E_POINTER;
        const auto h = List().Add(CComPtr<IBaseAnchor>(pAnchor));
        if (pnAnchorHandle)
            *pnAnchorHandle = h;
        return S_OK;
    }

    // GUID_NULL counts every marker; another class counts the markers of that class.
    STDMETHODIMP GetAnchorCount(GUID clsidFilter, LONG* pnAnchorCount) override
    {
        if (!pnAnchorCount)
            return E_POINTER;
        LONG n = 0;
        for (const auto& e : List().Entries()) {
            GUID clsid{};
            if (clsidFilter == GUID{} || (SUCCEEDED(e.anchor->GetCLSID(&clsid)) && clsid == clsidFilter))
                ++n;
        }
        *pnAnchorCount = n;
        return S_OK;
    }

    STDMETHODIMP GetFirstAnchor(ULONGLONG* pnAnchorHandle) override
    {
        if (!pnAnchorHandle)
            return E_POINTER;
        *pnAnchorHandle = List().First();
        return S_OK;
    }

    STDMETHODIMP GetNextHandle(ULONGLONG* pnAnchorHandle) override
    {
        if (!pnAnchorHandle)
            return E_POINTER;
        std::uint64_t h = *pnAnchorHandle;
        const HRESULT hr = List().Next(&h);
        if (SUCCEEDED(hr))
            *pnAnchorHandle = h;
        return hr;
    }

    STDMETHODIMP GetAnchor(ULONGLONG nAnchorHandle, IBaseAnchor** ppAnchor) override
    {
        if (!ppAnchor)
            return E_POINTER;
        *ppAnchor = nullptr;
        CComPtr<IBaseAnchor> a;
        const HRESULT hr = List().Get(nAnchorHandle, std::addressof(a));
        if (SUCCEEDED(hr))
            *ppAnchor = a.Detach();
        return hr;
    }

    STDMETHODIMP RemoveAnchor(ULONGLONG nAnchorHandle) override { return List().Remove(nAnchorHandle); }

    STDMETHODIMP RemoveAllAnchors() override
    {
        List().Clear();
        return S_OK;
    }

private:
    AnchorRefList& List() { return static_cast<Holder*>(this)->AnchorList(); }
};

} // namespace engine
