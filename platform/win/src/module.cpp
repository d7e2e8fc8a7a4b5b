/*
 * Implements the Win32 module functions on top of the dynamic loader. An HMODULE is the base
 * address at which an image is mapped, so loader handles are turned into bases through dlinfo and
 * dladdr. LoadLibrary calls meet in LoadUtf8, which records the loader handle and a count under
 * the base in a shared, mutex-guarded map; FreeLibrary and GetProcAddress look the handle up
 * there. Failures set the calling thread's last error, and load failures also keep a text for
 * LastLoadError.
 */
#include "win/module.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <sys/auxv.h>
#include <unistd.h>

#include "win/path.h"
#include "win/strings.h"

namespace {

// What is kept for one loaded base: the dlopen handle and the number of LoadLibrary calls not yet
// matched by FreeLibrary. Two loads of one library give one entry with count 2.
struct Loaded {
    void* handle;
    int count;
};

// Allocated once and never destroyed, as is the map below, so calls made while static objects are
// being destroyed still find both alive.
std::mutex& LoadedMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<HMODULE, Loaded>& LoadedModules()
{
    static auto* m = new std::map<HMODULE, Loaded>;
    return *m;
}

// Set when a load fails and not cleared by a later success, so it says something about the latest
// load only if that load failed.
thread_local std::string t_loadError;

// dladdr accepts an address anywhere inside an image, so the result must also equal the image's
// base. On success info describes the module and callers read its file name from there.
bool IsModuleBase(HMODULE module, Dl_info& info) noexcept
{
    return module && dladdr(reinterpret_cast<const void*>(module), &info) != 0 &&
           reinterpret_cast<HMODULE>(info.dli_fbase) == module;
}

std::string ProgramPath()
{
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink returns a length and writes no terminator, so the buffer is cut to that length.
    // Failure gives an empty string.
    if (n <= 0)
        return std::string();
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

HMODULE BaseOfHandle(void* handle) noexcept
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    // l_ld points at the image's dynamic section, which lies inside the mapping, so looking up
    // that address yields the mapped base. l_addr would not do, being a load offset that can be
    // zero.
    return win::ModuleFromAddress(map->l_ld);
}

// ".dll" becomes ".so"; everything else stays as given.
std::string LinuxName(std::string name)
{
    // The length test leaves a bare ".dll" alone. "Foo.DLL" becomes "Foo.so"; the stem keeps its
    // case.
    if (name.size() > 4 && win::CompareNoCase(win::Utf8ToUtf16(name.substr(name.size() - 4)), u".dll") == 0)
        name = name.substr(0, name.size() - 4) + ".so";
    return name;
}

HMODULE LoadUtf8(const std::string& given) noexcept
{
    try {
        const std::string name = LinuxName(given);
        if (name.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        void* handle = nullptr;
        // A name without a slash is tried beside the program file first, then through the loader's
        // own search. A name with a slash goes straight to dlopen. If the file beside the program
        // exists but does not load, the second attempt still runs and its error is the one
        // reported.
        if (name.find('/') == std::string::npos) {
            const std::string local = win::PathJoin(
                std::string_view(win::DirectoryPart(std::string_view(ProgramPath()))), std::string_view(name));
            if (access(local.c_str(), F_OK) == 0)
                handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!handle)
            handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            t_loadError = e ? e : "cannot load " + name;
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        HMODULE base = BaseOfHandle(handle);
        if (!base) {
            dlclose(handle);
            t_loadError = "no image found for " + name;
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // One loader reference per LoadLibrary; FreeLibrary gives one back.
        std::lock_guard lock(LoadedMutex());
        // dlopen has already added its own reference, so a repeated load keeps the existing entry
        // and only raises the count. The lock is taken after dlopen because library constructors
        // may run in there and call LoadLibrary themselves.
        auto [it, inserted] = LoadedModules().try_emplace(base, Loaded{handle, 0});
        ++it->second.count;
        return base;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Copies a path with its terminator and returns the length without it. A path that does not fit is
// cut to size - 1 units, terminated, and reported by returning size: "abcd" with size 4 stores
// "abc" and returns 4, while size 5 stores everything, returns 4 and sets ERROR_SUCCESS.
template <typename C> DWORD CopyPath(const std::basic_string<C>& path, C* buffer, DWORD size) noexcept
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), (size - 1) * sizeof(C));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.data(), path.size() * sizeof(C));
    buffer[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

} // namespace

namespace win {

// Answers null for an address outside every loaded image and leaves the last error alone, so
// callers set it themselves.
HMODULE ModuleFromAddress(const void* address) noexcept
{
    Dl_info info;
    if (!address || dladdr(address, &info) == 0)
        return nullptr;
    return reinterpret_cast<HMODULE>(info.dli_fbase);
}

HMODULE ProgramModule() noexcept
{
    // The kernel passes the address of the program's own headers in AT_PHDR, and that address lies
    // inside the main executable. The lookup runs once and its result is kept.
    static const HMODULE program = ModuleFromAddress(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
    return program;
}

std::string ModulePath(HMODULE module)
{
    // The program's path comes from /proc/self/exe, because dladdr may know the main program only
    // by the name it was started with.
    if (!module || module == ProgramModule())
        return ProgramPath();
    Dl_info info;
    if (!IsModuleBase(module, info) || !info.dli_fname || !*info.dli_fname)
        return std::string();
    char resolved[PATH_MAX];
    // The loader's name may be relative or a symbolic link. If it cannot be resolved, it is
    // returned as the loader gave it.
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

std::string LastLoadError() { return t_loadError; }

} // namespace win

HMODULE GetModuleHandleA(LPCSTR name) noexcept
{
    if (!name)
        return win::ProgramModule();
    try {
        // RTLD_NOLOAD finds a library only if it is already loaded, but still adds a reference.
        // The dlclose below gives it back, so the returned module is not kept loaded by this call.
        void* handle = dlopen(LinuxName(name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        HMODULE base = BaseOfHandle(handle);
        dlclose(handle);
        if (!base)
            SetLastError(ERROR_MOD_NOT_FOUND);
        return base;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HMODULE GetModuleHandleW(LPCWSTR name) noexcept
{
    if (!name)
        return win::ProgramModule();
    try {
        return GetModuleHandleA(win::Utf16ToUtf8(name).c_str());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) noexcept
{
    if (!module)
        return win::Fail(ERROR_INVALID_PARAMETER);
    *module = nullptr;
    // With this flag, name carries an address inside the wanted module and must not be read as a
    // string.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        *module = win::ModuleFromAddress(reinterpret_cast<const void*>(name));
        return *module ? TRUE : win::Fail(ERROR_MOD_NOT_FOUND);
    }
    *module = GetModuleHandleW(name);
    // GetModuleHandleW has already set the last error if it failed.
    return *module ? TRUE : FALSE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) noexcept
{
    try {
        const std::string path = win::ModulePath(module);
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        return CopyPath(win::Utf8ToUtf16(path), buffer, size);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) noexcept
{
    try {
        const std::string path = win::ModulePath(module);
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        return CopyPath(path, buffer, size);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

HMODULE LoadLibraryA(LPCSTR name) noexcept
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadUtf8(name);
}

HMODULE LoadLibraryW(LPCWSTR name) noexcept
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return LoadUtf8(win::Utf16ToUtf8(name));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE, DWORD) noexcept { return LoadLibraryW(name); }

// Gives back one LoadLibrary reference; a module without an entry in the map is refused. After two
// loads the first call lowers the count to 1, the second removes the entry, and both call dlclose.
BOOL FreeLibrary(HMODULE module) noexcept
{
    void* handle = nullptr;
    {
        std::lock_guard lock(LoadedMutex());
        auto it = LoadedModules().find(module);
        if (it == LoadedModules().end())
            return win::Fail(ERROR_INVALID_HANDLE);
        handle = it->second.handle;
        if (--it->second.count == 0)
            LoadedModules().erase(it);
    }
    // Runs after the lock is released: dlclose may run the library's destructors, and one that
    // calls FreeLibrary would otherwise block on the mutex this thread already holds.
    dlclose(handle);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) noexcept
{
    // Win32 callers may pass an ordinal in place of a name, as a pointer value below 0x10000.
    // dlsym looks up names only, so these are refused, and null with them.
    if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* handle = nullptr;
    bool own = false;
    {
        std::lock_guard lock(LoadedMutex());
        auto it = LoadedModules().find(module);
        if (it != LoadedModules().end())
            handle = it->second.handle;
    }
    // Modules that did not come through LoadLibrary have no stored handle, so one is opened for
    // this lookup and marked as owned. RTLD_NOLOAD makes sure that this does not load anything
    // new.
    if (!handle) {
        Dl_info info;
        if (!module || module == win::ProgramModule()) {
            handle = dlopen(nullptr, RTLD_LAZY);
        } else if (IsModuleBase(module, info) && info.dli_fname) {
            handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        } else {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        own = true;
    }
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The symbol stays usable after an owned handle is closed, since that only drops the temporary
    // reference. A symbol whose address is null counts as not found.
    void* symbol = dlsym(handle, name);
    if (own)
        dlclose(handle);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}
