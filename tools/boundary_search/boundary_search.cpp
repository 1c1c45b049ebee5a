// SPDX-License-Identifier: MIT
// Finds short inputs whose coding lands exactly on the shift threshold, for the conformance
// vectors (conformance/generate.py holds what it found):
//
//   morlen_boundary_search [SEED]     (default 1; prints one input per kind, in hex)
//
// After a decision the coder shifts while (low XOR high) < 2^24. A test that sees exactly 2^24
// must not shift (an implementation testing <= would), one that sees 2^24 - 1 must (one testing
// < 2^24 - 1 would not). The kinds are those two values after a decision of 1 and of 0. Landing
// on 2^24 after a 0 needs high - low to hit one exact value, about once in 2^28 decisions, so
// the search codes random inputs of up to 24 bytes, hundreds of millions of them, with the
// arithmetic of docs/format.md written out (it is the format's, not the library's coder).
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t THRESHOLD = uint32_t{1} << 24;
constexpr int MOST_BYTES = 24;

uint64_t next_random(uint64_t& state) {  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

struct coder {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  std::array<uint32_t, 256> p;
  coder() { p.fill(2048); }

  // Codes one decision; returns which kind it lands on (bit + 2 * (xor == 2^24 - 1)), or -1.
  int decision(int context, int bit) {
    uint32_t& counter = p[static_cast<size_t>(context)];
    const uint32_t mid = low + ((high - low) >> 12) * counter;
    if (bit != 0) {
      high = mid;
      counter += (4096 - counter) >> 5;
    } else {
      low = mid + 1;
      counter -= counter >> 5;
    }
    int kind = -1;
    while ((low ^ high) < THRESHOLD) {
      if ((low ^ high) == THRESHOLD - 1) {
        kind = bit + 2;
      }
      low <<= 8;
      high = (high << 8) | 0xFF;
    }
    if ((low ^ high) == THRESHOLD) {
      kind = bit;
    }
    return kind;
  }
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t state = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const char* names[4] = {"xor = 2^24 after a 0", "xor = 2^24 after a 1",
                          "xor = 2^24 - 1 after a 0", "xor = 2^24 - 1 after a 1"};
  bool found[4] = {};
  int left = 4;
  for (uint64_t trial = 0; left > 0; ++trial) {
    coder c;
    uint8_t input[MOST_BYTES];
    for (int i = 0; i < MOST_BYTES && left > 0; ++i) {
      input[i] = static_cast<uint8_t>(next_random(state));
      int kind = c.decision(0, 0);
      int context = 1;
      for (int k = 7; k >= 0; --k) {
        const int bit = (input[i] >> k) & 1;
        const int landed = c.decision(context, bit);
        kind = landed >= 0 ? landed : kind;
        context = 2 * context + bit;
      }
      if (kind >= 0 && !found[kind]) {
        found[kind] = true;
        --left;
        std::printf("%s (trial %" PRIu64 "):", names[kind], trial);
        for (int j = 0; j <= i; ++j) {
          std::printf(" %02X", input[j]);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
