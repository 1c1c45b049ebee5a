// SPDX-License-Identifier: MIT
// The passes over in-memory streams: their reads and writes, window and block boundaries, errors.
#include <gtest/gtest.h>

#include "reference_coder.hpp"
#include "test_support.hpp"

namespace {

using morlen::OUTPUT_BLOCK;
using morlen::REFILL_MARK;
using morlen::WINDOW_SIZE;
using test_support::bytes;
using test_support::run_pass;
using sizes = std::vector<size_t>;

constexpr size_t window = WINDOW_SIZE;

TEST(CompressPass, ReadsAndWrites) {
  const struct {
    const char* name;
    bytes input;
    sizes reads;
    sizes writes;
  } cases[] = {
      {"empty", {}, {0}, {1}},
      {"one byte", {0x00}, {1}, {2}},
      {"a window of zeros", bytes(window, 0), {window, 0}, {4096, 4096, 4096, 671}},
      {"a window and one zero", bytes(window + 1, 0), {window, 1}, {4096, 4096, 4096, 671}},
      {"three windows", bytes(3 * window, 7), {window, window, window, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::pass_run run = run_pass(morlen::compress, c.input);
    EXPECT_EQ(run.read_results, c.reads);
    if (!c.writes.empty()) {
      EXPECT_EQ(run.write_sizes, c.writes);
    }
    for (size_t i = 0; i + 1 < run.write_sizes.size(); ++i) {
      EXPECT_EQ(run.write_sizes[i], 4096u);
    }
    EXPECT_EQ(run.totals.bytes_read, c.input.size());
    EXPECT_EQ(run.totals.bytes_written, run.output.size());
    EXPECT_EQ(run.output, reference::compress(c.input));
    EXPECT_FALSE(run.input_error || run.output_error);
  }
  // Same length, not the same bytes: the end flag 1 and the tail come after one more zero.
  EXPECT_EQ(run_pass(morlen::compress, bytes(window + 1, 0)).output.size(), 12959u);
}

TEST(DecompressPass, WritesWholeBlocksThenTheRest) {
  const struct {
    size_t decoded;
    sizes writes;
  } cases[] = {
      {0, {}},  // the final write of no bytes writes nothing
      {8191, {8191}}, {8192, {8192}}, {8193, {8192, 1}}, {16384, {8192, 8192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoded);
    const bytes input = test_support::skewed_random(c.decoded, 60, c.decoded);
    const test_support::pass_run run = run_pass(morlen::decompress, reference::compress(input));
    EXPECT_EQ(run.write_sizes, c.writes);
    EXPECT_EQ(run.output, input);
  }
}

TEST(Passes, RoundTrip) {
  bytes all_values(256);
  for (int i = 0; i < 256; ++i) {
    all_values[i] = static_cast<uint8_t>(i);
  }
  bytes runs;
  for (int i = 0; i < 300; ++i) {
    runs.insert(runs.end(), static_cast<size_t>(i * 7 % 500), static_cast<uint8_t>(i));
  }
  const struct {
    const char* name;
    bytes input;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"all byte values", all_values},
      {"runs", runs},
      {"uniform", test_support::skewed_random(100000, 128, 1)},
      {"skew 0.1", test_support::skewed_random(100000, 26, 2)},
      {"skew 0.9", test_support::skewed_random(100000, 230, 3)},
      {"window - 1", test_support::skewed_random(window - 1, 100, 4)},
      {"window", test_support::skewed_random(window, 128, 5)},
      {"window + 1", test_support::skewed_random(window + 1, 150, 6)},
      {"a few MiB", test_support::skewed_random(3 * window + 12345, 128, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::pass_run compressed = run_pass(morlen::compress, c.input);
    // Reads and writes do not show in the stream: it is the coder's output in one piece.
    ASSERT_EQ(compressed.output, test_support::coder_compress(c.input));
    const test_support::pass_run decompressed = run_pass(morlen::decompress, compressed.output);
    ASSERT_EQ(decompressed.output, c.input);
    EXPECT_EQ(decompressed.totals.bytes_read, compressed.output.size());
    EXPECT_EQ(decompressed.totals.bytes_written, c.input.size());
  }
}

// An input whose stream is exactly `length` bytes: random bytes, then zeros, which add to the
// stream a fraction of a byte each, until encoding plus finishing gives that length.
bytes input_with_stream_length(size_t length, uint64_t seed) {
  const bytes noise = test_support::skewed_random(length, 128, seed);
  morlen::encoder_state coder;
  morlen::reset_model(coder);
  bytes out(length + 4096);
  uint8_t* cursor = out.data();
  const auto emitted = [&] { return static_cast<size_t>(cursor - out.data()); };
  size_t used = 0;
  while (emitted() + 200 < length) {
    morlen::encode_bytes(coder, &noise[used], &noise[used] + 1, cursor, out.data() + out.size());
    ++used;
  }
  bytes input(noise.begin(), noise.begin() + static_cast<ptrdiff_t>(used));
  const uint8_t zero = 0;
  while (emitted() < length) {
    morlen::encoder_state finished = coder;
    uint8_t* end = cursor;
    morlen::encoder_finish(finished, end);
    if (static_cast<size_t>(end - out.data()) == length) {
      return input;
    }
    morlen::encode_bytes(coder, &zero, &zero + 1, cursor, out.data() + out.size());
    input.push_back(0);
  }
  return {};
}

TEST(DecompressPass, StreamsAtTheWindowBoundaries) {
  const struct {
    size_t stream_length;
    sizes reads;  // what each read returned
  } cases[] = {
      {REFILL_MARK, {REFILL_MARK}},  // a full pad follows; the refill test never fires
      {REFILL_MARK + 1, {}},
      {REFILL_MARK + 256 + 128, {}},  // the pad is cut at the window's end
      {window - 1, {}},
      {window, {window, 0}},  // no pad; the refill carries the tail and its read returns 0
      {window + 1, {window, 1}},
      {2 * window + 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream_length);
    bytes input;
    for (uint64_t seed = 1; input.empty(); ++seed) {
      input = input_with_stream_length(c.stream_length, seed);
    }
    const bytes stream = reference::compress(input);
    ASSERT_EQ(stream.size(), c.stream_length);
    const test_support::pass_run run = run_pass(morlen::decompress, stream);
    ASSERT_EQ(run.output, input);
    EXPECT_EQ(run.totals.bytes_read, stream.size());
    if (!c.reads.empty()) {
      EXPECT_EQ(run.read_results, c.reads);
    }
  }
}

// A stream cut short anywhere decodes as if zeros followed it, and ends. Cuts just past the refill
// mark leave the decoder in the zero pad beyond the mark, where no refill may start.
TEST(DecompressPass, StreamsCutShort) {
  const bytes whole = reference::compress(test_support::skewed_random(window + 20000, 128, 11));
  ASSERT_GT(whole.size(), window + 1000);
  for (const size_t cut :
       {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5000}, size_t{REFILL_MARK} - 1,
        size_t{REFILL_MARK}, size_t{REFILL_MARK} + 1, size_t{REFILL_MARK} + 2,
        size_t{REFILL_MARK} + 3, size_t{REFILL_MARK} + 16, size_t{REFILL_MARK} + 35,
        size_t{REFILL_MARK} + 300, window - 1, window, window + 1}) {
    SCOPED_TRACE(cut);
    const bytes truncated(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
    const test_support::pass_run run = run_pass(morlen::decompress, truncated);
    ASSERT_EQ(run.output, reference::decompress(truncated));
  }
}

TEST(Passes, StopAtTheFirstReadError) {
  const bytes input = test_support::skewed_random(3 * window, 128, 21);
  for (const size_t good_bytes : {size_t{0}, window + 5}) {
    SCOPED_TRACE(good_bytes);
    const test_support::pass_run compressed = run_pass(morlen::compress, input, good_bytes);
    EXPECT_TRUE(compressed.input_error);
    EXPECT_FALSE(compressed.output_error);
    const bytes stream = reference::compress(input);
    const test_support::pass_run decompressed = run_pass(morlen::decompress, stream, good_bytes);
    EXPECT_TRUE(decompressed.input_error);
    EXPECT_LT(decompressed.output.size(), input.size());
  }
}

TEST(Passes, StopAtTheFirstWriteError) {
  const bytes input = test_support::skewed_random(2 * window, 128, 31);
  const bytes stream = reference::compress(input);
  for (const auto pass : {morlen::compress, morlen::decompress}) {
    const bool compressing = pass == morlen::compress;
    SCOPED_TRACE(compressing ? "compress" : "decompress");
    const test_support::pass_run run =
        run_pass(pass, compressing ? input : stream, SIZE_MAX, 50000);
    EXPECT_TRUE(run.output_error);
    EXPECT_LE(run.output.size(), 50000u);
    // It gave up at once rather than reading the whole input.
    EXPECT_LT(run.totals.bytes_read, compressing ? input.size() : stream.size());
  }
}

}  // namespace
