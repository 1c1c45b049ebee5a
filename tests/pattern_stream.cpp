// SPDX-License-Identifier: MIT
// A cheap, position-dependent byte stream for the long pipe test, written or checked in one pass:
//   pattern_stream write N   writes the first N bytes of the pattern to standard output
//   pattern_stream check N   reads standard input and exits 0 only if it is exactly those bytes
// Each 4096-byte block holds its own number at both ends (as 8-byte little-endian values, the
// second inverted) and zeros between, so a lost, repeated or shifted block shows at once, while
// the stream stays compressible.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t BLOCK = 4096;
constexpr size_t BLOCKS_PER_CHUNK = 256;  // 1 MiB per write or read

void fill_chunk(uint64_t first_block, std::vector<uint8_t>& chunk) {
  for (size_t b = 0; b < BLOCKS_PER_CHUNK; ++b) {
    uint8_t* const block = chunk.data() + b * BLOCK;
    const uint64_t number = first_block + b;
    const uint64_t inverted = ~number;
    std::memcpy(block, &number, 8);
    std::memcpy(block + BLOCK - 8, &inverted, 8);
  }
}

// Reads up to `size` bytes; fewer only at the end of the input.
size_t read_fully(uint8_t* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(STDIN_FILENO, into + got, size - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

bool write_fully(const uint8_t* from, size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, from, size);
    if (n <= 0) {
      return false;
    }
    from += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "write" && std::string(argv[1]) != "check")) {
    std::fputs("usage: pattern_stream write|check bytes\n", stderr);
    return 2;
  }
  const bool writing = std::string(argv[1]) == "write";
  const uint64_t total = std::strtoull(argv[2], nullptr, 10);
  std::vector<uint8_t> chunk(BLOCK * BLOCKS_PER_CHUNK, 0);
  std::vector<uint8_t> seen(chunk.size());
  for (uint64_t done = 0, block = 0; done < total; block += BLOCKS_PER_CHUNK) {
    fill_chunk(block, chunk);
    const size_t size = total - done < chunk.size() ? total - done : chunk.size();
    if (writing) {
      if (!write_fully(chunk.data(), size)) {
        std::perror("pattern_stream: write");
        return 1;
      }
    } else {
      const size_t got = read_fully(seen.data(), size);
      for (size_t i = 0; i < got; ++i) {
        if (seen[i] != chunk[i]) {
          std::fprintf(stderr, "pattern_stream: byte %llu differs\n",
                       static_cast<unsigned long long>(done + i));
          return 1;
        }
      }
      if (got < size) {
        std::fprintf(stderr, "pattern_stream: input ends after %llu of %llu bytes\n",
                     static_cast<unsigned long long>(done + got),
                     static_cast<unsigned long long>(total));
        return 1;
      }
    }
    done += size;
  }
  uint8_t extra = 0;
  if (!writing && read_fully(&extra, 1) != 0) {
    std::fprintf(stderr, "pattern_stream: input goes on past %llu bytes\n",
                 static_cast<unsigned long long>(total));
    return 1;
  }
  return 0;
}
