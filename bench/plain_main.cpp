// SPDX-License-Identifier: MIT
// The plain program for whole-process comparisons: `plain_morlen c in out` compresses, any other
// mode decompresses. Reads the whole input file, codes it in memory, writes the whole output.
#include <cstdio>
#include <vector>

#include "plain_coder.hpp"

namespace {

bool read_file(const char* name, std::vector<uint8_t>& data) {
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    std::perror(name);
    return false;
  }
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  data.resize(static_cast<size_t>(size) + plain::INPUT_PAD);  // the pad stays zero
  const bool ok = std::fread(data.data(), 1, size, file) == static_cast<size_t>(size);
  std::fclose(file);
  data.resize(size);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: plain_morlen c|d input output\n");
    return 1;
  }
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  if (!read_file(argv[2], input)) {
    return 1;
  }
  if (argv[1][0] == 'c') {
    plain::compress(input.data(), input.size(), output);
  } else {
    input.reserve(input.size() + plain::INPUT_PAD);
    input.insert(input.end(), plain::INPUT_PAD, 0);
    plain::decompress(input.data(), input.size() - plain::INPUT_PAD, output);
  }
  FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr || std::fwrite(output.data(), 1, output.size(), file) != output.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
