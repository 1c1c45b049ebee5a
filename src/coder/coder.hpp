// Order-0 adaptive binary arithmetic coder: the bit model, the 32-bit coder and the stream format.
//
// What may surprise a reader:
// - There is no carry and no pending-byte count. A byte leaves the coder only once `low` and
//   `high` agree on it, and it is final then. The price is that the interval can straddle a byte
//   boundary while very narrow (r < 4096, so q = 0); the formulas below handle that without a
//   special case.
// - The range is shifted down before the multiply (`q = r >> 12`), never the product after it.
//   q * p <= 1048575 * 4065 < 2^32, so nothing overflows, and `low <= mid < high` always holds.
// - A 1 takes the lower part of the interval, [low, mid]; a 0 the upper part, [mid + 1, high].
// - The stream has no header, length or checksum. The decoder finds the end by decoding the end
//   flag 1 and needs three zero bytes after the stream; the decompression pass supplies them.
// - The loops test for room and input once per byte, never per decision: a decision emits or takes
//   at most 4 bytes, a byte (nine decisions) at most 36. Callers leave that much room.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morlen {

inline constexpr int PROB_BITS = 12;
inline constexpr int32_t PROB_ONE = 1 << PROB_BITS;  // 4096 stands for certainty
inline constexpr int32_t PROB_INIT = PROB_ONE / 2;
inline constexpr int ADAPT_SHIFT = 5;
inline constexpr int32_t PROB_MIN = 31;    // a run of 0s settles a counter here
inline constexpr int32_t PROB_MAX = 4065;  // a run of 1s settles a counter here
inline constexpr uint32_t NORM_LIMIT = 1u << 24;
inline constexpr int MODEL_SIZE = 256;  // context 0: end flag; 1..255: bits of a byte
inline constexpr int MAX_BYTES_PER_DECISION = 4;
inline constexpr int MAX_BYTES_PER_SYMBOL = 9 * MAX_BYTES_PER_DECISION;

// The largest split offset, q * p, must fit in 32 bits.
static_assert(uint64_t{0xFFFFFFFFu >> PROB_BITS} * PROB_MAX < (uint64_t{1} << 32));

struct encoder_state {
  uint32_t low = 0;             // lowest value of the interval
  uint32_t high = 0xFFFFFFFF;   // highest value, inclusive; (low ^ high) >= NORM_LIMIT
  int32_t probabilities[MODEL_SIZE];  // P(next decision is 1) in 1/4096, 31..4065
};

struct decoder_state {
  uint32_t low = 0;            // as in the encoder
  uint32_t high = 0xFFFFFFFF;  // as in the encoder
  uint32_t code = 0;           // next four stream bytes, low <= code <= high
  int32_t probabilities[MODEL_SIZE];
};

template <class State>
inline void reset_model(State& state) {
  for (int32_t& p : state.probabilities) {
    p = PROB_INIT;
  }
}

// One decision, shared by encoder and decoder from here on.

// Branch-free counter update. After a 1: p += (4096 - p) >> 5. After a 0: p -= p >> 5, which equals
// p += (31 - p) >> 5 with an arithmetic shift (floor((31 - p) / 32) == -floor(p / 32)). Both
// cases become one add towards a target, so nothing branches on the bit.
[[gnu::always_inline]] inline int32_t adapt(int32_t p, uint32_t bit) {
  const int32_t target = bit ? PROB_ONE : PROB_MIN;
  return p + ((target - p) >> ADAPT_SHIFT);
}

[[gnu::always_inline]] inline void encode_decision(uint32_t& low, uint32_t& high, int32_t& p,
                                                   uint32_t bit, uint8_t*& out) {
  const uint32_t mid = low + ((high - low) >> PROB_BITS) * static_cast<uint32_t>(p);  // low + q*p
  if (bit) {
    high = mid;
  } else {
    low = mid + 1;
  }
  p = adapt(p, bit);
  while ((low ^ high) < NORM_LIMIT) [[unlikely]] {
    *out++ = static_cast<uint8_t>(high >> 24);
    low <<= 8;
    high = (high << 8) | 0xFF;
  }
}

[[gnu::always_inline]] inline uint32_t decode_decision(uint32_t& low, uint32_t& high,
                                                       uint32_t& code, int32_t& p,
                                                       const uint8_t*& in) {
  const uint32_t mid = low + ((high - low) >> PROB_BITS) * static_cast<uint32_t>(p);  // low + q*p
  const uint32_t bit = code <= mid;
  if (bit) {
    high = mid;
  } else {
    low = mid + 1;
  }
  p = adapt(p, bit);
  while ((low ^ high) < NORM_LIMIT) [[unlikely]] {
    code = (code << 8) | *in++;
    low <<= 8;
    high = (high << 8) | 0xFF;
  }
  return bit;
}

// Codes the bytes from `in` to `in_end` (the end flag 0, then bits 7..0 of each), appending the
// finished stream bytes at `out`. Stops early, after a whole byte, once `out` has reached
// `out_mark`; the caller must leave MAX_BYTES_PER_SYMBOL bytes of room behind `out_mark`.
// Returns the first byte not coded.
inline const uint8_t* encode_bytes(encoder_state& state, const uint8_t* in, const uint8_t* in_end,
                                   uint8_t*& out, const uint8_t* out_mark) {
  uint32_t low = state.low;
  uint32_t high = state.high;
  uint8_t* o = out;
  int32_t* const probs = state.probabilities;
  while (in != in_end) {
    const uint32_t byte = *in++;
    encode_decision(low, high, probs[0], 0, o);
    uint32_t context = 1;
#pragma GCC unroll 8
    for (int k = 7; k >= 0; --k) {
      const uint32_t bit = (byte >> k) & 1;
      encode_decision(low, high, probs[context], bit, o);
      context = 2 * context + bit;
    }
    if (o >= out_mark) [[unlikely]] {
      break;
    }
  }
  state.low = low;
  state.high = high;
  out = o;
  return in;
}

// Codes the final end flag 1 and the tail byte: the top byte of `high`, which lies above the top
// byte of `low`, so that the stream followed by zeros decodes inside the last interval.
// Appends 1 to 5 bytes.
inline void encoder_finish(encoder_state& state, uint8_t*& out) {
  encode_decision(state.low, state.high, state.probabilities[0], 1, out);
  *out++ = static_cast<uint8_t>(state.high >> 24);
}

// Loads `code` from the first four stream bytes, most significant first.
inline void decoder_start(decoder_state& state, const uint8_t*& in) {
  state.code = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
  in += 4;
}

// Decodes bytes into `out` until one of: the block is full (`out` reached `out_end`), the read
// position lies in [refill_mark, fill_end) after a byte, or the end flag decodes as 1 (then
// returns true). At least MAX_BYTES_PER_SYMBOL readable bytes must follow every position before
// `refill_mark`, and zero bytes must follow the data.
inline bool decode_bytes(decoder_state& state, const uint8_t*& in, const uint8_t* refill_mark,
                         const uint8_t* fill_end, uint8_t*& out, const uint8_t* out_end) {
  uint32_t low = state.low;
  uint32_t high = state.high;
  uint32_t code = state.code;
  const uint8_t* i = in;
  uint8_t* o = out;
  int32_t* const probs = state.probabilities;
  bool ended = false;
  while (o != out_end) {
    if (decode_decision(low, high, code, probs[0], i)) [[unlikely]] {
      ended = true;
      break;
    }
    uint32_t context = 1;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      context = 2 * context + decode_decision(low, high, code, probs[context], i);
    }
    *o++ = static_cast<uint8_t>(context);  // context - 256: the eight bits decoded
    if (i >= refill_mark && i < fill_end) [[unlikely]] {
      break;
    }
  }
  state.low = low;
  state.high = high;
  state.code = code;
  in = i;
  out = o;
  return ended;
}

}  // namespace morlen
