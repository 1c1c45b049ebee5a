// SPDX-License-Identifier: MIT
// A one-line progress report on standard error for long runs, shown only on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer.hpp"

namespace morlen {

// Seconds a pass runs before the line first appears, and the least time between two updates.
inline constexpr double PROGRESS_DELAY = 1.0;
inline constexpr double PROGRESS_INTERVAL = 0.25;

// The line's clock and the input's size; owned by the caller, the observer's context.
struct progress_clock {
  double start = 0;
  double last_shown = 0;
  uint64_t total = 0;
};

// Starts `clock` and returns the observer to hand to the transfer, empty when no line is to be
// shown: standard error is not a terminal, or the output is one (the line would land in the middle
// of the data). The total is what is left of `input_fd` past its offset when it is a regular file.
transfer::read_observer start_progress(progress_clock& clock, int input_fd, int output_fd);

// Erases the line if one is shown. It only calls write(2), so a signal handler may call it too.
void end_progress();

// Writes the text of the line into `line` (NUL-terminated, cut to `capacity`) and returns its
// length: "morlen: 12.5 of 40.0 MiB read (31%), 8.3 MiB/s", or, with `total` 0 (unknown),
// "morlen: 12.5 MiB read, 8.3 MiB/s".
size_t format_progress(char* line, size_t capacity, uint64_t bytes_read, uint64_t total,
                       double seconds);

}  // namespace morlen
