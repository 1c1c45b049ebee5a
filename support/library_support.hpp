// SPDX-License-Identifier: MIT
// Drivers of the streaming API for the tests and the fuzz targets: whole inputs pushed through a
// context in pieces whose sizes a caller-supplied function picks, input and output alike.
#pragma once

#include <morlen.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace library_support {

using bytes = std::vector<uint8_t>;
// The size of the next input piece or output room, given the bytes still to go; at least 1.
using chunker = std::function<size_t(size_t left)>;

// Each input piece is handed over in a buffer of its own with junk behind it, so that a context
// that reads past a piece's end decodes or codes the junk and gives wrong bytes.
inline constexpr size_t JUNK_BEHIND = 64;

inline const uint8_t* piece_of(bytes& buffer, const bytes& input, size_t from, size_t n) {
  buffer.assign(input.begin() + static_cast<ptrdiff_t>(from),
                input.begin() + static_cast<ptrdiff_t>(from + n));
  buffer.insert(buffer.end(), JUNK_BEHIND, 0xA5);
  return buffer.data();
}

inline chunker fixed(size_t size) {
  return [size](size_t left) { return size < left ? size : (left > 0 ? left : size); };
}

struct compressed {
  bytes stream;
  int status = MORLEN_OK;  // the first status that was neither MORLEN_OK nor MORLEN_STREAM_END
  uint64_t calls = 0;
};

// Compresses `input` with input pieces from `in_sizes` and output room from `out_sizes`.
inline compressed stream_compress(morlen_compressor* c, const bytes& input, const chunker& in_sizes,
                                  const chunker& out_sizes) {
  compressed result;
  bytes room;
  bytes piece;
  size_t given = 0;
  morlen_input in = {nullptr, 0, 0};
  for (;;) {
    if (in.pos == in.size && given < input.size()) {
      const size_t wanted = in_sizes(input.size() - given);
      const size_t n = wanted < input.size() - given ? wanted : input.size() - given;
      in = {piece_of(piece, input, given, n), n, 0};
      given += n;
    }
    const bool finishing = in.pos == in.size && given == input.size();
    room.assign(out_sizes(SIZE_MAX), 0xEE);
    morlen_output out = {room.data(), room.size(), 0};
    const morlen_status status =
        finishing ? morlen_compress_finish(c, &out) : morlen_compress_stream(c, &out, &in);
    ++result.calls;
    result.stream.insert(result.stream.end(), room.begin(), room.begin() + out.pos);
    if (status == MORLEN_STREAM_END) {
      return result;
    }
    if (status != MORLEN_OK) {
      result.status = status;
      return result;
    }
  }
}

struct decompressed {
  bytes output;
  int status = MORLEN_OK;  // MORLEN_STREAM_END, or the first error
  morlen_stream_end end{};
  // The input bytes that follow the stream as the caller can rebuild them: the context's
  // overread bytes, then the rest of the buffer from in.pos, then the input not yet given.
  bytes after;
  uint64_t calls = 0;
};

// Decompresses `input` with input pieces from `in_sizes` and output room from `out_sizes`. With
// `declare_end`, the call that brings the last piece says that the input has ended.
inline decompressed stream_decompress(morlen_decompressor* d, const bytes& input,
                                      const chunker& in_sizes, const chunker& out_sizes,
                                      bool declare_end = true) {
  decompressed result;
  bytes room;
  bytes piece;
  size_t given = 0;
  morlen_input in = {nullptr, 0, 0};
  for (uint64_t guard = 0; guard < 100 * input.size() + 1000000; ++guard) {
    if (in.pos == in.size && given < input.size()) {
      const size_t wanted = in_sizes(input.size() - given);
      const size_t n = wanted < input.size() - given ? wanted : input.size() - given;
      in = {piece_of(piece, input, given, n), n, 0};
      given += n;
    }
    room.assign(out_sizes(SIZE_MAX), 0xEE);
    morlen_output out = {room.data(), room.size(), 0};
    const int ended = declare_end && given == input.size() ? 1 : 0;
    const morlen_status status = morlen_decompress_stream(d, &out, &in, ended);
    ++result.calls;
    result.output.insert(result.output.end(), room.begin(), room.begin() + out.pos);
    if (status == MORLEN_OK) {
      if (!declare_end && in.pos == in.size && given == input.size()) {
        return result;  // waits for more input
      }
      continue;
    }
    result.status = status;
    if (status == MORLEN_STREAM_END) {
      morlen_decompressor_end(d, &result.end);
      result.after.assign(result.end.overread, result.end.overread + result.end.overread_size);
      const auto* rest = static_cast<const uint8_t*>(in.data);
      result.after.insert(result.after.end(), rest + in.pos, rest + in.size);
      result.after.insert(result.after.end(), input.begin() + static_cast<ptrdiff_t>(given),
                          input.end());
    }
    return result;
  }
  std::abort();  // no progress: a fault in the context
}

}  // namespace library_support
