// SPDX-License-Identifier: MIT
// The output of a run, written so that a failure never leaves a partial stream under its name.
//
// A regular file (or a name still to be created) is written to a new temporary file in the
// directory that holds it and renamed over the name only once every byte is in; a symbolic link
// is followed (where it may be: platform.hpp's resolve_name), so the link stays and its target is
// replaced. When no temporary file can be created there (a writable file in a directory that is
// not), or where its name cannot be replaced (a mount point, an append-only or immutable
// directory), the file itself is written from its start and cut at the stream's end; a failure
// after its first byte empties it. Devices, FIFOs and the caller's descriptors (/dev/stdout,
// /dev/fd/N, ...) are written as they are. No name given by the user is ever removed: only the
// temporary file.
#pragma once

#include "platform.hpp"

namespace morlen::output {

enum class open_result { opened, same_file, failed };

// Whether writing `output` would destroy or feed `input`: the same regular file, FIFO or block
// device.
bool feeds_itself(const platform::file_identity& input, const platform::file_identity& output);

// Opens the resolved output (which it keeps) for writing into `descriptor`. `same_file` when it
// is the input on `input_descriptor` (also in the storage under either: platform::same_storage);
// `failed` leaves errno set.
open_result open(platform::resolved_name&& name, int input_descriptor, int& descriptor);

// Before the descriptor is closed: a new file gets its permission bits, owner, times and access
// control list (see platform::give_attributes) and is forced to the disk; `input` was taken
// before the input was read. False with errno set if the data could not be forced to the disk.
bool before_close(int input_descriptor, const platform::file_attributes& input, int descriptor);

// After the descriptor is closed, every byte written: puts the file under its name. False with
// errno set if that fails (the temporary file is still there for abandon()).
bool commit();

// Removes the temporary file, or empties the file written in place; nothing else. Async-signal-
// safe, so that an interrupt handler may call it; does nothing after commit().
void abandon();

// Whether the caller's `descriptor` may lead to the file written, or to the file it replaces
// (also where the system cannot tell: platform::may_be_same_file): the result line must not go
// there.
bool reaches_the_output(int descriptor);

}  // namespace morlen::output
