// SPDX-License-Identifier: MIT
// The C API of morlen.h: one-shot and streaming calls against the reference coder and the known
// streams, chunking, the end-of-stream record, the errors, and the compressed-size bound.
#include <gtest/gtest.h>
#include <morlen.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#ifdef MORLEN_SHARED_LIBRARY
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

#include "library_support.hpp"
#include "reference_coder.hpp"
#include "test_support.hpp"

namespace {

using library_support::chunker;
using library_support::fixed;
using test_support::bytes;
using test_support::from_hex;
using test_support::to_hex;

// Seeded tests print their seed; rerun one with --gtest_random_seed=SEED.
uint64_t base_seed() {
  return ::testing::UnitTest::GetInstance()->random_seed();
}

std::string rerun(uint64_t seed) {
  return "seed " + std::to_string(seed) +
         " (rerun with --gtest_random_seed=" + std::to_string(base_seed()) + ")";
}

struct compressor_handle {
  morlen_compressor* c = morlen_compressor_create();
  compressor_handle() = default;
  compressor_handle(const compressor_handle&) = delete;
  compressor_handle& operator=(const compressor_handle&) = delete;
  ~compressor_handle() { morlen_compressor_free(c); }
};

struct decompressor_handle {
  morlen_decompressor* d = morlen_decompressor_create();
  decompressor_handle() = default;
  decompressor_handle(const decompressor_handle&) = delete;
  decompressor_handle& operator=(const decompressor_handle&) = delete;
  ~decompressor_handle() { morlen_decompressor_free(d); }
};

bytes one_shot_compress(const bytes& input) {
  bytes out(morlen_compress_bound(input.size()));
  size_t size = 0;
  EXPECT_EQ(morlen_compress(out.data(), out.size(), input.data(), input.size(), &size), MORLEN_OK);
  out.resize(size);
  return out;
}

bytes one_shot_decompress(const bytes& stream, morlen_stream_end* end = nullptr) {
  uint64_t size = 0;
  EXPECT_EQ(morlen_decompressed_size(stream.data(), stream.size(), &size, nullptr), MORLEN_OK);
  bytes out(size);
  size_t written = 0;
  EXPECT_EQ(morlen_decompress(out.data(), out.size(), stream.data(), stream.size(), &written, end),
            MORLEN_OK);
  EXPECT_EQ(written, size);
  return out;
}

bytes stream_compress(const bytes& input, const chunker& in_sizes, const chunker& out_sizes) {
  compressor_handle h;
  const auto result = library_support::stream_compress(h.c, input, in_sizes, out_sizes);
  EXPECT_EQ(result.status, MORLEN_OK);
  return result.stream;
}

library_support::decompressed stream_decompress(const bytes& input, const chunker& in_sizes,
                                                const chunker& out_sizes) {
  decompressor_handle h;
  auto result = library_support::stream_decompress(h.d, input, in_sizes, out_sizes);
  EXPECT_EQ(result.status, MORLEN_STREAM_END);
  return result;
}

// Random piece sizes: mostly small, now and then large, so that both paths and the switches
// between them are exercised.
chunker random_sizes(uint64_t seed) {
  auto random = std::make_shared<std::mt19937_64>(seed);
  return [random](size_t) -> size_t {
    const uint64_t r = (*random)();
    switch (r % 4) {
      case 0:
        return 1 + (r >> 8) % 4;
      case 1:
        return 1 + (r >> 8) % 40;
      case 2:
        return 30 + (r >> 8) % 20;
      default:
        return 1 + (r >> 8) % 3000;
    }
  };
}

// ---- Version and status texts ----------------------------------------------------------------

// The version that the built shared library reports, loaded as a program loads it, against the
// header's macros, and against the file name that the build gave it (libmorlen.so.MAJOR.MINOR.
// PATCH, from the version that CMake reads in the header): a library built from other sources, a
// version string or number made by hand, or a build that reads the header wrong, each fail here.
TEST(Library, VersionMatchesTheHeader) {
  const std::string expected = std::to_string(MORLEN_VERSION_MAJOR) + "." +
                               std::to_string(MORLEN_VERSION_MINOR) + "." +
                               std::to_string(MORLEN_VERSION_PATCH);
  EXPECT_EQ(expected, MORLEN_VERSION_STRING);
  EXPECT_EQ(MORLEN_VERSION_NUMBER,
            MORLEN_VERSION_MAJOR * 10000 + MORLEN_VERSION_MINOR * 100 + MORLEN_VERSION_PATCH);
  EXPECT_STREQ(morlen_version(), MORLEN_VERSION_STRING);
  EXPECT_EQ(morlen_version_number(), static_cast<unsigned>(MORLEN_VERSION_NUMBER));
#ifdef MORLEN_SHARED_LIBRARY
  void* shared = dlopen(MORLEN_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shared, nullptr) << dlerror();
  using version_call = const char* (*)();
  using number_call = unsigned (*)();
  const auto version = reinterpret_cast<version_call>(dlsym(shared, "morlen_version"));
  const auto number = reinterpret_cast<number_call>(dlsym(shared, "morlen_version_number"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(number, nullptr);
  EXPECT_STREQ(version(), MORLEN_VERSION_STRING);
  EXPECT_EQ(number(), static_cast<unsigned>(MORLEN_VERSION_NUMBER));
  char real[4096];
  ASSERT_NE(realpath(MORLEN_SHARED_LIBRARY, real), nullptr);
  const std::string file(real);
  EXPECT_EQ(file.substr(file.rfind('/') + 1), "libmorlen.so." + expected);
  dlclose(shared);
#endif
}

TEST(Library, EveryStatusHasItsNameAndADescription) {
  const struct {
    int status;
    const char* name;
  } cases[] = {
      {MORLEN_OK, "MORLEN_OK"},
      {MORLEN_STREAM_END, "MORLEN_STREAM_END"},
      {MORLEN_ERROR_NULL_POINTER, "MORLEN_ERROR_NULL_POINTER"},
      {MORLEN_ERROR_BAD_BUFFER, "MORLEN_ERROR_BAD_BUFFER"},
      {MORLEN_ERROR_OUTPUT_TOO_SMALL, "MORLEN_ERROR_OUTPUT_TOO_SMALL"},
      {MORLEN_ERROR_STREAM_ENDED, "MORLEN_ERROR_STREAM_ENDED"},
      {MORLEN_ERROR_INPUT_AFTER_END, "MORLEN_ERROR_INPUT_AFTER_END"},
      {MORLEN_ERROR_MEMORY_TOO_SMALL, "MORLEN_ERROR_MEMORY_TOO_SMALL"},
      {MORLEN_ERROR_MEMORY_MISALIGNED, "MORLEN_ERROR_MEMORY_MISALIGNED"},
      {MORLEN_ERROR_STREAM_NOT_ENDED, "MORLEN_ERROR_STREAM_NOT_ENDED"},
      {MORLEN_NO_PROGRESS, "MORLEN_NO_PROGRESS"},
      {MORLEN_ERROR_BAD_RECORD_SIZE, "MORLEN_ERROR_BAD_RECORD_SIZE"},
  };
  std::vector<std::string> descriptions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(morlen_error_name(c.status), c.name);
    descriptions.emplace_back(morlen_error_describe(c.status));
  }
  std::sort(descriptions.begin(), descriptions.end());
  EXPECT_EQ(std::unique(descriptions.begin(), descriptions.end()), descriptions.end());
  for (const int unknown : {3, -10, 1000, -1000}) {
    EXPECT_STREQ(morlen_error_name(unknown), "MORLEN_UNKNOWN_STATUS");
    EXPECT_STREQ(morlen_error_describe(unknown), "unknown status code");
  }
}

// ---- The format ------------------------------------------------------------------------------

// The known streams of the coder's tests, through every way the API offers.
TEST(Library, KnownStreamsThroughEveryCall) {
  const struct {
    const char* name;
    bytes input;
    bytes stream;
  } cases[] = {
      {"empty", {}, from_hex("7F")},
      {"00", from_hex("00"), from_hex("FF BD")},
      {"FF", from_hex("FF"), from_hex("80")},
      {"ab", from_hex("61 62"), from_hex("CF 66 27")},
      {"hello", from_hex("68 65 6C 6C 6F"), from_hex("CB E5 77 FB 64 6C")},
      {"sixteen zeros", bytes(16, 0), from_hex("FF FF FF FF FF FF FF FF FF FF FF FF FF E4")},
      {"narrow interval", from_hex("05 DB 7F 4C 80"), from_hex("FD 47 1C FF FB 85 FF")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(one_shot_compress(c.input)), to_hex(c.stream));
    morlen_stream_end end{};
    EXPECT_EQ(to_hex(one_shot_decompress(c.stream, &end)), to_hex(c.input));
    EXPECT_EQ(end.stream_size, c.stream.size());
    EXPECT_EQ(end.kind, MORLEN_END_AT_INPUT_END);
    for (const size_t piece : {1, 2, 5, 4096}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      EXPECT_EQ(to_hex(stream_compress(c.input, fixed(piece), fixed(piece))), to_hex(c.stream));
      const auto decoded = stream_decompress(c.stream, fixed(piece), fixed(piece));
      EXPECT_EQ(to_hex(decoded.output), to_hex(c.input));
      EXPECT_EQ(decoded.end.stream_size, c.stream.size());
      EXPECT_EQ(decoded.end.kind, MORLEN_END_AT_INPUT_END);
    }
  }
}

// Streams that no encoder made decode as the reference decodes them, with the zero pad.
TEST(Library, ForeignStreamsDecodeAsTheReference) {
  for (const char* hex : {"", "00", "7F FF F8 00", "7F FF F8 01", "FF", "FF FF", "CF FF FF FF"}) {
    SCOPED_TRACE(hex);
    const bytes stream = from_hex(hex);
    size_t taken = 0;
    const bytes expected = reference::decompress(stream, &taken);
    morlen_stream_end end{};
    EXPECT_EQ(to_hex(one_shot_decompress(stream, &end)), to_hex(expected));
    EXPECT_EQ(end.stream_size, taken - 3);
    const auto decoded = stream_decompress(stream, fixed(1), fixed(1));
    EXPECT_EQ(to_hex(decoded.output), to_hex(expected));
    EXPECT_EQ(decoded.end.stream_size, taken - 3);
  }
}

// Seeded data of several skews and lengths, cut into random pieces on both sides: the same
// bytes as the reference coder, one-shot and streaming, whatever the pieces.
TEST(Library, AgreesWithTheReferenceWhateverTheChunking) {
  for (const uint32_t one_in_256 : {0u, 5u, 77u, 128u, 250u}) {
    for (const size_t length : {1u, 35u, 36u, 37u, 300u, 5000u, 70000u}) {
      const uint64_t seed = base_seed() * 1000003 + one_in_256 * 7919 + length;
      SCOPED_TRACE(rerun(seed) + ", p(1) " + std::to_string(one_in_256) + "/256, length " +
                   std::to_string(length));
      const bytes input = test_support::skewed_random(length, one_in_256, seed);
      const bytes expected = reference::compress(input);
      ASSERT_EQ(one_shot_compress(input), expected);
      ASSERT_EQ(stream_compress(input, random_sizes(seed), random_sizes(seed + 1)), expected);
      ASSERT_EQ(one_shot_decompress(expected), input);
      const auto decoded =
          stream_decompress(expected, random_sizes(seed + 2), random_sizes(seed + 3));
      ASSERT_EQ(decoded.output, input);
      ASSERT_EQ(decoded.end.stream_size, expected.size());
      ASSERT_EQ(decoded.end.kind, MORLEN_END_AT_INPUT_END);
      // A damaged stream decodes as the reference decodes it.
      bytes damaged = expected;
      damaged[damaged.size() / 2] ^= 0x21;
      const bytes garbage = reference::decompress(damaged);
      ASSERT_EQ(one_shot_decompress(damaged), garbage);
      ASSERT_EQ(stream_decompress(damaged, random_sizes(seed + 4), random_sizes(seed + 5)).output,
                garbage);
    }
  }
}

// Inputs that cost the most stream bytes per byte (see adversarial() below): up to 36 stream
// bytes for one byte, which is where the fast paths must stop short of a piece's end.
bytes adversarial(size_t length, int strategy);

TEST(Library, CostlyInputsWhateverTheChunking) {
  for (int strategy = 0; strategy < 3; ++strategy) {
    SCOPED_TRACE("strategy " + std::to_string(strategy));
    const bytes input = adversarial(4000, strategy);
    const bytes expected = reference::compress(input);
    for (const size_t piece : {1, 2, 9, 35, 36, 37, 38, 100}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      ASSERT_EQ(stream_compress(input, fixed(piece), fixed(piece)), expected);
      ASSERT_EQ(stream_decompress(expected, fixed(piece), fixed(4096)).output, input);
      ASSERT_EQ(stream_decompress(expected, fixed(piece), fixed(1)).output, input);
    }
  }
}

TEST(Library, OneBytePiecesBothWays) {
  const bytes input = test_support::skewed_random(3000, 40, 11);
  const bytes expected = reference::compress(input);
  for (const auto& [in_piece, out_piece] : {std::pair{1, 1}, {1, 4096}, {4096, 1}}) {
    SCOPED_TRACE(std::to_string(in_piece) + " in, " + std::to_string(out_piece) + " out");
    EXPECT_EQ(stream_compress(input, fixed(in_piece), fixed(out_piece)), expected);
    EXPECT_EQ(stream_decompress(expected, fixed(in_piece), fixed(out_piece)).output, input);
  }
}

// ---- The end of a stream ------------------------------------------------------------------

// What follows a stream can be found whatever the pieces: its offset is stream_size, and the
// bytes past it come back through in.pos and the overread record.
// The second stream's end flag is settled before its last byte arrives (the final decision
// empties the interval, and four bytes leave at once), so the decoder must wait for that byte.
TEST(Library, FindsTheBytesAfterAStreamWhateverTheChunking) {
  for (const bytes& first :
       {test_support::skewed_random(2000, 60, 5), from_hex("05 DB 7F 4C 80")}) {
    const bytes stream = reference::compress(first);
    SCOPED_TRACE("stream of " + std::to_string(stream.size()) + " bytes");
    const bytes trailer = from_hex("DE AD BE EF 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    bytes joined = stream;
    joined.insert(joined.end(), trailer.begin(), trailer.end());
    std::vector<std::pair<std::string, chunker>> splits;
    for (const size_t piece : {1, 2, 3, 4, 5, 7, 36, 37, 38, 39, 40, 41, 64, 4096}) {
      splits.emplace_back("pieces of " + std::to_string(piece), fixed(piece));
    }
    for (uint64_t k = 0; k < 20; ++k) {
      splits.emplace_back(rerun(base_seed() + k), random_sizes(base_seed() + k));
    }
    for (const auto& [name, in_sizes] : splits) {
      SCOPED_TRACE(name);
      for (const size_t out_piece : {1, 100000}) {
        const auto decoded = stream_decompress(joined, in_sizes, fixed(out_piece));
        EXPECT_EQ(decoded.output, first);
        EXPECT_EQ(decoded.end.stream_size, stream.size());
        EXPECT_EQ(to_hex(decoded.after), to_hex(trailer));
        EXPECT_EQ(decoded.end.input_size, stream.size() + decoded.end.overread_size);
        EXPECT_LE(decoded.end.overread_size, size_t{MORLEN_MAX_OVERREAD});
        // Before the trailer's first byte has come, the context cannot know that one follows.
        if (decoded.end.kind != MORLEN_END_BEFORE_INPUT_END) {
          EXPECT_EQ(decoded.end.kind, MORLEN_END_AT_INPUT_END);
          EXPECT_EQ(decoded.end.input_size, stream.size());
        }
      }
    }
  }
}

// The witness for callers: a stream that ends where its input does, one whose input was cut,
// and one that other bytes follow.
TEST(Library, TellsHowTheStreamEnded) {
  const bytes input = test_support::skewed_random(20000, 90, 9);
  const bytes stream = reference::compress(input);
  bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(stream.size() / 2));
  bytes joined = stream;
  joined.insert(joined.end(), stream.begin(), stream.end());
  bytes junk = stream;
  junk.insert(junk.end(), 100, 0x5A);
  const struct {
    const char* name;
    const bytes& data;
    morlen_end_kind kind;
  } cases[] = {
      {"whole stream", stream, MORLEN_END_AT_INPUT_END},
      {"cut in half", cut, MORLEN_END_PAST_INPUT},
      {"two streams joined", joined, MORLEN_END_BEFORE_INPUT_END},
      {"junk appended", junk, MORLEN_END_BEFORE_INPUT_END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t taken = 0;
    const bytes expected = reference::decompress(c.data, &taken);
    morlen_stream_end end{};
    EXPECT_EQ(one_shot_decompress(c.data, &end), expected);
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.stream_size, taken - 3);
    EXPECT_EQ(end.input_size, c.data.size());
    EXPECT_EQ(end.output_size, expected.size());
    for (const size_t piece : {1, 4096}) {
      const auto decoded = stream_decompress(c.data, fixed(piece), fixed(piece));
      EXPECT_EQ(decoded.output, expected);
      EXPECT_EQ(decoded.end.kind, c.kind);
      EXPECT_EQ(decoded.end.stream_size, taken - 3);
      EXPECT_EQ(decoded.end.output_size, expected.size());
    }
  }
}

// ---- Output as soon as the input allows ----------------------------------------------------

// The bytes that a prefix of a stream determines, whatever follows it. Streams in the
// format map to decoded bytes monotonically (a decoded prefix is an interval of code values),
// so it is the common prefix of the decodings with the two extreme continuations: zeros, and
// 0xFF bytes (64 of them reach past every decision that unknown bytes can still settle).
struct determined {
  size_t bytes;
  bool end;  // the end flag after those bytes is 1 either way
};

bytes decode_capped(const bytes& stream, size_t cap, bool* ended) {
  reference::decoder d(stream);
  bytes out;
  *ended = false;
  while (out.size() < cap) {
    const std::optional<uint8_t> byte = d.decode_byte();
    if (!byte) {
      *ended = true;
      break;
    }
    out.push_back(*byte);
  }
  return out;
}

determined determined_by(const bytes& prefix, size_t cap) {
  bytes high = prefix;
  high.insert(high.end(), 64, 0xFF);
  bool low_ended = false;
  bool high_ended = false;
  const bytes low_out = decode_capped(prefix, cap, &low_ended);
  const bytes high_out = decode_capped(high, cap, &high_ended);
  size_t common = 0;
  while (common < low_out.size() && common < high_out.size() &&
         low_out[common] == high_out[common]) {
    ++common;
  }
  const bool end = low_ended && high_ended && low_out.size() == common && high_out.size() == common;
  return {common, end};
}

// Stream bytes one at a time, the end of the input never said: after each, the decompressor
// has written exactly the bytes that the stream so far determines, and reports the end exactly
// when the end flag is determined and the stream's last byte has come.
TEST(Library, DecodesEveryByteThatTheInputSoFarDetermines) {
  for (const auto& [name, input] : {std::pair{"skewed", test_support::skewed_random(300, 3, 21)},
                                    std::pair{"uniform", test_support::skewed_random(300, 128, 22)},
                                    std::pair{"narrow interval", from_hex("05 DB 7F 4C 80")}}) {
    SCOPED_TRACE(name);
    const bytes stream = reference::compress(input);
    decompressor_handle h;
    bytes output(input.size());
    morlen_output out = {output.data(), output.size(), 0};
    morlen_status status = MORLEN_OK;
    for (size_t given = 0; given < stream.size() && status == MORLEN_OK; ++given) {
      morlen_input in = {stream.data() + given, 1, 0};
      status = morlen_decompress_stream(h.d, &out, &in, 0);
      ASSERT_TRUE(status == MORLEN_OK || status == MORLEN_STREAM_END);
      ASSERT_EQ(in.pos, in.size);
      const bytes prefix(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(given + 1));
      const determined expected = determined_by(prefix, input.size() + 1);
      ASSERT_EQ(out.pos, expected.bytes) << "after " << given + 1 << " stream bytes";
      ASSERT_EQ(status == MORLEN_STREAM_END, expected.end && given + 1 == stream.size())
          << "after " << given + 1 << " stream bytes";
    }
    if (status == MORLEN_OK) {
      // The end flag depended on the bytes past the stream: the declared end brings them.
      morlen_input none = {nullptr, 0, 0};
      EXPECT_EQ(morlen_decompress_stream(h.d, &out, &none, 1), MORLEN_STREAM_END);
    }
    EXPECT_EQ(output, input);
  }
}

// Bytes written by the compressor are final: what it has written is a prefix of the stream.
TEST(Library, CompressorWritesOnlyFinalBytes) {
  const bytes input = test_support::skewed_random(5000, 100, 4);
  const bytes expected = reference::compress(input);
  compressor_handle h;
  bytes output(expected.size() + 64);
  morlen_output out = {output.data(), output.size(), 0};
  for (size_t given = 0; given < input.size(); given += 250) {
    morlen_input in = {input.data() + given, 250, 0};
    ASSERT_EQ(morlen_compress_stream(h.c, &out, &in), MORLEN_OK);
    ASSERT_EQ(in.pos, in.size);
    ASSERT_EQ(bytes(output.begin(), output.begin() + out.pos),
              bytes(expected.begin(), expected.begin() + out.pos));
    // Far enough along that bytes must have been written.
    ASSERT_GT(out.pos + 40, expected.size() * given / input.size());
  }
  ASSERT_EQ(morlen_compress_finish(h.c, &out), MORLEN_STREAM_END);
  output.resize(out.pos);
  EXPECT_EQ(output, expected);
  uint64_t in_total = 0;
  uint64_t out_total = 0;
  EXPECT_EQ(morlen_compressor_totals(h.c, &in_total, &out_total), MORLEN_OK);
  EXPECT_EQ(in_total, input.size());
  EXPECT_EQ(out_total, expected.size());
}

// ---- One-shot sizes ------------------------------------------------------------------------

TEST(Library, OneShotReportsATooSmallOutput) {
  const bytes input = test_support::skewed_random(1000, 128, 3);
  const bytes stream = reference::compress(input);
  for (const size_t short_by : {1u, 2u, 37u, 500u}) {
    SCOPED_TRACE("short by " + std::to_string(short_by));
    bytes out(stream.size() - short_by);
    size_t size = 12345;
    EXPECT_EQ(morlen_compress(out.data(), out.size(), input.data(), input.size(), &size),
              MORLEN_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(size, out.size());
    EXPECT_EQ(out, bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(out.size())));
    bytes decoded(input.size() - short_by);
    size = 12345;
    EXPECT_EQ(morlen_decompress(decoded.data(), decoded.size(), stream.data(), stream.size(), &size,
                                nullptr),
              MORLEN_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(size, decoded.size());
    EXPECT_EQ(decoded, bytes(input.begin(), input.begin() + static_cast<ptrdiff_t>(size)));
  }
  // Exactly the right size is enough.
  bytes out(stream.size());
  size_t size = 0;
  EXPECT_EQ(morlen_compress(out.data(), out.size(), input.data(), input.size(), &size), MORLEN_OK);
  bytes decoded(input.size());
  EXPECT_EQ(morlen_decompress(decoded.data(), decoded.size(), stream.data(), stream.size(), &size,
                              nullptr),
            MORLEN_OK);
  EXPECT_EQ(decoded, input);
  EXPECT_EQ(morlen_decompress(nullptr, 0, stream.data(), stream.size(), &size, nullptr),
            MORLEN_ERROR_OUTPUT_TOO_SMALL);
}

// Inputs built to cost the most: each bit chosen against the model, or so as to narrow the
// interval the most, or to keep it straddling a byte boundary until it is tiny and then to take
// the branch that empties it. None may exceed the bound.
bytes adversarial(size_t length, int strategy) {
  reference::encoder e;
  bytes input;
  for (size_t i = 0; i < length; ++i) {
    e.encode_bit(0, 0);
    int context = 1;
    for (int k = 7; k >= 0; --k) {
      const int32_t p = e.m.probabilities[context];
      const uint32_t range = e.high - e.low;
      const uint32_t split = (range >> 12) * static_cast<uint32_t>(p);
      int bit = 0;
      if (strategy == 0) {
        bit = p < 2048 ? 1 : 0;  // the less likely bit
      } else if (strategy == 1) {
        bit = split < range - 1 - split ? 1 : 0;  // the smaller part
      } else {
        const uint32_t boundary = e.high & 0xFF000000u;  // low < boundary <= high
        bit = range < 4096 ? 1 : (boundary <= e.low + split ? 1 : 0);
      }
      e.encode_bit(context, bit);
      context = 2 * context + bit;
    }
    input.push_back(static_cast<uint8_t>(context));
  }
  return input;
}

// ---- Errors --------------------------------------------------------------------------------

TEST(Library, NullPointersGiveTheirCode) {
  compressor_handle ch;
  decompressor_handle dh;
  uint8_t byte = 0;
  size_t size = 0;
  uint64_t total = 0;
  morlen_input in = {&byte, 1, 0};
  morlen_output out = {&byte, 1, 0};
  morlen_input null_data_in = {nullptr, 1, 0};
  morlen_output null_data_out = {nullptr, 1, 0};
  morlen_stream_end end{};
  alignas(16) static uint8_t memory[4096];
  morlen_compressor* placed_c = nullptr;
  morlen_decompressor* placed_d = nullptr;
  const struct {
    const char* call;
    morlen_status status;
  } cases[] = {
      {"compress dst_size", morlen_compress(&byte, 1, &byte, 1, nullptr)},
      {"compress dst", morlen_compress(nullptr, 1, &byte, 1, &size)},
      {"compress src", morlen_compress(&byte, 1, nullptr, 1, &size)},
      {"decompress dst_size", morlen_decompress(&byte, 1, &byte, 1, nullptr, &end)},
      {"decompress dst", morlen_decompress(nullptr, 1, &byte, 1, &size, &end)},
      {"decompress src", morlen_decompress(&byte, 1, nullptr, 1, &size, &end)},
      {"decompressed_size size", morlen_decompressed_size(&byte, 1, nullptr, &end)},
      {"decompressed_size src", morlen_decompressed_size(nullptr, 1, &total, &end)},
      {"compressor_init memory", morlen_compressor_init(nullptr, 4096, &placed_c)},
      {"compressor_init handle", morlen_compressor_init(memory, 4096, nullptr)},
      {"decompressor_init memory", morlen_decompressor_init(nullptr, 4096, &placed_d)},
      {"decompressor_init handle", morlen_decompressor_init(memory, 4096, nullptr)},
      {"compressor_reset", morlen_compressor_reset(nullptr)},
      {"decompressor_reset", morlen_decompressor_reset(nullptr)},
      {"compress_stream context", morlen_compress_stream(nullptr, &out, &in)},
      {"compress_stream out", morlen_compress_stream(ch.c, nullptr, &in)},
      {"compress_stream in", morlen_compress_stream(ch.c, &out, nullptr)},
      {"compress_stream in data", morlen_compress_stream(ch.c, &out, &null_data_in)},
      {"compress_stream out data", morlen_compress_stream(ch.c, &null_data_out, &in)},
      {"compress_finish context", morlen_compress_finish(nullptr, &out)},
      {"compress_finish out", morlen_compress_finish(ch.c, nullptr)},
      {"compress_finish out data", morlen_compress_finish(ch.c, &null_data_out)},
      {"compressor_totals", morlen_compressor_totals(nullptr, &total, &total)},
      {"decompress_stream context", morlen_decompress_stream(nullptr, &out, &in, 0)},
      {"decompress_stream out", morlen_decompress_stream(dh.d, nullptr, &in, 0)},
      {"decompress_stream in", morlen_decompress_stream(dh.d, &out, nullptr, 0)},
      {"decompress_stream in data", morlen_decompress_stream(dh.d, &out, &null_data_in, 0)},
      {"decompress_stream out data", morlen_decompress_stream(dh.d, &null_data_out, &in, 0)},
      {"decompressor_end context", morlen_decompressor_end(nullptr, &end)},
      {"decompressor_end record", morlen_decompressor_end(dh.d, nullptr)},
      {"decompressor_totals", morlen_decompressor_totals(nullptr, &total, &total)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, MORLEN_ERROR_NULL_POINTER) << c.call;
  }
  // None of them took input or wrote output, and the contexts still work.
  EXPECT_EQ(in.pos, 0u);
  EXPECT_EQ(out.pos, 0u);
  const bytes data = from_hex("68 65 6C 6C 6F");
  EXPECT_EQ(to_hex(library_support::stream_compress(ch.c, data, fixed(1), fixed(1)).stream),
            "CB E5 77 FB 64 6C");
  EXPECT_EQ(to_hex(library_support::stream_decompress(dh.d, from_hex("CB E5 77 FB 64 6C"), fixed(1),
                                                      fixed(1))
                       .output),
            "68 65 6C 6C 6F");
  // Null is fine where a size of 0 says that there is nothing.
  EXPECT_EQ(morlen_compress(&byte, 1, nullptr, 0, &size), MORLEN_OK);
  EXPECT_EQ(to_hex(bytes{byte}), "7F");
  EXPECT_EQ(morlen_decompress(nullptr, 0, nullptr, 0, &size, nullptr), MORLEN_OK);
  EXPECT_EQ(morlen_decompressed_size(nullptr, 0, &total, nullptr), MORLEN_OK);
  EXPECT_EQ(total, 0u);
  morlen_compressor_free(nullptr);
  morlen_decompressor_free(nullptr);
}

TEST(Library, BufferPositionsPastTheirSizeGiveTheirCode) {
  compressor_handle ch;
  decompressor_handle dh;
  uint8_t byte = 0;
  morlen_input good_in = {&byte, 1, 0};
  morlen_output good_out = {&byte, 1, 0};
  morlen_input bad_in = {&byte, 1, 2};
  morlen_output bad_out = {&byte, 1, 2};
  EXPECT_EQ(morlen_compress_stream(ch.c, &good_out, &bad_in), MORLEN_ERROR_BAD_BUFFER);
  EXPECT_EQ(morlen_compress_stream(ch.c, &bad_out, &good_in), MORLEN_ERROR_BAD_BUFFER);
  EXPECT_EQ(morlen_compress_finish(ch.c, &bad_out), MORLEN_ERROR_BAD_BUFFER);
  EXPECT_EQ(morlen_decompress_stream(dh.d, &good_out, &bad_in, 0), MORLEN_ERROR_BAD_BUFFER);
  EXPECT_EQ(morlen_decompress_stream(dh.d, &bad_out, &good_in, 1), MORLEN_ERROR_BAD_BUFFER);
  EXPECT_EQ(good_in.pos, 0u);
  EXPECT_EQ(good_out.pos, 0u);
}

// Calls after the end, and a context reused after its stream: each gives its code until reset,
// and after the reset the context makes the same bytes as a fresh one.
TEST(Library, CallsAfterTheEndGiveTheirCodeUntilReset) {
  const bytes input = from_hex("61 62");
  const bytes stream = from_hex("CF 66 27");
  compressor_handle ch;
  decompressor_handle dh;
  uint8_t room[64];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    morlen_input in = {input.data(), input.size(), 0};
    morlen_output out = {room, sizeof room, 0};
    ASSERT_EQ(morlen_compress_stream(ch.c, &out, &in), MORLEN_OK);
    ASSERT_EQ(morlen_compress_finish(ch.c, &out), MORLEN_STREAM_END);
    EXPECT_EQ(to_hex(bytes(room, room + out.pos)), to_hex(stream));
    morlen_input more = {input.data(), input.size(), 0};
    EXPECT_EQ(morlen_compress_stream(ch.c, &out, &more), MORLEN_ERROR_STREAM_ENDED);
    EXPECT_EQ(morlen_compress_finish(ch.c, &out), MORLEN_ERROR_STREAM_ENDED);
    EXPECT_EQ(more.pos, 0u);
    EXPECT_EQ(out.pos, stream.size());

    morlen_stream_end end{};
    EXPECT_EQ(morlen_decompressor_end(dh.d, &end), MORLEN_ERROR_STREAM_NOT_ENDED);
    morlen_input sin = {stream.data(), stream.size(), 0};
    morlen_output dout = {room, sizeof room, 0};
    ASSERT_EQ(morlen_decompress_stream(dh.d, &dout, &sin, 1), MORLEN_STREAM_END);
    EXPECT_EQ(to_hex(bytes(room, room + dout.pos)), to_hex(input));
    morlen_input again = {stream.data(), stream.size(), 0};
    EXPECT_EQ(morlen_decompress_stream(dh.d, &dout, &again, 1), MORLEN_ERROR_STREAM_ENDED);
    EXPECT_EQ(again.pos, 0u);
    EXPECT_EQ(morlen_decompressor_end(dh.d, &end), MORLEN_OK);
    EXPECT_EQ(end.stream_size, stream.size());

    ASSERT_EQ(morlen_compressor_reset(ch.c), MORLEN_OK);
    ASSERT_EQ(morlen_decompressor_reset(dh.d), MORLEN_OK);
  }
}

TEST(Library, FinishingCompressorTakesNoMoreInput) {
  compressor_handle h;
  uint8_t room[1];
  morlen_output out = {room, sizeof room, 0};
  morlen_input in = {nullptr, 0, 0};
  ASSERT_EQ(morlen_compress_stream(h.c, &out, &in), MORLEN_NO_PROGRESS);
  const bytes input = from_hex("00");  // "FF BD": two bytes, one at a time
  morlen_input one = {input.data(), 1, 0};
  ASSERT_EQ(morlen_compress_stream(h.c, &out, &one), MORLEN_OK);
  EXPECT_EQ(room[0], 0xFF);
  ASSERT_EQ(morlen_compress_finish(h.c, &out), MORLEN_NO_PROGRESS);  // out is full
  EXPECT_EQ(morlen_compress_stream(h.c, &out, &one), MORLEN_ERROR_STREAM_ENDED);
  out.pos = 0;
  EXPECT_EQ(morlen_compress_finish(h.c, &out), MORLEN_STREAM_END);
  EXPECT_EQ(room[0], 0xBD);
}

TEST(Library, InputAfterTheDeclaredEndGivesItsCode) {
  const bytes input = test_support::skewed_random(2000, 128, 8);
  const bytes stream = reference::compress(input);
  decompressor_handle h;
  bytes output(input.size());
  // The output fills first: the rest of the same buffer may still come.
  morlen_output out = {output.data(), 100, 0};
  morlen_input in = {stream.data(), stream.size(), 0};
  ASSERT_EQ(morlen_decompress_stream(h.d, &out, &in, 1), MORLEN_OK);
  ASSERT_LT(in.pos, in.size);
  out.size = output.size();
  ASSERT_EQ(morlen_decompress_stream(h.d, &out, &in, 1), MORLEN_STREAM_END);
  EXPECT_EQ(output, input);
  // A stream cut short: all input taken, the pad follows, and then no more input is accepted.
  decompressor_handle cut;
  morlen_output small = {output.data(), 10, 0};
  morlen_input half = {stream.data(), stream.size() / 2, 0};
  ASSERT_EQ(morlen_decompress_stream(cut.d, &small, &half, 1), MORLEN_OK);
  small.size = 1000;
  while (half.pos < half.size) {  // drain until the piece has been taken in full
    small.pos = 0;
    ASSERT_EQ(morlen_decompress_stream(cut.d, &small, &half, 1), MORLEN_OK);
  }
  morlen_input late = {stream.data() + stream.size() / 2, 10, 0};
  EXPECT_EQ(morlen_decompress_stream(cut.d, &small, &late, 1), MORLEN_ERROR_INPUT_AFTER_END);
  EXPECT_EQ(morlen_decompress_stream(cut.d, &small, &late, 0), MORLEN_ERROR_INPUT_AFTER_END);
  EXPECT_EQ(late.pos, 0u);
}

// After the declared end, a call may bring the rest of the last buffer (also moved elsewhere),
// and nothing else: not a new buffer, not the rest with bytes more or fewer.
TEST(Library, OnlyTheRestOfTheLastBufferFollowsTheDeclaredEnd) {
  const bytes input = test_support::skewed_random(2000, 128, 8);
  const bytes stream = reference::compress(input);
  bytes output(input.size());
  const bytes other(10, 0x42);
  const struct {
    const char* name;
    size_t extra;  // bytes of the rest left out (>0 only) or a different buffer (SIZE_MAX)
    bool accepted;
  } cases[] = {
      {"the same buffer", 0, true},
      {"the rest, moved", 1, true},
      {"a new 10-byte buffer", SIZE_MAX, false},
      {"the rest short by a byte", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decompressor_handle h;
    morlen_output out = {output.data(), 100, 0};
    morlen_input in = {stream.data(), stream.size(), 0};
    ASSERT_EQ(morlen_decompress_stream(h.d, &out, &in, 1), MORLEN_OK);
    ASSERT_LT(in.pos + 10, in.size);
    out.size = output.size();
    const bytes rest(stream.begin() + static_cast<ptrdiff_t>(in.pos), stream.end());
    morlen_input next = in;
    if (c.extra == 1) {
      next = {rest.data(), rest.size(), 0};
    } else if (c.extra == 2) {
      next = {rest.data(), rest.size() - 1, 0};
    } else if (c.extra == SIZE_MAX) {
      next = {other.data(), other.size(), 0};
    }
    const morlen_status status = morlen_decompress_stream(h.d, &out, &next, 0);
    if (c.accepted) {
      EXPECT_EQ(status, MORLEN_STREAM_END);
      EXPECT_EQ(output, input);
    } else {
      EXPECT_EQ(status, MORLEN_ERROR_INPUT_AFTER_END);
      EXPECT_EQ(next.pos, 0u);
      EXPECT_EQ(out.pos, 100u);
      // The context is unchanged: the right rest still completes the stream.
      EXPECT_EQ(morlen_decompress_stream(h.d, &out, &in, 1), MORLEN_STREAM_END);
      EXPECT_EQ(output, input);
    }
  }
}

// A call that can do nothing says so, and only such a call: the caller of the fault report that
// alternated "input, no room" and "room, no input" got MORLEN_OK for ever from a decompressor
// stuck a third of the way in. Whatever the calls, the status tells progress from none.
TEST(Library, CallsThatCanDoNothingSaySo) {
  const bytes input = test_support::skewed_random(4096, 128, 12);
  const bytes stream = reference::compress(input);
  decompressor_handle h;
  bytes output;
  bytes room_memory(1);
  size_t given = 0;
  int no_progress = 0;
  bool declared = false;
  morlen_status status = MORLEN_OK;
  for (int call = 0; call < 100000 && status != MORLEN_STREAM_END; ++call) {
    // Input without room, then room without input; after two calls without progress, both.
    // Once the end is declared, every call brings the rest.
    const bool stuck = no_progress >= 2;
    const bool give_input = stuck || call % 2 == 0 || declared;
    const bool give_room = stuck || call % 2 == 1;
    const size_t n = give_input ? std::min<size_t>(40, stream.size() - given) : 0;
    morlen_input in = {n > 0 ? stream.data() + given : nullptr, n, 0};
    morlen_output out = {give_room ? room_memory.data() : nullptr, give_room ? 1u : 0u, 0};
    declared = declared || given + n == stream.size();
    status = morlen_decompress_stream(h.d, &out, &in, declared ? 1 : 0);
    ASSERT_TRUE(library_support::progress_reported(status, 0, in.pos, 0, out.pos))
        << "call " << call << ": status " << morlen_error_name(status);
    given += in.pos;
    output.insert(output.end(), room_memory.begin(), room_memory.begin() + out.pos);
    no_progress = status == MORLEN_NO_PROGRESS ? no_progress + 1 : 0;
  }
  ASSERT_EQ(status, MORLEN_STREAM_END);
  EXPECT_EQ(output, input);

  // The compressor: no input with nothing waiting, or no room.
  compressor_handle c;
  uint8_t byte = 0;
  morlen_input none = {nullptr, 0, 0};
  morlen_output room = {&byte, 1, 0};
  morlen_output no_room = {nullptr, 0, 0};
  EXPECT_EQ(morlen_compress_stream(c.c, &room, &none), MORLEN_NO_PROGRESS);
  morlen_input one = {input.data(), 1, 0};
  EXPECT_EQ(morlen_compress_stream(c.c, &no_room, &one), MORLEN_OK);  // staged
  EXPECT_EQ(one.pos, 1u);
  EXPECT_EQ(morlen_compress_stream(c.c, &no_room, &one), MORLEN_NO_PROGRESS);
  EXPECT_EQ(morlen_compress_finish(c.c, &no_room), MORLEN_NO_PROGRESS);
  EXPECT_EQ(morlen_compress_finish(c.c, &no_room), MORLEN_NO_PROGRESS);
  EXPECT_EQ(morlen_compress_finish(c.c, &room), MORLEN_OK);
}

// Null buffers of size 0, which the header allows anywhere: the first call, and every other call
// (with every other room empty too), through both contexts; UBSan checks that none reaches
// memcpy.
TEST(Library, NullEmptyBuffersAnywhere) {
  const bytes input = test_support::skewed_random(3000, 100, 13);
  const bytes stream = reference::compress(input);
  {
    compressor_handle c;
    morlen_input none = {nullptr, 0, 0};
    morlen_output nowhere = {nullptr, 0, 0};
    EXPECT_EQ(morlen_compress_stream(c.c, &nowhere, &none), MORLEN_NO_PROGRESS);
    decompressor_handle d;
    EXPECT_EQ(morlen_decompress_stream(d.d, &nowhere, &none, 0), MORLEN_NO_PROGRESS);
    EXPECT_EQ(morlen_decompress_stream(d.d, &nowhere, &none, 1), MORLEN_STREAM_END);
    morlen_stream_end end{};
    ASSERT_EQ(morlen_decompressor_end(d.d, &end), MORLEN_OK);
    EXPECT_EQ(end.kind, MORLEN_END_PAST_INPUT);
    EXPECT_EQ(end.output_size, 0u);
  }
  for (const size_t piece : {1, 5, 36, 37, 4096}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const auto empty_between = library_support::with_empty_calls(fixed(piece));
    const auto rooms = library_support::with_empty_calls(fixed(piece));
    EXPECT_EQ(stream_compress(input, empty_between, rooms), stream);
    const auto decoded = stream_decompress(stream, empty_between, rooms);
    EXPECT_EQ(decoded.output, input);
    EXPECT_EQ(decoded.end.stream_size, stream.size());
  }
}

// The slow path at the edge of every piece, with room of 0, 1 or 2 bytes at a time and no
// declared end until the last call: input that it keeps between calls is used all at once by
// the next byte (the context asserts it in builds without NDEBUG), and the output is right.
// (These inputs never make it keep input: the decoder's position runs ahead of the input before
// a decision fails to settle. KeptInputDecodesAsTheReference has streams that do.)
TEST(Library, KeptInputIsUsedAllAtOnce) {
  // Up to 36 stream bytes a byte (adversarial inputs) make the most kept.
  for (const int kind : {0, 1, 2}) {
    const bytes input = kind == 0   ? test_support::skewed_random(600, 3, 14)
                        : kind == 1 ? test_support::skewed_random(600, 128, 14)
                                    : adversarial(600, 2);
    const bytes stream = reference::compress(input);
    for (const size_t piece : {1, 2, 3, 17, 35, 36, 37}) {
      for (const size_t room : {1, 2, 300}) {
        SCOPED_TRACE("input " + std::to_string(kind) + ", pieces of " + std::to_string(piece) +
                     ", room " + std::to_string(room));
        decompressor_handle h;
        const auto decoded = library_support::stream_decompress(
            h.d, stream, fixed(piece), library_support::with_empty_calls(fixed(room)),
            /*declare_end=*/false);
        // Without the declared end the last bytes may wait for input that never comes.
        ASSERT_TRUE(decoded.status == MORLEN_OK || decoded.status == MORLEN_STREAM_END)
            << decoded.status;
        bytes output = decoded.output;
        if (decoded.status == MORLEN_OK) {
          morlen_status status = MORLEN_OK;
          while (status != MORLEN_STREAM_END) {
            uint8_t byte = 0;
            morlen_input none = {nullptr, 0, 0};
            morlen_output one = {&byte, 1, 0};
            status = morlen_decompress_stream(h.d, &one, &none, 1);
            ASSERT_TRUE(status == MORLEN_OK || status == MORLEN_STREAM_END) << status;
            output.insert(output.end(), &byte, &byte + one.pos);
          }
        }
        ASSERT_EQ(output, input);
      }
    }
  }
}

// Streams and chunkings under which the slow path keeps input between calls (found by a search
// with a counter in keep_rest; also in the streaming fuzz corpus as kept_input_*): mostly 0xFF
// bytes, pieces of 1 to 8 bytes, room of 1 to 8. The first byte counts the size bytes that
// follow it; piece sizes are every other size byte from the second, room sizes from the first,
// each plus 1, as the streaming fuzz target reads them. Each decodes as the reference does, also
// with a call without room after each call.
TEST(Library, KeptInputDecodesAsTheReference) {
  const char* const cases[] = {
      "03020403ffff50ffffffffffffffffff44ffffff23ffff5affeba9ffd24affff626c3bc1ffffffff3bffffffff"
      "04f5f5ffff66ff60ffffffffffffffffff64ffffffffffffffffff7b3bfffffffffffffffffffff8ffffffff88"
      "ffffffff2bffffff93ffffffffffffffffffa8ffbbffffffffffffff6affffff",
      "0405070301ffffffffd3ffffc12cffffffffffffffffffffffffffd8ffffffb7ffffffffa6ff26ffffffff1386"
      "ffffffffff3bffffffffffffffffffff7500c0ffff21ff80ffffe4ffff84ffffffffff",
      "020105ffffffffffffe0ffffffffffff2069ffffffff4cffffffffffa8ffffffff62ffff0a4dffccff78bf44ff"
      "ffffc2ffffffffb9ffffffffff18ffffff6cff16ffffa3ffffffffff3eff1152ffffffb9ffffffffc68dffff6b"
      "ffffffffffffffffffffffffffff3fffffffffffceffffffd6ffffffff19ffffffffffc9ffff3effffffffffff"
      "ffffffffff21ffff",
  };
  for (const char* hex : cases) {
    const bytes input = from_hex(hex);
    const size_t count = input[0];
    const bytes sizes(input.begin() + 1, input.begin() + 1 + static_cast<ptrdiff_t>(count));
    const bytes stream(input.begin() + 1 + static_cast<ptrdiff_t>(count), input.end());
    const auto every_other = [&sizes](size_t first) -> chunker {
      auto next = std::make_shared<size_t>(first);
      return [sizes, next](size_t) {
        const size_t size = size_t{sizes[*next % sizes.size()]} + 1;
        *next += 2;
        return size;
      };
    };
    SCOPED_TRACE(to_hex(sizes));
    size_t taken = 0;
    const bytes expected = reference::decompress(stream, &taken);
    // Also with a call without room after each call: the kept bytes must outlast a call that
    // cannot use them.
    for (const bool no_room_between : {false, true}) {
      SCOPED_TRACE(no_room_between ? "a call without room after each" : "the rooms alone");
      const chunker rooms =
          no_room_between ? library_support::with_empty_calls(every_other(0)) : every_other(0);
      const auto decoded = stream_decompress(stream, every_other(1), rooms);
      EXPECT_EQ(to_hex(decoded.output), to_hex(expected));
      EXPECT_EQ(decoded.end.stream_size, taken - 3);
    }
  }
}

// The end record is extensible: each call fills as much of it as the caller's size says and
// zeros past the fields that it knows; 0.1's entry points fill 0.1's fields and no more.
TEST(Library, EndRecordFilledToTheCallersSize) {
  const bytes stream = from_hex("CB E5 77 FB 64 6C");  // "hello"
  constexpr size_t first_fields = offsetof(morlen_stream_end, kind) + sizeof(morlen_end_kind);
  struct larger {
    morlen_stream_end known;
    uint64_t later_field;
  };
  decompressor_handle h;
  uint8_t out_bytes[16];
  morlen_output out = {out_bytes, sizeof out_bytes, 0};
  morlen_input in = {stream.data(), stream.size(), 0};
  ASSERT_EQ(morlen_decompress_stream(h.d, &out, &in, 1), MORLEN_STREAM_END);
  size_t size = 0;
  uint64_t count = 0;
  const struct {
    const char* call;
    std::function<morlen_status(morlen_stream_end*, size_t)> fill;
  } calls[] = {
      {"decompressor_end",
       [&](morlen_stream_end* e, size_t n) { return morlen_decompressor_end_sized(h.d, e, n); }},
      {"decompress",
       [&](morlen_stream_end* e, size_t n) {
         return morlen_decompress_sized(out_bytes, sizeof out_bytes, stream.data(), stream.size(),
                                        &size, e, n);
       }},
      {"decompressed_size",
       [&](morlen_stream_end* e, size_t n) {
         return morlen_decompressed_size_sized(stream.data(), stream.size(), &count, e, n);
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    larger record;
    std::memset(&record, 0xA5, sizeof record);
    ASSERT_EQ(c.fill(&record.known, sizeof record), MORLEN_OK);
    EXPECT_EQ(record.later_field, 0u);
    EXPECT_EQ(record.known.stream_size, stream.size());
    EXPECT_EQ(record.known.output_size, 5u);
    EXPECT_EQ(record.known.kind, MORLEN_END_AT_INPUT_END);
    std::memset(&record, 0xA5, sizeof record);
    ASSERT_EQ(c.fill(&record.known, first_fields), MORLEN_OK);
    EXPECT_EQ(record.known.stream_size, stream.size());
    EXPECT_EQ(record.known.kind, MORLEN_END_AT_INPUT_END);
    EXPECT_EQ(record.later_field, 0xA5A5A5A5A5A5A5A5u);
    EXPECT_EQ(c.fill(&record.known, first_fields - 1), MORLEN_ERROR_BAD_RECORD_SIZE);
  }
  // The functions of 0.1's names, as a program built against 0.1 calls them.
  larger record;
  std::memset(&record, 0xA5, sizeof record);
  ASSERT_EQ((morlen_decompressor_end)(h.d, &record.known), MORLEN_OK);
  EXPECT_EQ(record.known.stream_size, stream.size());
  EXPECT_EQ(record.later_field, 0xA5A5A5A5A5A5A5A5u);
  std::memset(&record, 0xA5, sizeof record);
  ASSERT_EQ((morlen_decompress)(out_bytes, sizeof out_bytes, stream.data(), stream.size(), &size,
                                &record.known),
            MORLEN_OK);
  EXPECT_EQ(record.known.kind, MORLEN_END_AT_INPUT_END);
  EXPECT_EQ(record.later_field, 0xA5A5A5A5A5A5A5A5u);
  std::memset(&record, 0xA5, sizeof record);
  ASSERT_EQ((morlen_decompressed_size)(stream.data(), stream.size(), &count, &record.known),
            MORLEN_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(record.known.output_size, 5u);
  EXPECT_EQ(record.later_field, 0xA5A5A5A5A5A5A5A5u);
}

#ifdef MORLEN_SHARED_LIBRARY
// The shared library keeps each streaming call's contract per symbol version: a program built
// against 0.1 binds the MORLEN_0 forms, which return MORLEN_OK where 0.1 did; one built now
// binds the default, MORLEN_0.2, which says MORLEN_NO_PROGRESS. Each form is asked for by its
// version (and the default by plain name), in the situations where the two differ and in some
// where they agree.
TEST(Library, EachSymbolVersionKeepsItsContract) {
  void* shared = dlopen(MORLEN_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shared, nullptr) << dlerror();
  const auto lookup = [shared](const char* name, const char* version) {
    void* symbol = version != nullptr ? dlvsym(shared, name, version) : dlsym(shared, name);
    EXPECT_NE(symbol, nullptr) << name << "@" << (version != nullptr ? version : "default");
    return symbol;
  };
  using compress_stream_call = morlen_status (*)(morlen_compressor*, morlen_output*, morlen_input*);
  using compress_finish_call = morlen_status (*)(morlen_compressor*, morlen_output*);
  using decompress_stream_call =
      morlen_status (*)(morlen_decompressor*, morlen_output*, morlen_input*, int);
  const auto create_compressor =
      reinterpret_cast<morlen_compressor* (*)()>(lookup("morlen_compressor_create", "MORLEN_0"));
  const auto free_compressor =
      reinterpret_cast<void (*)(morlen_compressor*)>(lookup("morlen_compressor_free", "MORLEN_0"));
  const auto create_decompressor = reinterpret_cast<morlen_decompressor* (*)()>(
      lookup("morlen_decompressor_create", "MORLEN_0"));
  const auto free_decompressor = reinterpret_cast<void (*)(morlen_decompressor*)>(
      lookup("morlen_decompressor_free", "MORLEN_0"));
  ASSERT_FALSE(::testing::Test::HasFailure());
  const struct {
    const char* version;  // null: the default, what a program linked now records
    morlen_status nothing_done;
  } forms[] = {
      {"MORLEN_0", MORLEN_OK},
      {"MORLEN_0.2", MORLEN_NO_PROGRESS},
      {nullptr, MORLEN_NO_PROGRESS},
  };
  const bytes stream = from_hex("CB E5 77 FB 64 6C");  // "hello"
  for (const auto& form : forms) {
    SCOPED_TRACE(form.version != nullptr ? form.version : "default");
    const auto compress_stream =
        reinterpret_cast<compress_stream_call>(lookup("morlen_compress_stream", form.version));
    const auto compress_finish =
        reinterpret_cast<compress_finish_call>(lookup("morlen_compress_finish", form.version));
    const auto decompress_stream =
        reinterpret_cast<decompress_stream_call>(lookup("morlen_decompress_stream", form.version));
    ASSERT_FALSE(::testing::Test::HasFailure());
    morlen_compressor* c = create_compressor();
    uint8_t byte = 'h';
    morlen_input none = {nullptr, 0, 0};
    morlen_input one = {&byte, 1, 0};
    morlen_output no_room = {nullptr, 0, 0};
    uint8_t room_bytes[16];
    morlen_output room = {room_bytes, sizeof room_bytes, 0};
    EXPECT_EQ(compress_stream(c, &room, &none), form.nothing_done);
    EXPECT_EQ(compress_stream(c, &no_room, &one), MORLEN_OK);  // staged
    EXPECT_EQ(compress_stream(c, &no_room, &none), form.nothing_done);
    EXPECT_EQ(compress_stream(nullptr, &room, &none), MORLEN_ERROR_NULL_POINTER);
    EXPECT_EQ(compress_finish(c, &no_room), form.nothing_done);
    EXPECT_EQ(compress_finish(c, &room), MORLEN_STREAM_END);
    EXPECT_EQ(compress_stream(c, &room, &none), MORLEN_ERROR_STREAM_ENDED);
    free_compressor(c);

    morlen_decompressor* d = create_decompressor();
    morlen_input two = {stream.data(), 2, 0};
    morlen_input rest = {stream.data() + 2, stream.size() - 2, 0};
    room.pos = 0;
    EXPECT_EQ(decompress_stream(d, &room, &none, 0), form.nothing_done);
    EXPECT_EQ(decompress_stream(d, &room, &two, 0), MORLEN_OK);
    EXPECT_EQ(decompress_stream(d, &room, &none, 0), form.nothing_done);
    EXPECT_EQ(decompress_stream(d, &no_room, &rest, 1), MORLEN_OK);  // takes input
    EXPECT_EQ(decompress_stream(d, &room, &rest, 1), MORLEN_STREAM_END);
    EXPECT_EQ(std::string(room_bytes, room_bytes + room.pos), "hello");
    free_decompressor(d);
  }
  dlclose(shared);
}
#endif

// ---- Contexts ------------------------------------------------------------------------------

TEST(Library, ContextsInCallerMemory) {
  for (const auto& [name, size, alignment] :
       {std::tuple{"compressor", morlen_compressor_size(), morlen_compressor_alignment()},
        std::tuple{"decompressor", morlen_decompressor_size(), morlen_decompressor_alignment()}}) {
    SCOPED_TRACE(name);
    EXPECT_LT(size, 1536u) << "the stated bound of the header";
    EXPECT_GT(alignment, 0u);
    EXPECT_EQ(alignment & (alignment - 1), 0u);
  }
  alignas(64) static uint8_t memory[4096];
  morlen_compressor* c = nullptr;
  morlen_decompressor* d = nullptr;
  EXPECT_EQ(morlen_compressor_init(memory, morlen_compressor_size() - 1, &c),
            MORLEN_ERROR_MEMORY_TOO_SMALL);
  EXPECT_EQ(morlen_decompressor_init(memory, morlen_decompressor_size() - 1, &d),
            MORLEN_ERROR_MEMORY_TOO_SMALL);
  if (morlen_compressor_alignment() > 1) {
    EXPECT_EQ(morlen_compressor_init(memory + 1, 4000, &c), MORLEN_ERROR_MEMORY_MISALIGNED);
  }
  if (morlen_decompressor_alignment() > 1) {
    EXPECT_EQ(morlen_decompressor_init(memory + 1, 4000, &d), MORLEN_ERROR_MEMORY_MISALIGNED);
  }
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(d, nullptr);
  // Placed contexts work like allocated ones; fill the memory first with junk.
  std::memset(memory, 0xA5, sizeof memory);
  ASSERT_EQ(morlen_compressor_init(memory, morlen_compressor_size(), &c), MORLEN_OK);
  const bytes input = test_support::skewed_random(3000, 30, 6);
  const bytes expected = reference::compress(input);
  EXPECT_EQ(library_support::stream_compress(c, input, fixed(7), fixed(9)).stream, expected);
  std::memset(memory, 0x5A, sizeof memory);
  ASSERT_EQ(morlen_decompressor_init(memory, morlen_decompressor_size(), &d), MORLEN_OK);
  EXPECT_EQ(library_support::stream_decompress(d, expected, fixed(9), fixed(7)).output, input);
}

// The contexts' sizes on this target, printed, and checked where docs/library.md gives them (the
// figures there come from this test): a field added or moved shows here first.
TEST(Library, ContextSizesOfThisTarget) {
  struct sizes {
    const char* target;
    size_t compressor, decompressor, alignment;
  };
#if defined(__x86_64__) && defined(_WIN32)
  const std::optional<sizes> documented = sizes{"Windows x86-64", 1112, 1216, 8};
#elif defined(__x86_64__)
  const std::optional<sizes> documented = sizes{"x86-64", 1112, 1216, 8};
#elif defined(__i386__) && defined(_WIN32)
  const std::optional<sizes> documented = sizes{"Windows i686", 1112, 1200, 8};
#elif defined(__i386__)
  const std::optional<sizes> documented = sizes{"i686", 1104, 1192, 4};
#else
  const std::optional<sizes> documented;
#endif
  std::printf("compressor %zu bytes, decompressor %zu bytes, alignment %zu and %zu (%s)\n",
              morlen_compressor_size(), morlen_decompressor_size(), morlen_compressor_alignment(),
              morlen_decompressor_alignment(),
              documented ? documented->target : "a target that docs/library.md leaves out");
  if (documented) {
    EXPECT_EQ(morlen_compressor_size(), documented->compressor);
    EXPECT_EQ(morlen_decompressor_size(), documented->decompressor);
    EXPECT_EQ(morlen_compressor_alignment(), documented->alignment);
    EXPECT_EQ(morlen_decompressor_alignment(), documented->alignment);
  }
}

// A reset mid-stream starts over: the same bytes as a fresh context.
TEST(Library, ResetMidStreamStartsOver) {
  const bytes first = test_support::skewed_random(777, 200, 1);
  const bytes second = test_support::skewed_random(1500, 20, 2);
  const bytes expected = reference::compress(second);
  compressor_handle ch;
  bytes room(100);
  morlen_input in = {first.data(), first.size(), 0};
  morlen_output out = {room.data(), room.size(), 0};
  morlen_compress_stream(ch.c, &out, &in);
  ASSERT_EQ(morlen_compressor_reset(ch.c), MORLEN_OK);
  EXPECT_EQ(library_support::stream_compress(ch.c, second, fixed(3), fixed(5)).stream, expected);

  decompressor_handle dh;
  const bytes other = reference::compress(first);
  morlen_input sin = {other.data(), other.size() / 2, 0};
  morlen_output sout = {room.data(), room.size(), 0};
  morlen_decompress_stream(dh.d, &sout, &sin, 0);
  ASSERT_EQ(morlen_decompressor_reset(dh.d), MORLEN_OK);
  const auto decoded = library_support::stream_decompress(dh.d, expected, fixed(5), fixed(3));
  EXPECT_EQ(decoded.output, second);
  EXPECT_EQ(decoded.end.stream_size, expected.size());
  EXPECT_EQ(decoded.end.kind, MORLEN_END_AT_INPUT_END);
}

// Contexts share nothing: several threads at once give each the bytes of the reference.
TEST(Library, ContextsWorkInParallelThreads) {
  constexpr int threads = 4;
  std::vector<bytes> inputs;
  std::vector<bytes> expected;
  for (int t = 0; t < threads; ++t) {
    inputs.push_back(test_support::skewed_random(60000, 20 + 50 * t, 100 + t));
    expected.push_back(reference::compress(inputs.back()));
  }
  std::vector<bytes> streams(threads);
  std::vector<bytes> decoded(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      compressor_handle ch;
      decompressor_handle dh;
      streams[t] =
          library_support::stream_compress(ch.c, inputs[t], fixed(100 + t), fixed(50)).stream;
      decoded[t] =
          library_support::stream_decompress(dh.d, expected[t], fixed(60), fixed(200 + t)).output;
    });
  }
  for (std::thread& t : running) {
    t.join();
  }
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(streams[t], expected[t]) << "thread " << t;
    EXPECT_EQ(decoded[t], inputs[t]) << "thread " << t;
  }
}

}  // namespace
