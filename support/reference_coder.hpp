// SPDX-License-Identifier: MIT
// A plain reference implementation of the stream format, written for clarity rather than speed:
// one call per decision, the arithmetic spelled out, bounds checked. The tests, the fuzz targets
// and the benchmark baseline compare the fast coder against it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace reference {

struct model {
  std::array<int32_t, 256> probabilities;
  model() { probabilities.fill(2048); }
  void update(int context, int bit) {
    int32_t& p = probabilities[context];
    if (bit) {
      p += (4096 - p) >> 5;
    } else {
      p -= p >> 5;
    }
  }
};

struct encoder {
  model m;
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  std::vector<uint8_t> out;

  void encode_bit(int context, int bit) {
    const uint32_t mid =
        low + ((high - low) >> 12) * static_cast<uint32_t>(m.probabilities[context]);
    if (bit) {
      high = mid;
    } else {
      low = mid + 1;
    }
    m.update(context, bit);
    while ((low ^ high) < 0x1000000) {
      out.push_back(static_cast<uint8_t>(high >> 24));
      low <<= 8;
      high = (high << 8) | 0xFF;
    }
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
    const uint32_t mid =
        low + ((high - low) >> 12) * static_cast<uint32_t>(m.probabilities[context]);
    const int bit = code <= mid ? 1 : 0;
    if (bit) {
      high = mid;
    } else {
      low = mid + 1;
    }
    m.update(context, bit);
    while ((low ^ high) < 0x1000000) {
      code = (code << 8) | next_byte();
      low <<= 8;
      high = (high << 8) | 0xFF;
    }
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
