/* SPDX-License-Identifier: MIT */
/* A program written against libmorlen 0.1's header: every error return that 0.1 describes, and
 * the calls that can do nothing (no input, no room), each in a context that must go on working
 * afterwards. 0.1 returned MORLEN_OK from a streaming call that could do nothing. */
#include <stdalign.h>

#include "consumer_support.h"

/* Makes calls with bad arguments, with nothing to do or out of order, and holds the returned
   statuses against those of 0.1. main hands the results to expect, which counts each as a run of
   its own, adds the status to the digest and reports a mismatch without stopping, so the later
   checks still run. The contexts and buffers carry over from one check to the next, so the order
   of the calls is part of the test: an error return that changed a context would show up in a
   later round trip. The exit status comes from report. */
static void expect(const char* what, int got, int wanted) {
  start_run();
  record_call(0, got, 0, 0);
  if (got != wanted) {
    fprintf(stderr, "%s: %s, 0.1 gave %s\n", what, morlen_error_name(got),
            morlen_error_name(wanted));
    fail(what, got);
  }
  end_run();
}

/* After whatever was done to it, c still compresses: its stream decodes to data. */
static void compressor_still_works(morlen_compressor* c, const char* what) {
  static const unsigned char data[] = "compressed after an error return";
  unsigned char stream[256], back[64];
  morlen_output out = {stream, sizeof stream, 0};
  morlen_input in = {data, sizeof data, 0};
  int status = morlen_compress_stream(c, &out, &in);
  const int finished = morlen_compress_finish(c, &out);
  /* Starts at 0, so a decode that stores nothing cannot match sizeof data, which is 33 with the
     terminating zero. */
  size_t back_size = 0;
  morlen_decompress(back, sizeof back, stream, out.pos, &back_size, NULL);
  start_run();
  record_call(CALL_COMPRESS_FINISH, finished, in.pos, out.pos);
  if (status != MORLEN_OK || finished != MORLEN_STREAM_END || back_size != sizeof data ||
      memcmp(back, data, sizeof data) != 0) {
    /* When both calls returned what they should and only the decoded bytes differ, the status
       shown is MORLEN_STREAM_END. */
    fail(what, status != MORLEN_OK ? status : finished);
  }
  end_run();
}

int main(void) {
  /* The 31 letters and their terminating zero fill data exactly, so sizeof data is 32 in all the
     checks below. */
  unsigned char stream[64], room[64], data[32] = "abcabcabcabcabcabcabcabcabcabca";
  size_t size = 0;

  /* Compressor. */
  morlen_compressor* c = morlen_compressor_create();
  morlen_input in = {data, sizeof data, 0};
  /* The failing calls must leave out.pos at 0: the decompressor checks further down use this same
     descriptor and compare its bytes from the start of room. */
  morlen_output out = {room, sizeof room, 0};
  /* The size is 1 because null data is allowed when the size is 0. */
  morlen_input null_in = {NULL, 1, 0};
  morlen_output null_out = {NULL, 1, 0};
  /* Position 2 in a buffer of size 1 breaks pos <= size, while the pointer itself is valid, so
     only the position can be refused. */
  morlen_input bad_in = {data, 1, 2};
  morlen_output bad_out = {room, 1, 2};
  expect("compress_stream(NULL)", morlen_compress_stream(NULL, &out, &in),
         MORLEN_ERROR_NULL_POINTER);
  expect("compress_stream(out NULL)", morlen_compress_stream(c, NULL, &in),
         MORLEN_ERROR_NULL_POINTER);
  expect("compress_stream(in NULL)", morlen_compress_stream(c, &out, NULL),
         MORLEN_ERROR_NULL_POINTER);
  expect("compress_stream(in.data NULL)", morlen_compress_stream(c, &out, &null_in),
         MORLEN_ERROR_NULL_POINTER);
  expect("compress_stream(out.data NULL)", morlen_compress_stream(c, &null_out, &in),
         MORLEN_ERROR_NULL_POINTER);
  expect("compress_stream(in.pos > in.size)", morlen_compress_stream(c, &out, &bad_in),
         MORLEN_ERROR_BAD_BUFFER);
  expect("compress_stream(out.pos > out.size)", morlen_compress_stream(c, &bad_out, &in),
         MORLEN_ERROR_BAD_BUFFER);
  expect("compress_finish(NULL)", morlen_compress_finish(NULL, &out), MORLEN_ERROR_NULL_POINTER);
  expect("compress_finish(out.pos > out.size)", morlen_compress_finish(c, &bad_out),
         MORLEN_ERROR_BAD_BUFFER);
  expect("compressor_totals(NULL)", morlen_compressor_totals(NULL, NULL, NULL),
         MORLEN_ERROR_NULL_POINTER);
  /* Also shows that the refused finish call did not begin finishing; otherwise the compress call
     in here would give MORLEN_ERROR_STREAM_ENDED. */
  compressor_still_works(c, "the compressor after its error returns");

  /* The calls that can do nothing: MORLEN_OK in 0.1. */
  morlen_compressor_reset(c);
  morlen_input empty_in = {data, 0, 0};
  morlen_output no_room = {room, 0, 0};
  expect("compress_stream, no input", morlen_compress_stream(c, &out, &empty_in), MORLEN_OK);
  morlen_input one = {data, 1, 0};
  expect("compress_stream, no room, fresh", morlen_compress_stream(c, &no_room, &one), MORLEN_OK);
  expect("compress_stream, no room, a byte waiting", morlen_compress_stream(c, &no_room, &in),
         MORLEN_OK);
  expect("compress_stream, no room, no input", morlen_compress_stream(c, &no_room, &empty_in),
         MORLEN_OK);
  expect("compress_finish, no room", morlen_compress_finish(c, &no_room), MORLEN_OK);
  /* Finishing stays pending while there is no room, so asking again must give the same answer and
     not an error. */
  expect("compress_finish, no room again", morlen_compress_finish(c, &no_room), MORLEN_OK);
  expect("compress_stream after finish", morlen_compress_stream(c, &out, &in),
         MORLEN_ERROR_STREAM_ENDED);
  morlen_output some = {room, sizeof room, 0};
  /* The first finish call with room: it writes out what the two before it could not, and so
     reaches the end. */
  expect("compress_finish with room", morlen_compress_finish(c, &some), MORLEN_STREAM_END);
  expect("compress_finish after the end", morlen_compress_finish(c, &some),
         MORLEN_ERROR_STREAM_ENDED);
  morlen_compressor_reset(c);
  compressor_still_works(c, "the compressor after a reset");
  morlen_compressor_free(c);

  /* Placement. */
  alignas(16) static unsigned char memory[4096 + 16];
  morlen_compressor* placed_c = NULL;
  morlen_decompressor* placed_d = NULL;
  expect("compressor_init(NULL)", morlen_compressor_init(NULL, sizeof memory, &placed_c),
         MORLEN_ERROR_NULL_POINTER);
  expect("compressor_init, too small",
         morlen_compressor_init(memory, morlen_compressor_size() - 1, &placed_c),
         MORLEN_ERROR_MEMORY_TOO_SMALL);
  expect("compressor_init, misaligned",
         morlen_compressor_init(memory + 1, sizeof memory - 1, &placed_c),
         MORLEN_ERROR_MEMORY_MISALIGNED);
  expect("decompressor_init, too small",
         morlen_decompressor_init(memory, morlen_decompressor_size() - 1, &placed_d),
         MORLEN_ERROR_MEMORY_TOO_SMALL);
  expect("decompressor_init, misaligned",
         morlen_decompressor_init(memory + 1, sizeof memory - 1, &placed_d),
         MORLEN_ERROR_MEMORY_MISALIGNED);
  expect("compressor_init", morlen_compressor_init(memory, sizeof memory, &placed_c), MORLEN_OK);
  /* The placed compressor lives in the static array, so it is never passed to
     morlen_compressor_free(). */
  compressor_still_works(placed_c, "a placed compressor");

  /* One-shot. */
  expect("compress, destination too small", morlen_compress(stream, 3, data, sizeof data, &size),
         MORLEN_ERROR_OUTPUT_TOO_SMALL);
  expect("compress(dst_size NULL)", morlen_compress(stream, sizeof stream, data, 1, NULL),
         MORLEN_ERROR_NULL_POINTER);
  expect("compress", morlen_compress(stream, sizeof stream, data, sizeof data, &size), MORLEN_OK);
  /* Kept apart because the next call overwrites size: with a capacity of 5 it stores 5 there. */
  const size_t stream_size = size;
  expect("decompress, destination too small",
         morlen_decompress(room, 5, stream, stream_size, &size, NULL),
         MORLEN_ERROR_OUTPUT_TOO_SMALL);
  uint64_t decoded = 0;
  expect("decompressed_size", morlen_decompressed_size(stream, stream_size, &decoded, NULL),
         MORLEN_OK);
  /* The value goes into the digest, so a different decoded size changes the line that report
     prints. */
  record_number(decoded);

  /* Decompressor. */
  morlen_decompressor* d = morlen_decompressor_create();
  morlen_stream_end end;
  morlen_input stream_in = {stream, stream_size, 0};
  expect("decompress_stream(NULL)", morlen_decompress_stream(NULL, &out, &stream_in, 0),
         MORLEN_ERROR_NULL_POINTER);
  expect("decompress_stream(in.data NULL)", morlen_decompress_stream(d, &out, &null_in, 0),
         MORLEN_ERROR_NULL_POINTER);
  expect("decompress_stream(in.pos > in.size)", morlen_decompress_stream(d, &out, &bad_in, 0),
         MORLEN_ERROR_BAD_BUFFER);
  expect("decompressor_end before the end", morlen_decompressor_end(d, &end),
         MORLEN_ERROR_STREAM_NOT_ENDED);
  expect("decompressor_end(NULL)", morlen_decompressor_end(NULL, &end), MORLEN_ERROR_NULL_POINTER);
  expect("decompress_stream, no input", morlen_decompress_stream(d, &out, &empty_in, 0), MORLEN_OK);
  expect("decompress_stream, no room", morlen_decompress_stream(d, &no_room, &stream_in, 0),
         MORLEN_OK);
  /* It may take input without room: the next pieces go on from where it stopped. */
  size_t at = stream_in.pos;
  morlen_input two = {stream + at, 2, 0};
  expect("decompress_stream, two bytes", morlen_decompress_stream(d, &out, &two, 0), MORLEN_OK);
  /* Advances by what the call took, not by the two bytes offered, so that rest starts at the first
     byte not yet taken. */
  at += two.pos;
  expect("decompress_stream, no input after two bytes",
         morlen_decompress_stream(d, &out, &empty_in, 0), MORLEN_OK);
  morlen_input rest = {stream + at, stream_size - at, 0};
  expect("decompress_stream, the rest and the end", morlen_decompress_stream(d, &out, &rest, 1),
         MORLEN_STREAM_END);
  expect("decompressor_end", morlen_decompressor_end(d, &end), MORLEN_OK);
  record_number(end.stream_size);
  record_number(out.pos);
  record_bytes(room, out.pos);
  start_run();
  /* Holds only if the output of all the calls since out was set up joins without a gap: 32 bytes
     from the start of room. */
  if (out.pos != sizeof data || memcmp(room, data, sizeof data) != 0) {
    fail("the data through the decompressor after its error returns", 0);
  }
  end_run();
  expect("decompress_stream after the end", morlen_decompress_stream(d, &out, &rest, 1),
         MORLEN_ERROR_STREAM_ENDED);
  /* Input after the declared end, once it was used up: the stream and its end at once, with
   * room for all but the last byte, takes every stream byte. */
  morlen_decompressor_reset(d);
  morlen_input whole = {stream, stream_size, 0};
  /* Room for 31 of the 32 bytes: the call must stop with MORLEN_OK although the end of the input
     was declared. */
  morlen_output short_room = {room, sizeof data - 1, 0};
  expect("decompress_stream, the whole stream, room short by a byte",
         morlen_decompress_stream(d, &short_room, &whole, 1), MORLEN_OK);
  start_run();
  record_call(CALL_DECOMPRESS_STREAM, 0, whole.pos, short_room.pos);
  /* The next check depends on this: until the declared last buffer is taken in full, later calls
     may still bring the rest of it, and more input would not be an error. */
  if (whole.pos != whole.size) {
    fail("the whole stream was not taken", 0);
  }
  end_run();
  morlen_input more = {data, 1, 0};
  /* Makes room again, so the position recorded below counts just the byte still owed: 32 - 31 = 1. */
  out.pos = 0;
  expect("decompress_stream, more after the end", morlen_decompress_stream(d, &out, &more, 1),
         MORLEN_ERROR_INPUT_AFTER_END);
  expect("decompress_stream, the last byte", morlen_decompress_stream(d, &out, &empty_in, 1),
         MORLEN_STREAM_END);
  record_number(out.pos);
  morlen_decompressor_free(d);

  /* From -8 to 1 covers all ten values of morlen_status. The names enter the digest, so changing
     one changes the result; the descriptions only have to be non-null, so their wording may
     change. */
  for (int status = -8; status <= 1; ++status) {
    const char* name = morlen_error_name(status);
    record_bytes(name, strlen(name));
    start_run();
    if (morlen_error_describe(status) == NULL) {
      fail("morlen_error_describe gave NULL", status);
    }
    end_run();
  }
  return report("errors");
}
