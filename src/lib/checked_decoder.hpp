// SPDX-License-Identifier: MIT
// The decoder's slow path for the edge of the available input: one byte at a time, every stream
// byte read through a bounds test, and nothing changed unless the byte's nine decisions are all
// settled by the input received so far.
//
// The decoder's position may run ahead of the input: the bytes that it has shifted in but that
// have not arrived are "unknown", held in `offset` as zeros. With u of them the true offset lies
// in [offset, offset + 2^(8u) - 1], and a decision is settled when the whole span falls on one
// side of the split. Any value of the unknown bytes is a valid stream, so the span also stays
// inside [0, range]. A byte decoded this way is the byte that the fast loops will decode however
// the missing bytes turn out; that is what lets the streaming decompressor write every byte that
// its input determines.
#pragma once

#include <cstdint>

#include "coder.hpp"

namespace morlen {

// Where the slow path takes stream bytes from, in order: `first` (bytes kept from earlier calls),
// then `second` (the caller's buffer), then zeros if the input has ended, else nothing (unknown).
struct byte_source {
  const uint8_t* first = nullptr;
  const uint8_t* first_end = nullptr;
  const uint8_t* second = nullptr;
  const uint8_t* second_end = nullptr;
  bool zeros_after = false;  // the input has ended: the format reads zeros past it

  // Stores the next byte in `byte`; false if it has not arrived.
  bool next(uint8_t& byte) {
    if (first != first_end) {
      byte = *first++;
      return true;
    }
    if (second != second_end) {
      byte = *second++;
      return true;
    }
    byte = 0;
    return zeros_after;
  }
};

struct checked_position {
  uint32_t low;
  uint32_t range;
  uint32_t offset;   // code - low with every unknown byte taken as 0
  uint32_t unknown;  // stream bytes shifted in that have not arrived, 0 to 4
  uint64_t read;     // stream bytes shifted in since the start (4 at the start), unknown ones too
};

enum class checked_result {
  byte,       // a byte decoded (written to `byte`)
  end,        // the end flag decoded as 1
  no_room,    // the end flag decoded as 0 but the caller has no room for the byte
  unsettled,  // a decision depends on bytes that have not arrived; nothing changed
};

// Fills unknown bytes from `source` as far as it has them (most significant first).
inline void fill_unknown(checked_position& at, byte_source& source) {
  uint8_t byte = 0;
  while (at.unknown > 0 && source.next(byte)) {
    --at.unknown;
    at.offset += uint32_t{byte} << (8 * at.unknown);
  }
}

// One decision, as in the fast loops but with the offset known only to a span. Returns 0 or 1,
// or -1 if the span straddles the split.
inline int checked_decision(checked_position& at, int32_t p, byte_source& source) {
  const uint32_t split = (at.range >> PROB_BITS) * static_cast<uint32_t>(p);
  const uint64_t span = (uint64_t{1} << (8 * at.unknown)) - 1;
  int bit = 0;
  if (at.offset + span <= split) {
    bit = 1;
    at.range = split;
  } else if (at.offset > split) {
    at.low += split + 1;
    at.range -= split + 1;
    at.offset -= split + 1;
  } else {
    return -1;
  }
  while ((at.low ^ (at.low + at.range)) < NORM_LIMIT) {
    uint8_t byte = 0;
    if (at.unknown == 0 && source.next(byte)) {
      at.offset = (at.offset << 8) | byte;
    } else {
      at.offset <<= 8;
      ++at.unknown;
    }
    ++at.read;
    at.low <<= 8;
    at.range = (at.range << 8) | 0xFF;
  }
  return bit;
}

// Decodes one byte (or the end) from `at` with the counters `probabilities`. Commits the new
// position, counters and source only when the result is `byte` or `end`.
inline checked_result decode_checked(checked_position& at, int32_t* probabilities,
                                     byte_source& source, bool room, uint8_t& byte) {
  checked_position next = at;
  byte_source from = source;
  const int end_bit = checked_decision(next, probabilities[0], from);
  if (end_bit < 0) {
    return checked_result::unsettled;
  }
  // The nine contexts of a byte are distinct, so the counters can be read before any is stored.
  int32_t updated[9];
  updated[0] = adapt(probabilities[0], static_cast<uint32_t>(end_bit));
  if (end_bit == 1) {
    probabilities[0] = updated[0];
    at = next;
    source = from;
    return checked_result::end;
  }
  if (!room) {
    return checked_result::no_room;
  }
  uint32_t context = 1;
  uint32_t path[8];
  for (int k = 0; k < 8; ++k) {
    const int bit = checked_decision(next, probabilities[context], from);
    if (bit < 0) {
      return checked_result::unsettled;
    }
    path[k] = context;
    updated[k + 1] = adapt(probabilities[context], static_cast<uint32_t>(bit));
    context = 2 * context + static_cast<uint32_t>(bit);
  }
  probabilities[0] = updated[0];
  for (int k = 0; k < 8; ++k) {
    probabilities[path[k]] = updated[k + 1];
  }
  at = next;
  source = from;
  byte = static_cast<uint8_t>(context);
  return checked_result::byte;
}

}  // namespace morlen
