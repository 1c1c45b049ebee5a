// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes compressed and decompressed by the command's loops (small buffers,
// so that inputs span several reads). The stream must be exactly the reference coder's, bytes and
// length, and must decode back to the input, ending exactly where the input ends.
#include <cstdint>

#include "fuzz_support.hpp"
#include "reference_coder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::bytes input(data, data + size);
  const test_support::transfer_run compressed =
      test_support::run_transfer(true, input, fuzz::INPUT_BUFFER, fuzz::OUTPUT_BUFFER);
  const fuzz::bytes expected = reference::compress(input);
  fuzz::check(compressed.output.size() == expected.size(), "stream length as the reference's");
  fuzz::check(compressed.output == expected, "stream bytes as the reference's");
  fuzz::check(compressed.totals.bytes_read == size, "the whole input is read");

  const test_support::transfer_run decompressed =
      test_support::run_transfer(false, compressed.output, fuzz::INPUT_BUFFER, fuzz::OUTPUT_BUFFER);
  fuzz::check(decompressed.output == input, "the stream decodes to the input");
  fuzz::check(decompressed.totals.bytes_read == expected.size(), "the whole stream is read");
  fuzz::check(!decompressed.totals.ended_past_input && decompressed.totals.bytes_after_stream == 0,
              "a whole stream ends where its input ends");
  return 0;
}
