// SPDX-License-Identifier: MIT
// How names are resolved here. The kernel resolves every directory part of a name (openat of an
// O_PATH descriptor); only the last component is looked at, with lstat, one step at a time:
//
// - A symbolic link there is read and its text resolved in the same way, relative to the
//   descriptor of the directory that holds the link (never joined to a path as a string), so that
//   the walk ends with a descriptor of the directory that holds the file itself and the file's
//   name in it: the temporary file is made, renamed and removed there (openat, renameat,
//   unlinkat), which keeps working when that directory is moved, and a link's target is replaced
//   while the link stays. A link in a sticky world-writable directory is followed only if its
//   owner is this process or the directory's owner (the rule of fs.protected_symlinks, kept
//   whatever that setting is), so that nobody plants a link to another user's file there.
// - An entry of the process's descriptor directory (/proc/self/fd, /proc/thread-self/fd, and so
//   /dev/fd/N and /dev/stdin, /dev/stdout, /dev/stderr, which lead there) is never read as a
//   link: opening it would open the file anew (offset 0, no append mode), and its text is no
//   name ("pipe:[42]", "/tmp/x (deleted)"). The entry's number is the descriptor the name stands
//   for, and it must be one the caller gave: which of 0-2 were closed is noted before anything is
//   opened, and every descriptor that morlen holds while it resolves names is counted as its own,
//   so neither a stand-in on a closed 0-2 nor morlen's own descriptor ever serves as such a name
//   (EBADF). A missing entry there is EBADF too.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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
  if (S_ISBLK(mode)) {
    return file_kind::block_device;
  }
  return S_ISFIFO(mode) ? file_kind::fifo : file_kind::other;
}

file_identity identity_from(const struct stat& status) {
  if (S_ISBLK(status.st_mode)) {
    return {0, static_cast<uint64_t>(status.st_rdev), file_kind::block_device};
  }
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          kind_of(status.st_mode)};
}

file_attributes attributes_from(const struct stat& status) {
  file_attributes attributes;
  attributes.regular = S_ISREG(status.st_mode);
  attributes.mode = status.st_mode & 07777;
  attributes.owner = status.st_uid;
  attributes.group = status.st_gid;
  attributes.access_time[0] = status.st_atim.tv_sec;
  attributes.access_time[1] = status.st_atim.tv_nsec;
  attributes.modification_time[0] = status.st_mtim.tv_sec;
  attributes.modification_time[1] = status.st_mtim.tv_nsec;
  return attributes;
}

// The descriptors morlen holds while it resolves names (the stand-ins on a closed 0-2, the
// directories of the names): none of them is the caller's.
constexpr int MOST_OWN = 16;
int own_descriptors[MOST_OWN];
int own_count = 0;

void count_as_own(int descriptor) {
  if (descriptor >= 0 && own_count < MOST_OWN) {
    own_descriptors[own_count++] = descriptor;
  }
}

bool is_own(int descriptor) {
  for (int i = 0; i < own_count; ++i) {
    if (own_descriptors[i] == descriptor) {
      return true;
    }
  }
  return false;
}

void close_own(int descriptor) {
  for (int i = 0; i < own_count; ++i) {
    if (own_descriptors[i] == descriptor) {
      own_descriptors[i] = own_descriptors[--own_count];
      break;
    }
  }
  close(descriptor);
}

int open_own_directory(int at, const std::string& name) {
  const int descriptor =
      openat(at, name.empty() ? "." : name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  count_as_own(descriptor);
  return descriptor;
}

// "a/b/c" is "a/b/" and "c"; "c" is "" and "c"; "a/" (a directory) is "a/" and ".".
void split_name(const std::string& name, std::string& directory, std::string& leaf) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    directory.clear();
    leaf = name;
    return;
  }
  directory = name.substr(0, slash + 1);
  leaf = slash + 1 == name.size() ? "." : name.substr(slash + 1);
}

// Whether `directory` is this process's (or thread's) descriptor directory.
bool is_descriptor_directory(int directory) {
  struct stat status {};
  if (fstat(directory, &status) != 0 || !S_ISDIR(status.st_mode)) {
    return false;
  }
  for (const char* name : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat known {};
    if (stat(name, &known) == 0 && known.st_dev == status.st_dev && known.st_ino == status.st_ino) {
      return true;
    }
  }
  return false;
}

// The descriptor that an entry of the descriptor directory names, if the caller gave it; else -1.
int callers_descriptor(const std::string& entry) {
  if (entry.empty() || entry.size() > 9 || entry.find_first_not_of("0123456789") != entry.npos) {
    return -1;
  }
  const int descriptor = static_cast<int>(std::strtol(entry.c_str(), nullptr, 10));  // 9 digits
  return !is_own(descriptor) && fcntl(descriptor, F_GETFD) != -1 ? descriptor : -1;
}

// The rule of fs.protected_symlinks: in a sticky world-writable directory, a link is followed
// only if it belongs to this process's user or to the directory's owner.
bool may_follow(int directory, const struct stat& link) {
  struct stat status {};
  if (fstat(directory, &status) != 0) {
    return false;
  }
  const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

// As many links as the kernel follows in one name.
constexpr int MOST_LINKS = 40;

// Follows the links that `leaf` in `directory` leads through, until a file, a missing name or a
// descriptor; `directory` is replaced along the way (and closed on failure).
bool follow_links(int directory, std::string leaf, resolved_name& resolved) {
  for (int links = 0;; ++links) {
    struct stat status {};
    if (fstatat(directory, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      const bool descriptors = is_descriptor_directory(directory);
      if (error == ENOENT && !descriptors) {
        resolved.directory = directory;
        resolved.leaf = leaf;
        resolved.identity = {};
        return true;
      }
      close_own(directory);
      errno = descriptors ? EBADF : error;
      return false;
    }
    if (!S_ISLNK(status.st_mode)) {
      resolved.directory = directory;
      resolved.leaf = leaf;
      resolved.identity = identity_from(status);
      resolved.attributes = attributes_from(status);
      return true;
    }
    if (is_descriptor_directory(directory)) {
      close_own(directory);
      resolved.descriptor = callers_descriptor(leaf);
      if (resolved.descriptor < 0 || !identity_of(resolved.descriptor, resolved.identity)) {
        errno = EBADF;
        return false;
      }
      return true;
    }
    if (links == MOST_LINKS || !may_follow(directory, status)) {
      close_own(directory);
      errno = links == MOST_LINKS ? ELOOP : EACCES;
      return false;
    }
    char text[PATH_MAX];
    const ssize_t length = readlinkat(directory, leaf.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
      const int error = length < 0 ? errno : ENAMETOOLONG;
      close_own(directory);
      errno = error;
      return false;
    }
    std::string link_directory;
    split_name(std::string(text, static_cast<size_t>(length)), link_directory, leaf);
    if (!link_directory.empty()) {
      const int next = open_own_directory(directory, link_directory);
      const int error = errno;
      close_own(directory);
      if (next < 0) {
        errno = error;
        return false;
      }
      directory = next;
    }
  }
}

// After EAGAIN: whether `descriptor` is non-blocking (a caller's may be), and if so, once it is
// ready for `events`. A blocking one that says EAGAIN has run out of a time limit of its own
// (SO_RCVTIMEO): that is an error.
bool waited_for(int descriptor, short events) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags == -1 || (flags & O_NONBLOCK) == 0) {
    errno = EAGAIN;
    return false;
  }
  pollfd ready{descriptor, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

bool take_utf8_arguments(int& /*argc*/, char**& /*argv*/) {
  return true;  // names are bytes here, passed on as they are
}

bool print(FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

void ensure_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      // The opposite direction: reading a closed standard input, or writing a closed output,
      // fails (EBADF) instead of silently reading or writing nothing.
      int opened = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
      if (opened < 0) {
        // No /dev/null (a minimal container): a descriptor that only names the root directory
        // refuses reads and writes alike.
        opened = open("/", O_PATH | O_DIRECTORY);
      }
      if (opened != descriptor) {
        const int error = errno;
        if (opened >= 0) {
          close(opened);
        }
        std::fprintf(stderr, "morlen: no stand-in for closed descriptor %d: %s\n", descriptor,
                     std::strerror(opened < 0 ? error : EBADF));
        continue;
      }
      count_as_own(opened);  // a stand-in: /dev/stdin and the like must not lead to it
    }
  }
}

void ignore_file_size_signal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

bool resolve_name(const char* name, resolved_name& resolved) {
  resolved = {};
  if (*name == '\0') {
    errno = ENOENT;
    return false;
  }
  std::string directory_part;
  std::string leaf;
  split_name(name, directory_part, leaf);
  const int directory = open_own_directory(AT_FDCWD, directory_part);
  return directory >= 0 && follow_links(directory, leaf, resolved);
}

void release_name(resolved_name& resolved) {
  if (resolved.directory >= 0) {
    close_own(resolved.directory);
    resolved.directory = -1;
  }
}

int open_name(const resolved_name& resolved, bool for_writing, bool no_wait) {
  if (resolved.descriptor >= 0) {
    const int flags = fcntl(resolved.descriptor, F_GETFL);
    const int wrong_direction = for_writing ? O_RDONLY : O_WRONLY;
    if (flags == -1 || (flags & O_ACCMODE) == wrong_direction) {
      errno = EBADF;
      return -1;
    }
    return fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
  }
  const int flags = (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW |
                    (no_wait ? O_NONBLOCK : 0);
  return openat(resolved.directory, resolved.leaf.c_str(), flags);
}

bool may_write(const resolved_name& resolved) {
  return faccessat(resolved.directory, resolved.leaf.c_str(), W_OK, AT_EACCESS) == 0;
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

int create_temporary(const resolved_name& target, char* name, size_t capacity) {
  // The temporary name must fit where the final one does: the stem is cut to make room.
  constexpr char PREFIX[] = ".";
  constexpr char SUFFIX[] = ".morlen-";
  constexpr size_t RANDOM_LENGTH = 6;
  constexpr size_t LONGEST_STEM =
      NAME_MAX - (sizeof PREFIX - 1) - (sizeof SUFFIX - 1) - RANDOM_LENGTH;
  const std::string stem = target.leaf.substr(0, LONGEST_STEM);
  const std::string prefix = PREFIX + stem + SUFFIX;
  if (prefix.size() + RANDOM_LENGTH + 1 > capacity) {
    errno = ENAMETOOLONG;
    return -1;
  }
  constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                   (static_cast<uint64_t>(getpid()) << 40);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix;
    for (size_t i = 0; i < RANDOM_LENGTH; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;  // a linear congruence
      candidate += LETTERS[(state >> 33) % (sizeof LETTERS - 1)];
    }
    const int descriptor = openat(target.directory, candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor >= 0) {
      std::memcpy(name, candidate.c_str(), candidate.size() + 1);
      return descriptor;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool rename_temporary(const char* name, const resolved_name& target) {
  return renameat(target.directory, name, target.directory, target.leaf.c_str()) == 0;
}

void remove_temporary(int directory, const char* name) {
  unlinkat(directory, name, 0);
}

void read_attributes(int descriptor, file_attributes& attributes) {
  struct stat status {};
  attributes = fstat(descriptor, &status) == 0 ? attributes_from(status) : file_attributes{};
}

void give_attributes(int to, const file_attributes& input, const file_attributes& replaced) {
  const bool root = geteuid() == 0;
  if (input.regular) {
    if (root) {
      (void)!fchown(to, input.owner, input.group);  // before the mode: chown clears set-id bits
    }
    fchmod(to, input.mode & 0777);
    const timespec times[2] = {
        {static_cast<time_t>(input.access_time[0]), static_cast<long>(input.access_time[1])},
        {static_cast<time_t>(input.modification_time[0]),
         static_cast<long>(input.modification_time[1])}};
    futimens(to, times);
    return;
  }
  if (replaced.regular) {
    if (root) {
      (void)!fchown(to, replaced.owner, replaced.group);
    }
    fchmod(to, replaced.mode & 0777);
    return;
  }
  const mode_t mask = umask(0);  // read, and put back at once: nothing else runs meanwhile
  umask(mask);
  fchmod(to, 0666 & ~mask);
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
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        waited_for(descriptor, POLLOUT)) {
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
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waited_for(descriptor, POLLIN)) {
      continue;
    }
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
