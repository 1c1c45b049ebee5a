// SPDX-License-Identifier: MIT
// The streaming decompressor. While more than a byte's worth of stream bytes (36) lies ahead in
// the caller's buffer, the coder's fast loop decodes straight from it; nearer the end of the
// available input, the checked slow path decodes byte by byte and keeps what it cannot use yet.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "contexts.hpp"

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
  d.kept_end = 0;
  d.recent_size = 0;
  d.input_left = 0;
  d.input_ended = false;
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

// memcpy, for sources that may be null when n is 0 (memcpy's may not be, even then).
void copy(uint8_t* to, const uint8_t* from, size_t n) {
  if (n != 0) {
    std::memcpy(to, from, n);
  }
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
  copy(d.recent + keep, taken, n);
  d.recent_size = static_cast<uint8_t>(keep + n);
}

// Where a call started, to tell what it took and wrote.
struct call_start {
  size_t in_pos;
  size_t out_pos;
};

// The caller's buffers, checked; then whether the input fits what an earlier call said of its
// end: after input_ended, only the bytes that the last call left untaken may come.
morlen_status check_call(const morlen_decompressor* d, const morlen_output* out,
                         const morlen_input* in) {
  if (d == nullptr || out == nullptr || in == nullptr || (out->data == nullptr && out->size != 0) ||
      (in->data == nullptr && in->size != 0)) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (in->pos > in->size || out->pos > out->size) {
    return MORLEN_ERROR_BAD_BUFFER;
  }
  if (d->ended) {
    return MORLEN_ERROR_STREAM_ENDED;
  }
  if (d->input_ended && in->size - in->pos != d->input_left) {
    return MORLEN_ERROR_INPUT_AFTER_END;
  }
  return MORLEN_OK;
}

// The status of a call that stops short of the end, and what the next call must bring.
morlen_status pause(morlen_decompressor& d, const morlen_input& in, const morlen_output& out,
                    call_start start) {
  remember(d, static_cast<const uint8_t*>(in.data) + start.in_pos, in.pos - start.in_pos);
  if (d.input_ended) {
    d.input_left = in.size - in.pos;
  }
  return in.pos == start.in_pos && out.pos == start.out_pos ? MORLEN_NO_PROGRESS : MORLEN_OK;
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
morlen_status after_end(morlen_decompressor& d, morlen_input& in, const morlen_output& out,
                        call_start start) {
  if (conclude(d, in, start.in_pos)) {
    return MORLEN_STREAM_END;
  }
  return pause(d, in, out, start);
}

// The fast loop decodes straight from the caller's buffer while every byte it starts has its
// MAX_BYTES_PER_SYMBOL stream bytes there, with nothing kept or unknown before them.
bool fast_path_applies(const morlen_decompressor& d, const morlen_input& in,
                       const morlen_output& out) {
  return d.unknown == 0 && d.kept_end == 0 &&
         in.size - in.pos > static_cast<size_t>(MAX_BYTES_PER_SYMBOL) && out.pos != out.size;
}

// Runs the fast loop until the input nears its end, out fills or the end flag decodes (true).
bool decode_fast(morlen_decompressor& d, morlen_input& in, morlen_output& out) {
  const auto* const in_bytes = static_cast<const uint8_t*>(in.data);
  const uint8_t* const in_end = in_bytes + in.size;
  auto* const out_bytes = static_cast<uint8_t*>(out.data);
  const uint8_t* i = in_bytes + in.pos;
  uint8_t* o = out_bytes + out.pos;
  const uint8_t* const refill_mark = in_end - MAX_BYTES_PER_SYMBOL;
  // decode_bytes decodes one byte before it first tests the read position: that byte has its
  // stream bytes only if the position lies before the mark. It also needs room for it.
  assert(i < refill_mark && o != out_bytes + out.size);
  const bool ended = morlen::decode_bytes(d.coder, i, refill_mark, o, out_bytes + out.size);
  const auto taken = static_cast<size_t>(i - (in_bytes + in.pos));
  d.read += taken;
  d.bytes_in += taken;
  in.pos += taken;
  d.bytes_out += static_cast<uint64_t>(o - (out_bytes + out.pos));
  out.pos = static_cast<size_t>(o - out_bytes);
  return ended;
}

// One byte (or the end) by the checked slow path, from the kept bytes and then the caller's.
checked_result decode_slow(morlen_decompressor& d, morlen_input& in, morlen_output& out) {
  const auto* const in_bytes = static_cast<const uint8_t*>(in.data);
  morlen::byte_source source;
  source.zeros_after = d.input_ended;
  source.first = d.kept;
  source.first_end = d.kept + d.kept_end;
  source.second = in_bytes + in.pos;
  source.second_end = in_bytes + in.size;
  checked_position at = position_of(d);
  morlen::fill_unknown(at, source);
  uint8_t byte = 0;
  const checked_result result =
      morlen::decode_checked(at, d.coder.probabilities, source, out.pos != out.size, byte);
  // decode_checked moved `at` and the source only if it decoded; fill_unknown always did.
  set_position(d, at);
  // The kept bytes are used all or none (see contexts.hpp): a byte that they could not settle
  // before needs one that follows them.
  const auto kept_used = static_cast<size_t>(source.first - d.kept);
  assert(kept_used == 0 || kept_used == d.kept_end);
  if (kept_used != 0) {
    d.kept_end = 0;
  }
  const auto taken = static_cast<size_t>(source.second - (in_bytes + in.pos));
  d.bytes_in += taken;
  in.pos += taken;
  if (result == checked_result::byte) {
    static_cast<uint8_t*>(out.data)[out.pos++] = byte;
    ++d.bytes_out;
  }
  return result;
}

// Every byte at hand went into a byte that they do not settle: the caller's rest is kept for the
// next call, after the bytes kept before (fewer than a byte's MAX_BYTES_PER_SYMBOL in all).
void keep_rest(morlen_decompressor& d, morlen_input& in) {
  const size_t rest = in.size - in.pos;
  assert(d.unknown == 0 || d.kept_end + rest == 0);
  assert(d.kept_end + rest < static_cast<size_t>(morlen::DECOMPRESSOR_KEPT));
  copy(d.kept + d.kept_end, static_cast<const uint8_t*>(in.data) + in.pos, rest);
  d.kept_end = static_cast<uint8_t>(d.kept_end + rest);
  d.bytes_in += rest;
  in.pos += rest;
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
  const morlen_status checked = check_call(decompressor, out, in);
  if (checked != MORLEN_OK) {
    return checked;
  }
  morlen_decompressor& d = *decompressor;
  d.input_ended = d.input_ended || input_ended != 0;
  const call_start start = {in->pos, out->pos};
  if (d.end_decoded) {
    return after_end(d, *in, *out, start);  // the stream's last byte had not arrived
  }
  for (;;) {
    if (fast_path_applies(d, *in, *out)) {
      if (decode_fast(d, *in, *out)) {
        return after_end(d, *in, *out, start);
      }
      continue;
    }
    const checked_result result = decode_slow(d, *in, *out);
    if (result == checked_result::byte) {
      continue;
    }
    if (result == checked_result::end) {
      return after_end(d, *in, *out, start);
    }
    if (result == checked_result::unsettled) {
      keep_rest(d, *in);
    }
    return pause(d, *in, *out, start);
  }
}

morlen_status morlen_decompressor_end_sized(const morlen_decompressor* decompressor,
                                            morlen_stream_end* end, size_t end_size) {
  if (decompressor == nullptr || end == nullptr) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (end_size < morlen::RECORD_SIZE_0_1) {
    return MORLEN_ERROR_BAD_RECORD_SIZE;
  }
  if (!decompressor->ended) {
    return MORLEN_ERROR_STREAM_NOT_ENDED;
  }
  morlen::give_record(decompressor->end, end, end_size);
  return MORLEN_OK;
}

// 0.1's entry point, for the programs built against it (the header's macro of this name calls
// the sized form); in parentheses, so that the macro does not expand here.
morlen_status(morlen_decompressor_end)(const morlen_decompressor* decompressor,
                                       morlen_stream_end* end) {
  return morlen_decompressor_end_sized(decompressor, end, morlen::RECORD_SIZE_0_1);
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
