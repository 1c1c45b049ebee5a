// SPDX-License-Identifier: MIT
// Prints the core clock in GHz, the median of `chains` (default 9) timed chains of dependent adds:
// the whole-process benchmarks run it on their pinned core beside the programs they time.
#include "core_clock.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const int chains = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<double> ghz;
  for (int i = 0; i < chains; ++i) {
    ghz.push_back(bench_clock::core_ghz());
  }
  std::sort(ghz.begin(), ghz.end());
  std::printf("%.3f\n", ghz[ghz.size() / 2]);
  return 0;
}
