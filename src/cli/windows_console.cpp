// SPDX-License-Identifier: MIT
// The console: messages given to it in UTF-16, the terminal's questions. A file or a pipe gets the
// UTF-8 bytes, through the stream's text mode (CR LF), as every Windows console program's
// messages go.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform.hpp"
#include "windows_errors.hpp"
#include "windows_handles.hpp"

namespace morlen::platform {

using windows_handles::handle_of;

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
      windows_errors::set_errno_from_last_error();
      return false;
    }
    rest += written;
    left -= written;
  }
  return true;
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

}  // namespace morlen::platform
