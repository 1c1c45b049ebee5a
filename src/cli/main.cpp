// morlen c input output   compresses input into output
// morlen d input output   (any mode not starting with 'c') decompresses
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/progress.hpp"
#include "passes/passes.hpp"

namespace {

constexpr const char* USAGE =
    "To compress:   morlen c input output\n"
    "To decompress: morlen d input output\n";

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// Elapsed real time in whole milliseconds; clock() would count processor time on Linux.
long long elapsed_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output this run opened, removed again if the run fails or is interrupted: a truncated stream
// would decode silently into wrong data. Only a regular file is removed (opening it with "wb"
// created or truncated it), and only while the name still leads to the file this run opened.
// It is global because the signal handler needs it; it is filled in while the interrupts are
// blocked and armed only then.
struct output_file {
  const char* name = nullptr;
  FILE* stream = nullptr;
  bool regular = false;
  struct stat identity {};
};
output_file output;
volatile sig_atomic_t output_armed = 0;

// Uses only stat and unlink, both async-signal-safe, so that the signal handler can call it.
void remove_output() {
  if (!output_armed) {
    return;
  }
  output_armed = 0;
  struct stat now {};
  if (output.regular && stat(output.name, &now) == 0 && same_file(now, output.identity)) {
    unlink(output.name);
  }
}

// Erases the progress line and removes the incomplete output, then dies of the same signal, so that
// the caller sees the usual 128 + signal status.
void on_interrupt(int signal_number) {
  morlen::end_progress();
  remove_output();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered as the handler returns
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : INTERRUPTS) {
    sigaddset(&set, signal_number);
  }
  return set;
}

void block_interrupts(int how) {
  const sigset_t set = interrupt_set();
  sigprocmask(how, &set, nullptr);
}

// An interrupt that the caller ignores (a background job's SIGINT, nohup's SIGHUP) stays ignored.
// While the handler runs, the other interrupts wait, so that none ends the run mid-removal.
void catch_interrupts() {
  for (const int signal_number : INTERRUPTS) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) {
      struct sigaction action {};
      action.sa_handler = on_interrupt;
      action.sa_mask = interrupt_set();
      sigaction(signal_number, &action, nullptr);
    }
  }
}

[[noreturn]] void fail(const char* name) {
  block_interrupts(SIG_BLOCK);  // an interrupt now must not end the run before the removal
  std::perror(name);
  remove_output();
  std::exit(1);
}

// A pass reads and writes in blocks of up to a window, and fread waits for a whole window; with
// the usual 64 KiB pipe, the process at the other end of a pipe then waits for this one while it
// codes. A pipe of a window's size lets both sides work at once (`morlen c | morlen d` runs 1.8
// times as fast). Anything but a pipe, or a refusal, leaves the descriptor as it is.
void widen_pipe(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode)) {
    fcntl(descriptor, F_SETPIPE_SZ, morlen::WINDOW_SIZE);
  }
}

// The result line must never end up in the data: when the output is the standard output itself
// (`morlen c in /dev/stdout`), it goes to standard error.
FILE* result_stream() {
  struct stat standard_output {};
  const bool is_standard_output =
      fstat(STDOUT_FILENO, &standard_output) == 0 && same_file(standard_output, output.identity);
  return is_standard_output ? stderr : stdout;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(USAGE, stdout);
    std::exit(1);
  }
  const char* const mode = argv[1];
  const char* const input_name = argv[2];
  output.name = argv[3];

  FILE* const input = std::fopen(input_name, "rb");
  if (input == nullptr) {
    std::perror(input_name);
    std::exit(1);
  }
  // "wb" would truncate the input before a byte of it is read.
  struct stat input_identity {};
  struct stat existing {};
  if (fstat(fileno(input), &input_identity) == 0 && stat(output.name, &existing) == 0 &&
      S_ISREG(existing.st_mode) && same_file(input_identity, existing)) {
    std::fprintf(stderr, "morlen: %s and %s are the same file\n", input_name, output.name);
    std::exit(1);
  }
  // From the moment the output exists until it is known to be complete, an interrupt removes it.
  catch_interrupts();
  block_interrupts(SIG_BLOCK);
  output.stream = std::fopen(output.name, "wb");
  if (output.stream == nullptr) {
    std::perror(output.name);
    std::exit(1);
  }
  output.regular =
      fstat(fileno(output.stream), &output.identity) == 0 && S_ISREG(output.identity.st_mode);
  output_armed = 1;
  block_interrupts(SIG_UNBLOCK);
  widen_pipe(fileno(input));
  widen_pipe(fileno(output.stream));

  const long long start = elapsed_ms();
  const morlen::read_observer progress =
      morlen::start_progress(fileno(input), fileno(output.stream));
  const morlen::pass_totals totals = mode[0] == 'c'
                                         ? morlen::compress(input, output.stream, progress)
                                         : morlen::decompress(input, output.stream, progress);
  const long long end = elapsed_ms();
  morlen::end_progress();  // before the result line or an error message
  const double seconds = (static_cast<double>(end) - static_cast<double>(start)) / 1000.0;

  if (std::ferror(input)) {
    fail(input_name);
  }
  // The last bytes reach the file only now; a full disk may show only here.
  if (std::ferror(output.stream) || std::fflush(output.stream) != 0 ||
      std::fclose(output.stream) != 0) {
    fail(output.name);
  }
  output_armed = 0;
  // The exact 64-bit counts: a 32-bit long would show sizes from 2 GiB on as negative numbers.
  std::fprintf(result_stream(), "%s (%" PRIu64 " bytes) -> %s (%" PRIu64 " bytes) in %1.2f s.\n",
               input_name, totals.bytes_read, output.name, totals.bytes_written, seconds);
  return 0;
}
