// UTF-16 text helpers: conversions to and from UTF-8 (file system, libraries,
// terminal) and the C-library shapes that char16_t lacks.
//
// The shapes that share a name with a C-library function (wcslen, wcscmp, wcstol,
// wcstod, swprintf ...) are overloads on char16_t; the wchar_t originals stay
// untouched. Integer parsers keep the Windows widths: wcstol answers a 32-bit LONG.
// Number parsing and formatting always use the "C" locale, whatever setlocale()
// the toolkit has done, so "%.2f" is "1.50" on every machine.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "win/types.h"

namespace win {

// Invalid sequences become U+FFFD; the conversions never throw on bad input.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view utf8) noexcept;
// One code point of well-formed UTF-8 at text[pos]: stores it, moves pos past it and
// answers true; answers false and leaves pos for a malformed, overlong or surrogate
// sequence, one past U+10FFFF, or one cut off by the end of the text.
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& codePoint) noexcept;
// Appends a code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// Length of a NUL-terminated UTF-16 string; 0 for nullptr.
std::size_t WideLength(const char16_t* s) noexcept;

// Simple (one unit to one unit) case mapping of every script in the BMP, taken from
// the C library's built-in C.UTF-8 locale (tables for Latin, Greek and Cyrillic where
// that locale is missing). Surrogates map to themselves. Independent of the process
// locale.
char16_t ToLower(char16_t c) noexcept;
char16_t ToUpper(char16_t c) noexcept;
// Ordinal comparison after ToLower of each unit: <0, 0 or >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept;

// printf-style formatting into UTF-16. Wide-printf conventions: %s, %ls, %ws take a
// WCHAR string, %S and %hs a UTF-8 char string; %c a WCHAR, %C a char. %ld and %lu
// are 32-bit (Windows long); %I64d, %lld and %I64u/%llu 64-bit; %Iu and %zu size_t.
// A null string prints "(null)". %n is not supported (its argument is skipped).
// Flags - + space # 0, width and precision (also '*') behave as in C.
//
// The variadic templates (Format, swprintf_s, CString::Format ...) pass a CString,
// std::u16string or std::string argument as its character pointer, as the original
// does with its CString, and refuse at compile time any other argument that cannot
// go through C varargs (string views, containers).
std::u16string FormatV(const char16_t* format, va_list args);
// Appends to out; answers false (out unchanged) for a null format.
bool AppendFormatV(std::u16string& out, const char16_t* format, va_list args);
std::u16string FormatRaw(const char16_t* format, ...);

} // namespace win

// How one argument of the formatting templates reaches C varargs. Declared at global
// scope so that overloads for other string classes (CString) are found by
// argument-dependent lookup.
template <typename T> decltype(auto) WinFormatArg(const T& value) noexcept
{
    static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, std::u16string_view> &&
                      !std::is_same_v<T, std::string_view>,
                  "this argument cannot be formatted: pass a character pointer");
    return value;
}
inline const char16_t* WinFormatArg(const std::u16string& s) noexcept { return s.c_str(); }
inline const char* WinFormatArg(const std::string& s) noexcept { return s.c_str(); }

namespace win {

template <typename... Args> std::u16string Format(const char16_t* format, const Args&... args)
{
    return FormatRaw(format, WinFormatArg(args)...);
}

} // namespace win

// ---- C-library shapes over char16_t -------------------------------------------------

using errno_t = int;
#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<std::size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef _NLSCMPERROR
#define _NLSCMPERROR 0x7fffffff
#endif

std::size_t wcslen(const char16_t* s) noexcept;
int wcscmp(const char16_t* a, const char16_t* b) noexcept;
int wcsncmp(const char16_t* a, const char16_t* b, std::size_t n) noexcept;
const char16_t* wcschr(const char16_t* s, char16_t c) noexcept;
char16_t* wcschr(char16_t* s, char16_t c) noexcept;
const char16_t* wcsrchr(const char16_t* s, char16_t c) noexcept;
char16_t* wcsrchr(char16_t* s, char16_t c) noexcept;
const char16_t* wcsstr(const char16_t* s, const char16_t* sub) noexcept;
char16_t* wcsstr(char16_t* s, const char16_t* sub) noexcept;

// Null arguments answer _NLSCMPERROR (and errno EINVAL), as the Windows C runtime does.
int _wcsicmp(const char16_t* a, const char16_t* b) noexcept;
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t n) noexcept;
int _wcsicoll(const char16_t* a, const char16_t* b) noexcept;

// Kernel shapes: a null string sorts before every other string; lengths of null are 0.
int lstrlenW(LPCWSTR s) noexcept;
int lstrcmpW(LPCWSTR a, LPCWSTR b) noexcept;
int lstrcmpiW(LPCWSTR a, LPCWSTR b) noexcept;
inline int lstrlen(LPCWSTR s) noexcept { return lstrlenW(s); }
inline int lstrcmp(LPCWSTR a, LPCWSTR b) noexcept { return lstrcmpW(a, b); }
inline int lstrcmpi(LPCWSTR a, LPCWSTR b) noexcept { return lstrcmpiW(a, b); }

// Secure copies: EINVAL for a null or empty destination or a null source, ERANGE
// when it does not fit (the destination then holds ""); never write past size.
errno_t wcscpy_s(char16_t* dest, std::size_t size, const char16_t* src) noexcept;
errno_t wcscat_s(char16_t* dest, std::size_t size, const char16_t* src) noexcept;
// count == _TRUNCATE copies what fits and answers STRUNCATE when it cut.
errno_t wcsncpy_s(char16_t* dest, std::size_t size, const char16_t* src, std::size_t count) noexcept;
template <std::size_t N> errno_t wcscpy_s(char16_t (&dest)[N], const char16_t* src) noexcept
{
    return wcscpy_s(dest, N, src);
}
template <std::size_t N> errno_t wcscat_s(char16_t (&dest)[N], const char16_t* src) noexcept
{
    return wcscat_s(dest, N, src);
}
template <std::size_t N> errno_t wcsncpy_s(char16_t (&dest)[N], const char16_t* src, std::size_t count) noexcept
{
    return wcsncpy_s(dest, N, src, count);
}

// Parsing: leading ASCII white space, optional sign, digits; base 0 detects 0x and 0.
// Out of range clamps and sets errno to ERANGE. Null input answers 0.
LONG wcstol(const char16_t* s, char16_t** end, int base) noexcept;
ULONG wcstoul(const char16_t* s, char16_t** end, int base) noexcept;
LONGLONG _wcstoi64(const char16_t* s, char16_t** end, int base) noexcept;
ULONGLONG _wcstoui64(const char16_t* s, char16_t** end, int base) noexcept;
double wcstod(const char16_t* s, char16_t** end) noexcept;
int _wtoi(const char16_t* s) noexcept;
LONG _wtol(const char16_t* s) noexcept;
LONGLONG _wtoi64(const char16_t* s) noexcept;
double _wtof(const char16_t* s) noexcept;

// Formatting into a caller's buffer. swprintf_s answers the length written, or -1
// (buffer holds "") when it does not fit or an argument is null. The ISO-shaped
// swprintf answers -1 when the text was cut but always terminates the buffer.
// _snwprintf_s with count _TRUNCATE keeps what fits and answers -1 when it cut.
int vswprintf_s(char16_t* buffer, std::size_t size, const char16_t* format, va_list args);
int _vsnwprintf_s(char16_t* buffer, std::size_t size, std::size_t count, const char16_t* format, va_list args);
int vswprintf(char16_t* buffer, std::size_t size, const char16_t* format, va_list args);
namespace win {
int SwprintfSRaw(char16_t* buffer, std::size_t size, const char16_t* format, ...);
int SwprintfRaw(char16_t* buffer, std::size_t size, const char16_t* format, ...);
int SnwprintfSRaw(char16_t* buffer, std::size_t size, std::size_t count, const char16_t* format, ...);
} // namespace win
template <typename... Args>
int swprintf_s(char16_t* buffer, std::size_t size, const char16_t* format, const Args&... args)
{
    return win::SwprintfSRaw(buffer, size, format, WinFormatArg(args)...);
}
template <std::size_t N, typename... Args>
int swprintf_s(char16_t (&buffer)[N], const char16_t* format, const Args&... args)
{
    return win::SwprintfSRaw(buffer, N, format, WinFormatArg(args)...);
}
template <typename... Args>
int swprintf(char16_t* buffer, std::size_t size, const char16_t* format, const Args&... args)
{
    return win::SwprintfRaw(buffer, size, format, WinFormatArg(args)...);
}
template <typename... Args>
int _snwprintf_s(char16_t* buffer, std::size_t size, std::size_t count, const char16_t* format, const Args&... args)
{
    return win::SnwprintfSRaw(buffer, size, count, format, WinFormatArg(args)...);
}
template <std::size_t N, typename... Args>
int _snwprintf_s(char16_t (&buffer)[N], std::size_t count, const char16_t* format, const Args&... args)
{
    return win::SnwprintfSRaw(buffer, N, count, format, WinFormatArg(args)...);
}

// ---- Locale-shaped comparison -------------------------------------------------------
// Order is by UTF-16 code unit (after case folding with NORM_IGNORECASE), the same for
// every locale: stable and independent of the machine, not linguistic collation.
using LCID = DWORD;
#define LOCALE_INVARIANT 0x007F
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
// Counts of -1 mean NUL-terminated. 0 with ERROR_INVALID_PARAMETER for a null string.
int CompareStringW(LCID locale, DWORD flags, LPCWSTR a, int countA, LPCWSTR b, int countB) noexcept;

// ---- Code pages ---------------------------------------------------------------------
// The "ANSI" and OEM code pages are UTF-8 on this system.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

// Counts of -1 mean NUL-terminated (the terminator is converted and counted). A
// destination size of 0 asks for the size needed. Errors (GetLastError):
// ERROR_INVALID_PARAMETER (null input, zero count, unknown code page, a default
// character with CP_UTF8), ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER,
// ERROR_NO_UNICODE_TRANSLATION (invalid input with the ERR_INVALID_CHARS flag).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int cchWide);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide, LPSTR multiByte, int cbMultiByte,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);
