// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform.hpp"

namespace morlen {

namespace {

// "\r" back to the start of the line, ESC [ K clears it to its end.
constexpr char ERASE[] = "\r\033[K";
constexpr size_t ERASE_LENGTH = sizeof ERASE - 1;
constexpr double MIB = 1024.0 * 1024.0;

// The one thing the interrupt handler needs to know (process-wide: main.cpp, on_interrupt);
// everything else is in the caller's clock.
volatile std::sig_atomic_t line_shown = 0;

// The longest text that fits the terminal's line as it is now: the terminal may have been resized
// since the last update, and a line that wrapped would not be erased. One ioctl per update.
size_t line_width() {
  const unsigned columns = platform::terminal_columns(platform::STANDARD_ERROR);
  return columns > 0 ? columns - 1u : 79;  // the last column would wrap on some terminals
}

void show(progress_clock& clock_state, uint64_t bytes_read) {
  const double now = platform::monotonic_seconds();
  const double elapsed = now - clock_state.start;
  if (elapsed < PROGRESS_DELAY || now - clock_state.last_shown < PROGRESS_INTERVAL) {
    return;
  }
  clock_state.last_shown = now;
  char line[160] = {};
  for (size_t i = 0; i < ERASE_LENGTH; ++i) {
    line[i] = ERASE[i];
  }
  const size_t room = sizeof line - ERASE_LENGTH;
  const size_t width = line_width();
  const size_t capacity = width + 1 < room ? width + 1 : room;
  const size_t length =
      format_progress(line + ERASE_LENGTH, capacity, bytes_read, clock_state.total, elapsed);
  line_shown = 1;
  // Standard error may refuse or take part of a write; the line is not worth retrying beyond that.
  (void)platform::write_all(platform::STANDARD_ERROR, line, ERASE_LENGTH + length);
}

// Called after every read of the input (at most one per MiB from a file, what has arrived from a
// pipe): one clock reading, outside the coder's loops. errno may hold the error of the read just
// made, for the caller to report.
void observe(void* clock, uint64_t bytes_read) {
  const int read_errno = errno;
  show(*static_cast<progress_clock*>(clock), bytes_read);
  errno = read_errno;
}

}  // namespace

transfer::read_observer start_progress(progress_clock& clock, int input_fd, int output_fd) {
  if (!platform::is_terminal(platform::STANDARD_ERROR) ||
      !platform::terminal_takes_escapes(platform::STANDARD_ERROR) ||
      platform::is_terminal(output_fd)) {
    return {};
  }
  // What is left to read: the caller may hand over standard input part-way through a file.
  if (!platform::bytes_left_in_file(input_fd, clock.total)) {
    clock.total = 0;
  }
  clock.start = platform::monotonic_seconds();
  clock.last_shown = clock.start - PROGRESS_INTERVAL;
  return {observe, &clock};
}

void end_progress() {
  if (line_shown != 0) {
    line_shown = 0;
    (void)platform::write_all(platform::STANDARD_ERROR, ERASE, ERASE_LENGTH);
  }
}

size_t format_progress(char* line, size_t capacity, uint64_t bytes_read, uint64_t total,
                       double seconds) {
  const double speed = seconds > 0 ? static_cast<double>(bytes_read) / MIB / seconds : 0;
  const double read_mib = static_cast<double>(bytes_read) / MIB;
  int length = 0;
  if (total > 0) {
    // A file that grows while it is read must not show more than 100%.
    const uint64_t percent = bytes_read >= total ? 100 : bytes_read * 100 / total;
    length =
        std::snprintf(line, capacity, "morlen: %.1f of %.1f MiB read (%d%%), %.1f MiB/s", read_mib,
                      static_cast<double>(total) / MIB, static_cast<int>(percent), speed);
  } else {
    length = std::snprintf(line, capacity, "morlen: %.1f MiB read, %.1f MiB/s", read_mib, speed);
  }
  if (length < 0 || capacity == 0) {
    return 0;
  }
  return static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : capacity - 1;
}

}  // namespace morlen
