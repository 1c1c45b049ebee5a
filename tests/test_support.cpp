// SPDX-License-Identifier: MIT
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>

namespace test_support {

// Takes pairs of digits with or without spaces between them; std::stoul throws on a pair that does
// not start with a number.
bytes from_hex(const std::string& hex) {
  bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      // Together with the loop's step of two this moves on by one character: in "68 65" the space
      // at 2 leads to the pair at 3. At index 0 the unsigned wrap is undone by the same step.
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(const bytes& data) {
  std::string out;
  // Room for a space, two digits and the terminator.
  char digits[4];
  for (const uint8_t byte : data) {
    std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", byte);
    out += digits;
  }
  return out;
}

uint32_t crc32(const bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) {
      // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
      // applied only when the bit shifted out is 1.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

// Takes eight draws for each byte, highest bit first. The standard fixes the engine's output, so a
// seed gives the same bytes on every platform.
bytes skewed_random(size_t size, uint32_t one_in_256, uint64_t seed) {
  std::mt19937_64 random(seed);
  bytes out(size);
  for (uint8_t& byte : out) {
    uint32_t value = 0;
    for (int k = 0; k < 8; ++k) {
      value = (value << 1) | ((random() & 0xFF) < one_in_256 ? 1u : 0u);
    }
    byte = static_cast<uint8_t>(value);
  }
  return out;
}

bytes coder_compress(const bytes& input) {
  morlen::encoder_state coder;
  morlen::reset_model(coder);
  bytes out(input.size() * morlen::MAX_BYTES_PER_SYMBOL + 64);
  uint8_t* cursor = out.data();
  const uint8_t* end = input.data() + input.size();
  const uint8_t* next =
      morlen::encode_bytes(coder, input.data(), end, cursor, out.data() + out.size());
  // The encoder stops before the end of the input only if it runs out of room, which the size of
  // `out` is meant to rule out.
  if (next != end) {
    std::abort();
  }
  morlen::encoder_finish(coder, cursor);
  out.resize(static_cast<size_t>(cursor - out.data()));
  return out;
}

bytes coder_decompress(const bytes& stream) {
  // The stream followed by zeros, as the decompression pass lays it out.
  bytes padded(stream);
  padded.resize(stream.size() + 256);
  morlen::decoder_state coder;
  morlen::reset_model(coder);
  const uint8_t* next = padded.data();
  morlen::decoder_start(coder, next);
  bytes out;
  uint8_t block[8192];
  for (;;) {
    uint8_t* cursor = block;
    const bool ended = morlen::decode_bytes(coder, next, nullptr, cursor, block + sizeof block);
    // Done before the test of `ended`, because the last block is usually only partly filled. The
    // coder and `next` carry the position from one block to the next.
    out.insert(out.end(), block, cursor);
    if (ended) {
      return out;
    }
  }
}

}  // namespace test_support
