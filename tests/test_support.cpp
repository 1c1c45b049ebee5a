// SPDX-License-Identifier: MIT
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace test_support {

bytes from_hex(const std::string& hex) {
  bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(const bytes& data) {
  std::string out;
  char digits[4];
  for (const uint8_t byte : data) {
    std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", byte);
    out += digits;
  }
  return out;
}

uint32_t crc32(const bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

bytes skewed_random(size_t size, uint32_t one_in_256, uint64_t seed) {
  std::mt19937_64 random(seed);
  bytes out(size);
  for (uint8_t& byte : out) {
    uint32_t value = 0;
    for (int k = 0; k < 8; ++k) {
      value = (value << 1) | ((random() & 0xFF) < one_in_256 ? 1u : 0u);
    }
    byte = static_cast<uint8_t>(value);
  }
  return out;
}

bytes coder_compress(const bytes& input) {
  morlen::encoder_state coder;
  morlen::reset_model(coder);
  bytes out(input.size() * morlen::MAX_BYTES_PER_SYMBOL + 64);
  uint8_t* cursor = out.data();
  const uint8_t* end = input.data() + input.size();
  const uint8_t* next =
      morlen::encode_bytes(coder, input.data(), end, cursor, out.data() + out.size());
  if (next != end) {
    std::abort();
  }
  morlen::encoder_finish(coder, cursor);
  out.resize(static_cast<size_t>(cursor - out.data()));
  return out;
}

bytes coder_decompress(const bytes& stream) {
  // The stream followed by zeros, as the decompression pass lays it out.
  bytes padded(stream);
  padded.resize(stream.size() + 256);
  morlen::decoder_state coder;
  morlen::reset_model(coder);
  const uint8_t* next = padded.data();
  morlen::decoder_start(coder, next);
  bytes out;
  uint8_t block[8192];
  for (;;) {
    uint8_t* cursor = block;
    const bool ended =
        morlen::decode_bytes(coder, next, nullptr, nullptr, cursor, block + sizeof block);
    out.insert(out.end(), block, cursor);
    if (ended) {
      return out;
    }
  }
}

namespace {

struct memory_stream {
  const bytes* input = nullptr;
  size_t read_position = 0;
  size_t fail_reads_after = SIZE_MAX;
  size_t fail_writes_after = SIZE_MAX;
  pass_run* run = nullptr;
};

ssize_t read_memory(void* cookie, char* into, size_t size) {
  auto& stream = *static_cast<memory_stream*>(cookie);
  if (stream.read_position >= stream.fail_reads_after) {
    errno = EIO;
    return -1;
  }
  const size_t left = stream.input->size() - stream.read_position;
  const size_t got = std::min({size, left, stream.fail_reads_after - stream.read_position});
  if (got > 0) {  // data() may be null for an empty input
    std::memcpy(into, stream.input->data() + stream.read_position, got);
  }
  stream.read_position += got;
  return static_cast<ssize_t>(got);
}

ssize_t write_memory(void* cookie, const char* from, size_t size) {
  auto& stream = *static_cast<memory_stream*>(cookie);
  if (stream.run->output.size() + size > stream.fail_writes_after) {
    errno = ENOSPC;
    return -1;
  }
  stream.run->output.insert(stream.run->output.end(), from, from + size);
  stream.run->write_sizes.push_back(size);
  return static_cast<ssize_t>(size);
}

}  // namespace

pass_run run_pass(decltype(&morlen::compress) pass, const bytes& input, size_t fail_reads_after,
                  size_t fail_writes_after) {
  pass_run run;
  memory_stream state{&input, 0, fail_reads_after, fail_writes_after, &run};
  FILE* in = fopencookie(&state, "rb", {read_memory, nullptr, nullptr, nullptr});
  FILE* out = fopencookie(&state, "wb", {nullptr, write_memory, nullptr, nullptr});
  // Unbuffered, so that every fread and fwrite of the pass reaches the cookie as it was made.
  std::setvbuf(in, nullptr, _IONBF, 0);
  std::setvbuf(out, nullptr, _IONBF, 0);
  // The observer is a plain function pointer, so it reports through a static.
  static std::vector<uint64_t> totals_after_reads;
  totals_after_reads.clear();
  run.totals = pass(in, out, [](uint64_t bytes_read) { totals_after_reads.push_back(bytes_read); });
  uint64_t previous = 0;
  for (const uint64_t total : totals_after_reads) {
    run.read_results.push_back(total - previous);
    previous = total;
  }
  run.input_error = std::ferror(in) != 0;
  run.output_error = std::ferror(out) != 0;
  std::fclose(in);
  std::fclose(out);
  return run;
}

}  // namespace test_support
