// SPDX-License-Identifier: MIT
// morlen c input output   compresses input into output
// morlen d input output   (any mode not starting with 'c') decompresses
// morlen --help, morlen --version
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "morlen.h"
#include "output.hpp"
#include "platform.hpp"
#include "progress.hpp"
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

// A name as it may be shown on a terminal: a newline in it would split the line, an escape
// sequence would reach the terminal. Control characters become C escapes, and then a backslash
// is doubled so that the escapes are told apart; a name without them is shown as it is.
std::string printable(const char* name) {
  std::string shown;
  bool escaped = false;
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    escaped = escaped || byte < 0x20 || byte == 0x7F;
  }
  if (!escaped) {
    return name;
  }
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    } else {
      shown += *c;
    }
  }
  return shown;
}

// As perror would print it, with the error that happened rather than whatever errno holds now.
void report(const char* name, int error) {
  if (*name == '\0') {
    std::fprintf(stderr, "%s\n", std::strerror(error));
  } else {
    std::fprintf(stderr, "%s: %s\n", printable(name).c_str(), std::strerror(error));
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
void on_interrupt(int signal_number) {
  morlen::end_progress();
  morlen::output::abandon();
  platform::die_of(signal_number);
}

int open_input(const char* name) {
  const int inherited = platform::inherited_descriptor(name);
  return inherited >= 0 ? platform::duplicate_descriptor(inherited, false)
                        : platform::open_for_reading(name);
}

// One line on standard error when the stream's end says that the input was cut short, damaged or
// followed by other data. The output and the status stay: callers rely on them, and a stream has
// no checksum to be sure by.
void report_stream_end(const char* input_name, const morlen::transfer::decompression_totals& run) {
  if (run.ended_past_input) {
    std::fprintf(stderr,
                 "morlen: %s: the input ends before the stream does (cut short or damaged: the "
                 "output is likely incomplete or wrong)\n",
                 printable(input_name).c_str());
  } else if (run.bytes_after_stream > 0) {
    std::fprintf(stderr,
                 "morlen: %s: the stream ended %s%" PRIu64
                 " byte%s before the end of the input (damaged, or other data follows the "
                 "stream)\n",
                 printable(input_name).c_str(), run.at_least ? "at least " : "",
                 run.bytes_after_stream, run.bytes_after_stream == 1 ? "" : "s");
  }
}

// The result line must never end up in the data: when the output is the standard output itself
// (`morlen c in /dev/stdout`), it goes to standard error.
FILE* result_stream() {
  platform::file_identity standard_output;
  return platform::identity_of(platform::STANDARD_OUTPUT, standard_output) &&
                 morlen::output::is(standard_output)
             ? stderr
             : stdout;
}

}  // namespace

int main(int argc, char** argv) {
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
    std::exit(1);
  }
  platform::ensure_standard_descriptors();
  platform::ignore_file_size_signal();
  const char* const mode = argv[1];
  // Any mode but c... decompresses, and stored scripts may rely on it; but `morlen -c in out`,
  // typed from another compressor's habit, would silently decompress plain data.
  if (mode[0] == '-' || mode[0] == 'C') {
    std::fprintf(stderr, "morlen: mode '%s' does not start with a lower-case c: decompressing\n",
                 printable(mode).c_str());
  }
  const char* const input_name = argv[2];
  const char* const output_name = argv[3];

  // The work memory and the one context the run needs, allocated once, before any file is opened.
  // Static, so that they stay reachable when a failure ends the process with _Exit.
  namespace transfer = morlen::transfer;
  const bool compressing = mode[0] == 'c';
  static const std::unique_ptr<uint8_t[]> input_buffer(new uint8_t[transfer::READ_SIZE]);
  const size_t output_size = transfer::write_size(compressing);
  static const std::unique_ptr<uint8_t[]> output_buffer(new uint8_t[output_size]);
  const transfer::work_memory memory{input_buffer.get(), transfer::READ_SIZE, output_buffer.get(),
                                     output_size};
  static const std::unique_ptr<morlen_compressor, decltype(&morlen_compressor_free)> compressor(
      compressing ? morlen_compressor_create() : nullptr, morlen_compressor_free);
  static const std::unique_ptr<morlen_decompressor, decltype(&morlen_decompressor_free)>
      decompressor(compressing ? nullptr : morlen_decompressor_create(), morlen_decompressor_free);
  if (compressor == nullptr && decompressor == nullptr) {
    std::fprintf(stderr, "morlen: %s\n", std::strerror(ENOMEM));
    std::exit(1);
  }

  const int input_descriptor = open_input(input_name);
  if (input_descriptor < 0) {
    report(input_name, errno);
    std::exit(1);
  }
  platform::file_identity input_identity;
  platform::identity_of(input_descriptor, input_identity);
  platform::catch_interrupts(on_interrupt);
  int output_descriptor = -1;
  switch (morlen::output::open(output_name, input_identity, output_descriptor)) {
    case morlen::output::open_result::same_file:
      std::fprintf(stderr, "morlen: %s and %s are the same file\n", printable(input_name).c_str(),
                   printable(output_name).c_str());
      std::exit(1);
    case morlen::output::open_result::failed:
      fail(output_name, errno);
    case morlen::output::open_result::opened:
      break;
  }
  platform::widen_pipe(input_descriptor, static_cast<int>(transfer::READ_SIZE));
  platform::widen_pipe(output_descriptor, static_cast<int>(transfer::READ_SIZE));

  const long long start = elapsed_ms();
  morlen::progress_clock progress_clock;
  const transfer::read_observer progress =
      morlen::start_progress(progress_clock, input_descriptor, output_descriptor);
  transfer::decompression_totals totals;
  if (compressing) {
    static_cast<transfer::totals&>(totals) =
        transfer::compress(compressor.get(), input_descriptor, output_descriptor, memory, progress);
  } else {
    totals = transfer::decompress(decompressor.get(), input_descriptor, output_descriptor, memory,
                                  progress);
  }
  const long long end = elapsed_ms();
  morlen::end_progress();  // before the result line or an error message
  const double seconds = (static_cast<double>(end) - static_cast<double>(start)) / 1000.0;

  if (totals.failed == transfer::failure::reading) {
    fail(input_name, totals.error);
  }
  if (totals.failed == transfer::failure::writing) {
    fail(output_name, totals.error);
  }
  morlen::output::before_close(input_descriptor, output_descriptor);
  // The last bytes of a file on a network file system may fail only here.
  if (!platform::close_descriptor(output_descriptor) || !morlen::output::commit()) {
    fail(output_name, errno);
  }
  if (!compressing) {
    report_stream_end(input_name, totals);
  }
  // The exact 64-bit counts: a 32-bit long would show sizes from 2 GiB on as negative numbers.
  std::fprintf(result_stream(), "%s (%" PRIu64 " bytes) -> %s (%" PRIu64 " bytes) in %1.2f s.\n",
               printable(input_name).c_str(), totals.bytes_read, printable(output_name).c_str(),
               totals.bytes_written, seconds);
  return 0;
}
