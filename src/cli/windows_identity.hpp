// SPDX-License-Identifier: MIT
// File identity on Windows, for platform_windows.cpp and its tests. A file on disk is told by its
// volume and file index. A pipe or a character device has no file index on Windows: where the
// system gives it a file id all the same (wine: the Unix descriptor's inode, the one thing that
// tells two handles of one Unix pipe, which are two objects to wine), that is its identity; else
// the kernel object under its handle gets a number, told by CompareObjectHandles (Windows 10 and
// later) against the handles of the descriptors numbered so far, never by a handle's value, which
// a closed handle passes on to the next one opened.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform.hpp"

namespace morlen::platform::windows_identity {

// The volume's serial number and the file's index of a handle of a file on disk; false (errno
// set) if the system gives neither.
bool identity_on_disk(HANDLE handle, file_identity& identity);

// The identity of a pipe (`type` FILE_TYPE_PIPE) or a character device under `descriptor`.
void identity_of_object(int descriptor, HANDLE handle, DWORD type, file_identity& identity);

// The identity of what a name leads to that is not opened to tell (a device, a named pipe):
// equal to no other.
file_identity unopened(file_kind kind);

// Whether `handle` is a regular file on disk.
bool is_regular_file(HANDLE handle);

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
