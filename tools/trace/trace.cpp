// SPDX-License-Identifier: MIT
// Prints a stream's coding decision by decision, for the worked example of docs/format.md:
//
//   morlen_trace [HEX]     (default: 68 65 6C 6C 6F, "hello")
//
// Every decision goes through the library's own coder (src/lib/coder.hpp), the encoder's and the
// decoder's, and the stream is checked against morlen_compress() and the decoding against the
// input, so the example cannot drift from the code. Numbers are hexadecimal where they are coder
// state, decimal where they are counters.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coder.hpp"
#include "morlen.h"

namespace {

using bytes = std::vector<uint8_t>;

// Spaces are dropped before the digits are paired, so they may stand anywhere. An odd number of
// digits is refused; an empty text is accepted and gives no bytes. After a failure `out` may hold
// the pairs already read.
bool parse_hex(const char* text, bytes& out) {
  std::string digits;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != ' ') {
      digits += *c;
    }
  }
  if (digits.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned value = 0;
    // The width of 2 keeps each call to its own pair, though the string goes on behind it.
    if (std::sscanf(digits.c_str() + i, "%2x", &value) != 1) {
      return false;
    }
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Takes a half-open range; an empty one gives an empty string, which callers use to see that no
// bytes moved.
std::string hex_list(const uint8_t* from, const uint8_t* to) {
  std::string text;
  for (const uint8_t* b = from; b != to; ++b) {
    char one[4];
    std::snprintf(one, sizeof one, "%s%02X", text.empty() ? "" : " ", *b);
    text += one;
  }
  return text;
}

// printf without trailing blanks, which editors would strip from the document's copy.
[[gnu::format(printf, 1, 2)]] void row(const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  // A longer line is cut to 255 characters, still terminated.
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  size_t end = std::strlen(line);
  // A decision that sends out no bytes leaves its last column empty, so its row ends in "|"
  // without the blank. The newline is added back by puts.
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\n')) {
    --end;
  }
  line[end] = '\0';
  std::puts(line);
}

// What a decision is: the end flag, or bit k of byte number `byte`.
std::string what(size_t byte, int bit_index) {
  char text[32];
  // A negative index selects the flag, and `byte` then does not show in the name.
  if (bit_index < 0) {
    std::snprintf(text, sizeof text, "flag");
  } else {
    std::snprintf(text, sizeof text, "b%zu.%d", byte, bit_index);
  }
  return text;
}

// Prints one row for each decision and returns the stream. Each byte is a flag of 0 followed by
// its eight bits, highest first; a flag of 1 ends the stream.
bytes trace_encoder(const bytes& input) {
  std::puts("Encoder: p is the counter before the decision, low and high the interval after it");
  std::puts("(and after the bytes it sends out); mid = low + (range >> 12) * p before it.");
  std::puts("");
  std::puts("  n  decision context    p  bit  mid       | low      high     | out");
  morlen::encoder_state state;
  morlen::reset_model(state);
  bytes stream(input.size() * morlen::MAX_BYTES_PER_SYMBOL + 8);
  uint8_t* out = stream.data();
  int n = 0;
  // Codes one decision and prints its row. `last` marks the final flag, for which encoder_finish
  // takes the place of encode_decision; `context` and `bit` then serve only the row and must match
  // what it codes.
  const auto step = [&](const std::string& name, int context, uint32_t bit, bool last) {
    // The counter, mid and the output position are taken before the coder runs, since coding
    // changes the state they come from.
    const int32_t p = state.probabilities[context];
    const uint32_t mid = state.low + (state.range >> morlen::PROB_BITS) * static_cast<uint32_t>(p);
    uint8_t* const before = out;
    if (last) {
      morlen::encoder_finish(state, out);  // the final flag, then the tail byte
    } else {
      morlen::encode_decision<false>(state.low, state.range, state.probabilities[context], bit,
                                     out);
    }
    // In the last row the final byte is split off as the tail. If it is the only byte written, the
    // list before it is empty and the comma is left out.
    row("%3d  %-8s %7d %4" PRId32 "  %u    %08" PRIX32 "  | %08" PRIX32 " %08" PRIX32 " | %s%s",
        ++n, name.c_str(), context, p, bit, mid, state.low, state.low + state.range,
        hex_list(before, last ? out - 1 : out).c_str(),
        last ? (std::string(before == out - 1 ? "" : ", ") + "tail " + hex_list(out - 1, out))
                   .c_str()
             : "");
  };
  for (size_t i = 0; i < input.size(); ++i) {
    step(what(i, -1), 0, 0, false);
    // Context 0 belongs to the flag; the bits use 1 to 255, a leading 1 followed by the bits of
    // this byte already coded. For 0x68 (01101000) the contexts are 1, 2, 5, 11, 22, 45, 90 and
    // 180.
    int context = 1;
    for (int k = 7; k >= 0; --k) {
      const uint32_t bit = (input[i] >> k) & 1;
      step(what(i, k), context, bit, false);
      context = 2 * context + static_cast<int>(bit);
    }
  }
  // An empty input has this row alone.
  step(what(input.size(), -1), 0, 1, true);
  stream.resize(static_cast<size_t>(out - stream.data()));
  std::printf("\nStream (%zu bytes): %s\n", stream.size(),
              hex_list(stream.data(), stream.data() + stream.size()).c_str());
  return stream;
}

// Mirrors trace_encoder: the same order of decisions and the same contexts, or the counters of the
// two sides would part. It finds the end by the flag, not by the stream's length.
bytes trace_decoder(const bytes& stream) {
  std::puts("Decoder: code is the value of the four stream bytes in the window before the");
  std::puts("decision (zeros past the stream); the bit is 1 when code <= mid; in = the bytes");
  std::puts("shifted into code after it.");
  std::puts("");
  std::puts("  n  decision context    p  code      mid       bit | low      high     | in");
  // The decoder reads zeros past the stream: a zero pad as long as a byte's most stream bytes.
  bytes padded = stream;
  padded.resize(stream.size() + 4 + morlen::MAX_BYTES_PER_SYMBOL, 0);
  morlen::decoder_state state;
  morlen::reset_model(state);
  const uint8_t* in = padded.data();
  morlen::decoder_start(state, in);
  int n = 0;
  bytes decoded;
  const auto step = [&](const std::string& name, int context) {
    const int32_t p = state.probabilities[context];
    // The state holds the code as an offset from low, so low is added back to show the value
    // itself.
    const uint32_t code = state.low + state.offset;
    const uint32_t mid = state.low + (state.range >> morlen::PROB_BITS) * static_cast<uint32_t>(p);
    const uint8_t* const before = in;
    // The decoding works on a copy of the counter. The value kept for the context is set below by
    // next_counter, from the counter before the decision and the decoded bit.
    uint32_t counter = static_cast<uint32_t>(p);
    const auto bit = static_cast<uint32_t>(
        morlen::decode_decision<false>(state.low, state.range, state.offset, counter, 0, 0, in));
    state.probabilities[context] = morlen::next_counter(p, bit);
    std::string shifted = hex_list(before, in);
    // The number counts all padding bytes taken so far, not just those of this row; a row that
    // shifts nothing in has no note.
    if (in > padded.data() + stream.size() && !shifted.empty()) {
      shifted += "  (" + std::to_string(in - (padded.data() + stream.size())) + " past the end)";
    }
    row("%3d  %-8s %7d %4" PRId32 "  %08" PRIX32 "  %08" PRIX32 "  %u  | %08" PRIX32 " %08" PRIX32
        " | %s",
        ++n, name.c_str(), context, p, code, mid, bit, state.low, state.low + state.range,
        shifted.c_str());
    return bit;
  };
  for (size_t i = 0;; ++i) {
    if (step(what(i, -1), 0) == 1) {
      break;
    }
    int context = 1;
    for (int k = 7; k >= 0; --k) {
      context = 2 * context + static_cast<int>(step(what(i, k), context));
    }
    // After eight bits the leading 1 has reached bit 8, and subtracting 256 removes it: for 0x68
    // the context ends as 360, and 360 - 256 = 104 = 0x68.
    decoded.push_back(static_cast<uint8_t>(context - 256));
  }
  // Counted from the start of the buffer, so the bytes decoder_start took are included.
  const auto read = static_cast<size_t>(in - padded.data());
  std::printf("\nRead %zu bytes: the stream's %zu and %zu past it. Decoded (%zu bytes): %s\n", read,
              stream.size(), read - stream.size(), decoded.size(),
              hex_list(decoded.data(), decoded.data() + decoded.size()).c_str());
  return decoded;
}

}  // namespace

// Returns 2 for bad arguments, 1 if either check fails and 0 otherwise. The tables go to standard
// output as they are made, so a failed check is reported after the rows it concerns.
int main(int argc, char** argv) {
  bytes input;
  // The order matters: the argument count is tested before anything is parsed, and the size only
  // after parsing has filled `input`. An empty argument is valid and traces the empty input.
  if (argc > 2 || !parse_hex(argc == 2 ? argv[1] : "68656C6C6F", input) || input.size() > 1000) {
    std::fputs("usage: morlen_trace [HEX]   (at most 1000 bytes)\n", stderr);
    return 2;
  }
  std::printf("Input (%zu bytes): %s\n\n", input.size(),
              hex_list(input.data(), input.data() + input.size()).c_str());
  const bytes stream = trace_encoder(input);
  bytes library(morlen_compress_bound(input.size()));
  size_t library_size = 0;
  // The status is tested first, so the library's buffer is compared only after a success;
  // comparing vectors covers the length as well as the bytes.
  if (morlen_compress(library.data(), library.size(), input.data(), input.size(), &library_size) !=
          MORLEN_OK ||
      bytes(library.data(), library.data() + library_size) != stream) {
    std::fputs("morlen_trace: the traced stream differs from morlen_compress()'s\n", stderr);
    return 1;
  }
  std::puts("");
  // By now the traced stream is known to equal the library's, so this decodes the library's stream
  // too.
  if (trace_decoder(stream) != input) {
    std::fputs("morlen_trace: the traced decoding differs from the input\n", stderr);
    return 1;
  }
  return 0;
}
