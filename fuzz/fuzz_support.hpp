// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: the real passes run over in-memory streams, and checks that abort
// in every build mode.
//
// The window is one allocation, so AddressSanitizer alone would accept a read of a stale byte
// behind the zero pad. Under ASan the harness therefore poisons every byte that the pass must not
// touch: after each read, the window from the end of the data plus the allowed margin (the zero
// pad when decoding) to its end, and always the slack of both allocations around the aligned
// buffers. To know where the data ends, the programs are linked with --wrap=fread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "passes/passes.hpp"

namespace fuzz {

using bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what);

inline void check(bool holds, const char* what) {
  if (!holds) {
    fail(what);
  }
}

// One pass over in-memory streams: what it wrote, its totals and the number of reads it made.
struct pass_run {
  bytes output;
  morlen::pass_totals totals;
  int reads = 0;
};

// Runs `pass` over `input`. `guard_margin`: bytes behind the data in the window that the pass may
// touch. `output_limit`: the most output allowed; more aborts at once.
pass_run run_pass(decltype(&morlen::compress) pass, const bytes& input, size_t guard_margin,
                  size_t output_limit = SIZE_MAX);

}  // namespace fuzz
