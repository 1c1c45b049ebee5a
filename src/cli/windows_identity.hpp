// SPDX-License-Identifier: MIT
// Numbers for the kernel objects under handles that Windows gives no file id (pipes, character
// devices), for platform_windows.cpp's file identities and their tests: two handles of one object
// get one number, told by CompareObjectHandles where Windows has it (10 and later), never by a
// handle's value, which a closed handle passes on to the next one opened.
#pragma once

#include <windows.h>

#include <cstdint>

namespace morlen::platform::windows_identity {

using object_comparison = BOOL(WINAPI*)(HANDLE, HANDLE);

// The system's CompareObjectHandles, or null where it has none (before Windows 10).
object_comparison system_comparison();

// Writes the number of the object under `descriptor`'s `handle` into `number`: the descriptor's
// own if it was numbered with this handle, else that of a numbered descriptor whose handle
// `compare` finds to be the same object, else a new one. True if the object was told apart from
// all others: false without a comparison, or when there is no room left to remember it.
bool number_of(int descriptor, HANDLE handle, uint64_t& number,
               object_comparison compare = system_comparison());

// `copy` holds a duplicate of `original`'s handle: the same object, whether or not the system
// can compare objects.
void number_as_original(int copy, HANDLE copy_handle, int original, HANDLE original_handle);

// `descriptor` is closed: its number stays its object's, but no handle is compared with it again.
void forget(int descriptor);

// A number that no object has had.
uint64_t new_number();

}  // namespace morlen::platform::windows_identity
