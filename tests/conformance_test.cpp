// SPDX-License-Identifier: MIT
// The conformance kit's vectors (conformance/) through the library's calls, the fast coder and the
// reference coder, and the kit against the streams written out by hand in the other tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "coder_support.hpp"
#include "library_support.hpp"
#include "morlen.h"
#include "reference_coder.hpp"
#include "test_support.hpp"

namespace {

using test_support::bytes;
using test_support::from_hex;
using test_support::to_hex;

// SHA-256 (FIPS 180-4), for the manifest's hashes.
std::string sha256(const bytes& data) {
  // One constant per round, taken in order by the 64-step loop below.
  static constexpr std::array<uint32_t, 64> k = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  // The running state: it starts at these words, every block adds to it, and its eight words in
  // order are the digest.
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // A copy, because the padding is appended in place and the caller's data is const.
  bytes message = data;
  message.push_back(0x80);
  // Zeros up to 8 bytes short of a block's end leave exactly the room for the length. Three bytes
  // of data become 4 with the 0x80, then 56, then 64: one block. With 56 bytes of data the 0x80
  // already passes the mark, so the zeros run on to 120 and the message takes two blocks.
  while (message.size() % 64 != 56) {
    message.push_back(0);
  }
  // Counted from `data`, not from the padded `message`, and widened first so that the product does
  // not wrap where size_t has 32 bits.
  const uint64_t bits = uint64_t{data.size()} * 8;
  // The length goes in with its most significant byte first.
  for (int shift = 56; shift >= 0; shift -= 8) {
    message.push_back(static_cast<uint8_t>(bits >> shift));
  }
  // Good for n from 1 to 31 only: n = 0 would shift a 32-bit value by 32, which is undefined. The
  // calls below use 2 to 25.
  const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < message.size(); block += 64) {
    std::array<uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
      const uint8_t* b = &message[block + 4 * static_cast<size_t>(i)];
      // Big-endian words. The bytes are widened to uint32_t before the shift, since a uint8_t
      // would be promoted to int and a top byte of 0x80 or more would reach its sign bit.
      w[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }
    // Each further word depends on words up to 16 places back, so the schedule has to be filled in
    // ascending order. The sums wrap modulo 2^32, as the algorithm wants.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy, because the state from before the block is still needed for the
    // addition after them.
    std::array<uint32_t, 8> v = h;
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
      const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // The whole list is computed from the old `v` before the assignment, so the words move down
      // one place without temporaries. Only places 0 and 4 receive something new.
      v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) {
      h[i] += v[i];
    }
  }
  std::string hex;
  for (const uint32_t word : h) {
    char part[9];
    // Eight digits with leading zeros kept, plus the terminator, fill `part` exactly. Lower case
    // matters, as the digests are compared as text.
    std::snprintf(part, sizeof part, "%08x", word);
    hex += part;
  }
  return hex;
}

// A file that cannot be opened reads as empty and raises no error here; KitIsWhole compares sizes
// and hashes with the manifest.
bytes read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lets kit() tell a stored input that is empty from one that is not stored, which read_file alone
// cannot do.
bool exists(const std::string& name) {
  return std::ifstream(name, std::ios::binary).good();
}

// One line of MANIFEST together with the contents of the files it names. The sizes and hashes are
// what the manifest claims; `stream` and `input` are what was really loaded.
struct vector_entry {
  std::string name;
  bool encoded = false;
  std::string input_sha256;
  size_t input_size = 0;
  std::string stream_sha256;
  size_t stream_size = 0;
  uint64_t end = 0;  // the stream's length as the decoder finds it
  bytes stream;
  bytes input;  // stored, or the reference's decoding (checked against the hash)
};

// Loaded on the first call and shared by all tests of this program. The vector never changes
// afterwards, so references into it stay valid. If the manifest cannot be opened the kit is simply
// empty.
const std::vector<vector_entry>& kit() {
  static const std::vector<vector_entry> entries = [] {
    std::vector<vector_entry> all;
    std::ifstream manifest(MORLEN_CONFORMANCE_DIR "/MANIFEST");
    std::string line;
    while (std::getline(manifest, line)) {
      if (line.empty() || line[0] == '#') {
        continue;
      }
      std::istringstream fields(line);
      vector_entry v;
      std::string kind;
      // The order of the manifest's columns, separated by white space. A line that ends early
      // leaves the remaining fields at their defaults.
      fields >> v.name >> kind >> v.input_sha256 >> v.input_size >> v.stream_sha256 >>
          v.stream_size >> v.end;
      v.encoded = kind == "encoded";
      const std::string base = MORLEN_CONFORMANCE_DIR "/vectors/" + v.name;
      v.stream = read_file(base + ".mln");
      v.input = exists(base + ".raw") ? read_file(base + ".raw") : reference::decompress(v.stream);
      all.push_back(std::move(v));
    }
    return all;
  }();
  return entries;
}

// An unknown name fails the test but does not stop it: the caller gets an empty entry, static so
// that the reference outlives the call.
const vector_entry& vector_named(const std::string& name) {
  for (const vector_entry& v : kit()) {
    if (v.name == name) {
      return v;
    }
  }
  ADD_FAILURE() << "no vector " << name;
  static const vector_entry none;
  return none;
}

TEST(Conformance, Sha256OfKnownTexts) {
  EXPECT_EQ(sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256(from_hex("61 62 63")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 characters, the shortest text whose padding spills into a second block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256(bytes(two_blocks.begin(), two_blocks.end())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Conformance, KitIsWhole) {
  // Fatal, because the tests that loop over the kit would pass without checking anything if it
  // were empty.
  ASSERT_GT(kit().size(), 50u);
  for (const vector_entry& v : kit()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.stream.size(), v.stream_size);
    EXPECT_EQ(sha256(v.stream), v.stream_sha256);
    EXPECT_EQ(v.input.size(), v.input_size);
    EXPECT_EQ(sha256(v.input), v.input_sha256);
  }
}

// The streams that coder_test.cpp and library_test.cpp spell out by hand (KnownStreams,
// LongerStreamsByLengthAndCrc, ShortAndForeignStreams) are the kit's.
TEST(Conformance, KitHoldsTheHandMadeStreams) {
  // Vector name, then the input, then the stream, both in hex.
  const std::map<std::string, std::pair<std::string, std::string>> known = {
      {"empty", {"", "7F"}},
      {"byte-00", {"00", "FF BD"}},
      {"byte-ff", {"FF", "80"}},
      {"byte-61", {"61", "CF"}},
      {"ab", {"61 62", "CF 66 27"}},
      {"abc", {"61 62 63", "CF 66 40 1F"}},
      {"hello", {"68 65 6C 6C 6F", "CB E5 77 FB 64 6C"}},
      {"zeros-16",
       {"00000000000000000000000000000000", "FF FF FF FF FF FF FF FF FF FF FF FF FF E4"}},
      {"narrow-interval", {"05 DB 7F 4C 80", "FD 47 1C FF FB 85 FF"}},
      {"foreign-nothing", {"", ""}},
      {"foreign-00", {"", "00"}},
      {"foreign-7f", {"", "7F"}},
      {"foreign-7ffff800", {"", "7F FF F8 00"}},
      {"foreign-7ffff801", {"FF", "7F FF F8 01"}},
      {"foreign-80", {"FF", "80"}},
      {"foreign-ff", {"01", "FF"}},
      {"foreign-7fffffff", {"FF", "7F FF FF FF"}},
      {"foreign-cfffffff", {"5F", "CF FF FF FF"}},
  };
  for (const auto& [name, input_and_stream] : known) {
    SCOPED_TRACE(name);
    const vector_entry& v = vector_named(name);
    // Both sides go through to_hex, so the spacing of the literals above does not matter.
    EXPECT_EQ(to_hex(v.input), to_hex(from_hex(input_and_stream.first)));
    EXPECT_EQ(to_hex(v.stream), to_hex(from_hex(input_and_stream.second)));
  }
  bytes two_ff = from_hex("00 03 57 40");
  // resize takes the total length: 4 bytes, 82 zeros and the 3F make 87 bytes.
  two_ff.resize(4 + 82, 0);
  two_ff.push_back(0x3F);
  EXPECT_EQ(to_hex(vector_named("foreign-ffff").input), to_hex(two_ff));
  const struct {
    const char* name;
    size_t length;
    uint32_t crc;
  } by_crc[] = {{"ascending", 227, 0xE806E9BE},
                {"zeros-4096", 81, 0x5E3EE2CE},
                {"abc-1000", 666, 0x19608D0D}};
  for (const auto& c : by_crc) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vector_named(c.name).stream.size(), c.length);
    EXPECT_EQ(test_support::crc32(vector_named(c.name).stream), c.crc);
  }
}

// The stream's end as every decoder must find it: at the input's end for an encoder's stream,
// else where the manifest's decoding puts it.
TEST(Conformance, EveryVectorThroughTheOneShotCallsAndBothCoders) {
  for (const vector_entry& v : kit()) {
    SCOPED_TRACE(v.name);
    size_t read = 0;
    EXPECT_EQ(reference::decompress(v.stream, &read), v.input);
    EXPECT_EQ(test_support::coder_decompress(v.stream), v.input);
    // One byte more than needed: an empty input still gets a real buffer, and a surplus decoded
    // byte would fit and show in the comparison.
    bytes out(v.input.size() + 1);
    size_t size = 0;
    morlen_stream_end end{};
    ASSERT_EQ(
        morlen_decompress(out.data(), out.size(), v.stream.data(), v.stream.size(), &size, &end),
        MORLEN_OK);
    out.resize(size);
    EXPECT_EQ(out, v.input);
    // The reference decoder's count includes the three bytes it reads beyond the stream's end. If
    // it took 6 bytes of a 3-byte stream, the end is at 3, the input's end; had it taken 7, the
    // end would be at 4, past the input.
    EXPECT_EQ(end.stream_size, read - 3);
    EXPECT_EQ(end.stream_size, v.end);
    const morlen_end_kind kind = end.stream_size == v.stream.size()  ? MORLEN_END_AT_INPUT_END
                                 : end.stream_size > v.stream.size() ? MORLEN_END_PAST_INPUT
                                                                     : MORLEN_END_BEFORE_INPUT_END;
    EXPECT_EQ(end.kind, kind);
    // Other streams need not come back from an encoder: 80 and 7F FF F8 01 both decode to FF, but
    // the encoder makes only 80 of it.
    if (v.encoded) {
      EXPECT_EQ(end.kind, MORLEN_END_AT_INPUT_END);
      EXPECT_EQ(reference::compress(v.input), v.stream);
      EXPECT_EQ(test_support::coder_compress(v.input), v.stream);
      bytes stream(morlen_compress_bound(v.input.size()));
      ASSERT_EQ(
          morlen_compress(stream.data(), stream.size(), v.input.data(), v.input.size(), &size),
          MORLEN_OK);
      stream.resize(size);
      EXPECT_EQ(stream, v.stream);
    }
  }
}

TEST(Conformance, EveryVectorThroughTheStreamingCalls) {
  using library_support::fixed;
  for (const vector_entry& v : kit()) {
    SCOPED_TRACE(v.name);
    // The same piece size cuts the input and the output, with a new decompressor and compressor
    // each time, so no state carries over.
    for (const size_t piece : {size_t{1}, size_t{37}, size_t{65536}}) {
      // Small pieces for the smaller vectors: the large ones say as much, far more slowly
      // (under valgrind, minutes).
      const size_t size = v.stream.size() + v.input.size();
      if ((piece == 1 && size > 100000) || (piece == 37 && size > 300000)) {
        continue;
      }
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      morlen_decompressor* d = morlen_decompressor_create();
      const library_support::decompressed decoded =
          library_support::stream_decompress(d, v.stream, fixed(piece), fixed(piece));
      morlen_decompressor_free(d);
      EXPECT_EQ(decoded.status, MORLEN_STREAM_END);
      EXPECT_EQ(decoded.output, v.input);
      if (v.encoded) {
        morlen_compressor* c = morlen_compressor_create();
        const library_support::compressed encoded =
            library_support::stream_compress(c, v.input, fixed(piece), fixed(piece));
        morlen_compressor_free(c);
        EXPECT_EQ(encoded.stream, v.stream);
      }
    }
  }
}

// docs/format.md, "Equivalent shortcuts": the tail byte is the top byte of high after the final
// loop, which differs from low's, so it is never 00; on every encoded vector and on seeded inputs
// of every skew.
TEST(Format, TheTailByteIsNeverZero) {
  for (const vector_entry& v : kit()) {
    if (v.encoded) {
      SCOPED_TRACE(v.name);
      EXPECT_NE(v.stream.back(), 0);
    }
  }
  const uint64_t seed = ::testing::UnitTest::GetInstance()->random_seed();
  SCOPED_TRACE("rerun with --gtest_random_seed=" + std::to_string(seed));
  for (uint32_t i = 0; i < 3000; ++i) {
    // 97 and 257 have no common factor, so lengths 0 to 96 meet the skews 0 to 256 in a different
    // pair each time. Multiplying the seed by the number of rounds keeps neighbouring seeds from
    // sharing inputs.
    const bytes input = test_support::skewed_random(i % 97, i % 257, seed * 3000 + i);
    EXPECT_NE(reference::compress(input).back(), 0) << to_hex(input);
  }
}

// docs/format.md, "Equivalent shortcuts" and "The worst-case size": once the decoder has read four
// bytes past the input, code and low are 0, so every later decision is a 1 (the rest of the byte
// is ones, then the end), and it reads at most 16 bytes past the input. Decoded step by step on
// every vector, on short random inputs (where the end mostly lies in the pad) and on encoded
// streams cut short.
TEST(Format, FourBytesPastTheInputEveryDecisionIsAOne) {
  std::vector<bytes> inputs;
  for (const vector_entry& v : kit()) {
    inputs.push_back(v.stream);
  }
  const uint64_t seed = ::testing::UnitTest::GetInstance()->random_seed();
  SCOPED_TRACE("rerun with --gtest_random_seed=" + std::to_string(seed));
  for (uint32_t i = 0; i < 20000; ++i) {
    inputs.push_back(test_support::skewed_random(i % 13, (i * 37) % 257, seed * 20000 + i));
    if (i % 20 == 0) {
      bytes cut = reference::compress(test_support::skewed_random(64, i % 257, seed + i));
      // Keeps i / 20 bytes modulo the length plus one, so anything from nothing to the whole
      // stream: at i = 40, its first 2 bytes.
      cut.resize(i / 20 % (cut.size() + 1));
      inputs.push_back(cut);
    }
  }
  size_t most_past = 0;
  size_t ones_after = 0;
  for (const bytes& input : inputs) {
    reference::decoder d(input);
    bool past = false;
    int context = 0;
    for (;;) {
      // The decision comes before `past` is updated, so the one during which the fourth byte is
      // read is not itself required to be a 1.
      const int bit = d.decode_bit(context);
      if (past) {
        ++ones_after;
        ASSERT_EQ(bit, 1) << to_hex(input);
      }
      past = past || d.position > input.size() + 3;
      if (past) {
        ASSERT_EQ(d.code, 0u) << to_hex(input);
        ASSERT_EQ(d.low, 0u) << to_hex(input);
      }
      // Context 0 is the flag before each byte, and a 1 there ends the stream.
      if (context == 0 && bit == 1) {
        break;
      }
      // Walks the bit tree as decode_byte's callers never see it: a 0 flag leads to context 1,
      // each bit then doubles the context and adds itself, and the eighth bit, decoded at 128 or
      // above, leads back to the flag. The byte 61 visits 1, 2, 5, 11, 22, 44, 88 and 176.
      context = context >= 128 ? 0 : context == 0 ? 1 : 2 * context + bit;
    }
    // A stream may end before its input does, and the unsigned difference would then wrap to a
    // huge value.
    most_past = std::max(most_past, d.position > input.size() ? d.position - input.size() : 0);
  }
  EXPECT_LE(most_past, 16u);
  EXPECT_GT(ones_after, 1000u);  // the claim was put to the test
  std::printf("most bytes read past an input: %zu; decisions after four past: %zu\n", most_past,
              ones_after);
}

}  // namespace
