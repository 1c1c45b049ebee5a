// SPDX-License-Identifier: MIT
// morlen's coder over whole buffers in memory, in each of its two forms: `asm_form` (the default on
// x86-64) and `portable_form` (MORLEN_PORTABLE_CODER, what other targets run). coder_runs.cpp is
// compiled once for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_runs {

#define MORLEN_BENCH_RUNS(form)                                                   \
  namespace form {                                                                \
  /* `out` is resized to the stream; its capacity is set in advance. */           \
  void compress(const std::vector<uint8_t>& input, std::vector<uint8_t>& out);    \
  /* `stream` must carry 256 zero bytes behind its `size` bytes of data. */       \
  void decompress(const uint8_t* stream, size_t size, std::vector<uint8_t>& out); \
  }
MORLEN_BENCH_RUNS(asm_form)
MORLEN_BENCH_RUNS(portable_form)
MORLEN_BENCH_RUNS(forced_branch_free)  // asm_form with the branch-free loops on all data
MORLEN_BENCH_RUNS(forced_branches)     // asm_form with the branchy loops on all data
MORLEN_BENCH_RUNS(base_asm_form)       // a second coder.hpp (MORLEN_BENCH_BASE builds only)
MORLEN_BENCH_RUNS(base_portable_form)
#undef MORLEN_BENCH_RUNS

}  // namespace bench_runs
