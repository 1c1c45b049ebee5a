// SPDX-License-Identifier: MIT
// The reference coder as a command, `conformance_mutant c|d INPUT OUTPUT`, built once as it is and
// once per slip (MORLEN_REFERENCE_SLIP, see reference_coder.hpp): conformance/run.sh must pass the
// first and fail every other. MORLEN_MUTANT_COUNTERS_RESET_PER_MIB adds a slip of the command's
// own: the counters start afresh at every 1 MiB of input, as if each read of a command that reads
// 1 MiB at a time began a stream of its own. The format never resets them.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "reference_coder.hpp"

namespace {

constexpr size_t RESET_EVERY = size_t{1} << 20;
// A slip may make a decoder run on far past any real stream's length: it stops here.
constexpr size_t MOST_DECODED = size_t{1} << 22;

bool counters_reset_per_mib() {
#ifdef MORLEN_MUTANT_COUNTERS_RESET_PER_MIB
  return true;
#else
  return false;
#endif
}

std::vector<uint8_t> compressed(const std::vector<uint8_t>& input) {
  reference::encoder e;
  for (size_t i = 0; i < input.size(); ++i) {
    if (counters_reset_per_mib() && i > 0 && i % RESET_EVERY == 0) {
      e.m = reference::model{};
    }
    e.encode_byte(input[i]);
  }
  e.finish();
  return e.out;
}

std::vector<uint8_t> decompressed(const std::vector<uint8_t>& stream) {
  reference::decoder d(stream);
  std::vector<uint8_t> out;
  while (out.size() < MOST_DECODED) {
    if (counters_reset_per_mib() && !out.empty() && out.size() % RESET_EVERY == 0) {
      d.m = reference::model{};
    }
    const std::optional<uint8_t> byte = d.decode_byte();
    if (!byte) {
      break;
    }
    out.push_back(*byte);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: conformance_mutant c|d INPUT OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::perror(argv[2]);
    return 1;
  }
  const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const std::vector<uint8_t> output = argv[1][0] == 'c' ? compressed(input) : decompressed(input);
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(output.data()),
            static_cast<std::streamsize>(output.size()));
  out.close();
  if (!out) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
