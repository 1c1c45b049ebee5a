// SPDX-License-Identifier: MIT
#include "windows_names.hpp"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace morlen::platform::windows_names {

namespace {

// Whether `wide` starts with `prefix`.
bool starts_with(const std::wstring& wide, const wchar_t* prefix) {
  return wide.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

// Converts in two passes: the first call only measures, the second writes into a string of exactly
// that size. `wide` is cleared first, so it is left empty on failure.
bool utf16_of(const char* text, std::wstring& wide) {
  wide.clear();
  const size_t length = std::strlen(text);
  // MultiByteToWideChar rejects a size of 0, so without this return an empty name would end as
  // EILSEQ.
  if (length == 0) {
    return true;
  }
  if (length > INT32_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int size = static_cast<int>(length);
  // Passing the size instead of -1 keeps the terminator out of the count, so `units` is the
  // string's exact length.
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
    // The test of i + 1 keeps the look-ahead inside `units`. The pair D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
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
      // An unpaired surrogate also lands here: D800 becomes ED A0 80.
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
  // Must come before the share test, since these prefixes also start with two backslashes:
  // \\?\C:\x would otherwise become \\?\UNC\?\C:\x.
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
  // With no buffer the call returns the size including the terminator, so a full path of 259
  // characters already takes the long form. A failure returns 0 and leaves here too.
  if (needed < MAX_PATH) {
    return true;  // the plain form serves (or the name fails there as it would anyway)
  }
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // A result of `needed` or more means that the path outgrew the buffer between the calls; `wide`
  // then keeps the plain form.
  if (length == 0 || length >= needed) {
    return true;
  }
  full.resize(length);
  wide = long_path_form(full);
  return true;
}

name_kind kind_of_full_path(const std::wstring& full) {
  std::wstring lower = full;
  for (wchar_t& c : lower) {
    c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  }
  // Tested before the device rule, whose search would find the backslash after "pipe" and answer
  // file.
  if (starts_with(lower, L"\\\\.\\pipe\\") || starts_with(lower, L"\\\\?\\pipe\\")) {
    return name_kind::named_pipe;
  }
  if (starts_with(lower, L"\\\\.\\") || starts_with(lower, L"\\\\?\\")) {
    // Searching from 4 skips the prefix: \\.\lpt1 has no further backslash and is a device,
    // \\.\c:\x is a file.
    return lower.find(L'\\', 4) == std::wstring::npos ? name_kind::device : name_kind::file;
  }
  if (starts_with(lower, L"\\\\")) {
    const size_t server_end = lower.find(L'\\', 2);
    if (server_end != std::wstring::npos && lower.compare(server_end, 6, L"\\pipe\\") == 0) {
      return name_kind::named_pipe;
    }
  }
  return name_kind::file;
}

name_kind kind_of_name(const std::wstring& wide) {
  if (wide.empty()) {
    return name_kind::file;
  }
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  const DWORD length =
      needed == 0 ? 0 : GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return name_kind::file;  // no full path: opened as a file, and failing there if it must
  }
  // Drops the terminator's slot, so that the comparisons see the path alone.
  full.resize(length);
  return kind_of_full_path(full);
}

}  // namespace morlen::platform::windows_names
