// SPDX-License-Identifier: MIT
// Helpers shared by the command-line tests, which run the real binary: on Linux with fork and
// exec, on Windows with CreateProcess (cli_support_windows.hpp), behind the same fixture.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reference_coder.hpp"

namespace cli_support {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

inline std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) {
    c = static_cast<char>(random());
  }
  return out;
}

// How a line of text ends on standard output and error: the C run-time of Windows writes them in
// text mode, as every console program there does.
#ifdef _WIN32
inline const std::string NEWLINE = "\r\n";
#else
inline const std::string NEWLINE = "\n";
#endif

// `text` with each "\n" as the platform ends its lines.
inline std::string lines(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c == '\n' ? NEWLINE : std::string(1, c);
  }
  return out;
}

// `text` matched literally in a regular expression (Windows paths hold backslashes, names dots).
inline std::string literally(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// The result line as a regular expression, any elapsed time.
inline std::string result_line_pattern(const std::string& in, uint64_t in_size,
                                       const std::string& out, uint64_t out_size) {
  return literally(in) + " \\(" + std::to_string(in_size) + " bytes\\) -> " + literally(out) +
         " \\(" + std::to_string(out_size) + " bytes\\) in [0-9]+\\.[0-9][0-9] s\\." +
         literally(NEWLINE);
}

inline unsigned long current_process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// An empty directory of the running test's own, named after it. On Windows beside the build
// tree, on the same drive, so that a relative name leads there.
inline fs::path fresh_test_directory(const std::string& prefix) {
#ifdef _WIN32
  const fs::path base = fs::current_path();
#else
  const fs::path base = fs::temp_directory_path();
#endif
  const fs::path dir = base / (prefix + std::to_string(current_process_id()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

struct result {
  int status = -1;
  std::string out;
  std::string err;
};

// Names and contents of the regular files in a directory, to show that a run touched none.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    files[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
  }
  return files;
}

// The temporary files that runs left in `dir`.
inline std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".morlen-") != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace cli_support

#ifdef _WIN32
#include "cli_support_windows.hpp"
#else
namespace cli_support {

// Whether this process runs in a mount namespace of its own with a /dev of its own.
inline bool devices_are_private = false;

// As root: moves the process (before any thread starts) into a mount namespace of its own and
// gives it a /dev of its own, a tmpfs with the nodes and links the tests use, so that whatever a
// run does to /dev/stdout, /dev/null or /dev/loopN stays in there. A node that cannot be made is
// the machine's bound over an empty file (a rename or removal of it then fails: EBUSY).
inline bool enter_private_devices() {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
      mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  char staging[] = "/tmp/morlen_dev_XXXXXX";
  if (mkdtemp(staging) == nullptr) {
    return false;
  }
  const std::string at = staging;
  bool made = mount("tmpfs", staging, "tmpfs", MS_NOSUID, "mode=755,size=1m") == 0;
  struct node {
    std::string name;
    mode_t mode;
    unsigned major_number;
    unsigned minor_number;
  };
  std::vector<node> nodes{
      {"null", S_IFCHR | 0666, 1, 3},           {"zero", S_IFCHR | 0666, 1, 5},
      {"full", S_IFCHR | 0666, 1, 7},           {"random", S_IFCHR | 0666, 1, 8},
      {"urandom", S_IFCHR | 0666, 1, 9},        {"tty", S_IFCHR | 0666, 5, 0},
      {"loop-control", S_IFCHR | 0600, 10, 237}};
  for (unsigned loop = 0; loop < 64; ++loop) {
    nodes.push_back({"loop" + std::to_string(loop), S_IFBLK | 0660, 7, loop});
  }
  for (const node& n : nodes) {
    const std::string name = at + "/" + n.name;
    if (made && mknod(name.c_str(), n.mode, makedev(n.major_number, n.minor_number)) != 0) {
      const std::string real = "/dev/" + n.name;
      const int placeholder = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      made = placeholder >= 0 && close(placeholder) == 0 &&
             (access(real.c_str(), F_OK) != 0 ||
              mount(real.c_str(), name.c_str(), "none", MS_BIND, nullptr) == 0);
    }
    chmod(name.c_str(), n.mode & 07777);  // whatever the umask took
  }
  made = made && mkdir((at + "/pts").c_str(), 0755) == 0 &&
         mkdir((at + "/shm").c_str(), 01777) == 0 &&
         mount("devpts", (at + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
               "newinstance,ptmxmode=0666,mode=620") == 0 &&
         symlink("pts/ptmx", (at + "/ptmx").c_str()) == 0 &&
         symlink("/proc/self/fd", (at + "/fd").c_str()) == 0 &&
         symlink("/proc/self/fd/0", (at + "/stdin").c_str()) == 0 &&
         symlink("/proc/self/fd/1", (at + "/stdout").c_str()) == 0 &&
         symlink("/proc/self/fd/2", (at + "/stderr").c_str()) == 0 &&
         mount(staging, "/dev", "none", MS_MOVE, nullptr) == 0;
  if (!made) {
    umount2(staging, MNT_DETACH);
  }
  rmdir(staging);
  devices_are_private = made;
  return made;
}

// Run as root, morlen would read and write files whatever their permission bits say. The child
// drops the two capabilities that override them from its bounding set, so that morlen runs without
// them and permission bits apply as for an ordinary user. False if that is not possible here.
inline bool drop_permission_override() {
  if (geteuid() != 0) {
    return true;
  }
  return prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

inline bool permission_bits_apply() {
  static const bool apply = [] {
    const pid_t child = fork();
    if (child == 0) {
      _exit(drop_permission_override() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return apply;
}

// The child's signal state as a shell would leave it: nothing blocked, interrupts at default.
inline void reset_signals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Waits for `child` at most `seconds`; a child still running then is killed and -1 returned, so
// that a run that hangs fails its test instead of hanging it.
inline int wait_at_most(pid_t child, double seconds, int& wait_status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const pid_t done = waitpid(child, &wait_status, WNOHANG);
    if (done == child) {
      return 0;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline int exit_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Runs `body` in a child with a mount namespace of its own (root only); false if that is not
// possible here. The child's exit status is returned in `status`.
inline bool in_private_mounts(const std::function<int()>& body, int& status) {
  if (geteuid() != 0) {
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr)) {
      _exit(77);
    }
    _exit(body());
  }
  int wait_status = 0;
  if (wait_at_most(child, 60, wait_status) != 0) {
    ADD_FAILURE() << "the child in its own mount namespace did not end";
  }
  status = exit_status(wait_status);
  return status != 77;
}

// Standard error without the lines valgrind adds (`==PID== ...`, such as its note on an ioctl it
// does not know), which the command never writes; valgrind's errors fail the run by its status.
inline std::string without_valgrinds_notes(const std::string& text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    const size_t digits = line.find_first_not_of("0123456789", 2);
    const bool note = line.starts_with("==") && digits != std::string_view::npos && digits > 2 &&
                      line.substr(digits).starts_with("==");
    if (!note) {
      kept.append(line);
    }
    start = end;
  }
  return kept;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0 && !devices_are_private) {
      GTEST_SKIP() << "as root only with a /dev of its own (a mount namespace: unshare -m)";
    }
    dir = cli_support::fresh_test_directory("morlen_cli_");
  }
  void TearDown() override {
    if (dir.empty()) {
      return;
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }

  // Runs morlen with these arguments; `file_size_limit` makes writes past it fail (EFBIG).
  result run(const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY) const {
    const pid_t child = start(args, file_size_limit);
    int status = 0;
    waitpid(child, &status, 0);
    return finish(status);
  }

  // Starts morlen with standard output and error going to files; `input_fd` becomes its
  // standard input if given.
  pid_t start(const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY,
              int input_fd = -1) const {
    const pid_t child = fork();
    if (child == 0) {
      prepare_child();
      if (before_exec) {
        before_exec();
      }
      if (input_fd >= 0) {
        dup2(input_fd, 0);
      }
      if (file_size_limit != RLIM_INFINITY) {
        const rlimit limit{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
      }
      std::vector<char*> argv{const_cast<char*>(MORLEN_BINARY)};
      for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      execv(MORLEN_BINARY, argv.data());
      _exit(127);
    }
    return child;
  }

  // The stream of `data`, by the reference coder (independent of the binary under test).
  static std::string stream_of(const std::string& data) {
    const std::vector<uint8_t> stream =
        reference::compress(std::vector<uint8_t>(data.begin(), data.end()));
    return {stream.begin(), stream.end()};
  }

  // A bash script run with `pipefail`, `$MORLEN` naming the binary, in the test's directory.
  result shell(const std::string& script) const {
    const pid_t child = fork();
    if (child == 0) {
      prepare_child();
      setenv("MORLEN", MORLEN_BINARY, 1);
      if (chdir(dir.c_str()) == 0) {
        execl("/bin/bash", "bash", "-o", "pipefail", "-c", script.c_str(), nullptr);
      }
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return finish(status);
  }

  // In a fresh child: standard output and error to the test's files, default signal handling,
  // and no root privilege over permission bits.
  void prepare_child() const {
    const int out = open(out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // Closed, so that the run sees no descriptor but 0 to 2 that a test did not give it.
    for (const int opened : {out, err}) {
      if (opened > 2) {
        close(opened);
      }
    }
    reset_signals();
    drop_permission_override();
  }

  result finish(int wait_status) const {
    result r;
    r.status = exit_status(wait_status);
    r.out = read_file(out_path());
    r.err = without_valgrinds_notes(read_file(err_path()));
    fs::remove(out_path());
    fs::remove(err_path());
    return r;
  }

  fs::path out_path() const { return dir / ".stdout"; }
  fs::path err_path() const { return dir / ".stderr"; }

  std::string path(const char* name) const { return (dir / name).string(); }

  fs::path dir;
  std::function<void()> before_exec;  // run in the child of start(), right before morlen starts
};

}  // namespace cli_support
#endif
