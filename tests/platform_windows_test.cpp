// SPDX-License-Identifier: MIT
// The Windows platform layer itself. The forms of a name: UTF-8 and UTF-16 both ways, strictly,
// and the \\?\ form of a long path (which wine, whose wide calls take long paths in any form,
// cannot show through the command). And a race: the console's interrupt handler runs on a thread
// of its own and takes the interrupts' lock before it empties a file written in place. A write to
// a file on disk must wait for that lock, so that no byte follows the emptying; a write to a pipe
// must not, or Ctrl-C could not end a run whose reader has stalled.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "platform.hpp"
#include "windows_errors.hpp"
#include "windows_identity.hpp"
#include "windows_names.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = morlen::platform;

namespace names = morlen::platform::windows_names;
namespace identity = morlen::platform::windows_identity;

using namespace std::chrono_literals;

TEST(WindowsNames, Utf8AndUtf16BothWays) {
  const struct {
    const char* what;
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"empty", "", L""},
      {"ASCII, separators", "a\\b/c:d", L"a\\b/c:d"},
      {"two bytes", "\xC3\xA9", L"\x00E9"},
      {"three bytes, fullwidth solidus", "\xEF\xBC\x8F", L"\xFF0F"},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", L"\x65E5\x672C"},
      {"a surrogate pair", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"the last code point", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring wide = L"stale";
    EXPECT_TRUE(names::utf16_of(c.utf8.c_str(), wide));
    EXPECT_TRUE(wide == c.utf16);
    EXPECT_EQ(names::utf8_of(c.utf16.data(), c.utf16.size()), c.utf8);
  }
}

// An unpaired surrogate has a UTF-8 form of its own (three bytes from ED), which the strict
// conversion refuses, as it refuses every other byte sequence that is no UTF-8.
TEST(WindowsNames, WhatIsNoUtf8IsRefused) {
  const struct {
    const char* what;
    std::wstring utf16;  // what the bytes come from, if anything
    std::string utf8;
  } cases[] = {
      {"a lone high surrogate", L"a\xD800", "a\xED\xA0\x80"},
      {"a lone low surrogate", L"\xDC00z", "\xED\xB0\x80z"},
      {"two high surrogates", L"\xD800\xD800", "\xED\xA0\x80\xED\xA0\x80"},
      {"a pair the wrong way round", L"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
      {"a lone continuation byte", L"", "a\x80"},
      {"an overlong slash", L"", "\xC0\xAF"},
      {"a sequence cut short", L"", "\xE6\x97"},
      {"beyond U+10FFFF", L"", "\xF4\x90\x80\x80"},
      {"a byte of Latin-1", L"", "caf\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.utf16.empty()) {
      EXPECT_EQ(names::utf8_of(c.utf16.data(), c.utf16.size()), c.utf8);
    }
    std::wstring wide;
    errno = 0;
    EXPECT_FALSE(names::utf16_of(c.utf8.c_str(), wide));
    EXPECT_EQ(errno, EILSEQ);
  }
}

// The \\?\ form from the full path's length on (relative to the current directory too), and only
// then: a shorter name, a device, a name already in that form are given as they are.
TEST(WindowsNames, WideNameTakesTheLongFormBeyondMaxPath) {
  const std::wstring directory = fs::current_path().wstring();
  ASSERT_LT(directory.size(), 200u);
  const std::wstring long_relative(MAX_PATH, L'r');
  const std::wstring long_absolute = directory + L"\\" + long_relative;
  const struct {
    std::wstring name;
    std::wstring expected;
  } cases[] = {
      {L"short", L"short"},
      {L"NUL", L"NUL"},
      {directory + L"\\short", directory + L"\\short"},
      {long_relative, names::long_path_form(long_absolute)},
      {long_absolute, names::long_path_form(long_absolute)},
      {L"sub\\..\\" + long_relative, names::long_path_form(long_absolute)},
      {L"\\\\?\\" + long_absolute, L"\\\\?\\" + long_absolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(names::utf8_of(c.name.data(), c.name.size()).substr(0, 60));
    std::wstring wide;
    EXPECT_TRUE(names::wide_name(names::utf8_of(c.name.data(), c.name.size()).c_str(), wide));
    EXPECT_TRUE(wide == c.expected) << names::utf8_of(wide.data(), wide.size());
  }
  std::wstring wide;
  EXPECT_FALSE(names::wide_name("\xC0\xAF", wide));
}

TEST(WindowsNames, LongPathForm) {
  const struct {
    std::wstring full;
    std::wstring expected;
  } cases[] = {
      {L"C:\\dir\\file", L"\\\\?\\C:\\dir\\file"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\server\\share\\file", L"\\\\?\\UNC\\server\\share\\file"},
      {L"\\\\?\\C:\\dir\\file", L"\\\\?\\C:\\dir\\file"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
      {L"relative\\file", L"relative\\file"},
      {L"C:relative", L"C:relative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(names::utf8_of(c.full.data(), c.full.size()));
    EXPECT_TRUE(names::long_path_form(c.full) == c.expected) << names::utf8_of(
        names::long_path_form(c.full).data(), names::long_path_form(c.full).size());
  }
}

// Devices and named pipes are told by their full path alone, in any case; everything else is a
// file, also in the device namespace when it has more than one component.
TEST(WindowsNames, DevicesAndNamedPipesByTheirFullPath) {
  using names::name_kind;
  const struct {
    std::wstring full;
    name_kind expected;
  } cases[] = {
      {L"\\\\.\\LPT1", name_kind::device},
      {L"\\\\.\\nul", name_kind::device},
      {L"\\\\.\\CONOUT$", name_kind::device},
      {L"\\\\?\\C:", name_kind::device},
      {L"\\\\.\\pipe\\x", name_kind::named_pipe},
      {L"\\\\?\\PIPE\\x", name_kind::named_pipe},
      {L"\\\\server\\pipe\\x", name_kind::named_pipe},
      {L"\\\\server\\pipes\\x", name_kind::file},
      {L"\\\\server\\share\\pipe\\x", name_kind::file},
      {L"\\\\?\\C:\\dir\\lpt1", name_kind::file},
      {L"\\\\.\\C:\\dir\\file", name_kind::file},
      {L"C:\\dir\\pipe\\x", name_kind::file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(names::utf8_of(c.full.data(), c.full.size()));
    EXPECT_EQ(names::kind_of_full_path(c.full), c.expected);
  }
}

// GetFullPathNameW gives a device's name in any directory and with any extension; the name is
// only looked at, never opened.
TEST(WindowsNames, DeviceNamesAnywhere) {
  using names::name_kind;
  const struct {
    std::wstring name;
    name_kind expected;
  } cases[] = {
      {L"LPT1", name_kind::device},
      {L"PRN", name_kind::device},
      {L"COM9", name_kind::device},
      {L"lpt1.mln", name_kind::device},
      {L"CON", name_kind::device},
      {L"NUL", name_kind::device},
      {L"AUX", name_kind::device},
      {L"sub\\nul", name_kind::device},
      {L"//./pipe/x", name_kind::named_pipe},
      {L"lpt10", name_kind::file},
      {L"com0.txt", name_kind::file},
      {L"file", name_kind::file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(names::utf8_of(c.name.data(), c.name.size()));
    EXPECT_EQ(names::kind_of_name(c.name), c.expected);
  }
}

// Two handles of one object get one number, by the system's comparison or because one is a copy
// of the other; two objects, two numbers; a descriptor closed gives its number to nothing else,
// whatever handle value comes back.
TEST(WindowsIdentity, OneNumberPerObject) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  HANDLE other_read = nullptr;
  HANDLE other_write = nullptr;
  ASSERT_NE(CreatePipe(&read_end, &write_end, nullptr, 0), 0);
  ASSERT_NE(CreatePipe(&other_read, &other_write, nullptr, 0), 0);
  HANDLE copy = nullptr;
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), write_end, GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS),
            0);
  const auto compare = identity::system_comparison();
  ASSERT_NE(compare, nullptr) << "no CompareObjectHandles here";
  // Descriptor numbers of the test's own, far from any the run-time gives.
  uint64_t first = 0;
  uint64_t again = 0;
  uint64_t of_copy = 0;
  uint64_t other = 0;
  EXPECT_TRUE(identity::number_of(1001, write_end, first));
  EXPECT_TRUE(identity::number_of(1001, write_end, again));
  EXPECT_TRUE(identity::number_of(1002, copy, of_copy));
  EXPECT_TRUE(identity::number_of(1003, other_write, other));
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, of_copy);
  EXPECT_NE(first, other);
  // The descriptor closed, its number stays with its object, never with the next handle.
  identity::forget(1001);
  identity::forget(1002);
  uint64_t reused = 0;
  EXPECT_TRUE(identity::number_of(1001, other_read, reused));
  EXPECT_NE(reused, first);
  EXPECT_NE(reused, other);
  // Without a comparison: a copy is known to be its original, anything else is a new number, and
  // nothing is told apart.
  uint64_t unknown = 0;
  uint64_t original = 0;
  uint64_t copied = 0;
  EXPECT_FALSE(identity::number_of(1004, read_end, unknown, nullptr));
  identity::number_as_original(1005, copy, 1003, other_write);
  EXPECT_TRUE(identity::number_of(1003, other_write, original));
  EXPECT_FALSE(identity::number_of(1005, copy, copied, nullptr));
  EXPECT_EQ(original, other);
  EXPECT_EQ(copied, other);
  EXPECT_NE(unknown, first);
  for (const int descriptor : {1001, 1003, 1004, 1005}) {
    identity::forget(descriptor);
  }
  for (HANDLE handle : {read_end, write_end, other_read, other_write, copy}) {
    CloseHandle(handle);
  }
}

// The Win32 errors a name or a handle meets, as the errno whose message reads right.
TEST(WindowsErrors, AsErrnoValues) {
  const struct {
    DWORD error;
    int expected;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_INVALID_NAME, EINVAL},   {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_PIPE_BUSY, EBUSY},       {ERROR_BAD_DEV_TYPE, ENODEV},
      {ERROR_ACCESS_DENIED, EACCES},  {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_BROKEN_PIPE, EPIPE},     {ERROR_PIPE_NOT_CONNECTED, EPIPE},
      {ERROR_DISK_FULL, ENOSPC},      {ERROR_INVALID_HANDLE, EBADF},
      {ERROR_GEN_FAILURE, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(morlen::platform::windows_errors::errno_of(c.error), c.expected);
  }
  EXPECT_EQ(morlen::platform::windows_errors::errno_of_transfer(ERROR_ACCESS_DENIED), EBADF);
}

// A descriptor closed behind the table's back and taken again: the handle it held before, whose
// value comes back for the next object opened, is never compared again.
TEST(WindowsIdentity, AStaleHandleIsNeverCompared) {
  HANDLE gone_read = nullptr;
  HANDLE gone_write = nullptr;
  HANDLE other_read = nullptr;
  HANDLE other_write = nullptr;
  ASSERT_NE(CreatePipe(&gone_read, &gone_write, nullptr, 0), 0);
  ASSERT_NE(CreatePipe(&other_read, &other_write, nullptr, 0), 0);
  uint64_t gone = 0;
  ASSERT_TRUE(identity::number_of(2001, gone_write, gone));
  const HANDLE old_value = gone_write;
  CloseHandle(gone_write);
  HANDLE next_read = nullptr;
  HANDLE next_write = nullptr;
  ASSERT_NE(CreatePipe(&next_read, &next_write, nullptr, 0), 0);
  const HANDLE reused = next_read == old_value ? next_read : next_write;
  uint64_t taken_again = 0;
  uint64_t of_reused = 0;
  EXPECT_TRUE(identity::number_of(2001, other_write, taken_again));
  EXPECT_TRUE(identity::number_of(2002, reused, of_reused));
  EXPECT_NE(of_reused, gone);
  EXPECT_NE(of_reused, taken_again);
  identity::forget(2001);
  identity::forget(2002);
  for (HANDLE handle : {gone_read, other_read, other_write, next_read, next_write}) {
    CloseHandle(handle);
  }
  if (reused != old_value) {
    GTEST_SKIP() << "the closed handle's value did not come back: nothing to reuse here";
  }
}

// A descriptor to write to, and how to read back what reached it.
struct sink {
  int descriptor = -1;
  HANDLE pipe_read = nullptr;  // the pipe's other end, if it is a pipe
};

TEST(WindowsPlatform, DiskWritesWaitForTheInterruptsLockAndPipeWritesDoNot) {
  const fs::path file =
      fs::current_path() / ("platform_test_" + std::to_string(GetCurrentProcessId()) + ".out");
  std::ofstream(file, std::ios::binary) << "";
  for (const bool on_disk : {true, false}) {
    SCOPED_TRACE(on_disk ? "a file on disk" : "a pipe");
    sink to;
    HANDLE write_end = nullptr;
    if (on_disk) {
      platform::resolved_name resolved;
      ASSERT_TRUE(platform::resolve_name(file.string().c_str(), resolved));
      to.descriptor = platform::open_name(resolved, true, true);
      platform::release_name(resolved);
    } else {
      ASSERT_NE(CreatePipe(&to.pipe_read, &write_end, nullptr, 1 << 16), 0);
      to.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), 0);
    }
    ASSERT_GE(to.descriptor, 0);
    std::optional<platform::interrupts_blocked> held;
    held.emplace();  // as the interrupt handler holds it while it empties the file
    std::future<bool> write = std::async(
        std::launch::async, [&to] { return platform::write_all(to.descriptor, "abc", 3); });
    const bool finished_while_held =
        write.wait_for(on_disk ? 300ms : 3s) == std::future_status::ready;
    held.reset();
    EXPECT_EQ(finished_while_held, !on_disk);
    EXPECT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(write.get());
    EXPECT_TRUE(platform::close_descriptor(to.descriptor));
    if (to.pipe_read != nullptr) {
      char got[3] = {};
      DWORD size = 0;
      EXPECT_NE(ReadFile(to.pipe_read, got, sizeof got, &size, nullptr), 0);
      EXPECT_EQ(std::string(got, size), "abc");
      CloseHandle(to.pipe_read);
    }
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
  in.close();
  fs::remove(file);
}

}  // namespace
