// SPDX-License-Identifier: MIT
#include "passes/passes.hpp"

#include <cstring>

#include "lib/coder.hpp"

namespace morlen {

namespace {

// Output staging must hold a flush unit plus the most that one byte can add behind it.
static_assert(FLUSH_SIZE - 1 + MAX_BYTES_PER_SYMBOL <= OUTPUT_BLOCK);
// A decoded byte advances the read position at most 36 bytes, so from below REFILL_MARK it stays
// well inside the window.
static_assert(REFILL_MARK + MAX_BYTES_PER_SYMBOL < WINDOW_SIZE);

// Hands `size` bytes to the stream; false (with the error flag set) if it took fewer.
bool put(FILE* output, const uint8_t* bytes, size_t size, pass_totals& totals) {
  const size_t written = std::fwrite(bytes, 1, size, output);
  totals.bytes_written += written;
  return written == size;
}

size_t read_block(FILE* input, uint8_t* into, size_t size, pass_totals& totals,
                  read_observer observe) {
  const size_t got = std::fread(into, 1, size, input);
  totals.bytes_read += got;
  if (observe != nullptr) {
    observe(totals.bytes_read);
  }
  return got;
}

// Zeros behind the data, so that the decoder can run past its end without a bounds test.
void pad_window(int32_t fill) {
  const int32_t pad_end = fill + ZERO_PAD < WINDOW_SIZE ? fill + ZERO_PAD : WINDOW_SIZE;
  std::memset(input_window + fill, 0, static_cast<size_t>(pad_end - fill));
}

}  // namespace

pass_totals compress(FILE* input, FILE* output, read_observer observe) {
  pass_totals totals;
  encoder_state coder;
  reset_model(coder);
  uint8_t* out = output_buffer;  // output_buffer..out: finished bytes not yet written
  const uint8_t* const flush_mark = output_buffer + FLUSH_SIZE;
  for (;;) {
    const size_t block = read_block(input, input_window, WINDOW_SIZE, totals, observe);
    const uint8_t* next = input_window;
    const uint8_t* const block_end = input_window + block;
    while (next != block_end) {
      next = encode_bytes(coder, next, block_end, out, flush_mark);
      if (out >= flush_mark) {
        if (!put(output, output_buffer, FLUSH_SIZE, totals)) {
          return totals;
        }
        const size_t carried = static_cast<size_t>(out - flush_mark);  // 0 to 35 bytes
        std::memmove(output_buffer, flush_mark, carried);
        out = output_buffer + carried;
      }
    }
    if (block < static_cast<size_t>(WINDOW_SIZE)) {
      if (std::ferror(input)) {
        return totals;
      }
      break;
    }
  }
  encoder_finish(coder, out);
  put(output, output_buffer, static_cast<size_t>(out - output_buffer), totals);  // 1 to 4100
  return totals;
}

pass_totals decompress(FILE* input, FILE* output, read_observer observe) {
  pass_totals totals;
  int32_t fill =
      static_cast<int32_t>(read_block(input, input_window, WINDOW_SIZE, totals, observe));
  if (std::ferror(input)) {
    return totals;
  }
  pad_window(fill);

  decoder_state coder;
  reset_model(coder);
  const uint8_t* next = input_window;
  decoder_start(coder, next);

  uint8_t* out = output_buffer;
  const uint8_t* const block_end = output_buffer + OUTPUT_BLOCK;
  const uint8_t* const refill_mark = input_window + REFILL_MARK;
  for (;;) {
    const bool ended = decode_bytes(coder, next, refill_mark, input_window + fill, out, block_end);
    if (ended) {
      break;
    }
    // Refill once the read position nears the window's end while unread data remains. Past the
    // data it is reading the zero pad, and then nothing more is read.
    if (next >= refill_mark && next < input_window + fill) {
      const int32_t tail = static_cast<int32_t>(input_window + fill - next);  // 1 to 512 bytes
      std::memmove(input_window, next, static_cast<size_t>(tail));
      fill = tail + static_cast<int32_t>(read_block(input, input_window + tail, WINDOW_SIZE - tail,
                                                    totals, observe));
      if (std::ferror(input)) {
        return totals;
      }
      pad_window(fill);
      next = input_window;
    }
    if (out == block_end) {
      if (!put(output, output_buffer, OUTPUT_BLOCK, totals)) {
        return totals;
      }
      out = output_buffer;
    }
  }
  put(output, output_buffer, static_cast<size_t>(out - output_buffer), totals);
  return totals;
}

}  // namespace morlen
