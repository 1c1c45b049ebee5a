// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes compressed and decompressed by the real passes (small window, so
// that inputs span several reads). The stream must be exactly the reference coder's, bytes and
// length, and must decode back to the input.
#include <cstdint>

#include "fuzz_support.hpp"
#include "reference_coder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::bytes input(data, data + size);
  // The encoder reads only the data in the window; nothing behind it.
  const fuzz::pass_run compressed = fuzz::run_pass(morlen::compress, input, 0);
  const fuzz::bytes expected = reference::compress(input);
  fuzz::check(compressed.output.size() == expected.size(), "stream length as the reference's");
  fuzz::check(compressed.output == expected, "stream bytes as the reference's");
  fuzz::check(compressed.totals.bytes_read == size, "the whole input is read");

  const fuzz::pass_run decompressed =
      fuzz::run_pass(morlen::decompress, compressed.output, morlen::ZERO_PAD, size);
  fuzz::check(decompressed.output == input, "the stream decodes to the input");
  fuzz::check(decompressed.totals.bytes_read == expected.size(), "the whole stream is read");
  return 0;
}
