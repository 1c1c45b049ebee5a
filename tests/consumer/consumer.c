/* SPDX-License-Identifier: MIT */
/* A program built against an installed libmorlen: a round trip through the one-shot and the
 * streaming calls and a streaming call that can do nothing, printing what it finds. With
 * MORLEN_CONSUMER_WHICH set, it prints instead the file that holds the libmorlen it runs (the
 * program itself when linked statically). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <morlen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  if (getenv("MORLEN_CONSUMER_WHICH") != NULL) {
    Dl_info info;
    if (dladdr((void*)morlen_version, &info) == 0 || info.dli_fname == NULL) {
      return 1;
    }
    printf("%s\n", info.dli_fname);
    return 0;
  }
  const char text[] = "hello, hello, hello";
  unsigned char stream[128];
  size_t stream_size = 0;
  if (morlen_compress(stream, sizeof stream, text, strlen(text), &stream_size) != MORLEN_OK) {
    return 1;
  }
  morlen_decompressor* d = morlen_decompressor_create();
  char back[64];
  morlen_output out = {back, sizeof back, 0};
  morlen_input in = {stream, stream_size, 0};
  morlen_status status = morlen_decompress_stream(d, &out, &in, 1);
  morlen_stream_end end;
  morlen_decompressor_end(d, &end);
  morlen_decompressor_free(d);
  printf("libmorlen %s (header %s)\n", morlen_version(), MORLEN_VERSION_STRING);
  printf("%zu bytes -> %zu bytes -> %zu bytes: %s\n", strlen(text), stream_size, out.pos,
         out.pos == strlen(text) && memcmp(back, text, out.pos) == 0 ? "same" : "different");
  printf("%s, stream of %llu bytes\n", morlen_error_name(status),
         (unsigned long long)end.stream_size);
  /* Built against this header, it gets the status of a call that can do nothing. */
  morlen_compressor* c = morlen_compressor_create();
  morlen_input none = {NULL, 0, 0};
  morlen_output nowhere = {NULL, 0, 0};
  printf("nothing to do: %s\n", morlen_error_name(morlen_compress_stream(c, &nowhere, &none)));
  morlen_compressor_free(c);
  return 0;
}
