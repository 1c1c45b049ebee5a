// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes through the command's decompression loop, with buffers small enough
// that short inputs take several reads. Checks that it ends, decodes exactly as the reference
// decoder does, keeps its output within the bound below and tells the stream's end right.
#include <cstdint>

#include "fuzz_support.hpp"
#include "reference_coder.hpp"

namespace {

// The output bound. Let T be the bytes the decoder has taken (the four of decoder_start and one
// per normalisation shift) and w = high - low + 1 the values left in the interval. Then
// W = w / 256^T never grows: a shift multiplies w by 256 exactly as it adds 1 to T. Every decision
// shrinks W by at least the factor 4095/4096, with q = floor((w - 1) / 4096):
// - q >= 1, a 1: the counter is at most 4065, so at most q * 4065 + 1 of q * 4096 + 1 values are
//   kept, a factor of at most 4066/4097;
// - q >= 1, a 0: the counter is at least 31, so at most w - 1 - 31q values are kept; with
//   w <= 4096q + 4096 that is at most (4065q + 4095) / (4096q + 4096) <= 8160/8192 of them;
// - q = 0 (w <= 4096): a 1 keeps one value, a 0 all but one.
// W starts at 2^32 / 256^4 = 1 and stays at least 256^-T, since w >= 1. So D decisions need
// (4096/4095)^D <= 256^T, that is D <= 8T / log2(4096/4095) < 22712 T. Each decoded byte costs
// nine decisions, and the decoder takes at most 16 bytes past the end of an n-byte stream, so
// T <= n + 16 and the output holds at most 2524 (n + 16) bytes.
constexpr uint64_t MAX_OUTPUT_PER_STREAM_BYTE = 2524;
constexpr uint64_t MAX_BYTES_PAST_THE_DATA = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::bytes stream(data, data + size);
  const uint64_t output_bound = MAX_OUTPUT_PER_STREAM_BYTE * (size + MAX_BYTES_PAST_THE_DATA);
  const test_support::transfer_run run =
      test_support::run_transfer(false, stream, fuzz::INPUT_BUFFER, fuzz::OUTPUT_BUFFER);

  size_t taken = 0;
  const fuzz::bytes expected = reference::decompress(stream, &taken);
  fuzz::check(taken <= size + MAX_BYTES_PAST_THE_DATA, "the decoder takes at most 16 pad bytes");
  fuzz::check(run.output.size() <= output_bound, "the output stays within its bound");
  fuzz::check(run.output == expected, "the loop decodes as the reference decoder");
  // The stream's length is what the decoder took less the three bytes it reads past it.
  const uint64_t stream_size = taken >= 3 ? taken - 3 : 0;
  fuzz::check(run.totals.stream_size == stream_size, "the stream's length as the reference's");
  fuzz::check(run.totals.ended_past_input == (stream_size > size), "an end past the input told");
  fuzz::check(run.totals.bytes_after_stream == (stream_size < size ? size - stream_size : 0),
              "the bytes after the stream counted");
  fuzz::check(run.totals.bytes_read <= size, "no more read than the input");
  return 0;
}
