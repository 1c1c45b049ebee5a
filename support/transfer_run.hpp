// SPDX-License-Identifier: MIT
// The command's loops (src/cli/transfer.hpp) run over real descriptors: the input in a memory
// file (a regular file, as most inputs are), the output into another, with buffers of any size.
#pragma once

#include <cstdint>
#include <vector>

#include "transfer.hpp"

namespace test_support {

struct transfer_run {
  std::vector<uint8_t> output;
  morlen::transfer::decompression_totals totals;  // compressing: only the plain totals
  std::vector<uint64_t> read_results;             // what each observed read returned
};

transfer_run run_transfer(bool compressing, const std::vector<uint8_t>& input,
                          size_t input_buffer = morlen::transfer::READ_SIZE,
                          size_t output_buffer = morlen::transfer::WRITE_SIZE);

// The same loops between descriptors that the caller has opened.
morlen::transfer::decompression_totals run_on_descriptors(bool compressing, int input, int output,
                                                          size_t input_buffer, size_t output_buffer,
                                                          std::vector<uint64_t>* read_results);

}  // namespace test_support
