/* SPDX-License-Identifier: MIT */
/*
 * The WebAssembly module's side of the JavaScript binding: one input and one output buffer that
 * every context of the module shares (JavaScript runs one call at a time per module), and calls
 * that pass the library's structures as plain numbers, so that the JavaScript side depends on no
 * struct layout. Everything else JavaScript calls in the library directly.
 *
 * 64-bit counts cross as doubles: exact up to 2^53 bytes, and plain numbers in JavaScript.
 */
#include "morlen.h"

/* Large enough that a call's overhead is lost in the coder's time, small enough that the module's
 * memory stays well under a MiB whatever the size of the data. */
#define BUFFER_SIZE (64 * 1024)

static unsigned char input_buffer[BUFFER_SIZE];
static unsigned char output_buffer[BUFFER_SIZE];
static morlen_input input;
static morlen_output output;
static morlen_stream_end stream_end;

#define EXPORT(name) __attribute__((export_name(#name))) name

size_t EXPORT(morlen_js_buffer_size)(void) {
  return BUFFER_SIZE;
}
unsigned char* EXPORT(morlen_js_input_buffer)(void) {
  return input_buffer;
}
unsigned char* EXPORT(morlen_js_output_buffer)(void) {
  return output_buffer;
}

/* The input buffer now holds `size` bytes, none taken yet. */
void EXPORT(morlen_js_set_input)(size_t size) {
  input.data = input_buffer;
  input.size = size;
  input.pos = 0;
}
size_t EXPORT(morlen_js_input_pos)(void) {
  return input.pos;
}
/* Bytes written into the output buffer by the last call (each call starts it empty). */
size_t EXPORT(morlen_js_output_pos)(void) {
  return output.pos;
}

static morlen_output* empty_output(void) {
  output.data = output_buffer;
  output.size = BUFFER_SIZE;
  output.pos = 0;
  return &output;
}

int EXPORT(morlen_js_compress)(morlen_compressor* compressor) {
  return morlen_compress_stream(compressor, empty_output(), &input);
}
int EXPORT(morlen_js_finish)(morlen_compressor* compressor) {
  return morlen_compress_finish(compressor, empty_output());
}
int EXPORT(morlen_js_decompress)(morlen_decompressor* decompressor, int input_ended) {
  return morlen_decompress_stream(decompressor, empty_output(), &input, input_ended);
}

/* Reads how the stream ended into the fields below. */
int EXPORT(morlen_js_end)(const morlen_decompressor* decompressor) {
  return morlen_decompressor_end(decompressor, &stream_end);
}
double EXPORT(morlen_js_end_stream_size)(void) {
  return (double)stream_end.stream_size;
}
double EXPORT(morlen_js_end_input_size)(void) {
  return (double)stream_end.input_size;
}
double EXPORT(morlen_js_end_output_size)(void) {
  return (double)stream_end.output_size;
}
const unsigned char* EXPORT(morlen_js_end_overread)(void) {
  return stream_end.overread;
}
size_t EXPORT(morlen_js_end_overread_size)(void) {
  return stream_end.overread_size;
}
int EXPORT(morlen_js_end_kind)(void) {
  return (int)stream_end.kind;
}
