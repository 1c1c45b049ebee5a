// SPDX-License-Identifier: MIT
// The two stream passes: whole files through the coder, with large reads and fixed-size writes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace morlen {

// The fuzz build shrinks the window so that short inputs reach the refill.
#ifdef MORLEN_WINDOW_SIZE
inline constexpr int32_t WINDOW_SIZE = MORLEN_WINDOW_SIZE;
#else
inline constexpr int32_t WINDOW_SIZE = 1 << 20;
#endif
inline constexpr int32_t REFILL_MARK = WINDOW_SIZE - 512;
inline constexpr int32_t ZERO_PAD = 256;
inline constexpr int32_t OUTPUT_BLOCK = 8192;
inline constexpr int32_t FLUSH_SIZE = 4096;
inline constexpr uintptr_t BUFFER_ALIGN = 4096;

static_assert(WINDOW_SIZE >= 1024 && WINDOW_SIZE % 512 == 0);

// Work buffers, allocated before main and never freed: WINDOW_SIZE and OUTPUT_BLOCK bytes, each
// starting at a multiple of BUFFER_ALIGN. Their contents start uninitialised.
extern uint8_t* const input_window;
extern uint8_t* const output_buffer;

// Bytes taken from the input stream and accepted by the output stream.
struct pass_totals {
  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
};

// Called after every read of the input with the bytes read so far (may be null).
using read_observer = void (*)(uint64_t bytes_read);

// Both passes stop at the first read or write error and leave it in the stream's error flag and
// errno for the caller to report. Neither flushes nor closes a stream.
pass_totals compress(FILE* input, FILE* output, read_observer observe = nullptr);
pass_totals decompress(FILE* input, FILE* output, read_observer observe = nullptr);

}  // namespace morlen
