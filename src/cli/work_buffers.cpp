// SPDX-License-Identifier: MIT
// The two work buffers, allocated during static initialisation, before main runs.
#include <cstdint>
#include <new>

#include "passes/passes.hpp"

namespace morlen {

namespace {

// Returns the first BUFFER_ALIGN boundary inside a fresh allocation of usable + BUFFER_ALIGN - 1
// bytes. The allocation is never freed; a failure throws std::bad_alloc, which nothing catches, so
// the process aborts before main.
uint8_t* allocate_aligned(size_t usable) {
  auto* const start = static_cast<uint8_t*>(::operator new(usable + BUFFER_ALIGN - 1));
  // Stepping the pointer, not casting a rounded integer back, keeps it a pointer into the block.
  const uintptr_t past_boundary = reinterpret_cast<uintptr_t>(start) % BUFFER_ALIGN;
  return past_boundary == 0 ? start : start + (BUFFER_ALIGN - past_boundary);
}

}  // namespace

// Defined in this order on purpose: the window is allocated first.
uint8_t* const input_window = allocate_aligned(WINDOW_SIZE);
uint8_t* const output_buffer = allocate_aligned(OUTPUT_BLOCK);

}  // namespace morlen
