// Creates every class registered with an in-process server in the registry this process uses
// (HKEY_CLASSES_ROOT\CLSID) and prints one line per class: the CLSID, the file name of its
// server and whether the class was created ("ok" or the HRESULT).
#include <cstdio>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

std::u16string DefaultValue(HKEY parent, const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char16_t data[2048] = {};
    DWORD type = 0, size = sizeof data - sizeof(char16_t);
    const LSTATUS s = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return s == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) ? std::u16string(data) : std::u16string();
}

} // namespace

int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    HKEY clsids = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsids) != ERROR_SUCCESS) {
        std::fprintf(stderr, "class_probe: no HKEY_CLASSES_ROOT\\CLSID\n");
        return 1;
    }
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(clsids, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(clsids);
    for (const std::u16string& name : names) {
        const std::string server = win::Utf16ToUtf8(DefaultValue(HKEY_CLASSES_ROOT, u"CLSID\\" + name + u"\\InprocServer32"));
        if (server.empty())
            continue;
        CLSID clsid{};
        IUnknown* object = nullptr;
        HRESULT hr = CLSIDFromString(name.c_str(), &clsid);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
        if (object)
            object->Release();
        char result[16];
        std::snprintf(result, sizeof result, "%08X", static_cast<unsigned>(hr));
        std::printf("%s %s %s\n", win::Utf16ToUtf8(name).c_str(), server.substr(server.rfind('/') + 1).c_str(),
                    SUCCEEDED(hr) ? "ok" : result);
    }
    std::fflush(stdout);
    // Servers stay loaded to the end: some answer their last release on threads of their own.
    std::_Exit(0);
}
