/* SPDX-License-Identifier: MIT */
/* A program written against libmorlen 0.1's header: garbage (seeded random bytes, and a real
 * stream with a byte changed or followed by other bytes) decompressed with 0.1's loop at many
 * chunkings. Any input decodes to something: 0.1 promised MORLEN_OK from every call until
 * MORLEN_STREAM_END, and the output and the end that morlen_decompress() gives. */
#include "consumer_support.h"

int main(void) {
  static const size_t sizes[] = {1, 3, 4, 40, 500};
  static const size_t in_pieces[] = {1, 2, 7, 36, 37, 0};
  static const size_t out_rooms[] = {1, 3, 37, 4096};
  /* Room for the most that 500 bytes can decode to (2524 per byte, plus 40,384). */
  static unsigned char garbage[600], back[1 << 21], one_shot[1 << 21];
  for (int form = 0; form < 3; ++form) {
    for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
      for (int trial = 0; trial < 4; ++trial) {
        size_t size = sizes[s];
        if (form == 0) {
          fill(garbage, size, 2);
        } else {
          /* A stream of text-like data, damaged in one byte or followed by random bytes. */
          unsigned char text[300];
          fill(text, sizeof text, 0);
          size_t stream_size = 0;
          morlen_compress(garbage, sizeof garbage, text, size < 300 ? size : 300, &stream_size);
          if (form == 1) {
            garbage[next_random() % stream_size] ^= (unsigned char)(1 + next_random() % 255);
            size = stream_size;
          } else {
            size = stream_size + 1 + next_random() % 40;
            fill(garbage + stream_size, size - stream_size, 2);
          }
        }
        size_t one_shot_size = 0;
        morlen_stream_end one_shot_end;
        if (morlen_decompress(one_shot, sizeof one_shot, garbage, size, &one_shot_size,
                              &one_shot_end) != MORLEN_OK) {
          fail("morlen_decompress", 0);
        }
        for (size_t i = 0; i < sizeof in_pieces / sizeof in_pieces[0]; ++i) {
          for (size_t o = 0; o < sizeof out_rooms / sizeof out_rooms[0]; ++o) {
            start_run();
            size_t back_size = 0;
            morlen_stream_end end;
            const int status = decompress_in_pieces(garbage, size, in_pieces[i], out_rooms[o], back,
                                                    sizeof back, &back_size, &end);
            if (status == MORLEN_STREAM_END &&
                (back_size != one_shot_size || memcmp(back, one_shot, back_size) != 0 ||
                 end.stream_size != one_shot_end.stream_size ||
                 end.output_size != one_shot_end.output_size)) {
              fail("streaming decoded other bytes or another end than morlen_decompress", status);
            }
            end_run();
          }
        }
      }
    }
  }
  return report("garbage");
}
