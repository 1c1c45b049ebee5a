// SPDX-License-Identifier: MIT
// The command's calls into Windows (mingw-w64). Descriptors are the C run-time's, each over a
// Win32 handle, always in binary mode: the data is never translated. The messages on standard
// output and error keep the run-time's text mode, as every Windows console program's do.
//
// Names are UTF-8 in the command and UTF-16 in Windows: they are converted here, at every call,
// and only the wide (...W) calls are used. The ANSI calls would pass names through the code page,
// whose best-fit mapping makes other names of the ones it cannot hold (a fullwidth solidus
// becomes a directory separator).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform.hpp"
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

namespace {

// Whether `wide` starts with `prefix`.
bool starts_with(const std::wstring& wide, const wchar_t* prefix) {
  return wide.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

namespace windows_names {

bool utf16_of(const char* text, std::wstring& wide) {
  wide.clear();
  const size_t length = std::strlen(text);
  if (length == 0) {
    return true;
  }
  if (length > INT32_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int size = static_cast<int>(length);
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, nullptr, 0);
  if (units <= 0) {
    errno = EILSEQ;
    return false;
  }
  wide.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, wide.data(), units);
  return true;
}

std::string utf8_of(const wchar_t* wide, size_t units) {
  std::string text;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = wide[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(wide[i + 1]) - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

std::wstring long_path_form(const std::wstring& full) {
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
    return full;  // already in a form that Windows takes as it is
  }
  if (starts_with(full, L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  }
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    return L"\\\\?\\" + full;  // C:\...
  }
  return full;
}

bool wide_name(const char* name, std::wstring& wide) {
  if (!utf16_of(name, wide)) {
    return false;
  }
  if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) {
    return true;
  }
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed < MAX_PATH) {
    return true;  // as before: the plain form serves (or the name fails there as it would anyway)
  }
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return true;
  }
  full.resize(length);
  wide = long_path_form(full);
  return true;
}

}  // namespace windows_names

namespace {

using windows_names::utf16_of;
using windows_names::utf8_of;
using windows_names::wide_name;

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
    case ERROR_PIPE_NOT_CONNECTED:  // wine's word for a Unix pipe without a reader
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

// For a read or a write: a handle that cannot go that way (opened for the other direction, or
// what wine gives for a closed Unix descriptor, which refuses every call) is a bad descriptor,
// as elsewhere.
int errno_of_transfer(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ? EBADF : errno_of(error);
}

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
HANDLE open_name(const char* name, DWORD access, DWORD disposition, DWORD flags) {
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

// Holds the interrupts back while it lives, if `held`.
class writing_held {
 public:
  explicit writing_held(bool held) : held_(held) {
    if (held_) {
      EnterCriticalSection(&interrupts.section);
    }
  }
  ~writing_held() {
    if (held_) {
      const int saved_errno = errno;
      LeaveCriticalSection(&interrupts.section);
      errno = saved_errno;
    }
  }
  writing_held(const writing_held&) = delete;
  writing_held& operator=(const writing_held&) = delete;

 private:
  bool held_;
};

constexpr size_t LONGEST_NAME = 255;  // of one path component, on NTFS and FAT alike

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

bool print(FILE* stream, const std::string& text) {
  HANDLE handle = handle_of(_fileno(stream));
  DWORD mode = 0;
  if (handle == nullptr || GetConsoleMode(handle, &mode) == 0) {
    // A file or a pipe: the UTF-8 bytes, through the stream's text mode.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  }
  // A console shows the code page's characters alone unless it is given UTF-16. Bytes that are no
  // UTF-8 become U+FFFD there, which is only what is shown.
  if (std::fflush(stream) != 0) {
    return false;
  }
  std::wstring wide;
  if (!text.empty()) {
    const int size = static_cast<int>(text.size());
    wide.resize(
        static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  }
  const wchar_t* rest = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    if (WriteConsoleW(handle, rest, chunk, &written, nullptr) == 0 || written == 0) {
      set_errno_from_last_error();
      return false;
    }
    rest += written;
    left -= written;
  }
  return true;
}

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
  HANDLE handle = open_name(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  return handle == INVALID_HANDLE_VALUE ? -1 : descriptor_for(handle);
}

int open_for_writing(const char* name, bool /*no_wait: a pipe's client end never waits*/) {
  HANDLE handle = open_name(name, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  return handle == INVALID_HANDLE_VALUE ? -1 : descriptor_for(handle);
}

bool may_write(const char* name) {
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
  HANDLE handle = open_name(name, FILE_WRITE_DATA, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(handle);
  return true;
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
  if (!complete) {
    return truncate_to_zero(descriptor);
  }
  if (SetEndOfFile(handle) == 0) {
    set_errno_from_last_error();
    return false;
  }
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
  std::wstring wide;
  if (!wide_name(name, wide)) {
    return false;
  }
  // No access asked, only the file's information; directories open too (backup semantics).
  HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = errno_of(error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  const bool known = identity_of_handle(handle, reinterpret_cast<uintptr_t>(handle), identity);
  CloseHandle(handle);
  return known;
}

int create_temporary(const std::string& target, char* name, size_t capacity) {
  // Made in UTF-16, where the length of a component is counted.
  std::wstring wide_target;
  if (!utf16_of(target.c_str(), wide_target)) {
    return -1;
  }
  const size_t separator = wide_target.find_last_of(L"/\\:");
  if (separator == wide_target.size() - 1) {
    errno = EISDIR;  // a new file cannot have that name
    return -1;
  }
  const std::wstring directory =
      separator == std::wstring::npos ? L"" : wide_target.substr(0, separator + 1);
  std::wstring base =
      separator == std::wstring::npos ? wide_target : wide_target.substr(separator + 1);
  constexpr wchar_t SUFFIX[] = L".morlen-";
  constexpr size_t RANDOM_LENGTH = 6;
  constexpr size_t LONGEST_BASE = LONGEST_NAME - 1 - (std::size(SUFFIX) - 1) - RANDOM_LENGTH;
  if (base.size() > LONGEST_BASE) {
    // Not between the two halves of a surrogate pair.
    const bool splits_pair = base[LONGEST_BASE] >= 0xDC00 && base[LONGEST_BASE] <= 0xDFFF;
    base.resize(splits_pair ? LONGEST_BASE - 1 : LONGEST_BASE);
  }
  const std::wstring prefix = directory + L"." + base + SUFFIX;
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
      errno = error == ERROR_ACCESS_DENIED && wide_name(target.c_str(), wide_directory) &&
                      is_directory(wide_directory)
                  ? EISDIR
                  : errno_of(error);
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool rename_file(const char* from, const char* to) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!wide_name(from, wide_from) || !wide_name(to, wide_to)) {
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

void remove_file(const char* name) {
  // Also while the file is open (it was opened with FILE_SHARE_DELETE): the name goes at once or,
  // on older systems, when the last handle closes, which the end of the process does. On the
  // interrupt's thread, which may allocate: the main thread is not stopped in the middle of it.
  std::wstring wide;
  if (wide_name(name, wide)) {
    DeleteFileW(wide.c_str());
  }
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
  // A file on disk is written under the interrupts' lock. The interrupt handler runs on a thread
  // of its own while this one goes on, and empties a file written in place through a handle that
  // shares this one's position: it waits for the write under way, and the next write waits for
  // ever, so that no byte lands in the emptied file. A pipe or a console, whose write may wait
  // for its reader, is written without the lock, so that Ctrl-C still ends a run stuck there.
  const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  const writing_held hold(on_disk);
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

// The interface by resolved names, over the calls by name above: Windows has no directory
// descriptors, so `directory` stays -1 and `leaf` is the whole name.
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
  return identity_of_name(name, resolved.identity);
}

void release_name(resolved_name& /*resolved*/) {}

int open_name(const resolved_name& resolved, bool for_writing, bool no_wait) {
  if (resolved.descriptor >= 0) {
    return duplicate_descriptor(resolved.descriptor, for_writing);
  }
  return for_writing ? open_for_writing(resolved.leaf.c_str(), no_wait)
                     : open_for_reading(resolved.leaf.c_str());
}

bool may_write(const resolved_name& resolved) {
  return may_write(resolved.leaf.c_str());
}

int create_temporary(const resolved_name& target, char* name, size_t capacity) {
  return create_temporary(target.leaf, name, capacity);
}

bool rename_temporary(const char* name, const resolved_name& target,
                      const file_identity& /*input*/) {
  return rename_file(name, target.leaf.c_str());
}

void remove_temporary(int /*directory*/, const char* name) {
  remove_file(name);
}

void read_attributes(int descriptor, file_attributes& attributes) {
  attributes = {};
  HANDLE handle = handle_of(descriptor);
  file_identity identity;
  FILETIME access{};
  FILETIME write{};
  if (handle == nullptr || !identity_of_handle(handle, 0, identity) ||
      identity.kind != file_kind::regular || GetFileTime(handle, nullptr, &access, &write) == 0) {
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

}  // namespace morlen::platform
