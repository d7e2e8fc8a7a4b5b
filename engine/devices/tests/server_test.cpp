// The device classes are reachable through the engine server's class factories.
#include <dlfcn.h>

#include "DeviceTestSupport.h"

TEST(DeviceServer, ServerCreatesEveryDeviceClass)
{
    void* library = dlopen(QUILLON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    ASSERT_TRUE(getClassObject);
    for (const CLSID* clsid :
         {&CLSID_CAudioPlayback, &CLSID_CAudioGrabber, &CLSID_CAudioStreamer, &CLSID_CAudioScrubber,
          &CLSID_CAudioConnector, &CLSID_CAudioRenderer, &CLSID_CProcessWriter}) {
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        CComPtr<IUnknown> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
        CComPtr<IProvideClassInfo> info = CComQIPtr<IProvideClassInfo>(object);
        EXPECT_TRUE(info);
    }
    // The library stays loaded: objects of it may still be referenced by the COM runtime.
}
