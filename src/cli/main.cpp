// morlen c input output   compresses input into output
// morlen d input output   (any mode not starting with 'c') decompresses
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/progress.hpp"
#include "passes/passes.hpp"

namespace {

constexpr const char* USAGE =
    "To compress:   morlen c input output\n"
    "To decompress: morlen d input output\n";

// Elapsed real time in whole milliseconds; clock() would count processor time on Linux.
long long elapsed_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output this run opened, removed again if the run fails: a truncated stream would decode
// silently into wrong data. Only a regular file is removed, and only while the name still leads
// to the file this run opened.
struct output_file {
  const char* name = nullptr;
  FILE* stream = nullptr;
  bool regular = false;
  struct stat identity {};
};

void remove_output(const output_file& output) {
  struct stat now {};
  if (output.regular && stat(output.name, &now) == 0 && same_file(now, output.identity)) {
    unlink(output.name);
  }
}

[[noreturn]] void fail(const char* name, const output_file& output) {
  std::perror(name);
  remove_output(output);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(USAGE, stdout);
    std::exit(1);
  }
  const char* const mode = argv[1];
  const char* const input_name = argv[2];
  output_file output{.name = argv[3]};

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
  output.stream = std::fopen(output.name, "wb");
  if (output.stream == nullptr) {
    std::perror(output.name);
    std::exit(1);
  }
  output.regular =
      fstat(fileno(output.stream), &output.identity) == 0 && S_ISREG(output.identity.st_mode);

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
    fail(input_name, output);
  }
  // The last bytes reach the file only now; a full disk may show only here.
  if (std::ferror(output.stream) || std::fflush(output.stream) != 0 ||
      std::fclose(output.stream) != 0) {
    fail(output.name, output);
  }
  std::printf("%s (%ld bytes) -> %s (%ld bytes) in %1.2f s.\n", input_name,
              static_cast<long>(totals.bytes_read), output.name,
              static_cast<long>(totals.bytes_written), seconds);
  return 0;
}
