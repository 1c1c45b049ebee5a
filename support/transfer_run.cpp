// SPDX-License-Identifier: MIT
#include "transfer_run.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace test_support {

namespace {

// `bytes_read` is taken as a running total: subtracting the sum of the results already stored
// leaves what this read added. Totals of 10, 25 and 25 store 10, 15 and 0. `context` must point to
// the vector of results.
void observe(void* context, uint64_t bytes_read) {
  auto& results = *static_cast<std::vector<uint64_t>*>(context);
  uint64_t before = 0;
  for (const uint64_t result : results) {
    before += result;
  }
  results.push_back(bytes_read - before);
}

}  // namespace

morlen::transfer::decompression_totals run_on_descriptors(bool compressing, int input, int output,
                                                          size_t input_buffer, size_t output_buffer,
                                                          std::vector<uint64_t>* read_results) {
  std::vector<uint8_t> in(input_buffer);
  std::vector<uint8_t> out(output_buffer);
  // Holds bare pointers into `in` and `out`, so neither vector may be resized before the transfer
  // returns.
  const morlen::transfer::work_memory memory{in.data(), in.size(), out.data(), out.size()};
  // Without a vector there is no callback either, since `observe` dereferences its context.
  const morlen::transfer::read_observer observer{read_results != nullptr ? observe : nullptr,
                                                 read_results};
  morlen::transfer::decompression_totals totals;
  if (compressing) {
    morlen_compressor* const compressor = morlen_compressor_create();
    // Assigned through the base class: the fields that decompression_totals adds are not touched
    // when compressing.
    static_cast<morlen::transfer::totals&>(totals) =
        morlen::transfer::compress(compressor, input, output, memory, observer);
    morlen_compressor_free(compressor);
  } else {
    morlen_decompressor* const decompressor = morlen_decompressor_create();
    totals = morlen::transfer::decompress(decompressor, input, output, memory, observer);
    morlen_decompressor_free(decompressor);
  }
  return totals;
}

transfer_run run_transfer(bool compressing, const std::vector<uint8_t>& input, size_t input_buffer,
                          size_t output_buffer) {
  const int in = memfd_create("morlen-test-input", MFD_CLOEXEC);
  const int out = memfd_create("morlen-test-output", MFD_CLOEXEC);
  // A short write counts as failure. The rewind is needed because the write leaves the offset at
  // the end, where the transfer would find no input.
  if (in < 0 || out < 0 ||
      (!input.empty() &&
       write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ||
      lseek(in, 0, SEEK_SET) != 0) {
    std::abort();
  }
  transfer_run run;
  run.totals =
      run_on_descriptors(compressing, in, out, input_buffer, output_buffer, &run.read_results);
  // The offset of the end is the output's size; pread then reads from 0 whatever the current
  // offset is.
  const off_t size = lseek(out, 0, SEEK_END);
  run.output.resize(static_cast<size_t>(size));
  if (size > 0 && pread(out, run.output.data(), run.output.size(), 0) != size) {
    std::abort();
  }
  close(in);
  close(out);
  return run;
}

}  // namespace test_support
