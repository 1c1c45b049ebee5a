// SPDX-License-Identifier: MIT
// Throughput of the library's calls against what they replace, in the same run:
// - one-shot compress / decompress against the coder's own loops over the same memory (the
//   baseline: encode_bytes into a buffer sized in advance, decode_bytes from a zero-padded copy);
// - streaming with 1 MiB and 4 KiB buffers, reading an in-memory FILE (fmemopen) with fread and
//   writing to /dev/null with fwrite, against the command's own loops (src/cli/transfer.cpp),
//   which read a memory file with read(2) and write /dev/null with write(2).
// Inputs as in coder_bench.cpp: synthetic kinds, and real files from scripts/make_corpus.sh
// (MORLEN_CORPUS, default bench/corpus). Run it through scripts/bench.sh library.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <morlen.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "coder.hpp"
#include "coder_support.hpp"
#include "transfer.hpp"

namespace {

using test_support::bytes;

// The same inputs are driven through three layers: the coder's loops, the public one-shot and
// streaming calls, and the command's descriptor loops. Inputs come by kind name from the caches
// behind data() and stream(); a benchmark sets up buffers and contexts untimed, then gives
// measure() a lambda holding the work to time. Throughput counts uncompressed bytes in both
// directions, which makes the layers and directions comparable. Contexts and files that outlast an
// iteration have to be reset, rewound or reopened inside the lambda.
constexpr size_t SYNTHETIC_SIZE = 4 << 20;

// Names without a branch here must be in the files map, or at() throws std::out_of_range. An
// unreadable file comes back as an empty vector rather than an error.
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
  const std::map<std::string, std::string> files = {{"text", "english.txt"},
                                                    {"binary", "executable.bin"}};
  const char* dir = std::getenv("MORLEN_CORPUS");
  std::ifstream in(std::string(dir != nullptr ? dir : "bench/corpus") + "/" + files.at(kind),
                   std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

const bytes& data(const std::string& kind) {
  static std::map<std::string, bytes> cache;
  auto found = cache.find(kind);
  if (found == cache.end()) {
    found = cache.emplace(kind, load(kind)).first;
  }
  return found->second;
}

// Compresses the kind once and keeps the stream for the rest of the process. The reference stays
// valid when other kinds are added, because std::map does not move its elements.
const bytes& stream(const std::string& kind) {
  static std::map<std::string, bytes> cache;
  auto found = cache.find(kind);
  if (found == cache.end()) {
    found = cache.emplace(kind, test_support::coder_compress(data(kind))).first;
  }
  return found->second;
}

// Runs `code` per iteration; throughput in bytes of uncompressed data.
template <class Code>
void measure(benchmark::State& state, const std::string& kind, Code code) {
  const bytes& input = data(kind);
  // An empty input stands for a missing corpus file. The lambda is then never called, but the
  // caller's setup has already run and its cleanup still follows.
  if (input.empty()) {
    state.SkipWithError(("no input for " + kind + ": run scripts/make_corpus.sh").c_str());
    return;
  }
  for (auto _ : state) {
    code();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
}

// ---- One-shot against the coder's loops ----

void encode_loops(benchmark::State& state, const std::string& kind) {
  const bytes& input = data(kind);
  // The bound is the same one encode_one_shot uses, so both write into buffers of equal size.
  bytes out(morlen_compress_bound(input.size()));
  measure(state, kind, [&] {
    morlen::encoder_state coder;
    morlen::reset_model(coder);
    uint8_t* cursor = out.data();
    // The limit sits MAX_BYTES_PER_SYMBOL before the end of the buffer, which leaves space for a
    // symbol begun just below it.
    morlen::encode_bytes(coder, input.data(), input.data() + input.size(), cursor,
                         out.data() + out.size() - morlen::MAX_BYTES_PER_SYMBOL);
    morlen::encoder_finish(coder, cursor);
    benchmark::DoNotOptimize(cursor);
  });
}

void encode_one_shot(benchmark::State& state, const std::string& kind) {
  const bytes& input = data(kind);
  bytes out(morlen_compress_bound(input.size()));
  measure(state, kind, [&] {
    size_t size = 0;
    morlen_compress(out.data(), out.size(), input.data(), input.size(), &size);
    benchmark::DoNotOptimize(size);
  });
}

void decode_loops(benchmark::State& state, const std::string& kind) {
  bytes padded = stream(kind);
  // The loops read ahead of what they decode, so zeros must follow the stream. Padding a copy
  // before measure() keeps this cost out of the baseline.
  padded.resize(padded.size() + 256);
  bytes out(data(kind).size() + 16);
  measure(state, kind, [&] {
    morlen::decoder_state coder;
    morlen::reset_model(coder);
    const uint8_t* next = padded.data();
    morlen::decoder_start(coder, next);
    uint8_t* cursor = out.data();
    // The null argument means no refill: the whole stream is already in memory.
    morlen::decode_bytes(coder, next, nullptr, cursor, out.data() + out.size());
    benchmark::DoNotOptimize(cursor);
  });
}

void decode_one_shot(benchmark::State& state, const std::string& kind) {
  const bytes& compressed = stream(kind);
  // Output has exactly the data's size and the stream carries no padding, as an ordinary caller
  // would have it; decode_loops gets 16 spare bytes and a zero pad.
  bytes out(data(kind).size());
  measure(state, kind, [&] {
    size_t size = 0;
    morlen_decompress(out.data(), out.size(), compressed.data(), compressed.size(), &size, nullptr);
    benchmark::DoNotOptimize(size);
  });
}

// ---- The command's loops, descriptor to descriptor ----

template <bool compressing>
void run_command(benchmark::State& state, const std::string& kind, const bytes& input) {
  const int source = memfd_create("morlen-bench", MFD_CLOEXEC);
  // The input has to go in with a single write(); a short count aborts, as the figures would
  // otherwise describe a truncated input.
  if (source < 0 ||
      write(source, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::abort();
  }
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  bytes in(morlen::transfer::READ_SIZE);
  bytes out(morlen::transfer::write_size(compressing));
  // Only points into the two vectors, so they must outlive the runs. They are allocated once,
  // outside the timing.
  const morlen::transfer::work_memory memory{in.data(), in.size(), out.data(), out.size()};
  morlen_compressor* const compressor = morlen_compressor_create();
  morlen_decompressor* const decompressor = morlen_decompressor_create();
  measure(state, kind, [&] {
    // The offset is at the end of the file after the filling write and after a run has read it
    // through. Without the rewind the loops would find no input.
    lseek(source, 0, SEEK_SET);
    const uint64_t written =
        compressing
            ? morlen::transfer::compress(compressor, source, sink, memory, {}).bytes_written
            : morlen::transfer::decompress(decompressor, source, sink, memory, {}).bytes_written;
    benchmark::DoNotOptimize(written);
  });
  morlen_compressor_free(compressor);
  morlen_decompressor_free(decompressor);
  close(sink);
  close(source);
}

void encode_command(benchmark::State& state, const std::string& kind) {
  run_command<true>(state, kind, data(kind));
}

void decode_command(benchmark::State& state, const std::string& kind) {
  run_command<false>(state, kind, stream(kind));
}

// The loop a program writes around the streaming calls: read a buffer, feed it, write out
// whatever fills. Both buffers have `buffer` bytes.
void compress_file(morlen_compressor* c, FILE* source, FILE* sink, bytes& in_bytes,
                   bytes& out_bytes) {
  morlen_output out = {out_bytes.data(), out_bytes.size(), 0};
  for (;;) {
    // A short count marks the end of the source. With 4096-byte buffers, 10,000 bytes arrive as
    // 4096, 4096 and 1808, and the last ends the loop; 8192 bytes take a third read that returns
    // 0.
    const size_t got = std::fread(in_bytes.data(), 1, in_bytes.size(), source);
    morlen_input in = {in_bytes.data(), got, 0};
    while (in.pos < in.size) {
      morlen_compress_stream(c, &out, &in);
      // Output is written only once the buffer is full. A partly filled buffer is carried over to
      // the next read, so small results don't each cost an fwrite.
      if (out.pos == out.size) {
        std::fwrite(out_bytes.data(), 1, out.pos, sink);
        out.pos = 0;
      }
    }
    if (got < in_bytes.size()) {
      break;
    }
  }
  // MORLEN_OK from finish means that more is to come, so the buffer is emptied and finish called
  // again. Any other status leaves the loop, and the last partial buffer is written below.
  while (morlen_compress_finish(c, &out) == MORLEN_OK) {
    std::fwrite(out_bytes.data(), 1, out.pos, sink);
    out.pos = 0;
  }
  std::fwrite(out_bytes.data(), 1, out.pos, sink);
}

void decompress_file(morlen_decompressor* d, FILE* source, FILE* sink, bytes& in_bytes,
                     bytes& out_bytes) {
  morlen_output out = {out_bytes.data(), out_bytes.size(), 0};
  morlen_input in = {in_bytes.data(), 0, 0};
  bool ended = false;
  for (;;) {
    // Refills only when the previous bytes are used up, because fread overwrites the same buffer.
    // Once a short read has set ended, the source is not read again.
    if (in.pos == in.size && !ended) {
      in.size = std::fread(in_bytes.data(), 1, in_bytes.size(), source);
      in.pos = 0;
      ended = in.size < in_bytes.size();
    }
    // Calls go on after the input has run out, since decoded bytes may still be waiting for room
    // in the output. The last argument tells the decoder that no more input follows.
    const morlen_status status = morlen_decompress_stream(d, &out, &in, ended ? 1 : 0);
    // A status other than MORLEN_OK, be it the end or an error, also writes out the partial buffer
    // before the return.
    if (out.pos == out.size || status != MORLEN_OK) {
      std::fwrite(out_bytes.data(), 1, out.pos, sink);
      out.pos = 0;
    }
    if (status != MORLEN_OK) {
      return;
    }
  }
}

// One context serves all iterations, so its creation is not timed but its reset is. The source is
// reopened each time because the previous run read it to the end.
template <bool decode>
void run_streaming(benchmark::State& state, const std::string& kind, size_t buffer) {
  const bytes& input = decode ? stream(kind) : data(kind);
  FILE* const sink = std::fopen("/dev/null", "wb");
  bytes in_bytes(buffer);
  bytes out_bytes(buffer);
  morlen_compressor* c = morlen_compressor_create();
  morlen_decompressor* d = morlen_decompressor_create();
  measure(state, kind, [&] {
    FILE* const source = fmemopen(const_cast<uint8_t*>(input.data()), input.size(), "rb");
    if (decode) {
      morlen_decompressor_reset(d);
      decompress_file(d, source, sink, in_bytes, out_bytes);
    } else {
      morlen_compressor_reset(c);
      compress_file(c, source, sink, in_bytes, out_bytes);
    }
    std::fclose(source);
  });
  morlen_compressor_free(c);
  morlen_decompressor_free(d);
  std::fclose(sink);
}

void register_all() {
  for (const char* name : {"zeros", "uniform", "skew0.1", "text", "binary"}) {
    const std::string k = name;
    // Builds names such as encode/loops/zeros. Trailing arguments go to the benchmark after the
    // kind, which is how run_streaming gets its buffer size. Capturing k by reference is enough,
    // as RegisterBenchmark keeps its own copy.
    const auto add = [&k](const std::string& what, auto function, auto... args) {
      benchmark::RegisterBenchmark((what + "/" + k).c_str(), function, k, args...)
          ->Unit(benchmark::kMillisecond);
    };
    add("encode/loops", encode_loops);
    add("encode/one_shot", encode_one_shot);
    add("encode/command", encode_command);
    add("encode/stream_1MiB", run_streaming<false>, size_t{1} << 20);
    // A 4 MiB input takes 1024 full reads with this buffer against 4 with the 1 MiB one, so the
    // pair shows the cost of frequent calls.
    add("encode/stream_4KiB", run_streaming<false>, size_t{4096});
    add("decode/loops", decode_loops);
    add("decode/one_shot", decode_one_shot);
    add("decode/command", decode_command);
    add("decode/stream_1MiB", run_streaming<true>, size_t{1} << 20);
    add("decode/stream_4KiB", run_streaming<true>, size_t{4096});
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before RunSpecifiedBenchmarks(), which runs only what is registered by then.
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
