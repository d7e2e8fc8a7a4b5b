// The test objects as an in-process server, for tests that serve them without the ostrand
// program. Never registered in the build tree's registry.
#include "testhost/TestObjects.h"

#include "com/atl/module.h"

namespace {

class COstrandTestModule : public CAtlDllModuleT<COstrandTestModule> {
public:
    DECLARE_TYPELIB(Ostrand_typeinfo::library)
};

COstrandTestModule g_module;

} // namespace

HARMOLITH_COM_SERVER_EXPORTS(g_module)

OBJECT_ENTRY_AUTO(CLSID_CDXFilterTest, CDXFilterTest)
OBJECT_ENTRY_AUTO(CLSID_CVSTPlugInTest, CVSTPlugInTest)
