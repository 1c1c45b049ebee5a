// SPDX-License-Identifier: MIT
// The progress line, with the real binary under a pseudo-terminal. Its input comes through a pipe
// fed slowly, or its output goes to a FIFO drained slowly, so that the pass runs long enough for
// the line to appear (it waits a second) while the test stays at about two seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace {

namespace fs = std::filesystem;
using cli_support::random_bytes;
using cli_support::read_file;
using cli_support::result_line_pattern;

constexpr size_t PIECE = 1 << 20;  // one read of the pass
constexpr auto PAUSE = std::chrono::milliseconds(600);
constexpr auto FIFO_DEADLINE = std::chrono::seconds(60);

bool has_exited(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// Reads the FIFO PIECE bytes every PAUSE until morlen closes it. A blocking open would wait forever
// for a morlen that never opens the FIFO (one that failed to start or stopped early), so the FIFO
// is opened without waiting and polled, until morlen has closed it, or has exited without opening
// it, or FIFO_DEADLINE has passed.
std::string drain_slowly(const std::string& fifo_path, pid_t child) {
  std::string drained;
  const int fifo = open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fifo < 0) {
    ADD_FAILURE() << "cannot open " << fifo_path;
    return drained;
  }
  const auto deadline = std::chrono::steady_clock::now() + FIFO_DEADLINE;
  std::vector<char> buffer(PIECE);
  size_t since_pause = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "morlen did not close " << fifo_path << " in time";
      break;
    }
    pollfd waiting{.fd = fifo, .events = POLLIN, .revents = 0};
    const int ready = poll(&waiting, 1, 100);
    if (ready > 0 && (waiting.revents & POLLIN) != 0) {
      const ssize_t got = read(fifo, buffer.data(), PIECE - since_pause);
      if (got > 0) {
        drained.append(buffer.data(), static_cast<size_t>(got));
        since_pause += static_cast<size_t>(got);
        if (since_pause == PIECE) {
          std::this_thread::sleep_for(PAUSE);
          since_pause = 0;
        }
      }
      continue;
    }
    // Linux reports a hang-up only once a writer has come and gone; a morlen that has exited with
    // no hang-up never opened the FIFO.
    if ((ready > 0 && (waiting.revents & POLLHUP) != 0) || (ready == 0 && has_exited(child))) {
      break;
    }
  }
  close(fifo);
  return drained;
}

struct terminal_run {
  std::vector<std::string> args;
  bool stderr_on_terminal = true;  // else stderr goes to a file and stdout stays on the terminal
  std::string slow_stdin;          // fed through a pipe, PIECE bytes every PAUSE
  std::string slow_fifo;           // a FIFO that is read PIECE bytes every PAUSE
  std::string stdin_file;          // standard input, if given: this file from `stdin_offset` on
  off_t stdin_offset = 0;
  rlim_t file_size_limit = RLIM_INFINITY;
  unsigned short columns = 80;
  unsigned short narrowed_to = 0;  // columns after the third piece has been read, if not 0
  bool both_on_terminal = false;   // standard output and error on the terminal, no file
};

// In the child, before morlen starts: as root, a mount namespace with a /dev of its own, so that
// a name such as /dev/stdout handed to morlen cannot reach the machine's. False if that fails.
bool own_dev_when_root() {
  if (geteuid() != 0) {
    return true;
  }
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0 &&
         symlink("/proc/self/fd/1", "/dev/stdout") == 0;
}

struct terminal_result {
  int status = -1;
  std::string terminal;  // all that reached the terminal
  std::string file;      // the stream that went to a file: stdout, or stderr
  std::string fifo;      // what was read from the FIFO
};

class CliTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = cli_support::fresh_test_directory("morlen_tty_");
    signal(SIGPIPE, SIG_IGN);  // morlen may stop reading the fed pipe early
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const char* name) const { return (dir / name).string(); }

  terminal_result run(const terminal_run& how) const {
    const fs::path file_path = dir / ".stream";
    int feed[2] = {-1, -1};
    if (!how.slow_stdin.empty() && pipe(feed) != 0) {
      ADD_FAILURE() << "pipe failed";
      return {};
    }
    termios raw{};
    cfmakeraw(&raw);  // no "\n" to "\r\n" translation: the test sees the bytes morlen wrote
    winsize size{.ws_row = 24, .ws_col = how.columns, .ws_xpixel = 0, .ws_ypixel = 0};
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, &raw, &size);
    if (child == 0) {
      if (feed[0] >= 0) {
        dup2(feed[0], 0);
        close(feed[0]);
        close(feed[1]);
      }
      if (!how.stdin_file.empty()) {
        const int input = open(how.stdin_file.c_str(), O_RDONLY);
        lseek(input, how.stdin_offset, SEEK_SET);
        dup2(input, 0);
        close(input);
      }
      if (how.both_on_terminal) {
        if (!own_dev_when_root()) {
          _exit(126);
        }
      } else {
        const int file = open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, how.stderr_on_terminal ? 1 : 2);
        close(file);
      }
      if (how.file_size_limit != RLIM_INFINITY) {
        const rlimit limit{how.file_size_limit, how.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
      }
      std::vector<char*> argv{const_cast<char*>(MORLEN_BINARY)};
      for (const std::string& arg : how.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      execv(MORLEN_BINARY, argv.data());
      _exit(127);
    }
    terminal_result r;
    // Drained all along, so that output to the terminal never blocks the child. The loop ends
    // with EIO once the child has closed the terminal.
    std::thread terminal_reader([&r, terminal] {
      char chunk[4096];
      for (ssize_t got = 0; (got = read(terminal, chunk, sizeof chunk)) > 0;) {
        r.terminal.append(chunk, static_cast<size_t>(got));
      }
    });
    if (feed[0] >= 0) {
      close(feed[0]);
      for (size_t at = 0; at < how.slow_stdin.size(); at += PIECE) {
        if (at == 3 * PIECE && how.narrowed_to != 0) {
          // Between two updates of the line: the first one after this sees the new width.
          std::this_thread::sleep_for(PAUSE / 2);
          winsize narrow{.ws_row = 24, .ws_col = how.narrowed_to, .ws_xpixel = 0, .ws_ypixel = 0};
          ioctl(terminal, TIOCSWINSZ, &narrow);
          std::this_thread::sleep_for(PAUSE / 2);
        } else if (at > 0) {
          std::this_thread::sleep_for(PAUSE);
        }
        const size_t piece = std::min(PIECE, how.slow_stdin.size() - at);
        if (write(feed[1], how.slow_stdin.data() + at, piece) != static_cast<ssize_t>(piece)) {
          break;  // morlen stopped reading
        }
      }
      close(feed[1]);
    }
    if (!how.slow_fifo.empty()) {
      r.fifo = drain_slowly(how.slow_fifo, child);
    }
    terminal_reader.join();
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.file = read_file(file_path);
    return r;
  }

  fs::path dir;
};

const std::string ERASE = "\r\x1b\\[K";  // as a regular expression
const std::string NUMBER = "[0-9]+\\.[0-9]";

TEST_F(CliTerminal, ShowsTotalAndPercentageForARegularInputAndErasesTheLine) {
  const std::string data = random_bytes(4 * PIECE, 11);
  std::ofstream(path("data"), std::ios::binary) << data;
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  terminal_run how;
  how.args = {"c", path("data"), path("fifo")};
  how.slow_fifo = path("fifo");
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 0);
  const std::string line =
      ERASE + "morlen: " + NUMBER + " of 4\\.0 MiB read \\([0-9]+%\\), " + NUMBER + " MiB/s";
  EXPECT_TRUE(std::regex_match(r.terminal, std::regex("(" + line + ")+" + ERASE))) << r.terminal;
  EXPECT_TRUE(std::regex_match(
      r.file,
      std::regex(result_line_pattern(path("data"), data.size(), path("fifo"), r.fifo.size()))))
      << r.file;
}

// Standard input handed over part-way through a file: the total is what is left to read.
TEST_F(CliTerminal, TotalIsWhatIsLeftOfStandardInput) {
  const std::string data = random_bytes(5 * PIECE, 13);
  std::ofstream(path("data"), std::ios::binary) << data;
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  terminal_run how;
  how.args = {"c", "/dev/stdin", path("fifo")};
  how.slow_fifo = path("fifo");
  how.stdin_file = path("data");
  how.stdin_offset = static_cast<off_t>(PIECE);
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 0);
  const std::string line =
      ERASE + "morlen: " + NUMBER + " of 4\\.0 MiB read \\([0-9]+%\\), " + NUMBER + " MiB/s";
  EXPECT_TRUE(std::regex_match(r.terminal, std::regex("(" + line + ")+" + ERASE)))
      << testing::PrintToString(r.terminal);
  EXPECT_TRUE(std::regex_match(r.file, std::regex(result_line_pattern(
                                           "/dev/stdin", 4 * PIECE, path("fifo"), r.fifo.size()))))
      << r.file;
}

TEST_F(CliTerminal, ShowsBytesReadForAPipeAndKeepsTheDataIntact) {
  const std::string data = random_bytes(4 * PIECE, 12);
  terminal_run how;
  how.args = {"c", "/dev/stdin", path("packed")};
  how.slow_stdin = data;
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 0);
  const std::string line = ERASE + "morlen: " + NUMBER + " MiB read, " + NUMBER + " MiB/s";
  EXPECT_TRUE(std::regex_match(r.terminal, std::regex("(" + line + ")+" + ERASE))) << r.terminal;
  EXPECT_TRUE(std::regex_match(
      r.file, std::regex(result_line_pattern("/dev/stdin", data.size(), path("packed"),
                                             fs::file_size(path("packed"))))))
      << r.file;

  terminal_run back;
  back.args = {"d", path("packed"), path("back")};
  EXPECT_EQ(run(back).status, 0);
  EXPECT_EQ(read_file(path("back")), data);
}

TEST_F(CliTerminal, CutsTheLineToANarrowTerminal) {
  // A line that wrapped would leave its first part behind when it is erased: 19 characters here.
  const std::string data = random_bytes(4 * PIECE, 15);
  terminal_run how;
  how.args = {"c", "/dev/stdin", path("packed")};
  how.slow_stdin = data;
  how.columns = 20;
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.terminal,
                               std::regex("(" + ERASE + "morlen: [0-9]\\.[0-9] MiB rea)+" + ERASE)))
      << r.terminal;
}

TEST_F(CliTerminal, FollowsTheTerminalAsItIsNarrowed) {
  const std::string data = random_bytes(5 * PIECE, 16);
  terminal_run how;
  how.args = {"c", "/dev/stdin", path("packed")};
  how.slow_stdin = data;
  how.narrowed_to = 20;
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 0);
  const std::string wide = ERASE + "morlen: " + NUMBER + " MiB read, " + NUMBER + " MiB/s";
  const std::string narrow = ERASE + "morlen: [0-9]\\.[0-9] MiB rea";
  EXPECT_TRUE(std::regex_match(r.terminal, std::regex("(" + wide + ")+(" + narrow + ")+" + ERASE)))
      << r.terminal;
}

TEST_F(CliTerminal, ErasesTheLineBeforeAnErrorMessage) {
  // Incompressible data against a 2.5 MiB file size limit: the write fails after the third read.
  terminal_run how;
  how.args = {"c", "/dev/stdin", path("packed")};
  how.slow_stdin = random_bytes(4 * PIECE, 13);
  how.file_size_limit = 5 * PIECE / 2;
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.terminal, std::regex("(" + ERASE + "morlen: [^\r\n]*)+" + ERASE +
                                                      path("packed") + ": File too large\n")))
      << r.terminal;
  EXPECT_EQ(r.file, "");
  EXPECT_FALSE(fs::exists(path("packed")));
}

TEST_F(CliTerminal, NothingWhenTheOutputIsTheTerminal) {
  // The line would land in the middle of the data: the terminal gets the stream and nothing else.
  const std::string zeros(4 * PIECE, '\0');
  std::ofstream(path("zeros"), std::ios::binary) << zeros;
  terminal_run reference;
  reference.args = {"c", path("zeros"), path("zeros.m")};
  ASSERT_EQ(run(reference).status, 0);

  terminal_run how;
  how.args = {"c", "/dev/stdin", "/dev/tty"};
  how.slow_stdin = zeros;
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.terminal == read_file(path("zeros.m")));  // not printed: it is binary
  EXPECT_TRUE(std::regex_match(
      r.file,
      std::regex(result_line_pattern("/dev/stdin", zeros.size(), "/dev/tty", r.terminal.size()))))
      << r.file;
}

TEST_F(CliTerminal, ResultLineAfterTheStreamWhenBothGoToTheTerminal) {
  // Standard output and error are the terminal that the stream goes to: a terminal is no data,
  // so the result line follows the stream there.
  std::ofstream(path("small"), std::ios::binary) << "a small file for the terminal";
  terminal_run reference;
  reference.args = {"c", path("small"), path("small.m")};
  ASSERT_EQ(run(reference).status, 0);
  const std::string stream = read_file(path("small.m"));
  terminal_run how;
  how.args = {"c", path("small"), "/dev/stdout"};
  how.both_on_terminal = true;
  const terminal_result r = run(how);
  ASSERT_NE(r.status, 126) << "no mount namespace with a /dev of its own";
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.terminal.size(), stream.size());
  EXPECT_TRUE(r.terminal.substr(0, stream.size()) == stream);
  EXPECT_TRUE(std::regex_match(
      r.terminal.substr(stream.size()),
      std::regex(result_line_pattern(path("small"), 29, "/dev/stdout", stream.size()))))
      << r.terminal.substr(stream.size());
}

TEST_F(CliTerminal, NothingWhenStandardErrorIsNotATerminal) {
  const std::string data = random_bytes(4 * PIECE, 14);
  terminal_run how;
  how.args = {"c", "/dev/stdin", path("packed")};
  how.stderr_on_terminal = false;
  how.slow_stdin = data;
  const terminal_result r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.file, "");  // standard error
  EXPECT_TRUE(std::regex_match(
      r.terminal, std::regex(result_line_pattern("/dev/stdin", data.size(), path("packed"),
                                                 fs::file_size(path("packed"))))))
      << r.terminal;
}

}  // namespace
