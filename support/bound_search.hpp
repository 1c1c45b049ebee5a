// SPDX-License-Identifier: MIT
// Searches for inputs whose streams are longest, on the encoder's arithmetic (as in
// reference_coder.hpp) with a byte count for the output, so that a search can copy and try
// states cheaply. The inputs that cost most narrow the interval around a byte boundary without
// letting a byte leave (it "straddles"), each bit against the model where both sides keep it
// straddling, and then take the branch that empties the interval (q = 0, a 1), which costs up to
// 12 bits at once. tests/compress_bound_test.cpp and scripts/worst_inputs.cpp use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bound_search {

struct search_coder {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint64_t emitted = 0;
  int32_t p[256];
  search_coder() { std::fill(std::begin(p), std::end(p), 2048); }

  uint32_t split(int context) const {
    return ((high - low) >> 12) * static_cast<uint32_t>(p[context]);
  }
  static bool byte_leaves(uint32_t lo, uint32_t hi) { return (lo ^ hi) < 0x1000000u; }
  bool one_keeps_straddling(int context) const { return !byte_leaves(low, low + split(context)); }
  bool zero_keeps_straddling(int context) const {
    return !byte_leaves(low + split(context) + 1, high);
  }
  void code(int context, int bit) {
    const uint32_t mid = low + split(context);
    if (bit) {
      high = mid;
    } else {
      low = mid + 1;
    }
    int32_t& q = p[context];
    q = bit ? q + ((4096 - q) >> 5) : q - (q >> 5);
    while (byte_leaves(low, high)) {
      ++emitted;
      low <<= 8;
      high = (high << 8) | 0xFF;
    }
  }
  void code_byte(uint8_t byte) {
    code(0, 0);
    int context = 1;
    for (int k = 7; k >= 0; --k) {
      const int bit = (byte >> k) & 1;
      code(context, bit);
      context = 2 * context + bit;
    }
  }
  // The bits coded so far, as stream bits: bytes out plus what the interval has narrowed.
  double bits() const {
    return 8.0 * static_cast<double>(emitted) + 32 - std::log2(static_cast<double>(high - low) + 1);
  }
};

struct tactic {
  uint32_t greedy_below_q;  // q under which a straddling 1 is taken even when it is likely
  uint32_t random_one_in;   // a random bit once in this many decisions (0: never)
};

// Codes one byte, choosing each bit by the tactic; returns the byte.
inline uint8_t adversarial_byte(search_coder& c, const tactic& t, std::mt19937_64& random) {
  c.code(0, 0);
  int context = 1;
  for (int k = 7; k >= 0; --k) {
    const uint32_t q = (c.high - c.low) >> 12;
    const int unlikely = c.p[context] < 2048 ? 1 : 0;
    int bit = unlikely;
    if (q == 0) {
      bit = 1;  // empties the interval: costs log2(range + 1) bits
    } else {
      const bool one = c.one_keeps_straddling(context);
      const bool zero = c.zero_keeps_straddling(context);
      if (one && (!zero || q < t.greedy_below_q)) {
        bit = 1;
      } else if (zero && !one) {
        bit = 0;
      }
    }
    if (t.random_one_in != 0 && random() % t.random_one_in == 0) {
      bit = static_cast<int>(random() & 1);
    }
    c.code(context, bit);
    context = 2 * context + bit;
  }
  return static_cast<uint8_t>(context);
}

// The bits coded after `bytes` more bytes of the plain tactic (greedy below q = 1, no noise).
inline double roll_out(search_coder c, int bytes) {
  std::mt19937_64 unused;
  for (int i = 0; i < bytes; ++i) {
    adversarial_byte(c, tactic{1, 0}, unused);
  }
  return c.bits();
}

// A beam search over whole bytes with roll-outs: each state of the beam tries all 256 bytes, and
// each result is judged by where the plain tactic takes it afterwards (roll-outs of `depth`,
// 2 * depth and depth - 1 bytes, summed), not by the bits coded so far; the `width` best go on.
// Deterministic. The worst inputs found come from it (scripts/worst_inputs.cpp).
inline std::vector<uint8_t> roll_out_beam_search(size_t length, size_t width, int depth) {
  struct state {
    search_coder coder;
    size_t last;  // the node of its last byte; 0 for none
  };
  struct node {
    size_t parent;
    uint8_t byte;
  };
  struct scored {
    double score;  // computed once (x87's wider registers could round a recomputation apart)
    size_t from;
    uint8_t byte;
  };
  std::vector<node> nodes{{0, 0}};
  std::vector<state> beam{{search_coder{}, 0}};
  std::vector<scored> next;
  for (size_t i = 0; i < length; ++i) {
    next.clear();
    for (size_t from = 0; from < beam.size(); ++from) {
      for (int byte = 0; byte < 256; ++byte) {
        search_coder c = beam[from].coder;
        c.code_byte(static_cast<uint8_t>(byte));
        const double score = roll_out(c, depth) + roll_out(c, 2 * depth) + roll_out(c, depth - 1);
        next.push_back({score, from, static_cast<uint8_t>(byte)});
      }
    }
    const size_t kept = std::min(width, next.size());
    std::partial_sort(
        next.begin(), next.begin() + static_cast<std::ptrdiff_t>(kept), next.end(),
        [](const scored& a, const scored& b) {
          return a.score > b.score ||
                 (a.score == b.score && (a.from < b.from || (a.from == b.from && a.byte < b.byte)));
        });
    std::vector<state> following;
    for (size_t k = 0; k < kept; ++k) {
      state s = beam[next[k].from];
      s.coder.code_byte(next[k].byte);
      nodes.push_back({beam[next[k].from].last, next[k].byte});
      s.last = nodes.size() - 1;
      following.push_back(s);
    }
    beam = std::move(following);
  }
  std::vector<uint8_t> input;
  for (size_t at = beam.front().last; at != 0; at = nodes[at].parent) {
    input.push_back(nodes[at].byte);
  }
  std::reverse(input.begin(), input.end());
  return input;
}

}  // namespace bound_search
