// ITypeInfo and ITypeLib over the generated tables (no binary type libraries), and
// IProvideClassInfo(2).
#pragma once

#include "com/typelib.h"

using HREFTYPE = DWORD;

// Declares the reading side of type information: ITypeLib leads to the types of a library,
// ITypeInfo describes one of them, and the descriptor structures carry the answers.
// IProvideClassInfo takes a caller from a live object to the description of its class. Below
// these, generated tables are registered process-wide, and a LibraryAnnouncement ties a library's
// registration to its own lifetime.
enum TYPEKIND : DWORD {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
};

enum FUNCKIND : DWORD { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };

// The values are single bits equal to the DISPATCH_ flags of Invoke. The getter and setter of a
// property share one memid, so this kind is what tells them apart.
enum INVOKEKIND : DWORD { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };

enum CALLCONV : DWORD {
    CC_FASTCALL = 0,
    CC_CDECL = 1,
    CC_PASCAL,
    // Set explicitly because CC_PASCAL takes 2 and a running count would give 3 here.
    CC_STDCALL = 4,
    CC_SYSCALL = 6,
};

enum SYSKIND : DWORD { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };

#define TYPEFLAG_FAPPOBJECT 0x01
#define TYPEFLAG_FCANCREATE 0x02
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000

// Passed to GetDocumentation, it asks about the type itself instead of one of its members.
#define MEMBERID_NIL DISPID_UNKNOWN

struct ARRAYDESC;
// vt decides which union member is valid: lptdesc for VT_PTR and VT_SAFEARRAY, lpadesc for
// VT_CARRAY, hreftype for VT_USERDEFINED. For a simple type such as VT_I4 none of them is.
// Descriptions nest, so a pointer to a long is VT_PTR whose lptdesc points at a VT_I4.
struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};

struct PARAMDESCEX;
struct PARAMDESC {
    // Meaningful only when wParamFlags says the parameter has a default value.
    PARAMDESCEX* pparamdescex;
    USHORT wParamFlags;
};

struct IDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
};

struct ELEMDESC {
    TYPEDESC tdesc;
    // Two views of the same storage: in both, a pointer-sized field is followed by the 16-bit
    // flags.
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    // Bounds the index of GetFuncDesc, which runs from 0 to cFuncs - 1.
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    // Meaningful only when typekind is TKIND_ALIAS.
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};

struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    // Array of cParams elements. The return type is not among them; it is in elemdescFunc.
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    // A byte offset into the vtable, not a slot number: with 8-byte pointers, slot 7 is at 56.
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

struct VARDESC;

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeComp;
struct ITypeLib;

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2 = {
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

struct ITypeInfo : public IUnknown {
    // The structure stays the property of the type information and goes back through
    // ReleaseTypeAttr on the same object, not through CoTaskMemFree. GetFuncDesc and GetVarDesc
    // pair with their own release methods in the same way.
    STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) PURE;
    STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) PURE;
    STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** ppFuncDesc) PURE;
    STDMETHOD(GetVarDesc)(UINT index, VARDESC** ppVarDesc) PURE;
    // The member's own name comes first, then its parameter names. The caller frees the pcNames
    // strings that were returned.
    STDMETHOD(GetNames)(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) PURE;
    // The handle has meaning only to this ITypeInfo; GetRefTypeInfo on the same object turns it
    // into the type it refers to.
    STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* pRefType) PURE;
    STDMETHOD(GetImplTypeFlags)(UINT index, INT* pImplTypeFlags) PURE;
    STDMETHOD(GetIDsOfNames)(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) PURE;
    // pvInstance must point at the very interface described here, since the call is made on it
    // without a query.
    STDMETHOD(Invoke)
    (PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
     UINT* puArgErr) PURE;
    STDMETHOD(GetDocumentation)
    (MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) PURE;
    STDMETHOD(GetDllEntry)
    (MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal) PURE;
    STDMETHOD(GetRefTypeInfo)(HREFTYPE hRefType, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(AddressOfMember)(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) PURE;
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) PURE;
    STDMETHOD(GetMops)(MEMBERID memid, BSTR* pBstrMops) PURE;
    STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) PURE;
    STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) PURE;
    STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* pFuncDesc) PURE;
    STDMETHOD_(void, ReleaseVarDesc)(VARDESC* pVarDesc) PURE;
};
HARMOLITH_DECLARE_IID(ITypeInfo, IID_ITypeInfo)

struct ITypeLib : public IUnknown {
    STDMETHOD_(UINT, GetTypeInfoCount)() PURE;
    STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* pTKind) PURE;
    STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** ppTinfo) PURE;
    STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) PURE;
    STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) PURE;
    STDMETHOD(GetDocumentation)
    (INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) PURE;
    STDMETHOD(IsName)(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) PURE;
    // pcFound works both ways: it gives the room in the two arrays on entry and the number of
    // matches on return.
    STDMETHOD(FindName)
    (LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) PURE;
    STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) PURE;
};
HARMOLITH_DECLARE_IID(ITypeLib, IID_ITypeLib)

struct IProvideClassInfo : public IUnknown {
    STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) PURE;
};
HARMOLITH_DECLARE_IID(IProvideClassInfo, IID_IProvideClassInfo)

enum GUIDKIND : DWORD { GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1 };

struct IProvideClassInfo2 : public IProvideClassInfo {
    // With GUIDKIND_DEFAULT_SOURCE_DISP_IID the answer is the IID of the default event interface,
    // which a client can pass to FindConnectionPoint.
    STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) PURE;
};
HARMOLITH_DECLARE_IID(IProvideClassInfo2, IID_IProvideClassInfo2)

namespace com::typelib {

// Type information objects live as long as the process; each table gets one.
ITypeInfo* TypeInfoOf(const InterfaceInfo& itf);
ITypeInfo* TypeInfoOf(const CoClassInfo& coclass);
ITypeLib* TypeLibOf(const LibraryInfo& lib);

// Generated tables announce their library here so it can be found by LIBID.
// The libraries announced by generated tables, process-wide; a library unloaded
// with its server withdraws its tables.
void RegisterLibrary(const LibraryInfo& lib);
void UnregisterLibrary(const LibraryInfo& lib);
// Drops this copy's type information objects of a withdrawn library.
void ForgetLibrary(const LibraryInfo& lib);
const LibraryInfo* FindLibrary(REFGUID libid);
const CoClassInfo* FindCoClassAnywhere(REFCLSID clsid);

struct LibraryAnnouncement {
    explicit LibraryAnnouncement(const LibraryInfo& lib) : lib_(lib) { RegisterLibrary(lib); }
    ~LibraryAnnouncement()
    {
        // Withdrawn first, since ForgetLibrary expects a withdrawn library; the other order would
        // leave it registered while its type information objects are dropped.
        UnregisterLibrary(lib_);
        ForgetLibrary(lib_);
    }
    // A copy's destructor would withdraw the library while the original still announces it.
    LibraryAnnouncement(const LibraryAnnouncement&) = delete;
    LibraryAnnouncement& operator=(const LibraryAnnouncement&) = delete;

private:
    // Held by reference, so the table must outlive this object: the destructor still uses it.
    const LibraryInfo& lib_;
};

} // namespace com::typelib
