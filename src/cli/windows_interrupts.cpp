// SPDX-License-Identifier: MIT
// The interrupts on Windows: Ctrl-C, Ctrl-Break and the closing of the console window, which
// arrive on a thread of their own while the main thread goes on.
#include <windows.h>

#include <cerrno>
#include <csignal>

#include "platform.hpp"

namespace morlen::platform {

namespace {

// The handler and the few steps that must not be cut short take one lock, which the handler never
// gives back: the process ends inside it. Process-wide: main.cpp, on_interrupt, says why.
struct interrupt_lock {
  CRITICAL_SECTION section;
  interrupt_lock() { InitializeCriticalSection(&section); }
};
interrupt_lock interrupts;
void (*interrupt_handler)(int signal_number) = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal_number = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
      signal_number = SIGTERM;
      break;
    default:
      return FALSE;  // log-off and shut-down reach services only
  }
  EnterCriticalSection(&interrupts.section);
  interrupt_handler(signal_number);
  return TRUE;  // not reached: the handler ends the process
}

}  // namespace

void catch_interrupts(void (*handler)(int signal_number)) {
  interrupt_handler = handler;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void die_of(int /*signal_number*/) {
  // What a console program ends with when Ctrl-C or Ctrl-Break ends it. At once, on the handler's
  // thread: no exit processing flushes the output stream, as with a signal elsewhere.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

interrupts_blocked::interrupts_blocked() : saved_mask_{} {
  EnterCriticalSection(&interrupts.section);
}

interrupts_blocked::~interrupts_blocked() {
  const int saved_errno = errno;
  LeaveCriticalSection(&interrupts.section);
  errno = saved_errno;
}

}  // namespace morlen::platform
