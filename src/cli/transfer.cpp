// SPDX-License-Identifier: MIT
#include "transfer.hpp"

#include <cerrno>

#include "platform.hpp"

namespace morlen::transfer {

namespace {

// One read into the input buffer; false (with the error in `result`) if it failed.
bool read_into(int input, const work_memory& memory, totals& result, read_observer observe,
               size_t& got) {
  const ptrdiff_t n = platform::read_some(input, memory.input, memory.input_size);
  if (n < 0) {
    result.failed = failure::reading;
    result.error = errno;
    return false;
  }
  got = static_cast<size_t>(n);
  result.bytes_read += got;
  if (observe.call != nullptr) {
    observe.call(observe.context, result.bytes_read);
  }
  return true;
}

bool write_out(int output, const uint8_t* bytes, size_t size, totals& result) {
  if (size == 0) {
    return true;
  }
  if (!platform::write_all(output, reinterpret_cast<const char*>(bytes), size)) {
    result.failed = failure::writing;
    result.error = errno;
    return false;
  }
  result.bytes_written += size;
  return true;
}

// The stream has ended, not past the input: counts the input's bytes after it.
void count_the_rest(int input, bool input_ended, const work_memory& memory,
                    decompression_totals& result) {
  const auto seen = [&] {
    return result.bytes_read > result.stream_size ? result.bytes_read - result.stream_size : 0;
  };
  uint64_t unread = 0;  // a regular file is not read on: it may hold gigabytes after the stream
  if (!input_ended && !platform::bytes_left_in_file(input, unread)) {
    platform::file_identity identity;
    const bool pipe =
        platform::identity_of(input, identity) && identity.kind == platform::file_kind::fifo;
    // A pipe is read to its end, as its writer expects; anything else (a device that may never
    // end, as /dev/zero) only until one byte past the stream is known.
    bool reached_end = false;
    while (!reached_end && (pipe || seen() == 0)) {
      size_t got = 0;
      if (!read_into(input, memory, result, {}, got)) {
        return;
      }
      reached_end = got == 0;
    }
    result.at_least = !reached_end;
  }
  result.bytes_after_stream = seen() + unread;
}

}  // namespace

totals compress(morlen_compressor* compressor, int input, int output, const work_memory& memory,
                read_observer observe) {
  totals result;
  morlen_compressor_reset(compressor);
  morlen_output out{memory.output, memory.output_size, 0};
  for (;;) {
    size_t got = 0;
    if (!read_into(input, memory, result, observe, got)) {
      return result;
    }
    if (got == 0) {
      break;
    }
    morlen_input in{memory.input, got, 0};
    while (in.pos < in.size) {
      morlen_compress_stream(compressor, &out, &in);
      if (out.pos == out.size) {
        if (!write_out(output, memory.output, out.pos, result)) {
          return result;
        }
        out.pos = 0;
      }
    }
  }
  for (;;) {
    const morlen_status status = morlen_compress_finish(compressor, &out);
    if (!write_out(output, memory.output, out.pos, result)) {
      return result;
    }
    out.pos = 0;
    if (status == MORLEN_STREAM_END) {
      return result;
    }
  }
}

decompression_totals decompress(morlen_decompressor* decompressor, int input, int output,
                                const work_memory& memory, read_observer observe) {
  decompression_totals result;
  morlen_decompressor_reset(decompressor);
  bool input_ended = false;
  for (;;) {
    size_t got = 0;
    if (!input_ended) {  // a terminal would wait for a second end of file
      if (!read_into(input, memory, result, observe, got)) {
        return result;
      }
      input_ended = got == 0;
    }
    morlen_input in{memory.input, got, 0};
    for (;;) {
      morlen_output out{memory.output, memory.output_size, 0};
      const morlen_status status =
          morlen_decompress_stream(decompressor, &out, &in, input_ended ? 1 : 0);
      if (!write_out(output, memory.output, out.pos, result)) {
        return result;
      }
      if (status == MORLEN_STREAM_END) {
        morlen_stream_end end{};
        morlen_decompressor_end(decompressor, &end);
        result.stream_size = end.stream_size;
        result.ended_past_input = end.kind == MORLEN_END_PAST_INPUT;
        if (!result.ended_past_input) {
          count_the_rest(input, input_ended, memory, result);
        }
        return result;
      }
      // Full output: there may be more of it before the rest of the input is needed.
      if (in.pos == in.size && out.pos < out.size) {
        break;
      }
    }
  }
}

}  // namespace morlen::transfer
