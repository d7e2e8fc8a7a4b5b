// Writes the import and export filter lists into the registry this process uses (VORNWERK_REGISTRY_DIR
// when set), as an installation does.
#include <cstdio>

#include "ImportFilterList.h"

int main()
{
    long status = engine::WriteImportFilterList();
    if (status != 0)
        std::fprintf(stderr, "writing the import filter list failed: error %ld\n", status);
    else if ((status = engine::WriteExportFilterList()) != 0)
        std::fprintf(stderr, "writing the export filter list failed: error %ld\n", status);
    return status == 0 ? 0 : 1;
}
