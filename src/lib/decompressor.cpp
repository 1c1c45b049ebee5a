// SPDX-License-Identifier: MIT
// The streaming decompressor. While more than a byte's worth of stream bytes (36) lies ahead in
// the caller's buffer, the coder's fast loop decodes straight from it; nearer the end of the
// available input, the checked slow path decodes byte by byte and keeps what it cannot use yet.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/contexts.hpp"

namespace {

using morlen::checked_position;
using morlen::checked_result;
using morlen::MAX_BYTES_PER_SYMBOL;

// The decoder reads this many bytes past the last byte of every stream that the coder wrote.
constexpr uint64_t READ_PAST_STREAM = 3;

}  // namespace

// A fresh stream: what every kind of start gives the context (see contexts.hpp).
void morlen::start(morlen_decompressor& d) {
  d.coder = morlen::decoder_state{};
  morlen::reset_model(d.coder);
  // The first four stream bytes are shifted in before the first decision; none has arrived.
  d.coder.offset = 0;
  d.unknown = 4;
  d.read = 4;
  d.bytes_in = 0;
  d.bytes_out = 0;
  d.kept_start = 0;
  d.kept_end = 0;
  d.recent_size = 0;
  d.input_ended = false;
  d.input_used_up = false;
  d.end_decoded = false;
  d.ended = false;
  d.end = morlen_stream_end{};
}

namespace {

checked_position position_of(const morlen_decompressor& d) {
  return {d.coder.low, d.coder.range, d.coder.offset, d.unknown, d.read};
}

void set_position(morlen_decompressor& d, const checked_position& at) {
  d.coder.low = at.low;
  d.coder.range = at.range;
  d.coder.offset = at.offset;
  d.unknown = at.unknown;
  d.read = at.read;
}

// Appends the bytes taken in this call to the record of the last ones taken.
void remember(morlen_decompressor& d, const uint8_t* taken, size_t n) {
  constexpr size_t capacity = morlen::DECOMPRESSOR_RECENT;
  if (n >= capacity) {
    std::memcpy(d.recent, taken + n - capacity, capacity);
    d.recent_size = capacity;
    return;
  }
  const size_t keep = std::min(static_cast<size_t>(d.recent_size), capacity - n);
  std::memmove(d.recent, d.recent + d.recent_size - keep, keep);
  std::memcpy(d.recent + keep, taken, n);
  d.recent_size = static_cast<uint8_t>(keep + n);
}

// The end flag has decoded. It may have been settled before the stream's last byte arrived
// (its value did not matter); that byte still belongs to the stream, so it is taken first, unless
// the input has ended. Returns true once the stream is complete: then works out its length,
// hands back through in.pos the bytes of this call's buffer that lie past it, and records the
// rest.
bool conclude(morlen_decompressor& d, morlen_input& in, size_t call_start) {
  d.end_decoded = true;
  const uint64_t stream_size = d.read - READ_PAST_STREAM;
  if (stream_size > d.bytes_in) {
    const uint64_t missing = stream_size - d.bytes_in;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(missing, in.size - in.pos));
    in.pos += take;
    d.bytes_in += take;
    if (take < missing && !d.input_ended) {
      return false;
    }
  }
  d.ended = true;
  const uint64_t past = d.bytes_in > stream_size ? d.bytes_in - stream_size : 0;
  const uint64_t this_call = in.pos - call_start;
  const uint64_t handed_back = std::min(past, this_call);
  in.pos -= static_cast<size_t>(handed_back);
  d.bytes_in -= handed_back;
  // Taken in earlier calls, so among the last ones that `recent` holds; it no longer changes.
  const auto earlier = static_cast<size_t>(past - handed_back);
  morlen_stream_end& end = d.end;
  end.stream_size = stream_size;
  end.input_size = d.bytes_in;
  end.output_size = d.bytes_out;
  end.overread = earlier > 0 ? d.recent + d.recent_size - earlier : nullptr;
  end.overread_size = earlier;
  if (earlier > 0 || in.pos < in.size) {
    end.kind = MORLEN_END_BEFORE_INPUT_END;
  } else if (stream_size > d.bytes_in) {
    end.kind = MORLEN_END_PAST_INPUT;
  } else {
    end.kind = MORLEN_END_AT_INPUT_END;
  }
  return true;
}

// The status of a call that returns with the stream's end decoded.
morlen_status after_end(morlen_decompressor& d, morlen_input& in, size_t call_start) {
  if (conclude(d, in, call_start)) {
    return MORLEN_STREAM_END;
  }
  remember(d, static_cast<const uint8_t*>(in.data) + call_start, in.pos - call_start);
  return MORLEN_OK;
}

}  // namespace

extern "C" {

size_t morlen_decompressor_size(void) {
  return sizeof(morlen_decompressor);
}

size_t morlen_decompressor_alignment(void) {
  return alignof(morlen_decompressor);
}

morlen_status morlen_decompressor_init(void* memory, size_t size,
                                       morlen_decompressor** decompressor) {
  return morlen::place_context(memory, size, decompressor);
}

morlen_decompressor* morlen_decompressor_create(void) {
  return morlen::create_context<morlen_decompressor>();
}

void morlen_decompressor_free(morlen_decompressor* decompressor) {
  std::free(decompressor);  // nothing to destroy: the context holds only plain values
}

morlen_status morlen_decompressor_reset(morlen_decompressor* decompressor) {
  return morlen::reset_context(decompressor);
}

morlen_status morlen_decompress_stream(morlen_decompressor* decompressor, morlen_output* out,
                                       morlen_input* in, int input_ended) {
  if (decompressor == nullptr || out == nullptr || in == nullptr ||
      (out->data == nullptr && out->size != 0) || (in->data == nullptr && in->size != 0)) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (in->pos > in->size || out->pos > out->size) {
    return MORLEN_ERROR_BAD_BUFFER;
  }
  morlen_decompressor& d = *decompressor;
  if (d.ended) {
    return MORLEN_ERROR_STREAM_ENDED;
  }
  if (d.input_used_up && in->pos != in->size) {
    return MORLEN_ERROR_INPUT_AFTER_END;
  }
  d.input_ended = d.input_ended || input_ended != 0;

  const auto* const in_bytes = static_cast<const uint8_t*>(in->data);
  const uint8_t* const in_end = in_bytes + in->size;
  auto* const out_bytes = static_cast<uint8_t*>(out->data);
  uint8_t* const out_end = out_bytes + out->size;
  const size_t call_start = in->pos;
  if (d.end_decoded) {
    return after_end(d, *in, call_start);  // the stream's last byte had not arrived
  }

  morlen::byte_source source;
  source.zeros_after = d.input_ended;
  for (;;) {
    const uint8_t* i = in_bytes + in->pos;
    uint8_t* o = out_bytes + out->pos;
    if (d.unknown == 0 && d.kept_start == d.kept_end &&
        in_end - i > static_cast<ptrdiff_t>(MAX_BYTES_PER_SYMBOL) && o != out_end) {
      // Every byte started before the mark has its 36 bytes within the buffer.
      const uint8_t* const start = i;
      uint8_t* const out_start = o;
      const bool ended =
          morlen::decode_bytes(d.coder, i, in_end - MAX_BYTES_PER_SYMBOL, o, out_end);
      const auto taken = static_cast<size_t>(i - start);
      d.read += taken;
      d.bytes_in += taken;
      in->pos += taken;
      d.bytes_out += static_cast<uint64_t>(o - out_start);
      out->pos = static_cast<size_t>(o - out_bytes);
      if (ended) {
        return after_end(d, *in, call_start);
      }
      continue;
    }

    source.first = d.kept + d.kept_start;
    source.first_end = d.kept + d.kept_end;
    source.second = i;
    source.second_end = in_end;
    checked_position at = position_of(d);
    morlen::fill_unknown(at, source);
    uint8_t byte = 0;
    const checked_result result =
        morlen::decode_checked(at, d.coder.probabilities, source, o != out_end, byte);
    // decode_checked moved `at` and the source only if it decoded; fill_unknown always did.
    set_position(d, at);
    d.kept_start = static_cast<uint8_t>(source.first - d.kept);
    if (d.kept_start == d.kept_end) {
      d.kept_start = 0;
      d.kept_end = 0;
    }
    const auto taken = static_cast<size_t>(source.second - i);
    d.bytes_in += taken;
    in->pos += taken;
    if (result == checked_result::byte) {
      *o = byte;
      ++out->pos;
      ++d.bytes_out;
      continue;
    }
    if (result == checked_result::end) {
      return after_end(d, *in, call_start);
    }
    if (result == checked_result::unsettled) {
      // Every byte at hand went into the attempt; keep the caller's rest for the next call.
      const auto rest = static_cast<size_t>(in_end - (in_bytes + in->pos));
      if (d.kept_start != 0) {
        std::memmove(d.kept, d.kept + d.kept_start, d.kept_end - d.kept_start);
        d.kept_end = static_cast<uint8_t>(d.kept_end - d.kept_start);
        d.kept_start = 0;
      }
      std::memcpy(d.kept + d.kept_end, in_bytes + in->pos, rest);
      d.kept_end = static_cast<uint8_t>(d.kept_end + rest);
      d.bytes_in += rest;
      in->pos += rest;
    }
    remember(d, in_bytes + call_start, in->pos - call_start);
    d.input_used_up = d.input_ended && in->pos == in->size;
    return MORLEN_OK;
  }
}

morlen_status morlen_decompressor_end(const morlen_decompressor* decompressor,
                                      morlen_stream_end* end) {
  if (decompressor == nullptr || end == nullptr) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (!decompressor->ended) {
    return MORLEN_ERROR_STREAM_NOT_ENDED;
  }
  *end = decompressor->end;
  return MORLEN_OK;
}

morlen_status morlen_decompressor_totals(const morlen_decompressor* decompressor,
                                         uint64_t* bytes_in, uint64_t* bytes_out) {
  if (decompressor == nullptr) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (bytes_in != nullptr) {
    *bytes_in = decompressor->bytes_in;
  }
  if (bytes_out != nullptr) {
    *bytes_out = decompressor->bytes_out;
  }
  return MORLEN_OK;
}

}  // extern "C"
