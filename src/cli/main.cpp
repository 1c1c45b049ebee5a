// SPDX-License-Identifier: MIT
// morlen c input output   compresses input into output
// morlen d input output   (any mode not starting with 'c') decompresses
// morlen --help, morlen --version
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "morlen.h"
#include "output.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "shown_name.hpp"
#include "transfer.hpp"

namespace {

namespace platform = morlen::platform;

constexpr const char* USAGE =
    "To compress:   morlen c input output\n"
    "To decompress: morlen d input output\n";

// Elapsed real time in whole milliseconds.
long long elapsed_ms() {
  return static_cast<long long>(platform::monotonic_seconds() * 1000.0);
}

// A message on `stream`, written by the platform: a Windows console must be given the names in
// UTF-16 to show them. False if it could not be written.
[[gnu::format(printf, 2, 3)]] bool say(FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return morlen::platform::print(stream, text);
}

// As perror would print it, with the error that happened rather than whatever errno holds now.
void report(const char* name, int error) {
  if (*name == '\0') {
    say(stderr, "%s\n", std::strerror(error));
  } else {
    say(stderr, "%s: %s\n", morlen::shown_name(name).c_str(), std::strerror(error));
  }
}

// 0 once what was printed has reached standard output; else the error, reported, and 1: a usage
// text or version sent to a full disk must not pass for success.
int standard_output_status() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return 0;
  }
  const int error = errno;
  std::fprintf(stderr, "morlen: standard output: %s\n", std::strerror(error));
  return 1;
}

// Ends the run without the exit processing that would flush the output stream: nothing more
// reaches the output once an error is known.
[[noreturn]] void fail(const char* name, int error) {
  const platform::interrupts_blocked hold;  // an interrupt now must not end the run mid-removal
  morlen::end_progress();
  report(name, error);
  morlen::output::abandon();
  std::_Exit(1);
}

// Erases the progress line and removes the incomplete output, then dies of the same signal, so that
// the caller sees the usual 128 + signal status.
//
// The command's process-wide state is here for this handler: it runs at any moment (in a signal
// handler, or on Windows on the console's own thread), with nothing of main's at hand, so what it
// reads lives at namespace scope: the output's state (output.cpp), whether a progress line is
// shown (progress.cpp) and, on Windows, the lock it takes (windows_interrupts.cpp). It reads them
// through flags of type volatile sig_atomic_t, raised only once what they arm is complete, and
// with async-signal-safe calls alone. (The work memory and the coding context below lie at
// namespace scope for another reason: a failure ends the run with _Exit.)
void on_interrupt(int signal_number) {
  morlen::end_progress();
  morlen::output::abandon();
  platform::die_of(signal_number);
}

// One line on standard error when the stream's end says that the input was cut short, damaged or
// followed by other data. The output and the status stay: callers rely on them, and a stream has
// no checksum to be sure by.
void report_stream_end(const char* input_name, const morlen::transfer::decompression_totals& run) {
  if (run.ended_past_input) {
    say(stderr,
        "morlen: %s: the input ends before the stream does (cut short or damaged: the "
        "output is likely incomplete or wrong)\n",
        morlen::shown_name(input_name).c_str());
  } else if (run.bytes_after_stream > 0) {
    say(stderr,
        "morlen: %s: the stream ended %s%" PRIu64
        " byte%s before the end of the input (damaged, or other data follows the "
        "stream)\n",
        morlen::shown_name(input_name).c_str(), run.at_least ? "at least " : "",
        run.bytes_after_stream, run.bytes_after_stream == 1 ? "" : "s");
  }
}

// The result line must never end up in the data: it goes to standard output unless that leads
// to the output (`morlen c in /dev/stdout`), else to standard error unless that does too
// (`morlen c in /dev/stderr > f 2>&1`), and then nowhere. A terminal is no data: the line still
// goes to it.
FILE* result_stream(int output_descriptor) {
  if (!morlen::output::reaches_the_output(platform::STANDARD_OUTPUT)) {
    return stdout;
  }
  if (!morlen::output::reaches_the_output(platform::STANDARD_ERROR) ||
      platform::is_terminal(output_descriptor)) {
    return stderr;
  }
  return nullptr;
}

// The work memory of a run, set aside before any file is opened. Plain arrays of static storage:
// a failure ends the process with _Exit, and they stay reachable to the leak checkers.
uint8_t input_buffer[morlen::transfer::READ_SIZE];
uint8_t output_buffer[morlen::transfer::write_size(false) > morlen::transfer::write_size(true)
                          ? morlen::transfer::write_size(false)
                          : morlen::transfer::write_size(true)];

// The one coding context of a run; freed at its end, reachable until then.
struct coder {
  morlen_compressor* compressor = nullptr;
  morlen_decompressor* decompressor = nullptr;
};
coder contexts;

// What main does with argv before a pass: the usage, the version, or a status to exit with; -1
// when a pass is to run.
int answer_without_a_pass(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(USAGE, stdout);
    return standard_output_status();
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("morlen %s\n", morlen_version());
    return standard_output_status();
  }
  if (argc != 4) {
    std::fputs(USAGE, stdout);
    return 1;
  }
  return -1;
}

// Any mode but c... decompresses, and stored scripts may rely on it; but `morlen -c in out`,
// typed from another compressor's habit, would silently decompress plain data.
bool compresses(const char* mode) {
  if (mode[0] == '-' || mode[0] == 'C') {
    say(stderr, "morlen: mode '%s' does not start with a lower-case c: decompressing\n",
        morlen::shown_name(mode).c_str());
  }
  return mode[0] == 'c';
}

void create_context(bool compressing) {
  if (compressing) {
    contexts.compressor = morlen_compressor_create();
  } else {
    contexts.decompressor = morlen_decompressor_create();
  }
  if (contexts.compressor == nullptr && contexts.decompressor == nullptr) {
    std::fprintf(stderr, "morlen: %s\n", std::strerror(ENOMEM));
    std::exit(1);
  }
}

[[noreturn]] void refuse_same_file(const char* input_name, const char* output_name) {
  say(stderr, "morlen: %s and %s are the same file\n", morlen::shown_name(input_name).c_str(),
      morlen::shown_name(output_name).c_str());
  std::exit(1);
}

// Both names resolved before either is opened: opening a FIFO waits for its other end, which
// must not happen when both are the same FIFO.
void resolve_names(const char* input_name, const char* output_name, platform::resolved_name& input,
                   platform::resolved_name& output) {
  if (!platform::resolve_name(input_name, input)) {
    report(input_name, errno);
    std::exit(1);
  }
  if (!platform::resolve_name(output_name, output)) {
    const size_t length = std::strlen(output_name);
    // No new file can have a name that ends in a slash.
    const bool directory_name = length > 0 && output_name[length - 1] == '/' && errno == ENOENT;
    report(output_name, directory_name ? EISDIR : errno);
    std::exit(1);
  }
  if (morlen::output::feeds_itself(input.identity, output.identity)) {
    refuse_same_file(input_name, output_name);
  }
}

// Opens the input, takes its attributes before the first read (which moves its access time) and
// then the output; exits with a message when either fails.
void open_files(const char* input_name, const char* output_name, platform::resolved_name&& input,
                platform::resolved_name&& output, int& input_descriptor,
                platform::file_attributes& input_attributes, int& output_descriptor) {
  input_descriptor = platform::open_name(input, false, false);
  if (input_descriptor < 0) {
    report(input_name, errno);
    std::exit(1);
  }
  platform::release_name(input);
  platform::read_attributes(input_descriptor, input_attributes);
  platform::catch_interrupts(on_interrupt);
  switch (morlen::output::open(std::move(output), input_descriptor, output_descriptor)) {
    case morlen::output::open_result::same_file:
      refuse_same_file(input_name, output_name);
    case morlen::output::open_result::failed:
      fail(output_name, errno);
    case morlen::output::open_result::opened:
      break;
  }
  platform::widen_pipe(input_descriptor, static_cast<int>(morlen::transfer::READ_SIZE));
  platform::widen_pipe(output_descriptor, static_cast<int>(morlen::transfer::READ_SIZE));
}

// The pass itself, with the progress line; what it read, wrote and met.
morlen::transfer::decompression_totals run_pass(bool compressing, int input_descriptor,
                                                int output_descriptor) {
  namespace transfer = morlen::transfer;
  const transfer::work_memory memory{input_buffer, sizeof input_buffer, output_buffer,
                                     transfer::write_size(compressing)};
  morlen::progress_clock progress_clock;
  const transfer::read_observer progress =
      morlen::start_progress(progress_clock, input_descriptor, output_descriptor);
  transfer::decompression_totals totals;
  if (compressing) {
    static_cast<transfer::totals&>(totals) = transfer::compress(
        contexts.compressor, input_descriptor, output_descriptor, memory, progress);
  } else {
    totals = transfer::decompress(contexts.decompressor, input_descriptor, output_descriptor,
                                  memory, progress);
  }
  morlen::end_progress();  // before the result line or an error message
  return totals;
}

// The result line; 1 if it could not be written (the output stays: it is complete).
int print_result(FILE* stream, const char* input_name, const char* output_name,
                 const morlen::transfer::totals& totals, double seconds) {
  if (stream == nullptr) {
    return 0;
  }
  // The exact 64-bit counts: a 32-bit long would show sizes from 2 GiB on as negative numbers.
  const bool written = say(stream, "%s (%" PRIu64 " bytes) -> %s (%" PRIu64 " bytes) in %1.2f s.\n",
                           morlen::shown_name(input_name).c_str(), totals.bytes_read,
                           morlen::shown_name(output_name).c_str(), totals.bytes_written, seconds);
  if (written && std::fflush(stream) == 0 && std::ferror(stream) == 0) {
    return 0;
  }
  const int error = errno;
  std::fprintf(stderr, "morlen: %s: %s\n", stream == stdout ? "standard output" : "standard error",
               std::strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::take_utf8_arguments(argc, argv)) {
    std::fprintf(stderr, "morlen: %s\n", std::strerror(errno));
    return 1;
  }
  const int answered = answer_without_a_pass(argc, argv);
  if (answered >= 0) {
    return answered;
  }
  platform::ensure_standard_descriptors();
  platform::ignore_file_size_signal();
  const bool compressing = compresses(argv[1]);
  const char* const input_name = argv[2];
  const char* const output_name = argv[3];
  create_context(compressing);  // before any file is opened

  platform::resolved_name input;
  platform::resolved_name output;
  resolve_names(input_name, output_name, input, output);
  int input_descriptor = -1;
  int output_descriptor = -1;
  platform::file_attributes input_attributes;
  open_files(input_name, output_name, std::move(input), std::move(output), input_descriptor,
             input_attributes, output_descriptor);

  const long long start = elapsed_ms();
  const morlen::transfer::decompression_totals totals =
      run_pass(compressing, input_descriptor, output_descriptor);
  const double seconds = static_cast<double>(elapsed_ms() - start) / 1000.0;
  if (totals.failed == morlen::transfer::failure::reading) {
    fail(input_name, totals.error);
  }
  if (totals.failed == morlen::transfer::failure::writing) {
    fail(output_name, totals.error);
  }
  if (!morlen::output::before_close(input_descriptor, input_attributes, output_descriptor)) {
    fail(output_name, errno);
  }
  FILE* const result = result_stream(output_descriptor);
  // The last bytes of a file on a network file system may fail only here.
  if (!platform::close_descriptor(output_descriptor) || !morlen::output::commit()) {
    fail(output_name, errno);
  }
  if (!compressing) {
    report_stream_end(input_name, totals);
  }
  morlen_compressor_free(contexts.compressor);
  morlen_decompressor_free(contexts.decompressor);
  return print_result(result, input_name, output_name, totals, seconds);
}
