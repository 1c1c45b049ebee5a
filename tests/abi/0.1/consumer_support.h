/* SPDX-License-Identifier: MIT */
/* What the programs written against libmorlen 0.1's header share: seeded data, the record of
 * every call they make (a digest of each status and position, so that a run on another library
 * can be compared with one on 0.1's call by call) and the count of runs that broke 0.1's
 * contract. Plain C99, as a 0.1 program would be. */
#ifndef CONSUMER_SUPPORT_H
#define CONSUMER_SUPPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "morlen.h"

/* xorshift64*: the same numbers on every target. */
static uint64_t rng_state = 0x9e3779b97f4a7c15u;
static inline uint32_t next_random(void) {
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  return (uint32_t)((rng_state * 0x2545f4914f6cdd1du) >> 32);
}

/* FNV-1a over everything recorded. */
static uint64_t digest = 0xcbf29ce484222325u;
static inline void record_bytes(const void* data, size_t size) {
  const unsigned char* p = (const unsigned char*)data;
  for (size_t i = 0; i < size; ++i) {
    digest = (digest ^ p[i]) * 0x100000001b3u;
  }
}
static inline void record_number(uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = (unsigned char)(value >> (8 * i));
  }
  record_bytes(bytes, sizeof bytes);
}
/* One call: which, its status and where it left the buffers. */
static inline void record_call(int call, int status, size_t in_pos, size_t out_pos) {
  record_number((uint64_t)call);
  record_number((uint64_t)(int64_t)status);
  record_number(in_pos);
  record_number(out_pos);
}

static unsigned runs = 0;
static unsigned failed_runs = 0;
static int run_failed = 0;
/* A broken promise of 0.1's header: the first of each run is printed (on standard error). */
static inline void fail(const char* what, int status) {
  if (!run_failed && failed_runs < 5) {
    fprintf(stderr, "run %u: %s (status %d, %s)\n", runs, what, status, morlen_error_name(status));
  }
  run_failed = 1;
}
static inline void start_run(void) {
  run_failed = 0;
}
static inline void end_run(void) {
  ++runs;
  failed_runs += (unsigned)run_failed;
}
/* The line that the check compares with 0.1's; the status says whether 0.1's contract held. */
static inline int report(const char* name) {
  printf("%s: %u runs, %u failed, digest %016llx\n", name, runs, failed_runs,
         (unsigned long long)digest);
  return failed_runs == 0 ? 0 : 1;
}

/* Seeded data of a few kinds: text-like, skewed, uniform, zeros, 0xFF. */
enum { KINDS = 5 };
static inline void fill(unsigned char* data, size_t size, int kind) {
  static const char words[] = "the quick brown fox jumps over the lazy dog, and again; ";
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        data[i] = (unsigned char)words[(i * 7 + next_random() % 3) % (sizeof words - 1)];
        break;
      case 1:
        data[i] = (unsigned char)(next_random() % 16 == 0 ? next_random() : 'a');
        break;
      case 2:
        data[i] = (unsigned char)next_random();
        break;
      case 3:
        data[i] = 0;
        break;
      default:
        data[i] = 0xff;
        break;
    }
  }
}

/* A piece's size: fixed, or (0) random from 0 to 40 with 0 now and then, as short reads give. */
static inline size_t piece(size_t fixed) {
  return fixed != 0 ? fixed : next_random() % 41;
}

/* The calls, as recorded. */
enum { CALL_COMPRESS_STREAM = 1, CALL_COMPRESS_FINISH, CALL_DECOMPRESS_STREAM };

/* Compresses data with 0.1's loop (docs/library.md of 0.1): input in pieces of in_piece bytes,
 * output through a buffer of out_room bytes written out when full. Every streaming call must
 * return MORLEN_OK, the finish calls MORLEN_OK until MORLEN_STREAM_END. Returns the stream's
 * size in stream (of capacity stream_capacity). */
static inline size_t compress_in_pieces(const unsigned char* data, size_t size, size_t in_piece,
                                        size_t out_room, unsigned char* stream,
                                        size_t stream_capacity) {
  morlen_compressor* c = morlen_compressor_create();
  unsigned char room[4096];
  size_t written = 0;
  morlen_output out = {room, out_room, 0};
  size_t at = 0;
  int status = MORLEN_OK;
  do {
    size_t n = piece(in_piece);
    if (n > size - at) {
      n = size - at;
    }
    morlen_input in = {data + at, n, 0};
    do {
      status = morlen_compress_stream(c, &out, &in);
      record_call(CALL_COMPRESS_STREAM, status, in.pos, out.pos);
      if (out.pos == out.size) {
        if (written + out.pos <= stream_capacity) {
          memcpy(stream + written, room, out.pos);
        }
        written += out.pos;
        out.pos = 0;
      }
    } while (status == MORLEN_OK && in.pos < in.size);
    at += in.pos;
  } while (status == MORLEN_OK && at < size);
  if (status != MORLEN_OK) {
    fail("morlen_compress_stream did not return MORLEN_OK", status);
  }
  while ((status = morlen_compress_finish(c, &out)) == MORLEN_OK) {
    record_call(CALL_COMPRESS_FINISH, status, 0, out.pos);
    if (written + out.pos <= stream_capacity) {
      memcpy(stream + written, room, out.pos);
    }
    written += out.pos;
    out.pos = 0;
  }
  record_call(CALL_COMPRESS_FINISH, status, 0, out.pos);
  if (status != MORLEN_STREAM_END) {
    fail("morlen_compress_finish ended without MORLEN_STREAM_END", status);
  }
  if (written + out.pos <= stream_capacity) {
    memcpy(stream + written, room, out.pos);
  }
  written += out.pos;
  morlen_compressor_free(c);
  return written;
}

/* Decompresses stream with 0.1's loop (while status == MORLEN_OK), the input in pieces of
 * in_piece bytes, the output through out_room bytes written out when full or at the end.
 * Returns the last status; the output goes to back (of capacity back_capacity), its size to
 * *back_size, the end record to *end. */
static inline int decompress_in_pieces(const unsigned char* stream, size_t size, size_t in_piece,
                                       size_t out_room, unsigned char* back, size_t back_capacity,
                                       size_t* back_size, morlen_stream_end* end) {
  morlen_decompressor* d = morlen_decompressor_create();
  unsigned char room[4096];
  morlen_input in = {stream, 0, 0};
  morlen_output out = {room, out_room, 0};
  size_t at = 0;
  size_t written = 0;
  int input_ended = 0;
  int status = MORLEN_OK;
  while (status == MORLEN_OK) {
    if (in.pos == in.size && !input_ended) {
      size_t n = piece(in_piece);
      if (n > size - at) {
        n = size - at;
      }
      in.data = stream + at;
      in.size = n;
      in.pos = 0;
      at += n;
      input_ended = at == size;
    }
    status = morlen_decompress_stream(d, &out, &in, input_ended);
    record_call(CALL_DECOMPRESS_STREAM, status,
                (size_t)((const unsigned char*)in.data - stream) + in.pos, out.pos);
    if (out.pos == out.size || status == MORLEN_STREAM_END) {
      if (written + out.pos <= back_capacity) {
        memcpy(back + written, room, out.pos);
      }
      written += out.pos;
      out.pos = 0;
    }
  }
  *back_size = written;
  memset(end, 0, sizeof *end);
  if (status == MORLEN_STREAM_END) {
    int end_status = morlen_decompressor_end(d, end);
    if (end_status != MORLEN_OK) {
      fail("morlen_decompressor_end after MORLEN_STREAM_END", end_status);
    }
    record_number(end->stream_size);
    record_number(end->input_size);
    record_number(end->output_size);
    record_number(end->overread_size);
    record_bytes(end->overread, end->overread_size);
    record_number((uint64_t)end->kind);
  } else {
    fail("morlen_decompress_stream stopped without MORLEN_STREAM_END", status);
  }
  morlen_decompressor_free(d);
  return status;
}

#endif
