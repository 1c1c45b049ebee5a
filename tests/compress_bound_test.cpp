// SPDX-License-Identifier: MIT
// morlen_compress_bound: its arithmetic at the edges of size_t, every input of up to two bytes,
// a seeded adversarial search on the real encoder for inputs that exceed it, and the worst input
// found (compress_bound_worst_inputs.hpp) at its published size.
#include <gtest/gtest.h>
#include <morlen.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bound_search.hpp"
#include "compress_bound_worst_inputs.hpp"
#include "reference_coder.hpp"
#include "test_support.hpp"

namespace {

using test_support::bytes;

// The bound as the proof states it, n + ceil(11n / 16) + 10, in integers wider than size_t.
#ifdef __SIZEOF_INT128__
using wide = unsigned __int128;
#else
using wide = uint64_t;
static_assert(sizeof(size_t) <= 4, "a 64-bit size_t needs 128-bit integers here");
#endif

size_t expected_bound(size_t n) {
  const wide exact = wide{n} + (wide{11} * n + 15) / 16 + 10;
  return exact > SIZE_MAX ? 0 : static_cast<size_t>(exact);
}

// The largest n whose bound fits: bound(n) = SIZE_MAX at most, found by bisection.
size_t largest_fitting() {
  size_t lo = 0;
  size_t hi = SIZE_MAX;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2 + 1;  // lo < mid <= hi, without overflow
    if (expected_bound(mid) != 0) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

TEST(CompressBound, ExactUpToTheLargestSizeThatFits) {
  const size_t last = largest_fitting();
  std::vector<size_t> sizes;
  for (size_t n = 0; n < 200; ++n) {
    sizes.push_back(n);
  }
  // The old formula's guard protected 81n, not the result: on 32-bit targets it gave 0 from
  // 53,024,288 bytes on, where the bound still fits.
  for (const size_t n : {size_t{53024287}, size_t{53024288}, size_t{56000000}, size_t{424000000},
                         size_t{0x7FFFFFFF}, size_t{0x80000000}, size_t{0xFFFFFFFF} / 2,
                         SIZE_MAX / 2, SIZE_MAX / 27 * 16, SIZE_MAX - 1, SIZE_MAX}) {
    sizes.push_back(n);
  }
  for (size_t d = 0; d < 40; ++d) {
    sizes.push_back(last - d);
    if (d < 5) {
      sizes.push_back(last + 1 + d);
    }
  }
  for (const size_t n : sizes) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_EQ(morlen_compress_bound(n), expected_bound(n));
    if (n <= last) {
      EXPECT_GT(morlen_compress_bound(n), n) << "no bound where one fits in a size_t";
    }
  }
  // Nonzero exactly up to `last`, and near SIZE_MAX there.
  EXPECT_NE(morlen_compress_bound(last), 0u);
  EXPECT_GE(morlen_compress_bound(last), SIZE_MAX - 2);
  EXPECT_EQ(morlen_compress_bound(last + 1), 0u);
  EXPECT_EQ(morlen_compress_bound(SIZE_MAX), 0u);
  // Never below the input: a bound of 0 means "does not fit", never "nothing needed".
  for (size_t n = 0; n <= last && n < 100000; n += 7) {
    ASSERT_GT(morlen_compress_bound(n), n);
  }
}

// Compresses into a destination of exactly the bound's size (an overrun shows under ASan).
size_t compressed_size_within_bound(const bytes& input) {
  bytes out(morlen_compress_bound(input.size()));
  size_t size = 0;
  EXPECT_EQ(morlen_compress(out.data(), out.size(), input.data(), input.size(), &size), MORLEN_OK);
  return size;
}

TEST(CompressBound, EveryInputOfUpToTwoBytes) {
  size_t worst_excess_over_n = 0;
  for (size_t length = 0; length <= 2; ++length) {
    const size_t count = size_t{1} << (8 * length);
    bytes input(length);
    for (size_t value = 0; value < count; ++value) {
      for (size_t i = 0; i < length; ++i) {
        input[i] = static_cast<uint8_t>(value >> (8 * i));
      }
      const size_t size = compressed_size_within_bound(input);
      ASSERT_LE(size, morlen_compress_bound(length)) << test_support::to_hex(input);
      worst_excess_over_n = std::max(worst_excess_over_n, size - std::min(size, length));
    }
  }
  std::printf("inputs of 0 to 2 bytes: at most n + %zu stream bytes\n", worst_excess_over_n);
  EXPECT_LE(worst_excess_over_n, 1u);
}

// ---- The adversarial search --------------------------------------------------------------
// support/bound_search.hpp: the encoder's arithmetic for searches, its tactics and the beam
// search with roll-outs.
using bound_search::adversarial_byte;
using bound_search::search_coder;
using bound_search::tactic;

// A beam search over whole bytes: each state tries the tactic's byte and a few noisier ones,
// and the states that have coded the most stream bits so far go on. Inputs are kept as a tree
// of (parent, byte) so that a step copies no input.
bytes beam_search(size_t length, size_t width, const tactic& t, std::mt19937_64& random) {
  struct node {
    size_t parent;
    uint8_t byte;
  };
  struct candidate {
    search_coder coder;
    size_t last;  // the node of its last byte; 0 for none
    // Computed once: on i686 a score recomputed in the comparison can round differently (x87
    // registers are wider than a double), and std::sort then runs past the range.
    double bits;
  };
  std::vector<node> nodes{{0, 0}};
  std::vector<candidate> beam(1, candidate{search_coder{}, 0, 0});
  for (size_t i = 0; i < length; ++i) {
    std::vector<candidate> next;
    for (const candidate& from : beam) {
      for (const uint32_t random_one_in : {t.random_one_in, 8u, 3u, 2u}) {
        candidate to = from;
        const uint8_t byte =
            adversarial_byte(to.coder, tactic{t.greedy_below_q, random_one_in}, random);
        nodes.push_back({from.last, byte});
        to.last = nodes.size() - 1;
        to.bits = to.coder.bits();
        next.push_back(to);
      }
    }
    std::sort(next.begin(), next.end(),
              [](const candidate& a, const candidate& b) { return a.bits > b.bits; });
    next.resize(std::min(next.size(), width));
    beam = std::move(next);
  }
  bytes input;
  for (size_t at = beam.front().last; at != 0; at = nodes[at].parent) {
    input.push_back(nodes[at].byte);
  }
  std::reverse(input.begin(), input.end());
  return input;
}

// The worst input found, published with its size: the library's stream has exactly that size,
// within the bound.
TEST(CompressBound, WorstInputFoundTakesItsPublishedSize) {
  const bytes input = test_support::from_hex(worst_inputs::WORST_1000);
  ASSERT_EQ(input.size(), 1000u);
  const size_t size = compressed_size_within_bound(input);
  EXPECT_EQ(size, worst_inputs::WORST_1000_STREAM);
  EXPECT_LE(size, morlen_compress_bound(input.size()));
  std::printf("the worst input found: %zu bytes to %zu (%.4f n; bound %zu)\n", input.size(), size,
              static_cast<double>(size) / static_cast<double>(input.size()),
              morlen_compress_bound(input.size()));
}

TEST(Library, NoInputExceedsTheCompressBound) {
  const uint64_t seed = ::testing::UnitTest::GetInstance()->random_seed();
  std::printf("seed %llu (rerun with --gtest_random_seed=%llu)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);
  std::vector<std::pair<std::string, bytes>> inputs;
  const tactic tactics[] = {{1, 0}, {4, 0}, {16, 0}, {64, 0}, {1, 50}, {4, 200}};
  for (const size_t length : {1u, 2u, 3u, 6u, 10u, 30u, 100u, 1000u, 4096u, 60000u}) {
    for (const tactic& t : tactics) {
      search_coder c;
      bytes input;
      for (size_t i = 0; i < length; ++i) {
        input.push_back(adversarial_byte(c, t, random));
      }
      // append, not "literal" + string: g++ 12 at -O3 for i686 warns of an overlap in the
      // latter that cannot happen (-Wrestrict, a false positive of its string inlining).
      inputs.emplace_back(std::string("tactic ")
                              .append(std::to_string(t.greedy_below_q))
                              .append("/")
                              .append(std::to_string(t.random_one_in)),
                          std::move(input));
    }
    if (length <= 1000) {
      inputs.emplace_back("beam", beam_search(length, length <= 30 ? 64 : 8, tactics[0], random));
      inputs.emplace_back("beam with roll-outs",
                          bound_search::roll_out_beam_search(length, length <= 100 ? 8 : 2, 4));
    }
    for (const uint32_t one_in_256 : {0u, 128u, 256u}) {
      inputs.emplace_back(std::string("p(1) ").append(std::to_string(one_in_256)),
                          test_support::skewed_random(length, one_in_256, length));
    }
  }
  inputs.emplace_back("the worst found (compress_bound_worst_inputs.hpp)",
                      test_support::from_hex(worst_inputs::WORST_1000));
  // The ratio for long inputs, where the bound's constant no longer hides the slope, and the
  // least room left under the bound at any length.
  double worst_ratio = 0;
  std::string worst;
  size_t least_room = SIZE_MAX;
  std::string tightest;
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(std::string(name).append(", length ").append(std::to_string(input.size())));
    const size_t bound = morlen_compress_bound(input.size());
    const size_t size = compressed_size_within_bound(input);
    EXPECT_LE(size, bound);
    EXPECT_EQ(size, reference::compress(input).size());
    const std::string what = std::string(name)
                                 .append(", ")
                                 .append(std::to_string(input.size()))
                                 .append(" bytes: ")
                                 .append(std::to_string(size))
                                 .append(" of a bound of ")
                                 .append(std::to_string(bound));
    const double ratio = static_cast<double>(size) / static_cast<double>(input.size());
    if (input.size() >= 1000 && ratio > worst_ratio) {
      worst_ratio = ratio;
      worst = what;
    }
    if (size <= bound && bound - size < least_room) {
      least_room = bound - size;
      tightest = what;
    }
  }
  std::printf("largest stream per input byte from 1000 bytes on: %.4f (%s)\n", worst_ratio,
              worst.c_str());
  std::printf("least room under the bound: %zu bytes (%s)\n", least_room, tightest.c_str());
}

}  // namespace
