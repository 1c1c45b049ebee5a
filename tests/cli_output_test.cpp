// SPDX-License-Identifier: MIT
// What a run does to its output, with real processes, files and signals: the stream goes to a
// temporary file that replaces the output only when complete; inherited descriptors are written as
// they are; nothing but the temporary file is ever removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace {

namespace fs = std::filesystem;
using cli_support::in_private_mounts;
using cli_support::random_bytes;
using cli_support::read_file;
using cli_support::result;
using cli_support::result_line_pattern;
using cli_support::snapshot;
using cli_support::temporaries;
using cli_support::wait_at_most;
using cli_support::write_file;

class CliOutput : public cli_support::Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    signal(SIGPIPE, SIG_IGN);  // a run that ends early leaves its input pipe without a reader
  }

  // Starts `morlen c /dev/stdin <output>` reading a pipe, feeds it `data` and keeps the pipe open,
  // so that the run waits inside its pass; returns the pipe's write end.
  pid_t start_waiting(const std::string& output, const std::string& data, int& feed) {
    int pipe_ends[2];
    EXPECT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);  // the write end in this process alone
    const pid_t child = start({"c", "/dev/stdin", output}, RLIM_INFINITY, pipe_ends[0]);
    close(pipe_ends[0]);
    EXPECT_EQ(write(pipe_ends[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    feed = pipe_ends[1];
    return child;
  }

  // Waits until a run has created its temporary file in `where` (it then is inside its pass).
  static void wait_for_temporary(const fs::path& where) {
    for (int wait = 0; wait < 1000 && temporaries(where).empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(temporaries(where).empty());
  }
};

// 1: the name of an inherited descriptor is the descriptor itself, with its offset and its append
// mode; nothing is truncated.
TEST_F(CliOutput, InheritedDescriptorsAreWrittenAsTheyAre) {
  const std::string small = "a small file, compressed into a stream and written somewhere\n";
  write_file(path("small"), small);
  const std::string stream = stream_of(small);
  write_file(path("lines"), "first line\n" + small);
  const struct {
    const char* name;
    std::string script;
    const char* checked;
    std::string expected;
  } cases[] = {
      {"/dev/stdout appended to",
       "printf OLD > archive; \"$MORLEN\" c small /dev/stdout >> archive 2>/dev/null", "archive",
       "OLD" + stream},
      {"/dev/stdout between two other writers",
       "{ printf 'HEADER\\n'; \"$MORLEN\" c small /dev/stdout 2>/dev/null;"
       " printf 'TRAILER\\n'; } > bundle",
       "bundle", "HEADER\n" + stream + "TRAILER\n"},
      {"/dev/stderr", "{ printf H >&2; \"$MORLEN\" c small /dev/stderr > /dev/null; } 2> bundle",
       "bundle", "H" + stream},
      {"/dev/fd/N", "printf H > bundle; \"$MORLEN\" c small /dev/fd/3 3>> bundle > /dev/null",
       "bundle", "H" + stream},
      {"/proc/self/fd/N",
       "printf H > bundle; \"$MORLEN\" c small /proc/self/fd/4 4>> bundle > /dev/null", "bundle",
       "H" + stream},
      // bash's read leaves the offset right behind the line it read.
      {"/dev/stdin from where the shell left it",
       "{ read -r line; \"$MORLEN\" c /dev/stdin packed > /dev/null; } < lines &&"
       " \"$MORLEN\" d packed back > /dev/null",
       "back", small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = shell(c.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(read_file(path(c.checked)) == c.expected);
    fs::remove(path(c.checked));
  }
}

// 2: two runs writing one name: each writes a file of its own and renames it, so the name holds
// one whole stream, and an interrupted run removes only its own file.
TEST_F(CliOutput, TwoRunsOnOneNameLeaveOneWholeStream) {
  const std::string a = random_bytes(400000, 21);
  const std::string b = random_bytes(400000, 22);
  const std::string stream_a = stream_of(a);
  const std::string stream_b = stream_of(b);
  write_file(path("a"), a);
  write_file(path("b"), b);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const result r = shell(
        "\"$MORLEN\" c a same.mln > /dev/null & \"$MORLEN\" c b same.mln > /dev/null;"
        " s=$?; wait $! && exit $s");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string got = read_file(path("same.mln"));
    EXPECT_TRUE(got == stream_a || got == stream_b) << "a stream of neither run, " << got.size();
  }
  // One run waits in its pass when the other completes; interrupted, it leaves that one's file.
  int feed = -1;
  const pid_t waiting = start_waiting(path("same.mln"), b.substr(0, 100000), feed);
  wait_for_temporary(dir);
  ASSERT_EQ(run({"c", path("a"), path("same.mln")}).status, 0);
  kill(waiting, SIGINT);
  int status = 0;
  waitpid(waiting, &status, 0);
  close(feed);
  EXPECT_EQ(finish(status).status, 128 + SIGINT);
  EXPECT_TRUE(read_file(path("same.mln")) == stream_a);
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// 3 and 5: a run that fails leaves the previous output as it was, and nothing else behind.
TEST_F(CliOutput, FailedRunLeavesThePreviousOutput) {
  fs::create_directory(path("a_directory"));
  write_file(path("large"), random_bytes(2 << 20, 23));
  write_file(path("medium"), random_bytes(2000, 23));  // a stream written in one piece at the end
  const struct {
    const char* name;
    std::string script;
    std::string err;
  } cases[] = {
      {"input is a directory", "\"$MORLEN\" c a_directory out", "a_directory: Is a directory\n"},
      {"missing input", "\"$MORLEN\" c missing out", "missing: No such file or directory\n"},
      // SIGXFSZ at its default: the write fails instead of the process being killed.
      {"file size limit in the pass", "ulimit -f 100; \"$MORLEN\" c large out",
       "out: File too large\n"},
      {"file size limit at the last write", "ulimit -f 1; \"$MORLEN\" c medium out",
       "out: File too large\n"},
      {"file size limit, output new", "rm out; ulimit -f 100; \"$MORLEN\" c large out",
       "out: File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("out"), "the previous stream");
    auto before = snapshot(dir);
    if (c.script.starts_with("rm out")) {
      before.erase(path("out"));
    }
    const result r = shell(c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(dir), before);
  }
}

// 4: a symbolic link as the output is written through: the link stays and its target is replaced,
// on failure the target stays as it was.
TEST_F(CliOutput, SymbolicLinkOutputKeepsTheLink) {
  const std::string data = random_bytes(100000, 24);
  write_file(path("data"), data);
  const std::string stream = stream_of(data);
  fs::create_directory(path("sub"));
  fs::create_directory(path("a_directory"));
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, link text
    std::string target;
    bool target_exists;
  } cases[] = {
      {"absolute link", {{"link.mln", path("real.mln")}}, "real.mln", true},
      {"relative link in another directory", {{"sub/link.mln", "../real.mln"}}, "real.mln", true},
      {"chain of links",
       {{"link.mln", "sub/middle"}, {"sub/middle", "../real.mln"}},
       "real.mln",
       true},
      {"dangling link", {{"link.mln", "sub/new.mln"}}, "sub/new.mln", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.links) {
      fs::create_symlink(text, path(name.c_str()));
    }
    const std::string link = path(c.links.front().first.c_str());
    const std::string target = path(c.target.c_str());
    const auto links_intact = [&] {
      for (const auto& [name, text] : c.links) {
        const fs::path at = path(name.c_str());
        if (!fs::is_symlink(at) || fs::read_symlink(at) != text) {
          return false;
        }
      }
      return true;
    };
    if (c.target_exists) {
      write_file(target, "the previous stream");
    }
    const auto before = snapshot(dir);

    const result failed = run({"c", path("a_directory"), link});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, path("a_directory") + ": Is a directory\n");
    EXPECT_TRUE(links_intact());
    EXPECT_EQ(snapshot(dir), before);

    int feed = -1;
    const pid_t waiting = start_waiting(link, data.substr(0, 50000), feed);
    wait_for_temporary(fs::path(target).parent_path());
    kill(waiting, SIGTERM);
    int status = 0;
    waitpid(waiting, &status, 0);
    close(feed);
    EXPECT_EQ(finish(status).status, 128 + SIGTERM);
    EXPECT_TRUE(links_intact());
    EXPECT_EQ(snapshot(dir), before);

    const result done = run({"c", path("data"), link});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(links_intact());
    EXPECT_TRUE(read_file(target) == stream);
    EXPECT_EQ(temporaries(fs::path(target).parent_path()), std::vector<std::string>{});
    for (const auto& [name, text] : c.links) {
      fs::remove(path(name.c_str()));
    }
    fs::remove(target);
  }
}

// A writable file in a directory that is not: no temporary file can be made there, so the file is
// written in place, and emptied when the run fails after writing (it cannot be removed, and must
// not be left holding a partial stream); a run that fails before its first byte leaves it whole.
TEST_F(CliOutput, WritableFileInALockedDirectoryIsWrittenInPlace) {
  if (!cli_support::permission_bits_apply()) {
    GTEST_SKIP() << "running as root without CAP_SETPCAP: permission bits cannot apply";
  }
  const std::string data = random_bytes(300000, 33);
  write_file(path("data"), data);
  const std::string stream = stream_of(data);
  fs::create_directory(path("a_directory"));
  fs::create_directory(path("locked"));
  write_file(path("locked/out"), "the previous stream");
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);

  const result failed = run({"c", path("a_directory"), path("locked/out")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, path("a_directory") + ": Is a directory\n");
  EXPECT_EQ(read_file(path("locked/out")), "the previous stream");

  const result done = run({"c", path("data"), path("locked/out")});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(read_file(path("locked/out")) == stream);
  const result limited = shell("ulimit -f 100; \"$MORLEN\" c data locked/out");
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "locked/out: File too large\n");
  EXPECT_EQ(read_file(path("locked/out")), "");
  // Over a longer file, the stream alone: the file is cut to it.
  write_file(path("locked/out"), random_bytes(2 * data.size(), 34));
  const result shorter = run({"c", path("data"), path("locked/out")});
  EXPECT_EQ(shorter.status, 0) << shorter.err;
  EXPECT_TRUE(read_file(path("locked/out")) == stream) << fs::file_size(path("locked/out"));
  EXPECT_EQ(fs::directory_iterator(path("locked"))->path().filename(), "out");
}

// 4, as root: a failing or interrupted run with /dev/stdout as its output never removes the name
// /dev/stdout (it once unlinked the name after stat had followed the link to standard output).
TEST_F(CliOutput, DevStdoutIsNeverRemoved) {
  fs::create_directory(path("a_directory"));
  write_file(path("data"), random_bytes(50000, 25));
  const std::string dir_name = dir.string();
  int status = 0;
  const bool ran = in_private_mounts(
      [&] {
        // A /dev of its own, so that the real one is safe whatever happens.
        if (mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0 ||
            symlink("/proc/self/fd/1", "/dev/stdout") != 0) {
          return 77;
        }
        int bits = 0;
        for (const int signal_number : {0, SIGINT, SIGTERM}) {
          const pid_t run = fork();
          if (run == 0) {
            const int out =
                open((dir_name + "/stdout_file").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            const int err = open("/proc/self/fd/1", O_WRONLY);  // anything but the test's own
            dup2(err, 2);
            cli_support::reset_signals();
            if (signal_number == 0) {
              execl(MORLEN_BINARY, MORLEN_BINARY, "c", (dir_name + "/a_directory").c_str(),
                    "/dev/stdout", nullptr);
            } else {
              int pipe_ends[2];
              if (pipe(pipe_ends) != 0) {
                _exit(126);
              }
              dup2(pipe_ends[0], 0);
              // The write end stays open in this process: the run waits for more input.
              execl(MORLEN_BINARY, MORLEN_BINARY, "c", "/dev/stdin", "/dev/stdout", nullptr);
            }
            _exit(127);
          }
          if (signal_number != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(run, signal_number);
          }
          int run_status = 0;
          waitpid(run, &run_status, 0);
          struct stat link {};
          if (lstat("/dev/stdout", &link) != 0 || !S_ISLNK(link.st_mode)) {
            bits |= 1;
          }
        }
        return bits;
      },
      status);
  if (!ran) {
    GTEST_SKIP() << "needs root and a mount namespace of its own (unshare -m)";
  }
  EXPECT_EQ(status, 0) << "/dev/stdout was removed";
}

// 3, 4 and 5 on a full disk: a small tmpfs in a mount namespace of its own.
TEST_F(CliOutput, FullDiskLeavesThePreviousOutput) {
  write_file(path("large"), random_bytes(1 << 20, 26));
  const std::string dir_name = dir.string();
  int status = 0;
  const bool ran = in_private_mounts(
      [&] {
        const std::string disk = dir_name + "/disk";
        mkdir(disk.c_str(), 0700);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
          return 77;
        }
        int bits = 0;
        const std::string old_stream = "the previous stream";
        write_file(disk + "/out", old_stream);
        if (symlink("out", (disk + "/link").c_str()) != 0) {
          return 78;
        }
        int bit = 1;
        for (const char* name : {"out", "link"}) {
          const pid_t run = fork();
          if (run == 0) {
            const int err = open((dir_name + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            execl(MORLEN_BINARY, MORLEN_BINARY, "c", (dir_name + "/large").c_str(),
                  (disk + "/" + name).c_str(), nullptr);
            _exit(127);
          }
          int run_status = 0;
          waitpid(run, &run_status, 0);
          const bool failed_as_expected =
              WIFEXITED(run_status) && WEXITSTATUS(run_status) == 1 &&
              read_file(dir_name + "/.err") == disk + "/" + name + ": No space left on device\n";
          if (!failed_as_expected || read_file(disk + "/out") != old_stream ||
              !fs::is_symlink(disk + "/link") || !temporaries(disk).empty()) {
            bits |= bit;
          }
          bit <<= 1;
        }
        umount(disk.c_str());
        return bits;
      },
      status);
  if (!ran) {
    GTEST_SKIP() << "needs root and a mount namespace of its own (unshare -m)";
  }
  EXPECT_EQ(status, 0) << "bit 1: plain name, bit 2: link (full disk)";
}

// 6: a FIFO without a reader: the run waits for one, and an interrupt ends the wait.
TEST_F(CliOutput, InterruptEndsTheWaitForAFifoReader) {
  write_file(path("small"), "abc");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const pid_t child = start({"c", path("small"), path("fifo")});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, signal_number);
    int status = 0;
    EXPECT_EQ(wait_at_most(child, 5, status), 0) << "the interrupt did not end the run";
    const result r = finish(status);
    EXPECT_EQ(r.status, 128 + signal_number);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(fs::is_fifo(path("fifo")));
  }
}

// 7: an output that is the input's own pipe or FIFO would feed the run its own stream for ever.
TEST_F(CliOutput, SamePipeOrFifoAsInputAndOutputIsRefused) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Held open for reading and writing, so that neither of morlen's opens waits.
  const int held = open(path("fifo").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "abc", 3), 3);
  const pid_t child = start({"c", path("fifo"), path("fifo")});
  int status = 0;
  EXPECT_EQ(wait_at_most(child, 10, status), 0) << "the run read its own output";
  const result named = finish(status);
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, "morlen: " + path("fifo") + " and " + path("fifo") + " are the same file\n");
  close(held);

  // Nobody holds it open: comparing the names before opening either, the run does not wait.
  const pid_t unheld = start({"c", path("fifo"), path("fifo")});
  EXPECT_EQ(wait_at_most(unheld, 10, status), 0) << "the run waited for the FIFO's other end";
  const result alone = finish(status);
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "morlen: " + path("fifo") + " and " + path("fifo") + " are the same file\n");

  // One pipe as standard input and standard output.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], "abc", 3), 3);
  before_exec = [&] { dup2(pipe_ends[1], 1); };
  const pid_t piped = start({"c", "/dev/stdin", "/dev/stdout"}, RLIM_INFINITY, pipe_ends[0]);
  before_exec = nullptr;
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_EQ(wait_at_most(piped, 10, status), 0) << "the run read its own output";
  const result same_pipe = finish(status);
  EXPECT_EQ(same_pipe.status, 1);
  EXPECT_EQ(same_pipe.err, "morlen: /dev/stdin and /dev/stdout are the same file\n");
}

// 7: closed standard descriptors: no file takes their number, and using one fails plainly.
TEST_F(CliOutput, ClosedStandardDescriptors) {
  write_file(path("small"), "abc");
  const std::string stream = stream_of("abc");
  const struct {
    const char* name;
    std::string script;
    int status;
    std::string err;
  } cases[] = {
      {"output to a closed standard output", "\"$MORLEN\" c small /dev/stdout >&-", 1,
       "/dev/stdout: Bad file descriptor\n"},
      {"a pipe in, a closed standard output",
       "head -c 1000 small | timeout -s KILL 10 \"$MORLEN\" c /dev/stdin /dev/stdout >&-", 1,
       "/dev/stdout: Bad file descriptor\n"},
      {"input from a closed standard input", "\"$MORLEN\" c /dev/stdin out <&-", 1,
       "/dev/stdin: Bad file descriptor\n"},
      // The output is complete; the result line could not be written, which is a failure.
      {"files by name, standard input and output closed",
       "\"$MORLEN\" c small out <&- >&-; status=$?; cmp -s out reference_stream && exit $status", 1,
       "morlen: standard output: Bad file descriptor\n"},
  };
  write_file(path("reference_stream"), stream);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = shell(c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    fs::remove(path("out"));
  }
}

// 8: a new output has the input's permission bits and times, in both directions; its owner too
// when morlen runs as root.
TEST_F(CliOutput, OutputTakesTheInputsPermissionsAndTimes) {
  const std::string data = random_bytes(10000, 27);
  write_file(path("data"), data);
  write_file(path("data.m"), stream_of(data));
  const bool root = geteuid() == 0;
  const struct {
    const char* mode;
    const char* input;
    fs::perms permissions;
  } cases[] = {
      {"c", "data", fs::perms::owner_read | fs::perms::owner_write},
      {"c", "data", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read},
      {"d", "data.m", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec},
      {"d", "data.m", fs::perms::owner_read | fs::perms::group_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(static_cast<int>(c.permissions)));
    const std::string input = path(c.input);
    fs::permissions(input, c.permissions);
    const timespec times[2] = {{1000000000, 123456789}, {1234567890, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    // Another owner only where morlen, root without its power over permission bits, may read.
    const bool other_owner = root && (c.permissions & fs::perms::others_read) != fs::perms::none;
    if (other_owner) {
      ASSERT_EQ(chown(input.c_str(), 1234, 5678), 0);
    }
    write_file(path("out"), "an older file");  // replaced, not kept with its own bits
    fs::permissions(path("out"), fs::perms::all);
    const result r = run({c.mode, input, path("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat in {};
    struct stat out {};
    ASSERT_EQ(stat(input.c_str(), &in), 0);
    ASSERT_EQ(stat(path("out").c_str(), &out), 0);
    EXPECT_EQ(out.st_mode & 07777, in.st_mode & 07777);
    EXPECT_EQ(out.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(out.st_mtim.tv_nsec, 987654321);
    // As the input had it before the run: reading it moves its access time.
    EXPECT_EQ(out.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(out.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(out.st_uid, in.st_uid);
    EXPECT_EQ(out.st_gid, in.st_gid);
    if (other_owner) {
      EXPECT_EQ(in.st_uid, 1234u);
      ASSERT_EQ(chown(input.c_str(), 0, 0), 0);
    }
    fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(path("out"));
  }
}

// 9: interrupts that the caller blocked stay blocked for the whole run.
TEST_F(CliOutput, CallersBlockedInterruptsStayBlocked) {
  const std::string data = random_bytes(200000, 28);
  before_exec = [] {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, nullptr);
  };
  int feed = -1;
  const pid_t child = start_waiting(path("out"), data.substr(0, 100000), feed);
  before_exec = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the pass
  kill(child, SIGINT);
  kill(child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(write(feed, data.data() + 100000, 100000), 100000);
  close(feed);
  int status = 0;
  EXPECT_EQ(wait_at_most(child, 10, status), 0);
  const result r = finish(status);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      std::regex_match(r.out, std::regex(result_line_pattern("/dev/stdin", 200000, path("out"),
                                                             fs::file_size(path("out"))))))
      << r.out;
  ASSERT_EQ(run({"d", path("out"), path("back")}).status, 0);
  EXPECT_TRUE(read_file(path("back")) == data);
}

// 10: the message gives the error that happened, though the calls made after it (the clock here)
// may leave anything in errno when they succeed; a preloaded clock does just that. (It is preloaded
// by MORLEN_PRELOAD_VARIABLE: LD_PRELOAD, or in a cross build the variable with which the emulator
// preloads it into morlen alone, see tests/CMakeLists.txt.)
TEST_F(CliOutput, MessageGivesTheErrorThatHappened) {
  fs::create_directory(path("a_directory"));
  write_file(path("large"), random_bytes(2 << 20, 29));
  write_file(path("small"), "abc");
  const struct {
    const char* name;
    std::string script;
    std::string err;
  } cases[] = {
      {"read error", "$SHIMMED c a_directory out", "a_directory: Is a directory\n"},
      {"write error in the pass", "$SHIMMED c large /dev/full",
       "/dev/full: No space left on device\n"},
      {"write error at the end", "$SHIMMED c small /dev/full",
       "/dev/full: No space left on device\n"},
      {"file size limit", "ulimit -f 100; $SHIMMED c large out", "out: File too large\n"},
  };
  const std::string shimmed =
      "SHIMMED=\"env " MORLEN_PRELOAD_VARIABLE "=" MORLEN_ERRNO_SHIM " $MORLEN\"; ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = shell(shimmed + c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// A pseudo-terminal in raw mode; the test holds the other side.
struct terminal_pair {
  int master = -1;
  std::string side;
  bool open_pair() {
    master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      return false;
    }
    side = ptsname(master);
    // Raw before anything is written: no line editing, no end-of-file character, 8 bits clean.
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    return tcsetattr(master, TCSANOW, &raw) == 0;
  }
  // In the child: the terminal's side as descriptor `descriptor`.
  void attach(int descriptor) const { dup2(open(side.c_str(), O_RDWR | O_NOCTTY), descriptor); }
};

// 11: once an error is known nothing more is written. The output is a terminal, whose stream keeps
// what follows the last newline of a write in its buffer, and also takes the messages: the error
// message must be the last thing on it, after a part of the decoded data. The input is another
// terminal whose other side closes: a read error (EIO) in the middle of the stream.
TEST_F(CliOutput, NothingIsWrittenAfterAnError) {
  // A whole first window of a real stream, then part of the next: the error comes at a refill,
  // after the pass has written much of the data.
  const std::string data = random_bytes(3 << 20, 30);
  const std::string stream = stream_of(data).substr(0, (3 << 20) / 2);
  terminal_pair input;
  terminal_pair output;
  ASSERT_TRUE(input.open_pair() && output.open_pair());
  before_exec = [&] {
    input.attach(0);
    output.attach(2);
  };
  const pid_t child = start({"d", "/dev/stdin", "/dev/stderr"});
  before_exec = nullptr;
  std::string transcript;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t got = 0; (got = read(output.master, chunk, sizeof chunk)) > 0;) {
      transcript.append(chunk, static_cast<size_t>(got));
    }
  });
  // Written without blocking, so that a run that ends early cannot hang the test.
  fcntl(input.master, F_SETFL, O_NONBLOCK);
  int status = 0;
  bool ended = false;
  for (size_t at = 0; at < stream.size() && !ended;) {
    const ssize_t put = write(input.master, stream.data() + at, stream.size() - at);
    if (put > 0) {
      at += static_cast<size_t>(put);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ended = waitpid(child, &status, WNOHANG) == child;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // until it has read them all
  close(input.master);
  if (!ended) {
    EXPECT_EQ(wait_at_most(child, 20, status), 0);
  }
  reader.join();
  close(output.master);
  EXPECT_EQ(finish(status).status, 1);
  const std::string message = "/dev/stdin: Input/output error\n";
  const size_t at = transcript.find(message);
  ASSERT_NE(at, std::string::npos) << transcript.size() << " " << transcript.substr(0, 200);
  EXPECT_GT(at, 0u) << "nothing was written before the error";
  EXPECT_EQ(transcript.size() - at - message.size(), 0u) << "bytes written after the message";
  EXPECT_TRUE(data.starts_with(transcript.substr(0, at)));
}

// 10 with the progress line at work (standard error a terminal): its observer runs after the read
// that failed, and must hand the read's errno back untouched.
TEST_F(CliOutput, ProgressObserverKeepsTheReadError) {
  fs::create_directory(path("a_directory"));
  terminal_pair terminal;
  ASSERT_TRUE(terminal.open_pair());
  before_exec = [&] {
    terminal.attach(2);
    setenv(MORLEN_PRELOAD_VARIABLE, MORLEN_ERRNO_SHIM, 1);
  };
  const pid_t child = start({"c", path("a_directory"), path("out")});
  before_exec = nullptr;
  std::string transcript;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t got = 0; (got = read(terminal.master, chunk, sizeof chunk)) > 0;) {
      transcript.append(chunk, static_cast<size_t>(got));
    }
  });
  int status = 0;
  EXPECT_EQ(wait_at_most(child, 10, status), 0);
  reader.join();
  close(terminal.master);
  EXPECT_EQ(finish(status).status, 1);
  EXPECT_EQ(transcript, path("a_directory") + ": Is a directory\n");
}

// 12: control characters in names are shown escaped; other names exactly as typed.
TEST_F(CliOutput, ControlCharactersInNamesAreEscaped) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"new\nline", "new\\nline"},
      {"esc\x1b[31mred", "esc\\x1B[31mred"},
      {"tab\tand\rreturn\x7f", "tab\\tand\\rreturn\\x7F"},
      {"del\x7f alone", "del\\x7F alone"},
      {"csi \xc2\x9b"
       "31m in UTF-8",
       "csi \\xC2\\x9B31m in UTF-8"},
      {"next line \xc2\x85 and \xc2\x80 to \xc2\x9f",
       "next line \\xC2\\x85 and \\xC2\\x80 to \\xC2\\x9F"},
      {"lone csi \x9b"
       "31m",
       "lone csi \\x9B31m"},
      {"\xc2\xa0 no-break space and \xe6\x97\xa5\xe6\x9c\xac",
       "\xc2\xa0 no-break space and \xe6\x97\xa5\xe6\x9c\xac"},
      {"back\\slash\n", "back\\\\slash\\n"},
      {"back\\slash only", "back\\slash only"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string name = path(c.name.c_str());
    const std::string shown = path(c.shown.c_str());
    const result missing = run({"c", name, path("out")});
    EXPECT_EQ(missing.err, shown + ": No such file or directory\n");

    write_file(name, "abc");
    const result done = run({"c", name, name + ".m"});
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.err, "");
    EXPECT_TRUE(
        std::regex_match(done.out, std::regex(result_line_pattern(shown, 3, shown + ".m", 4))))
        << done.out;
    const result same = run({"c", name, name});
    EXPECT_EQ(same.err, "morlen: " + shown + " and " + shown + " are the same file\n");
    fs::remove(name);
    fs::remove(name + ".m");
  }
}

// INT, TERM and HUP at random moments of many runs: the output name holds the previous stream or
// the new one, whole, and nothing else in the directory changes; KILL may leave a temporary file.
TEST_F(CliOutput, SignalsAtRandomMomentsNeverLeaveAPartialOutput) {
  const char* const fixed = std::getenv("MORLEN_SIGNAL_SEED");
  const auto seed =
      fixed != nullptr ? static_cast<uint32_t>(std::stoul(fixed)) : std::random_device{}();
  const std::string rerun = "seed " + std::to_string(seed) +
                            " (rerun: MORLEN_SIGNAL_SEED=" + std::to_string(seed) +
                            " with --gtest_filter=*RandomMoments*)";
  SCOPED_TRACE(rerun);
  std::printf("%s\n", rerun.c_str());
  std::mt19937 random(seed);
  const std::string old_data = random_bytes(120000, 31);
  const std::string new_data = random_bytes(120000, 32);
  const std::string old_stream = stream_of(old_data);
  const std::string new_stream = stream_of(new_data);
  write_file(path("new"), new_data);
  write_file(path("bystander"), "not to be touched");
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
  const auto started = std::chrono::steady_clock::now();
  int completed = 0;
  int interrupted = 0;
  // A few hundred runs; a slow build (valgrind) stops at the time budget with fewer.
  const auto budget = std::chrono::seconds(40);
  for (int trial = 0; trial < 300 && std::chrono::steady_clock::now() - started < budget; ++trial) {
    const bool output_existed = random() % 2 == 0;
    if (output_existed) {
      write_file(path("out"), old_stream);
    } else {
      fs::remove(path("out"));
    }
    const int signal_number = signals[random() % 4];
    const auto delay = std::chrono::microseconds(random() % 12000);
    const pid_t child = start({"c", path("new"), path("out")});
    std::this_thread::sleep_for(delay);
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(wait_at_most(child, 10, status), 0);
    const result r = finish(status);
    const std::string context = "trial " + std::to_string(trial) + ", " + strsignal(signal_number) +
                                " after " + std::to_string(delay.count()) + " us";
    std::error_code error;
    const bool exists = fs::exists(path("out"), error);
    const std::string got = exists ? read_file(path("out")) : "";
    if (r.status == 0) {
      ++completed;
      ASSERT_TRUE(got == new_stream) << context << ": complete run, wrong output";
    } else {
      ++interrupted;
      ASSERT_EQ(r.status, 128 + signal_number) << context;
      const bool previous = output_existed ? exists && got == old_stream : !exists;
      ASSERT_TRUE(previous || got == new_stream)
          << context << ": output " << (exists ? std::to_string(got.size()) : "missing");
    }
    ASSERT_EQ(read_file(path("bystander")), "not to be touched") << context;
    const auto left = temporaries(dir);
    if (signal_number != SIGKILL) {
      ASSERT_EQ(left, std::vector<std::string>{}) << context;
    }
    for (const std::string& name : left) {
      ASSERT_TRUE(std::regex_match(name, std::regex("\\.out\\.morlen-[A-Za-z0-9]{6}"))) << name;
      fs::remove(dir / name);
    }
  }
  std::printf("%d runs completed, %d interrupted, %.1f s\n", completed, interrupted,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace

namespace {

// 10: what each descriptor name, or a link to one, means: the caller's descriptor, as it is, or
// "Bad file descriptor" when the caller did not give it (the scripts close what ctest may leave
// open); never one of morlen's own (its copy of
// the input, a stand-in on a closed 0-2). The result line never goes where the stream goes.
TEST_F(CliOutput, DescriptorNamesAreTheCallersDescriptors) {
  const std::string small = "a small file, compressed into a stream and written somewhere\n";
  write_file(path("small"), small);
  const std::string stream = stream_of(small);
  // A chain of 36 links whose texts are long: each resolves, but joined they would pass PATH_MAX.
  const std::string padding = [] {
    std::string dots;
    for (int i = 0; i < 60; ++i) {
      dots += "./";
    }
    return dots;
  }();
  const auto link_name = [](int i) {
    std::string name = "l";
    name += std::to_string(i);
    return name;
  };
  for (int i = 1; i <= 36; ++i) {
    std::string text = padding;
    text += i == 36 ? std::string("target") : link_name(i + 1);
    fs::create_symlink(text, path(link_name(i).c_str()));
  }
  fs::create_symlink("/dev/stdout", path("lso"));
  fs::create_symlink("lso", path("lso2"));
  const struct {
    const char* name;
    std::string script;
    int status;
    std::string err;  // a regular expression
    const char* checked;
    std::string expected;
  } cases[] = {
      {"/dev/fd/3 not given, standard input open for writing too",
       "exec 3>&-; printf RW > rw; \"$MORLEN\" c /dev/stdin /dev/fd/3 <> rw", 1,
       "/dev/fd/3: Bad file descriptor\n", "rw", "RW"},
      {"/dev/fd/9 not given", "exec 9>&-; \"$MORLEN\" c small /dev/fd/9", 1,
       "/dev/fd/9: Bad file descriptor\n", "small", small},
      {"closed standard input as the output", "\"$MORLEN\" c small /dev/stdin <&-", 1,
       "/dev/stdin: Bad file descriptor\n", "small", small},
      {"closed standard output as the input", "\"$MORLEN\" c /dev/stdout out >&-", 1,
       "/dev/stdout: Bad file descriptor\n", "small", small},
      {"/proc/self/fd/0 closed", "\"$MORLEN\" c /proc/self/fd/0 out <&-", 1,
       "/proc/self/fd/0: Bad file descriptor\n", "small", small},
      {"a link to /dev/stdout, into a pipe", "\"$MORLEN\" c small lso | cat > got", 0,
       "small \\([0-9]+ bytes\\) -> lso \\([0-9]+ bytes\\) in [0-9.]+ s\\.\n", "got", stream},
      {"a chain of links to /dev/stdout, appended to",
       "printf OLD > archive; \"$MORLEN\" c small lso2 >> archive 2>/dev/null", 0, "", "archive",
       "OLD" + stream},
      {"/dev//stdout appended to",
       "printf OLD > archive; \"$MORLEN\" c small /dev//stdout >> archive 2>/dev/null", 0, "",
       "archive", "OLD" + stream},
      {"/proc/thread-self/fd/1 appended to",
       "printf OLD > archive; \"$MORLEN\" c small /proc/thread-self/fd/1 >> archive 2>/dev/null", 0,
       "", "archive", "OLD" + stream},
      {"/dev/fd//3 of a removed file",
       "exec 3<> gone; rm gone; \"$MORLEN\" c small /dev/fd//3 > /dev/null &&"
       " cat /proc/$$/fd/3 > got && ! ls | grep -q deleted",
       0, "", "got", stream},
      {"36 links with long texts", "\"$MORLEN\" c small l1 > /dev/null", 0, "", "target", stream},
      {"/dev/stderr with standard output on the same file",
       "\"$MORLEN\" c small /dev/stderr > f 2>&1", 0, "", "f", stream},
      {"/dev/stdout with standard error on the same file",
       "\"$MORLEN\" c small /dev/stdout > f 2>&1", 0, "", "f", stream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = shell(c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    EXPECT_TRUE(read_file(path(c.checked)) == c.expected) << read_file(path(c.checked)).size();
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    for (const char* made : {"out", "got", "archive", "f", "rw"}) {
      fs::remove(path(made));
    }
  }
  for (int i = 1; i <= 36; ++i) {
    EXPECT_TRUE(fs::is_symlink(path(link_name(i).c_str())));
  }
}

// 11: a block device as its own output, under the same node or another one, is refused before a
// byte is written.
TEST_F(CliOutput, SameBlockDeviceAsInputAndOutputIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for a loop device (losetup)";
  }
  const std::string image = random_bytes(1 << 20, 41);
  write_file(path("image"), image);
  const result attached = shell("losetup -f --show image > device");
  const std::string device = [&] {
    std::string name = read_file(path("device"));
    return name.empty() ? name : name.substr(0, name.size() - 1);
  }();
  if (attached.status != 0 || device.empty()) {
    GTEST_SKIP() << "no loop device here: " << attached.err;
  }
  struct on_exit {
    std::function<void()> run;
    ~on_exit() { run(); }
  } const detached{[&] { shell("losetup -d " + device); }};  // also after a failed assertion
  struct stat node {};
  ASSERT_EQ(stat(device.c_str(), &node), 0);
  std::vector<std::string> outputs{device};
  // A second node of the same device, where this container may make one.
  if (mknod(path("another_node").c_str(), S_IFBLK | 0600, node.st_rdev) == 0) {
    outputs.push_back(path("another_node"));
  } else {
    std::cout << "no second node (mknod: " << std::strerror(errno) << "): the device alone\n";
  }
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const pid_t child = start({"c", device, output});
    int status = 0;
    EXPECT_EQ(wait_at_most(child, 60, status), 0);
    const result r = finish(status);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morlen: " + device + " and " + output + " are the same file\n");
  }
  EXPECT_TRUE(read_file(path("image")) == image);
}

// 12: a link in a sticky world-writable directory is followed only if it is the caller's or the
// directory owner's, whatever fs.protected_symlinks says.
TEST_F(CliOutput, LinkPlantedInASharedDirectoryIsNotFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to plant a link as another user";
  }
  write_file(path("a"), "abc");
  const std::string stream = stream_of("abc");
  const auto make = [&](const std::string& directory, uid_t directory_owner, uid_t link_owner) {
    fs::create_directory(path(directory.c_str()));
    ASSERT_EQ(chmod(path(directory.c_str()).c_str(), 01777), 0);
    ASSERT_EQ(chown(path(directory.c_str()).c_str(), directory_owner, directory_owner), 0);
    const std::string link = path((directory + "/report.mln").c_str());
    ASSERT_EQ(symlink(path("precious").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), link_owner, link_owner), 0);
  };
  const struct {
    const char* name;
    uid_t directory_owner;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"another user's link in root's sticky directory", 0, 65534, false},
      {"root's own link there", 0, 0, true},
      {"the directory owner's link", 65534, 65534, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("precious"), "precious");
    ASSERT_EQ(chmod(path("precious").c_str(), 0600), 0);
    make("sticky", c.directory_owner, c.link_owner);
    const std::string link = path("sticky/report.mln");
    const result r = run({"c", path("a"), link});
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(path("precious")) == stream);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, link + ": Permission denied\n");
      EXPECT_EQ(read_file(path("precious")), "precious");
      const result as_input = run({"c", link, path("out")});  // nor read through it
      EXPECT_EQ(as_input.status, 1);
      EXPECT_EQ(as_input.err, link + ": Permission denied\n");
      EXPECT_FALSE(fs::exists(path("out")));
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(temporaries(path("sticky")), std::vector<std::string>{});
    fs::remove_all(path("sticky"));
  }
}

// 13: the output's directory renamed during the run: the temporary file is made, renamed and
// removed in that directory wherever it now is.
TEST_F(CliOutput, MovedDirectoryKeepsTheOutputWhole) {
  const std::string data = random_bytes(100000, 42);
  const std::string stream = stream_of(data);
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "completed");
    fs::create_directory(path("d"));
    int feed = -1;
    const pid_t child = start_waiting(path("d/out"), data.substr(0, 50000), feed);
    wait_for_temporary(path("d"));
    fs::rename(path("d"), path("d2"));
    if (interrupted) {
      kill(child, SIGTERM);
    } else {
      EXPECT_EQ(write(feed, data.data() + 50000, data.size() - 50000),
                static_cast<ssize_t>(data.size() - 50000));
    }
    close(feed);
    int status = 0;
    EXPECT_EQ(wait_at_most(child, 60, status), 0);
    const result r = finish(status);
    EXPECT_EQ(temporaries(path("d2")), std::vector<std::string>{});
    if (interrupted) {
      EXPECT_EQ(r.status, 128 + SIGTERM);
      EXPECT_FALSE(fs::exists(path("d2/out")));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(path("d2/out")) == stream);
    }
    fs::remove_all(path("d2"));
  }
}

// 14: from a non-regular input a new output gets the mode that the umask gives; a file it replaces
// keeps its own mode, and (as root) its owner and group.
TEST_F(CliOutput, OutputFromAPipeTakesTheUmaskOrTheReplacedFilesMode) {
  write_file(path("data"), random_bytes(10000, 43));
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    const char* umask;
    mode_t existing_mode;  // 0: no file there yet
    uid_t existing_owner;
    mode_t expected_mode;
  } cases[] = {
      {"new, umask 022", "022", 0, 0, 0644},
      {"new, umask 077", "077", 0, 0, 0600},
      {"new, umask 002", "002", 0, 0, 0664},
      {"replacing a 0644 file", "077", 0644, 0, 0644},
      {"replacing another user's 0664 file", "077", 0664, 1234, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing_owner != 0 && !root) {
      continue;
    }
    if (c.existing_mode != 0) {
      write_file(path("out"), "older");
      ASSERT_EQ(chmod(path("out").c_str(), c.existing_mode), 0);
      ASSERT_EQ(chown(path("out").c_str(), c.existing_owner, 0), 0);
    }
    const result r = shell(std::string("umask ") + c.umask +
                           "; cat data | \"$MORLEN\" c /dev/stdin out > /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat out {};
    ASSERT_EQ(stat(path("out").c_str(), &out), 0);
    EXPECT_EQ(out.st_mode & 07777, c.expected_mode);
    if (root) {
      EXPECT_EQ(out.st_uid, c.existing_owner);
      EXPECT_EQ(out.st_gid, 0u);
    }
    fs::remove(path("out"));
  }
}

// 15: a result line that cannot be written is a failure (the output stays, complete).
TEST_F(CliOutput, ResultLineThatCannotBeWrittenFailsTheRun) {
  write_file(path("small"), "abc");
  write_file(path("reference_stream"), stream_of("abc"));
  const result r = shell("\"$MORLEN\" c small out > /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "morlen: standard output: No space left on device\n");
  EXPECT_EQ(read_file(path("out")), read_file(path("reference_stream")));
}

// 16: inherited descriptors that are non-blocking are waited for, in and out.
TEST_F(CliOutput, NonBlockingDescriptorsAreWaitedFor) {
  const std::string data = random_bytes(300000, 44);
  const std::string stream = stream_of(data);
  int in[2];
  int out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  fcntl(out[1], F_SETFL, O_NONBLOCK);
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  before_exec = [&] { dup2(out[1], 1); };
  const pid_t child = start({"c", "/dev/stdin", "/dev/stdout"}, RLIM_INFINITY, in[0]);
  before_exec = nullptr;
  close(in[0]);
  close(out[1]);
  std::thread feeder([&] {
    for (size_t at = 0; at < data.size(); at += 50000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)!write(in[1], data.data() + at, std::min<size_t>(50000, data.size() - at));
    }
    close(in[1]);
  });
  std::string received;
  char chunk[1000];
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the output pipe fills first
  for (ssize_t got = 0; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
    received.append(chunk, static_cast<size_t>(got));
  }
  feeder.join();
  close(out[0]);
  int status = 0;
  EXPECT_EQ(wait_at_most(child, 60, status), 0);
  const result r = finish(status);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(received == stream) << received.size() << " of " << stream.size();
}

// 17: the longest output names still get a temporary file beside them: its stem is shortened.
TEST_F(CliOutput, LongestOutputNamesGetATemporaryFile) {
  write_file(path("small"), "abc");
  const std::string stream = stream_of("abc");
  for (const size_t length : {size_t{240}, size_t{241}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name = path(std::string(length, 'n').c_str());
    const result r = run({"c", path("small"), name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(name), stream);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    fs::remove(name);
  }
}

}  // namespace
