// SPDX-License-Identifier: MIT
// The command's loops over real descriptors: reads and writes, buffer boundaries, how a stream
// ends, errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "coder_support.hpp"
#include "reference_coder.hpp"
#include "transfer_run.hpp"

namespace {

using morlen::transfer::DECOMPRESSION_WRITE_SIZE;
using morlen::transfer::failure;
using morlen::transfer::READ_SIZE;
using morlen::transfer::WRITE_SIZE;
using morlen::transfer::write_size;
using test_support::bytes;
using test_support::run_transfer;
using test_support::transfer_run;
using sizes = std::vector<uint64_t>;

constexpr size_t window = READ_SIZE;

TEST(CompressTransfer, ReadsWholeBuffersFromAFileAndWritesTheStream) {
  const struct {
    const char* name;
    bytes input;
    sizes reads;
  } cases[] = {
      {"empty", {}, {0}},
      {"one byte", {0x00}, {1, 0}},
      {"a buffer of zeros", bytes(window, 0), {window, 0}},
      {"a buffer and one zero", bytes(window + 1, 0), {window, 1, 0}},
      {"three buffers", bytes(3 * window, 7), {window, window, window, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const transfer_run run = run_transfer(true, c.input);
    EXPECT_EQ(run.read_results, c.reads);
    EXPECT_EQ(run.totals.failed, failure::none);
    EXPECT_EQ(run.totals.bytes_read, c.input.size());
    EXPECT_EQ(run.totals.bytes_written, run.output.size());
    EXPECT_EQ(run.output, reference::compress(c.input));
  }
  // Same length, not the same bytes: the end flag 1 and the tail come after one more zero.
  EXPECT_EQ(run_transfer(true, bytes(window + 1, 0)).output.size(), 12959u);
}

// Decoded lengths around the output buffer's size: whole buffers, then the rest.
TEST(DecompressTransfer, OutputAtTheBufferBoundaries) {
  for (const size_t decoded :
       {size_t{0}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{16384}}) {
    SCOPED_TRACE(decoded);
    const bytes input = test_support::skewed_random(decoded, 60, decoded);
    const transfer_run run = run_transfer(false, reference::compress(input), window, 8192);
    EXPECT_EQ(run.output, input);
    EXPECT_EQ(run.totals.bytes_written, decoded);
    EXPECT_FALSE(run.totals.ended_past_input);
    EXPECT_EQ(run.totals.bytes_after_stream, 0u);
  }
}

TEST(Transfer, RoundTripWithBuffersOfAnySize) {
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
  const struct {
    size_t input;
    size_t output;
  } buffers[] = {
      {READ_SIZE, WRITE_SIZE}, {READ_SIZE, DECOMPRESSION_WRITE_SIZE}, {1, 1}, {37, 5}, {4096, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& b : buffers) {
      if (c.input.size() > 20000 && b.input < 4096) {
        continue;  // a few bytes per call: slow under valgrind, and the small cases cover it
      }
      SCOPED_TRACE(std::to_string(b.input) + " in, " + std::to_string(b.output) + " out");
      const transfer_run compressed = run_transfer(true, c.input, b.input, b.output);
      // Reads and writes do not show in the stream: it is the coder's output in one piece.
      ASSERT_EQ(compressed.output, test_support::coder_compress(c.input));
      const transfer_run decompressed = run_transfer(false, compressed.output, b.input, b.output);
      ASSERT_EQ(decompressed.output, c.input);
      EXPECT_EQ(decompressed.totals.bytes_read, compressed.output.size());
      EXPECT_EQ(decompressed.totals.stream_size, compressed.output.size());
      EXPECT_EQ(decompressed.totals.bytes_written, c.input.size());
      EXPECT_FALSE(decompressed.totals.ended_past_input);
      EXPECT_EQ(decompressed.totals.bytes_after_stream, 0u);
    }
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

// Streams that end at or near a read's end: the last bytes the decoder needs come from the next
// read, or from the end of the input.
TEST(DecompressTransfer, StreamsAtTheReadBoundaries) {
  const struct {
    size_t stream_length;
    sizes reads;  // what each read returned
  } cases[] = {
      {window - 512, {window - 512, 0}},
      {window - 1, {window - 1, 0}},
      {window, {window, 0}},
      {window + 1, {window, 1, 0}},
      {window + 3, {window, 3, 0}},
      {2 * window + 100, {window, window, 100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream_length);
    bytes input;
    for (uint64_t seed = 1; input.empty(); ++seed) {
      input = input_with_stream_length(c.stream_length, seed);
    }
    const bytes stream = reference::compress(input);
    ASSERT_EQ(stream.size(), c.stream_length);
    const transfer_run run = run_transfer(false, stream);
    ASSERT_EQ(run.output, input);
    EXPECT_EQ(run.totals.bytes_read, stream.size());
    EXPECT_EQ(run.read_results, c.reads);
    EXPECT_FALSE(run.totals.ended_past_input);
    EXPECT_EQ(run.totals.bytes_after_stream, 0u);
  }
}

// A stream cut short anywhere decodes as if zeros followed it, ends, and says that its end lies
// past the input; one with bytes after it says how many, and a file's rest is not read.
TEST(DecompressTransfer, StreamsCutShortOrFollowed) {
  const bytes whole = reference::compress(test_support::skewed_random(window + 20000, 128, 11));
  ASSERT_GT(whole.size(), window + 1000);
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5000}, window - 1,
                           window, window + 1, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    const bytes truncated(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
    const transfer_run run = run_transfer(false, truncated);
    ASSERT_EQ(run.output, reference::decompress(truncated));
    // Up to four bytes of this one decode as a stream of no bytes that ends within them; the
    // longer cuts here leave its end past the input.
    if (cut > 4) {
      EXPECT_TRUE(run.totals.ended_past_input);
    }
  }
  // Zeros first, so that the three bytes the decoder reads past the stream are what it expects.
  for (const size_t extra : {size_t{1}, size_t{2}, size_t{3}, size_t{100}, 3 * window}) {
    SCOPED_TRACE(extra);
    bytes followed = whole;
    followed.insert(followed.end(), std::min<size_t>(extra, 3), 0);
    if (extra > 3) {
      followed.insert(followed.end(), extra - 3, 0x5A);
    }
    const transfer_run run = run_transfer(false, followed);
    EXPECT_FALSE(run.totals.ended_past_input);
    EXPECT_EQ(run.totals.stream_size, whole.size());
    EXPECT_EQ(run.totals.bytes_after_stream, extra);
    EXPECT_FALSE(run.totals.at_least);
    EXPECT_LE(run.totals.bytes_read, 2 * window + 1) << "read on past the stream";
  }
}

// From a pipe, what follows the stream is read to the pipe's end and counted; from a device
// that may never end, only until one byte past the stream is known.
TEST(DecompressTransfer, WhatFollowsTheStreamInAPipeOrADevice) {
  const bytes stream = reference::compress(test_support::skewed_random(50000, 128, 12));
  bytes followed = stream;
  followed.insert(followed.end(), 300000, 0x33);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    for (size_t at = 0; at < followed.size();) {
      const ssize_t put =
          write(ends[1], followed.data() + at, std::min<size_t>(4096, followed.size() - at));
      if (put <= 0) {
        break;
      }
      at += static_cast<size_t>(put);
    }
    close(ends[1]);
  });
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto piped = test_support::run_on_descriptors(false, ends[0], out, READ_SIZE,
                                                      DECOMPRESSION_WRITE_SIZE, nullptr);
  close(ends[0]);  // a loop that stopped reading early must not leave the writer blocked
  writer.join();
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(piped.failed, failure::none);
  EXPECT_EQ(piped.bytes_after_stream, 300000u);
  EXPECT_FALSE(piped.at_least);
  EXPECT_EQ(piped.bytes_read, followed.size());

  const int zeros = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  const auto device = test_support::run_on_descriptors(false, zeros, out, READ_SIZE,
                                                       DECOMPRESSION_WRITE_SIZE, nullptr);
  close(zeros);
  close(out);
  EXPECT_EQ(device.failed, failure::none);
  EXPECT_EQ(device.bytes_written, 0u);  // zeros decode as the empty stream
  EXPECT_TRUE(device.at_least);
  EXPECT_EQ(device.bytes_after_stream, READ_SIZE - 1);  // after the one byte of that stream
}

// A read that fails in the middle of the input: a socket whose receive times out.
TEST(Transfer, StopAtTheFirstReadError) {
  const bytes input = test_support::skewed_random(3 * window, 128, 21);
  const bytes stream = reference::compress(input);
  for (const bool compressing : {true, false}) {
    SCOPED_TRACE(compressing ? "compress" : "decompress");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const timeval wait{0, 100000};
    setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const bytes& data = compressing ? input : stream;
    const size_t good_bytes = 100000;
    std::thread writer([&] { (void)!write(ends[1], data.data(), good_bytes); });
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto run = test_support::run_on_descriptors(compressing, ends[0], out, READ_SIZE,
                                                      write_size(compressing), nullptr);
    writer.join();
    close(ends[0]);
    close(ends[1]);
    close(out);
    EXPECT_EQ(run.failed, failure::reading);
    EXPECT_EQ(run.error, EAGAIN);
    EXPECT_EQ(run.bytes_read, good_bytes);
  }
}

// A write that fails in the middle: a pipe whose reader goes away after 50000 bytes.
TEST(Transfer, StopAtTheFirstWriteError) {
  const bytes input = test_support::skewed_random(2 * window, 128, 31);
  const bytes stream = reference::compress(input);
  signal(SIGPIPE, SIG_IGN);
  for (const bool compressing : {true, false}) {
    SCOPED_TRACE(compressing ? "compress" : "decompress");
    const bytes& data = compressing ? input : stream;
    const int in = memfd_create("in", MFD_CLOEXEC);
    ASSERT_EQ(write(in, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    lseek(in, 0, SEEK_SET);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread reader([&] {
      std::vector<char> chunk(50000);
      for (size_t got = 0; got < chunk.size();) {
        const ssize_t n = read(ends[0], chunk.data() + got, chunk.size() - got);
        if (n <= 0) {
          break;
        }
        got += static_cast<size_t>(n);
      }
      close(ends[0]);
    });
    const auto run = test_support::run_on_descriptors(compressing, in, ends[1], READ_SIZE,
                                                      write_size(compressing), nullptr);
    reader.join();
    close(ends[1]);
    close(in);
    EXPECT_EQ(run.failed, failure::writing);
    EXPECT_EQ(run.error, EPIPE);
    // It gave up at once rather than reading the whole input.
    EXPECT_LT(run.bytes_read, data.size());
  }
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
