// The exports of the engine's server library.
#include <dlfcn.h>
#include <stdlib.h>

#include "QuillonModule.h"
#include "win/strings.h"

namespace {

std::u16string ModulePath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || !info.dli_fname)
        return {};
    char resolved[4096];
    const char* path = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    return win::Utf8ToUtf16(path);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return engine::CQuillonModule::Instance().GetClassObject(rclsid, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return engine::CQuillonModule::Instance().CanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return engine::CQuillonModule::Instance().RegisterServer(ModulePath());
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return engine::CQuillonModule::Instance().UnregisterServer();
}
