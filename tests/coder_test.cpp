// SPDX-License-Identifier: MIT
// The coder against known streams and against the reference coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "coder_support.hpp"
#include "reference_coder.hpp"

namespace {

using test_support::bytes;
using test_support::from_hex;
using test_support::to_hex;

bytes repeated(const bytes& unit, size_t times) {
  bytes out;
  for (size_t i = 0; i < times; ++i) {
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// A decoder started on `stream` (which must have zero padding behind it), with room for
// `decoded_size` bytes: what the tests that drive decode_bytes directly set up.
struct started_decoder {
  morlen::decoder_state coder;
  const uint8_t* next;
  bytes out;
  uint8_t* cursor;

  started_decoder(const bytes& stream, size_t decoded_size)
      : next(stream.data()), out(decoded_size), cursor(out.data()) {
    morlen::reset_model(coder);
    morlen::decoder_start(coder, next);
  }
  uint8_t* out_end() { return out.data() + out.size(); }
};

// 50,000 bytes of `head`'s kind, then 50,000 of noise, and a decoder started on their stream
// (padded with zeros): the loop forms chosen by kind can be watched as the data changes.
struct head_then_noise {
  bytes input;
  bytes padded;
  started_decoder decoder;

  explicit head_then_noise(bytes head)
      : input(with_noise(std::move(head))),
        padded(padded_stream(input)),
        decoder(padded, input.size()) {}
  static bytes with_noise(bytes head) {
    const bytes noise = test_support::skewed_random(50000, 128, 7);
    head.insert(head.end(), noise.begin(), noise.end());
    return head;
  }
  static bytes padded_stream(const bytes& input) {
    bytes stream = reference::compress(input);
    stream.resize(stream.size() + 256);
    return stream;
  }
};

struct stream_case {
  const char* name;
  bytes input;
  bytes stream;
};

TEST(Coder, KnownStreams) {
  const stream_case cases[] = {
      {"empty", {}, from_hex("7F")},
      {"00", from_hex("00"), from_hex("FF BD")},
      {"FF", from_hex("FF"), from_hex("80")},
      {"a", from_hex("61"), from_hex("CF")},
      {"ab", from_hex("61 62"), from_hex("CF 66 27")},
      {"abc", from_hex("61 62 63"), from_hex("CF 66 40 1F")},
      {"hello", from_hex("68 65 6C 6C 6F"), from_hex("CB E5 77 FB 64 6C")},
      {"sixteen zeros", bytes(16, 0), from_hex("FF FF FF FF FF FF FF FF FF FF FF FF FF E4")},
      // Drives the range below 4096 while the interval straddles 0x1D000000, so q = 0 for the
      // fifth byte's bits and the final flag leaves low == high: four bytes leave in one step.
      {"narrow interval", from_hex("05 DB 7F 4C 80"), from_hex("FD 47 1C FF FB 85 FF")},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(test_support::coder_compress(c.input)), to_hex(c.stream));
    EXPECT_EQ(to_hex(reference::compress(c.input)), to_hex(c.stream));
    EXPECT_EQ(to_hex(test_support::coder_decompress(c.stream)), to_hex(c.input));
    EXPECT_EQ(to_hex(reference::decompress(c.stream)), to_hex(c.input));
  }
}

TEST(Coder, LongerStreamsByLengthAndCrc) {
  bytes ascending(256);
  for (int i = 0; i < 256; ++i) {
    ascending[i] = static_cast<uint8_t>(i);
  }
  struct {
    const char* name;
    bytes input;
    size_t length;
    uint32_t crc;
  } const cases[] = {
      {"00..FF", ascending, 227, 0xE806E9BE},
      {"4096 zeros", bytes(4096, 0), 81, 0x5E3EE2CE},
      {"abc x1000", repeated(from_hex("61 62 63"), 1000), 666, 0x19608D0D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes stream = test_support::coder_compress(c.input);
    EXPECT_EQ(stream.size(), c.length);
    EXPECT_EQ(test_support::crc32(stream), c.crc);
    EXPECT_EQ(test_support::coder_decompress(stream), c.input);
  }
}

// Streams that no encoder made (or made differently) still decode to something definite.
TEST(Coder, ShortAndForeignStreams) {
  const struct {
    const char* stream;
    const char* decoded;
  } cases[] = {
      {"", ""},
      {"00", ""},
      {"7F", ""},
      {"7F FF F8 00", ""},  // code equals the first mid: the equal case decodes as 1
      {"7F FF F8 01", "FF"},
      {"80", "FF"},
      {"FF", "01"},
      {"7F FF FF FF", "FF"},  // 7F followed by FF instead of zeros
      {"CF FF FF FF", "5F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(to_hex(test_support::coder_decompress(from_hex(c.stream))), c.decoded);
    EXPECT_EQ(to_hex(reference::decompress(from_hex(c.stream))), c.decoded);
  }
  const bytes two_ff = test_support::coder_decompress(from_hex("FF FF"));
  bytes expected = from_hex("00 03 57 40");
  expected.resize(4 + 82, 0);
  expected.push_back(0x3F);
  EXPECT_EQ(to_hex(two_ff), to_hex(expected));
}

TEST(Coder, DecoderReadsExactlyThreeBytesPastAnEncodedStream) {
  for (const bytes& input : {bytes{}, from_hex("61 62 63"), bytes(1000, 0x55),
                             test_support::skewed_random(5000, 128, 7)}) {
    const bytes stream = reference::compress(input);
    size_t taken = 0;
    EXPECT_EQ(reference::decompress(stream, &taken), input);
    EXPECT_EQ(taken, stream.size() + 3);
  }
}

// The fast coder against the reference on seeded data of several skews and lengths, both ways.
TEST(Coder, MatchesReferenceOnRandomData) {
  const uint64_t base_seed = ::testing::UnitTest::GetInstance()->random_seed();
  for (const uint32_t one_in_256 : {0u, 3u, 26u, 77u, 128u, 179u, 230u, 256u}) {
    for (const size_t length : {1u, 2u, 37u, 148u, 149u, 150u, 4095u, 65537u}) {
      const uint64_t seed = base_seed * 1000003 + one_in_256 * 7919 + length;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", p(1) " + std::to_string(one_in_256) +
                   "/256, length " + std::to_string(length));
      const bytes input = test_support::skewed_random(length, one_in_256, seed);
      const bytes stream = test_support::coder_compress(input);
      ASSERT_EQ(stream, reference::compress(input));
      ASSERT_EQ(test_support::coder_decompress(stream), input);
      // A damaged stream decodes the same way in both.
      bytes damaged = stream;
      damaged[damaged.size() / 2] ^= 0x5A;
      ASSERT_EQ(test_support::coder_decompress(damaged), reference::decompress(damaged));
    }
  }
}

// The decoder picks its loop's form stretch by stretch from how well the data compresses; data
// that changes its nature makes it switch both ways, mid-stream, and the result must not change.
TEST(Coder, DecodesAlikeWhicheverLoopFormTheDataCalls) {
  bytes input;
  for (int section = 0; section < 6; ++section) {
    const uint32_t one_in_256 = section % 2 == 0 ? 2 : 128;  // very redundant, then noise
    const bytes part = test_support::skewed_random(30000 + 777 * section, one_in_256, section);
    input.insert(input.end(), part.begin(), part.end());
  }
  const bytes stream = reference::compress(input);
  EXPECT_EQ(test_support::coder_compress(input), stream);
  EXPECT_EQ(test_support::coder_decompress(stream), input);
  bytes damaged = stream;
  damaged[damaged.size() / 3] ^= 0x10;
  EXPECT_EQ(test_support::coder_decompress(damaged), reference::decompress(damaged));
}

// The test above means something only if both forms run: very redundant data takes the branches,
// noise the branch-free form.
TEST(Coder, DecoderTakesBothForms) {
  head_then_noise run(test_support::skewed_random(50000, 2, 7));
  started_decoder& d = run.decoder;
  EXPECT_FALSE(morlen::decode_bytes(d.coder, d.next, nullptr, d.cursor, d.out.data() + 40000));
  EXPECT_TRUE(d.coder.by_branch);
  morlen::decode_bytes(d.coder, d.next, nullptr, d.cursor, d.out_end());
  EXPECT_EQ(d.cursor, d.out_end());
  EXPECT_FALSE(d.coder.by_branch);
  EXPECT_EQ(d.out, run.input);
}

// Like the decoder, the encoder picks its loop's form stretch by stretch. Data that switches
// between very redundant and noisy makes it take both forms, and the stream must not change,
// however the input and the output are cut.
TEST(Coder, EncodesAlikeWhicheverLoopFormTheDataCalls) {
  const std::vector<uint32_t> cases[] = {{2, 128, 2}, {128, 0, 128}, {256, 128, 0}};  // p(1)/256
  for (const std::vector<uint32_t>& sections : cases) {
    bytes input;
    for (size_t i = 0; i < sections.size(); ++i) {
      const bytes part = test_support::skewed_random(30000, sections[i], 100 + i);
      input.insert(input.end(), part.begin(), part.end());
    }
    const bytes expected = reference::compress(input);
    for (const size_t piece : {input.size(), size_t{8192}, size_t{1000}}) {
      for (const size_t stop_every : {size_t{1} << 30, size_t{4096}, size_t{100}, size_t{1}}) {
        SCOPED_TRACE("sections " + std::to_string(sections[0]) + ", " +
                     std::to_string(sections[1]) + ", " + std::to_string(sections[2]) +
                     "; input in pieces of " + std::to_string(piece) + ", stop every " +
                     std::to_string(stop_every) + " output bytes");
        morlen::encoder_state coder;
        morlen::reset_model(coder);
        bytes out(expected.size() + stop_every % 8192 + 2 * morlen::MAX_BYTES_PER_SYMBOL);
        uint8_t* cursor = out.data();
        const uint8_t* const room_end = out.data() + out.size() - morlen::MAX_BYTES_PER_SYMBOL;
        for (size_t start = 0; start < input.size(); start += piece) {
          const uint8_t* next = input.data() + start;
          const uint8_t* const end = input.data() + std::min(input.size(), start + piece);
          while (next != end) {
            next = morlen::encode_bytes(coder, next, end, cursor,
                                        std::min<const uint8_t*>(cursor + stop_every, room_end));
          }
        }
        morlen::encoder_finish(coder, cursor);
        out.resize(static_cast<size_t>(cursor - out.data()));
        EXPECT_EQ(out, expected);
      }
    }
  }
}

// The test above means something only if every form runs: very redundant data takes the branches
// (zeros with the settled counters' shifts), and noise takes the branch-free form back, also when
// the compression pass stops the coder every 4096 output bytes, before a whole stretch of noise.
TEST(Coder, EncoderTakesBothFormsAsThePassCallsIt) {
  morlen::encoder_state coder;
  morlen::reset_model(coder);
  bytes out(1 << 20);
  uint8_t* cursor = out.data();
  const bytes zeros(50000, 0);
  morlen::encode_bytes(coder, zeros.data(), zeros.data() + zeros.size(), cursor,
                       out.data() + out.size() - morlen::MAX_BYTES_PER_SYMBOL);
  EXPECT_TRUE(coder.by_branch);
  EXPECT_TRUE(coder.settled);
  // Redundant but not settled: a bit in 128 set keeps counters moving.
  const bytes sparse = test_support::skewed_random(50000, 2, 7);
  morlen::encode_bytes(coder, sparse.data(), sparse.data() + sparse.size(), cursor,
                       out.data() + out.size() - morlen::MAX_BYTES_PER_SYMBOL);
  EXPECT_TRUE(coder.by_branch);
  EXPECT_FALSE(coder.settled);
  const bytes noise = test_support::skewed_random(50000, 128, 7);
  cursor = out.data();
  const uint8_t* next = morlen::encode_bytes(coder, noise.data(), noise.data() + noise.size(),
                                             cursor, out.data() + 4096);
  EXPECT_LT(next, noise.data() + 8192);  // stopped by the output's mark within the first stretch
  EXPECT_FALSE(coder.by_branch);
}

TEST(Coder, CountersSettleAtTheirLimits) {
  morlen::encoder_state coder;
  morlen::reset_model(coder);
  bytes out(200 * morlen::MAX_BYTES_PER_SYMBOL);
  uint8_t* cursor = out.data();
  const bytes ones(148, 0xFF);
  morlen::encode_bytes(coder, ones.data(), ones.data() + ones.size(), cursor,
                       out.data() + out.size());
  EXPECT_EQ(coder.probabilities[0], 32);  // one step short of the floor after 148 end flags 0
  EXPECT_EQ(coder.probabilities[1], 4064);
  const bytes more(10, 0xFF);
  morlen::encode_bytes(coder, more.data(), more.data() + more.size(), cursor,
                       out.data() + out.size());
  EXPECT_EQ(coder.probabilities[0], morlen::PROB_MIN);
  EXPECT_EQ(coder.probabilities[1], morlen::PROB_MAX);
  EXPECT_EQ(coder.probabilities[255], morlen::PROB_MAX);
}

// Zeros take the branchy form's settled variant (counters at PROB_MIN, the split by shifts), and
// the decoder leaves it where the data stops being zeros.
TEST(Coder, DecoderSettlesOnZerosAndLeavesAfter) {
  head_then_noise run(bytes(50000, 0));
  started_decoder& d = run.decoder;
  EXPECT_FALSE(morlen::decode_bytes(d.coder, d.next, nullptr, d.cursor, d.out.data() + 40000));
  EXPECT_TRUE(d.coder.by_branch);
  EXPECT_TRUE(d.coder.settled);
  morlen::decode_bytes(d.coder, d.next, nullptr, d.cursor, d.out_end());
  EXPECT_EQ(d.cursor, d.out_end());
  EXPECT_FALSE(d.coder.settled);
  EXPECT_EQ(d.out, run.input);
}

// The decompressor hands the decoder a buffer whose last MAX_BYTES_PER_SYMBOL bytes it must not
// start a byte in: the decoder stops after the first byte that ends at or past the mark, wherever
// that byte falls, also as the last byte of one of its 8192-byte stretches.
TEST(Coder, DecoderStopsAtTheRefillMark) {
  const bytes input = test_support::skewed_random(40000, 128, 11);  // about a stream byte a byte
  bytes padded = test_support::coder_compress(input);
  padded.resize(padded.size() + 256);
  // The read position after the first `n` bytes, decoded with no mark.
  const auto position_after = [&](size_t n) {
    started_decoder d(padded, n);
    morlen::decode_bytes(d.coder, d.next, nullptr, d.cursor, d.out_end());
    EXPECT_EQ(d.cursor, d.out_end());
    return d.next;
  };
  for (const size_t n : {size_t{2}, size_t{100}, size_t{8191}, size_t{8192}, size_t{8193},
                         size_t{16384}, size_t{30001}}) {
    SCOPED_TRACE("the mark reached by byte " + std::to_string(n));
    const uint8_t* const mark = position_after(n);
    ASSERT_LT(position_after(n - 1), mark);  // byte n is the first to reach it
    started_decoder d(padded, input.size());
    EXPECT_FALSE(morlen::decode_bytes(d.coder, d.next, mark, d.cursor, d.out_end()));
    EXPECT_EQ(static_cast<size_t>(d.cursor - d.out.data()), n);
    EXPECT_EQ(d.next, mark);
    EXPECT_TRUE(std::equal(d.out.data(), d.cursor, input.data()));
  }
}

}  // namespace
