// The library's exports, as the object model's server loader looks them up.
#include "Registration.h"
#include "ServerModule.h"

#include "win/strings.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

#define DIDUZIZURO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The path of this library as the loader found it: what InprocServer32 must name.
std::u16string ModulePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return {};
    return win::Utf8ToUtf16(resolved);
}

} // namespace

DIDUZIZURO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return CZezevezovi5Module::Instance().GetClassObject(rclsid, riid, ppv);
}

DIDUZIZURO_EXPORT HRESULT DllCanUnloadNow()
{
    return CZezevezovi5Module::Instance().CanUnloadNow();
}

DIDUZIZURO_EXPORT HRESULT DllRegisterServer()
{
    const std::u16string path = ModulePath();
    if (path.empty())
        return E_UNEXPECTED;
    return RegisterServerEntries(path);
}

DIDUZIZURO_EXPORT HRESULT DllUnregisterServer()
{
    return UnregisterServerEntries();
}
