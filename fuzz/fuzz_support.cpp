// SPDX-License-Identifier: MIT
#include "fuzz_support.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define MORLEN_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORLEN_FUZZ_ASAN 1
#endif
#endif
#ifdef MORLEN_FUZZ_ASAN
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {

void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

namespace {

void poison([[maybe_unused]] const uint8_t* begin, [[maybe_unused]] const uint8_t* end) {
#ifdef MORLEN_FUZZ_ASAN
  if (begin < end) {
    __asan_poison_memory_region(begin, static_cast<size_t>(end - begin));
  }
#endif
}

// Poisons the bytes of the buffer's allocation before and after its usable part. The allocation
// begins at most BUFFER_ALIGN - 1 bytes below the aligned start.
void poison_slack([[maybe_unused]] const uint8_t* start, [[maybe_unused]] size_t usable) {
#ifdef MORLEN_FUZZ_ASAN
  const auto aligned = reinterpret_cast<uintptr_t>(start);
  for (uintptr_t begin = aligned; begin + morlen::BUFFER_ALIGN > aligned; --begin) {
    const auto* const allocation = reinterpret_cast<const uint8_t*>(begin);
    if (__sanitizer_get_ownership(allocation)) {
      poison(allocation, start);
      poison(start + usable, allocation + __sanitizer_get_allocated_size(allocation));
      return;
    }
  }
  fail("the work buffer lies in an allocation of its own");
#endif
}

}  // namespace

void unpoison_window() {
#ifdef MORLEN_FUZZ_ASAN
  __asan_unpoison_memory_region(morlen::input_window, morlen::WINDOW_SIZE);
#endif
}

struct streams {
  const bytes* input = nullptr;
  FILE* in = nullptr;
  size_t position = 0;
  const uint8_t* data_end = nullptr;  // where the data of the last read ends in the window
  uint64_t bytes_delivered = 0;       // by fread, to the pass
  bool read_seen = false;
  size_t guard_margin = 0;
  size_t output_limit = 0;
  pass_run* run = nullptr;
};

streams* current = nullptr;  // the observer is a plain function pointer

namespace {

ssize_t read_input(void* cookie, char* into, size_t size) {
  auto& s = *static_cast<streams*>(cookie);
  const size_t got = std::min(size, s.input->size() - s.position);
  if (got > 0) {  // data() may be null for an empty input
    std::memcpy(into, s.input->data() + s.position, got);
  }
  s.position += got;
  return static_cast<ssize_t>(got);
}

ssize_t write_output(void* cookie, const char* from, size_t size) {
  auto& s = *static_cast<streams*>(cookie);
  s.run->output.insert(s.run->output.end(), from, from + size);
  check(s.run->output.size() <= s.output_limit, "the output stays within its bound");
  return static_cast<ssize_t>(size);
}

// Called by the pass after every read, before it writes the pad.
void after_read(uint64_t bytes_read) {
  streams& s = *current;
  check(s.read_seen, "every read of the pass goes through fread");
  check(bytes_read == s.bytes_delivered, "the pass counts the bytes it read");
  s.read_seen = false;
  ++s.run->reads;
  const uint8_t* const window_end = morlen::input_window + morlen::WINDOW_SIZE;
  const bool margin_fits = static_cast<size_t>(window_end - s.data_end) > s.guard_margin;
  poison(margin_fits ? s.data_end + s.guard_margin : window_end, window_end);
}

}  // namespace

pass_run run_pass(decltype(&morlen::compress) pass, const bytes& input, size_t guard_margin,
                  size_t output_limit) {
  static const bool slack_poisoned = [] {
    poison_slack(morlen::input_window, morlen::WINDOW_SIZE);
    poison_slack(morlen::output_buffer, morlen::OUTPUT_BLOCK);
    return true;
  }();
  (void)slack_poisoned;
  // A byte read behind the pad is then 0xA5, not the zero that the reference decoder sees, so
  // even without ASan such a read shows as a different output.
  unpoison_window();
  std::memset(morlen::input_window, 0xA5, morlen::WINDOW_SIZE);

  pass_run run;
  streams s{&input, nullptr, 0, nullptr, 0, false, guard_margin, output_limit, &run};
  s.in = fopencookie(&s, "rb", {read_input, nullptr, nullptr, nullptr});
  FILE* const out = fopencookie(&s, "wb", {nullptr, write_output, nullptr, nullptr});
  check(s.in != nullptr && out != nullptr, "in-memory streams open");
  current = &s;
  run.totals = pass(s.in, out, after_read);
  current = nullptr;
  check(!std::ferror(s.in) && !std::ferror(out), "in-memory streams do not fail");
  check(std::fclose(out) == 0 && std::fclose(s.in) == 0, "in-memory streams close");
  check(run.totals.bytes_written == run.output.size(), "the pass counts the bytes it wrote");
  return run;
}

}  // namespace fuzz

extern "C" size_t __real_fread(void* into, size_t size, size_t count, FILE* stream);

// Every fread of the program comes here (--wrap=fread); those of the pass's input stream are
// recorded, so that the guard knows where the data ends in the window.
extern "C" size_t __wrap_fread(void* into, size_t size, size_t count, FILE* stream) {
  fuzz::streams* const s = fuzz::current;
  if (s == nullptr || stream != s->in) {
    return __real_fread(into, size, count, stream);
  }
  const auto* const target = static_cast<uint8_t*>(into);
  fuzz::check(target >= morlen::input_window &&
                  target + size * count <= morlen::input_window + morlen::WINDOW_SIZE,
              "the pass reads into the window");
  fuzz::unpoison_window();  // the read may fill any of it
  const size_t got = __real_fread(into, size, count, stream);
  s->data_end = target + size * got;
  s->bytes_delivered += size * got;
  s->read_seen = true;
  return got;
}
