// SPDX-License-Identifier: MIT
#include "coder_runs.hpp"

#include <stdexcept>

#include "lib/coder.hpp"

namespace bench_runs::MORLEN_CODER_FORM {
namespace {

// The whole stream in memory, no refill. Headers of earlier revisions, which `REV=`
// builds of the benchmark measure, also took the end of the input (null here).
template <class State>
bool decode_whole(State& coder, const uint8_t*& next, uint8_t*& cursor, const uint8_t* end) {
  if constexpr (requires { morlen::decode_bytes(coder, next, nullptr, cursor, end); }) {
    return morlen::decode_bytes(coder, next, nullptr, cursor, end);
  } else {
    return morlen::decode_bytes(coder, next, nullptr, nullptr, cursor, end);
  }
}

}  // namespace

void compress(const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
  out.resize(input.size() + input.size() / 8 + 4096);
  morlen::encoder_state coder;
  morlen::reset_model(coder);
  uint8_t* cursor = out.data();
  const uint8_t* const mark = out.data() + out.size() - morlen::MAX_BYTES_PER_SYMBOL;
  if (morlen::encode_bytes(coder, input.data(), input.data() + input.size(), cursor, mark) !=
      input.data() + input.size()) {
    throw std::length_error("stream longer than the buffer");
  }
  morlen::encoder_finish(coder, cursor);
  out.resize(cursor - out.data());
}

void decompress(const uint8_t* stream, size_t size, std::vector<uint8_t>& out) {
  morlen::decoder_state coder;
  morlen::reset_model(coder);
  const uint8_t* next = stream;
  morlen::decoder_start(coder, next);
  uint8_t* cursor = out.data();
  uint8_t* const end = out.data() + out.size();
  // No refill: the whole stream is in memory, so the read position never needs one.
  if (!decode_whole(coder, next, cursor, end)) {
    throw std::length_error("output longer than the buffer");
  }
  out.resize(cursor - out.data());
  (void)size;
}

}  // namespace bench_runs::MORLEN_CODER_FORM
