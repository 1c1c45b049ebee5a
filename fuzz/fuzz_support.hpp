// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: the command's own loops (src/cli/transfer.hpp) over real
// descriptors with small buffers, so that short inputs span many reads and writes, and checks
// that abort in every build mode.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transfer_run.hpp"

namespace fuzz {

using bytes = std::vector<uint8_t>;

// Small enough that a few KiB of input take several reads, and odd, so that nothing lines up.
inline constexpr size_t INPUT_BUFFER = 4096;
inline constexpr size_t OUTPUT_BUFFER = 61;

[[noreturn]] void fail(const char* what);

inline void check(bool holds, const char* what) {
  if (!holds) {
    fail(what);
  }
}

}  // namespace fuzz
