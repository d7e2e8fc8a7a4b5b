// File mappings in the Win32 shape. With INVALID_HANDLE_VALUE as file the memory is
// anonymous; a name shares it with every process of this user that opens the name
// (POSIX shared memory "/harmolith-<uid>-<name>"), for as long as one of them holds a
// handle or a view, as on Windows. With a file handle the file's bytes are mapped.
// Memory is reserved when the mapping is made, so a view never faults for want of it.
#pragma once

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define SEC_COMMIT 0x08000000u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
// Views start at multiples of this, as on Windows.
#define WIN_ALLOCATION_GRANULARITY 65536u

// An existing name answers its object (its own size) with ERROR_ALREADY_EXISTS.
// ERROR_INVALID_PARAMETER for a zero size without a file or an unknown protection,
// ERROR_ACCESS_DENIED for PAGE_READWRITE over a read-only file handle.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) noexcept;
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) noexcept;
inline HANDLE CreateFileMapping(HANDLE f, LPSECURITY_ATTRIBUTES a, DWORD p, DWORD hi, DWORD lo, LPCWSTR n) noexcept
{
    return CreateFileMappingW(f, a, p, hi, lo, n);
}
// ERROR_FILE_NOT_FOUND when no process holds a mapping of that name.
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) noexcept;
inline HANDLE OpenFileMapping(DWORD a, BOOL i, LPCWSTR n) noexcept { return OpenFileMappingW(a, i, n); }
// bytes 0 maps to the end. ERROR_MAPPED_ALIGNMENT for an offset off the granularity,
// ERROR_ACCESS_DENIED for a range past the mapping or write access to a read-only one.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) noexcept;
// ERROR_INVALID_ADDRESS for an address that is not the start of a view.
BOOL UnmapViewOfFile(LPCVOID base) noexcept;
BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes) noexcept;
