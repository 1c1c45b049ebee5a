// SPDX-License-Identifier: MIT
#include "test_support.hpp"

#include <cstdio>

namespace test_support {

// A space moves `i` back one so that the loop's += 2 lands just past it; for a leading space `i`
// wraps round and comes back to 1.
bytes from_hex(const std::string& hex) {
  bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(const bytes& data) {
  std::string out;
  // Room for a space, two digits and the terminating null.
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
      // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

bytes skewed_random(size_t size, uint32_t one_in_256, uint64_t seed) {
  std::mt19937_64 random(seed);
  bytes out(size);
  for (uint8_t& byte : out) {
    uint32_t value = 0;
    for (int k = 0; k < 8; ++k) {
      // One draw per bit, highest bit first; 0 gives only zero bits and 256 only ones.
      value = (value << 1) | ((random() & 0xFF) < one_in_256 ? 1u : 0u);
    }
    byte = static_cast<uint8_t>(value);
  }
  return out;
}

}  // namespace test_support
