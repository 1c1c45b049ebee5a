/* SPDX-License-Identifier: MIT */
/*
 * morlen.h - the morlen stream format as a C library (C99 and C++).
 *
 * The format: every input byte is coded as nine binary decisions (an end flag of 0, then the
 * byte's eight bits, most significant first), each with an adaptive 12-bit probability, by a
 * 32-bit binary arithmetic coder; one end flag of 1 closes the data. A stream has no header, no
 * length field and no checksum. Its end is found by decoding the end flag, and to decode it the
 * decoder reads three bytes past the stream's last byte (zeros where the input has ended).
 *
 * Conventions that hold for every call:
 * - Every call returns a morlen_status (or a size, where stated). Negative values are errors;
 *   morlen_error_name() and morlen_error_describe() turn any value into text. The library never
 *   aborts, throws, prints or touches errno.
 * - The library has no global state. Contexts are independent: different contexts may be used
 *   from different threads at the same time; one context must not be used by two threads at once.
 * - Nothing allocates except morlen_compressor_create() and morlen_decompressor_create(). A
 *   context can also live in memory that the caller provides (the *_size, *_alignment and *_init
 *   calls); such a context needs no release.
 * - Buffers belong to the caller. The library reads and writes them only during a call and keeps
 *   no pointer into them after it returns.
 * - On an error return, no output byte has been written, no input byte taken and the context is
 *   unchanged, unless the call's description says otherwise.
 */
#ifndef MORLEN_H
#define MORLEN_H

#include <stddef.h>
#include <stdint.h>

#if defined(MORLEN_BUILDING_LIBRARY) && defined(__GNUC__)
#define MORLEN_API __attribute__((visibility("default")))
#else
#define MORLEN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------------------------ */

#define MORLEN_VERSION_MAJOR 0
#define MORLEN_VERSION_MINOR 1
#define MORLEN_VERSION_PATCH 0
#define MORLEN_VERSION_STRING "0.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for compile-time comparisons. */
#define MORLEN_VERSION_NUMBER \
  (MORLEN_VERSION_MAJOR * 10000 + MORLEN_VERSION_MINOR * 100 + MORLEN_VERSION_PATCH)

/* The version of the library that is linked, as "MAJOR.MINOR.PATCH" (static storage). It may
 * differ from MORLEN_VERSION_STRING, which is the version of the header compiled against. */
MORLEN_API const char* morlen_version(void);
/* The same as a number, MAJOR * 10000 + MINOR * 100 + PATCH. */
MORLEN_API unsigned morlen_version_number(void);

/* ---- Status codes ------------------------------------------------------------------------- */

typedef enum morlen_status {
  /* The call did what it could; see the call for when to call again. */
  MORLEN_OK = 0,
  /* The stream is complete: the compressor has written all of it, or the decompressor has
   * decoded its end flag and written the last byte. */
  MORLEN_STREAM_END = 1,
  /* A pointer argument that must not be null was null. */
  MORLEN_ERROR_NULL_POINTER = -1,
  /* A buffer descriptor's position lies past its size (pos > size). */
  MORLEN_ERROR_BAD_BUFFER = -2,
  /* One-shot calls: the destination is full before the work is done. Streaming calls never
   * return it; they stop and wait for more room instead. */
  MORLEN_ERROR_OUTPUT_TOO_SMALL = -3,
  /* The context's stream is complete (MORLEN_STREAM_END was returned) or, for the compressor,
   * finishing has begun; the call would add to it. Reset the context to start a new stream. */
  MORLEN_ERROR_STREAM_ENDED = -4,
  /* The decompressor was given input after a call that said the input had ended. */
  MORLEN_ERROR_INPUT_AFTER_END = -5,
  /* Placement initialisation: the memory is smaller than the *_size call says. */
  MORLEN_ERROR_MEMORY_TOO_SMALL = -6,
  /* Placement initialisation: the memory is not aligned as the *_alignment call says. */
  MORLEN_ERROR_MEMORY_MISALIGNED = -7,
  /* morlen_decompressor_end() before the stream's end was decoded. */
  MORLEN_ERROR_STREAM_NOT_ENDED = -8
} morlen_status;

/* The enumerator's name, e.g. "MORLEN_ERROR_NULL_POINTER"; "MORLEN_UNKNOWN_STATUS" for a value
 * that is not a morlen_status. Static storage; never null. */
MORLEN_API const char* morlen_error_name(int status);
/* A short sentence in English saying what the status means; static storage, never null. */
MORLEN_API const char* morlen_error_describe(int status);

/* ---- How a stream ended ------------------------------------------------------------------- */

/* The format has no checksum, but its end is a witness. A stream that was cut short usually has
 * its end flag decoded from the zero pad past the data: its end lies past the input. A stream
 * with a damaged byte decodes garbage from there on, which soon meets an end flag of 1: the
 * stream ends before its input does (as it also does when other data follows a stream). Neither
 * is certain: a cut exactly where a stream could end, or damage close to the end, can go
 * unnoticed. */
typedef enum morlen_end_kind {
  /* The stream ends exactly where the input ends (one-shot), or, streaming, no byte past the
   * stream has been seen: the caller must still check whether its input goes on. */
  MORLEN_END_AT_INPUT_END = 0,
  /* The input ended before the stream did: the end flag was decoded with the help of the zero
   * pad. The input was cut short or damaged; the output is likely incomplete or wrong. */
  MORLEN_END_PAST_INPUT = 1,
  /* Bytes follow the stream: the input was damaged, or other data follows the stream. */
  MORLEN_END_BEFORE_INPUT_END = 2
} morlen_end_kind;

typedef struct morlen_stream_end {
  /* The stream's length in bytes, from its first byte through its last: the decoder's read
   * position when the end flag decoded, minus the three bytes it reads past every stream. The
   * data that follows a stream starts at this offset of the input, whatever the chunking, when
   * that data starts with three zero bytes. Other bytes there take part in decoding the stream's
   * last decisions (the format expects zeros), and the end found can then lie elsewhere, with
   * wrong bytes at the end of the output: streams joined do not come apart reliably. It
   * exceeds input_size only when the input ended first (kind MORLEN_END_PAST_INPUT). */
  uint64_t stream_size;
  /* Input bytes seen: one-shot, the source size; streaming, the bytes the decompressor kept
   * from the caller's buffers in all (the bytes handed back through in->pos not counted). */
  uint64_t input_size;
  /* Bytes decoded. */
  uint64_t output_size;
  /* Streaming only (one-shot: null and 0): bytes that the decompressor took from the caller in
   * earlier calls and that lie past the stream, so in->pos could not hand them back; they
   * precede the caller's current buffer. They live in the context and stay valid until it is
   * reset or freed. At most MORLEN_MAX_OVERREAD bytes. */
  const unsigned char* overread;
  size_t overread_size;
  morlen_end_kind kind;
} morlen_stream_end;

/* The most bytes that a decompressor ever takes from the caller past a stream's end. */
#define MORLEN_MAX_OVERREAD 40

/* ---- One-shot calls ------------------------------------------------------------------------ */

/* The largest compressed size of n input bytes: a destination of this size never gives
 * MORLEN_ERROR_OUTPUT_TOO_SMALL. Derived from the counter limits and the coder's arithmetic (see
 * docs/library.md). Returns 0 if the bound does not fit in a size_t. */
MORLEN_API size_t morlen_compress_bound(size_t n);

/* Compresses src[0, src_size) into dst[0, dst_capacity). On MORLEN_OK, *dst_size is the
 * stream's length. On MORLEN_ERROR_OUTPUT_TOO_SMALL, dst holds the first dst_capacity bytes of
 * the stream and *dst_size is dst_capacity. src may be null when src_size is 0, dst when
 * dst_capacity is 0. src and dst must not overlap. */
MORLEN_API morlen_status morlen_compress(void* dst, size_t dst_capacity, const void* src,
                                         size_t src_size, size_t* dst_size);

/* Decompresses the stream at the start of src[0, src_size) into dst[0, dst_capacity); the zero
 * pad past src_size is supplied by the call. On MORLEN_OK, *dst_size is the decoded length.
 * On MORLEN_ERROR_OUTPUT_TOO_SMALL, dst holds the first dst_capacity decoded bytes and *dst_size
 * is dst_capacity; the stream has no length field, so learn the size with
 * morlen_decompressed_size() or grow dst and call again. `end` (may be null) receives how the
 * stream ended (on MORLEN_OK only). Any input decodes to something: there is no error for bad
 * data, but see `end`. src may be null when src_size is 0, dst when dst_capacity is 0. */
MORLEN_API morlen_status morlen_decompress(void* dst, size_t dst_capacity, const void* src,
                                           size_t src_size, size_t* dst_size,
                                           morlen_stream_end* end);

/* Decodes the stream at the start of src[0, src_size) without storing it, to learn its decoded
 * length (*size) and how it ended (`end`, may be null). Takes about as long as decompressing. */
MORLEN_API morlen_status morlen_decompressed_size(const void* src, size_t src_size, uint64_t* size,
                                                  morlen_stream_end* end);

/* ---- Streaming ---------------------------------------------------------------------------- */

/* Buffer descriptors, in the style of zstd: the library reads from data + pos up to data + size
 * (input) or writes there (output), and advances pos by what it took or wrote. Any size works,
 * down to one byte; data may be null when size is 0. */
typedef struct morlen_input {
  const void* data;
  size_t size;
  size_t pos;
} morlen_input;

typedef struct morlen_output {
  void* data;
  size_t size;
  size_t pos;
} morlen_output;

/* Contexts are opaque. Each holds the 256 adaptive counters and a few small buffers; the *_size
 * calls give the exact number of bytes (under 1.5 KiB each). */
typedef struct morlen_compressor morlen_compressor;
typedef struct morlen_decompressor morlen_decompressor;

/* -- Compressor -- */

/* Allocates and initialises a compressor; null if memory runs out. Release with
 * morlen_compressor_free(). */
MORLEN_API morlen_compressor* morlen_compressor_create(void);
/* Releases a compressor from morlen_compressor_create(); null is fine. Not for placed ones. */
MORLEN_API void morlen_compressor_free(morlen_compressor* compressor);
/* The bytes and the alignment that a compressor placed in caller memory needs. */
MORLEN_API size_t morlen_compressor_size(void);
MORLEN_API size_t morlen_compressor_alignment(void);
/* Initialises a compressor in memory[0, size) and stores its handle in *compressor. The caller
 * keeps the memory for as long as the compressor is used; nothing needs releasing. */
MORLEN_API morlen_status morlen_compressor_init(void* memory, size_t size,
                                                morlen_compressor** compressor);
/* Starts a new stream with fresh counters, whatever state the compressor is in. */
MORLEN_API morlen_status morlen_compressor_reset(morlen_compressor* compressor);

/* Compresses input from in into out, as much as out has room for. Returns MORLEN_OK; call again
 * with more input, or with more room when in->pos < in->size. Finished stream bytes are written
 * as soon as they are final; a few (at most 36) may wait in the context for room in out.
 * After morlen_compress_finish() was first called: MORLEN_ERROR_STREAM_ENDED. */
MORLEN_API morlen_status morlen_compress_stream(morlen_compressor* compressor, morlen_output* out,
                                                morlen_input* in);

/* Ends the stream: codes the end flag and the tail byte and writes every byte still waiting.
 * Returns MORLEN_STREAM_END once the whole stream is written; MORLEN_OK if out filled first
 * (call again with more room). After MORLEN_STREAM_END, further calls give
 * MORLEN_ERROR_STREAM_ENDED until morlen_compressor_reset(). */
MORLEN_API morlen_status morlen_compress_finish(morlen_compressor* compressor, morlen_output* out);

/* Bytes taken from the caller and stream bytes written to the caller since the last reset
 * (either pointer may be null). */
MORLEN_API morlen_status morlen_compressor_totals(const morlen_compressor* compressor,
                                                  uint64_t* bytes_in, uint64_t* bytes_out);

/* -- Decompressor -- */

MORLEN_API morlen_decompressor* morlen_decompressor_create(void);
MORLEN_API void morlen_decompressor_free(morlen_decompressor* decompressor);
MORLEN_API size_t morlen_decompressor_size(void);
MORLEN_API size_t morlen_decompressor_alignment(void);
MORLEN_API morlen_status morlen_decompressor_init(void* memory, size_t size,
                                                  morlen_decompressor** decompressor);
MORLEN_API morlen_status morlen_decompressor_reset(morlen_decompressor* decompressor);

/* Decodes input from in into out. Every byte that the input received so far determines is
 * written (as room in out allows): decoding does not wait for more input than the bytes need.
 * Input that cannot be used yet is kept in the context (fewer than 36 bytes), so in->pos
 * reaches in->size unless out filled or the stream ended.
 *
 * input_ended: nonzero says that in holds the last of the input; past it the decoder reads
 * zeros, as the format requires, and so it always reaches the end flag. Once said (it stays
 * said), later calls may bring the rest of that buffer if out filled before it was taken, but
 * once it has been taken in full no more input (MORLEN_ERROR_INPUT_AFTER_END).
 *
 * Returns:
 * - MORLEN_OK: call again, with more input if in->pos == in->size (or with input_ended), with
 *   more room if out->pos == out->size. With input_ended set, MORLEN_OK means out filled.
 * - MORLEN_STREAM_END: the end flag decoded; every byte of the stream is written and every byte
 *   of the stream taken (the end can be settled before the stream's last byte arrives; the call
 *   then returns MORLEN_OK and waits for that byte, or for the end of the input). in->pos is
 *   moved back so that it points just past the stream's last byte when that lies in this call's
 *   buffer (else in->pos is where this call started, or in->size); bytes taken in earlier calls
 *   that follow the stream are given by morlen_decompressor_end(). Further calls give
 *   MORLEN_ERROR_STREAM_ENDED until morlen_decompressor_reset().
 * The output is the same, byte for byte, however the input and the output are split. */
MORLEN_API morlen_status morlen_decompress_stream(morlen_decompressor* decompressor,
                                                  morlen_output* out, morlen_input* in,
                                                  int input_ended);

/* After MORLEN_STREAM_END: how the stream ended (see morlen_stream_end). Streaming, the kind is
 * MORLEN_END_BEFORE_INPUT_END when bytes past the stream were seen (in earlier calls or left in
 * the last call's buffer), MORLEN_END_PAST_INPUT when the input was said to have ended and the
 * stream's end lies past it, else MORLEN_END_AT_INPUT_END. Before the end:
 * MORLEN_ERROR_STREAM_NOT_ENDED. */
MORLEN_API morlen_status morlen_decompressor_end(const morlen_decompressor* decompressor,
                                                 morlen_stream_end* end);

/* Bytes taken from the caller and bytes written to the caller since the last reset (either
 * pointer may be null). */
MORLEN_API morlen_status morlen_decompressor_totals(const morlen_decompressor* decompressor,
                                                    uint64_t* bytes_in, uint64_t* bytes_out);

#ifdef __cplusplus
}
#endif

#endif /* MORLEN_H */
