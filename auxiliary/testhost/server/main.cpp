// ostrand: the plug-in test host. It serves CDXFilterTest and CVSTPlugInTest to the
// engine's scans from a process of its own, so a filter or plug-in that crashes or hangs
// while it is tried takes only this process down. Started by COM with "-Embedding"; the
// switches "RegServer", "UnregServer", "RegServerPerUser" and "UnregServerPerUser" write
// or remove its registration (classes, AppID, type library) and end.
#include <signal.h>

#include "Ostrand.h"
#include "testhost/TestObjects.h"
#include "com/atl/exe_module.h"

namespace {

class COstrandModule : public CAtlExeModuleT<COstrandModule> {
public:
    DECLARE_TYPELIB(Ostrand_typeinfo::library)
    DECLARE_REGISTRY_APPID(u"{D6486520-3CC2-7521-2D38-C5B39C16E248}", u"DXOstrand", u"DXOstrand.EXE")
};

COstrandModule g_module;

} // namespace

OBJECT_ENTRY_AUTO(CLSID_CDXFilterTest, CDXFilterTest)
OBJECT_ENTRY_AUTO(CLSID_CVSTPlugInTest, CVSTPlugInTest)

int main(int argc, char** argv)
{
    // A write past a file-size limit fails with its error instead of ending the host.
    ::signal(SIGXFSZ, SIG_IGN);
    return g_module.WinMain(argc, argv);
}
