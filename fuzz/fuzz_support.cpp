// SPDX-License-Identifier: MIT
#include "fuzz_support.hpp"

#include <cstdio>

namespace fuzz {

void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
