// SPDX-License-Identifier: MIT
// Helpers shared by the tests: the fast coder over byte vectors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lib/coder.hpp"

namespace test_support {

using bytes = std::vector<uint8_t>;

bytes from_hex(const std::string& hex);
std::string to_hex(const bytes& data);
uint32_t crc32(const bytes& data);

// Seeded pseudo-random bytes whose bits are 1 with probability `one_in_256` / 256.
bytes skewed_random(size_t size, uint32_t one_in_256, uint64_t seed);

// The fast coder alone, in memory.
bytes coder_compress(const bytes& input);
bytes coder_decompress(const bytes& stream);

}  // namespace test_support
