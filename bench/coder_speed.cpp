// SPDX-License-Identifier: MIT
// In-memory speed of morlen's coder against the plain program's (plain_coder.hpp), on several kinds
// of data. Every round runs every coder once on every input, in turn, so that a drift of the
// machine's speed hits all of them alike; the figures are medians over the rounds, and a speedup
// is the median of the rounds' ratios. Each round also measures the core clock with a chain of
// dependent adds (core_clock.hpp), so that cycles per byte are core cycles, not TSC ticks.
//
//   coder_speed [rounds] [kind ...]      MORLEN_CORPUS: the corpus directory (bench/corpus)
//   MORLEN_BENCH_EACH_ROUND=1: also a row per round (its clock, morlen's encode cycles per byte
//   of each kind), which shows the machine's slow spells: rounds slower in cycles at one clock.
//
// Real-file inputs come from scripts/make_corpus.sh; kinds whose file is missing are skipped.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "coder_runs.hpp"
#include "core_clock.hpp"
#include "plain_coder.hpp"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

// The name is what the command line selects by and what the tables print; the file is looked up
// under the corpus directory.
struct kind {
  const char* name;
  const char* file;  // in the corpus
};

constexpr kind KINDS[] = {
    {"text", "english.txt"},     {"csource", "c-headers.h"}, {"binary", "executable.bin"},
    {"uniform", "uniform.bin"},  {"skewed", "skewed.bin"},   {"zeros", "zeros.bin"},
    {"data", "binary-data.bin"},
};

// A file that cannot be opened gives an empty vector, because the iterator of a failed stream
// equals the end iterator at once. main reads empty as missing, so an empty file is skipped as
// well and no later division by the input's size meets a zero.
bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

// Wall time of one call, in seconds. The call through std::function lies inside the timed span, so
// `run` has to be long enough for that not to matter.
double seconds(const std::function<void()>& run) {
  const auto start = clock_type::now();
  run();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Takes its own copy to sort: callers keep their vectors in round order, since ratios pair the
// entries by index. An even count averages the two middle values, so 1, 2, 3, 10 gives 2.5. The
// vector must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A round in a slow spell: more than SPELL_SHARE above the median of its coder's rounds.
constexpr double SPELL_SHARE = 0.05;

// The comparison is strict and relative to the coder's own rounds on one input: with a median of
// 0.100 s the threshold is 0.105 s, so a round of 0.106 s is marked.
bool in_spell(const std::vector<double>& times, size_t round) {
  return times[round] > (1 + SPELL_SHARE) * median(times);
}

// "none", or how many rounds were in a spell and which (1-based).
std::string spell_rounds(const std::vector<double>& times) {
  std::string which;
  size_t count = 0;
  for (size_t r = 0; r < times.size(); ++r) {
    if (in_spell(times, r)) {
      // The old count decides the separator, so only the first entry goes without a leading space.
      // Slow third and seventh rounds give "3 7" here and "2: 3 7" as the result.
      which += (count++ == 0 ? "" : " ") + std::to_string(r + 1);
    }
  }
  return count == 0 ? "none" : std::to_string(count) + ": " + which;
}

// Smallest and largest value, as in "0.981-1.024"; the values must not be empty. The copy is
// sorted, so the caller's round order stays as it was.
[[maybe_unused]] std::string range_of(std::vector<double> values) {  // with a base coder
  std::sort(values.begin(), values.end());
  char text[48];
  std::snprintf(text, sizeof text, "%.3f-%.3f", values.front(), values.back());
  return text;
}

// One signature for all coders, so that the loops below can treat them alike. Both functions leave
// `out` resized to their result. The decompressors need zero bytes behind the stream, and the
// output's size set beforehand.
struct coder {
  const char* name;
  void (*compress)(const bytes&, bytes&);
  void (*decompress)(const uint8_t*, size_t, bytes&);
};

// Adapts the pointer and size of plain::compress to the signature in `coder`.
void plain_compress(const bytes& input, bytes& out) {
  plain::compress(input.data(), input.size(), out);
}

// The order matters: the tables in main pick coders by position, 0 for plain and 3 and 4 for the
// two forced loop forms, besides the constants below. The base coders come last so that the other
// positions hold with and without them.
constexpr coder CODERS[] = {
    {"plain", plain_compress, plain::decompress},
    {"morlen", bench_runs::asm_form::compress, bench_runs::asm_form::decompress},
    {"portable", bench_runs::portable_form::compress, bench_runs::portable_form::decompress},
    {"branch-free", bench_runs::forced_branch_free::compress,
     bench_runs::forced_branch_free::decompress},
    {"branches", bench_runs::forced_branches::compress, bench_runs::forced_branches::decompress},
#ifdef MORLEN_BENCH_BASE
    {"base", bench_runs::base_asm_form::compress, bench_runs::base_asm_form::decompress},
    {"base portable", bench_runs::base_portable_form::compress,
     bench_runs::base_portable_form::decompress},
#endif
};
constexpr size_t MORLEN = 1;
constexpr size_t PORTABLE = 2;
constexpr size_t CODER_COUNT = std::size(CODERS);

// Entry r of every timing vector belongs to round r, as each round appends one time per coder and
// operation. That is what allows ratios between coders within one round.
struct input {
  const char* name;
  bytes data;
  bytes stream;  // followed by 256 zero bytes
  size_t stream_size;
  // [coder][round] seconds, and core GHz per round
  std::vector<double> encode[CODER_COUNT];
  std::vector<double> decode[CODER_COUNT];
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "coder_speed: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  // With no arguments both ends are argv + 1 and the list is empty, which selects every kind.
  // Names start at argv[2], so a round count must come before them.
  std::vector<std::string> wanted(argv + std::min(argc, 2), argv + argc);
  const char* dir = std::getenv("MORLEN_CORPUS");
  const std::string corpus = dir != nullptr ? dir : "bench/corpus";

  std::vector<input> inputs;
  for (const kind& k : KINDS) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), k.name) == wanted.end()) {
      continue;
    }
    bytes data = read_file(corpus + "/" + k.file);
    if (data.empty()) {
      std::fprintf(stderr, "coder_speed: no %s/%s, skipping %s\n", corpus.c_str(), k.file, k.name);
      continue;
    }
    input in{k.name, std::move(data), {}, 0, {}, {}};
    // Every coder must give the same stream and decode it back, or its speed means nothing.
    bytes out;
    // This stream is the yardstick for the comparison below and also the input of every decoder,
    // checked and timed.
    plain_compress(in.data, in.stream);
    for (const coder& c : CODERS) {
      c.compress(in.data, out);
      if (out != in.stream) {
        fail(std::string(c.name) + " and plain streams differ on " + k.name);
      }
    }
    // The length is taken before the pad is added: ratios and decoders need the data's own size.
    // resize fills the 256 new bytes with zeros, as the decoders require.
    in.stream_size = in.stream.size();
    in.stream.resize(in.stream_size + 256);
    for (const coder& c : CODERS) {
      // Zeroing wipes the previous coder's output, so leftovers cannot pass the comparison. The
      // extra byte is room for the end: plain::decompress tests for space before it decodes the
      // end flag, and a buffer of exactly the data's size could be doubled there.
      out.assign(in.data.size() + 1, 0);
      c.decompress(in.stream.data(), in.stream_size, out);
      if (out != in.data) {
        fail(std::string(c.name) + " decodes " + k.name + " wrongly");
      }
    }
    inputs.push_back(std::move(in));
  }
  if (inputs.empty()) {
    fail("no input; run scripts/make_corpus.sh");
  }

  // Two readings per round, one before and one after its work, so round r owns entries 2r and 2r +
  // 1.
  std::vector<double> ghz;
  bytes out;
  for (int round = 0; round < rounds; ++round) {
    ghz.push_back(bench_clock::core_ghz());
    for (input& in : inputs) {
      // The order of the coders turns from round to round.
      for (size_t turn = 0; turn < CODER_COUNT; ++turn) {
        // With five coders, round 2 runs them as 2, 3, 4, 0, 1, so no coder keeps the same place
        // or the same predecessor at the start of a round.
        const size_t c = (turn + static_cast<size_t>(round)) % CODER_COUNT;
        // The same size the compressors resize to, reserved outside the timed call so that their
        // resize does not allocate within it.
        out.reserve(in.data.size() + in.data.size() / 8 + 4096);
        in.encode[c].push_back(seconds([&] { CODERS[c].compress(in.data, out); }));
      }
      for (size_t turn = 0; turn < CODER_COUNT; ++turn) {
        const size_t c = (turn + static_cast<size_t>(round)) % CODER_COUNT;
        // Compression left `out` at the stream's length. The decoders take its size as the room
        // they have, so it is set again before every timed call.
        out.resize(in.data.size() + 1);
        in.decode[c].push_back(
            seconds([&] { CODERS[c].decompress(in.stream.data(), in.stream_size, out); }));
      }
    }
    ghz.push_back(bench_clock::core_ghz());
  }

  if (const char* each = std::getenv("MORLEN_BENCH_EACH_ROUND"); each != nullptr && *each == '1') {
    std::printf("morlen's rounds; * : more than %.0f%% above the median of its rounds\n",
                100 * SPELL_SHARE);
    std::printf("| round | core GHz |");
    for (const input& in : inputs) {
      std::printf(" %s encode c/B | %s decode c/B |", in.name, in.name);
    }
    std::printf("\n|---|---|");
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::printf("---|---|");
    }
    std::printf("\n");
    for (int r = 0; r < rounds; ++r) {
      // The mean of the readings on either side of the round stands for its clock, so a drift
      // within the round is partly evened out.
      const double round_ghz = (ghz[2 * r] + ghz[2 * r + 1]) / 2;
      std::printf("| %d | %.2f |", r + 1, round_ghz);
      for (const input& in : inputs) {
        const auto size = static_cast<double>(in.data.size());
        // Seconds times cycles per second, divided by bytes: 0.01 s at 4 GHz over 10,000,000 bytes
        // is 4 cycles per byte. The round's own clock is used here, while the tables below use the
        // median clock.
        std::printf(" %.1f%s | %.1f%s |", in.encode[MORLEN][r] * round_ghz * 1e9 / size,
                    in_spell(in.encode[MORLEN], r) ? " *" : "",
                    in.decode[MORLEN][r] * round_ghz * 1e9 / size,
                    in_spell(in.decode[MORLEN], r) ? " *" : "");
      }
      std::printf("\n");
    }
    std::printf("\n");
  }
  const double core = median(ghz);
  std::printf("core clock %.2f GHz (median of %zu chains of dependent adds), %d rounds\n", core,
              ghz.size(), rounds);
  std::printf(
      "MB/s = 10^6 uncompressed bytes per second; c/B = core cycles per uncompressed byte;\n"
      "x plain = median of the rounds' morlen/plain speed ratios; portable = MORLEN_PORTABLE_CODER "
      "speed as a share of morlen's;\nslow rounds = morlen's rounds more than %.0f%% above their "
      "median (a slow spell: compare the clock)\n\n",
      100 * SPELL_SHARE);
  std::printf(
      "| data | ratio | op | plain MB/s | plain c/B | morlen MB/s | morlen c/B | x plain |"
      " portable MB/s | portable c/B | portable/morlen | slow rounds |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const input& in : inputs) {
    const auto size = static_cast<double>(in.data.size());
    const double ratio = static_cast<double>(in.stream_size) / size;
    for (int op = 0; op < 2; ++op) {
      // The array decays to a pointer to its first coder's vector, so times[c][r] is coder c in
      // round r for either operation.
      const std::vector<double>* times = op == 0 ? in.encode : in.decode;
      std::vector<double> speedup;
      std::vector<double> portable_share;
      for (int r = 0; r < rounds; ++r) {
        // Speed is the inverse of time, so the other coder's time goes on top: plain at 0.30 s and
        // morlen at 0.10 s give 3.00x.
        speedup.push_back(times[0][r] / times[MORLEN][r]);
        // Here morlen's time is on top: 0.10 s against 0.125 s for portable makes 80% of morlen's
        // speed.
        portable_share.push_back(times[MORLEN][r] / times[PORTABLE][r]);
      }
      // The MB/s and c/B columns come from these medians, but the ratio columns from the per-round
      // ratios, so dividing one column by another need not give the printed ratio exactly.
      const double plain_s = median(times[0]);
      const double morlen_s = median(times[MORLEN]);
      const double portable_s = median(times[PORTABLE]);
      std::printf(
          "| %s | %.3f | %s | %.1f | %.1f | %.1f | %.1f | %.2fx | %.1f | %.1f | %.0f%% | %s |\n",
          in.name, ratio, op == 0 ? "encode" : "decode", size / plain_s / 1e6,
          plain_s * core * 1e9 / size, size / morlen_s / 1e6, morlen_s * core * 1e9 / size,
          median(speedup), size / portable_s / 1e6, portable_s * core * 1e9 / size,
          100 * median(portable_share), spell_rounds(times[MORLEN]).c_str());
    }
  }
  std::printf(
      "\nEach loop form forced on all data (morlen's default build otherwise; c/B, and "
      "branches as a share of branch-free speed):\n\n");
  std::printf("| data | ratio | op | branch-free c/B | branches c/B | branches/branch-free |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const input& in : inputs) {
    const auto size = static_cast<double>(in.data.size());
    for (int op = 0; op < 2; ++op) {
      const std::vector<double>* times = op == 0 ? in.encode : in.decode;
      std::vector<double> share;
      for (int r = 0; r < rounds; ++r) {
        // Positions 3 and 4 are branch-free and branches. A share above 100% means the branchy
        // loop was the faster one on this data.
        share.push_back(times[3][r] / times[4][r]);
      }
      std::printf("| %s | %.3f | %s | %.1f | %.1f | %.0f%% |\n", in.name,
                  static_cast<double>(in.stream_size) / size, op == 0 ? "encode" : "decode",
                  median(times[3]) * core * 1e9 / size, median(times[4]) * core * 1e9 / size,
                  100 * median(share));
    }
  }
  // What a stream byte costs in a real loop: a least-squares line through the kinds' cycles per
  // byte against their stream bytes per byte, for the branch-free form, the same loop on all data.
  if (inputs.size() >= 3) {
    // Three kinds are the least that can say anything about the fit: a line through two points
    // with different R leaves no residual.
    std::printf(
        "\nBranch-free form, fit over the %zu kinds: c/B = a + b * R (R = stream bytes per input "
        "byte; b = cycles per stream byte)\n\n| op | a | b | largest residual c/B |\n"
        "|---|---|---|---|\n",
        inputs.size());
    for (int op = 0; op < 2; ++op) {
      std::vector<double> rs;
      std::vector<double> cs;
      for (const input& in : inputs) {
        const auto size = static_cast<double>(in.data.size());
        rs.push_back(static_cast<double>(in.stream_size) / size);
        cs.push_back(median(op == 0 ? in.encode[3] : in.decode[3]) * core * 1e9 / size);
      }
      const auto n = static_cast<double>(rs.size());
      double mean_r = 0;
      double mean_c = 0;
      for (size_t k = 0; k < rs.size(); ++k) {
        mean_r += rs[k] / n;
        mean_c += cs[k] / n;
      }
      double srr = 0;
      double src = 0;
      for (size_t k = 0; k < rs.size(); ++k) {
        // Sums of squares and products around the means; their quotient is the slope, which needs
        // kinds that differ in R. For R = 0, 0.5, 1 and c/B = 2, 7, 12 the sums are 0.5 and 5, so
        // b = 10 and a = 7 - 10 * 0.5 = 2.
        srr += (rs[k] - mean_r) * (rs[k] - mean_r);
        src += (rs[k] - mean_r) * (cs[k] - mean_c);
      }
      const double b = src / srr;
      const double a = mean_c - b * mean_r;
      double residual = 0;
      for (size_t k = 0; k < rs.size(); ++k) {
        // The worst miss in either direction, in cycles per byte, shows how far the straight line
        // can be relied on.
        residual = std::max(residual, std::abs(cs[k] - a - b * rs[k]));
      }
      std::printf("| %s | %.1f | %.1f | %.1f |\n", op == 0 ? "encode" : "decode", a, b, residual);
    }
  }
#ifdef MORLEN_BENCH_BASE
  // Positions of the two entries that CODERS has only in this build; they must follow any change
  // to that table.
  constexpr size_t BASE = 5;
  constexpr size_t BASE_PORTABLE = 6;
  std::printf(
      "\nAgainst the base coder (a second coder.hpp in the same rounds): c/B, and time / base "
      "time, median and range of the rounds' ratios:\n\n");
  std::printf(
      "| data | op | morlen c/B | base c/B | morlen / base | range | portable c/B |"
      " base portable c/B | portable / base | range |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const input& in : inputs) {
    const auto size = static_cast<double>(in.data.size());
    for (int op = 0; op < 2; ++op) {
      const std::vector<double>* times = op == 0 ? in.encode : in.decode;
      std::vector<double> share;
      std::vector<double> portable_share;
      for (int r = 0; r < rounds; ++r) {
        // A ratio of times, not speeds, so below 1 morlen is faster than the base: 0.095 s against
        // 0.100 s prints 0.950. This is the reverse of the speedup column above.
        share.push_back(times[MORLEN][r] / times[BASE][r]);
        portable_share.push_back(times[PORTABLE][r] / times[BASE_PORTABLE][r]);
      }
      std::printf("| %s | %s | %.1f | %.1f | %.3f | %s | %.1f | %.1f | %.3f | %s |\n", in.name,
                  op == 0 ? "encode" : "decode", median(times[MORLEN]) * core * 1e9 / size,
                  median(times[BASE]) * core * 1e9 / size, median(share), range_of(share).c_str(),
                  median(times[PORTABLE]) * core * 1e9 / size,
                  median(times[BASE_PORTABLE]) * core * 1e9 / size, median(portable_share),
                  range_of(portable_share).c_str());
    }
  }
#endif
  return 0;
}
