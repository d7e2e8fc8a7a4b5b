/*
 * Turns a small set of Win32 error codes into English text, in the manner of the system's message
 * function. FormatMessageW accepts system messages into a buffer of the caller's, looks the code
 * up in SystemText, and reports unsupported flags, unknown codes and short buffers through the
 * last error with a result of 0.
 */
#include "win/errortext.h"

#include <cstring>
#include <string>

#include "win/lasterror.h"

namespace {

// The errors a user can meet in a file dialog's or a save's message.
const char16_t* SystemText(DWORD code) noexcept
{
    switch (code) {
    case ERROR_SUCCESS: return u"The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return u"The file cannot be found.";
    case ERROR_PATH_NOT_FOUND: return u"The folder cannot be found.";
    case ERROR_ACCESS_DENIED: return u"Access is denied.";
    case ERROR_NOT_ENOUGH_MEMORY: return u"There is not enough memory to complete this operation.";
    case ERROR_WRITE_FAULT: return u"The device cannot be written to.";
    case ERROR_SHARING_VIOLATION: return u"The file is being used by another process.";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return u"There is not enough space on the disk.";
    case ERROR_FILE_TOO_LARGE: return u"The file is larger than the system allows a file to be.";
    // Null tells FormatMessageW that there is no text for the code.
    default: return nullptr;
    }
}

} // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, va_list*) noexcept
{
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
        (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // An HRESULT made of a Win32 error has that error's text.
    DWORD code = messageId;
    // The upper half must be 0x8007: 0x80070005 becomes 5 and gets the text of
    // ERROR_ACCESS_DENIED.
    if ((code & 0xFFFF0000u) == (0x80000000u | (FACILITY_WIN32 << 16)))
        code &= 0xFFFFu;
    const char16_t* text = SystemText(code);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::u16string full = std::u16string(text) + u"\r\n";
    // Size counts characters including the terminator. "Access is denied." has 17, plus CR and LF
    // makes 19, so 20 are needed and 19 is returned.
    if (buffer == nullptr || size < full.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, full.c_str(), (full.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(full.size());
}
