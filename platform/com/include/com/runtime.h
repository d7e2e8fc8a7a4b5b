// The COM runtime calls: initialisation counting, task memory, GUID text forms,
// activation of in-process servers and ProgID lookups.
#pragma once

#include <string>

#include "com/unknown.h"

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// Apartments are not emulated: these count calls per thread, and objects are called
// directly from any thread. A second call on a thread with another concurrency model
// answers RPC_E_CHANGED_MODE without counting, as callers written for COM expect.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Braced upper-case text: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax);
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// CLSIDFromString takes the braced form or, failing that, a ProgID.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
HRESULT CoCreateGuid(GUID* pguid);

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads the server libraries whose DllCanUnloadNow has answered S_OK, on calls at least
// dwUnloadDelay ms apart (INFINITE: ten minutes), with no activation of the library between
// them: a thread that has just released the last object may still be running its code. A
// delay of 0 unloads at once, for a caller that knows no other thread uses the library.
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
// CoFreeUnusedLibrariesEx(INFINITE, 0).
void CoFreeUnusedLibraries();

// In-process marshalling through a stream: the stream carries a 16-byte token
// (never a pointer) that names an entry of this process's table. A token from
// another process does not unmarshal.
enum MSHLFLAGS : DWORD {
    MSHLFLAGS_NORMAL = 0, // one CoUnmarshalInterface, which consumes the entry
    MSHLFLAGS_TABLESTRONG = 1, // any number, until CoReleaseMarshalData
    MSHLFLAGS_TABLEWEAK = 2,
};
enum MSHCTX : DWORD {
    MSHCTX_LOCAL = 0,
    MSHCTX_NOSHAREDMEM = 1,
    MSHCTX_DIFFERENTMACHINE = 2,
    MSHCTX_INPROC = 3,
};

struct IStream;
HRESULT CoMarshalInterface(IStream* pStm, REFIID riid, IUnknown* pUnk, DWORD dwDestContext, LPVOID pvDestContext,
                           DWORD mshlflags);
HRESULT CoUnmarshalInterface(IStream* pStm, REFIID riid, LPVOID* ppv);
HRESULT CoReleaseMarshalData(IStream* pStm);

namespace com {

std::u16string GuidToString(REFGUID guid);
// Strict braced form only; false for anything else.
bool ParseGuid(const char16_t* text, GUID* out) noexcept;

} // namespace com
