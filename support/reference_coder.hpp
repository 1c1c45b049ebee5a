// SPDX-License-Identifier: MIT
// The reference coder: the stream format written for clarity rather than speed, one call per
// decision, the arithmetic as the format reads. It is normative for the tests: the library's coder
// (src/lib/coder.hpp, the fast one) and everything built on it are tested against this one, by the
// tests, the fuzz targets and the command-line tests alike. A fault here shows as a disagreement
// with the library's coder and with the known streams in tests/coder_test.cpp.
//
// The two decision functions are also the speed benchmark's baseline (bench/plain_coder.hpp wraps
// them in the plain program one writes first), so they stay as plain as they read: state passed
// by reference, no checks, nothing tuned. Bounds are kept around them, by the encoder's buffer
// and the decoder's window below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace reference {

// One decision of probability `p` (of a 1, in 4096ths): a 1 takes the lower part of the interval,
// [low, mid], a 0 the upper part, [mid + 1, high]; `p` moves 1/32 of the way towards the bit; then
// each top byte on which low and high agree leaves the coder (at most 4 per decision).
inline void encode_bit(uint32_t& low, uint32_t& high, int32_t& p, int bit, uint8_t*& out) {
  const uint32_t mid = low + ((high - low) >> 12) * static_cast<uint32_t>(p);
  if (bit) {
    high = mid;
    p += (4096 - p) >> 5;
  } else {
    low = mid + 1;
    p -= p >> 5;
  }
  while ((low ^ high) < 0x1000000) {
    *out++ = static_cast<uint8_t>(high >> 24);
    low <<= 8;
    high = (high << 8) | 0xFF;
  }
}

// The same decision read back from `code`, the stream's next four bytes, with a byte of `in`
// taken for each byte the encoder emitted (at most 4).
inline int decode_bit(uint32_t& low, uint32_t& high, uint32_t& code, int32_t& p,
                      const uint8_t*& in) {
  const uint32_t mid = low + ((high - low) >> 12) * static_cast<uint32_t>(p);
  int bit;
  if (code <= mid) {
    bit = 1;
    high = mid;
    p += (4096 - p) >> 5;
  } else {
    bit = 0;
    low = mid + 1;
    p -= p >> 5;
  }
  while ((low ^ high) < 0x1000000) {
    code = (code << 8) | *in++;
    low <<= 8;
    high = (high << 8) | 0xFF;
  }
  return bit;
}

constexpr size_t MAX_BYTES_PER_DECISION = 4;

// Context 0 holds the end flag; a byte's bits follow in contexts 1, then 2 * context + bit.
struct model {
  std::array<int32_t, 256> probabilities;
  model() { probabilities.fill(2048); }
};

struct encoder {
  model m;
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  std::vector<uint8_t> out;

  void encode_bit(int context, int bit) {
    uint8_t emitted[MAX_BYTES_PER_DECISION];
    uint8_t* cursor = emitted;
    reference::encode_bit(low, high, m.probabilities[context], bit, cursor);
    out.insert(out.end(), emitted, cursor);
  }
  void encode_byte(uint8_t byte) {
    encode_bit(0, 0);
    int context = 1;
    for (int k = 7; k >= 0; --k) {
      const int bit = (byte >> k) & 1;
      encode_bit(context, bit);
      context = 2 * context + bit;
    }
  }
  void finish() {
    encode_bit(0, 1);
    out.push_back(static_cast<uint8_t>(high >> 24));
  }
};

inline std::vector<uint8_t> compress(const std::vector<uint8_t>& input) {
  encoder e;
  for (const uint8_t byte : input) {
    e.encode_byte(byte);
  }
  e.finish();
  return e.out;
}

struct decoder {
  model m;
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint32_t code = 0;
  const std::vector<uint8_t>& stream;
  size_t position = 0;  // may run past the end: the stream reads as followed by zeros

  explicit decoder(const std::vector<uint8_t>& s) : stream(s) {
    for (int i = 0; i < 4; ++i) {
      code = (code << 8) | next_byte();
    }
  }
  uint8_t next_byte() {
    const uint8_t byte = position < stream.size() ? stream[position] : 0;
    ++position;
    return byte;
  }
  int decode_bit(int context) {
    // The bytes the decision may take, copied (or zeros past the end), so that it cannot read
    // beyond the stream.
    uint8_t window[MAX_BYTES_PER_DECISION];
    for (size_t i = 0; i < MAX_BYTES_PER_DECISION; ++i) {
      window[i] = position + i < stream.size() ? stream[position + i] : 0;
    }
    const uint8_t* cursor = window;
    const int bit = reference::decode_bit(low, high, code, m.probabilities[context], cursor);
    position += static_cast<size_t>(cursor - window);
    return bit;
  }
  std::optional<uint8_t> decode_byte() {
    if (decode_bit(0)) {
      return std::nullopt;
    }
    int context = 1;
    for (int k = 0; k < 8; ++k) {
      context = 2 * context + decode_bit(context);
    }
    return static_cast<uint8_t>(context - 256);
  }
};

// Decodes a stream followed by zeros. Also reports how far past its start the decoder read.
inline std::vector<uint8_t> decompress(const std::vector<uint8_t>& stream,
                                       size_t* bytes_taken = nullptr) {
  decoder d(stream);
  std::vector<uint8_t> out;
  while (const std::optional<uint8_t> byte = d.decode_byte()) {
    out.push_back(*byte);
  }
  if (bytes_taken != nullptr) {
    *bytes_taken = d.position;
  }
  return out;
}

}  // namespace reference
