// SPDX-License-Identifier: MIT
// Test data shared by the tests and the benchmarks: byte vectors, hex, CRC-32 and seeded skewed
// random bytes. Nothing here sees past the public header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace test_support {

using bytes = std::vector<uint8_t>;

bytes from_hex(const std::string& hex);
std::string to_hex(const bytes& data);
uint32_t crc32(const bytes& data);

// Seeded pseudo-random bytes whose bits are 1 with probability `one_in_256` / 256.
bytes skewed_random(size_t size, uint32_t one_in_256, uint64_t seed);

}  // namespace test_support
