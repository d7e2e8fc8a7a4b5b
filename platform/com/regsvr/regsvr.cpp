// regsvr: registers or unregisters an in-process server library by calling its
// DllRegisterServer or DllUnregisterServer. The registry is the one the registry
// layer uses (VORNWERK_REGISTRY_DIR when set).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "com/runtime.h"
#include "win/errors.h"

namespace {

using EntryFn = HRESULT (*)();

int Usage()
{
    std::fprintf(stderr, "usage: regsvr [-u] [-s] <server library>\n"
                         "  -u  unregister instead of register\n"
                         "  -s  print nothing on success\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (std::strcmp(argv[i], "-s") == 0)
            silent = true;
        else if (argv[i][0] == '-' || path != nullptr)
            return Usage();
        else
            path = argv[i];
    }
    if (path == nullptr)
        return Usage();
    // A name without a slash would be searched in the library path, not taken from
    // where the user stands.
    std::string file = path;
    if (file.find('/') == std::string::npos)
        file = "./" + file;
    // The server runs in an initialised COM apartment, as in any program that uses it; the
    // object runtime stays loaded with regsvr, not only as long as the server is.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(init)) {
        std::fprintf(stderr, "regsvr: cannot initialise COM: 0x%08X\n", static_cast<unsigned>(init));
        return 1;
    }
    struct Uninitialize {
        ~Uninitialize() { CoUninitialize(); }
    } uninitialize;
    // The server and what it brought in stay mapped until the program ends, as the runtime does:
    // a library that allocates once when it loads and never frees (GCC's OpenMP runtime, which
    // Qt brings in through its hashing library) would otherwise leave that block unreachable.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<EntryFn>(dlsym(handle, entry));
    if (fn == nullptr) {
        std::fprintf(stderr, "regsvr: %s does not export %s\n", path, entry);
        dlclose(handle);
        return 1;
    }
    const HRESULT hr = fn();
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X\n", entry, path, static_cast<unsigned>(hr));
        dlclose(handle);
        return 1;
    }
    if (!silent)
        std::printf("regsvr: %s in %s succeeded\n", entry, path);
    dlclose(handle);
    return 0;
}
