// SPDX-License-Identifier: MIT
// The command-line tests' fixture on Windows: morlen started with CreateProcess, its standard
// handles given explicitly (files or pipes), its exit code read back. Included by cli_support.hpp.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace cli_support {

// UTF-8 (the tests' names) as UTF-16, as the wide calls take it.
inline std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(units));
  return out;
}

// A path's name in UTF-8, as the command prints it.
inline std::string utf8(const fs::path& path) {
  const std::u8string name = path.u8string();
  return {reinterpret_cast<const char*>(name.data()), name.size()};
}

// One argument as the C run-time of the child splits its command line back into argv.
inline std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// A handle that a child may inherit; closed by the destructor.
class owned_handle {
 public:
  owned_handle() = default;
  explicit owned_handle(HANDLE handle) : handle_(handle) {}
  owned_handle(owned_handle&& other) noexcept : handle_(other.release()) {}
  owned_handle& operator=(owned_handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;
  ~owned_handle() { reset(nullptr); }

  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE const handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A file opened for the child: reading an existing one, or writing a new one.
inline owned_handle inheritable_file(const std::string& name, bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return owned_handle(CreateFileA(name.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                  for_writing ? CREATE_ALWAYS : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A pipe whose ends are not inherited; one end is made inheritable just for the child that takes
// it.
struct pipe_ends {
  owned_handle read;
  owned_handle write;
};
inline pipe_ends make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  CreatePipe(&read, &write, nullptr, 1 << 16);
  return {owned_handle(read), owned_handle(write)};
}

// The exit code of a process, or -1 after killing one that ran longer than `seconds`, so that a
// run that hangs fails its test instead of hanging it.
inline int wait_for(HANDLE process, DWORD milliseconds = 120000) {
  if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

// What STATUS_CONTROL_C_EXIT (0xC000013A) reads as in an int: how a console program ends on Ctrl-C.
inline const int CONTROL_C_EXIT_CODE = static_cast<int>(0xC000013Au);

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { dir = cli_support::fresh_test_directory("morlen_cli_"); }
  void TearDown() override {
    std::error_code ignored;
    for (fs::recursive_directory_iterator entry(dir, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    ignored.clear();
    fs::remove_all(dir, ignored);
  }

  // Standard input, output and error of a child; null ones are the null device, the test's files.
  struct standard_handles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
  };

  // Runs morlen with these arguments, standard output and error going to files.
  result run(const std::vector<std::string>& args) const {
    owned_handle process = start(args, {});
    return finish(wait_for(process.get()));
  }

  // Starts morlen; the handles given are its standard ones, the rest as run() gives them.
  // `flags` go to CreateProcess (CREATE_NEW_PROCESS_GROUP, for instance).
  owned_handle start(const std::vector<std::string>& args, standard_handles given, DWORD flags = 0,
                     DWORD* process_id = nullptr) const {
    std::vector<std::wstring> wide_args;
    for (const std::string& arg : args) {
      wide_args.push_back(wide(arg));
    }
    return start_wide(wide_args, given, flags, process_id);
  }

  // As start(), the arguments in UTF-16: also what UTF-8 cannot hold (an unpaired surrogate).
  owned_handle start_wide(const std::vector<std::wstring>& args, standard_handles given,
                          DWORD flags = 0, DWORD* process_id = nullptr) const {
    owned_handle null_input;
    owned_handle out;
    owned_handle err;
    if (given.input == nullptr) {
      null_input = inheritable_file("NUL", false);
      given.input = null_input.get();
    }
    if (given.output == nullptr) {
      out = inheritable_file(out_path().string(), true);
      given.output = out.get();
    }
    if (given.error == nullptr) {
      err = inheritable_file(err_path().string(), true);
      given.error = err.get();
    }
    for (HANDLE handle : {given.input, given.output, given.error}) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    const std::wstring binary = wide(MORLEN_BINARY);
    std::wstring command_line = quoted(binary);
    for (const std::wstring& arg : args) {
      command_line += L' ';
      command_line += quoted(arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = given.input;
    startup.hStdOutput = given.output;
    startup.hStdError = given.error;
    PROCESS_INFORMATION information{};
    BOOL started = FALSE;
    // Wine under load now and then fails a start with ERROR_INTERNAL_ERROR; a second start works.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      started = CreateProcessW(binary.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                               nullptr, nullptr, &startup, &information);
      if (!started && GetLastError() != ERROR_INTERNAL_ERROR) {
        break;
      }
    }
    // Only this child inherits them: a pipe end left inheritable would keep the pipe open.
    for (HANDLE handle : {given.input, given.output, given.error}) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    EXPECT_TRUE(started) << "CreateProcess failed: " << GetLastError();
    if (!started) {
      return owned_handle();
    }
    CloseHandle(information.hThread);
    if (process_id != nullptr) {
      *process_id = information.dwProcessId;
    }
    return owned_handle(information.hProcess);
  }

  // Runs morlen with `input` fed to its standard input through a pipe, as `type file | morlen`.
  result run_fed(const std::vector<std::string>& args, const std::string& input) const {
    pipe_ends pipe = make_pipe();
    owned_handle process = start(args, {pipe.read.get()});
    pipe.read.reset(nullptr);
    std::thread feeder([&pipe, &input] {
      DWORD written = 0;
      WriteFile(pipe.write.get(), input.data(), static_cast<DWORD>(input.size()), &written,
                nullptr);
      pipe.write.reset(nullptr);  // the end of the input
    });
    const int status = wait_for(process.get());
    feeder.join();
    return finish(status);
  }

  result finish(int status) const {
    result r;
    r.status = status;
    r.out = read_file(out_path());
    r.err = read_file(err_path());
    std::error_code ignored;
    fs::remove(out_path(), ignored);
    fs::remove(err_path(), ignored);
    return r;
  }

  fs::path out_path() const { return dir / ".stdout"; }
  fs::path err_path() const { return dir / ".stderr"; }

  std::string path(const char* name) const { return (dir / name).string(); }

  fs::path dir;
};

// Read-only files are the one permission that the tests can set on Windows.
inline bool permission_bits_apply() {
  return false;
}

}  // namespace cli_support
