// SPDX-License-Identifier: MIT
// The core clock, for cycles per byte: the TSC does not count core cycles on these machines, so a
// loop of 100 dependent adds per turn (one cycle each; the loop's own counter and branch run
// beside them) is timed by the steady clock instead.
#pragma once

#include <chrono>
#include <cstdint>

namespace bench_clock {

// Core cycles per nanosecond, from one timed chain.
inline double core_ghz() {
  constexpr long TURNS = 200000;
  uint64_t chain = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long turn = 0; turn < TURNS; ++turn) {
    asm volatile(".rept 100\n\tadd $1, %0\n\t.endr" : "+r"(chain));
  }
  const auto ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(TURNS) * 100 / ns;
}

}  // namespace bench_clock
