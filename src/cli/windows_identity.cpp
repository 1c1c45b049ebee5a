// SPDX-License-Identifier: MIT
#include "windows_identity.hpp"

#include <cstddef>
#include <initializer_list>

namespace morlen::platform::windows_identity {

namespace {

// A descriptor numbered, with the handle it held then.
struct numbered {
  int descriptor;
  HANDLE handle;
  uint64_t number;
};

// The descriptors of a run: the standard ones, the input, the output and their duplicates. The
// interrupt handler never reads it.
constexpr size_t MOST_NUMBERED = 16;
numbered table[MOST_NUMBERED];
size_t count = 0;
uint64_t last_number = 0;

bool remember(int descriptor, HANDLE handle, uint64_t number) {
  forget(descriptor);
  if (count == MOST_NUMBERED) {
    return false;
  }
  table[count++] = {descriptor, handle, number};
  return true;
}

}  // namespace

object_comparison system_comparison() {
  for (const wchar_t* library : {L"kernelbase.dll", L"kernel32.dll"}) {
    HMODULE module = GetModuleHandleW(library);
    FARPROC call = module != nullptr ? GetProcAddress(module, "CompareObjectHandles") : nullptr;
    if (call != nullptr) {
      // Through a plain function pointer type, which any function pointer may be cast to.
      return reinterpret_cast<object_comparison>(reinterpret_cast<void (*)()>(call));
    }
  }
  return nullptr;
}

bool number_of(int descriptor, HANDLE handle, uint64_t& number, object_comparison compare) {
  for (size_t i = 0; i < count; ++i) {
    if (table[i].descriptor == descriptor && table[i].handle == handle) {
      number = table[i].number;
      return compare != nullptr;
    }
  }
  number = 0;
  for (size_t i = 0; compare != nullptr && i < count && number == 0; ++i) {
    if (table[i].descriptor != descriptor && compare(handle, table[i].handle) != 0) {
      number = table[i].number;
    }
  }
  if (number == 0) {
    number = new_number();
  }
  return remember(descriptor, handle, number) && compare != nullptr;
}

void number_as_original(int copy, HANDLE copy_handle, int original, HANDLE original_handle) {
  uint64_t number = 0;
  number_of(original, original_handle, number);
  remember(copy, copy_handle, number);
}

void forget(int descriptor) {
  for (size_t i = 0; i < count; ++i) {
    if (table[i].descriptor == descriptor) {
      table[i] = table[--count];
      return;
    }
  }
}

uint64_t new_number() {
  return ++last_number;
}

}  // namespace morlen::platform::windows_identity
