// The per-thread last-error value and the one errno-to-Win32 map of the layer.
#pragma once

#include "win/errors.h"
#include "win/types.h"

DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;

namespace win {

// The Win32 error for an errno value (ENOENT -> ERROR_FILE_NOT_FOUND, ENOSPC ->
// ERROR_DISK_FULL, ...). Unknown values answer ERROR_GEN_FAILURE; 0 answers 0.
DWORD Win32ErrorFromErrno(int err) noexcept;

// Sets the last error from errno (or from err when given) and answers FALSE, so a
// failing call can end with `return win::FailFromErrno();`.
BOOL FailFromErrno() noexcept;
BOOL FailFromErrno(int err) noexcept;
// Sets the last error and answers FALSE.
inline BOOL Fail(DWORD error) noexcept
{
    SetLastError(error);
    return FALSE;
}

} // namespace win
