// SPDX-License-Identifier: MIT
// The streaming compressor: the coder's loop straight into the caller's buffer while it has room
// for a whole input byte's output, and through a few staged bytes near its end.
#include <cstdlib>
#include <cstring>
#include <new>

#include "contexts.hpp"

namespace {

using morlen::MAX_BYTES_PER_SYMBOL;

bool bad_input(const morlen_input* in) {
  return in->pos > in->size;
}
bool bad_output(const morlen_output* out) {
  return out->pos > out->size;
}

// Writes staged bytes into out as far as it has room.
void drain(morlen_compressor& c, morlen_output& out) {
  const size_t waiting = static_cast<size_t>(c.staged_end - c.staged_start);
  const size_t room = out.size - out.pos;
  const size_t n = waiting < room ? waiting : room;
  if (n == 0) {
    return;
  }
  std::memcpy(static_cast<uint8_t*>(out.data) + out.pos, c.staged + c.staged_start, n);
  out.pos += n;
  c.bytes_out += n;
  c.staged_start = static_cast<uint8_t>(c.staged_start + n);
  if (c.staged_start == c.staged_end) {
    c.staged_start = 0;
    c.staged_end = 0;
  }
}

}  // namespace

// A fresh stream: what every kind of start gives the context (see contexts.hpp).
void morlen::start(morlen_compressor& c) {
  c.coder = morlen::encoder_state{};
  morlen::reset_model(c.coder);
  c.bytes_in = 0;
  c.bytes_out = 0;
  c.staged_start = 0;
  c.staged_end = 0;
  c.finishing = false;
  c.finished = false;
}

extern "C" {

size_t morlen_compressor_size(void) {
  return sizeof(morlen_compressor);
}

size_t morlen_compressor_alignment(void) {
  return alignof(morlen_compressor);
}

morlen_status morlen_compressor_init(void* memory, size_t size, morlen_compressor** compressor) {
  return morlen::place_context(memory, size, compressor);
}

morlen_compressor* morlen_compressor_create(void) {
  return morlen::create_context<morlen_compressor>();
}

void morlen_compressor_free(morlen_compressor* compressor) {
  std::free(compressor);  // nothing to destroy: the context holds only plain values
}

morlen_status morlen_compressor_reset(morlen_compressor* compressor) {
  return morlen::reset_context(compressor);
}

morlen_status morlen_compress_stream(morlen_compressor* compressor, morlen_output* out,
                                     morlen_input* in) {
  if (compressor == nullptr || out == nullptr || in == nullptr ||
      (out->data == nullptr && out->size != 0) || (in->data == nullptr && in->size != 0)) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (bad_input(in) || bad_output(out)) {
    return MORLEN_ERROR_BAD_BUFFER;
  }
  morlen_compressor& c = *compressor;
  if (c.finishing) {
    return MORLEN_ERROR_STREAM_ENDED;
  }
  const size_t in_start = in->pos;
  const size_t out_start = out->pos;
  drain(c, *out);
  const auto* const in_bytes = static_cast<const uint8_t*>(in->data);
  auto* const out_bytes = static_cast<uint8_t*>(out->data);
  while (in->pos != in->size && c.staged_end == 0) {
    const uint8_t* next = in_bytes + in->pos;
    if (out->size - out->pos > static_cast<size_t>(MAX_BYTES_PER_SYMBOL)) {
      // A byte started before the mark ends within the buffer.
      uint8_t* o = out_bytes + out->pos;
      next = morlen::encode_bytes(c.coder, next, in_bytes + in->size, o,
                                  out_bytes + out->size - MAX_BYTES_PER_SYMBOL);
      c.bytes_out += static_cast<size_t>(o - (out_bytes + out->pos));
      out->pos = static_cast<size_t>(o - out_bytes);
    } else {
      // Too little room to be sure: one byte into the staging, then as much as fits.
      uint8_t* o = c.staged;
      next = morlen::encode_bytes(c.coder, next, next + 1, o, c.staged);
      c.staged_end = static_cast<uint8_t>(o - c.staged);
      drain(c, *out);
    }
    const auto taken = static_cast<size_t>(next - (in_bytes + in->pos));
    c.bytes_in += taken;
    in->pos += taken;
  }
  return in->pos == in_start && out->pos == out_start ? MORLEN_NO_PROGRESS : MORLEN_OK;
}

morlen_status morlen_compress_finish(morlen_compressor* compressor, morlen_output* out) {
  if (compressor == nullptr || out == nullptr || (out->data == nullptr && out->size != 0)) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (bad_output(out)) {
    return MORLEN_ERROR_BAD_BUFFER;
  }
  morlen_compressor& c = *compressor;
  if (c.finished) {
    return MORLEN_ERROR_STREAM_ENDED;
  }
  if (!c.finishing) {
    uint8_t* o = c.staged + c.staged_end;  // behind at most one input byte's bytes
    morlen::encoder_finish(c.coder, o);
    c.staged_end = static_cast<uint8_t>(o - c.staged);
    c.finishing = true;
  }
  const size_t out_start = out->pos;
  drain(c, *out);
  if (c.staged_end != 0) {
    return out->pos == out_start ? MORLEN_NO_PROGRESS : MORLEN_OK;
  }
  c.finished = true;
  return MORLEN_STREAM_END;
}

morlen_status morlen_compressor_totals(const morlen_compressor* compressor, uint64_t* bytes_in,
                                       uint64_t* bytes_out) {
  if (compressor == nullptr) {
    return MORLEN_ERROR_NULL_POINTER;
  }
  if (bytes_in != nullptr) {
    *bytes_in = compressor->bytes_in;
  }
  if (bytes_out != nullptr) {
    *bytes_out = compressor->bytes_out;
  }
  return MORLEN_OK;
}

}  // extern "C"
