// The property-page pair of the object model. Pages live in the effect library and
// are hosted by the UI framework, so both take the one declaration from here.
#pragma once

#include "com/unknown.h"

// Declares both sides of a property dialog: the host gives a page its site and the objects to
// edit, has it create its window with Activate, and calls Apply to commit, while the page reports
// edits back through OnStatusChange. HWND__ and MSG are only declared, which is enough for the
// pointers used here.
struct HWND__;
using HWND = HWND__*;
struct MSG;

struct PROPPAGEINFO {
    ULONG cb;
    // The strings are task memory that the host frees with CoTaskMemFree.
    LPOLESTR pszTitle;
    SIZE size; // pixels
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

inline constexpr IID IID_IPropertyPageSite = {
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IPropertyPageSite : public IUnknown {
    STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
    STDMETHOD(GetLocaleID)(DWORD* pLocaleID) PURE;
    STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
HARMOLITH_DECLARE_IID(IPropertyPageSite, IID_IPropertyPageSite)

struct IPropertyPage : public IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
    STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
    // A count of 0 tells the page to release the objects it holds.
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
    STDMETHOD(Show)(UINT nCmdShow) PURE;
    STDMETHOD(Move)(LPCRECT pRect) PURE;
    // S_OK means dirty and S_FALSE unchanged, so SUCCEEDED cannot tell them apart.
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;
    STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
HARMOLITH_DECLARE_IID(IPropertyPage, IID_IPropertyPage)
