/*
 * Implements one marker object that acts as a label, a region or a loop according to the kind
 * fixed at construction. The kind selects the class id, the type descriptions, the interfaces a
 * query can obtain and whether the duration and loop count calls work. Late-bound callers reach
 * the same setters through Invoke, guided by the description of the kind. The fields are plain
 * members without a lock, and Duplicate copies them through the public interfaces of a newly
 * created object.
 */
#include "Anchors.h"

namespace engine {

const CLSID& CAnchor::ClassId(AnchorKind kind)
{
    switch (kind) {
    case AnchorKind::Label: return CLSID_CLabelAnchor;
    case AnchorKind::Region: return CLSID_CRegionAnchor;
    // Loop falls under the default, here and in the two other switches over the kind, so a new
    // kind would pass for a loop until each of them gets its own case.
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

// The interface map sends only the region and loop ids here, so whatever is not IID_IRegionAnchor
// is judged as the loop id. A loop answers both, a region only the first, a label neither.
HRESULT CAnchor::QueryKind(void* self, REFIID riid, void** ppv, DWORD_PTR)
{
    auto* anchor = static_cast<CAnchor*>(self);
    const bool answers =
        riid == IID_IRegionAnchor ? anchor->m_kind != AnchorKind::Label : anchor->m_kind == AnchorKind::Loop;
    if (!answers)
        return E_NOINTERFACE;
    // A region is handed the loop pointer as well: ILoopAnchor extends IRegionAnchor, so the
    // region's methods sit in the same vtable slots. The added reference belongs to the caller.
    auto* itf = static_cast<ILoopAnchor*>(anchor);
    itf->AddRef();
    *ppv = itf;
    return S_OK;
}

STDMETHODIMP CAnchor::GetClassInfo(ITypeInfo** ppTI)
{
    if (!ppTI)
        return E_POINTER;
    *ppTI = com::typelib::TypeInfoOf(InfoFor(m_kind));
    if (!*ppTI)
        return E_FAIL;
    (*ppTI)->AddRef();
    return S_OK;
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
    // The object pointer is the same for each kind; the description alone limits which members a
    // late-bound call can name.
    return com::dispatch::Invoke(DispatchInfo(), static_cast<ILoopAnchor*>(this), id, riid, flags, params, result,
                                 excep, argErr);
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
    // The caller frees the string. An empty name still yields an allocated string of length 0, so
    // null means the allocation failed.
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
    // The copy stays in this pointer until all its values are set, so a failure at any step
    // releases it and the caller's pointer remains null.
    CComPtr<IBaseAnchor> copy;
    HRESULT hr = CreateEngineObject(ClassId(m_kind), &copy);
    if (FAILED(hr))
        return hr;
    CComBSTR name(static_cast<int>(m_name.size()), m_name.data());
    if (!name)
        return E_OUTOFMEMORY;
    hr = copy->SetName(name);
    if (SUCCEEDED(hr))
        hr = copy->SetPosition(m_position);
    // A label must skip this step, because its SetDuration answers E_NOTIMPL and would fail the
    // whole copy. A loop takes this step and the next.
    if (SUCCEEDED(hr) && m_kind != AnchorKind::Label) {
        auto region = CComQIPtr<IRegionAnchor>(copy);
        hr = region ? region->SetDuration(m_duration) : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr) && m_kind == AnchorKind::Loop) {
        auto loop = CComQIPtr<ILoopAnchor>(copy);
        hr = loop ? loop->SetLoopCount(m_loopCount) : E_NOINTERFACE;
    }
    if (FAILED(hr))
        return hr;
    *ppDuplicateAnchor = copy.Detach();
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
    // The kind is tested before the pointer, so a label answers E_NOTIMPL even when given null.
    if (m_kind == AnchorKind::Label)
        return E_NOTIMPL;
    if (!pnDuration)
        return E_POINTER;
    *pnDuration = m_duration;
    return S_OK;
}

STDMETHODIMP CAnchor::SetLoopCount(SHORT nLoopCount)
{
    // A region is refused here too, although it accepts a duration.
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
