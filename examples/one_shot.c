/* SPDX-License-Identifier: MIT */
/* One-shot use of libmorlen: reads all of standard input, compresses it into a buffer of
 * morlen_compress_bound() bytes, decompresses that again, checks that the round trip gives the
 * input back and writes the compressed stream to standard output.
 *
 *   one_shot < file > file.mrl */
#include <morlen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* read_all(FILE* in, size_t* size) {
  size_t capacity = 1 << 16;
  size_t used = 0;
  unsigned char* data = malloc(capacity);
  while (data != NULL) {
    used += fread(data + used, 1, capacity - used, in);
    if (used < capacity) {
      break;
    }
    unsigned char* bigger = realloc(data, capacity * 2);
    if (bigger == NULL) {
      free(data);
      return NULL;
    }
    data = bigger;
    capacity *= 2;
  }
  *size = used;
  return data;
}

int main(void) {
  size_t input_size = 0;
  unsigned char* input = read_all(stdin, &input_size);
  size_t bound = morlen_compress_bound(input_size);
  unsigned char* stream = bound != 0 ? malloc(bound) : NULL;
  unsigned char* copy = malloc(input_size + 1);
  if (input == NULL || ferror(stdin) || stream == NULL || copy == NULL) {
    fputs("one_shot: cannot read the input or allocate buffers\n", stderr);
    return 1;
  }

  size_t stream_size = 0;
  morlen_status status = morlen_compress(stream, bound, input, input_size, &stream_size);
  if (status != MORLEN_OK) {
    fprintf(stderr, "one_shot: compress: %s\n", morlen_error_describe(status));
    return 1;
  }

  /* The stream has no length field; here the caller knows it. Otherwise
   * morlen_decompressed_size() tells it, or a growing buffer finds it. */
  size_t copy_size = 0;
  morlen_stream_end end;
  status = morlen_decompress(copy, input_size + 1, stream, stream_size, &copy_size, &end);
  if (status != MORLEN_OK || copy_size != input_size || memcmp(copy, input, input_size) != 0 ||
      end.kind != MORLEN_END_AT_INPUT_END) {
    fprintf(stderr, "one_shot: round trip failed: %s\n", morlen_error_name(status));
    return 1;
  }

  fwrite(stream, 1, stream_size, stdout);
  fprintf(stderr, "one_shot: %zu bytes -> %zu bytes (libmorlen %s)\n", input_size, stream_size,
          morlen_version());
  free(input);
  free(stream);
  free(copy);
  return fflush(stdout) == 0 ? 0 : 1;
}
