// SPDX-License-Identifier: MIT
// The longest streams found for inputs of a given length: a beam search with roll-outs
// (support/bound_search.hpp) on the encoder's arithmetic; the stream's size from the reference
// coder. Prints the size and its ratio to the length, the bound's, and the input in hex when
// asked. Deterministic: the same arguments give the same input.
// Usage: worst_inputs LENGTH WIDTH DEPTH [hex]   (see scripts/worst_inputs.sh)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bound_search.hpp"
#include "reference_coder.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LENGTH WIDTH DEPTH [hex]\n", argv[0]);
    return 2;
  }
  const size_t length = std::strtoull(argv[1], nullptr, 10);
  const size_t width = std::strtoull(argv[2], nullptr, 10);
  const int depth = std::atoi(argv[3]);
  if (length == 0 || width == 0 || depth < 1) {
    std::fprintf(stderr, "worst_inputs: LENGTH, WIDTH and DEPTH must be positive\n");
    return 2;
  }
  const std::vector<uint8_t> input = bound_search::roll_out_beam_search(length, width, depth);
  const size_t size = reference::compress(input).size();
  const size_t bound = length + (11 * length + 15) / 16 + 10;
  std::printf("%zu bytes, width %zu, depth %d: stream of %zu bytes, %.4f n (bound %zu, %.4f n)\n",
              length, width, depth, size, static_cast<double>(size) / static_cast<double>(length),
              bound, static_cast<double>(bound) / static_cast<double>(length));
  if (argc > 4) {
    for (size_t i = 0; i < input.size(); ++i) {
      std::printf("%02x%s", input[i], i % 48 == 47 || i + 1 == input.size() ? "\n" : "");
    }
  }
  return 0;
}
