// SPDX-License-Identifier: MIT
// morlen c input output   compresses input into output
// morlen d input output   (any mode not starting with 'c') decompresses
// morlen --help, morlen --version
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/output.hpp"
#include "cli/platform.hpp"
#include "cli/progress.hpp"
#include "lib/version.hpp"
#include "passes/passes.hpp"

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
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("morlen %s\n", morlen::VERSION);
    return 0;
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

  const int input_descriptor = open_input(input_name);
  FILE* const input = input_descriptor >= 0 ? fdopen(input_descriptor, "rb") : nullptr;
  if (input == nullptr) {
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
  FILE* const output = fdopen(output_descriptor, "wb");
  if (output == nullptr) {
    fail(output_name, errno);
  }
  platform::widen_pipe(input_descriptor, morlen::WINDOW_SIZE);
  platform::widen_pipe(output_descriptor, morlen::WINDOW_SIZE);

  const long long start = elapsed_ms();
  const morlen::read_observer progress =
      morlen::start_progress(input_descriptor, output_descriptor);
  const morlen::pass_totals totals = mode[0] == 'c' ? morlen::compress(input, output, progress)
                                                    : morlen::decompress(input, output, progress);
  // Kept now: the clock and the progress line may change errno.
  const int pass_error = platform::stream_error(errno);
  const long long end = elapsed_ms();
  morlen::end_progress();  // before the result line or an error message
  const double seconds = (static_cast<double>(end) - static_cast<double>(start)) / 1000.0;

  if (std::ferror(input)) {
    fail(input_name, pass_error);
  }
  if (std::ferror(output)) {
    fail(output_name, pass_error);
  }
  // The last bytes reach the file only now; a full disk may show only here.
  if (std::fflush(output) != 0) {
    fail(output_name, platform::stream_error(errno));
  }
  morlen::output::before_close(input_descriptor, output_descriptor);
  if (std::fclose(output) != 0 || !morlen::output::commit()) {
    fail(output_name, errno);
  }
  // The exact 64-bit counts: a 32-bit long would show sizes from 2 GiB on as negative numbers.
  std::fprintf(result_stream(), "%s (%" PRIu64 " bytes) -> %s (%" PRIu64 " bytes) in %1.2f s.\n",
               printable(input_name).c_str(), totals.bytes_read, printable(output_name).c_str(),
               totals.bytes_written, seconds);
  return 0;
}
