// SPDX-License-Identifier: MIT
// How names are resolved here. A name is walked one component at a time, each looked at with
// lstat from a descriptor (O_PATH) of the directory reached so far, as the kernel's own walk goes:
//
// - An ordinary symbolic link, wherever it stands, is read and its text put before what is left
//   of the name (from the root if it is absolute); the kernel's limit of 40 links holds for the
//   whole name. A link in a sticky world-writable directory is followed only if its owner is this
//   process or the directory's owner (the rule of fs.protected_symlinks, kept whatever that
//   setting is, for every link of the name). So the walk ends with a descriptor of the directory
//   that holds the file itself and the file's name in it: the temporary file is made, renamed and
//   removed there (openat, renameat, unlinkat), which keeps working when that directory is moved,
//   and a link's target is replaced while the link stays.
// - A link on procfs is never read: a magic link's text is no name (/proc/PID/exe, cwd, root,
//   fd/N, map_files/...: "pipe:[42]", "/x (deleted)", a path in another mount namespace). The
//   kernel follows it: as a directory part, by opening it (O_PATH); as the last component, by the
//   open of the file itself (resolved_name::kernel_opened), which is then written in place.
// - An entry of the process's descriptor directory (/proc/self/fd, /proc/thread-self/fd, and so
//   /dev/fd/N and /dev/stdin, /dev/stdout, /dev/stderr, which lead there) is never opened anew as
//   the last component: that would open the file again (offset 0, no append mode). The entry's
//   number is the descriptor the name stands for, as the last component or as a directory part
//   (/dev/fd/N/x), and it must be one the caller gave: which of 0-2 were closed is noted before
//   anything is opened, and every descriptor that morlen holds while it resolves names is counted
//   as its own, so neither a stand-in on a closed 0-2 nor morlen's own descriptor ever serves in
//   any part of a name (EBADF). A missing entry there is EBADF too.
// - An entry that changes between two steps of the walk (a link that is none when read, a
//   directory that is none when opened) starts the walk of that name over, a bounded number of
//   times, so that no half-seen state is reported.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// `descriptor` (if one was opened) counted as morlen's own.
int own(int descriptor) {
  count_as_own(descriptor);
  return descriptor;
}

int open_own_directory(int at, const char* name, int follow) {
  return own(openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | follow));
}

// Where an absolute name starts. An emulator with a system root of its own (qemu-user's -L)
// stands that root in for "/" itself, though not for the names below it that it lacks, so "/"
// alone would walk "/tmp/x" inside the emulator's root: the root is taken from procfs, and from
// "/" where there is no procfs.
int open_own_root() {
  const int root = open_own_directory(AT_FDCWD, "/proc/self/root", 0);
  return root >= 0 ? root : open_own_directory(AT_FDCWD, "/", 0);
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

// Whether `directory` lies on procfs, where a link may be a magic one: no text to read, only the
// kernel can follow it.
bool on_procfs(int directory) {
  constexpr unsigned long PROC_FILE_SYSTEM = 0x9fa0;  // PROC_SUPER_MAGIC
  struct statfs status {};
  return fstatfs(directory, &status) == 0 &&
         static_cast<unsigned long>(status.f_type) == PROC_FILE_SYSTEM;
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

// As many links as the kernel follows in one name, directory parts and last component together.
constexpr int MOST_LINKS = 40;
// How often a name is walked again after one of its entries changed between two steps.
constexpr int MOST_WALKS = 100;

enum class walked { done, failed, changed };

// One walk of a name, a component at a time (see the top of this file).
class name_walk {
 public:
  explicit name_walk(const char* name) : rest_(name) {}
  name_walk(const name_walk&) = delete;
  name_walk& operator=(const name_walk&) = delete;
  ~name_walk() {
    if (directory_ >= 0) {
      close_own(directory_);
    }
  }

  walked run(resolved_name& resolved) {
    for (;;) {
      if (directory_ < 0 || rest_.starts_with('/')) {
        if (!move_to(rest_.starts_with('/') ? open_own_root()
                                            : open_own_directory(AT_FDCWD, ".", 0))) {
          return walked::failed;
        }
      }
      const std::string component = take_component();
      const walked step = rest_.empty() ? last(component, resolved) : directory_part(component);
      if (step != walked::done || done_) {
        return step;
      }
    }
  }

 private:
  // The next component of what is left: "a//b" gives "a" and leaves "b"; a name that ends in a
  // slash ends in "." (it must be a directory); "/" alone is ".".
  std::string take_component() {
    const size_t start = rest_.find_first_not_of('/');
    if (start == std::string::npos) {
      rest_.clear();
      return ".";
    }
    const size_t end = rest_.find('/', start);
    std::string component = rest_.substr(start, end == std::string::npos ? end : end - start);
    if (end == std::string::npos) {
      rest_.clear();
    } else {
      const size_t next = rest_.find_first_not_of('/', end);
      rest_ = next == std::string::npos ? std::string(".") : rest_.substr(next);
    }
    return component;
  }

  bool move_to(int next) {
    if (next < 0) {
      return false;
    }
    if (directory_ >= 0) {
      close_own(directory_);
    }
    directory_ = next;
    return true;
  }

  bool count_link() {
    if (links_ == MOST_LINKS) {
      errno = ELOOP;
      return false;
    }
    ++links_;
    return true;
  }

  // An ordinary link: its text is put before what is left of the name.
  walked into_link(const std::string& component, const struct stat& link) {
    if (!may_follow(directory_, link)) {
      errno = EACCES;
      return walked::failed;
    }
    char text[PATH_MAX];
    const ssize_t length = readlinkat(directory_, component.c_str(), text, sizeof text);
    if (length < 0 && errno == EINVAL) {
      return walked::changed;  // no link any more
    }
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
      errno = length < 0 ? errno : ENAMETOOLONG;
      return walked::failed;
    }
    std::string joined(text, static_cast<size_t>(length));
    if (!rest_.empty()) {
      joined += '/';
      joined += rest_;
    }
    rest_ = std::move(joined);
    return walked::done;
  }

  // A directory on the way: `directory_` moves into it.
  walked directory_part(const std::string& component) {
    if (is_descriptor_directory(directory_)) {
      // The caller's descriptor of a directory; the kernel counts the entry as a link.
      const int descriptor = callers_descriptor(component);
      if (descriptor < 0) {
        errno = EBADF;
        return walked::failed;
      }
      return count_link() && move_to(open_own_directory(descriptor, ".", 0)) ? walked::done
                                                                             : walked::failed;
    }
    if (move_to(open_own_directory(directory_, component.c_str(), O_NOFOLLOW))) {
      return walked::done;
    }
    if (errno != ENOTDIR && errno != ELOOP) {
      return walked::failed;
    }
    struct stat status {};
    if (fstatat(directory_, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? walked::changed : walked::failed;
    }
    if (S_ISDIR(status.st_mode)) {
      return walked::changed;  // a directory again
    }
    if (!S_ISLNK(status.st_mode)) {
      errno = ENOTDIR;
      return walked::failed;
    }
    if (!count_link()) {
      return walked::failed;
    }
    if (on_procfs(directory_)) {
      return move_to(open_own_directory(directory_, component.c_str(), 0)) ? walked::done
                                                                           : walked::failed;
    }
    return into_link(component, status);
  }

  // The last component: the walk ends here unless it is an ordinary link.
  walked last(const std::string& component, resolved_name& resolved) {
    struct stat status {};
    const bool descriptors = is_descriptor_directory(directory_);
    if (fstatat(directory_, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || descriptors) {
        errno = descriptors ? EBADF : errno;
        return walked::failed;
      }
      return end_in_directory(component, {}, {}, resolved);
    }
    if (!S_ISLNK(status.st_mode)) {
      return end_in_directory(component, identity_from(status), attributes_from(status), resolved);
    }
    if (descriptors) {
      resolved.descriptor = callers_descriptor(component);
      if (resolved.descriptor < 0 || !identity_of(resolved.descriptor, resolved.identity)) {
        errno = EBADF;
        return walked::failed;
      }
      done_ = true;
      return walked::done;
    }
    if (!count_link()) {
      return walked::failed;
    }
    if (on_procfs(directory_)) {
      // Only the kernel's own open reaches what this leads to: it is opened as the name says.
      struct stat target {};
      if (fstatat(directory_, component.c_str(), &target, 0) != 0) {
        return walked::failed;
      }
      resolved.kernel_opened = true;
      return end_in_directory(component, identity_from(target), {}, resolved);
    }
    return into_link(component, status);
  }

  walked end_in_directory(const std::string& component, const file_identity& identity,
                          const file_attributes& attributes, resolved_name& resolved) {
    resolved.directory = directory_;
    directory_ = -1;
    resolved.leaf = component;
    resolved.identity = identity;
    resolved.attributes = attributes;
    done_ = true;
    return walked::done;
  }

  std::string rest_;
  int directory_ = -1;
  int links_ = 0;
  bool done_ = false;
};

enum class placed { done, failed, changed };

// Renames `name` in `from` to `leaf` in `to` if that entry is still the file `identity` (kind
// missing: no entry); `changed` if it is not. The entry is exchanged with the temporary file and
// looked at under the temporary name, so no link or other file that took the name meanwhile is
// ever replaced: it is exchanged back. Where the file system cannot exchange, it is looked at
// just before the rename.
placed place(int from, const char* name, int to, const char* leaf, const file_identity& identity) {
  const bool missing = identity.kind == file_kind::missing;
  struct stat ours {};
  if (fstatat(from, name, &ours, AT_SYMLINK_NOFOLLOW) != 0) {
    return placed::failed;
  }
  if (renameat2(from, name, to, leaf, missing ? RENAME_NOREPLACE : RENAME_EXCHANGE) == 0) {
    if (missing) {
      return placed::done;
    }
    struct stat replaced {};
    if (fstatat(from, name, &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(identity_from(replaced), identity)) {
      unlinkat(from, name, 0);
      return placed::done;
    }
    // Should the exchange back fail, or another exchange of that name come between, the stream
    // is whole under a name and the run counts as placed; the temporary name then holds the
    // file resolved (removed, as the rename would have), or another entry (not ours to remove).
    struct stat back {};
    if (renameat2(from, name, to, leaf, RENAME_EXCHANGE) != 0 ||
        fstatat(from, name, &back, AT_SYMLINK_NOFOLLOW) != 0) {
      return placed::done;
    }
    if (same_file(identity_from(back), identity_from(ours))) {
      return placed::changed;
    }
    if (same_file(identity_from(back), identity)) {
      unlinkat(from, name, 0);
    }
    return placed::done;
  }
  if (errno == EEXIST || (errno == ENOENT && !missing)) {
    return placed::changed;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return placed::failed;
  }
  struct stat now {};
  const bool exists = fstatat(to, leaf, &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) {
    return placed::failed;
  }
  if (exists != !missing || (exists && !same_file(identity_from(now), identity))) {
    return placed::changed;
  }
  return renameat(from, name, to, leaf) == 0 ? placed::done : placed::failed;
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
  if (*name == '\0') {
    resolved = {};
    errno = ENOENT;
    return false;
  }
  // A failure is told only when two walks in a row meet it: one walk can see two states of an
  // entry that another process changes (a link's text read, then the link gone), and fail with
  // an error that neither state gives.
  int last_error = 0;
  for (int walk = 0; walk < MOST_WALKS; ++walk) {
    resolved = {};
    switch (name_walk(name).run(resolved)) {
      case walked::done:
        resolved.name = name;
        return true;
      case walked::failed:
        if (errno == last_error) {
          return false;
        }
        last_error = errno;
        break;
      case walked::changed:
        last_error = 0;
        break;
    }
  }
  errno = EAGAIN;  // the name kept changing under every walk
  return false;
}

void release_name(resolved_name& resolved) {
  if (resolved.directory >= 0) {
    close_own(resolved.directory);
    resolved.directory = -1;
  }
}

namespace {

constexpr int CHANGED = -2;  // from open_resolved: the entry is no longer the one resolved

int open_resolved(const resolved_name& resolved, bool for_writing, bool no_wait) {
  if (resolved.descriptor >= 0) {
    const int flags = fcntl(resolved.descriptor, F_GETFL);
    const int wrong_direction = for_writing ? O_RDONLY : O_WRONLY;
    if (flags == -1 || (flags & O_ACCMODE) == wrong_direction) {
      errno = EBADF;
      return -1;
    }
    return fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
  }
  const int follow = resolved.kernel_opened ? 0 : O_NOFOLLOW;
  const int flags = (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | follow |
                    (no_wait ? O_NONBLOCK : 0);
  const int descriptor = openat(resolved.directory, resolved.leaf.c_str(), flags);
  if (descriptor < 0) {
    return errno == ELOOP && follow != 0 ? CHANGED : -1;  // a link now
  }
  file_identity opened;
  if (resolved.identity.kind != file_kind::missing &&
      (!identity_of(descriptor, opened) || !same_file(opened, resolved.identity))) {
    close(descriptor);
    return CHANGED;
  }
  return descriptor;
}

}  // namespace

int open_name(const resolved_name& resolved, bool for_writing, bool no_wait) {
  int descriptor = open_resolved(resolved, for_writing, no_wait);
  // The entry changed since it was resolved: an input's name is walked again, and what it leads
  // to now is opened if it is of the same kind. An output's is not: what it leads to now was
  // not compared with the input (EAGAIN, nothing written).
  for (int walk = 0; descriptor == CHANGED && !for_writing && walk < MOST_WALKS; ++walk) {
    resolved_name again;
    if (!resolve_name(resolved.name.c_str(), again)) {
      return -1;
    }
    descriptor = again.identity.kind == resolved.identity.kind &&
                         (again.descriptor >= 0) == (resolved.descriptor >= 0)
                     ? open_resolved(again, for_writing, no_wait)
                     : CHANGED;
    const int error = errno;
    release_name(again);
    errno = error;
    if (again.identity.kind != resolved.identity.kind) {
      break;
    }
  }
  if (descriptor == CHANGED) {
    errno = EAGAIN;
    return -1;
  }
  return descriptor;
}

bool may_write(const resolved_name& resolved) {
  // Asked of the file resolved itself (an O_PATH descriptor of it), not of whatever took its
  // name meanwhile.
  const int follow = resolved.kernel_opened ? 0 : O_NOFOLLOW;
  const int file = openat(resolved.directory, resolved.leaf.c_str(), O_PATH | O_CLOEXEC | follow);
  file_identity identity;
  if (file < 0 || !identity_of(file, identity) || !same_file(identity, resolved.identity)) {
    if (file >= 0) {
      close(file);
    }
    errno = EAGAIN;
    return false;
  }
  int allowed = faccessat(file, "", W_OK, AT_EACCESS | AT_EMPTY_PATH);
  if (allowed != 0 && (errno == EINVAL || errno == ENOSYS)) {  // no faccessat2: by name
    allowed = faccessat(resolved.directory, resolved.leaf.c_str(), W_OK,
                        AT_EACCESS | (follow != 0 ? AT_SYMLINK_NOFOLLOW : 0));
  }
  const int error = errno;
  close(file);
  errno = error;
  return allowed == 0;
}

bool end_in_place(int descriptor, bool complete) {
  const off_t end = lseek(descriptor, 0, SEEK_CUR);
  if (end < 0) {
    return false;
  }
  return (!complete && end == 0) || ftruncate(descriptor, complete ? end : 0) == 0;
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

bool rename_temporary(const char* name, const resolved_name& target, const file_identity& input) {
  const char* leaf = target.leaf.c_str();
  int directory = target.directory;
  file_identity identity = target.identity;
  resolved_name again;
  for (int walk = 0;; ++walk) {
    const placed result = place(target.directory, name, directory, leaf, identity);
    if (result != placed::changed) {
      const int error = errno;
      release_name(again);
      errno = error;
      return result == placed::done;
    }
    // The name leads elsewhere now: where it leads, if that is still a file to replace or a new
    // name, and not the input.
    release_name(again);
    if (walk == MOST_WALKS || !resolve_name(target.name.c_str(), again)) {
      errno = walk == MOST_WALKS ? EAGAIN : errno;
      return false;
    }
    const file_kind kind = again.identity.kind;
    if (again.descriptor >= 0 || again.kernel_opened ||
        (kind != file_kind::missing && kind != file_kind::regular) ||
        same_file(again.identity, input)) {
      release_name(again);
      errno = EAGAIN;
      return false;
    }
    directory = again.directory;
    leaf = again.leaf.c_str();
    identity = again.identity;
  }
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
