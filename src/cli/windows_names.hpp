// SPDX-License-Identifier: MIT
// The forms of a name on Windows, for platform_windows.cpp and its tests: UTF-8 in the command,
// UTF-16 in the wide calls, and the \\?\ form of a long path.
#pragma once

#include <cstddef>
#include <string>

namespace morlen::platform::windows_names {

// UTF-8 to UTF-16, strictly: bytes that are no UTF-8 (among them the form that utf8_of gives an
// unpaired surrogate) fail with EILSEQ instead of becoming another name.
bool utf16_of(const char* text, std::wstring& wide);

// UTF-16 to UTF-8. A name on Windows may hold an unpaired surrogate, which UTF-8 cannot: it is
// encoded as if it were a code point (three bytes from ED), a form that utf16_of refuses, so such
// a name is reported and never opened, and never turns into another name.
std::string utf8_of(const wchar_t* wide, size_t units);

// The \\?\ form of a full path (C:\... or \\server\share\...), which the wide calls take beyond
// MAX_PATH characters; a path in another form as it is.
std::wstring long_path_form(const std::wstring& full);

// The name that the wide calls take for `name`: the same name in UTF-16 or, when its full path is
// too long for the plain form (MAX_PATH), that full path in the \\?\ form, which has no such
// limit and, unlike the application manifest's longPathAware, needs no setting of the system's.
// False with errno set when the name is no UTF-8.
bool wide_name(const char* name, std::wstring& wide);

enum class name_kind { file, device, named_pipe };

// What a full path names: a named pipe (\\.\pipe\X, \\?\pipe\X, \\server\pipe\X), a device
// (\\.\ or \\?\ and one component: \\.\LPT1, \\.\NUL, \\.\C:), else a file, in any case.
name_kind kind_of_full_path(const std::wstring& full);

// What a name in the wide calls' form names, by its full path: GetFullPathNameW gives a device's
// name in any directory, with any extension (C:\dir\lpt1.mln is \\.\lpt1), in the device form.
name_kind kind_of_name(const std::wstring& wide);

}  // namespace morlen::platform::windows_names
