// SPDX-License-Identifier: MIT
// Computes the constants of morlen_compress_bound's proof (docs/library.md, "Why
// morlen_compress_bound(n) is what it is") and checks the formula against them. Run it with
// scripts/compress_bound.sh; it prints every figure that the proof quotes.
//
// Notation (as in the proof): a decision at width W = high - low + 1 with counter p and bit b
// leaves width W' (before the shifts); its cost is log2(W / W'). The model's cost is
// c(p, 1) = log2(4096 / p), c(p, 0) = log2(4096 / (4096 - p)). The weight that the proof charges is
//   f(p, 0) = KAPPA c(p, 0) + EPS,   f(p, 1) = max(KAPPA c(p, 1), MU) + EPS.
// Part 1 bounds the sum of f over each counter's decisions (maximum cycle mean, Karp).
// Part 2 bounds the sum of costs by the sum of f plus a constant: a potential over the widths
// (a longest-path fixpoint over every width the coder can hold, widths above 4096 grouped in
// buckets whose worst member is charged), then tested on the real coder's decisions.
// Logarithms are doubles; every weight is raised by SLACK, far above their rounding error, so
// the fixpoint found is one of the true weights too.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int PROB_MIN = 31;
constexpr int PROB_MAX = 4065;
constexpr int COUNTER_STATES = PROB_MAX - PROB_MIN + 1;
constexpr double SLACK = 1e-9;

double KAPPA = 1.645;
double MU = 1.1;
double EPS = 0.0006;

int adapt(int p, int bit) {
  const int target = bit ? 4096 : 31;
  return p + ((target - p) >> 5);
}

double model_cost(int p, int bit) {
  return bit ? std::log2(4096.0 / p) : std::log2(4096.0 / (4096 - p));
}

double weight(int p, int bit) {
  const double scaled = KAPPA * model_cost(p, bit);
  return (bit ? std::max(scaled, MU) : scaled) + EPS;
}

// ---- Part 1: the counters -------------------------------------------------------------------

// The maximum cycle mean of the counter's state graph under `cost` (Karp's theorem).
template <class Cost>
double max_cycle_mean(Cost cost) {
  const int n = COUNTER_STATES;
  std::vector<std::vector<double>> walk(n + 1, std::vector<double>(n, -HUGE_VAL));
  std::fill(walk[0].begin(), walk[0].end(), 0.0);
  for (int k = 1; k <= n; ++k) {
    for (int v = 0; v < n; ++v) {
      for (int bit = 0; bit < 2; ++bit) {
        const int p = v + PROB_MIN;
        const int to = adapt(p, bit) - PROB_MIN;
        walk[k][to] = std::max(walk[k][to], walk[k - 1][v] + cost(p, bit));
      }
    }
  }
  double best = -HUGE_VAL;
  for (int v = 0; v < n; ++v) {
    double worst = HUGE_VAL;
    for (int k = 0; k < n; ++k) {
      worst = std::min(worst, (walk[n][v] - walk[k][v]) / (n - k));
    }
    best = std::max(best, worst);
  }
  return best;
}

// phi(p): the most that a walk from p can gain over `mean` per decision (0 for the empty walk).
// Finite when `mean` exceeds the maximum cycle mean.
std::vector<double> counter_potential(double mean) {
  std::vector<double> phi(COUNTER_STATES, 0.0);
  for (bool changed = true; changed;) {
    changed = false;
    for (int v = COUNTER_STATES - 1; v >= 0; --v) {
      for (int bit = 0; bit < 2; ++bit) {
        const int p = v + PROB_MIN;
        const double via = weight(p, bit) - mean + phi[adapt(p, bit) - PROB_MIN];
        if (via > phi[v] + 1e-13) {
          phi[v] = via;
          changed = true;
        }
      }
    }
  }
  return phi;
}

// ---- Part 2: the coder's widths -------------------------------------------------------------
// States: r = W - 1 exactly for r < 4096 (q = 0); buckets of r with 4096 <= r < 2^24, each at
// most 1/8192 wide; one state for every r >= 2^24.

constexpr uint64_t NARROW = uint64_t{1} << 24;

struct widths {
  std::vector<uint64_t> first;      // first[s]: the smallest r of state s; first[wide + 1] = 2^32
  std::vector<int32_t> state_of_r;  // for r < 2^24
  std::vector<double> log2_of;      // log2(x) for x < 2^24 + 1
  int wide = 0;
  widths() {
    for (uint64_t r = 0; r < 4096; ++r) {
      first.push_back(r);
    }
    for (uint64_t r = 4096; r < NARROW; r += std::max<uint64_t>(1, r >> 13)) {
      first.push_back(r);
    }
    wide = static_cast<int>(first.size());
    first.push_back(NARROW);
    first.push_back(uint64_t{1} << 32);
    state_of_r.resize(NARROW);
    for (int s = 0; s < wide; ++s) {
      for (uint64_t r = first[s]; r < first[s + 1]; ++r) {
        state_of_r[r] = s;
      }
    }
    log2_of.resize(NARROW + 2);
    for (uint64_t x = 1; x < log2_of.size(); ++x) {
      log2_of[x] = std::log2(static_cast<double>(x));
    }
  }
  int state(uint64_t r) const { return r < NARROW ? state_of_r[r] : wide; }
};

// A chi per state, raised by point and range updates ("chi[t] >= value"), read back with get().
struct potential {
  std::vector<double> chi;
  std::vector<double> tree;  // range updates, kept as maxima over a segment tree
  size_t leaves;
  bool changed = false;
  explicit potential(size_t n) : chi(n, 0.0), tree(2 * n, -HUGE_VAL), leaves(n) {}
  void raise(size_t s, double value) {
    if (value > chi[s] + 1e-12) {
      chi[s] = value;
      changed = true;
    }
  }
  void raise_range(size_t lo, size_t hi, double value) {
    for (lo += leaves, hi += leaves + 1; lo < hi; lo >>= 1, hi >>= 1) {
      if (lo & 1) {
        tree[lo] = std::max(tree[lo], value);
        ++lo;
      }
      if (hi & 1) {
        --hi;
        tree[hi] = std::max(tree[hi], value);
      }
    }
  }
  double get(size_t s) {
    double value = -HUGE_VAL;
    for (size_t node = s + leaves; node != 0; node >>= 1) {
      value = std::max(value, tree[node]);
    }
    raise(s, value);
    return chi[s];
  }
};

struct coder_result {
  bool converged;
  int rounds;
  double chi_wide;
  double chi_max;
  std::vector<double> chi;
};

// Finds chi with chi[to] >= chi[from] + KAPPA*loss - (f - KAPPA*c) - 8e(KAPPA - 1) for every
// step the coder can take (any p, any bit, any number e of shifts that leaves the top bytes
// different), where loss = cost - c. Then Psi(W) = (KAPPA - 1)(32 - log2 W) - chi(W) satisfies
// cost + Psi(after) - Psi(before) <= f for every decision.
coder_result coder_potential(const widths& w, int max_rounds) {
  const double shift_credit = 8 * (KAPPA - 1);
  potential pot(w.first.size() - 1);
  // After r' (no shift yet): each number of shifts the coder may take, with its state.
  const auto for_each_shift = [&](uint64_t r, auto&& use) {
    for (int e = 0;; ++e) {
      use(w.state(r), e);
      if (r >= NARROW) {
        break;
      }
      r = r * 256 + 255;
    }
  };
  const auto for_each_shift_range = [&](uint64_t lo, uint64_t hi, auto&& use) {
    for (int e = 0;; ++e) {
      use(w.state(lo), w.state(hi), e);
      if (lo >= NARROW) {
        break;
      }
      hi = std::min(hi, NARROW - 1);
      lo = lo * 256 + 255;
      hi = hi * 256 + 255;
    }
  };
  // Bit 1 at p with c(p, 1) below MU / KAPPA is charged MU: its extra is part of the credit.
  const auto bit_one_extra = [&](int p) {
    return std::max(0.0, MU - KAPPA * model_cost(p, 1)) + EPS;
  };
  int round = 0;
  for (; round < max_rounds; ++round) {
    pot.changed = false;
    {
      // r >= 2^24: a 1 loses at most log2(4097/4096), a 0 at most log2(1 + 2^-24). A 1 leaves
      // r' = qp >= 4096 * 31, a 0 r' >= 31q - 1 >= 126975; no shift leaves r below 2^24 then.
      const double chi = pot.get(w.wide);
      const double step = KAPPA * std::log2(4097.0 / 4096) - EPS + SLACK;
      pot.raise_range(w.state(126975), w.wide, chi + step);
      pot.raise(w.wide, chi + step);
    }
    for (int s = w.wide - 1; s >= 4096; --s) {
      const double chi = pot.get(s);
      const uint64_t r_lo = w.first[s];
      const uint64_t r_hi = w.first[s + 1] - 1;
      for (uint64_t q = r_lo >> 12; q <= r_hi >> 12; ++q) {
        const uint64_t lo = std::max(r_lo, q << 12);
        const uint64_t hi = std::min(r_hi, (q << 12) + 4095);
        for (int p = PROB_MIN; p <= PROB_MAX; ++p) {
          // A 1: r' = qp; loss = log2((r + 1) p / (4096 (qp + 1))), largest at r = hi.
          const uint64_t split = q * static_cast<uint64_t>(p);
          const double loss = w.log2_of[hi + 1] + w.log2_of[p] - 12 - w.log2_of[split + 1];
          const double step = KAPPA * loss - bit_one_extra(p) + SLACK;
          for_each_shift(split,
                         [&](int to, int e) { pot.raise(to, chi + step - e * shift_credit); });
        }
        // A 0: r' = r - qp - 1, loss <= log2(1 + 1 / (4096 q)) for every p.
        const double step =
            KAPPA * std::log2(1 + 1.0 / (4096.0 * static_cast<double>(q))) - EPS + SLACK;
        for_each_shift_range(
            lo - q * PROB_MAX - 1, hi - q * PROB_MIN - 1,
            [&](int a, int b, int e) { pot.raise_range(a, b, chi + step - e * shift_credit); });
      }
    }
    for (uint64_t r = 4095; r >= 1; --r) {
      const double chi = pot.get(r);
      // A 1 at q = 0: r' = 0, four shifts, r = 2^32 - 1 (the start). Its cost is log2(r + 1)
      // whatever p; f is at least MU + EPS.
      const double reset = KAPPA * w.log2_of[r + 1] - (MU + EPS) - 32 * (KAPPA - 1) + SLACK;
      pot.raise(w.wide, chi + reset);
      // A 0 at q = 0: r' = r - 1, cost log2((r + 1) / r); c(p, 0) is least at p = 31.
      const double step =
          KAPPA * (w.log2_of[r + 1] - w.log2_of[r] - model_cost(PROB_MIN, 0)) - EPS + SLACK;
      if (r == 1) {
        pot.raise(w.wide, chi + step - 32 * (KAPPA - 1));
      } else {
        for_each_shift(r - 1, [&](int to, int e) { pot.raise(to, chi + step - e * shift_credit); });
      }
    }
    for (size_t s = 1; s < pot.chi.size(); ++s) {
      pot.get(s);
    }
    if (!pot.changed) {
      break;
    }
    if (round % 20 == 19) {
      std::fprintf(stderr, "round %d: chi(start) %.6f\n", round + 1, pot.chi[w.wide]);
    }
  }
  coder_result result{!pot.changed, round, pot.chi[w.wide], 0, pot.chi};
  for (size_t s = 1; s < pot.chi.size(); ++s) {
    result.chi_max = std::max(result.chi_max, pot.chi[s]);
  }
  return result;
}

// A check of Step 1 on the real arithmetic: codes bytes chosen as the worst inputs are (keep the
// interval straddling a byte boundary, bits against the model, a 1 at q = 0, a random bit now
// and then) and tests cost <= f + Psi(before) - Psi(after) at every decision. Returns the
// number of decisions where it fails.
long check_on_the_coder(const widths& w, const std::vector<double>& chi, long decisions) {
  const auto psi = [&](uint32_t range) {
    return (KAPPA - 1) * (32 - std::log2(static_cast<double>(range) + 1)) - chi[w.state(range)];
  };
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  int p[256];
  std::fill(std::begin(p), std::end(p), 2048);
  uint64_t random = 1;
  long failures = 0;
  int context = 0;
  for (long i = 0; i < decisions; ++i) {
    random = random * 6364136223846793005u + 1442695040888963407u;
    const uint32_t range = high - low;
    const uint32_t split = (range >> 12) * static_cast<uint32_t>(p[context]);
    const auto leaves = [](uint32_t a, uint32_t b) { return (a ^ b) < 0x1000000u; };
    int bit = p[context] < 2048 ? 1 : 0;
    if (context == 0) {
      bit = 0;
    } else if (range >> 12 == 0) {
      bit = 1;
    } else if (leaves(low, low + split) != leaves(low + split + 1, high)) {
      bit = leaves(low, low + split) ? 0 : 1;
    }
    if (context != 0 && (random >> 60) == 0) {
      bit = static_cast<int>((random >> 40) & 1);
    }
    const double before = psi(range);
    const double width = static_cast<double>(range) + 1;
    const int counter = p[context];
    if (bit) {
      high = low + split;
    } else {
      low = low + split + 1;
    }
    const double cost = std::log2(width / (static_cast<double>(high - low) + 1));
    p[context] = adapt(p[context], bit);
    while (leaves(low, high)) {
      low <<= 8;
      high = (high << 8) | 0xFF;
    }
    if (cost > weight(counter, bit) + before - psi(high - low) + 1e-6) {
      ++failures;
    }
    context = context == 0 ? 1 : (context >= 128 ? 0 : 2 * context + bit);
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    KAPPA = std::atof(argv[1]);
  }
  if (argc > 2) {
    MU = std::atof(argv[2]);
  }
  const int max_rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
  std::printf("weights: KAPPA %.4f, MU %.4f, EPS %.4f\n", KAPPA, MU, EPS);

  const double model_mean = max_cycle_mean([](int p, int bit) { return model_cost(p, bit); });
  std::printf("counter, model cost: maximum cycle mean %.9f bits per decision\n", model_mean);
  const double mean = max_cycle_mean(weight);
  const double mean_up = mean + 1e-7;
  const std::vector<double> phi = counter_potential(mean_up);
  const double phi_range = phi[2048 - PROB_MIN] - *std::min_element(phi.begin(), phi.end());
  std::printf(
      "counter, weight f: maximum cycle mean %.9f, taken as %.9f; phi(2048) - min phi %.6f\n", mean,
      mean_up, phi_range);

  // The end flag's counter: n zeros from 2048, then the final 1.
  double end_zero = weight(PROB_MIN, 0);
  double end_extra = -HUGE_VAL;
  {
    int p = 2048;
    double sum = 0;
    for (int n = 0; n < 4096; ++n) {
      end_extra = std::max(end_extra, sum + weight(p, 1) - end_zero * n);
      sum += weight(p, 0);
      p = adapt(p, 0);
    }
  }
  std::printf("end flag: f(31, 0) %.9f per byte, plus at most %.6f\n", end_zero, end_extra);

  const widths w;
  const coder_result coder = coder_potential(w, max_rounds);
  std::printf("coder: %zu width states, %s after %d rounds, chi(start) %.6f, max chi %.6f\n",
              w.first.size() - 1, coder.converged ? "fixpoint" : "NO FIXPOINT", coder.rounds,
              coder.chi_wide, coder.chi_max);
  if (!coder.converged) {
    return 1;
  }
  const long checked = 20000000;
  const long failures = check_on_the_coder(w, coder.chi, checked);
  std::printf(
      "checked on the real coder: %ld decisions, %ld where cost > f + the potential's drop\n",
      checked, failures);
  if (failures != 0) {
    return 1;
  }
  const double per_byte = (8 * mean_up + end_zero) / 8;
  const double constant = (end_extra + coder.chi_max - coder.chi_wide) / 8 + 1;
  std::printf("bound: stream bytes <= %.6f n + %.6f (+ %.6f per bit counter used)\n", per_byte,
              constant, phi_range / 8);
  // morlen_compress_bound(n) = n + ceil(11 n / 16) + 10 (src/lib/one_shot.cpp).
  const double formula_slope = 1 + 11.0 / 16;
  const double formula_constant = 10;
  const bool covers =
      formula_slope >= per_byte && formula_constant >= constant + 255 * phi_range / 8;
  std::printf("n + ceil(11n/16) + 10: slope %.6f, constant %.1f: %s\n", formula_slope,
              formula_constant, covers ? "covers the bound" : "DOES NOT COVER THE BOUND");
  return covers ? 0 : 1;
}
