#include "Anchors.h"

namespace engine {

const CLSID& CAnchor::ClassId(AnchorKind kind)
{
    switch (kind) {
    case AnchorKind::Label: return CLSID_CLabelAnchor;
    case AnchorKind::Region: return CLSID_CRegionAnchor;
    default: return CLSID_CLoopAnchor;
    }
}

const com::typelib::CoClassInfo& CAnchor::InfoFor(AnchorKind kind)
{
    switch (kind) {
    case AnchorKind::Label: return Quillon_typeinfo::CLabelAnchor;
    case AnchorKind::Region: return Quillon_typeinfo::CRegionAnchor;
    default: return Quillon_typeinfo::CLoopAnchor;
    }
}

const com::typelib::InterfaceInfo& CAnchor::DispatchInfo() const
{
    switch (m_kind) {
    case AnchorKind::Label: return com::typelib::InfoOf<IBaseAnchor>();
    case AnchorKind::Region: return com::typelib::InfoOf<IRegionAnchor>();
    default: return com::typelib::InfoOf<ILoopAnchor>();
    }
}

// The three interfaces extend one another, so the object's one vtable serves each description.
STDMETHODIMP CAnchor::GetTypeInfo(UINT index, LCID, ITypeInfo** ppTInfo)
{
    return com::dispatch::GetTypeInfo(DispatchInfo(), index, ppTInfo);
}

STDMETHODIMP CAnchor::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return com::dispatch::GetIDsOfNames(DispatchInfo(), riid, names, count, ids);
}

STDMETHODIMP CAnchor::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT* argErr)
{
    return com::dispatch::Invoke(DispatchInfo(), static_cast<ILoopAnchor*>(this), id, riid, flags, params, result,
                                 excep, argErr);
}

void* CAnchor::FindInterface(REFIID riid)
{
    if (riid == IID_IProvideClassInfo)
        return static_cast<IProvideClassInfo*>(this);
    const bool region = m_kind != AnchorKind::Label;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBaseAnchor ||
        (region && riid == IID_IRegionAnchor) || (m_kind == AnchorKind::Loop && riid == IID_ILoopAnchor))
        return static_cast<ILoopAnchor*>(this);
    return nullptr;
}

STDMETHODIMP CAnchor::SetPosition(LONGLONG nPosition)
{
    m_position = nPosition;
    return S_OK;
}

STDMETHODIMP CAnchor::GetPosition(LONGLONG* pnPosition)
{
    if (!pnPosition)
        return E_POINTER;
    *pnPosition = m_position;
    return S_OK;
}

STDMETHODIMP CAnchor::SetName(BSTR bstrName)
{
    // Only the text before the first NUL counts.
    m_name = bstrName ? std::u16string(bstrName) : std::u16string();
    return S_OK;
}

STDMETHODIMP CAnchor::GetName(BSTR* pbstrName)
{
    if (!pbstrName)
        return E_POINTER;
    *pbstrName = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CAnchor::Duplicate(IBaseAnchor** ppDuplicateAnchor)
{
    if (!ppDuplicateAnchor)
        return E_POINTER;
    *ppDuplicateAnchor = nullptr;
    ComRef<IBaseAnchor> copy;
    HRESULT hr = CreateEngineObject(ClassId(m_kind), &copy);
    if (FAILED(hr))
        return hr;
    BSTR name = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
    if (!name)
        return E_OUTOFMEMORY;
    hr = copy->SetName(name);
    SysFreeString(name);
    if (SUCCEEDED(hr))
        hr = copy->SetPosition(m_position);
    if (SUCCEEDED(hr) && m_kind != AnchorKind::Label) {
        auto region = copy.As<IRegionAnchor>();
        hr = region ? region->SetDuration(m_duration) : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr) && m_kind == AnchorKind::Loop) {
        auto loop = copy.As<ILoopAnchor>();
        hr = loop ? loop->SetLoopCount(m_loopCount) : E_NOINTERFACE;
    }
    if (FAILED(hr))
        return hr;
    *ppDuplicateAnchor = copy.detach();
    return S_OK;
}

STDMETHODIMP CAnchor::GetCLSID(GUID* pCLSID)
{
    if (!pCLSID)
        return E_POINTER;
    *pCLSID = ClassId(m_kind);
    return S_OK;
}

STDMETHODIMP CAnchor::SetDuration(LONGLONG nDuration)
{
    if (m_kind == AnchorKind::Label)
        return E_NOTIMPL;
    m_duration = nDuration;
    return S_OK;
}

STDMETHODIMP CAnchor::GetDuration(LONGLONG* pnDuration)
{
    if (m_kind == AnchorKind::Label)
        return E_NOTIMPL;
    if (!pnDuration)
        return E_POINTER;
    *pnDuration = m_duration;
    return S_OK;
}

STDMETHODIMP CAnchor::SetLoopCount(SHORT nLoopCount)
{
    if (m_kind != AnchorKind::Loop)
        return E_NOTIMPL;
    m_loopCount = nLoopCount;
    return S_OK;
}

STDMETHODIMP CAnchor::GetLoopCount(SHORT* pnLoopCount)
{
    if (m_kind != AnchorKind::Loop)
        return E_NOTIMPL;
    if (!pnLoopCount)
        return E_POINTER;
    *pnLoopCount = m_loopCount;
    return S_OK;
}

} // namespace engine
