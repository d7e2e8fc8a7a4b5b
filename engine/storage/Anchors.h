// The three marker classes: a label (named position), a region (label with a duration) and a
// sampler loop (region with a loop count). One implementation serves all three; the kind
// decides which interfaces it answers and which CLSID it reports.
#pragma once

#include <string>

#include "ComSupport.h"

namespace engine {

enum class AnchorKind { Label, Region, Loop };

class CAnchor final : public ObjectBase, public DispatchOf<ILoopAnchor>, public ClassInfoOf {
public:
    explicit CAnchor(AnchorKind kind) : ClassInfoOf(InfoFor(kind)), m_kind(kind) {}
    ENGINE_IUNKNOWN_METHODS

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
    const com::typelib::InterfaceInfo& DispatchInfo() const;

    AnchorKind m_kind;
    LONGLONG m_position = 0;
    LONGLONG m_duration = 0;
    SHORT m_loopCount = 0;
    std::u16string m_name;
};

} // namespace engine
