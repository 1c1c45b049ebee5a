// SPDX-License-Identifier: MIT
// What the command needs from the operating system, in one small interface, by group: what a name
// or a descriptor leads to; names and descriptors; the temporary output file; attributes; signals;
// arguments, messages and the terminal; the clock. One implementation per platform
// (platform_posix.cpp; platform_windows.cpp and the windows_*.cpp beside it). Descriptors are
// plain ints; names are UTF-8 on Windows (the bytes as given elsewhere); a failing call leaves
// errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace morlen::platform {

// ---- Files: identity and attributes -------------------------------------------------------------

enum class file_kind { missing, regular, directory, fifo, block_device, other };

// Which file a name or descriptor leads to; two equal identities are the same file. A block
// device is told by its device number, so that two nodes of one device are the same file.
struct file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  file_kind kind = file_kind::missing;
  // False where the system cannot tell this file from others of its kind (a Windows pipe where
  // Windows cannot compare the objects under two handles): unequal identities may then be one file.
  bool told_apart = true;
};

inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.kind != file_kind::missing && a.kind == b.kind && a.device == b.device &&
         a.inode == b.inode;
}

// Whether `a` and `b` may be one file: the same, or of one kind that cannot be told apart.
inline bool may_be_same_file(const file_identity& a, const file_identity& b) {
  return same_file(a, b) ||
         (a.kind != file_kind::missing && a.kind == b.kind && (!a.told_apart || !b.told_apart));
}

// What the output takes over from the input, or from the file it replaces: permission bits,
// owner and times, in the platform's own units. `regular` false: nothing known.
struct file_attributes {
  bool regular = false;
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  int64_t access_time[2] = {};
  int64_t modification_time[2] = {};
};

// ---- Names and descriptors ----------------------------------------------------------------------

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

// Notes which of standard input, output and error the caller left closed, then opens those on the
// null device, so that no file opened later takes their numbers; a use of them then fails instead
// of reaching that file, and a name for them (/dev/stdin, ...) resolves to no descriptor.
void ensure_standard_descriptors();

// What a name leads to, as the system resolves it: either one of the caller's descriptors, or a
// file (perhaps still to be created) in a directory. On POSIX `directory` is a descriptor of that
// directory, so that the file is created, renamed and removed there even if the directory is
// moved; on Windows it is -1 and `leaf` is the whole name.
struct resolved_name {
  int descriptor = -1;  // the caller's descriptor that the name stands for, or -1
  int directory = -1;
  std::string leaf;
  file_identity identity;      // kind missing: no such file (yet)
  file_attributes attributes;  // those of an existing regular file
  // A magic link (procfs) leads to the file: only the kernel's own open reaches it, so it is
  // written as it is, never replaced by name.
  bool kernel_opened = false;
  std::string name{};  // as given (POSIX), to walk it again
};

// Resolves `name`; false with errno set (EBADF: a descriptor the caller did not give; EACCES: a
// link that may not be followed).
bool resolve_name(const char* name, resolved_name& resolved);
void release_name(resolved_name& resolved);

// Opens what `resolved` leads to: the caller's descriptor duplicated (same file, offset and flags;
// EBADF if it is not open for that direction), or the file, without truncation (EAGAIN on POSIX
// if the name no longer leads to the file resolved); `no_wait` opens a FIFO without a reader at
// once (ENXIO) instead of waiting.
int open_name(const resolved_name& resolved, bool for_writing, bool no_wait);
// Whether this process may write the file (without opening it: watchers of the file would take an
// open for writing as a change).
bool may_write(const resolved_name& resolved);
// The end of a file written in place from its start, not emptied first: `complete`, it is cut at
// the descriptor's offset (the end of what was written); else emptied if anything was written,
// and left as it was if nothing was. Async-signal-safe.
bool end_in_place(int descriptor, bool complete);
bool close_descriptor(int descriptor);

// Identity of a descriptor.
bool identity_of(int descriptor, file_identity& identity);

// Whether two descriptors' files keep their data in one place though their identities differ: a
// file and the overlay file over it, a loop device and the file behind it, two loop devices over
// one file. Only what the kernel tells (storage_posix.cpp says what it cannot).
bool same_storage(int first, int second);
// A descriptor that only names the existing file that `resolved` leads to, neither reading nor
// writing it (for identity_of and same_storage); -1 if there is none.
int look_at(const resolved_name& resolved);

// One read of at most `size` bytes: what the descriptor has now, waiting only while it has
// nothing (a pipe hands over what has arrived). 0 at the end of the input, -1 (errno set) on an
// error; an interrupted read is retried.
ptrdiff_t read_some(int descriptor, void* into, size_t size);

// Async-signal-safe write of all of `size` bytes, as far as the descriptor takes them; false
// (errno set) if it refused some.
bool write_all(int descriptor, const char* bytes, size_t size);

// Bytes of a regular file past the descriptor's offset; false for anything else.
bool bytes_left_in_file(int descriptor, uint64_t& bytes);

// Lets a pipe hold `size` bytes; anything else is left as it is.
void widen_pipe(int descriptor, int size);

// ---- The temporary output file ------------------------------------------------------------------

// Creates a new file of mode 0600 beside `target`, exclusively, with a name that says what it is
// (.target.morlen-XXXXXX, the stem shortened to fit the longest name), and writes that name into
// `name` (NUL-terminated, `capacity` bytes).
int create_temporary(const resolved_name& target, char* name, size_t capacity);
// Puts the temporary file `name` (from create_temporary) in the place of `target`. On POSIX, if
// the name no longer leads to the file (or the absence of one) that was resolved, it is walked
// again and the file put where it leads now; EAGAIN if that is no file to replace, or `input`.
bool rename_temporary(const char* name, const resolved_name& target, const file_identity& input);
// Async-signal-safe; `directory` is the target's.
void remove_temporary(int directory, const char* name);
// 0 when a file renamed into `target`'s directory can take its name; else the error that rename
// would meet, told before the pass: EBUSY for a mount point (a bind-mounted file), EPERM for an
// append-only or immutable directory or file.
int replacement_refused(const resolved_name& target);
// Forces the file's data to the disk before it is renamed into place; false with errno set.
bool flush_to_disk(int descriptor);

// ---- Attributes ---------------------------------------------------------------------------------

// The attributes of a descriptor's file, taken before it is read (reading moves the access time).
void read_attributes(int descriptor, file_attributes& attributes);
// Gives the new file `to` the input's permission bits and times (its owner too when running as
// root) if the input is a regular file; else the bits (and as root the owner) of the file it
// replaces; else the bits a new file gets under the umask. Failures are ignored: the data is what
// matters.
void give_attributes(int to, const file_attributes& input, const file_attributes& replaced);
// After give_attributes: the access control list of the file whose permission bits `to` took
// (the input on `input_descriptor` if regular, else the file `target` replaces) exactly, or for
// a new name what the directory's default list gives a file created with mode 0666.
void give_access_list(int to, int input_descriptor, const file_attributes& input,
                      const resolved_name& target);

// ---- Signals ------------------------------------------------------------------------------------

// Makes a write past the file-size limit fail (EFBIG) instead of killing the process.
void ignore_file_size_signal();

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

// ---- Arguments, messages and the terminal -------------------------------------------------------

// Replaces argv by the arguments in UTF-8 where the system's own form is another (Windows: UTF-16,
// of which argv holds a lossy form); elsewhere leaves it. False (errno set) if that fails.
bool take_utf8_arguments(int& argc, char**& argv);

// Writes a message, UTF-8, to `stream` as its reader can show it (a Windows console takes
// UTF-16); false if it could not be written.
bool print(FILE* stream, const std::string& text);

bool is_terminal(int descriptor);
// Whether the terminal on `descriptor` interprets the progress line's escape sequences (a Windows
// console is asked to, and an old one cannot).
bool terminal_takes_escapes(int descriptor);
// Columns of the terminal on `descriptor`, 0 when unknown.
unsigned terminal_columns(int descriptor);

// ---- The clock ----------------------------------------------------------------------------------

// Seconds since an arbitrary start, from a clock that only moves forward.
double monotonic_seconds();

}  // namespace morlen::platform
