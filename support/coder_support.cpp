// SPDX-License-Identifier: MIT
#include "coder_support.hpp"

#include <cstdlib>

namespace test_support {

// Runs whole byte vectors through the bare coder in memory, without contexts or files. Each
// direction resets its own model, and decoding goes on block by block until the end flag decodes.
bytes coder_compress(const bytes& input) {
  morlen::encoder_state coder;
  morlen::reset_model(coder);
  // The worst case for every input byte, plus room for the end, which encoder_finish writes
  // without being given a limit.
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
  // The decoder reads three bytes past a stream, so these must exist.
  padded.resize(stream.size() + 256);
  morlen::decoder_state coder;
  morlen::reset_model(coder);
  const uint8_t* next = padded.data();
  morlen::decoder_start(coder, next);
  bytes out;
  uint8_t block[8192];
  for (;;) {
    uint8_t* cursor = block;
    const bool ended = morlen::decode_bytes(coder, next, nullptr, cursor, block + sizeof block);
    out.insert(out.end(), block, cursor);
    if (ended) {
      return out;
    }
  }
}

}  // namespace test_support
