// SPDX-License-Identifier: MIT
// The command's calls into Windows (mingw-w64). Descriptors are the C run-time's, each over a
// Win32 handle, always in binary mode: the data is never translated. The messages on standard
// output and error keep the run-time's text mode, as every Windows console program's do.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform.hpp"

namespace morlen::platform {

namespace {

// The errno that the C run-time would give for a Win32 error, for the few that a file name or a
// handle can meet here; the messages then read as on the other platforms.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

void set_errno_from_last_error() {
  errno = errno_of(GetLastError());
}

bool is_directory(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A refused open of a directory says so, as it does elsewhere.
void set_errno_after_open(const char* name) {
  const DWORD error = GetLastError();
  errno = error == ERROR_ACCESS_DENIED && is_directory(name) ? EISDIR : errno_of(error);
}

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

// Pipes and character devices have no file index. A copy of a standard handle is the standard
// handle's file, so that `morlen c in /dev/stdout | ...` sees its output as standard output;
// any two other handles are different files.
std::map<int, uintptr_t>& copied_from() {
  static std::map<int, uintptr_t> origins;
  return origins;
}

bool identity_of_handle(HANDLE handle, uintptr_t origin, file_identity& identity) {
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    set_errno_from_last_error();
    return false;
  }
  if (type == FILE_TYPE_DISK) {
    // The volume's serial number and the file's index: the same pair is the same file, on NTFS,
    // FAT and network drives alike (the index is the server's file id there). The file id asks
    // for no access right, so it also works for a handle opened for writing alone; the older call
    // wants to read the attributes, and serves where the file id is not offered (before Windows
    // 8). A 128-bit ReFS id is folded; its NTFS form has the index in the low half and zero above.
    FILE_ID_INFO id{};
    FILE_STANDARD_INFO standard{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0 &&
        GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != 0) {
      uint64_t low = 0;
      uint64_t high = 0;
      std::memcpy(&low, id.FileId.Identifier, sizeof low);
      std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
      identity.device = id.VolumeSerialNumber & 0xFFFFFFFFu;  // as the older call gives it
      identity.inode = low ^ high;
      identity.kind = standard.Directory != 0 ? file_kind::directory : file_kind::regular;
      return true;
    }
    if (GetFileInformationByHandle(handle, &information) == 0) {
      set_errno_from_last_error();
      return false;
    }
    identity.device = information.dwVolumeSerialNumber;
    identity.inode =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? file_kind::directory
                        : file_kind::regular;
    return true;
  }
  identity.device = UINT64_MAX;  // no volume has it: never the same as a file on disk
  identity.inode = origin;
  identity.kind = type == FILE_TYPE_PIPE ? file_kind::fifo : file_kind::other;
  return true;
}

// The interrupts: Ctrl-C, Ctrl-Break and the closing of the console window arrive on a thread of
// their own. The handler and the few steps that must not be cut short take one lock, which the
// handler never gives back: the process ends inside it.
struct interrupt_lock {
  CRITICAL_SECTION section;
  interrupt_lock() { InitializeCriticalSection(&section); }
};
interrupt_lock interrupts;
void (*interrupt_handler)(int signal_number) = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal_number = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
      signal_number = SIGTERM;
      break;
    default:
      return FALSE;  // log-off and shut-down reach services only
  }
  EnterCriticalSection(&interrupts.section);
  interrupt_handler(signal_number);
  return TRUE;  // not reached: the handler ends the process
}

constexpr size_t LONGEST_NAME = 255;  // of one path component, on NTFS and FAT alike

}  // namespace

void ensure_standard_descriptors() {
  // The run-time keeps descriptors 0 to 2 for the standard handles even when there are none, so no
  // file opened later takes their numbers; a use of a missing one fails (handle_of).
}

void ignore_file_size_signal() {
  // There is no such signal: a write beyond a quota or a full disk fails with an error.
}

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
int duplicate_descriptor(int descriptor, bool /*for_writing*/) {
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
    copied_from()[duplicate] = reinterpret_cast<uintptr_t>(handle);
  }
  return duplicate;
}

int open_for_reading(const char* name) {
  HANDLE handle =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_after_open(name);
    return -1;
  }
  return descriptor_for(handle);
}

int open_for_writing(const char* name, bool /*no_wait: a pipe's client end never waits*/) {
  HANDLE handle =
      CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_after_open(name);
    return -1;
  }
  return descriptor_for(handle);
}

bool may_write(const char* name) {
  // The read-only attribute refuses writing to everyone, also to an administrator (and to root
  // under Wine, which keeps it as the Unix file's write bits).
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return false;
  }
  // Opened for writing without a byte written, which changes nothing and notifies no watcher: the
  // file's access list and another program's lock are asked too.
  HANDLE handle =
      CreateFileA(name, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_after_open(name);
    return false;
  }
  CloseHandle(handle);
  return true;
}

bool truncate_to_zero(int descriptor) {
  HANDLE handle = handle_of(descriptor);
  if (handle == nullptr) {
    return false;
  }
  LARGE_INTEGER start{};
  if (SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(handle) == 0) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

bool close_descriptor(int descriptor) {
  copied_from().erase(descriptor);
  return _close(descriptor) == 0;
}

bool identity_of(int descriptor, file_identity& identity) {
  HANDLE handle = handle_of(descriptor);
  if (handle == nullptr) {
    return false;
  }
  const auto copied = copied_from().find(descriptor);
  const uintptr_t origin =
      copied != copied_from().end() ? copied->second : reinterpret_cast<uintptr_t>(handle);
  return identity_of_handle(handle, origin, identity);
}

bool identity_of_name(const char* name, file_identity& identity) {
  identity = {};
  // No access asked, only the file's information; directories open too (backup semantics).
  HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = errno_of(error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  const bool known = identity_of_handle(handle, reinterpret_cast<uintptr_t>(handle), identity);
  CloseHandle(handle);
  return known;
}

uint64_t regular_file_size(int descriptor) {
  file_identity identity;
  LARGE_INTEGER size{};
  HANDLE handle = handle_of(descriptor);
  return handle != nullptr && identity_of_handle(handle, 0, identity) &&
                 identity.kind == file_kind::regular && GetFileSizeEx(handle, &size) != 0
             ? static_cast<uint64_t>(size.QuadPart)
             : 0;
}

std::string resolve_links(const char* name) {
  // The name itself: a symbolic link on Windows needs a privilege to make and is rare, and the
  // rename replaces the link with the file.
  return name;
}

int create_temporary(const std::string& target, char* name, size_t capacity) {
  const size_t separator = target.find_last_of("/\\:");
  if (separator == target.size() - 1) {
    errno = EISDIR;  // a new file cannot have that name
    return -1;
  }
  const std::string directory =
      separator == std::string::npos ? "" : target.substr(0, separator + 1);
  std::string base = separator == std::string::npos ? target : target.substr(separator + 1);
  constexpr char SUFFIX[] = ".morlen-";
  constexpr size_t RANDOM_LENGTH = 6;
  constexpr size_t LONGEST_BASE = LONGEST_NAME - 1 - (sizeof SUFFIX - 1) - RANDOM_LENGTH;
  if (base.size() > LONGEST_BASE) {
    base.resize(LONGEST_BASE);
  }
  const std::string prefix = directory + "." + base + SUFFIX;
  if (prefix.size() + RANDOM_LENGTH + 1 > capacity) {
    errno = ENAMETOOLONG;
    return -1;
  }
  constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  uint64_t state = static_cast<uint64_t>(counter.QuadPart) ^
                   (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix;
    for (size_t i = 0; i < RANDOM_LENGTH; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;  // a linear congruence
      candidate += LETTERS[(state >> 33) % (sizeof LETTERS - 1)];
    }
    // Created exclusively, not inherited by child processes. Others may read it, and it may be
    // removed while open: an interrupt arrives on another thread, with the descriptor in use.
    HANDLE handle =
        CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      std::memcpy(name, candidate.c_str(), candidate.size() + 1);
      return descriptor_for(handle);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno =
          error == ERROR_ACCESS_DENIED && is_directory(target.c_str()) ? EISDIR : errno_of(error);
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool rename_file(const char* from, const char* to) {
  // Within one directory, so within one volume: the file is replaced in one step, never copied.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) == 0) {
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED && is_directory(to) ? EISDIR : errno_of(error);
    return false;
  }
  return true;
}

void remove_file(const char* name) {
  // Also while the file is open (it was opened with FILE_SHARE_DELETE): the name goes at once or,
  // on older systems, when the last handle closes, which the end of the process does.
  DeleteFileA(name);
}

void copy_attributes(int from, int to) {
  HANDLE source = handle_of(from);
  HANDLE target = handle_of(to);
  file_identity identity;
  FILETIME access{};
  FILETIME write{};
  if (source == nullptr || target == nullptr || !identity_of_handle(source, 0, identity) ||
      identity.kind != file_kind::regular || GetFileTime(source, nullptr, &access, &write) == 0) {
    return;
  }
  SetFileTime(target, nullptr, &access, &write);
}

void widen_pipe(int /*descriptor*/, int /*size*/) {
  // A Windows pipe's buffer is set by whoever creates it, and a write waits for the reader anyway.
}

void catch_interrupts(void (*handler)(int signal_number)) {
  interrupt_handler = handler;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void die_of(int /*signal_number*/) {
  // What a console program ends with when Ctrl-C or Ctrl-Break ends it. At once, on the handler's
  // thread: no exit processing flushes the output stream, as with a signal elsewhere.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

interrupts_blocked::interrupts_blocked() : saved_mask_{} {
  EnterCriticalSection(&interrupts.section);
}

interrupts_blocked::~interrupts_blocked() {
  const int saved_errno = errno;
  LeaveCriticalSection(&interrupts.section);
  errno = saved_errno;
}

bool is_terminal(int descriptor) {
  // A console, not any character device: the run-time's isatty also says yes for NUL.
  HANDLE handle = handle_of(descriptor);
  DWORD mode = 0;
  return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

bool terminal_takes_escapes(int descriptor) {
  HANDLE handle = handle_of(descriptor);
  DWORD mode = 0;
  if (handle == nullptr || GetConsoleMode(handle, &mode) == 0) {
    return false;
  }
  // Windows 10 and later interpret them once asked to; an older console cannot.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

unsigned terminal_columns(int descriptor) {
  HANDLE handle = handle_of(descriptor);
  CONSOLE_SCREEN_BUFFER_INFO information{};
  if (handle == nullptr || GetConsoleScreenBufferInfo(handle, &information) == 0) {
    return 0;
  }
  return static_cast<unsigned>(information.srWindow.Right - information.srWindow.Left + 1);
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
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (WriteFile(handle, bytes, chunk, &written, nullptr) == 0) {
      set_errno_from_last_error();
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
    errno = errno_of(error);
    return -1;
  }
  return static_cast<ptrdiff_t>(got);
}

bool bytes_left_in_file(int descriptor, uint64_t& bytes) {
  HANDLE handle = handle_of(descriptor);
  file_identity identity;
  LARGE_INTEGER size{};
  LARGE_INTEGER offset{};
  const LARGE_INTEGER nowhere{};
  if (handle == nullptr || !identity_of_handle(handle, 0, identity) ||
      identity.kind != file_kind::regular || GetFileSizeEx(handle, &size) == 0 ||
      SetFilePointerEx(handle, nowhere, &offset, FILE_CURRENT) == 0) {
    return false;
  }
  bytes =
      size.QuadPart > offset.QuadPart ? static_cast<uint64_t>(size.QuadPart - offset.QuadPart) : 0;
  return true;
}

}  // namespace morlen::platform
