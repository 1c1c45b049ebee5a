// SPDX-License-Identifier: MIT
// Order-0 adaptive binary arithmetic coder: the bit model, the 32-bit coder and the stream format.
//
// What may surprise a reader:
// - The state is `low` and `range` = high - low rather than low and high: a decision's new range
//   then needs no subtraction first, which shortens the chain from one decision to the next. The
//   arithmetic is the same as with low and high, bit for bit.
// - There is no carry and no pending-byte count. A byte leaves the coder only once low and
//   high = low + range agree on it, and it is final then. The price is that the interval can
//   straddle a byte boundary while very narrow (r < 4096, so q = 0); the formulas below handle that
//   without a special case.
// - The range is shifted down before the multiply (`q = r >> 12`), never the product after it.
//   q * p <= 1048575 * 4065 < 2^32, so nothing overflows, and `low <= mid < high` always holds.
// - A 1 takes the lower part of the interval, [low, mid]; a 0 the upper part, [mid + 1, high].
// - The stream has no header, length or checksum. The decoder finds the end by decoding the end
//   flag 1 and needs three zero bytes after the stream; the decompression pass supplies them.
// - Nothing on the hot path branches on a coded bit: bits of real data are hard to predict, and
//   a mispredicted branch costs more than a whole decision. The exceptions are the loops' branchy
//   forms for very redundant data, where the branch is nearly always predicted right.
// - The loops test for room and input once per byte, never per decision: a decision emits or takes
//   at most 4 bytes, a byte (nine decisions) at most 36. Callers leave that much room.
#pragma once

#include <cstddef>
#include <cstdint>

// Each form of the decoder's select (see `decide`) has a namespace of its own, so that one program
// may hold both (the speed benchmark does) without one silently replacing the other.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(MORLEN_PORTABLE_CODER)
#define MORLEN_CODER_ASM 1
#define MORLEN_CODER_FORM asm_form
#else
#define MORLEN_CODER_ASM 0
#define MORLEN_CODER_FORM portable_form
#endif
#ifdef MORLEN_CODER_FORM_NAME  // the benchmark's builds that force one loop form (see below)
#undef MORLEN_CODER_FORM
#define MORLEN_CODER_FORM MORLEN_CODER_FORM_NAME
#endif

namespace morlen {
inline namespace MORLEN_CODER_FORM {

inline constexpr int PROB_BITS = 12;
inline constexpr int32_t PROB_ONE = 1 << PROB_BITS;  // 4096 stands for certainty
inline constexpr int32_t PROB_INIT = PROB_ONE / 2;
inline constexpr int ADAPT_SHIFT = 5;
inline constexpr int32_t PROB_MIN = 31;    // a run of 0s settles a counter here
inline constexpr int32_t PROB_MAX = 4065;  // a run of 1s settles a counter here
static_assert(PROB_MIN == (1 << 5) - 1);   // the settled forms multiply by shifts
inline constexpr uint32_t NORM_LIMIT = 1u << 24;
inline constexpr int MODEL_SIZE = 256;  // context 0: end flag; 1..255: bits of a byte
inline constexpr int MAX_BYTES_PER_DECISION = 4;
inline constexpr int MAX_BYTES_PER_SYMBOL = 9 * MAX_BYTES_PER_DECISION;

// The largest split offset, q * p, must fit in 32 bits.
static_assert(uint64_t{0xFFFFFFFFu >> PROB_BITS} * PROB_MAX < (uint64_t{1} << 32));

struct encoder_state {
  uint32_t low = 0;             // lowest value of the interval
  uint32_t range = 0xFFFFFFFF;  // high - low, so high = low + range; top bytes of low, high differ
  int32_t probabilities[MODEL_SIZE];  // P(next decision is 1) in 1/4096, 31..4065
  bool by_branch = false;  // which form of the loop codes the next stretch (see encode_bytes)
  bool settled = false;    // with by_branch: the form for counters settled at PROB_MIN
};

struct decoder_state {
  uint32_t low = 0;             // as in the encoder
  uint32_t range = 0xFFFFFFFF;  // as in the encoder
  uint32_t offset = 0;          // code - low, where code is the next four stream bytes; <= range
  int32_t probabilities[MODEL_SIZE];
  bool by_branch = false;  // which form of the loop decodes the next stretch (see decode_bytes)
  bool settled = false;    // with by_branch: the form for counters settled at PROB_MIN
};

template <class State>
inline void reset_model(State& state) {
  for (int32_t& p : state.probabilities) {
    p = PROB_INIT;
  }
}

// The normalisation test: do low and high = low + range agree on their top byte? Then it leaves
// the coder. That is rare (about once per byte or less), so the loop is laid out for not entering.
[[gnu::always_inline]] inline bool top_bytes_agree(uint32_t low, uint32_t range) {
  return __builtin_expect((low ^ (low + range)) < NORM_LIMIT, 0);
}

// Counter update. After a 1: p += (4096 - p) >> 5. After a 0: p -= p >> 5, which equals
// p += (31 - p) >> 5 with an arithmetic shift (floor((31 - p) / 32) == -floor(p / 32)). So both
// are one step towards a target, and only the target depends on the bit.
[[gnu::always_inline]] constexpr int32_t adapt(int32_t p, uint32_t bit) {
  const int32_t target = PROB_MIN + (PROB_ONE - PROB_MIN) * static_cast<int32_t>(bit);
  return p + ((target - p) >> ADAPT_SHIFT);
}

// The same update as a table: NEXT_COUNTER[2 * p + bit] = adapt(p, bit), 16 KiB; one load, off
// the chain, in place of five operations.
inline constexpr size_t NEXT_COUNTER_SIZE = size_t{2} * PROB_ONE;

struct next_counter_table {
  uint16_t next[NEXT_COUNTER_SIZE];
  constexpr next_counter_table() : next() {
    for (size_t slot = 0; slot < NEXT_COUNTER_SIZE; slot += 2) {
      const auto p = static_cast<int32_t>(slot / 2);
      next[slot] = static_cast<uint16_t>(p < PROB_MIN ? p : adapt(p, 0));
      next[slot + 1] = static_cast<uint16_t>(p > PROB_MAX ? p : adapt(p, 1));
    }
  }
};
inline constexpr next_counter_table NEXT_COUNTER{};

[[gnu::always_inline]] inline int32_t next_counter(int32_t p, uint32_t bit) {
  return NEXT_COUNTER.next[2 * static_cast<uint32_t>(p) + bit];
}

// One decision in the encoder. With r = range, q = r >> 12 and mid = low + q*p:
//   a 1 keeps [low, mid]:          low' = low,           r' = q*p
//   a 0 keeps [mid + 1, low + r]:  low' = low + q*p + 1, r' = r - 1 - q*p
// Both r' are A + q*s with A = 0, s = p or A = r - 1, s = -p; A and s are ready before q, so the
// chain from one decision to the next is only shift, multiply, add. The bit is known in advance,
// so the selects are masks (zero_mask is all ones for a 0), which no compiler turns into branches.
// `settled` (with by_branch): most counters have settled at PROB_MIN (see encode_bytes).
template <bool by_branch = false, bool settled = false>
[[gnu::always_inline]] inline void encode_decision(uint32_t& low, uint32_t& range, int32_t& p,
                                                   uint32_t bit, uint8_t*& out) {
  bool stays = false;
  if constexpr (by_branch) {
    // Predicted nearly every time on very redundant data: a decision is the split and one update.
    const uint32_t q = range >> PROB_BITS;
    if (bit) {
      range = q * static_cast<uint32_t>(p);
    } else if (settled && p == PROB_MIN) {
      // q * 31 = (q << 5) - q: r' is three steps after the range, where the multiply takes five.
      low += (q << 5) - q + 1;
      range = (range - 1 + q) - (q << 5);
      // A 0 leaves a counter at PROB_MIN where it is: no update to load and store.
      stays = true;
    } else {
      const uint32_t split = q * static_cast<uint32_t>(p);
      low += split + 1;
      range -= split + 1;
    }
  } else {
    const uint32_t zero_mask = bit - 1;
    const auto up = static_cast<uint32_t>(p);
    const uint32_t s = (up ^ zero_mask) - zero_mask;  // p or -p
    const uint32_t new_range = ((range - 1) & zero_mask) + (range >> PROB_BITS) * s;
    low += (range - new_range) & zero_mask;  // range - r' = q*p + 1 after a 0
    range = new_range;
  }
  if (!stays) {
    p = next_counter(p, bit);
  }
  while (top_bytes_agree(low, range)) {
    *out++ = static_cast<uint8_t>(low >> 24);
    low <<= 8;
    range = (range << 8) | 0xFF;  // high' = high << 8 | 0xFF, low' = low << 8
  }
}

// The bit-dependent part of one decision in the decoder. The bit is 1 when code <= mid, that is
// offset <= split with split = q*p; then the interval keeps [low, low + split]. After a 0, low
// rises by split + 1, and offset and range drop by as much. `p` becomes `if_one` or `if_zero`,
// the counter of the next decision, loaded before the bit was known.
// Every select must be a conditional move (the bit is hard to predict) on the flags of one compare;
// how each form gets that from its compiler is in docs/speed.md.
[[gnu::always_inline]] inline uint64_t decide(uint32_t split, uint32_t& low, uint32_t& range,
                                              uint32_t& offset, uint32_t& p, uint32_t if_one,
                                              uint32_t if_zero) {
  uint32_t next_low = low + 1 + split;
  uint32_t next_range = range - 1 - split;
  uint32_t next_offset = offset - 1 - split;
  uint32_t next_p = if_zero;
// MORLEN_PORTABLE_CODER selects the plain C++ form below, which the ASan + UBSan run tests.
#if MORLEN_CODER_ASM
  uint64_t bit;  // NOLINT(cppcoreguidelines-init-variables): 64 bits, for the context's address
  // Low and offset move by the same step, split + 1 or 0: one select for both.
  uint32_t step = split + 1;
  const uint32_t zero = 0;
  asm("xor %k[bit], %k[bit]\n\t"
      "cmp %[offset], %[split]\n\t"  // carry clear: offset <= split, the bit is 1
      "cmovae %[zero], %[step]\n\t"
      "cmovae %[split], %[next_range]\n\t"
      "cmovae %[if_one], %[next_p]\n\t"
      "setae %b[bit]"
      : [step] "+&r"(step), [next_range] "+&r"(next_range), [next_p] "+&r"(next_p), [bit] "=&q"(bit)
      : [split] "r"(split), [zero] "r"(zero), [offset] "r"(offset), [if_one] "r"(if_one)
      : "cc");
  next_low = low + step;
  next_offset = offset - step;
#elif defined(__wasm__)
  // WebAssembly: masks of one borrow, no selects (docs/speed.md). zero_mask is the borrow of
  // split - offset: all ones when offset > split, the bit 0.
  const auto zero_mask = static_cast<uint32_t>((uint64_t{split} - offset) >> 32);
  const uint32_t step = (split + 1) & zero_mask;
  next_low = low + step;
  next_offset = offset - step;
  next_range = split + ((range - 1 - split - split) & zero_mask);  // range - 1 - split after a 0
  next_p = if_one ^ ((if_one ^ if_zero) & zero_mask);
  const uint64_t bit = (zero_mask & 1) ^ 1;
#elif defined(__clang__)
  // offset <= split, written against split + 1 (which never wraps: split <= 1048575 * 4065).
  const bool one = __builtin_unpredictable(offset < split + 1);
  next_low = one ? low : next_low;
  next_range = one ? split : next_range;
  next_offset = one ? offset : next_offset;
  next_p = one ? if_one : if_zero;
  const uint64_t bit = one;
#else
  // The range and the counter each on a condition of its own (split + 1 never wraps); the step
  // of low and offset is a mask, the borrow of split - offset: all ones when the bit is 0.
  const bool one = offset < split + 1;
  const bool zero = split < offset;
  const auto zero_mask = static_cast<uint32_t>((uint64_t{split} - offset) >> 32);
  const uint32_t step = (split + 1) & zero_mask;
  next_low = low + step;
  next_offset = offset - step;
  next_range = one ? split : next_range;
  next_p = zero ? if_zero : if_one;
  const uint64_t bit = one;
#endif
  low = next_low;
  range = next_range;
  offset = next_offset;
  p = next_p;
  return bit;
}

// The same with a branch. On very redundant data the likely bit comes nearly every time, the
// branch predicts it, and the decision is shorter by the selects and by a step of the chain.
// `rest` is the range after a 0, range - 1 - split.
[[gnu::always_inline]] inline uint64_t decide_by_branch(uint32_t split, uint32_t rest,
                                                        uint32_t& low, uint32_t& range,
                                                        uint32_t& offset, uint32_t& p,
                                                        uint32_t if_one, uint32_t if_zero) {
  if (offset <= split) {
    range = split;
    p = if_one;
    return 1;
  }
  low += split + 1;
  range = rest;
  offset -= split + 1;
  p = if_zero;
  return 0;
}

// One decision in the decoder, with offset = code - low: decides the bit, then takes a stream
// byte into the offset at each normalisation shift. `settled`: p is nearly always PROB_MIN, and
// q * 31 = (q << 5) - q; the test of p is a branch, predicted only where that holds.
template <bool by_branch, bool settled = false>
[[gnu::always_inline]] inline uint64_t decode_decision(uint32_t& low, uint32_t& range,
                                                       uint32_t& offset, uint32_t& p,
                                                       uint32_t if_one, uint32_t if_zero,
                                                       const uint8_t*& in) {
  const uint32_t q = range >> PROB_BITS;
  uint32_t split;  // NOLINT(cppcoreguidelines-init-variables): mid - low = q*p
  uint32_t rest;   // NOLINT(cppcoreguidelines-init-variables): range - 1 - split
  if (settled && __builtin_expect(p == PROB_MIN, 1)) {
    split = (q << 5) - q;
    rest = (range - 1 + q) - (q << 5);
  } else {
    split = q * p;
    rest = range - 1 - split;
  }
  const uint64_t bit = by_branch
                           ? decide_by_branch(split, rest, low, range, offset, p, if_one, if_zero)
                           : decide(split, low, range, offset, p, if_one, if_zero);
  // No instruction: a use of the cursor on the hot path, so that it stays in a register.
  asm("" : : "r"(in));
  while (top_bytes_agree(low, range)) {
    offset = (offset << 8) | *in++;  // code' = code << 8 | byte, low' = low << 8
    low <<= 8;
    range = (range << 8) | 0xFF;
  }
  return bit;
}

// Loads the counters of both children of a context, base[2 * bit] and base[2 * bit + 1], where
// base = probabilities + 4 * parent is known a decision before the bit: the loads wait for the
// bit alone, not for an add after it.
[[gnu::always_inline]] inline void load_children(const int32_t* probabilities, const int32_t* base,
                                                 uint64_t bit, uint32_t& if_zero,
                                                 uint32_t& if_one) {
#if MORLEN_CODER_ASM
  // Each load with its own addressing mode: no add between the bit and the loads.
  asm("movl (%[base],%[bit],8), %[zero]\n\t"
      "movl 4(%[base],%[bit],8), %[one]"
      : [zero] "=&r"(if_zero), [one] "=r"(if_one)
      : [base] "r"(base), [bit] "r"(bit),
        "m"(*reinterpret_cast<const int32_t(*)[MODEL_SIZE]>(probabilities)));
#else
  (void)probabilities;
  if_zero = static_cast<uint32_t>(base[2 * bit]);
  if_one = static_cast<uint32_t>(base[2 * bit + 1]);
#endif
}

// The encoding loop, with branch-free decisions or with branches (see encode_bytes). Stops after
// a whole byte once `out` has reached `out_mark`.
template <bool by_branch, bool settled>
inline const uint8_t* encode_run(encoder_state& state, const uint8_t* in, const uint8_t* in_end,
                                 uint8_t*& out, const uint8_t* out_mark) {
  uint32_t low = state.low;
  uint32_t range = state.range;
  int32_t end_flag = state.probabilities[0];
  uint8_t* o = out;
  int32_t* const probs = state.probabilities;
  while (in != in_end) {
    // With the 1 above bit 7, byte >> (k + 1) is bit k's context, known at once for every bit
    // rather than each from the one before.
    const uint32_t byte = *in++ | 256u;
    encode_decision<by_branch, settled>(low, range, end_flag, 0, o);
#pragma GCC unroll 8
    for (int k = 7; k >= 0; --k) {
      encode_decision<by_branch, settled>(low, range, probs[byte >> (k + 1)], (byte >> k) & 1, o);
    }
    if (o >= out_mark) [[unlikely]] {
      break;
    }
  }
  state.low = low;
  state.range = range;
  state.probabilities[0] = end_flag;
  out = o;
  return in;
}

// The encoder's form is chosen like the decoder's (see decode_bytes), for ENCODE_STRETCH input
// bytes at a time, from the stream bytes that the last stretch made per input byte (in 1/256).
// Branches pay only on very redundant data, where they predict the bit nearly every time; the
// lines come from both forms forced (docs/speed.md).
inline constexpr ptrdiff_t ENCODE_STRETCH = 8192;
#ifdef MORLEN_ENCODE_BRANCHES_BELOW  // the benchmark's way to force one form (0 or 1024)
inline constexpr ptrdiff_t ENCODE_BRANCHES_BELOW = MORLEN_ENCODE_BRANCHES_BELOW;
#else
inline constexpr ptrdiff_t ENCODE_BRANCHES_BELOW = 32;  // a ratio of 0.125
#endif
// Below this, nearly every counter has settled and stays there, so the settled form's test of p
// predicts.
inline constexpr ptrdiff_t ENCODE_SETTLED_BELOW = 8;  // a ratio of 0.03125
inline constexpr ptrdiff_t ENCODE_CHOICE_MIN = 1024;  // fewer input bytes say too little

// Codes the bytes from `in` to `in_end` (the end flag 0, then bits 7..0 of each), appending the
// finished stream bytes at `out`. Stops early, after a whole byte, once `out` has reached
// `out_mark`; the caller must leave MAX_BYTES_PER_SYMBOL bytes of room behind `out_mark`.
// Returns the first byte not coded.
inline const uint8_t* encode_bytes(encoder_state& state, const uint8_t* in, const uint8_t* in_end,
                                   uint8_t*& out, const uint8_t* out_mark) {
  while (in != in_end) {
    const uint8_t* const stretch_end = in_end - in > ENCODE_STRETCH ? in + ENCODE_STRETCH : in_end;
    const uint8_t* const stretch_in = in;
    const uint8_t* const stretch_out = out;
    if (!state.by_branch) {
      in = encode_run<false, false>(state, in, stretch_end, out, out_mark);
    } else if (state.settled) {
      in = encode_run<true, true>(state, in, stretch_end, out, out_mark);
    } else {
      in = encode_run<true, false>(state, in, stretch_end, out, out_mark);
    }
    // Also after a run that the output's mark cut short: the compression pass stops the coder
    // every 4096 stream bytes, which on data that does not compress comes before a whole stretch.
    if (in - stretch_in >= ENCODE_CHOICE_MIN) {
      const ptrdiff_t per_256 = (out - stretch_out) * 256;
      state.by_branch = per_256 < (in - stretch_in) * ENCODE_BRANCHES_BELOW;
      state.settled = per_256 < (in - stretch_in) * ENCODE_SETTLED_BELOW;
    }
    if (in != stretch_end || out >= out_mark) {
      break;
    }
  }
  return in;
}

// Codes the final end flag 1 and the tail byte: the top byte of high, which lies above the top
// byte of low, so that the stream followed by zeros decodes inside the last interval.
// Appends 1 to 5 bytes.
inline void encoder_finish(encoder_state& state, uint8_t*& out) {
  encode_decision<false>(state.low, state.range, state.probabilities[0], 1, out);
  *out++ = static_cast<uint8_t>((state.low + state.range) >> 24);
}

// Loads code from the first four stream bytes, most significant first.
inline void decoder_start(decoder_state& state, const uint8_t*& in) {
  state.offset = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
  in += 4;
}

// The decoding loop, with branch-free decisions or with branches, settled or not (see
// decode_bytes). Decodes until `out` reaches `out_end` or the end flag decodes as 1:
// decode_bytes bounds `out_end` by what the input allows, so that the loop tests one thing per
// byte.
// Not inlined, so that each form gets a register allocation of its own.
template <bool by_branch, bool settled = false>
[[gnu::noinline]] inline bool decode_run(decoder_state& state, const uint8_t*& in, uint8_t*& out,
                                         const uint8_t* out_end) {
  uint32_t low = state.low;
  uint32_t range = state.range;
  uint32_t offset = state.offset;
  // The two counters that every byte uses, the end flag's and bit 7's, stay in registers: a
  // byte's first loads would otherwise have fixed addresses and run ahead of the previous byte's
  // stores to them.
  int32_t end_flag = state.probabilities[0];
  int32_t top_bit = state.probabilities[1];
  const uint8_t* i = in;
  uint8_t* o = out;
  int32_t* const probs = state.probabilities;
  bool ended = false;
  while (o != out_end) {
    uint32_t p = static_cast<uint32_t>(end_flag);
    const auto first = static_cast<uint32_t>(top_bit);
    // The end flag is 0 before every byte: a branch on it is predicted right every time but the
    // last, and its counter has settled at PROB_MIN after some hundred bytes.
    const uint64_t end_bit = decode_decision<true, true>(low, range, offset, p, first, first, i);
    end_flag = next_counter(end_flag, static_cast<uint32_t>(end_bit));
    if (end_bit) [[unlikely]] {
      ended = true;
      break;
    }
    // Both children of a context are loaded before its bit is decoded, so that the next counter
    // waits for no load after the bit (see load_children).
    const uint64_t bit7 = decode_decision<by_branch, settled>(
        low, range, offset, p, static_cast<uint32_t>(probs[3]), static_cast<uint32_t>(probs[2]), i);
    top_bit = next_counter(top_bit, static_cast<uint32_t>(bit7));
    uint64_t context = 2 + bit7;
    const int32_t* base = probs + 4;  // the children of context are base[2 * bit7 + 0, 1]
    uint64_t base_bit = bit7;
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) {
      uint32_t if_zero;  // NOLINT(cppcoreguidelines-init-variables): set by load_children
      uint32_t if_one;   // NOLINT(cppcoreguidelines-init-variables)
      load_children(probs, base, base_bit, if_zero, if_one);
      const auto old_p = static_cast<int32_t>(p);
      const uint64_t bit =
          decode_decision<by_branch, settled>(low, range, offset, p, if_one, if_zero, i);
      probs[context] = next_counter(old_p, static_cast<uint32_t>(bit));
      base = probs + 4 * context;
      base_bit = bit;
      context = 2 * context + bit;
    }
    const auto old_p = static_cast<int32_t>(p);
    const uint64_t last_bit = decode_decision<by_branch, settled>(low, range, offset, p, p, p, i);
    probs[context] = next_counter(old_p, static_cast<uint32_t>(last_bit));
    context = 2 * context + last_bit;
    *o++ = static_cast<uint8_t>(context);  // context - 256: the eight bits decoded
  }
  state.low = low;
  state.range = range;
  state.offset = offset;
  state.probabilities[0] = end_flag;
  state.probabilities[1] = top_bit;
  in = i;
  out = o;
  return ended;
}

// The loop's form is chosen for a stretch of DECODE_STRETCH decoded bytes at a time, from the
// stream bytes that the last stretch took per decoded byte (in 1/256). The branchy form wins only
// where nearly every bit is the likely one: a mispredict costs more than the selects it spares.
// The line depends on the core; it comes from both forms forced (docs/speed.md), and serves both
// forms of the select.
inline constexpr ptrdiff_t DECODE_STRETCH = 8192;
#ifdef MORLEN_DECODE_BRANCHES_BELOW  // the benchmark's way to force one form (0 or 1024)
inline constexpr ptrdiff_t BRANCHES_BELOW = MORLEN_DECODE_BRANCHES_BELOW;
#else
inline constexpr ptrdiff_t BRANCHES_BELOW = 80;         // a ratio of 0.3125
#endif
// Below this, with branches, nearly every counter has settled: as ENCODE_SETTLED_BELOW.
inline constexpr ptrdiff_t DECODE_SETTLED_BELOW = 8;  // a ratio of 0.03125

// Decodes bytes into `out` until one of: the block is full (`out` reached `out_end`), the read
// position has reached `refill_mark` after a byte, or the end flag decodes as 1 (then returns
// true). At least MAX_BYTES_PER_SYMBOL readable bytes must follow every position before
// `refill_mark`, and zero bytes must follow the data. A null `refill_mark` says that the whole
// stream is in memory, followed by enough zeros, and no refill is ever due.
// Stretch by stretch, it picks the loop's form by how well the last stretch compressed: where
// bits are hard to predict, branch-free decisions win; where nearly every bit is the likely one,
// predicted branches do, and where nearly every counter has settled, the settled form.
inline bool decode_bytes(decoder_state& state, const uint8_t*& in, const uint8_t* refill_mark,
                         uint8_t*& out, const uint8_t* out_end) {
  // How many bytes may be decoded before the read position must be tested again (0: a refill is
  // due): each takes at most MAX_BYTES_PER_SYMBOL stream bytes, so this many all start before
  // the mark. Tested again before every run, also at a stretch's end. Pointers are compared
  // only within the caller's buffer: the null mark is tested for equality first.
  const auto input_allows = [&]() -> ptrdiff_t {
    if (refill_mark == nullptr) {
      return PTRDIFF_MAX;
    }
    if (in < refill_mark) {
      return (refill_mark - in - 1) / MAX_BYTES_PER_SYMBOL + 1;
    }
    return 0;
  };
  ptrdiff_t allowed = input_allows();
  allowed = allowed == 0 ? 1 : allowed;  // the position is tested after a byte, not before
  for (;;) {
    const uint8_t* const stretch_in = in;
    uint8_t* const stretch_out = out;
    const uint8_t* const stretch_end =
        out_end - out > DECODE_STRETCH ? out + DECODE_STRETCH : out_end;
    for (;;) {
      const uint8_t* const run_end = stretch_end - out > allowed ? out + allowed : stretch_end;
      const bool ended = !state.by_branch ? decode_run<false>(state, in, out, run_end)
                         : state.settled  ? decode_run<true, true>(state, in, out, run_end)
                                          : decode_run<true>(state, in, out, run_end);
      if (ended) {
        return true;
      }
      allowed = input_allows();
      if (out == stretch_end) {
        break;
      }
      if (allowed == 0) {
        return false;
      }
    }
    state.by_branch = (in - stretch_in) * 256 < (out - stretch_out) * BRANCHES_BELOW;
    state.settled = (in - stretch_in) * 256 < (out - stretch_out) * DECODE_SETTLED_BELOW;
    if (out == out_end || allowed == 0) {
      return false;
    }
  }
}

}  // namespace MORLEN_CODER_FORM
}  // namespace morlen
