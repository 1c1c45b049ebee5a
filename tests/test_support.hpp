// SPDX-License-Identifier: MIT
// Helpers shared by the tests: the fast coder over byte vectors, and the passes over in-memory
// streams that record every read and write the pass makes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lib/coder.hpp"
#include "passes/passes.hpp"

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

// A pass run over in-memory streams, with what the pass did to them.
struct pass_run {
  bytes output;
  std::vector<size_t> read_results;  // what each read of the input returned
  std::vector<size_t> write_sizes;   // the size of each write that reached the output
  morlen::pass_totals totals;
  bool input_error = false;
  bool output_error = false;
};

// `fail_reads_after` / `fail_writes_after`: fail every read or write past that many bytes.
pass_run run_pass(decltype(&morlen::compress) pass, const bytes& input,
                  size_t fail_reads_after = SIZE_MAX, size_t fail_writes_after = SIZE_MAX);

}  // namespace test_support
