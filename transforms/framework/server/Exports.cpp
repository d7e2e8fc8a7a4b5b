// The library's exports, as the object model's server loader looks them up.
#include "ServerModule.h"

#define DIDUZIZURO_EXPORT extern "C" __attribute__((visibility("default")))

DIDUZIZURO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return CZezevezovi5Module::Instance().GetClassObject(rclsid, riid, ppv);
}

DIDUZIZURO_EXPORT HRESULT DllCanUnloadNow()
{
    return CZezevezovi5Module::Instance().CanUnloadNow();
}

// Writing the entries needs the registry layer; until it is part of the build the
// library says so instead of claiming a registration it did not make.
DIDUZIZURO_EXPORT HRESULT DllRegisterServer()
{
    return E_NOTIMPL;
}

DIDUZIZURO_EXPORT HRESULT DllUnregisterServer()
{
    return E_NOTIMPL;
}
