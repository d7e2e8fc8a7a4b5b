// The system's text for an error code, as FormatMessage gives it: a Win32 error, or an
// HRESULT that carries one (0x8007xxxx), in English and ending in "\r\n" as system texts
// do. Only FORMAT_MESSAGE_FROM_SYSTEM is served (FORMAT_MESSAGE_IGNORE_INSERTS is
// accepted, the texts have no inserts) into a buffer of the caller's.
#pragma once

#include <cstdarg>

#include "win/errors.h"
#include "win/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

// The characters written (without the terminating zero); 0 with the last error set:
// ERROR_MR_MID_NOT_FOUND for a code without a text, ERROR_INSUFFICIENT_BUFFER for a buffer
// too small, ERROR_NOT_SUPPORTED for a source other than the system or an allocated buffer.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments) noexcept;
