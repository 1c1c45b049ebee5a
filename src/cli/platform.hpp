// SPDX-License-Identifier: MIT
// What the command needs from the operating system, in one small interface: descriptors, file
// identity, the temporary output file, signals, the terminal and the clock. One implementation per
// platform (platform_posix.cpp, platform_windows.cpp). Descriptors are plain ints; names are
// UTF-8 on Windows (the bytes as given elsewhere); a failing call leaves errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace morlen::platform {

enum class file_kind { missing, regular, directory, fifo, other };

// Which file a name or descriptor leads to; two equal identities are the same file.
struct file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  file_kind kind = file_kind::missing;
};

inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.kind != file_kind::missing && a.kind == b.kind && a.device == b.device &&
         a.inode == b.inode;
}

// Replaces argv by the arguments in UTF-8 where the system's own form is another (Windows: UTF-16,
// of which argv holds a lossy form); elsewhere leaves it. False (errno set) if that fails.
bool take_utf8_arguments(int& argc, char**& argv);

// Writes a message, UTF-8, to `stream` as its reader can show it (a Windows console takes
// UTF-16); false if it could not be written.
bool print(FILE* stream, const std::string& text);

// Opens whatever is closed of standard input, output and error on the null device, so that no
// file opened later takes their numbers; a use of them then fails instead of reaching that file.
void ensure_standard_descriptors();

// Makes a write past the file-size limit fail (EFBIG) instead of killing the process.
void ignore_file_size_signal();

// The descriptor a name stands for (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), or -1 for any other name.
int inherited_descriptor(const char* name);

// A descriptor of one's own for the inherited `descriptor`: same file, offset and flags; closing
// it leaves the caller's open. -1 (EBADF) if `descriptor` is not open for that direction.
int duplicate_descriptor(int descriptor, bool for_writing);

int open_for_reading(const char* name);
// Without truncation; `no_wait` opens a FIFO without a reader at once (ENXIO) instead of waiting.
int open_for_writing(const char* name, bool no_wait);
// Whether this process may write the file `name` (without opening it: watchers of the file would
// take an open for writing as a change).
bool may_write(const char* name);
bool truncate_to_zero(int descriptor);
bool close_descriptor(int descriptor);

// Identity of a descriptor, or of a name with its links followed (kind missing if there is none).
bool identity_of(int descriptor, file_identity& identity);
bool identity_of_name(const char* name, file_identity& identity);
// The size of a regular file, 0 for anything else.
uint64_t regular_file_size(int descriptor);

// The name that a chain of symbolic links starting at `name` ends in (`name` itself if it is no
// link); writing there replaces the file and keeps the links.
std::string resolve_links(const char* name);

// Creates a new file of mode 0600 next to `target`, exclusively, with a name that says what it is
// (.target.morlen-XXXXXX), and writes that name into `name` (NUL-terminated, `capacity` bytes).
int create_temporary(const std::string& target, char* name, size_t capacity);
bool rename_file(const char* from, const char* to);
// Async-signal-safe.
void remove_file(const char* name);

// Gives `to` the permission bits and times of `from`, and its owner when running as root; only
// when `from` is a regular file. Failures are ignored: the data is what matters.
void copy_attributes(int from, int to);

// Lets a pipe hold `size` bytes; anything else is left as it is.
void widen_pipe(int descriptor, int size);

// The interrupts: SIGINT, SIGTERM, SIGHUP. The handler is installed for those the caller does not
// ignore; while it runs, the others wait.
void catch_interrupts(void (*handler)(int signal_number));
// Dies of `signal_number` as if it had not been caught (from the handler).
void die_of(int signal_number);

// The interrupts held back over a few instructions; the caller's mask comes back afterwards.
class interrupts_blocked {
 public:
  interrupts_blocked();
  ~interrupts_blocked();
  interrupts_blocked(const interrupts_blocked&) = delete;
  interrupts_blocked& operator=(const interrupts_blocked&) = delete;

 private:
  alignas(8) unsigned char saved_mask_[128];
};

bool is_terminal(int descriptor);
// Whether the terminal on `descriptor` interprets the progress line's escape sequences (a Windows
// console is asked to, and an old one cannot).
bool terminal_takes_escapes(int descriptor);
// Columns of the terminal on `descriptor`, 0 when unknown.
unsigned terminal_columns(int descriptor);

// Seconds since an arbitrary start, from a clock that only moves forward.
double monotonic_seconds();

// Async-signal-safe write of all of `size` bytes, as far as the descriptor takes them; false
// (errno set) if it refused some.
bool write_all(int descriptor, const char* bytes, size_t size);

// One read of at most `size` bytes: what the descriptor has now, waiting only while it has
// nothing (a pipe hands over what has arrived). 0 at the end of the input, -1 (errno set) on an
// error; an interrupted read is retried.
ptrdiff_t read_some(int descriptor, void* into, size_t size);

// Bytes of a regular file past the descriptor's offset; false for anything else.
bool bytes_left_in_file(int descriptor, uint64_t& bytes);

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

}  // namespace morlen::platform
