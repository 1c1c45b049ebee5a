// SPDX-License-Identifier: MIT
// The command on Windows (under wine in CI): standard handles in binary mode, pipes between two
// runs, device names and other spellings of one file, named pipes, a reader that goes away,
// Ctrl-Break, a failure that must leave no partial output, and the result line kept out of the
// data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace {

namespace fs = std::filesystem;
using cli_support::Cli;
using cli_support::inheritable_file;
using cli_support::lines;
using cli_support::make_pipe;
using cli_support::owned_handle;
using cli_support::random_bytes;
using cli_support::read_file;
using cli_support::result;
using cli_support::result_line_pattern;
using cli_support::snapshot;
using cli_support::temporaries;
using cli_support::utf8;
using cli_support::wait_for;
using cli_support::wide;
using cli_support::write_file;

// Every byte that text mode would change: line ends, a lone CR, and Ctrl-Z, which ends a file read
// in text mode.
std::string text_mode_bait() {
  std::string data = "line\nwindows line\r\nlone\rctrl-z\x1A after\x1A\x1A\n";
  for (int i = 0; i < 2000; ++i) {
    data += static_cast<char>(i % 4 == 0 ? '\n' : i % 4 == 1 ? '\r' : i % 4 == 2 ? '\x1A' : i);
  }
  return data + random_bytes(100000, 23);
}

BOOL WINAPI keep_running(DWORD /*event*/) {
  return TRUE;
}

// The names in a directory too deep for the run-time's directory listing, by the \\?\ form.
std::vector<std::string> names_in_deep(const fs::path& where) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((L"\\\\?\\" + where.wstring() + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return {"<cannot list " + utf8(where) + ">"};
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(utf8(fs::path(name)));
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// A name given in UTF-8, as a path.
fs::path u8(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

// The names in a directory, in UTF-8, sorted.
std::vector<std::string> names_in(const fs::path& where) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(where)) {
    names.push_back(utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CliWindows : public Cli {
 protected:
  // Runs morlen with its standard input and output on these files.
  result run_redirected(const std::vector<std::string>& args, const std::string& input,
                        const std::string& output) const {
    owned_handle in = inheritable_file(input, false);
    owned_handle out;
    standard_handles handles{in.get(), nullptr, nullptr};
    if (!output.empty()) {
      out = inheritable_file(output, true);
      handles.output = out.get();
    }
    owned_handle process = start(args, handles);
    in.reset(nullptr);
    out.reset(nullptr);
    return finish(wait_for(process.get()));
  }
};

TEST_F(CliWindows, StandardHandlesCarryTheDataUntranslated) {
  const std::string data = text_mode_bait();
  write_file(path("data"), data);
  ASSERT_EQ(run({"c", path("data"), path("data.m")}).status, 0);
  const std::string stream = read_file(path("data.m"));
  const auto size = static_cast<uint64_t>(data.size());
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;   // standard input's file, if not the null device
    std::string output;  // standard output's file, if not the test's
    std::string expected_file;
    std::string expected;
    bool line_on_error;  // the result line goes to standard error: the output is standard output
    std::string line;
  } cases[] = {
      {"compress from standard input",
       {"c", "/dev/stdin", path("out")},
       path("data"),
       "",
       path("out"),
       stream,
       false,
       result_line_pattern("/dev/stdin", size, path("out"), stream.size())},
      {"compress to standard output",
       {"c", path("data"), "/dev/stdout"},
       "NUL",
       path("to_stdout"),
       path("to_stdout"),
       stream,
       true,
       result_line_pattern(path("data"), size, "/dev/stdout", stream.size())},
      {"decompress from standard input to standard output",
       {"d", "/dev/stdin", "/dev/stdout"},
       path("data.m"),
       path("restored"),
       path("restored"),
       data,
       true,
       result_line_pattern("/dev/stdin", stream.size(), "/dev/stdout", size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = run_redirected(c.args, c.input.empty() ? "NUL" : c.input, c.output);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(c.expected_file) == c.expected);
    const std::string& line = c.line_on_error ? r.err : r.out;
    EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << line;
    EXPECT_EQ(c.line_on_error ? "" : r.err, "");
    fs::remove(c.expected_file);
  }
}

// Two runs joined by a pipe, as `type data | morlen c /dev/stdin /dev/stdout | morlen d ...` in
// cmd.
TEST_F(CliWindows, PipeBetweenTwoRuns) {
  const std::string data = text_mode_bait() + std::string(300000, 'z');
  write_file(path("data"), data);
  cli_support::pipe_ends pipe = make_pipe();
  owned_handle in = inheritable_file(path("data"), false);
  owned_handle out = inheritable_file(path("back"), true);
  owned_handle compress_err = inheritable_file(path("c.err"), true);
  owned_handle decompress_err = inheritable_file(path("d.err"), true);
  owned_handle compressing =
      start({"c", "/dev/stdin", "/dev/stdout"}, {in.get(), pipe.write.get(), compress_err.get()});
  pipe.write.reset(nullptr);  // the pipe ends when the compressing run ends
  owned_handle decompressing =
      start({"d", "/dev/stdin", "/dev/stdout"}, {pipe.read.get(), out.get(), decompress_err.get()});
  pipe.read.reset(nullptr);
  EXPECT_EQ(wait_for(compressing.get()), 0);
  EXPECT_EQ(wait_for(decompressing.get()), 0);
  for (owned_handle* handle : {&in, &out, &compress_err, &decompress_err}) {
    handle->reset(nullptr);
  }
  EXPECT_TRUE(read_file(path("back")) == data);
  ASSERT_EQ(run({"c", path("data"), path("data.m")}).status, 0);
  const auto stream_size = static_cast<uint64_t>(fs::file_size(path("data.m")));
  EXPECT_TRUE(std::regex_match(
      read_file(path("c.err")),
      std::regex(result_line_pattern("/dev/stdin", data.size(), "/dev/stdout", stream_size))))
      << read_file(path("c.err"));
  EXPECT_TRUE(std::regex_match(
      read_file(path("d.err")),
      std::regex(result_line_pattern("/dev/stdin", stream_size, "/dev/stdout", data.size()))))
      << read_file(path("d.err"));
}

// A file has many names on Windows: other separators, dots, another case (NTFS and Wine ignore
// it), a hard link. Every one is refused as the input's own, which is left intact.
TEST_F(CliWindows, OtherSpellingsOfTheInputAreRefused) {
  const std::string data = random_bytes(5000, 29);
  write_file(path("File.txt"), data);
  fs::create_hard_link(path("File.txt"), path("hard.txt"));
  const std::string d = dir.string();
  for (const std::string& other :
       {d + "\\File.txt", d + "/File.txt", d + "\\.\\File.txt", d + "\\sub\\..\\File.txt",
        d + "\\FILE.TXT", d + "\\file.txt", d + "\\hard.txt"}) {
    SCOPED_TRACE(other);
    fs::create_directories(dir / "sub");
    const result r = run({"c", path("File.txt"), other});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              lines("morlen: " + path("File.txt") + " and " + other + " are the same file\n"));
    EXPECT_TRUE(read_file(path("File.txt")) == data);
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// NUL is the null device on Windows, in any directory: written as it is, nothing created.
TEST_F(CliWindows, NullDeviceAsInputAndOutput) {
  write_file(path("data"), random_bytes(200000, 31));
  ASSERT_EQ(run({"c", path("data"), path("data.m")}).status, 0);
  const auto stream_size = static_cast<uint64_t>(fs::file_size(path("data.m")));
  const auto before = snapshot(dir);
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"c", path("data"), "NUL"}, "NUL"},
      {{"c", path("data"), "nul"}, "nul"},
      {{"c", path("data"), path("NUL")}, path("NUL")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(result_line_pattern(path("data"), 200000, c.line, stream_size))))
        << r.out;
    EXPECT_EQ(snapshot(dir), before);
  }
  const result empty = run({"c", "NUL", path("empty.m")});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(read_file(path("empty.m")), "\x7F");
}

// The reader of standard output goes away: the write fails, the run says so and fails; inside the
// pass (a large stream, after the reader took its first bytes) or at the final flush (a small one,
// the reader gone before the run starts).
TEST_F(CliWindows, ReaderThatGoesAwayEndsTheRunWithoutSuccess) {
  write_file(path("large"), random_bytes(2 << 20, 37));
  write_file(path("small"), "abc");
  for (const char* name : {"large", "small"}) {
    SCOPED_TRACE(name);
    const bool large = std::string(name) == "large";
    const std::string stream = path((std::string(name) + ".m").c_str());
    ASSERT_EQ(run({"c", path(name), stream}).status, 0);
    cli_support::pipe_ends pipe = make_pipe();
    if (!large) {
      pipe.read.reset(nullptr);
    }
    owned_handle process = start({"d", stream, "/dev/stdout"}, {nullptr, pipe.write.get()});
    pipe.write.reset(nullptr);
    char first[10];
    DWORD got = 0;
    if (large) {
      EXPECT_TRUE(ReadFile(pipe.read.get(), first, sizeof first, &got, nullptr));
      pipe.read.reset(nullptr);
    }
    const result r = finish(wait_for(process.get()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines("/dev/stdout: Broken pipe\n"));
    EXPECT_EQ(std::string(first, got), read_file(path(name)).substr(0, got));
  }
}

// Reads a pipe to its end on a thread of its own: what reached it.
std::future<std::string> read_to_end(HANDLE pipe) {
  return std::async(std::launch::async, [pipe] {
    std::string got;
    char buffer[4096];
    DWORD size = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &size, nullptr) != 0 && size > 0) {
      got.append(buffer, size);
    }
    return got;
  });
}

owned_handle duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  return owned_handle(copy);
}

// The result line never goes into the data: standard output and error one pipe through two
// handles (as `2>&1` makes them), the output named by either, and the pipe holds the stream
// alone. Where they are two pipes, the line goes to the one that is not the output.
TEST_F(CliWindows, ResultLineStaysOutOfTheData) {
  write_file(path("data"), random_bytes(20000, 61));
  ASSERT_EQ(run({"c", path("data"), path("data.m")}).status, 0);
  const std::string stream = read_file(path("data.m"));
  const struct {
    const char* output;
    bool one_pipe;   // standard error a second handle of standard output's pipe
    bool line_seen;  // the result line on the other pipe
  } cases[] = {
      {"/dev/stdout", true, false},
      {"/dev/stderr", true, false},
      {"/dev/stdout", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.one_pipe ? ", one pipe" : ", two pipes"));
    cli_support::pipe_ends data_pipe = make_pipe();
    cli_support::pipe_ends other_pipe = make_pipe();
    owned_handle second = duplicate(data_pipe.write.get());
    HANDLE other = c.one_pipe ? second.get() : other_pipe.write.get();
    const bool on_error = std::string(c.output) == "/dev/stderr";
    owned_handle process =
        start({"c", path("data"), c.output}, {nullptr, on_error ? other : data_pipe.write.get(),
                                              on_error ? data_pipe.write.get() : other});
    data_pipe.write.reset(nullptr);
    second.reset(nullptr);
    other_pipe.write.reset(nullptr);
    std::future<std::string> data = read_to_end(data_pipe.read.get());
    std::future<std::string> beside = read_to_end(other_pipe.read.get());
    EXPECT_EQ(wait_for(process.get()), 0);
    EXPECT_TRUE(data.get() == stream);
    const std::string line = beside.get();
    EXPECT_EQ(std::regex_match(line, std::regex(result_line_pattern(path("data"), 20000, c.output,
                                                                    stream.size()))),
              c.line_seen)
        << line;
  }
}

// A named pipe's server: one instance, waiting for one client; then it writes `data` to it
// (outbound) or reads what the client writes to its end (inbound), and closes its end. Gives up
// after 30 s.
struct pipe_server {
  std::future<std::string> done;

  pipe_server(const std::string& name, bool outbound, std::string data = "") {
    auto pipe = std::make_shared<owned_handle>(CreateNamedPipeA(
        name.c_str(),
        (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr));
    done = std::async(std::launch::async, [pipe, outbound, data] {
      // Closed as the thread ends: the client sees the end of the pipe only then.
      struct closer {
        std::shared_ptr<owned_handle> pipe;
        ~closer() { pipe->reset(nullptr); }
      } close_at_end{pipe};
      HANDLE handle = pipe->get();
      OVERLAPPED overlapped{};
      owned_handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
      overlapped.hEvent = event.get();
      DWORD size = 0;
      const auto wait = [&] {
        return WaitForSingleObject(event.get(), 30000) == WAIT_OBJECT_0 &&
               GetOverlappedResult(handle, &overlapped, &size, FALSE) != 0;
      };
      if (ConnectNamedPipe(handle, &overlapped) == 0 && GetLastError() != ERROR_PIPE_CONNECTED &&
          (GetLastError() != ERROR_IO_PENDING || !wait())) {
        return std::string("<no client>");
      }
      if (outbound) {
        ResetEvent(event.get());
        if (WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), nullptr, &overlapped) ==
                0 &&
            (GetLastError() != ERROR_IO_PENDING || !wait())) {
          return std::string("<write failed: ") + std::to_string(GetLastError()) + ">";
        }
        FlushFileBuffers(handle);  // until the client has read it all
        return std::string("<written>");
      }
      std::string got;
      char buffer[4096];
      for (;;) {
        ResetEvent(event.get());
        if (ReadFile(handle, buffer, sizeof buffer, nullptr, &overlapped) == 0 &&
            (GetLastError() != ERROR_IO_PENDING || !wait())) {
          return got;
        }
        GetOverlappedResult(handle, &overlapped, &size, FALSE);
        got.append(buffer, size);
      }
    });
  }
};

// A named pipe is opened once, as it is, as input or output: no connection made to look at it
// first (which took the server's one instance), and two pipes are two files.
TEST_F(CliWindows, NamedPipesAreOpenedOnceAsTheyAre) {
  const std::string data = random_bytes(100000, 67);
  write_file(path("data"), data);
  ASSERT_EQ(run({"c", path("data"), path("data.m")}).status, 0);
  const std::string stream = read_file(path("data.m"));
  const std::string prefix = "\\\\.\\pipe\\morlen-test-" + std::to_string(GetCurrentProcessId());
  const std::string in = prefix + "-in";
  const std::string out = prefix + "-out";
  {
    SCOPED_TRACE("input");
    pipe_server server(in, true, data);
    const result r = run({"c", in, path("from_pipe.m")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.done.get(), "<written>");
    EXPECT_TRUE(read_file(path("from_pipe.m")) == stream);
  }
  {
    SCOPED_TRACE("output");
    pipe_server server(out, false);
    const result r = run({"c", path("data"), out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(server.done.get() == stream);
  }
  {
    SCOPED_TRACE("two pipes");
    pipe_server from(in, true, data);
    pipe_server to(out, false);
    const result r = run({"c", in, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(from.done.get(), "<written>");
    EXPECT_TRUE(to.done.get() == stream);
  }
  {
    SCOPED_TRACE("every instance taken");
    pipe_server server(out, false);
    owned_handle client(
        CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(client.get(), INVALID_HANDLE_VALUE);
    const auto before = snapshot(dir);
    const result r = run({"c", path("data"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lines(out + ": " + std::strerror(EBUSY) + "\n"));
    EXPECT_EQ(snapshot(dir), before);
    client.reset(nullptr);
    EXPECT_EQ(server.done.get(), "");
  }
}

// A device name (in any directory, with any extension) is told before the pass: its open fails
// at once, before a byte is read (standard input, a pipe, stays silent), and no temporary file is
// made for it. Names that no file may have say so. Only devices that no machine running the tests
// has (wine makes COM ports of the host's serial ports: none is named).
TEST_F(CliWindows, DeviceAndInvalidNamesFailBeforeThePass) {
  const struct {
    std::string output;
    int error;
  } cases[] = {
      {"LPT8", ENOENT},       {"lpt8.mln", ENOENT},
      {path("LPT8"), ENOENT}, {path("lpt8.txt"), ENOENT},
      {"out?.mln", EINVAL},   {"*", EINVAL},
      {"<", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto before = snapshot(dir);
    cli_support::pipe_ends pipe = make_pipe();
    owned_handle process = start({"c", "/dev/stdin", c.output}, {pipe.read.get()});
    pipe.read.reset(nullptr);
    const int status = wait_for(process.get(), 20000);  // -1: it waited for the input
    pipe.write.reset(nullptr);
    const result r = finish(status);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lines(c.output + ": " + std::strerror(c.error) + "\n"));
    EXPECT_EQ(snapshot(dir), before);
  }
}

// Ctrl-C in the middle of a pass: the temporary file goes, an older output stays, and the status
// is the one a console program ends with on Ctrl-C. Console events need a console: the plain
// test run has none under wine, so ctest also runs this test under a pseudo-terminal
// (CliWindows.CtrlCUnderAConsole), where wine makes one. Wine does not send Ctrl-Break to a
// process group, so that event, which takes the same handler, is not tried.
TEST_F(CliWindows, CtrlCRemovesTheIncompleteOutput) {
  // The event goes to every process on the console, this one included: it lives on.
  SetConsoleCtrlHandler(keep_running, TRUE);
  const std::string data = random_bytes(100000, 41);
  for (const bool output_existed : {false, true}) {
    SCOPED_TRACE(output_existed ? "output existed" : "new output");
    if (output_existed) {
      write_file(path("out"), "an older file");
    }
    const auto before = snapshot(dir);
    cli_support::pipe_ends pipe = make_pipe();
    owned_handle process = start({"c", "/dev/stdin", path("out")}, {pipe.read.get()});
    pipe.read.reset(nullptr);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe.write.get(), data.data(), static_cast<DWORD>(data.size()), &written,
                          nullptr));
    // The temporary file is made before the first read; with the data in the pipe, the run waits
    // inside its pass for the rest of its window.
    for (int wait = 0; wait < 500 && temporaries(dir).empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(temporaries(dir).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
      TerminateProcess(process.get(), 1);
      wait_for(process.get());
      GTEST_SKIP() << "no console to send Ctrl-C through (error " << GetLastError()
                   << "); CliWindows.CtrlCUnderAConsole runs this under a pseudo-terminal";
    }
    const result r = finish(wait_for(process.get(), 30000));
    pipe.write.reset(nullptr);
    EXPECT_EQ(r.status, cli_support::CONTROL_C_EXIT_CODE);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(snapshot(dir), before);
  }
}

// A process started without standard handles: a name for a missing one fails plainly instead of
// reaching whatever the run-time puts in its place, and nothing is created.
TEST_F(CliWindows, MissingStandardHandlesFail) {
  write_file(path("data"), "abc");
  write_file(path("data.m"), "\xCF\x66\x40\x1F");
  const struct {
    std::vector<std::string> args;
    bool no_input;
    std::string err;
  } cases[] = {
      {{"c", path("data"), "/dev/stdout"}, false, "/dev/stdout: Bad file descriptor\n"},
      {{"d", "/dev/stdin", path("out")}, true, "/dev/stdin: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const auto before = snapshot(dir);
    // Standard output missing in the first case, standard input in the second.
    owned_handle process = start(c.args, {c.no_input ? INVALID_HANDLE_VALUE : nullptr,
                                          c.no_input ? nullptr : INVALID_HANDLE_VALUE, nullptr});
    const result r = finish(wait_for(process.get()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lines(c.err));
    EXPECT_EQ(snapshot(dir), before);
  }
}

// The finished stream cannot replace the output (another program holds it open without letting
// it be deleted): the run fails, and neither the temporary file nor a partial output is left.
TEST_F(CliWindows, FailedReplaceLeavesNoTemporaryFile) {
  write_file(path("data"), random_bytes(300000, 43));
  write_file(path("out"), "an older file");
  owned_handle holder(CreateFileA(path("out").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
  const auto before = snapshot(dir);
  const result r = run({"c", path("data"), path("out")});
  holder.reset(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, lines(path("out") + ": Permission denied\n"));
  EXPECT_EQ(snapshot(dir), before);
}

// Names outside the ANSI code page, and names that its best-fit mapping would turn into others
// (a fullwidth solidus into a separator, fullwidth letters into plain ones): each is the file of
// that name, opened and shown as it is, and no other file is touched. The result line goes to a
// file here, so in UTF-8.
TEST_F(CliWindows, NamesOutsideTheCodePageAreTheirOwnFiles) {
  const std::string data = random_bytes(3000, 47);
  const std::string decoy = "the file of the best-fit name";
  fs::create_directories(dir / "sub");
  write_file(dir / "man1m.txt", decoy);
  write_file(dir / "sub" / "x", decoy);
  write_file(dir / "plain", data);
  ASSERT_EQ(run({"c", path("plain"), path("plain.m")}).status, 0);
  const std::string stream = read_file(dir / "plain.m");
  // A name of 243 UTF-16 units whose temporary name must be cut inside its surrogate pair.
  const std::string long_name = std::string(239, 'a') + "\xF0\x9F\x98\x80.m";
  const struct {
    const char* what;
    std::string input;   // in UTF-8, in the test's directory
    std::string output;  // the same
  } cases[] = {
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC.bin", "\xE6\x97\xA5\xE6\x9C\xAC.bin.m"},
      {"fullwidth letters",
       "\xEF\xBD\x8D\xEF\xBD\x81\xEF\xBD\x8E"
       "1m.txt",
       "\xEF\xBD\x8D\xEF\xBD\x81\xEF\xBD\x8E"
       "1m.txt.m"},
      {"fullwidth solidus", "in\xEF\xBC\x8Fx", "sub\xEF\xBC\x8Fx"},
      {"outside the BMP, the temporary name cut before a surrogate pair", "\xF0\x9F\x98\x80",
       long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / u8(c.input), data);
    const std::string input = utf8(dir / u8(c.input));
    const std::string output = utf8(dir / u8(c.output));
    const result r = run({"c", input, output});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(result_line_pattern(input, data.size(), output, stream.size()))))
        << r.out;
    EXPECT_TRUE(read_file(dir / u8(c.output)) == stream);
    // Back: the stream's own name as the input, a name of the code page's as the output.
    const result back = run({"d", output, path("back")});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(read_file(dir / "back") == data);
    EXPECT_EQ(read_file(dir / "man1m.txt"), decoy);
    EXPECT_EQ(read_file(dir / "sub" / "x"), decoy);
    EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{"x"});
    EXPECT_TRUE(temporaries(dir).empty());
    fs::remove(dir / u8(c.output));
  }
}

// A name with an unpaired surrogate (Windows allows it, UTF-8 cannot hold it) is refused before
// anything is opened; it never becomes the name with U+FFFD or '?' in its place.
TEST_F(CliWindows, UnpairedSurrogateIsRefused) {
  const std::string data = random_bytes(3000, 53);
  write_file(dir / "plain", data);
  write_file(dir / u8("a\xEF\xBF\xBD"), "the U+FFFD name");  // what a lossy conversion makes
  write_file(dir / "a_", "a neighbour");
  const std::wstring lone = wide(path("a")) + L'\xD800';
  const auto before = snapshot(dir);
  const struct {
    const char* what;
    std::vector<std::wstring> args;
  } cases[] = {
      {"as the input", {L"c", lone, wide(path("out"))}},
      {"as the output", {L"c", wide(path("plain")), lone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owned_handle process = start_wide(c.args, {});
    const result r = finish(wait_for(process.get()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string ending = lines(": " + std::string(std::strerror(EILSEQ)) + "\n");
    EXPECT_TRUE(r.err.size() > ending.size() &&
                r.err.compare(r.err.size() - ending.size(), ending.size(), ending) == 0)
        << r.err;
    EXPECT_EQ(snapshot(dir), before);
  }
}

// Paths longer than MAX_PATH, absolute and in the \\?\ form: opened, written (the temporary
// file beside the output, then renamed) and read back.
TEST_F(CliWindows, PathsLongerThanMaxPath) {
  const fs::path deep = dir / std::string(120, 'd') / std::string(120, 'e');
  fs::create_directories(deep);
  const std::string data = random_bytes(5000, 59);
  write_file(deep / "in", data);
  const std::string plain = utf8(deep);
  ASSERT_GT(plain.size() + 4, static_cast<size_t>(MAX_PATH));
  const std::string prefixed = "\\\\?\\" + plain;
  for (const std::string& base : {plain, prefixed}) {
    SCOPED_TRACE(base);
    const result r = run({"c", base + "\\in", base + "\\in.m"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const result back = run({"d", base + "\\in.m", base + "\\back"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(read_file(deep / "back") == data);
    EXPECT_EQ(names_in_deep(deep), (std::vector<std::string>{"back", "in", "in.m"}));
    fs::remove(deep / "in.m");
    fs::remove(deep / "back");
  }
  // The run-time's listing cannot go this deep, so neither can the fixture's clean-up.
  fs::remove(deep / "in");
  fs::remove(deep);
  fs::remove(deep.parent_path());
}

// Ctrl-C while a file is written in place (in a directory where no temporary file can be made:
// tests/locked_directory_test.sh makes one, immutable, and names it in MORLEN_LOCKED_DIRECTORY).
// The interrupt empties the file on its own thread; the writer, sharing the file position, must be
// stopped first, or bytes land in the emptied file. Wine ends the process so soon after the
// emptying that a late write is rarely caught here: the lock that stops the writer is tested on
// its own in platform_windows_test.cpp.
TEST_F(CliWindows, CtrlCWhileWritingInPlaceLeavesTheFileEmpty) {
  const char* locked = std::getenv("MORLEN_LOCKED_DIRECTORY");
  if (locked == nullptr) {
    GTEST_SKIP() << "needs tests/locked_directory_test.sh (a directory that refuses new files)";
  }
  const fs::path victim = fs::path(locked) / "victim";
  SetConsoleCtrlHandler(keep_running, TRUE);
  // Zeros: the stream is small, the output large, written fast in large blocks.
  write_file(path("zeros"), std::string(64 << 20, '\0'));
  ASSERT_EQ(run({"c", path("zeros"), path("zeros.m")}).status, 0);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_file(victim, "an older file");
    owned_handle process = start({"d", path("zeros.m"), victim.string()}, {});
    // In place: the file itself grows; past 8 MiB the writer is in full flow.
    for (int wait = 0; wait < 2000 && fs::file_size(victim) < (8u << 20); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(fs::file_size(victim), 8u << 20) << "not written in place, or too slowly";
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
      TerminateProcess(process.get(), 1);
      wait_for(process.get());
      GTEST_SKIP() << "no console to send Ctrl-C through (error " << GetLastError() << ")";
    }
    const result r = finish(wait_for(process.get(), 30000));
    EXPECT_EQ(r.status, cli_support::CONTROL_C_EXIT_CODE) << r.err;
    EXPECT_EQ(fs::file_size(victim), 0u);
    EXPECT_TRUE(temporaries(fs::path(locked)).empty());
  }
}

// On a console the names are shown as they are: given to it in UTF-16, not as UTF-8 bytes that it
// would read in its code page. The result line goes to a screen buffer of the test's, read back
// afterwards. Needs a console: CliWindows.NamesOnAConsole runs this under a pseudo-terminal.
TEST_F(CliWindows, NamesShowOnTheConsole) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  owned_handle screen(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                CONSOLE_TEXTMODE_BUFFER, nullptr));
  if (screen.get() == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console (error " << GetLastError()
                 << "); CliWindows.NamesOnAConsole runs this under a pseudo-terminal";
  }
  constexpr SHORT WIDTH = 400;  // the whole line on one row
  CONSOLE_SCREEN_BUFFER_INFO information{};
  ASSERT_NE(GetConsoleScreenBufferInfo(screen.get(), &information), 0) << GetLastError();
  const COORD size{std::max(WIDTH, information.dwSize.X), information.dwSize.Y};
  ASSERT_NE(SetConsoleScreenBufferSize(screen.get(), size), 0)
      << GetLastError() << " " << information.dwSize.X << "x" << information.dwSize.Y;
  // Cyrillic: one cell each, and in neither the ANSI nor the OEM code page.
  const std::string name = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB";
  write_file(dir / u8(name), "abc");
  const std::string input = utf8(dir / u8(name));
  const std::string output = utf8(dir / u8(name + ".m"));
  owned_handle process = start({"c", input, output}, {nullptr, screen.get(), nullptr});
  const result r = finish(wait_for(process.get()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::wstring row(WIDTH, L' ');
  DWORD got = 0;
  ASSERT_NE(ReadConsoleOutputCharacterW(screen.get(), row.data(), WIDTH, {0, 0}, &got), 0);
  row.resize(got);
  row.erase(row.find_last_not_of(L' ') + 1);
  const std::string shown = utf8(fs::path(row));
  EXPECT_TRUE(std::regex_match(shown + cli_support::NEWLINE,
                               std::regex(result_line_pattern(input, 3, output, 4))))
      << shown;
}

}  // namespace
