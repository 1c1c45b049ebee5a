/* SPDX-License-Identifier: MIT */
/* A program built against an installed libmorlen: a round trip through the one-shot and the
 * streaming calls, printing what it finds. */
#include <morlen.h>
#include <stdio.h>
#include <string.h>

int main(void) {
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
  return 0;
}
