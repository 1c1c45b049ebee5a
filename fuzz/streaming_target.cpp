// SPDX-License-Identifier: MIT
// Fuzz target: the library's streaming contexts, with input and output cut at sizes that the
// fuzzer picks. The first byte gives the number of size bytes that follow it (0 to 31, its low
// five bits), and with its bit 5 a call with null, empty buffers between every two calls; the
// size bytes are used in turn, each as a piece size of 1 to 256 (input and output alternately).
// Every call must report MORLEN_NO_PROGRESS exactly when it took and wrote nothing. The rest is
// the data. It is compressed, and the stream decompressed, in those pieces; the data is also
// decompressed as a stream itself, since any bytes are one. Every result must equal the one-shot
// calls' and the reference coder's, and the stream's end must be found where the reference finds
// it, with the bytes after it handed back.
#include <morlen.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "library_support.hpp"
#include "reference_coder.hpp"

namespace {

using library_support::bytes;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// Piece sizes taken in turn from `sizes`, every other one starting at `first`.
library_support::chunker pieces(const bytes& sizes, size_t first) {
  auto next = std::make_shared<size_t>(first);
  return [sizes, next](size_t) -> size_t {
    if (sizes.empty()) {
      return 4096;
    }
    const size_t size = size_t{sizes[*next % sizes.size()]} + 1;
    *next += 2;
    return size;
  };
}

bytes one_shot_decompress(const bytes& stream, morlen_stream_end& end) {
  uint64_t size = 0;
  check(morlen_decompressed_size(stream.data(), stream.size(), &size, nullptr) == MORLEN_OK,
        "decompressed_size succeeds");
  bytes out(size);
  size_t written = 0;
  check(morlen_decompress(out.data(), out.size(), stream.data(), stream.size(), &written, &end) ==
            MORLEN_OK,
        "one-shot decompress succeeds with the counted size");
  check(written == size, "one-shot decompress writes the counted size");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t size_count = std::min<size_t>(data[0] % 32, size - 1);
  const bool empty_calls = (data[0] & 32) != 0;
  const bytes sizes(data + 1, data + 1 + size_count);
  const bytes input(data + 1 + size_count, data + size);
  const auto pieces_of = [&](size_t first) {
    const auto chosen = pieces(sizes, first);
    return empty_calls ? library_support::with_empty_calls(chosen) : chosen;
  };

  // Compression: streaming, one-shot and reference agree.
  const bytes expected = reference::compress(input);
  morlen_compressor* c = morlen_compressor_create();
  const auto streamed = library_support::stream_compress(c, input, pieces_of(0), pieces_of(1));
  morlen_compressor_free(c);
  check(streamed.status == MORLEN_OK, "streaming compression succeeds");
  check(streamed.stream == expected, "streaming compression gives the reference's stream");
  bytes one_shot(morlen_compress_bound(input.size()));
  size_t one_shot_size = 0;
  check(morlen_compress(one_shot.data(), one_shot.size(), input.data(), input.size(),
                        &one_shot_size) == MORLEN_OK,
        "one-shot compression fits in the bound");
  one_shot.resize(one_shot_size);
  check(one_shot == expected, "one-shot compression gives the reference's stream");

  // The stream back, and then the data itself as a stream.
  morlen_decompressor* d = morlen_decompressor_create();
  for (const bytes* stream : {&expected, &input}) {
    size_t taken = 0;
    const bytes decoded = reference::decompress(*stream, &taken);
    const uint64_t stream_size = taken - 3;
    morlen_stream_end end{};
    check(one_shot_decompress(*stream, end) == decoded, "one-shot decodes as the reference");
    check(end.stream_size == stream_size, "one-shot finds the reference's end");
    morlen_decompressor_reset(d);
    const auto result = library_support::stream_decompress(d, *stream, pieces_of(1), pieces_of(0));
    check(result.status == MORLEN_STREAM_END, "streaming decompression reaches the end");
    check(result.output == decoded, "streaming decodes as the reference");
    check(result.end.stream_size == stream_size, "streaming finds the reference's end");
    check(result.end.overread_size <= MORLEN_MAX_OVERREAD, "the overread stays in its bound");
    const bytes after(
        stream->begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(stream_size, stream->size())),
        stream->end());
    check(result.after == after, "the bytes after the stream come back");
    check((result.end.kind == MORLEN_END_PAST_INPUT) == (stream_size > stream->size()),
          "an end past the input is reported");
    // Bytes after the stream are reported when the context has seen them; it need not have.
    check(result.end.kind != MORLEN_END_BEFORE_INPUT_END || stream_size < stream->size(),
          "bytes after the stream are reported only if there are some");
  }
  morlen_decompressor_free(d);
  return 0;
}
