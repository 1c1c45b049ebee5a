// SPDX-License-Identifier: MIT
// The output of a run, written so that a failure never leaves a partial stream under its name.
//
// A regular file (or a name still to be created) is written to a new temporary file next to it and
// renamed over the name only once every byte is in; a symbolic link is followed, so the link stays
// and its target is replaced. When no temporary file can be created there (a writable file in a
// directory that is not), the file itself is truncated and written, and emptied again on failure.
// Devices, FIFOs and inherited descriptors (/dev/stdout, /dev/fd/N, ...) are written as they are.
// No name given by the user is ever removed: only the temporary file.
#pragma once

#include "platform.hpp"

namespace morlen::output {

enum class open_result { opened, same_file, failed };

// Opens the output for writing into `descriptor`. `same_file` when it is the input (a regular
// file or a FIFO: writing would destroy or feed the input); `failed` leaves errno set.
open_result open(const char* name, const platform::file_identity& input, int& descriptor);

// Before the descriptor is closed: a new file gets the input's permission bits and times.
void before_close(int input_descriptor, int descriptor);

// After the descriptor is closed, every byte written: puts the file under its name. False with
// errno set if that fails (the temporary file is still there for abandon()).
bool commit();

// Removes the temporary file, or empties the file written in place; nothing else. Async-signal-
// safe, so that an interrupt handler may call it; does nothing after commit().
void abandon();

// Whether `other` is the output, or the file that the output replaces.
bool is(const platform::file_identity& other);

}  // namespace morlen::output
