// SPDX-License-Identifier: MIT
// The reference coder: the stream format written for clarity rather than speed, one call per
// decision, the arithmetic as the format reads. It is normative for the tests: the library's coder
// (src/lib/coder.hpp, the fast one) and everything built on it are tested against this one, by the
// tests, the fuzz targets and the command-line tests alike. A fault here shows as a disagreement
// with the library's coder and with the known streams in tests/coder_test.cpp.
//
// The two decision functions are also the speed benchmark's baseline (bench/plain_coder.hpp wraps
// them in the plain program one writes first), so they stay as plain as they read: state passed
// by reference, no checks, nothing tuned. Bounds are kept around them, by the encoder's buffer
// and the decoder's window below.
//
// MORLEN_REFERENCE_SLIP builds it with one deliberate mistake (see `slip`): the mutants that the
// conformance kit must reject (tests/conformance_mutant.cpp). Unset, there is none, and every
// `if constexpr` below compiles away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace reference {

enum class slip {
  none,
  adapt_shift_4,          // the counters move by >> 4, not >> 5
  update_rounded,         // the update rounds to nearest: (d + 16) >> 5
  split_product_first,    // mid = low + (range * p >> 12): the product before the shift
  split_of_range_plus_1,  // q = (range + 1) >> 12
  equal_takes_zero,       // the decoder takes a 1 only when code < mid
  one_takes_upper,        // a 1 takes the upper part of the interval, a 0 the lower
  counters_start_2047,    // the counters start at 2047
  counters_clamped,       // the counters are held within [32, 4064]
  end_flag_inverted,      // the end flag is 1 before each byte and 0 at the end
  end_flag_after_bits,    // the encoder codes a byte's end flag after its bits
  bits_lsb_first,         // a byte's bits from the least significant up
  tail_from_low,          // the tail byte is low's top byte
  tail_four_bytes,        // the end writes all four bytes of high
  one_shift_at_most,      // at most one byte leaves per decision (`if` for `while`)
  shift_by_range,         // bytes leave while high - low < 2^24, a carry coder's test
  pad_ones,               // the decoder reads FF bytes past the stream
  next1_129_is_251,       // a table-driven update wrong in one entry: 129 goes to 251 after a 1
  shift_at_threshold,     // bytes leave while (low ^ high) <= 2^24, one test too many
};
#ifdef MORLEN_REFERENCE_SLIP
inline constexpr slip SLIP = slip::MORLEN_REFERENCE_SLIP;
#else
inline constexpr slip SLIP = slip::none;
#endif

// mid = low + (range >> 12) * p, the last value of the part that a 1 takes.
inline uint32_t split_point(uint32_t low, uint32_t high, int32_t p) {
  const uint32_t range = high - low;
  if constexpr (SLIP == slip::split_product_first) {
    return low + static_cast<uint32_t>((uint64_t{range} * static_cast<uint32_t>(p)) >> 12);
  } else if constexpr (SLIP == slip::split_of_range_plus_1) {
    return low + static_cast<uint32_t>((uint64_t{range} + 1) >> 12) * static_cast<uint32_t>(p);
  }
  return low + (range >> 12) * static_cast<uint32_t>(p);
}

// `p` moves 1/32 of the way towards the bit.
inline void update(int32_t& p, int bit) {
  if constexpr (SLIP == slip::adapt_shift_4) {
    p += bit ? (4096 - p) >> 4 : -(p >> 4);
    return;
  } else if constexpr (SLIP == slip::update_rounded) {
    p += bit ? (4096 - p + 16) >> 5 : -((p + 16) >> 5);
    return;
  }
  [[maybe_unused]] const int32_t before = p;
  if (bit) {
    p += (4096 - p) >> 5;
  } else {
    p -= p >> 5;
  }
  if constexpr (SLIP == slip::counters_clamped) {
    p = p < 32 ? 32 : p > 4064 ? 4064 : p;
  } else if constexpr (SLIP == slip::next1_129_is_251) {
    p = bit && before == 129 ? 251 : p;
  }
}

// The normalisation test: do low and high agree on their top byte?
inline bool top_bytes_agree(uint32_t low, uint32_t high) {
  if constexpr (SLIP == slip::shift_by_range) {
    return high - low < 0x1000000;
  } else if constexpr (SLIP == slip::shift_at_threshold) {
    return (low ^ high) <= 0x1000000;
  }
  return (low ^ high) < 0x1000000;
}

// One decision of probability `p` (of a 1, in 4096ths): a 1 takes the lower part of the interval,
// [low, mid], a 0 the upper part, [mid + 1, high]; `p` moves towards the bit; then each top byte
// on which low and high agree leaves the coder (at most 4 per decision).
inline void encode_bit(uint32_t& low, uint32_t& high, int32_t& p, int bit, uint8_t*& out) {
  const uint32_t mid = split_point(low, high, p);
  if ((bit != 0) != (SLIP == slip::one_takes_upper)) {
    high = mid;
  } else {
    low = mid + 1;
  }
  update(p, bit);
  while (top_bytes_agree(low, high)) {
    *out++ = static_cast<uint8_t>(high >> 24);
    low <<= 8;
    high = (high << 8) | 0xFF;
    if constexpr (SLIP == slip::one_shift_at_most) {
      break;
    }
  }
}

// The same decision read back from `code`, the stream's next four bytes, with a byte of `in`
// taken for each byte the encoder emitted (at most 4).
inline int decode_bit(uint32_t& low, uint32_t& high, uint32_t& code, int32_t& p,
                      const uint8_t*& in) {
  const uint32_t mid = split_point(low, high, p);
  const bool lower = SLIP == slip::equal_takes_zero ? code < mid : code <= mid;
  const int bit = lower != (SLIP == slip::one_takes_upper) ? 1 : 0;
  if (lower) {
    high = mid;
  } else {
    low = mid + 1;
  }
  update(p, bit);
  while (top_bytes_agree(low, high)) {
    code = (code << 8) | *in++;
    low <<= 8;
    high = (high << 8) | 0xFF;
    if constexpr (SLIP == slip::one_shift_at_most) {
      break;
    }
  }
  return bit;
}

constexpr size_t MAX_BYTES_PER_DECISION = 4;

// What a decoder reads past the end of the stream.
constexpr uint8_t PAD = SLIP == slip::pad_ones ? 0xFF : 0;

// Context 0 holds the end flag; a byte's bits follow in contexts 1, then 2 * context + bit.
struct model {
  std::array<int32_t, 256> probabilities;
  model() { probabilities.fill(SLIP == slip::counters_start_2047 ? 2047 : 2048); }
};

struct encoder {
  model m;
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  std::vector<uint8_t> out;

  void encode_bit(int context, int bit) {
    uint8_t emitted[MAX_BYTES_PER_DECISION];
    uint8_t* cursor = emitted;
    reference::encode_bit(low, high, m.probabilities[context], bit, cursor);
    out.insert(out.end(), emitted, cursor);
  }
  void encode_byte(uint8_t byte) {
    const int more = SLIP == slip::end_flag_inverted ? 1 : 0;
    if constexpr (SLIP != slip::end_flag_after_bits) {
      encode_bit(0, more);
    }
    int context = 1;
    for (int k = 7; k >= 0; --k) {
      const int bit = (byte >> (SLIP == slip::bits_lsb_first ? 7 - k : k)) & 1;
      encode_bit(context, bit);
      context = 2 * context + bit;
    }
    if constexpr (SLIP == slip::end_flag_after_bits) {
      encode_bit(0, more);
    }
  }
  void finish() {
    encode_bit(0, SLIP == slip::end_flag_inverted ? 0 : 1);
    if constexpr (SLIP == slip::tail_four_bytes) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(high >> shift));
      }
      return;
    }
    out.push_back(static_cast<uint8_t>((SLIP == slip::tail_from_low ? low : high) >> 24));
  }
};

inline std::vector<uint8_t> compress(const std::vector<uint8_t>& input) {
  encoder e;
  for (const uint8_t byte : input) {
    e.encode_byte(byte);
  }
  e.finish();
  return e.out;
}

struct decoder {
  model m;
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint32_t code = 0;
  const std::vector<uint8_t>& stream;
  size_t position = 0;  // may run past the end: the stream reads as followed by zeros

  explicit decoder(const std::vector<uint8_t>& s) : stream(s) {
    for (int i = 0; i < 4; ++i) {
      code = (code << 8) | next_byte();
    }
  }
  uint8_t next_byte() {
    const uint8_t byte = position < stream.size() ? stream[position] : PAD;
    ++position;
    return byte;
  }
  int decode_bit(int context) {
    // The bytes the decision may take, copied (or the pad past the end), so that it cannot read
    // beyond the stream.
    uint8_t window[MAX_BYTES_PER_DECISION];
    for (size_t i = 0; i < MAX_BYTES_PER_DECISION; ++i) {
      window[i] = position + i < stream.size() ? stream[position + i] : PAD;
    }
    const uint8_t* cursor = window;
    const int bit = reference::decode_bit(low, high, code, m.probabilities[context], cursor);
    position += static_cast<size_t>(cursor - window);
    return bit;
  }
  std::optional<uint8_t> decode_byte() {
    const int end = SLIP == slip::end_flag_inverted ? 0 : 1;
    if (decode_bit(0) == end) {
      return std::nullopt;
    }
    int context = 1;
    for (int k = 0; k < 8; ++k) {
      context = 2 * context + decode_bit(context);
    }
    if constexpr (SLIP == slip::bits_lsb_first) {
      int reversed = 0;
      for (int k = 0; k < 8; ++k) {
        reversed |= ((context >> k) & 1) << (7 - k);
      }
      return static_cast<uint8_t>(reversed);
    }
    return static_cast<uint8_t>(context - 256);
  }
};

// Decodes a stream followed by zeros. Also reports how far past its start the decoder read.
inline std::vector<uint8_t> decompress(const std::vector<uint8_t>& stream,
                                       size_t* bytes_taken = nullptr) {
  decoder d(stream);
  std::vector<uint8_t> out;
  while (const std::optional<uint8_t> byte = d.decode_byte()) {
    out.push_back(*byte);
  }
  if (bytes_taken != nullptr) {
    *bytes_taken = d.position;
  }
  return out;
}

}  // namespace reference
