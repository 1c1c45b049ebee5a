// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform.hpp"

namespace morlen::platform {

namespace {

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : INTERRUPTS) {
    sigaddset(&set, signal_number);
  }
  return set;
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) {
    return file_kind::regular;
  }
  if (S_ISDIR(mode)) {
    return file_kind::directory;
  }
  return S_ISFIFO(mode) ? file_kind::fifo : file_kind::other;
}

file_identity identity_from(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          kind_of(status.st_mode)};
}

// The number that ends `name` after `prefix`, or -1.
int descriptor_after(const char* name, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0) {
    return -1;
  }
  const char* digits = name + length;
  if (*digits < '0' || *digits > '9') {
    return -1;
  }
  long number = 0;
  for (; *digits >= '0' && *digits <= '9'; ++digits) {
    number = number * 10 + (*digits - '0');
    if (number > INT_MAX) {
      return -1;
    }
  }
  return *digits == '\0' ? static_cast<int>(number) : -1;
}

}  // namespace

void ensure_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      // The opposite direction: reading a closed standard input, or writing a closed output,
      // fails (EBADF) instead of silently reading or writing nothing.
      const int opened = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
      if (opened != descriptor) {
        std::abort();  // cannot happen: the lowest free number is taken
      }
    }
  }
}

void ignore_file_size_signal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

int inherited_descriptor(const char* name) {
  if (std::strcmp(name, "/dev/stdin") == 0) {
    return STDIN_FILENO;
  }
  if (std::strcmp(name, "/dev/stdout") == 0) {
    return STDOUT_FILENO;
  }
  if (std::strcmp(name, "/dev/stderr") == 0) {
    return STDERR_FILENO;
  }
  const int descriptor = descriptor_after(name, "/dev/fd/");
  return descriptor >= 0 ? descriptor : descriptor_after(name, "/proc/self/fd/");
}

int duplicate_descriptor(int descriptor, bool for_writing) {
  const int flags = fcntl(descriptor, F_GETFL);
  const int wrong_direction = for_writing ? O_RDONLY : O_WRONLY;
  if (flags == -1 || (flags & O_ACCMODE) == wrong_direction) {
    errno = EBADF;
    return -1;
  }
  return fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
}

int open_for_reading(const char* name) {
  return open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

int open_for_writing(const char* name, bool no_wait) {
  return open(name, O_WRONLY | O_CLOEXEC | O_NOCTTY | (no_wait ? O_NONBLOCK : 0));
}

bool may_write(const char* name) {
  return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

bool truncate_to_zero(int descriptor) {
  return ftruncate(descriptor, 0) == 0;
}

bool close_descriptor(int descriptor) {
  return close(descriptor) == 0;
}

bool identity_of(int descriptor, file_identity& identity) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    return false;
  }
  identity = identity_from(status);
  return true;
}

bool identity_of_name(const char* name, file_identity& identity) {
  struct stat status {};
  if (stat(name, &status) != 0) {
    identity = {};
    return errno == ENOENT;
  }
  identity = identity_from(status);
  return true;
}

uint64_t regular_file_size(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
             ? static_cast<uint64_t>(status.st_size)
             : 0;
}

std::string resolve_links(const char* name) {
  std::string path = name;
  // As many links as the kernel follows; a longer chain fails later with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      break;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
      break;
    }
    // A relative link is relative to the directory that holds it.
    const size_t slash = path.rfind('/');
    if (target[0] == '/' || slash == std::string::npos) {
      path.clear();
    } else {
      path.resize(slash + 1);
    }
    path.append(target, static_cast<size_t>(length));
  }
  return path;
}

int create_temporary(const std::string& target, char* name, size_t capacity) {
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name must fit where the final one does.
  constexpr size_t LONGEST_BASE = NAME_MAX - sizeof ".morlen-XXXXXX";
  if (base.size() > LONGEST_BASE) {
    base.resize(LONGEST_BASE);
  }
  const std::string pattern = directory + "." + base + ".morlen-XXXXXX";
  if (pattern.size() + 1 > capacity) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  return mkostemp(name, O_CLOEXEC);  // mode 0600, created exclusively
}

bool rename_file(const char* from, const char* to) {
  return rename(from, to) == 0;
}

void remove_file(const char* name) {
  unlink(name);
}

void copy_attributes(int from, int to) {
  struct stat status {};
  if (fstat(from, &status) != 0 || !S_ISREG(status.st_mode)) {
    return;
  }
  if (geteuid() == 0) {
    (void)!fchown(to, status.st_uid, status.st_gid);  // before the mode: chown clears set-id bits
  }
  fchmod(to, status.st_mode & 0777);
  const timespec times[2] = {status.st_atim, status.st_mtim};
  futimens(to, times);
}

void widen_pipe(int descriptor, int size) {
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode)) {
    fcntl(descriptor, F_SETPIPE_SZ, size);
  }
}

void catch_interrupts(void (*handler)(int signal_number)) {
  for (const int signal_number : INTERRUPTS) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) {
      struct sigaction action {};
      action.sa_handler = handler;
      action.sa_mask = interrupt_set();
      sigaction(signal_number, &action, nullptr);
    }
  }
}

void die_of(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered as the handler returns and the signal is unblocked
}

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);

interrupts_blocked::interrupts_blocked() {
  const sigset_t set = interrupt_set();
  sigprocmask(SIG_BLOCK, &set, new (saved_mask_) sigset_t);
}

interrupts_blocked::~interrupts_blocked() {
  const int saved_errno = errno;  // an error being reported stays the one that happened
  sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_mask_), nullptr);
  errno = saved_errno;
}

bool is_terminal(int descriptor) {
  return isatty(descriptor) != 0;
}

bool terminal_takes_escapes(int /*descriptor*/) {
  return true;
}

unsigned terminal_columns(int descriptor) {
  winsize size{};
  return ioctl(descriptor, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool write_all(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return false;
    }
    if (written == 0) {
      errno = EIO;  // no progress: a write of a positive size that takes nothing
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

ptrdiff_t read_some(int descriptor, void* into, size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor, into, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

bool bytes_left_in_file(int descriptor, uint64_t& bytes) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  const off_t offset = lseek(descriptor, 0, SEEK_CUR);
  if (offset < 0) {
    return false;
  }
  bytes = status.st_size > offset ? static_cast<uint64_t>(status.st_size - offset) : 0;
  return true;
}

}  // namespace morlen::platform
