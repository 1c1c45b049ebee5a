// SPDX-License-Identifier: MIT
// The command's two loops: a whole input descriptor through the library's streaming contexts to
// an output descriptor, in the work memory that the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morlen.h"

namespace morlen::transfer {

// Input bytes per read. A regular file gives this much per read, so that the totals and the
// progress line move in the same steps as before; a pipe gives what has arrived.
inline constexpr size_t READ_SIZE = size_t{1} << 20;
// Output bytes per write while compressing: the stream leaves in blocks of this size.
inline constexpr size_t WRITE_SIZE = size_t{1} << 16;
// The most per write while decompressing, which writes after every read in any case. Fewer,
// larger writes to a regular file: with 512 KiB in place of 64 KiB, whole runs were about 1 %
// faster (docs/speed.md).
inline constexpr size_t DECOMPRESSION_WRITE_SIZE = size_t{1} << 19;

// The output buffer of the command in either direction.
constexpr size_t write_size(bool compressing) {
  return compressing ? WRITE_SIZE : DECOMPRESSION_WRITE_SIZE;
}

// Buffers owned by the caller; any sizes of at least one byte work.
struct work_memory {
  uint8_t* input = nullptr;
  size_t input_size = 0;
  uint8_t* output = nullptr;
  size_t output_size = 0;
};

// Told after every read the bytes read so far; `context` is the caller's.
struct read_observer {
  void (*call)(void* context, uint64_t bytes_read) = nullptr;
  void* context = nullptr;
};

enum class failure { none, reading, writing };

struct totals {
  uint64_t bytes_read = 0;     // taken from the input descriptor
  uint64_t bytes_written = 0;  // accepted by the output descriptor
  failure failed = failure::none;
  int error = 0;  // errno of the failed read or write, taken where it happened
};

struct decompression_totals : totals {
  // How the stream ended: past the input (cut short or damaged), or with bytes after it.
  bool ended_past_input = false;
  uint64_t stream_size = 0;
  // Bytes of the input after the stream: read, or for a regular file left unread behind the
  // offset. When the input is neither a regular file nor a pipe, it is not read on (it may never
  // end, as /dev/zero): then this counts what was seen, and `at_least` says so.
  uint64_t bytes_after_stream = 0;
  bool at_least = false;
};

// Reads `input` to its end (or the first error), writes the stream in WRITE_SIZE-byte blocks
// (or the output buffer's size), and the rest once the input has ended. A fresh stream:
// `compressor` is reset first.
totals compress(morlen_compressor* compressor, int input, int output, const work_memory& memory,
                read_observer observe);

// Reads `input` and writes, after each read, everything that the bytes read so far determine.
// Stops at the stream's end; what follows it is counted, not decoded.
decompression_totals decompress(morlen_decompressor* decompressor, int input, int output,
                                const work_memory& memory, read_observer observe);

}  // namespace morlen::transfer
