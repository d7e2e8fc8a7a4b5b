// The VST host component's in-process server: the host object and its page.
#include "PlugInHost.h"

#include "com/atl/module.h"

namespace {

class CVSTHostModule : public CAtlDllModuleT<CVSTHostModule> {
public:
    DECLARE_TYPELIB(VSTHost_typeinfo::library)
};

CVSTHostModule g_module;

} // namespace

HARMOLITH_COM_SERVER_EXPORTS(g_module)

OBJECT_ENTRY_AUTO(CLSID_VSTPlugInHost, CVSTPlugInHost)
