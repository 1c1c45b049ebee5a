// SPDX-License-Identifier: MIT
// Descriptors and the Win32 handles under them, for the Windows units of the platform layer
// (defined in platform_windows.cpp). Descriptors are the C run-time's, each over a handle, always
// in binary mode: the data is never translated.
#pragma once

#include <windows.h>

namespace morlen::platform::windows_handles {

// The handle under a descriptor, or null (EBADF) when there is none: a standard descriptor of a
// process started without that handle has a placeholder that is no file.
HANDLE handle_of(int descriptor);

// A descriptor of the run-time's over `handle`, binary (no _O_TEXT), the handle's access deciding
// the direction; the handle is closed if that fails (EMFILE).
int descriptor_for(HANDLE handle);

}  // namespace morlen::platform::windows_handles
