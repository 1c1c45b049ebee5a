/* SPDX-License-Identifier: MIT */
/* Streaming use of libmorlen, from standard input to standard output with small buffers:
 *
 *   streaming c < file > file.mrl     compresses
 *   streaming d < file.mrl > file     decompresses, and says on standard error how the stream
 *                                     ended if that was not exactly at the end of the input */
#include <morlen.h>
#include <stdio.h>
#include <string.h>

enum { CHUNK = 4096 };

static int write_out(morlen_output* out) {
  if (fwrite(out->data, 1, out->pos, stdout) != out->pos) {
    return 0;
  }
  out->pos = 0;
  return 1;
}

static int compress(void) {
  morlen_compressor* compressor = morlen_compressor_create();
  if (compressor == NULL) {
    return 1;
  }
  unsigned char in_bytes[CHUNK];
  unsigned char out_bytes[CHUNK];
  morlen_output out = {out_bytes, sizeof out_bytes, 0};
  int ok = 1;
  for (;;) {
    size_t got = fread(in_bytes, 1, sizeof in_bytes, stdin);
    morlen_input in = {in_bytes, got, 0};
    while (ok && in.pos < in.size) {
      ok = morlen_compress_stream(compressor, &out, &in) == MORLEN_OK &&
           (out.pos < out.size || write_out(&out));
    }
    if (!ok || got < sizeof in_bytes) {
      break;
    }
  }
  ok = ok && !ferror(stdin);
  morlen_status status = MORLEN_OK;
  while (ok && (status = morlen_compress_finish(compressor, &out)) == MORLEN_OK) {
    ok = write_out(&out);
  }
  ok = ok && status == MORLEN_STREAM_END && write_out(&out);
  morlen_compressor_free(compressor);
  return ok ? 0 : 1;
}

static int decompress(void) {
  morlen_decompressor* decompressor = morlen_decompressor_create();
  if (decompressor == NULL) {
    return 1;
  }
  unsigned char in_bytes[CHUNK];
  unsigned char out_bytes[CHUNK];
  morlen_output out = {out_bytes, sizeof out_bytes, 0};
  morlen_input in = {in_bytes, 0, 0};
  int input_ended = 0;
  morlen_status status = MORLEN_OK;
  while (status == MORLEN_OK) {
    if (in.pos == in.size && !input_ended) {
      in.size = fread(in_bytes, 1, sizeof in_bytes, stdin);
      in.pos = 0;
      input_ended = in.size < sizeof in_bytes;
    }
    status = morlen_decompress_stream(decompressor, &out, &in, input_ended);
    if (out.pos == out.size || status == MORLEN_STREAM_END) {
      if (!write_out(&out)) {
        status = MORLEN_ERROR_OUTPUT_TOO_SMALL;
      }
    }
  }
  morlen_stream_end end;
  if (status == MORLEN_STREAM_END && morlen_decompressor_end(decompressor, &end) == MORLEN_OK) {
    /* Bytes that follow the stream: those handed back in the buffer, those kept from earlier
     * reads, and whatever standard input still holds. */
    unsigned long long after = (unsigned long long)(end.overread_size + (in.size - in.pos));
    if (!input_ended) {
      size_t got;
      while ((got = fread(in_bytes, 1, sizeof in_bytes, stdin)) > 0) {
        after += got;
      }
    }
    if (end.kind == MORLEN_END_PAST_INPUT) {
      fputs("streaming: the input ends before the stream does\n", stderr);
    } else if (after > 0) {
      fprintf(stderr, "streaming: the stream ended %llu bytes before the end of the input\n",
              after);
    }
  }
  morlen_decompressor_free(decompressor);
  return status == MORLEN_STREAM_END && !ferror(stdin) ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "c") != 0 && strcmp(argv[1], "d") != 0)) {
    fputs("usage: streaming c|d < input > output\n", stderr);
    return 2;
  }
  int status = argv[1][0] == 'c' ? compress() : decompress();
  if (fflush(stdout) != 0) {
    status = 1;
  }
  return status;
}
