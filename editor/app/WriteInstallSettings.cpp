// Writes what an installation records for the editor under HKEY_LOCAL_MACHINE in the
// registry this process uses (VORNWERK_REGISTRY_DIR when set): the installation folder
// and the VST plug-in folders: those given after it (an installation's own), then the system's.
// The build runs it into the build tree's registry.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "RegistryLayout.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

LSTATUS SetString(HKEY key, const char16_t* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: write_install_settings /installation/folder [/vst/folder ...]\n");
        return 2;
    }
    std::vector<std::string> folders(argv + 2, argv + argc);
    for (const char* system : {"/usr/lib/vst", "/usr/local/lib/vst"})
        if (std::find(folders.begin(), folders.end(), system) == folders.end())
            folders.push_back(system);
    HKEY root = nullptr, vst = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, harmolith::kRegistryRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &root, nullptr);
    if (s == ERROR_SUCCESS)
        s = SetString(root, u"InstallDirectory", win::Utf8ToUtf16(argv[1]));
    if (s == ERROR_SUCCESS)
        s = RegCreateKeyExW(root, u"VST Directories", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &vst, nullptr);
    for (std::size_t i = 0; s == ERROR_SUCCESS && i < folders.size(); ++i)
        s = SetString(vst, win::Utf8ToUtf16(std::to_string(i + 1)).c_str(), win::Utf8ToUtf16(folders[i]));
    if (vst)
        RegCloseKey(vst);
    if (root)
        RegCloseKey(root);
    if (s != ERROR_SUCCESS)
        std::fprintf(stderr, "writing the installation settings failed: error %ld\n", static_cast<long>(s));
    return s == ERROR_SUCCESS ? 0 : 1;
}
