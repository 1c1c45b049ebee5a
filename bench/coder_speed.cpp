// SPDX-License-Identifier: MIT
// In-memory speed of morlen's coder against the plain program's (plain_coder.hpp), on several kinds
// of data. Every round runs every coder once on every input, in turn, so that a drift of the
// machine's speed hits all of them alike; the figures are medians over the rounds, and a speedup
// is the median of the rounds' ratios. Each round also measures the core clock with a chain of
// dependent adds (one cycle each), so that cycles per byte are core cycles, not TSC ticks.
//
//   coder_speed [rounds] [kind ...]      MORLEN_CORPUS: the corpus directory (bench/corpus)
//   MORLEN_BENCH_EACH_ROUND=1: also a row per round (its clock, morlen's encode cycles per byte
//   of each kind), which shows the machine's slow spells: rounds slower in cycles at one clock.
//
// Real-file inputs come from scripts/make_corpus.sh; kinds whose file is missing are skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "coder_runs.hpp"
#include "plain_coder.hpp"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

struct kind {
  const char* name;
  const char* file;  // in the corpus
};

constexpr kind KINDS[] = {
    {"text", "english.txt"},     {"csource", "c-headers.h"}, {"binary", "executable.bin"},
    {"uniform", "uniform.bin"},  {"skewed", "skewed.bin"},   {"zeros", "zeros.bin"},
    {"data", "binary-data.bin"},
};

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

// Core cycles per nanosecond: 100 dependent adds per loop turn take 100 cycles; the loop's own
// counter and branch run beside them.
double core_ghz() {
  constexpr long TURNS = 200000;
  uint64_t chain = 0;
  const auto start = clock_type::now();
  for (long turn = 0; turn < TURNS; ++turn) {
    asm volatile(".rept 100\n\tadd $1, %0\n\t.endr" : "+r"(chain));
  }
  const auto ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
  return static_cast<double>(TURNS) * 100 / ns;
}

double seconds(const std::function<void()>& run) {
  const auto start = clock_type::now();
  run();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct coder {
  const char* name;
  void (*compress)(const bytes&, bytes&);
  void (*decompress)(const uint8_t*, size_t, bytes&);
};

void plain_compress(const bytes& input, bytes& out) {
  plain::compress(input.data(), input.size(), out);
}

constexpr coder CODERS[] = {
    {"plain", plain_compress, plain::decompress},
    {"morlen", bench_runs::asm_form::compress, bench_runs::asm_form::decompress},
    {"portable", bench_runs::portable_form::compress, bench_runs::portable_form::decompress},
    {"branch-free", bench_runs::forced_branch_free::compress,
     bench_runs::forced_branch_free::decompress},
    {"branches", bench_runs::forced_branches::compress, bench_runs::forced_branches::decompress},
};
constexpr size_t CODER_COUNT = std::size(CODERS);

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
    plain_compress(in.data, in.stream);
    for (const coder& c : CODERS) {
      c.compress(in.data, out);
      if (out != in.stream) {
        fail(std::string(c.name) + " and plain streams differ on " + k.name);
      }
    }
    in.stream_size = in.stream.size();
    in.stream.resize(in.stream_size + 256);
    for (const coder& c : CODERS) {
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

  std::vector<double> ghz;
  bytes out;
  for (int round = 0; round < rounds; ++round) {
    ghz.push_back(core_ghz());
    for (input& in : inputs) {
      // The order of the coders turns from round to round.
      for (size_t turn = 0; turn < CODER_COUNT; ++turn) {
        const size_t c = (turn + static_cast<size_t>(round)) % CODER_COUNT;
        out.reserve(in.data.size() + in.data.size() / 8 + 4096);
        in.encode[c].push_back(seconds([&] { CODERS[c].compress(in.data, out); }));
      }
      for (size_t turn = 0; turn < CODER_COUNT; ++turn) {
        const size_t c = (turn + static_cast<size_t>(round)) % CODER_COUNT;
        out.resize(in.data.size() + 1);
        in.decode[c].push_back(
            seconds([&] { CODERS[c].decompress(in.stream.data(), in.stream_size, out); }));
      }
    }
    ghz.push_back(core_ghz());
  }

  if (const char* each = std::getenv("MORLEN_BENCH_EACH_ROUND"); each != nullptr && *each == '1') {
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
      const double round_ghz = (ghz[2 * r] + ghz[2 * r + 1]) / 2;
      std::printf("| %d | %.2f |", r + 1, round_ghz);
      for (const input& in : inputs) {
        const auto size = static_cast<double>(in.data.size());
        std::printf(" %.1f | %.1f |", in.encode[1][r] * round_ghz * 1e9 / size,
                    in.decode[1][r] * round_ghz * 1e9 / size);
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
      "speed as a share of morlen's\n\n");
  std::printf(
      "| data | ratio | op | plain MB/s | plain c/B | morlen MB/s | morlen c/B | x plain |"
      " portable MB/s | portable c/B | portable/morlen |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const input& in : inputs) {
    const auto size = static_cast<double>(in.data.size());
    const double ratio = static_cast<double>(in.stream_size) / size;
    for (int op = 0; op < 2; ++op) {
      const std::vector<double>* times = op == 0 ? in.encode : in.decode;
      std::vector<double> speedup;
      std::vector<double> portable_share;
      for (int r = 0; r < rounds; ++r) {
        speedup.push_back(times[0][r] / times[1][r]);
        portable_share.push_back(times[1][r] / times[2][r]);
      }
      const double plain_s = median(times[0]);
      const double morlen_s = median(times[1]);
      const double portable_s = median(times[2]);
      std::printf("| %s | %.3f | %s | %.1f | %.1f | %.1f | %.1f | %.2fx | %.1f | %.1f | %.0f%% |\n",
                  in.name, ratio, op == 0 ? "encode" : "decode", size / plain_s / 1e6,
                  plain_s * core * 1e9 / size, size / morlen_s / 1e6, morlen_s * core * 1e9 / size,
                  median(speedup), size / portable_s / 1e6, portable_s * core * 1e9 / size,
                  100 * median(portable_share));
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
        share.push_back(times[3][r] / times[4][r]);
      }
      std::printf("| %s | %.3f | %s | %.1f | %.1f | %.0f%% |\n", in.name,
                  static_cast<double>(in.stream_size) / size, op == 0 ? "encode" : "decode",
                  median(times[3]) * core * 1e9 / size, median(times[4]) * core * 1e9 / size,
                  100 * median(share));
    }
  }
  return 0;
}
