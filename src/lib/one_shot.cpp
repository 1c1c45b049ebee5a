// SPDX-License-Identifier: MIT
// Version, status texts and the one-shot calls, which run the streaming contexts over the
// caller's buffers from a context on the stack.
#include <cstdint>

#include "contexts.hpp"

namespace {

// Answers each call from its arguments alone, with no state kept between calls. Compressing and
// decompressing both build a context in their own stack frame and run it over the whole of src.
// The two decompressing calls share decode_all and differ in what they do when the output fills:
// one stops, the other empties a scratch buffer and goes on, to learn the size. The end's record
// then passes through judge_end and is fitted to the caller's size by give_record. Status codes
// turn into texts by a scan of a table.
struct status_text {
  morlen_status status;
  const char* name;
  const char* description;
};

constexpr status_text STATUS_TEXTS[] = {
    {MORLEN_OK, "MORLEN_OK", "success"},
    {MORLEN_STREAM_END, "MORLEN_STREAM_END", "the stream is complete"},
    {MORLEN_ERROR_NULL_POINTER, "MORLEN_ERROR_NULL_POINTER", "a required pointer is null"},
    {MORLEN_ERROR_BAD_BUFFER, "MORLEN_ERROR_BAD_BUFFER", "a buffer's position lies past its size"},
    {MORLEN_ERROR_OUTPUT_TOO_SMALL, "MORLEN_ERROR_OUTPUT_TOO_SMALL",
     "the output buffer is too small"},
    {MORLEN_ERROR_STREAM_ENDED, "MORLEN_ERROR_STREAM_ENDED",
     "the stream has already ended; reset the context to start a new one"},
    {MORLEN_ERROR_INPUT_AFTER_END, "MORLEN_ERROR_INPUT_AFTER_END",
     "input was given after the end of the input was declared"},
    {MORLEN_ERROR_MEMORY_TOO_SMALL, "MORLEN_ERROR_MEMORY_TOO_SMALL",
     "the memory given for the context is too small"},
    {MORLEN_ERROR_MEMORY_MISALIGNED, "MORLEN_ERROR_MEMORY_MISALIGNED",
     "the memory given for the context is not aligned as required"},
    {MORLEN_ERROR_STREAM_NOT_ENDED, "MORLEN_ERROR_STREAM_NOT_ENDED",
     "the end of the stream has not been decoded yet"},
    {MORLEN_NO_PROGRESS, "MORLEN_NO_PROGRESS",
     "no progress was possible: the call needs more input or more room for output"},
    {MORLEN_ERROR_BAD_RECORD_SIZE, "MORLEN_ERROR_BAD_RECORD_SIZE",
     "the record's size is smaller than its first version"},
};

// Takes a plain int, so a value outside the enum is allowed: it matches no row and gives null,
// which both text calls turn into a fixed fallback string. Rows are matched by their status, so
// their order does not matter.
const status_text* find_status(int status) {
  for (const status_text& text : STATUS_TEXTS) {
    if (text.status == status) {
      return &text;
    }
  }
  return nullptr;
}

// Fills in how a whole stream in src_size bytes ended: the one-shot calls know the whole input.
void judge_end(morlen_stream_end& end, uint64_t src_size) {
  // The streaming record counts only the bytes up to the stream's end, as the rest were handed
  // back. With a 10-byte stream in a 14-byte src it may say 10; here input_size becomes 14 and the
  // kind MORLEN_END_BEFORE_INPUT_END.
  end.input_size = src_size;
  // After several calls this may point into the context's `recent`, which dies with decode_all's
  // frame, so it must not reach the caller.
  end.overread = nullptr;
  end.overread_size = 0;
  if (end.stream_size == src_size) {
    end.kind = MORLEN_END_AT_INPUT_END;
  } else if (end.stream_size > src_size) {
    end.kind = MORLEN_END_PAST_INPUT;
  } else {
    end.kind = MORLEN_END_BEFORE_INPUT_END;
  }
}

// Decodes the whole of src into `out`, refilled by `refill` whenever it is full (return false to
// stop); on success returns MORLEN_OK with the end's record.
template <class Refill>
morlen_status decode_all(const void* src, size_t src_size, morlen_output& out, Refill refill,
                         morlen_stream_end& end) {
  morlen_decompressor context;
  morlen_decompressor* d = nullptr;
  // Cannot fail: size and alignment are those of a real context, and both pointers are set.
  morlen_decompressor_init(&context, sizeof context, &d);
  morlen_input in = {src, src_size, 0};
  for (;;) {
    // The input is declared complete from the first call, so a pause is taken to mean that `out`
    // is full. Passing the same `in` each time keeps its untaken rest equal to input_left, as
    // check_call demands.
    const morlen_status status = morlen_decompress_stream(d, &out, &in, 1);
    if (status == MORLEN_STREAM_END) {
      break;
    }
    if (status != MORLEN_OK && status != MORLEN_NO_PROGRESS) {
      return status;
    }
    if (!refill(out)) {
      return MORLEN_ERROR_OUTPUT_TOO_SMALL;
    }
  }
  // Valid only after MORLEN_STREAM_END; before that the call gives an error and no record.
  morlen_decompressor_end(d, &end);
  judge_end(end, src_size);
  return MORLEN_OK;
}

}  // namespace

extern "C" {

const char* morlen_version(void) {
  return MORLEN_VERSION_STRING;
}

unsigned morlen_version_number(void) {
  return MORLEN_VERSION_NUMBER;
}

const char* morlen_error_name(int status) {
  const status_text* text = find_status(status);
  return text != nullptr ? text->name : "MORLEN_UNKNOWN_STATUS";
}

const char* morlen_error_describe(int status) {
  const status_text* text = find_status(status);
  return text != nullptr ? text->description : "unknown status code";
}

// n + ceil(11n / 16) + 10: docs/library.md proves it, scripts/compress_bound.sh computes its
// constants. Computed in parts so that nothing overflows; 0 when the sum does not fit.
size_t morlen_compress_bound(size_t n) {
  // For n = 100: 11 * 6 + (11 * 4 + 15) / 16 + 10 = 66 + 3 + 10 = 79, so the bound is 179.
  // Multiplying n itself by 11 would wrap for large n.
  const size_t extra = 11 * (n / 16) + (11 * (n % 16) + 15) / 16 + 10;
  // Tested by subtraction, since n + extra could already have wrapped. A real bound is at least
  // 10, so 0 cannot be mistaken for one.
  if (n > SIZE_MAX - extra) {
    return 0;
  }
  return n + extra;
}

morlen_status morlen_compress(void* dst, size_t dst_capacity, const void* src, size_t src_size,
                              size_t* dst_size) {
  if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0) ||
      (src == nullptr && src_size != 0)) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  morlen_compressor context;
  morlen_compressor* c = nullptr;
  morlen_compressor_init(&context, sizeof context, &c);
  morlen_input in = {src, src_size, 0};
  morlen_output out = {dst, dst_capacity, 0};
  morlen_compress_stream(c, &out, &in);
  // Both tests are needed: input may be left over, or all taken while stream bytes still wait for
  // room. The end is coded only once no input is left.
  const bool done = in.pos == in.size && morlen_compress_finish(c, &out) == MORLEN_STREAM_END;
  *dst_size = out.pos;
  return done ? MORLEN_OK : MORLEN_ERROR_OUTPUT_TOO_SMALL;
}

morlen_status morlen_decompress_sized(void* dst, size_t dst_capacity, const void* src,
                                      size_t src_size, size_t* dst_size, morlen_stream_end* end,
                                      size_t end_size) {
  if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0) ||
      (src == nullptr && src_size != 0)) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  // Tested before any decoding, so dst is still untouched on this error. Without a record,
  // end_size is ignored.
  if (end != nullptr && end_size < morlen::RECORD_SIZE_0_1) {
    return MORLEN_ERROR_BAD_RECORD_SIZE;
  }
  morlen_output out = {dst, dst_capacity, 0};
  morlen_stream_end record{};
  // dst is the only buffer, so the refill refuses. dst_size still receives the count of bytes
  // decoded before a failure, while `end` is filled only on success.
  const morlen_status status = decode_all(
      src, src_size, out, [](morlen_output&) { return false; }, record);
  *dst_size = out.pos;
  if (status == MORLEN_OK && end != nullptr) {
    morlen::give_record(record, end, end_size);
  }
  return status;
}

morlen_status morlen_decompressed_size_sized(const void* src, size_t src_size, uint64_t* size,
                                             morlen_stream_end* end, size_t end_size) {
  if (size == nullptr || (src == nullptr && src_size != 0)) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (end != nullptr && end_size < morlen::RECORD_SIZE_0_1) {
    return MORLEN_ERROR_BAD_RECORD_SIZE;
  }
  uint8_t scratch[4096];
  morlen_output out = {scratch, sizeof scratch, 0};
  morlen_stream_end record{};
  const morlen_status status = decode_all(
      src, src_size, out,
      [](morlen_output& full) {
        // Drops the decoded block and reuses its space. For 10000 bytes this happens at 4096 and
        // 8192 and out.pos ends at 1808, so the size must come from the record's running total.
        full.pos = 0;
        return true;
      },
      record);
  // Unlike dst_size above, *size stays unwritten on failure.
  if (status != MORLEN_OK) {
    return status;
  }
  *size = record.output_size;
  if (end != nullptr) {
    morlen::give_record(record, end, end_size);
  }
  return MORLEN_OK;
}

// 0.1's entry points, for the programs built against it (the header's macros of these names
// call the sized forms); in parentheses, so that the macros do not expand here.
morlen_status(morlen_decompress)(void* dst, size_t dst_capacity, const void* src, size_t src_size,
                                 size_t* dst_size, morlen_stream_end* end) {
  return morlen_decompress_sized(dst, dst_capacity, src, src_size, dst_size, end,
                                 morlen::RECORD_SIZE_0_1);
}

morlen_status(morlen_decompressed_size)(const void* src, size_t src_size, uint64_t* size,
                                        morlen_stream_end* end) {
  return morlen_decompressed_size_sized(src, src_size, size, end, morlen::RECORD_SIZE_0_1);
}

}  // extern "C"
