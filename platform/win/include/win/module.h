// Modules in the Win32 shape over the dynamic loader. An HMODULE is the load address
// of a shared object or of the program (as on Windows, where it is the image base);
// every call checks it against the loader's own records before use.
//
// Library names ending in ".dll" (any case) are looked up with ".so" in their place;
// a bare name is looked for in the program's folder first, then on the loader's path.
#pragma once

#include <string>

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/types.h"

// void (*)() so that the usual cast to the real signature compiles without warnings.
using FARPROC = void (*)();

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// Null answers the program itself. Only modules already loaded are found.
HMODULE GetModuleHandleW(LPCWSTR name) noexcept;
HMODULE GetModuleHandleA(LPCSTR name) noexcept;
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address inside the module.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) noexcept;
// The absolute path of the module (null: the program). A buffer too small receives
// the cut, terminated path; the answer is then its size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) noexcept;
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) noexcept;
// ERROR_MOD_NOT_FOUND when the library cannot be loaded; win::LastLoadError() then
// tells why in the loader's words.
HMODULE LoadLibraryW(LPCWSTR name) noexcept;
HMODULE LoadLibraryA(LPCSTR name) noexcept;
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags) noexcept;
// Only modules this layer loaded; ERROR_INVALID_HANDLE for others.
BOOL FreeLibrary(HMODULE module) noexcept;
// ERROR_PROC_NOT_FOUND for a missing symbol (and for ordinals, which do not exist here).
FARPROC GetProcAddress(HMODULE module, LPCSTR name) noexcept;

inline HMODULE GetModuleHandle(LPCWSTR n) noexcept { return GetModuleHandleW(n); }
inline HMODULE LoadLibrary(LPCWSTR n) noexcept { return LoadLibraryW(n); }
inline HMODULE LoadLibrary(LPCSTR n) noexcept { return LoadLibraryA(n); }
inline DWORD GetModuleFileName(HMODULE m, LPWSTR b, DWORD n) noexcept { return GetModuleFileNameW(m, b, n); }
inline DWORD GetModuleFileName(HMODULE m, LPSTR b, DWORD n) noexcept { return GetModuleFileNameA(m, b, n); }

namespace win {

// The module whose image holds `address`, or null.
HMODULE ModuleFromAddress(const void* address) noexcept;
// The program's own module.
HMODULE ProgramModule() noexcept;
// The module's absolute path in UTF-8 ("" when unknown).
std::string ModulePath(HMODULE module);
// The loader's message for the last failed LoadLibrary of this thread.
std::string LastLoadError();

} // namespace win

// The module of the code that calls it: each translation unit has its own anchor.
namespace {
[[maybe_unused]] const char win_module_anchor = 0;
[[maybe_unused]] inline HMODULE ThisModuleHandle() noexcept { return win::ModuleFromAddress(&win_module_anchor); }
} // namespace
