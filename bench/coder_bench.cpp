// SPDX-License-Identifier: MIT
// Throughput of the in-memory coder, fast loops against the plain reference coder, on several
// kinds of data. Real-file inputs come from scripts/make_corpus.sh (MORLEN_CORPUS, default
// bench/corpus); kinds whose file is missing are skipped.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "reference_coder.hpp"
#include "test_support.hpp"

namespace {

using test_support::bytes;

// A benchmark gets its input by kind name from data() or stream(), prepares what it needs and
// hands a lambda to measure(), which runs it per iteration and works out the figures. These are
// per uncompressed byte in both directions, so encoding and decoding compare directly. The two
// caches live as long as the process and have no lock, so the helpers expect a single thread.
constexpr size_t SYNTHETIC_SIZE = 4 << 20;

// An unknown kind makes files.at() throw std::out_of_range, so a new file kind needs an entry in
// that map as well as in register_all(). A file that can't be opened gives an empty vector, on
// which measure() skips the benchmark.
bytes load(const std::string& kind) {
  if (kind == "zeros") {
    return bytes(SYNTHETIC_SIZE, 0);
  }
  if (kind == "uniform") {
    return test_support::skewed_random(SYNTHETIC_SIZE, 128, 1);
  }
  if (kind == "skew0.1") {
    return test_support::skewed_random(SYNTHETIC_SIZE, 26, 2);
  }
  if (kind == "skew0.3") {
    return test_support::skewed_random(SYNTHETIC_SIZE, 77, 3);
  }
  const std::map<std::string, std::string> files = {
      {"text", "english.txt"}, {"csource", "c-headers.h"}, {"binary", "executable.bin"}};
  const char* dir = std::getenv("MORLEN_CORPUS");
  std::ifstream in(std::string(dir != nullptr ? dir : "bench/corpus") + "/" + files.at(kind),
                   std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

// An empty result is cached too, so a missing file is not looked for again. std::map leaves its
// elements in place on insertion, so callers may hold the reference while other kinds are added.
const bytes& data(const std::string& kind) {
  static std::map<std::string, bytes> cache;
  auto found = cache.find(kind);
  if (found == cache.end()) {
    found = cache.emplace(kind, load(kind)).first;
  }
  return found->second;
}

const bytes& stream(const std::string& kind) {
  static std::map<std::string, bytes> cache;
  auto found = cache.find(kind);
  if (found == cache.end()) {
    found = cache.emplace(kind, test_support::coder_compress(data(kind))).first;
  }
  return found->second;
}

// Runs `code` per iteration and reports MB/s of uncompressed data and TSC cycles per byte.
template <class Code>
void measure(benchmark::State& state, const std::string& kind, Code code) {
  const bytes& input = data(kind);
  // Must return here: with no input, processed would be 0 and the divisions below would mean
  // nothing.
  if (input.empty()) {
    state.SkipWithError(("no input for " + kind + ": run scripts/make_corpus.sh").c_str());
    return;
  }
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t start = __rdtsc();
    code();
    cycles += __rdtsc() - start;
  }
  // Ten iterations over a 4 MiB kind make 41,943,040 bytes, so 83,886,080 ticks would show as 2
  // cycles/B.
  const auto processed =
      static_cast<double>(state.iterations()) * static_cast<double>(input.size());
  state.SetBytesProcessed(static_cast<int64_t>(processed));
  state.counters["cycles/B"] = static_cast<double>(cycles) / processed;
  // Taken after the loop, so a stream first compressed here stays out of the timing. 1 MiB from 4
  // MiB gives 0.25.
  state.counters["ratio"] =
      static_cast<double>(stream(kind).size()) / static_cast<double>(input.size());
}

void encode_fast(benchmark::State& state, const std::string& kind) {
  const bytes& input = data(kind);
  bytes out(input.size() * morlen::MAX_BYTES_PER_SYMBOL / 8 +
            4096);  // ample: 9 bits a byte at worst
  measure(state, kind, [&] {
    // State and model start afresh per iteration, so no run profits from what the last one
    // learned.
    morlen::encoder_state coder;
    morlen::reset_model(coder);
    uint8_t* cursor = out.data();
    morlen::encode_bytes(coder, input.data(), input.data() + input.size(), cursor,
                         out.data() + out.size() - morlen::MAX_BYTES_PER_SYMBOL);
    morlen::encoder_finish(coder, cursor);
    benchmark::DoNotOptimize(cursor);
  });
}

void decode_fast(benchmark::State& state, const std::string& kind) {
  bytes padded = stream(kind);
  // resize() appends 256 zero bytes, since the decoder reads ahead beyond the stream's last byte.
  padded.resize(padded.size() + 256);
  bytes out(data(kind).size() + 16);
  measure(state, kind, [&] {
    morlen::decoder_state coder;
    morlen::reset_model(coder);
    const uint8_t* next = padded.data();
    morlen::decoder_start(coder, next);
    uint8_t* cursor = out.data();
    morlen::decode_bytes(coder, next, nullptr, nullptr, cursor, out.data() + out.size());
    benchmark::DoNotOptimize(cursor);
  });
}

void encode_reference(benchmark::State& state, const std::string& kind) {
  // measure() has already cached the input, so data() costs a map lookup here. Building the result
  // is timed, whereas encode_fast has its buffer ready beforehand.
  measure(state, kind, [&] { benchmark::DoNotOptimize(reference::compress(data(kind)).data()); });
}

void decode_reference(benchmark::State& state, const std::string& kind) {
  measure(state, kind,
          [&] { benchmark::DoNotOptimize(reference::decompress(stream(kind)).data()); });
}

// The real passes, from an in-memory input stream to /dev/null: the coder plus the passes' reads,
// staging and writes.
template <decltype(&morlen::compress) pass>
void run_pass(benchmark::State& state, const std::string& kind, const bytes& input) {
  FILE* const sink = std::fopen("/dev/null", "wb");
  measure(state, kind, [&] {
    // The pass reads its source to the end, so each iteration opens a new one, and that is timed
    // too. Mode "rb" only reads, so the input stays unchanged despite the const_cast.
    FILE* const source = fmemopen(const_cast<uint8_t*>(input.data()), input.size(), "rb");
    benchmark::DoNotOptimize(pass(source, sink, nullptr));
    std::fclose(source);
  });
  std::fclose(sink);
}

void encode_pass(benchmark::State& state, const std::string& kind) {
  run_pass<morlen::compress>(state, kind, data(kind));
}

void decode_pass(benchmark::State& state, const std::string& kind) {
  run_pass<morlen::decompress>(state, kind, stream(kind));
}

void register_all() {
  // Registering loads no input; that happens when a selected benchmark first asks for its kind.
  for (const char* kind : {"zeros", "uniform", "skew0.1", "skew0.3", "text", "csource", "binary"}) {
    const std::string k = kind;
    benchmark::RegisterBenchmark(("encode/fast/" + k).c_str(), encode_fast, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/reference/" + k).c_str(), encode_reference, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/pass/" + k).c_str(), encode_pass, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/fast/" + k).c_str(), decode_fast, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/reference/" + k).c_str(), decode_reference, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/pass/" + k).c_str(), decode_pass, k)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
