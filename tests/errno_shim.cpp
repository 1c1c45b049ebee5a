// SPDX-License-Identifier: MIT
// Preloaded into morlen by a test: a clock that leaves a junk errno when it succeeds, as any
// successful call may. A message must still give the error that happened before the clock ran.
#include <dlfcn.h>

#include <cerrno>
#include <ctime>

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  using clock_function = int (*)(clockid_t, struct timespec*);
  static const auto real = reinterpret_cast<clock_function>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, now);
  if (result == 0) {
    errno = ETXTBSY;
  }
  return result;
}
