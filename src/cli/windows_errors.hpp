// SPDX-License-Identifier: MIT
// Win32 errors as errno values, for the Windows units of the platform layer and their tests: the
// messages then read as on the other platforms.
#pragma once

#include <windows.h>

namespace morlen::platform::windows_errors {

// The errno that the C run-time would give for a Win32 error, for those a file name or a handle
// can meet here; EIO for any other.
int errno_of(DWORD error);

// For a read or a write: a handle that cannot go that way (opened for the other direction, or
// what wine gives for a closed Unix descriptor, which refuses every call) is a bad descriptor,
// as elsewhere.
int errno_of_transfer(DWORD error);

// errno from GetLastError().
void set_errno_from_last_error();

}  // namespace morlen::platform::windows_errors
