// SPDX-License-Identifier: MIT
// run_pass over in-memory streams: glibc's fopencookie, so that the test sees every read and write
// as the pass made it. Other C libraries need another stream here (Windows has none of this kind).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "test_support.hpp"

namespace test_support {

namespace {

struct memory_stream {
  const bytes* input = nullptr;
  size_t read_position = 0;
  size_t fail_reads_after = SIZE_MAX;
  size_t fail_writes_after = SIZE_MAX;
  pass_run* run = nullptr;
};

ssize_t read_memory(void* cookie, char* into, size_t size) {
  auto& stream = *static_cast<memory_stream*>(cookie);
  if (stream.read_position >= stream.fail_reads_after) {
    errno = EIO;
    return -1;
  }
  const size_t left = stream.input->size() - stream.read_position;
  const size_t got = std::min({size, left, stream.fail_reads_after - stream.read_position});
  if (got > 0) {  // data() may be null for an empty input
    std::memcpy(into, stream.input->data() + stream.read_position, got);
  }
  stream.read_position += got;
  return static_cast<ssize_t>(got);
}

ssize_t write_memory(void* cookie, const char* from, size_t size) {
  auto& stream = *static_cast<memory_stream*>(cookie);
  if (stream.run->output.size() + size > stream.fail_writes_after) {
    errno = ENOSPC;
    return -1;
  }
  stream.run->output.insert(stream.run->output.end(), from, from + size);
  stream.run->write_sizes.push_back(size);
  return static_cast<ssize_t>(size);
}

}  // namespace

pass_run run_pass(decltype(&morlen::compress) pass, const bytes& input, size_t fail_reads_after,
                  size_t fail_writes_after) {
  pass_run run;
  memory_stream state{&input, 0, fail_reads_after, fail_writes_after, &run};
  FILE* in = fopencookie(&state, "rb", {read_memory, nullptr, nullptr, nullptr});
  FILE* out = fopencookie(&state, "wb", {nullptr, write_memory, nullptr, nullptr});
  // Unbuffered, so that every fread and fwrite of the pass reaches the cookie as it was made.
  std::setvbuf(in, nullptr, _IONBF, 0);
  std::setvbuf(out, nullptr, _IONBF, 0);
  // The observer is a plain function pointer, so it reports through a static.
  static std::vector<uint64_t> totals_after_reads;
  totals_after_reads.clear();
  run.totals = pass(in, out, [](uint64_t bytes_read) { totals_after_reads.push_back(bytes_read); });
  uint64_t previous = 0;
  for (const uint64_t total : totals_after_reads) {
    run.read_results.push_back(total - previous);
    previous = total;
  }
  run.input_error = std::ferror(in) != 0;
  run.output_error = std::ferror(out) != 0;
  std::fclose(in);
  std::fclose(out);
  return run;
}

}  // namespace test_support
