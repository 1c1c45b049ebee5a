// SPDX-License-Identifier: MIT
// The real binary, run as a process: exact stdout, stderr and exit status. The tests that need
// POSIX signals, pipes through a shell, /dev/full or a file-size limit are Linux-only; their
// Windows counterparts are in cli_windows_test.cpp.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"
#include "reference_coder.hpp"

namespace {

namespace fs = std::filesystem;
using cli_support::Cli;
using cli_support::lines;
using cli_support::permission_bits_apply;
using cli_support::random_bytes;
using cli_support::read_file;
using cli_support::result;
using cli_support::result_line_pattern;
using cli_support::snapshot;
using cli_support::write_file;

const std::string USAGE =
    "To compress:   morlen c input output\n"
    "To decompress: morlen d input output\n";

TEST_F(Cli, WrongArgumentCountPrintsUsage) {
  write_file(path("in"), "abc");
  const std::string version = "morlen " MORLEN_VERSION "\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, USAGE},
      {{"c"}, 1, USAGE},
      {{"c", path("in")}, 1, USAGE},
      {{"c", path("in"), path("out"), "extra"}, 1, USAGE},
      {{"--help"}, 0, USAGE},
      {{"--version"}, 0, version},
      {{"--help", path("out")}, 1, USAGE},
      {{"--version", "--help"}, 1, USAGE},
      {{"-h"}, 1, USAGE},
      {{"--versio"}, 1, USAGE},
      {{"--help="}, 1, USAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments"
                                : c.args[0] + ", " + std::to_string(c.args.size()));
    const result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(path("out")));
  }
#ifndef _WIN32  // /dev/full and a shell: Linux-only
  // Printed into a full disk, the usage or version is an error, not a success.
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const result r = shell(std::string("\"$MORLEN\" ") + option + " >/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morlen: standard output: No space left on device\n");
  }
#endif
}

// A mode typed from another compressor's habit still decompresses, with a note on standard error.
TEST_F(Cli, ModeIsChosenByTheFirstCharacterAlone) {
  const std::string abc_stream = "\xCF\x66\x40\x1F";
  write_file(path("abc"), "abc");
  write_file(path("abc.m"), abc_stream);
  const struct {
    const char* mode;
    bool compresses;
    bool noted;
  } cases[] = {{"c", true, false},  {"compress", true, false}, {"cx", true, false},
               {"C", false, true},  {"Compress", false, true}, {"-c", false, true},
               {"-d", false, true}, {"--help", false, true},   {"-", false, true},
               {"d", false, false}, {"x", false, false},       {"decompress", false, false},
               {"", false, false},  {"\xC3\x87", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string in = path(c.compresses ? "abc" : "abc.m");
    const result r = run({c.mode, in, path("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.noted ? lines("morlen: mode '" + std::string(c.mode) +
                                     "' does not start with a lower-case c: decompressing\n")
                             : "");
    EXPECT_EQ(read_file(path("out")), c.compresses ? abc_stream : "abc");
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex(result_line_pattern(in, c.compresses ? 3 : 4,
                                                               path("out"), c.compresses ? 4 : 3))))
        << r.out;
  }
  // The note comes with the arguments, before the files are opened.
  const result missing = run({"-c", path("missing"), path("out")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            lines("morlen: mode '-c' does not start with a lower-case c: decompressing\n" +
                  path("missing") + ": No such file or directory\n"));
}

TEST_F(Cli, RoundTripReportsSizesAndNamesAsTyped) {
  const std::string data = random_bytes(3 << 20, 5);
  write_file(path("data"), data);
  const result compressed = run({"c", path("data"), path("data.m")});
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  const auto stream_size = static_cast<long>(fs::file_size(path("data.m")));
  EXPECT_TRUE(std::regex_match(
      compressed.out,
      std::regex(result_line_pattern(path("data"), 3 << 20, path("data.m"), stream_size))))
      << compressed.out;

  // A relative name with a directory part is printed as typed, not resolved.
  const std::string typed = "./" + fs::relative(path("data.m"), fs::current_path()).string();
  const result decompressed = run({"d", typed, path("back")});
  ASSERT_EQ(decompressed.status, 0) << decompressed.err;
  EXPECT_TRUE(std::regex_match(
      decompressed.out, std::regex(result_line_pattern(typed, stream_size, path("back"), 3 << 20))))
      << decompressed.out;
  EXPECT_TRUE(read_file(path("back")) == data);
}

TEST_F(Cli, EmptyInputGivesTheOneByteStream) {
  write_file(path("empty"), "");
  const result r = run({"c", path("empty"), path("out")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      std::regex_match(r.out, std::regex(result_line_pattern(path("empty"), 0, path("out"), 1))));
  EXPECT_EQ(read_file(path("out")), "\x7F");
}

TEST_F(Cli, OpenErrorsNameTheFileAndTouchNothingElse) {
  write_file(path("in"), "abc");
  write_file(path("kept"), "keep me");
  write_file(path("unreadable"), "secret");
  fs::permissions(path("unreadable"), fs::perms::none);
  write_file(path("read_only"), "old stream");
  fs::permissions(path("read_only"), fs::perms::owner_read);
  fs::create_directory(path("locked"));
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  // Permission bits apply to an ordinary user (or root without the capabilities that override
  // them); on Windows only the read-only attribute can be set, which refuses writing alone.
  enum needs { nothing, permission_bits, write_permission };
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    needs needs_permission;
  } cases[] = {
      {"missing input",
       {"c", path("missing"), path("kept")},
       path("missing") + ": No such file or directory\n",
       nothing},
      {"empty input name", {"d", "", path("kept")}, "No such file or directory\n", nothing},
      {"empty output name", {"c", path("in"), ""}, "No such file or directory\n", nothing},
      {"output in a missing directory",
       {"c", path("in"), path("none/out")},
       path("none/out") + ": No such file or directory\n",
       nothing},
      {"output name ending in a slash",
       {"c", path("in"), path("new/")},
       path("new/") + ": Is a directory\n",
       nothing},
      {"output is a directory",
       {"c", path("in"), dir.string()},
       dir.string() + ": Is a directory\n",
       nothing},
      {"unreadable input",
       {"c", path("unreadable"), path("kept")},
       path("unreadable") + ": Permission denied\n",
       permission_bits},
      {"output without write permission",
       {"c", path("in"), path("read_only")},
       path("read_only") + ": Permission denied\n",
       write_permission},
      {"output in a directory without write permission",
       {"d", path("in"), path("locked/out")},
       path("locked/out") + ": Permission denied\n",
       permission_bits},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    const bool applies = c.needs_permission != permission_bits;
#else
    const bool applies = c.needs_permission == nothing || permission_bits_apply();
#endif
    if (!applies) {
      skipped = true;
      continue;
    }
    const auto before = snapshot(dir);
    const result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines(c.err));
    EXPECT_EQ(snapshot(dir), before);
  }
  if (skipped) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no permission bits: the unreadable file and the locked directory "
                    "cannot be made";
#else
    GTEST_SKIP() << "running as root without CAP_SETPCAP: the permission rows cannot apply";
#endif
  }
}

TEST_F(Cli, ReadErrorIsReportedAndTheOutputRemoved) {
  fs::create_directory(path("a_directory"));
  const result r = run({"c", path("a_directory"), path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, lines(path("a_directory") + ": Is a directory\n"));
  EXPECT_FALSE(fs::exists(path("out")));
}

#ifndef _WIN32
// /dev/full and a file-size limit have no Windows form.
TEST_F(Cli, WriteErrorsAreReported) {
  write_file(path("small"), "abc");  // fails only when the stream is flushed at the end
  write_file(path("large"), random_bytes(2 << 20, 9));  // fails inside the pass
  for (const char* input : {"small", "large"}) {
    SCOPED_TRACE(input);
    const result full = run({"c", path(input), "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err, "/dev/full: No space left on device\n");
  }
  // A regular output that could not be written whole is removed.
  const result limited = run({"c", path("large"), path("out")}, 100000);
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(limited.err, path("out") + ": File too large\n");
  EXPECT_FALSE(fs::exists(path("out")));
  EXPECT_TRUE(fs::exists(path("large")));
}
#endif

TEST_F(Cli, RefusesToOverwriteItsInput) {
  const std::string data = random_bytes(5000, 3);
  write_file(path("file"), data);
  fs::create_hard_link(path("file"), path("hard"));
  std::vector<std::string> others{"file", "hard"};
  std::error_code no_link;
  fs::create_symlink(path("file"), path("soft"), no_link);
  if (!no_link) {  // Windows wants a privilege for it
    others.emplace_back("soft");
  }
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    const result r = run({"c", path("file"), path(other.c_str())});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines("morlen: " + path("file") + " and " + path(other.c_str()) +
                           " are the same file\n"));
    EXPECT_EQ(read_file(path("file")), data);
  }
}

#ifndef _WIN32
// Pipes through a shell, SIGPIPE and POSIX signals: Linux-only.
TEST_F(Cli, PipesAndDevicesAsFiles) {
  const std::string data = random_bytes(300000, 11) + std::string(200000, 'z');
  write_file(path("data"), data);
  ASSERT_EQ(run({"c", path("data"), path("data.m")}).status, 0);
  const long data_size = static_cast<long>(data.size());
  const auto stream_size = static_cast<long>(fs::file_size(path("data.m")));

  // Both ends are pipes: the sizes are the bytes that went through, the result lines go to
  // standard error and only the data reaches standard output.
  const result piped = shell(
      "cat data | \"$MORLEN\" c /dev/stdin /dev/stdout 2>c.err |"
      " \"$MORLEN\" d /dev/stdin /dev/stdout 2>d.err | cat > back");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out + piped.err, "");
  EXPECT_TRUE(read_file(path("back")) == data);
  EXPECT_TRUE(std::regex_match(
      read_file(path("c.err")),
      std::regex(result_line_pattern("/dev/stdin", data_size, "/dev/stdout", stream_size))))
      << read_file(path("c.err"));
  EXPECT_TRUE(std::regex_match(
      read_file(path("d.err")),
      std::regex(result_line_pattern("/dev/stdin", stream_size, "/dev/stdout", data_size))))
      << read_file(path("d.err"));

  // Standard output redirected to a regular file is the output too.
  const result to_file = run({"c", path("data"), "/dev/stdout"});
  EXPECT_EQ(to_file.status, 0);
  EXPECT_TRUE(to_file.out == read_file(path("data.m")));  // no dump of binary data
  EXPECT_TRUE(std::regex_match(
      to_file.err,
      std::regex(result_line_pattern(path("data"), data_size, "/dev/stdout", stream_size))))
      << to_file.err;
  // A named output with standard output elsewhere keeps the result line on standard output.
  const result named = shell("\"$MORLEN\" d data.m /dev/stdout > /dev/null");
  EXPECT_EQ(named.status, 0);
  EXPECT_TRUE(std::regex_match(
      named.err, std::regex(result_line_pattern("data.m", stream_size, "/dev/stdout", data_size))))
      << named.err;
}

TEST_F(Cli, ReaderThatClosesEarlyEndsTheRunWithoutSuccess) {
  write_file(path("data"), random_bytes(2 << 20, 13));
  ASSERT_EQ(run({"c", path("data"), path("data.m")}).status, 0);
  const struct {
    const char* name;
    const char* sigpipe;
    std::string status;
    std::string err;
  } cases[] = {
      {"killed by SIGPIPE", "", "141\n", ""},
      {"SIGPIPE ignored", "trap '' PIPE; ", "1\n", "/dev/stdout: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = shell(std::string(c.sigpipe) +
                           "\"$MORLEN\" d data.m /dev/stdout 2>d.err | head -c 10 > first;"
                           " echo \"${PIPESTATUS[0]}\"");
    EXPECT_EQ(r.out, c.status);
    EXPECT_EQ(read_file(path("d.err")), c.err);
    EXPECT_EQ(read_file(path("first")), read_file(path("data")).substr(0, 10));
  }
}

// A real process and a real signal: morlen is stopped in the middle of reading a pipe.
TEST_F(Cli, InterruptRemovesTheIncompleteOutput) {
  const struct {
    int signal_number;
    bool output_existed;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}};
  const std::string data = random_bytes(100000, 17);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.output_existed ? ", output existed" : ", new output"));
    if (c.output_existed) {
      write_file(path("out"), "an older file");
    }
    const auto before = snapshot(dir);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = start({"c", "/dev/stdin", path("out")}, RLIM_INFINITY, pipe_ends[0]);
    close(pipe_ends[0]);
    // The output's temporary file is created before the first read; once the data is in the
    // pipe, morlen is waiting inside the pass for the rest of its window.
    ASSERT_EQ(write(pipe_ends[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const auto opened = [&] {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".out.morlen-")) {
          return true;
        }
      }
      return false;
    };
    for (int wait = 0; wait < 500 && !opened(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child, c.signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_ends[1]);
    const result r = finish(status);
    EXPECT_EQ(r.status, 128 + c.signal_number);
    EXPECT_EQ(r.out + r.err, "");
    // Only the temporary file is removed: an older output stays as it was.
    EXPECT_EQ(snapshot(dir), before);
  }
}

// An interrupt that the caller ignores, as for a background job, stays ignored.
TEST_F(Cli, IgnoredInterruptStaysIgnored) {
#ifdef MORLEN_UNDER_QEMU
  GTEST_SKIP() << "qemu-user handles every signal that is fatal by default itself, also one the "
                  "program inherits as ignored, so the read it interrupts fails with EINTR; a "
                  "kernel never interrupts a read for an ignored signal";
#endif
  const std::string data = random_bytes(100000, 19);
  write_file(path("data"), data);
  // The readiness handshake: the temporary file exists once morlen has set up its interrupt
  // handling and is inside its pass, waiting for the rest of a pipe that is held open; the signal
  // comes then, not at some guessed moment after the start.
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  before_exec = [] { signal(SIGINT, SIG_IGN); };
  const pid_t child = start({"c", "/dev/stdin", path("out")}, RLIM_INFINITY, pipe_ends[0]);
  before_exec = nullptr;
  close(pipe_ends[0]);
  ASSERT_EQ(write(pipe_ends[1], data.data(), 50000), 50000);
  bool ready = false;
  for (int wait = 0; wait < 1000 && !ready; ++wait) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      ready = ready || entry.path().filename().string().starts_with(".out.morlen-");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ready) << "morlen did not start its pass";
  // Pending at once: a handler, had morlen installed one, would run before the pass could end.
  kill(child, SIGINT);
  signal(SIGPIPE, SIG_IGN);  // a run that died has left the pipe without a reader
  EXPECT_EQ(write(pipe_ends[1], data.data() + 50000, 50000), 50000);
  close(pipe_ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  const result r = finish(status);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(result_line_pattern("/dev/stdin", 100000, path("out"),
                                            static_cast<long>(fs::file_size(path("out")))))))
      << r.out;
  ASSERT_EQ(run({"d", path("out"), path("back")}).status, 0);
  EXPECT_EQ(read_file(path("back")), data);
}

#endif

// Large-file support: a 32-bit build without 64-bit offsets fails to open a file beyond 2 GiB
// ("Value too large for defined data type"). A sparse input beyond 4 GiB that begins with the
// stream of "abc" needs no disk and no time: decoding stops at the stream's end flag after the
// first read, and the rest of the file is counted from its size, not read. Under qemu-user the host
// kernel does not enforce the 32-bit limit, so only a native 32-bit run (i686) proves it.
TEST_F(Cli, InputBeyond4GiBOpens) {
  write_file(path("large.m"), "\xCF\x66\x40\x1F");
  constexpr uintmax_t LARGE = (uintmax_t{4} << 30) + 4096;
  std::error_code error;
  fs::resize_file(path("large.m"), LARGE, error);
  if (error) {
    GTEST_SKIP() << "no sparse file of " << LARGE << " bytes here: " << error.message();
  }
  const result r = run({"d", path("large.m"), path("out")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            lines("morlen: " + path("large.m") + ": the stream ended " + std::to_string(LARGE - 4) +
                  " bytes before the end of the input (damaged, or other data follows "
                  "the stream)\n"));
  EXPECT_EQ(read_file(path("out")), "abc");
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(result_line_pattern(path("large.m"), 1 << 20, path("out"), 3))))
      << r.out;
}

std::string as_string(const std::vector<uint8_t>& data) {
  return {data.begin(), data.end()};
}
std::vector<uint8_t> as_bytes(const std::string& data) {
  return {data.begin(), data.end()};
}

// How far the stream at the start of `input` reaches: what the decoder took less the three
// bytes it reads past every stream.
size_t stream_length(const std::string& input) {
  size_t taken = 0;
  reference::decompress(as_bytes(input), &taken);
  return taken - 3;
}

// The stream's end as a witness: decompression keeps its output and status 0, and says in one
// line when the stream ends past the input, or before it.
TEST_F(Cli, DecompressionSaysWhereTheStreamEnded) {
  const std::string data = random_bytes(20000, 41) + std::string(5000, 'x');
  const std::string stream = as_string(reference::compress(as_bytes(data)));
  std::string flipped = stream;
  flipped[stream.size() / 2] = static_cast<char>(flipped[stream.size() / 2] ^ 0x10);
  const std::string second = as_string(reference::compress(as_bytes("another stream")));
  const std::string joined = stream + second;
  const std::string cut =
      "the input ends before the stream does (cut short or damaged: the "
      "output is likely incomplete or wrong)\n";
  const auto before = [](size_t n) {
    return "the stream ended " + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
           " before the end of the input (damaged, or other data follows the stream)\n";
  };
  // Where the reference decoder finds the stream's end.
  const auto told = [&](const std::string& input) {
    const size_t length = stream_length(input);
    return length > input.size() ? cut : before(input.size() - length);
  };
  const struct {
    const char* name;
    std::string file;   // the input's name in the test's directory
    std::string input;  // its contents
    bool piped;         // through a pipe as /dev/stdin instead of by name
    std::string note;   // what follows "morlen: NAME: ", or nothing
  } cases[] = {
      {"whole stream", "whole.m", stream, false, ""},
      {"whole stream, piped", "whole.m", stream, true, ""},
      {"the one-byte empty stream", "empty.m", "\x7F", false, ""},
      {"cut short", "cut.m", stream.substr(0, stream.size() - 10), false, cut},
      {"cut short, piped", "cut.m", stream.substr(0, stream.size() - 10), true, cut},
      {"an empty file", "nothing.m", "", false, cut},
      {"a flipped bit", "flipped.m", flipped, false, told(flipped)},
      {"one zero byte after it", "zero.m", stream + std::string(1, '\0'), false, before(1)},
      {"zeros and junk after it", "junk.m", stream + std::string(3, '\0') + "junk!", false,
       before(8)},
      // The second stream's first bytes are read as the first one's last: its end may decode
      // differently, and land before or past the end of the input.
      {"two streams joined", "joined.m", joined, false, told(joined)},
      {"two streams joined, piped", "joined.m", joined, true, told(joined)},
#ifndef _WIN32  // names on Windows cannot hold control characters
      {"control characters in the name", "cut\n\x1b.m", stream.substr(0, 100), false, cut},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.file.c_str()), c.input);
#ifdef _WIN32
    const result r = c.piped ? run_fed({"d", "/dev/stdin", path("out")}, c.input)
                             : run({"d", path(c.file.c_str()), path("out")});
#else
    const result r = c.piped ? shell("cat '" + c.file + "' | \"$MORLEN\" d /dev/stdin out")
                             : run({"d", path(c.file.c_str()), path("out")});
#endif
    EXPECT_EQ(r.status, 0);
    std::string escaped = c.piped ? "/dev/stdin" : path(c.file.c_str());
    for (size_t at = 0; (at = escaped.find('\n', at)) != std::string::npos;) {
      escaped.replace(at, 1, "\\n");
    }
    for (size_t at = 0; (at = escaped.find('\x1b', at)) != std::string::npos;) {
      escaped.replace(at, 1, "\\x1B");
    }
    EXPECT_EQ(r.err, c.note.empty() ? "" : lines("morlen: " + escaped + ": " + c.note));
    const std::string output = read_file(path("out"));
    EXPECT_TRUE(output == as_string(reference::decompress(as_bytes(c.input))));
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex(" bytes\\) in [0-9]+\\.[0-9][0-9] s\\." +
                                            cli_support::literally(cli_support::NEWLINE) + "$")))
        << r.out;
  }
}

#ifndef _WIN32
// fork, pipes and poll: Linux-only.
// Output as soon as the input allows: with half of a stream in the pipe and the writer waiting,
// the decoded bytes that half determines reach the output before anything more is written.
TEST_F(Cli, DecompressionWritesWhileTheStreamIsArriving) {
  const std::string data = random_bytes(400000, 43);
  const std::string stream = as_string(reference::compress(as_bytes(data)));
  const size_t half = stream.size() / 2;
  // What the first half determines: all but the few bytes that its last stream bytes still
  // leave open (random data: about one decoded byte per stream byte).
  const std::string padded = as_string(reference::decompress(as_bytes(stream.substr(0, half))));
  size_t expected = 0;  // decoded with zeros for the rest, right as far as it agrees with the data
  while (expected < padded.size() && padded[expected] == data[expected]) {
    ++expected;
  }
  ASSERT_GT(expected, 100000u);
  int to_morlen[2];
  int from_morlen[2];
  ASSERT_EQ(pipe(to_morlen), 0);
  ASSERT_EQ(pipe(from_morlen), 0);
  const pid_t child = fork();
  if (child == 0) {
    cli_support::reset_signals();
    dup2(to_morlen[0], 0);
    dup2(from_morlen[1], 1);
    const int err = open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    for (const int descriptor : {to_morlen[0], to_morlen[1], from_morlen[0], from_morlen[1]}) {
      close(descriptor);
    }
    execl(MORLEN_BINARY, MORLEN_BINARY, "d", "/dev/stdin", "/dev/stdout", nullptr);
    _exit(127);
  }
  close(to_morlen[0]);
  close(from_morlen[1]);
  ASSERT_EQ(write(to_morlen[1], stream.data(), half), static_cast<ssize_t>(half));
  std::string received;
  const auto read_for = [&](int milliseconds) {
    pollfd ready{from_morlen[0], POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) {
      return false;
    }
    char chunk[65536];
    const ssize_t got = read(from_morlen[0], chunk, sizeof chunk);
    if (got <= 0) {
      return false;
    }
    received.append(chunk, static_cast<size_t>(got));
    return true;
  };
  // Generous: only a decoder that waits for more input never gets there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received.size() + 64 < expected && std::chrono::steady_clock::now() < deadline) {
    read_for(100);
  }
  EXPECT_GE(received.size() + 64, expected) << "output waited for more input";
  std::printf("%zu of the %zu bytes that agree arrived before the rest of the stream\n",
              received.size(), expected);
  EXPECT_TRUE(data.starts_with(received));
  ASSERT_EQ(write(to_morlen[1], stream.data() + half, stream.size() - half),
            static_cast<ssize_t>(stream.size() - half));
  close(to_morlen[1]);
  while (received.size() < data.size() && read_for(20000)) {
  }
  close(from_morlen[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(cli_support::exit_status(status), 0);
  EXPECT_TRUE(received == data);
  EXPECT_TRUE(std::regex_match(
      read_file(err_path()),
      std::regex(result_line_pattern("/dev/stdin", stream.size(), "/dev/stdout", data.size()))))
      << read_file(err_path());
}

#endif

}  // namespace
