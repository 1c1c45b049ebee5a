/* SPDX-License-Identifier: MIT */
/* A program written against libmorlen 0.1's header: data of every kind and size compressed and
 * decompressed with 0.1's loops at many chunkings of input and output (fixed pieces, and random
 * ones with empty reads among them). 0.1 promised MORLEN_OK from every streaming call until
 * MORLEN_STREAM_END, the one-shot call's stream, and the data back. */
#include "consumer_support.h"

int main(void) {
  static const size_t sizes[] = {0, 1, 2, 5, 37, 300, 3000};
  static const size_t in_pieces[] = {1, 2, 3, 5, 36, 37, 4096, 0};
  static const size_t out_rooms[] = {1, 2, 3, 7, 36, 37, 41, 4096};
  static unsigned char data[3000], stream[8192], one_shot[8192], back[4096];
  for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
    for (int kind = 0; kind < KINDS; ++kind) {
      const size_t size = sizes[s];
      fill(data, size, kind);
      size_t one_shot_size = 0;
      if (morlen_compress(one_shot, morlen_compress_bound(size), data, size, &one_shot_size) !=
          MORLEN_OK) {
        fail("morlen_compress", 0);
      }
      for (size_t i = 0; i < sizeof in_pieces / sizeof in_pieces[0]; ++i) {
        for (size_t o = 0; o < sizeof out_rooms / sizeof out_rooms[0]; ++o) {
          start_run();
          const size_t stream_size =
              compress_in_pieces(data, size, in_pieces[i], out_rooms[o], stream, sizeof stream);
          if (stream_size != one_shot_size || memcmp(stream, one_shot, one_shot_size) != 0) {
            fail("the streamed compression differs from morlen_compress", 0);
          }
          size_t back_size = 0;
          morlen_stream_end end;
          const int status =
              decompress_in_pieces(one_shot, one_shot_size, in_pieces[i], out_rooms[o], back,
                                   sizeof back, &back_size, &end);
          if (status == MORLEN_STREAM_END &&
              (back_size != size || memcmp(back, data, size) != 0 ||
               end.kind != MORLEN_END_AT_INPUT_END || end.stream_size != one_shot_size)) {
            fail("the data did not come back, or its end is wrong", status);
          }
          record_bytes(back, back_size < sizeof back ? back_size : sizeof back);
          end_run();
        }
      }
    }
  }
  return report("streaming");
}
