// SPDX-License-Identifier: MIT
// The streaming contexts behind the opaque handles of morlen.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "checked_decoder.hpp"
#include "coder.hpp"
#include "morlen.h"

namespace morlen {

// Stream bytes wait here only when the caller's room is short of what one input byte may add
// (MAX_BYTES_PER_SYMBOL), and then for one input byte, or for the end's 1 to 5 bytes.
inline constexpr int COMPRESSOR_STAGING = 48;
static_assert(COMPRESSOR_STAGING >= MAX_BYTES_PER_SYMBOL + 5);

// Input that the slow path could not use yet: fewer than a byte's 36 stream bytes.
inline constexpr int DECOMPRESSOR_KEPT = MAX_BYTES_PER_SYMBOL;
// The last bytes taken from the caller, to hand back the ones past a stream's end: the kept bytes
// and the three that the decoder reads past every stream.
inline constexpr int DECOMPRESSOR_RECENT = MORLEN_MAX_OVERREAD;
static_assert(DECOMPRESSOR_RECENT >= DECOMPRESSOR_KEPT + 3);

}  // namespace morlen

struct morlen_compressor {
  morlen::encoder_state coder;
  uint64_t bytes_in;
  uint64_t bytes_out;
  uint8_t staged[morlen::COMPRESSOR_STAGING];  // staged[staged_start, staged_end) await room
  uint8_t staged_start;
  uint8_t staged_end;
  bool finishing;  // the end is coded (and maybe staged); no more input
  bool finished;   // every byte of the stream has been written
};

struct morlen_decompressor {
  morlen::decoder_state coder;  // low, range, offset and counters; offset as checked_position's
  uint32_t unknown;             // see checked_position
  uint64_t read;                // see checked_position
  uint64_t bytes_in;            // taken from the caller
  uint64_t bytes_out;
  // kept[0, kept_end): taken, not yet read. Only between calls, after a byte's decoding ran out
  // of input: they are every byte from the read position on (unknown == 0), and the next byte's
  // decoding reads past all of them, so a call uses them all or none (see decompressor.cpp).
  uint8_t kept[morlen::DECOMPRESSOR_KEPT];
  uint8_t kept_end;
  uint8_t recent[morlen::DECOMPRESSOR_RECENT];  // the last recent_size bytes taken, in order
  uint8_t recent_size;
  size_t input_left;      // with input_ended: the bytes of the last buffer not taken yet
  bool input_ended;       // the caller said that no input follows its current buffer
  bool end_decoded;       // the end flag has decoded as 1
  bool ended;             // ... and the stream is complete: MORLEN_STREAM_END was returned
  morlen_stream_end end;  // valid once ended
};

namespace morlen {

// The fields of 0.1's morlen_stream_end, which the calls of 0.1's names fill in every version.
inline constexpr size_t RECORD_SIZE_0_1 =
    offsetof(morlen_stream_end, kind) + sizeof(morlen_end_kind);

// Copies `record` into the caller's `to` of `to_size` (>= RECORD_SIZE_0_1) bytes: the fields
// that both sides know, and zeros for the caller's fields past them.
inline void give_record(const morlen_stream_end& record, morlen_stream_end* to, size_t to_size) {
  const size_t known = to_size < sizeof record ? to_size : sizeof record;
  std::memcpy(to, &record, known);
  std::memset(reinterpret_cast<unsigned char*>(to) + known, 0, to_size - known);
}

// A new stream: fresh counters and coder state, nothing taken or written.
void start(morlen_compressor& compressor);
void start(morlen_decompressor& decompressor);

// The calls that both kinds of context share: placing one in the caller's memory, allocating one,
// and starting a new stream.
template <class Context>
morlen_status place_context(void* memory, size_t size, Context** context) {
  if (memory == nullptr || context == nullptr) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (size < sizeof(Context)) {
    return MORLEN_ERROR_MEMORY_TOO_SMALL;
  }
  if (reinterpret_cast<uintptr_t>(memory) % alignof(Context) != 0) {
    return MORLEN_ERROR_MEMORY_MISALIGNED;
  }
  auto* placed = new (memory) Context;
  start(*placed);
  *context = placed;
  return MORLEN_OK;
}

template <class Context>
Context* create_context() {
  // malloc rather than new: the library needs nothing from the C++ runtime.
  void* memory = std::malloc(sizeof(Context));
  if (memory == nullptr) {
    return nullptr;
  }
  auto* created = new (memory) Context;
  start(*created);
  return created;
}

template <class Context>
morlen_status reset_context(Context* context) {
  if (context == nullptr) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  start(*context);
  return MORLEN_OK;
}

}  // namespace morlen
