// SPDX-License-Identifier: MIT
// A command that runs away, for the conformance kit's limits (conformance_limits_test.sh):
//
//   conformance_runaway hang|memory|output c|d INPUT OUTPUT
//
// hang: never ends, and ignores SIGTERM; memory: allocates until an allocation fails (exit 3);
// output: writes to OUTPUT without end. Each gives up by itself far past any limit the test
// sets (after 10 minutes, 2 GiB, 4 GiB), so that a limit that does not work fails the test
// without taking the machine with it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: conformance_runaway hang|memory|output c|d INPUT OUTPUT\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "hang") {
    std::signal(SIGTERM, SIG_IGN);
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) - start < 600) {
      sleep(1);
    }
    return 0;
  }
  if (mode == "memory") {
    constexpr size_t CHUNK = size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> held;
    try {
      while (held.size() < 2048) {
        held.emplace_back(new char[CHUNK]);
        std::memset(held.back().get(), 1, CHUNK);
      }
    } catch (const std::bad_alloc&) {
      return 3;
    }
    return 0;
  }
  if (mode == "output") {
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) {
      return 1;
    }
    static char block[1 << 16];
    for (size_t written = 0; written < (size_t{1} << 32); written += sizeof block) {
      if (std::fwrite(block, 1, sizeof block, out) != sizeof block) {
        return 1;
      }
    }
    std::fclose(out);
    return 0;
  }
  return 2;
}
