// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <cerrno>
#include <csignal>
#include <string>

namespace morlen::output {

namespace {

// One output per process, global because the interrupt handler removes it. Each part is set
// before its flag is raised, with the interrupts held back, so the handler never sees half of it.
struct output_state {
  std::string target;              // where the links from the given name end
  char temporary[4096 + 64] = {};  // the temporary file's name
  volatile std::sig_atomic_t temporary_armed = 0;
  int in_place = -1;  // the file written in place, kept open to empty it on failure
  volatile std::sig_atomic_t in_place_armed = 0;
  platform::file_identity written;
  platform::file_identity replaced;
};
output_state state;

bool feeds_itself(const platform::file_identity& input, const platform::file_identity& output) {
  return platform::same_file(input, output) &&
         (output.kind == platform::file_kind::regular || output.kind == platform::file_kind::fifo);
}

bool may_use_in_place(int error) {
  return error == EACCES || error == EPERM;
}

open_result open_in_place(int existing, int& descriptor) {
  {
    const platform::interrupts_blocked hold;
    if (!platform::truncate_to_zero(existing)) {
      const int error = errno;
      platform::close_descriptor(existing);
      errno = error;
      return open_result::failed;
    }
    state.in_place = existing;
    state.in_place_armed = 1;
  }
  descriptor = platform::duplicate_descriptor(existing, true);
  return descriptor >= 0 ? open_result::opened : open_result::failed;
}

}  // namespace

open_result open(const char* name, const platform::file_identity& input, int& descriptor) {
  const int inherited = platform::inherited_descriptor(name);
  if (inherited >= 0) {
    descriptor = platform::duplicate_descriptor(inherited, true);
    if (descriptor < 0) {
      return open_result::failed;
    }
    platform::identity_of(descriptor, state.written);
    if (feeds_itself(input, state.written)) {
      platform::close_descriptor(descriptor);
      return open_result::same_file;
    }
    return open_result::opened;
  }
  if (*name == '\0') {
    errno = ENOENT;
    return open_result::failed;
  }
  state.target = platform::resolve_links(name);
  platform::file_identity existing;
  if (!platform::identity_of_name(state.target.c_str(), existing)) {
    return open_result::failed;
  }
  if (feeds_itself(input, existing)) {
    return open_result::same_file;
  }
  if (existing.kind != platform::file_kind::missing &&
      existing.kind != platform::file_kind::regular) {
    // A FIFO waits here for its reader, with the interrupts free to end the wait.
    descriptor = platform::open_for_writing(name, false);
    if (descriptor < 0) {
      return open_result::failed;
    }
    platform::identity_of(descriptor, state.written);
    return open_result::opened;
  }
  // A file that the user may not write is not replaced behind its permission bits.
  if (existing.kind == platform::file_kind::regular) {
    if (!platform::may_write(state.target.c_str())) {
      return open_result::failed;
    }
    state.replaced = existing;
  } else if (state.target.back() == '/') {
    errno = EISDIR;  // a new file cannot have that name
    return open_result::failed;
  }
  {
    const platform::interrupts_blocked hold;
    descriptor = platform::create_temporary(state.target, state.temporary, sizeof state.temporary);
    state.temporary_armed = descriptor >= 0 ? 1 : 0;
  }
  if (descriptor >= 0) {
    platform::identity_of(descriptor, state.written);
    return open_result::opened;
  }
  const int error = errno;
  if (existing.kind == platform::file_kind::regular && may_use_in_place(error)) {
    const int existing_descriptor = platform::open_for_writing(state.target.c_str(), true);
    if (existing_descriptor < 0) {
      return open_result::failed;
    }
    return open_in_place(existing_descriptor, descriptor);
  }
  errno = error;
  return open_result::failed;
}

void before_close(int input_descriptor, int descriptor) {
  if (state.temporary_armed != 0) {
    platform::copy_attributes(input_descriptor, descriptor);
  }
}

bool commit() {
  const platform::interrupts_blocked hold;  // once renamed, the file is complete: never removed
  if (state.temporary_armed != 0) {
    if (!platform::rename_file(state.temporary, state.target.c_str())) {
      return false;
    }
    state.temporary_armed = 0;
  }
  if (state.in_place_armed != 0) {
    state.in_place_armed = 0;
    platform::close_descriptor(state.in_place);
  }
  return true;
}

void abandon() {
  if (state.temporary_armed != 0) {
    state.temporary_armed = 0;
    platform::remove_file(state.temporary);
  }
  if (state.in_place_armed != 0) {
    state.in_place_armed = 0;
    platform::truncate_to_zero(state.in_place);
  }
}

bool is(const platform::file_identity& other) {
  return platform::same_file(other, state.written) || platform::same_file(other, state.replaced);
}

}  // namespace morlen::output
