// SPDX-License-Identifier: MIT
// The command's calls into Windows (mingw-w64) for descriptors and names: what a name leads to,
// opening it, the temporary output file, attributes, reading and writing. The other concerns lie
// in units of their own: the forms of a name (windows_names), errno values (windows_errors), file
// identity (windows_identity), the console (windows_console) and the interrupts
// (windows_interrupts).
//
// Descriptors are the C run-time's, each over a Win32 handle, always in binary mode: the data is
// never translated. The messages on standard output and error keep the run-time's text mode, as
// every Windows console program's do. Names are UTF-8 in the command and UTF-16 in Windows: they
// are converted at every call, and only the wide (...W) calls are used. The ANSI calls would pass
// names through the code page, whose best-fit mapping makes other names of the ones it cannot
// hold (a fullwidth solidus becomes a directory separator). Windows has no directory
// descriptors: a resolved name's `directory` stays -1 and its `leaf` is the whole name.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform.hpp"
#include "windows_errors.hpp"
#include "windows_handles.hpp"
#include "windows_identity.hpp"
#include "windows_names.hpp"

// The C run-time's own split of the wide command line, by the rules that made argv (msvcrt.dll;
// what mingw-w64's start-up code for wmain calls).
extern "C" {
struct wide_startup_information {
  int new_mode;
};
// NOLINTNEXTLINE(bugprone-reserved-identifier): the run-time's own name.
__declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                                 int expand_wildcards,
                                                 wide_startup_information* startup);
}

namespace morlen::platform {

namespace windows_handles {

// The handle under a descriptor, or null (EBADF) when there is none: a standard descriptor of a
// process started without that handle has a placeholder that is no file.
HANDLE handle_of(int descriptor) {
  const auto value = _get_osfhandle(descriptor);
  if (value == -1) {
    errno = EBADF;
    return nullptr;
  }
  // The run-time keeps handles as integers.
  auto* const handle = reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
  SetLastError(NO_ERROR);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    errno = EBADF;
    return nullptr;
  }
  return handle;
}

// A descriptor of the run-time's over `handle`, binary (no _O_TEXT), the handle's access deciding
// the direction; the handle is closed if that fails.
int descriptor_for(HANDLE handle) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  if (descriptor < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return -1;
  }
  return descriptor;
}

}  // namespace windows_handles

namespace {

using windows_errors::errno_of;
using windows_errors::errno_of_transfer;
using windows_errors::set_errno_from_last_error;
using windows_handles::descriptor_for;
using windows_handles::handle_of;
using windows_identity::identity_of_object;
using windows_identity::identity_on_disk;
using windows_identity::is_regular_file;
using windows_identity::unopened;
using windows_names::utf16_of;
using windows_names::utf8_of;
using windows_names::wide_name;

bool is_directory(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A refused open of a directory says so, as it does elsewhere.
void set_errno_after_open(const std::wstring& name) {
  const DWORD error = GetLastError();
  errno = error == ERROR_ACCESS_DENIED && is_directory(name) ? EISDIR : errno_of(error);
}

// CreateFileW of a name of the command's; INVALID_HANDLE_VALUE with errno set on failure.
HANDLE open_file(const char* name, DWORD access, DWORD disposition, DWORD flags) {
  std::wstring wide;
  if (!wide_name(name, wide)) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle =
      CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_after_open(wide);
  }
  return handle;
}

constexpr size_t LONGEST_NAME = 255;  // of one path component, on NTFS and FAT alike
constexpr size_t RANDOM_LENGTH = 6;   // letters that make a temporary name new

// The temporary file's name beside `target` but for its random letters: .target.morlen-, the stem
// shortened to fit the longest name. Made in UTF-16, where the length of a component is counted.
// False (errno set) if `target` is no UTF-8 or ends in a separator.
bool temporary_prefix(const std::string& target, std::wstring& prefix) {
  std::wstring wide_target;
  if (!utf16_of(target.c_str(), wide_target)) {
    return false;
  }
  const size_t separator = wide_target.find_last_of(L"/\\:");
  if (separator == wide_target.size() - 1) {
    errno = EISDIR;  // a new file cannot have that name
    return false;
  }
  const std::wstring directory =
      separator == std::wstring::npos ? L"" : wide_target.substr(0, separator + 1);
  std::wstring base =
      separator == std::wstring::npos ? wide_target : wide_target.substr(separator + 1);
  constexpr wchar_t SUFFIX[] = L".morlen-";
  constexpr size_t LONGEST_BASE = LONGEST_NAME - 1 - (std::size(SUFFIX) - 1) - RANDOM_LENGTH;
  if (base.size() > LONGEST_BASE) {
    // Not between the two halves of a surrogate pair.
    const bool splits_pair = base[LONGEST_BASE] >= 0xDC00 && base[LONGEST_BASE] <= 0xDFFF;
    base.resize(splits_pair ? LONGEST_BASE - 1 : LONGEST_BASE);
  }
  prefix = directory + L"." + base + SUFFIX;
  return true;
}

// The caller's descriptor that a name stands for, or -1.
int inherited_descriptor(const char* name) {
  // Only the standard handles: other descriptors do not pass to a child process on Windows.
  if (std::strcmp(name, "/dev/stdin") == 0) {
    return STANDARD_INPUT;
  }
  if (std::strcmp(name, "/dev/stdout") == 0) {
    return STANDARD_OUTPUT;
  }
  if (std::strcmp(name, "/dev/stderr") == 0) {
    return STANDARD_ERROR;
  }
  return -1;
}

// A handle does not tell its direction; one of the wrong direction fails at its first read or
// write.
int duplicate_descriptor(int descriptor) {
  HANDLE handle = handle_of(descriptor);
  if (handle == nullptr) {
    return -1;
  }
  HANDLE copy = nullptr;
  HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    set_errno_from_last_error();
    return -1;
  }
  // Binary whatever the standard descriptor's mode: the copy is what the data goes through.
  const int duplicate = descriptor_for(copy);
  if (duplicate >= 0) {
    windows_identity::number_as_original(duplicate, copy, descriptor, handle);
  }
  return duplicate;
}

// The identity of a name of a file (not a device or a named pipe, which are not opened to tell).
bool identity_of_name(const std::wstring& wide, file_identity& identity) {
  identity = {};
  // No access asked, only the file's information; directories open too (backup semantics).
  HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = errno_of(error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // A name of a file that leads to something else all the same (a link to a device): what this
  // handle is goes with it.
  const DWORD type = GetFileType(handle);
  const bool known = type != FILE_TYPE_DISK || identity_on_disk(handle, identity);
  if (type != FILE_TYPE_DISK) {
    identity = unopened(type == FILE_TYPE_PIPE ? file_kind::fifo : file_kind::other);
  }
  CloseHandle(handle);
  return known;
}

}  // namespace

bool take_utf8_arguments(int& argc, char**& argv) {
  // argv holds the ANSI code page's best-fit forms of the arguments; the wide ones are as typed.
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  wide_startup_information startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr ||
      count < 0) {
    errno = ENOMEM;
    return false;
  }
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  arguments.clear();
  for (int i = 0; i < count; ++i) {
    arguments.push_back(utf8_of(wide[i], std::wcslen(wide[i])));
  }
  pointers.clear();
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
  return true;
}

void ensure_standard_descriptors() {
  // The run-time keeps descriptors 0 to 2 for the standard handles even when there are none, so no
  // file opened later takes their numbers; a use of a missing one fails (handle_of).
}

void ignore_file_size_signal() {
  // There is no such signal: a write beyond a quota or a full disk fails with an error.
}

bool end_in_place(int descriptor, bool complete) {
  HANDLE handle = handle_of(descriptor);
  LARGE_INTEGER here{};
  if (handle == nullptr || SetFilePointerEx(handle, {}, &here, FILE_CURRENT) == 0) {
    set_errno_from_last_error();
    return false;
  }
  if (!complete && here.QuadPart == 0) {
    return true;
  }
  // Emptied: the end moves to the start.
  if ((!complete && SetFilePointerEx(handle, {}, nullptr, FILE_BEGIN) == 0) ||
      SetEndOfFile(handle) == 0) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

bool close_descriptor(int descriptor) {
  windows_identity::forget(descriptor);
  return _close(descriptor) == 0;
}

bool identity_of(int descriptor, file_identity& identity) {
  identity = {};
  HANDLE handle = handle_of(descriptor);
  if (handle == nullptr) {
    return false;
  }
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    set_errno_from_last_error();
    return false;
  }
  if (type == FILE_TYPE_DISK) {
    return identity_on_disk(handle, identity);
  }
  identity_of_object(descriptor, handle, type, identity);
  return true;
}

void widen_pipe(int /*descriptor*/, int /*size*/) {
  // A Windows pipe's buffer is set by whoever creates it, and a write waits for the reader anyway.
}

double monotonic_seconds() {
  LARGE_INTEGER now{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool write_all(int descriptor, const char* bytes, size_t size) {
  // Straight to the handle: the run-time's write takes a lock that the interrupted thread may hold,
  // and says "Invalid argument" for a pipe whose reader has gone.
  HANDLE handle = handle_of(descriptor);
  if (handle == nullptr) {
    return false;
  }
  // A file on disk is written under the interrupts' lock. The interrupt handler runs on a thread
  // of its own while this one goes on, and empties a file written in place through a handle that
  // shares this one's position: it waits for the write under way, and the next write waits for
  // ever, so that no byte lands in the emptied file. A pipe or a console, whose write may wait
  // for its reader, is written without the lock, so that Ctrl-C still ends a run stuck there.
  std::optional<interrupts_blocked> hold;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    hold.emplace();
  }
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (WriteFile(handle, bytes, chunk, &written, nullptr) == 0) {
      errno = errno_of_transfer(GetLastError());
      return false;
    }
    if (written == 0) {
      errno = EIO;  // no progress: a write of a positive size that takes nothing
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

ptrdiff_t read_some(int descriptor, void* into, size_t size) {
  HANDLE handle = handle_of(descriptor);
  if (handle == nullptr) {
    return -1;
  }
  DWORD got = 0;
  const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (ReadFile(handle, into, wanted, &got, nullptr) == 0) {
    const DWORD error = GetLastError();
    // A pipe whose writer has closed its end is at its end, as an empty pipe is elsewhere.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return 0;
    }
    errno = errno_of_transfer(error);
    return -1;
  }
  return static_cast<ptrdiff_t>(got);
}

bool bytes_left_in_file(int descriptor, uint64_t& bytes) {
  HANDLE handle = handle_of(descriptor);
  LARGE_INTEGER size{};
  LARGE_INTEGER offset{};
  const LARGE_INTEGER nowhere{};
  if (handle == nullptr || !is_regular_file(handle) || GetFileSizeEx(handle, &size) == 0 ||
      SetFilePointerEx(handle, nowhere, &offset, FILE_CURRENT) == 0) {
    return false;
  }
  bytes =
      size.QuadPart > offset.QuadPart ? static_cast<uint64_t>(size.QuadPart - offset.QuadPart) : 0;
  return true;
}

bool resolve_name(const char* name, resolved_name& resolved) {
  resolved = {};
  resolved.descriptor = inherited_descriptor(name);
  if (resolved.descriptor >= 0) {
    if (handle_of(resolved.descriptor) == nullptr) {
      return false;  // a standard handle that the caller did not give
    }
    identity_of(resolved.descriptor, resolved.identity);  // unknown: compared with nothing
    return true;
  }
  if (*name == '\0') {
    errno = ENOENT;
    return false;
  }
  resolved.leaf = name;
  std::wstring wide;
  if (!wide_name(name, wide)) {
    return false;
  }
  // A device (LPT1, NUL, COM9, lpt1.mln in any directory) or a named pipe is told by its name and
  // opened once, as it is, when its turn comes: opening it to look would be a first connection
  // to the pipe, or a device's side effect, and its file would be no temporary file's place.
  switch (windows_names::kind_of_name(wide)) {
    case windows_names::name_kind::named_pipe:
      resolved.identity = unopened(file_kind::fifo);
      return true;
    case windows_names::name_kind::device:
      resolved.identity = unopened(file_kind::other);
      return true;
    case windows_names::name_kind::file:
      break;
  }
  return identity_of_name(wide, resolved.identity);
}

void release_name(resolved_name& /*resolved*/) {}

// `no_wait` changes nothing: a pipe's client end never waits.
int open_name(const resolved_name& resolved, bool for_writing, bool /*no_wait*/) {
  if (resolved.descriptor >= 0) {
    return duplicate_descriptor(resolved.descriptor);
  }
  HANDLE handle = for_writing ? open_file(resolved.leaf.c_str(), GENERIC_WRITE, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL)
                              : open_file(resolved.leaf.c_str(), GENERIC_READ, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN);
  return handle == INVALID_HANDLE_VALUE ? -1 : descriptor_for(handle);
}

bool may_write(const resolved_name& resolved) {
  const char* const name = resolved.leaf.c_str();
  // The read-only attribute refuses writing to everyone, also to an administrator (and to root
  // under Wine, which keeps it as the Unix file's write bits).
  std::wstring wide;
  if (!wide_name(name, wide)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return false;
  }
  // Opened for writing without a byte written, which changes nothing and notifies no watcher: the
  // file's access list and another program's lock are asked too.
  HANDLE handle = open_file(name, FILE_WRITE_DATA, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(handle);
  return true;
}

int create_temporary(const resolved_name& target, char* name, size_t capacity) {
  std::wstring prefix;
  if (!temporary_prefix(target.leaf, prefix)) {
    return -1;
  }
  constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  uint64_t state = static_cast<uint64_t>(counter.QuadPart) ^
                   (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = prefix;
    for (size_t i = 0; i < RANDOM_LENGTH; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;  // a linear congruence
      candidate += static_cast<wchar_t>(LETTERS[(state >> 33) % (sizeof LETTERS - 1)]);
    }
    const std::string text = utf8_of(candidate.c_str(), candidate.size());
    if (text.size() + 1 > capacity) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::wstring wide;
    if (!wide_name(text.c_str(), wide)) {
      return -1;
    }
    // Created exclusively, not inherited by child processes. Others may read it, and it may be
    // removed while open: an interrupt arrives on another thread, with the descriptor in use.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      std::memcpy(name, text.c_str(), text.size() + 1);
      return descriptor_for(handle);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      std::wstring wide_directory;
      errno = error == ERROR_ACCESS_DENIED && wide_name(target.leaf.c_str(), wide_directory) &&
                      is_directory(wide_directory)
                  ? EISDIR
                  : errno_of(error);
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool rename_temporary(const char* name, const resolved_name& target,
                      const file_identity& /*input*/) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!wide_name(name, wide_from) || !wide_name(target.leaf.c_str(), wide_to)) {
    return false;
  }
  // Within one directory, so within one volume: the file is replaced in one step, never copied.
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED && is_directory(wide_to) ? EISDIR : errno_of(error);
    return false;
  }
  return true;
}

void remove_temporary(int /*directory*/, const char* name) {
  // Also while the file is open (it was opened with FILE_SHARE_DELETE): the name goes at once or,
  // on older systems, when the last handle closes, which the end of the process does. On the
  // interrupt's thread, which may allocate: the main thread is not stopped in the middle of it.
  std::wstring wide;
  if (wide_name(name, wide)) {
    DeleteFileW(wide.c_str());
  }
}

void read_attributes(int descriptor, file_attributes& attributes) {
  attributes = {};
  HANDLE handle = handle_of(descriptor);
  FILETIME access{};
  FILETIME write{};
  if (handle == nullptr || !is_regular_file(handle) ||
      GetFileTime(handle, nullptr, &access, &write) == 0) {
    return;
  }
  attributes.regular = true;
  attributes.access_time[0] = access.dwLowDateTime;
  attributes.access_time[1] = access.dwHighDateTime;
  attributes.modification_time[0] = write.dwLowDateTime;
  attributes.modification_time[1] = write.dwHighDateTime;
}

// Only the input's times: the read-only attribute copied over would refuse the next run's output.
void give_attributes(int to, const file_attributes& input, const file_attributes& /*replaced*/) {
  HANDLE target = handle_of(to);
  if (target == nullptr || !input.regular) {
    return;
  }
  const FILETIME access{static_cast<DWORD>(input.access_time[0]),
                        static_cast<DWORD>(input.access_time[1])};
  const FILETIME write{static_cast<DWORD>(input.modification_time[0]),
                       static_cast<DWORD>(input.modification_time[1])};
  SetFileTime(target, nullptr, &access, &write);
}

// Neither overlays nor loop devices, mount points nor directory attributes that refuse a rename
// are told here; NTFS permissions are the directory's, inherited by the new file.
bool same_storage(int /*first*/, int /*second*/) {
  return false;
}

int look_at(const resolved_name& /*resolved*/) {
  return -1;
}

int replacement_refused(const resolved_name& /*target*/) {
  return 0;
}

bool flush_to_disk(int descriptor) {
  HANDLE handle = handle_of(descriptor);
  if (handle != nullptr && FlushFileBuffers(handle) == 0) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

void give_access_list(int /*to*/, int /*input_descriptor*/, const file_attributes& /*input*/,
                      const resolved_name& /*target*/) {}

}  // namespace morlen::platform
