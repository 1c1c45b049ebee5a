// SPDX-License-Identifier: MIT
// Drivers of the streaming API for the tests and the fuzz targets: whole inputs pushed through a
// context in pieces whose sizes a caller-supplied function picks, input and output alike, each
// piece and each room in an allocation of its exact size.
#pragma once

#include <morlen.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace library_support {

using bytes = std::vector<uint8_t>;
// The size of the next input piece or output room, given the bytes still to go. 0 gives a call
// with a null buffer of size 0 (a chunker must not give 0 for ever).
using chunker = std::function<size_t(size_t left)>;

// A buffer of exactly its size on the heap, so that AddressSanitizer reports a read or a write
// past its end; null for size 0, as the header allows.
class exact_buffer {
 public:
  exact_buffer() = default;
  explicit exact_buffer(size_t size) : memory_(size > 0 ? new uint8_t[size] : nullptr) {}
  uint8_t* data() const { return memory_.get(); }

 private:
  std::unique_ptr<uint8_t[]> memory_;
};

inline chunker fixed(size_t size) {
  return [size](size_t left) { return size < left ? size : (left > 0 ? left : size); };
}

// Every other piece empty: the calls in between bring a null buffer of size 0.
inline chunker with_empty_calls(chunker sizes) {
  auto empty_next = std::make_shared<bool>(true);
  return [sizes, empty_next](size_t left) -> size_t {
    *empty_next = !*empty_next;
    return *empty_next ? 0 : sizes(left);
  };
}

// MORLEN_NO_PROGRESS exactly when a call took and wrote nothing.
inline bool progress_reported(int status, size_t in_before, size_t in_after, size_t out_before,
                              size_t out_after) {
  const bool nothing = in_before == in_after && out_before == out_after;
  return status != MORLEN_OK ? status != MORLEN_NO_PROGRESS || nothing : !nothing;
}

// Puts the next piece of `input` (its size from `in_sizes`) into a buffer of exactly that size,
// as the caller's input `in`; `given` counts the bytes handed out so far.
inline void give_next_piece(const bytes& input, const chunker& in_sizes, exact_buffer& piece,
                            morlen_input& in, size_t& given) {
  const size_t wanted = in_sizes(input.size() - given);
  const size_t n = wanted < input.size() - given ? wanted : input.size() - given;
  piece = exact_buffer(n);
  std::copy_n(input.begin() + static_cast<ptrdiff_t>(given), n, piece.data());
  in = {piece.data(), n, 0};
  given += n;
}

struct compressed {
  bytes stream;
  int status = MORLEN_OK;  // the first status that was neither OK, NO_PROGRESS nor STREAM_END
  uint64_t calls = 0;
};

// Compresses `input` with input pieces from `in_sizes` and output room from `out_sizes`.
inline compressed stream_compress(morlen_compressor* c, const bytes& input, const chunker& in_sizes,
                                  const chunker& out_sizes) {
  compressed result;
  exact_buffer piece;
  size_t given = 0;
  morlen_input in = {nullptr, 0, 0};
  for (uint64_t guard = 0; guard < 100 * input.size() + 1000000; ++guard) {
    if (in.pos == in.size && given < input.size()) {
      give_next_piece(input, in_sizes, piece, in, given);
    }
    const bool finishing = in.pos == in.size && given == input.size();
    const size_t room_size = out_sizes(SIZE_MAX);
    const exact_buffer room(room_size);
    morlen_output out = {room.data(), room_size, 0};
    const size_t in_before = in.pos;
    const morlen_status status =
        finishing ? morlen_compress_finish(c, &out) : morlen_compress_stream(c, &out, &in);
    ++result.calls;
    result.stream.insert(result.stream.end(), room.data(), room.data() + out.pos);
    if (status == MORLEN_STREAM_END) {
      return result;
    }
    if (!progress_reported(status, in_before, in.pos, 0, out.pos)) {
      result.status = 1000;  // progress misreported
      return result;
    }
    if (status != MORLEN_OK && status != MORLEN_NO_PROGRESS) {
      result.status = status;
      return result;
    }
  }
  std::abort();  // no progress: a fault in the context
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
// `declare_end`, the call that brings the last piece says that the input has ended. A status of
// 1000 says that a call misreported its progress (see progress_reported).
inline decompressed stream_decompress(morlen_decompressor* d, const bytes& input,
                                      const chunker& in_sizes, const chunker& out_sizes,
                                      bool declare_end = true) {
  decompressed result;
  exact_buffer piece;
  size_t given = 0;
  morlen_input in = {nullptr, 0, 0};
  for (uint64_t guard = 0; guard < 100 * input.size() + 1000000; ++guard) {
    if (in.pos == in.size && given < input.size()) {
      give_next_piece(input, in_sizes, piece, in, given);
    }
    const size_t room_size = out_sizes(SIZE_MAX);
    const exact_buffer room(room_size);
    morlen_output out = {room.data(), room_size, 0};
    const int ended = declare_end && given == input.size() ? 1 : 0;
    const size_t in_before = in.pos;
    const morlen_status status = morlen_decompress_stream(d, &out, &in, ended);
    ++result.calls;
    result.output.insert(result.output.end(), room.data(), room.data() + out.pos);
    if (status == MORLEN_OK || status == MORLEN_NO_PROGRESS) {
      if (!progress_reported(status, in_before, in.pos, 0, out.pos)) {
        result.status = 1000;
        return result;
      }
      if (!declare_end && in.pos == in.size && given == input.size() && room_size > 0) {
        return result;  // waits for more input
      }
      continue;
    }
    result.status = status;
    if (status == MORLEN_STREAM_END) {
      morlen_decompressor_end(d, &result.end);
      result.after.assign(result.end.overread, result.end.overread + result.end.overread_size);
      const auto* rest = static_cast<const uint8_t*>(in.data);
      if (rest != nullptr) {
        result.after.insert(result.after.end(), rest + in.pos, rest + in.size);
      }
      result.after.insert(result.after.end(), input.begin() + static_cast<ptrdiff_t>(given),
                          input.end());
    }
    return result;
  }
  std::abort();  // no progress: a fault in the context
}

}  // namespace library_support
