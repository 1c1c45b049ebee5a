// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <cerrno>
#include <csignal>
#include <utility>

namespace morlen::output {

namespace {

// One output per process, which the interrupt handler removes (why that is process-wide: main.cpp,
// on_interrupt). Each part is set before its flag is raised, with the interrupts held back, so the
// handler never sees half of it.
struct output_state {
  platform::resolved_name target;  // where the stream goes, once complete
  char temporary[4096 + 64] = {};  // the temporary file's name (beside the target)
  int temporary_directory = -1;
  volatile std::sig_atomic_t temporary_armed = 0;
  int in_place = -1;  // the file written in place, kept open to empty it on failure
  volatile std::sig_atomic_t in_place_armed = 0;
  platform::file_identity written;
  platform::file_identity replaced;
  platform::file_identity input;
};
output_state state;

bool may_use_in_place(int error) {
  return error == EACCES || error == EPERM;
}

open_result fail_with(int error) {
  errno = error;
  return open_result::failed;
}

// Whether what `descriptor` opened for the output is the input, under its own identity or in
// the storage under it (an overlay's layer, a loop device's backing file).
bool is_the_input(int input_descriptor, const platform::file_identity& input, int descriptor) {
  platform::file_identity opened;
  return !platform::identity_of(descriptor, opened) || feeds_itself(input, opened) ||
         platform::same_storage(input_descriptor, descriptor);
}

// Keeps `existing` to cut or empty at the end (commit, abandon) and writes through a copy of it.
open_result write_in_place(int existing, int& descriptor) {
  {
    const platform::interrupts_blocked hold;
    state.in_place = existing;
    state.in_place_armed = 1;
  }
  descriptor = platform::open_name({existing, -1, {}, {}, {}}, true, false);
  if (descriptor < 0) {
    return open_result::failed;
  }
  platform::identity_of(descriptor, state.written);
  return open_result::opened;
}

// The name may lead elsewhere by now than when it was resolved (another process renames
// entries): what was opened is compared with the input before a byte of it is written. The file
// is written from its start and cut at the stream's end, so that a run that fails before its first
// byte (an input that cannot be read) leaves it as it was; one that fails later empties it.
open_result open_in_place(int input_descriptor, const platform::file_identity& input,
                          int& descriptor) {
  const int existing = platform::open_name(state.target, true, true);
  if (existing < 0) {
    return open_result::failed;
  }
  if (is_the_input(input_descriptor, input, existing)) {
    platform::close_descriptor(existing);
    return open_result::same_file;
  }
  platform::file_identity opened;
  if (!platform::identity_of(existing, opened) || opened.kind != platform::file_kind::regular) {
    platform::close_descriptor(existing);
    return fail_with(EAGAIN);  // no longer the file resolved: a FIFO or device took its name
  }
  return write_in_place(existing, descriptor);
}

// A file that only a magic link leads to (platform::resolved_name::kernel_opened) has no name to
// replace: it is written in place, as above.
open_result open_without_a_name(int input_descriptor, const platform::file_identity& input,
                                int& descriptor) {
  const int existing = platform::open_name(state.target, true, true);
  if (existing < 0) {
    return open_result::failed;
  }
  if (is_the_input(input_descriptor, input, existing)) {
    platform::close_descriptor(existing);
    return open_result::same_file;
  }
  return write_in_place(existing, descriptor);
}

// A caller's descriptor, a device or a FIFO: written as it is. A FIFO waits here for its reader,
// with the interrupts free to end the wait.
open_result open_as_it_is(int input_descriptor, const platform::file_identity& input,
                          int& descriptor) {
  descriptor = platform::open_name(state.target, true, false);
  if (descriptor < 0) {
    return open_result::failed;
  }
  platform::identity_of(descriptor, state.written);
  if (is_the_input(input_descriptor, input, descriptor)) {
    platform::close_descriptor(descriptor);
    return open_result::same_file;
  }
  return open_result::opened;
}

// A regular file or a new name: through a temporary file, or in place where its name cannot be
// replaced (a mount point, a directory that refuses new files or renames).
open_result open_through_temporary(int input_descriptor, const platform::file_identity& input,
                                   int& descriptor) {
  const bool exists = state.target.identity.kind == platform::file_kind::regular;
  if (exists) {
    // A file that the user may not write is not replaced behind its permission bits.
    if (!platform::may_write(state.target)) {
      return open_result::failed;
    }
    state.replaced = state.target.identity;
    const int look = platform::look_at(state.target);
    const bool same = look >= 0 && is_the_input(input_descriptor, input, look);
    if (look >= 0) {
      platform::close_descriptor(look);
    }
    if (same) {
      return open_result::same_file;
    }
  }
  const int refused = platform::replacement_refused(state.target);
  if (refused != 0) {
    return exists ? open_in_place(input_descriptor, input, descriptor) : fail_with(refused);
  }
  {
    const platform::interrupts_blocked hold;
    descriptor = platform::create_temporary(state.target, state.temporary, sizeof state.temporary);
    state.temporary_directory = state.target.directory;
    state.temporary_armed = descriptor >= 0 ? 1 : 0;
  }
  if (descriptor >= 0) {
    platform::identity_of(descriptor, state.written);
    return open_result::opened;
  }
  const int error = errno;
  if (exists && may_use_in_place(error)) {
    return open_in_place(input_descriptor, input, descriptor);
  }
  return fail_with(error);
}

}  // namespace

bool feeds_itself(const platform::file_identity& input, const platform::file_identity& output) {
  return platform::same_file(input, output) &&
         (output.kind == platform::file_kind::regular || output.kind == platform::file_kind::fifo ||
          output.kind == platform::file_kind::block_device);
}

open_result open(platform::resolved_name&& name, int input_descriptor, int& descriptor) {
  platform::file_identity input;
  platform::identity_of(input_descriptor, input);
  state.target = std::move(name);
  state.input = input;
  if (feeds_itself(input, state.target.identity)) {
    return open_result::same_file;
  }
  const platform::file_kind kind = state.target.identity.kind;
  if (state.target.kernel_opened && kind == platform::file_kind::regular) {
    return open_without_a_name(input_descriptor, input, descriptor);
  }
  if (state.target.descriptor >= 0 ||
      (kind != platform::file_kind::missing && kind != platform::file_kind::regular)) {
    return open_as_it_is(input_descriptor, input, descriptor);
  }
  return open_through_temporary(input_descriptor, input, descriptor);
}

bool before_close(int input_descriptor, const platform::file_attributes& input, int descriptor) {
  if (state.temporary_armed == 0) {
    return true;
  }
  platform::give_attributes(descriptor, input, state.target.attributes);
  platform::give_access_list(descriptor, input_descriptor, input, state.target);
  // On the disk before the rename, so that a crash leaves the old file or the whole new one.
  return platform::flush_to_disk(descriptor);
}

bool commit() {
  const platform::interrupts_blocked hold;  // once renamed, the file is complete: never removed
  if (state.temporary_armed != 0) {
    if (!platform::rename_temporary(state.temporary, state.target, state.input)) {
      return false;
    }
    state.temporary_armed = 0;
  }
  if (state.in_place_armed != 0) {
    if (!platform::end_in_place(state.in_place, true)) {
      return false;
    }
    state.in_place_armed = 0;
    platform::close_descriptor(state.in_place);
  }
  return true;
}

void abandon() {
  if (state.temporary_armed != 0) {
    state.temporary_armed = 0;
    platform::remove_temporary(state.temporary_directory, state.temporary);
  }
  if (state.in_place_armed != 0) {
    state.in_place_armed = 0;
    platform::end_in_place(state.in_place, false);
  }
}

bool reaches_the_output(int descriptor) {
  platform::file_identity identity;
  return platform::identity_of(descriptor, identity) &&
         (platform::may_be_same_file(identity, state.written) ||
          platform::may_be_same_file(identity, state.replaced));
}

}  // namespace morlen::output
