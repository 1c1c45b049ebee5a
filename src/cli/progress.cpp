// SPDX-License-Identifier: MIT
#include "cli/progress.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace morlen {

namespace {

// "\r" back to the start of the line, ESC [ K clears it to its end.
constexpr char ERASE[] = "\r\033[K";
constexpr size_t ERASE_LENGTH = sizeof ERASE - 1;
constexpr double MIB = 1024.0 * 1024.0;

struct progress_clock {
  double start = 0;
  double last_shown = 0;
  uint64_t total = 0;
  size_t width = 0;  // longest text that fits the terminal's line; a wrapped line would not erase
};

progress_clock clock_state;
volatile std::sig_atomic_t line_shown = 0;  // read by end_progress, possibly in a signal handler

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Standard error may refuse or take part of a write; the line is not worth retrying beyond that.
void write_to_stderr(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDERR_FILENO, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

// Called after every read of the input, that is once per MiB at most: the cost stays outside the
// per-byte loop.
void observe(uint64_t bytes_read) {
  const double now = now_seconds();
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
  const size_t capacity = clock_state.width + 1 < room ? clock_state.width + 1 : room;
  const size_t length =
      format_progress(line + ERASE_LENGTH, capacity, bytes_read, clock_state.total, elapsed);
  line_shown = 1;
  write_to_stderr(line, ERASE_LENGTH + length);
}

}  // namespace

read_observer start_progress(int input_fd, int output_fd) {
  if (isatty(STDERR_FILENO) == 0 || isatty(output_fd) != 0) {
    return nullptr;
  }
  struct stat input {};
  clock_state.total = fstat(input_fd, &input) == 0 && S_ISREG(input.st_mode)
                          ? static_cast<uint64_t>(input.st_size)
                          : 0;
  winsize size{};
  const bool sized = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
  clock_state.width =
      sized ? size.ws_col - 1u : 79;  // the last column would wrap on some terminals
  clock_state.start = now_seconds();
  clock_state.last_shown = clock_state.start - PROGRESS_INTERVAL;
  return observe;
}

void end_progress() {
  if (line_shown != 0) {
    line_shown = 0;
    write_to_stderr(ERASE, ERASE_LENGTH);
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
