// The library's server module: one creatable class, reached through the editor's export list
// (registering the server does not add it there).
#include "LameExport.h"
#include "com/atl/module.h"

namespace pellmark {

class CPellmarkModule : public CAtlDllModuleT<CPellmarkModule> {
public:
    DECLARE_TYPELIB(Pellmark_typeinfo::library)
    DECLARE_REGISTRY_APPID(u"{B7605BC6-1661-F1D6-6F49-8FD7139F6D35}", u"Pellmark", u"Pellmark.DLL")
};

CPellmarkModule g_pellmarkModule;

OBJECT_ENTRY_AUTO(CLSID_CLameExport, CLameExport)

} // namespace pellmark

HARMOLITH_COM_SERVER_EXPORTS(pellmark::g_pellmarkModule)
