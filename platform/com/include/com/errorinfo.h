// Rich error information, kept per thread as COM does.
#pragma once

#include "com/automation.h"

// Carries error details beside an HRESULT: a failing method creates a record, fills it through
// ICreateErrorInfo, queries it for IErrorInfo and leaves it with SetErrorInfo, and its caller
// collects it with GetErrorInfo on the same thread. ISupportErrorInfo lets that caller check first
// that the interface it called reports errors this way.
inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IErrorInfo : public IUnknown {
    STDMETHOD(GetGUID)(GUID* pGUID) PURE;
    // The string getters pass ownership: the caller frees each BSTR with SysFreeString.
    STDMETHOD(GetSource)(BSTR* pBstrSource) PURE;
    STDMETHOD(GetDescription)(BSTR* pBstrDescription) PURE;
    STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) PURE;
    STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) PURE;
};
HARMOLITH_DECLARE_IID(IErrorInfo, IID_IErrorInfo)

struct ICreateErrorInfo : public IUnknown {
    STDMETHOD(SetGUID)(REFGUID rguid) PURE;
    STDMETHOD(SetSource)(LPOLESTR szSource) PURE;
    STDMETHOD(SetDescription)(LPOLESTR szDescription) PURE;
    STDMETHOD(SetHelpFile)(LPOLESTR szHelpFile) PURE;
    STDMETHOD(SetHelpContext)(DWORD dwHelpContext) PURE;
};
HARMOLITH_DECLARE_IID(ICreateErrorInfo, IID_ICreateErrorInfo)

struct ISupportErrorInfo : public IUnknown {
    // S_OK means yes and S_FALSE no; both pass SUCCEEDED, so compare with S_OK.
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;
};
HARMOLITH_DECLARE_IID(ISupportErrorInfo, IID_ISupportErrorInfo)

// dwReserved must be 0. SetErrorInfo keeps a reference (nullptr clears);
// GetErrorInfo hands the thread's object over and clears it, S_FALSE when none.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
