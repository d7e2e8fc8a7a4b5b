// The three marker classes: a label (named position), a region (label with a duration) and a
// sampler loop (region with a loop count). One implementation serves all three; the kind
// decides which interfaces it answers and which CLSID it reports.
#pragma once

#include <string>

#include "ComSupport.h"

namespace engine {

enum class AnchorKind { Label, Region, Loop };

// Thread: any; an anchor is edited by the UI thread and read by whoever holds it.
class CAnchor : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                public IDispatchImpl<ILoopAnchor>,
                public IProvideClassInfo {
public:
    explicit CAnchor(AnchorKind kind) : m_kind(kind) {}

    // The kind decides which of the anchor interfaces it answers.
    BEGIN_COM_MAP(CAnchor)
    COM_INTERFACE_ENTRY_IID(IID_IBaseAnchor, ILoopAnchor)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ILoopAnchor)
    COM_INTERFACE_ENTRY_FUNC(IID_IRegionAnchor, 0, &CAnchor::QueryKind)
    COM_INTERFACE_ENTRY_FUNC(IID_ILoopAnchor, 0, &CAnchor::QueryKind)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    // IProvideClassInfo: the coclass of the kind.
    STDMETHODIMP GetClassInfo(ITypeInfo** ppTI) override;
    STDMETHODIMP SetPosition(LONGLONG nPosition) override;
    STDMETHODIMP GetPosition(LONGLONG* pnPosition) override;
    STDMETHODIMP SetName(BSTR bstrName) override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    STDMETHODIMP Duplicate(IBaseAnchor** ppDuplicateAnchor) override;
    STDMETHODIMP GetCLSID(GUID* pCLSID) override;
    STDMETHODIMP SetDuration(LONGLONG nDuration) override;
    STDMETHODIMP GetDuration(LONGLONG* pnDuration) override;
    STDMETHODIMP SetLoopCount(SHORT nLoopCount) override;
    STDMETHODIMP GetLoopCount(SHORT* pnLoopCount) override;
    // IDispatch of the kind's own default interface: a label's knows no duration or loop count.
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                        UINT* argErr) override;

    static const CLSID& ClassId(AnchorKind kind);
    static const com::typelib::CoClassInfo& InfoFor(AnchorKind kind);

private:
    static HRESULT QueryKind(void* self, REFIID riid, void** ppv, DWORD_PTR);
    const com::typelib::InterfaceInfo& DispatchInfo() const;

    AnchorKind m_kind;
    LONGLONG m_position = 0;
    LONGLONG m_duration = 0;
    SHORT m_loopCount = 0;
    std::u16string m_name;
};

// The three creatable kinds.
template <AnchorKind Kind> class CAnchorOf : public CAnchor {
public:
    CAnchorOf() : CAnchor(Kind) {}
    DECLARE_AGGREGATABLE(CAnchorOf)
};
using CLabelAnchor = CAnchorOf<AnchorKind::Label>;
using CRegionAnchor = CAnchorOf<AnchorKind::Region>;
using CLoopAnchor = CAnchorOf<AnchorKind::Loop>;

} // namespace engine
