// The JACK driver's in-process server. Registration writes the class and lists the driver
// under HKEY_LOCAL_MACHINE "software\asio", where ASIO hosts look for their drivers.
#include "JackDriver.h"

#include "com/atl/module.h"
#include "com/runtime.h"
#include "registry/registry.h"

namespace {

// Names itself as the template argument, so the base class can call back into it without virtual
// functions.
class CJackASIOModule : public CAtlDllModuleT<CJackASIOModule> {};

CJackASIOModule g_module;

HRESULT WriteDriverKey()
{
    OLECHAR clsid[40]{};
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough; 0 would mean the
    // text did not fit.
    if (StringFromGUID2(CLSID_JackASIO, clsid, 40) == 0)
        return E_FAIL;
    HKEY key = nullptr;
    LONG r =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kJackASIODriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(r);
    auto set = [key](const char16_t* name, const char16_t* text) {
        std::u16string s(text);
        // The registry wants bytes with the terminator counted: "JACK" gives (4 + 1) * 2 = 10.
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                              static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
    };
    r = set(u"CLSID", clsid);
    if (r == ERROR_SUCCESS)
        r = set(u"Description", u"JACK");
    // Both outcomes pass through here, so the key is closed even after a failed write, and r still
    // holds the first error.
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(r);
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return g_module.DllGetClassObject(rclsid, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // The driver is listed for hosts only once its class is registered.
    const HRESULT hr = g_module.DllRegisterServer(FALSE);
    return FAILED(hr) ? hr : WriteDriverKey();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    // The result is ignored, so a missing key does not keep the class from being unregistered.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kJackASIODriverKey);
    return g_module.DllUnregisterServer(FALSE);
}

OBJECT_ENTRY_AUTO(CLSID_JackASIO, CJackASIO)
