// SPDX-License-Identifier: MIT
// The yardstick for the speed figures: the stream format written out the plain way, as one would
// write it first. The arithmetic exactly as the format reads (low and high, mid = low + (r >> 12) *
// p, an `if` on each bit, the byte's bits in a loop), the state in local variables, the output into
// a buffer sized in advance. Nothing here is tuned; it must stay that way to stay a fair baseline.
// Its decisions are the reference coder's (support/reference_coder.hpp, which the tests hold the
// library to); what is its own is the plain program around them: whole buffers, no checks per
// decision. Not normative for anything but the speed figures' baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reference_coder.hpp"

namespace plain {

constexpr size_t ROOM_PER_BYTE = 36;  // nine decisions of at most four bytes each
constexpr size_t INPUT_PAD = 64;      // zeros behind a stream; decoding reads at most 16 past it

using reference::decode_bit;
using reference::encode_bit;

// Appends the stream of `in[0..size)` to `out`, whose size on return is the stream's length.
inline void compress(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  out.resize(size + size / 8 + 4096);
  uint8_t* o = out.data();
  uint8_t* end = out.data() + out.size();
  int32_t probs[256];
  for (int32_t& p : probs) {
    p = 2048;
  }
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  for (size_t n = 0; n < size; ++n) {
    if (static_cast<size_t>(end - o) < ROOM_PER_BYTE) {  // never on real data; grows if it must
      const size_t used = o - out.data();
      out.resize(out.size() * 2);
      o = out.data() + used;
      end = out.data() + out.size();
    }
    const int byte = in[n];
    encode_bit(low, high, probs[0], 0, o);
    int context = 1;
    for (int k = 7; k >= 0; --k) {
      const int bit = (byte >> k) & 1;
      encode_bit(low, high, probs[context], bit, o);
      context = 2 * context + bit;
    }
  }
  if (static_cast<size_t>(end - o) < ROOM_PER_BYTE) {
    const size_t used = o - out.data();
    out.resize(out.size() + ROOM_PER_BYTE);
    o = out.data() + used;
  }
  encode_bit(low, high, probs[0], 1, o);
  *o++ = static_cast<uint8_t>(high >> 24);
  out.resize(o - out.data());
}

// Decodes `stream`, which must be followed by INPUT_PAD zero bytes, into `out`. A caller that knows
// the output's size may size `out` to it in advance (plus one), else it starts at 4 * size + 4096.
inline void decompress(const uint8_t* stream, size_t size, std::vector<uint8_t>& out) {
  if (out.size() < 4 * size + 4096) {
    out.resize(4 * size + 4096);
  }
  uint8_t* o = out.data();
  uint8_t* end = out.data() + out.size();
  int32_t probs[256];
  for (int32_t& p : probs) {
    p = 2048;
  }
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint32_t code = (uint32_t{stream[0]} << 24) | (uint32_t{stream[1]} << 16) |
                  (uint32_t{stream[2]} << 8) | stream[3];
  const uint8_t* in = stream + 4;
  // Past the data only zeros enter `code`, and then an end flag comes within 16 bytes; the
  // test only keeps a damaged stream from reading beyond the pad.
  const uint8_t* const in_limit = stream + size + INPUT_PAD - ROOM_PER_BYTE;
  while (in < in_limit) {
    if (o == end) {
      const size_t used = o - out.data();
      out.resize(out.size() * 2);
      o = out.data() + used;
      end = out.data() + out.size();
    }
    if (decode_bit(low, high, code, probs[0], in)) {
      break;
    }
    int context = 1;
    for (int k = 0; k < 8; ++k) {
      context = 2 * context + decode_bit(low, high, code, probs[context], in);
    }
    *o++ = static_cast<uint8_t>(context);
  }
  out.resize(o - out.data());
}

}  // namespace plain
