// SPDX-License-Identifier: MIT
#include "windows_identity.hpp"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "windows_errors.hpp"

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

// The same pair is the same file, on NTFS, FAT and network drives alike (the index is the server's
// file id there). The file id asks for no access right, so it also works for a handle opened for
// writing alone; the older call wants to read the attributes, and serves where the file id is not
// offered (before Windows 8). A 128-bit ReFS id is folded; its NTFS form has the index in the low
// half and zero above.
bool identity_on_disk(HANDLE handle, file_identity& identity) {
  FILE_ID_INFO id{};
  FILE_STANDARD_INFO standard{};
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0 &&
      GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != 0) {
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
    identity.device = id.VolumeSerialNumber & 0xFFFFFFFFu;  // as the older call gives it
    identity.inode = low ^ high;
    identity.kind = standard.Directory != 0 ? file_kind::directory : file_kind::regular;
    return true;
  }
  if (GetFileInformationByHandle(handle, &information) == 0) {
    windows_errors::set_errno_from_last_error();
    return false;
  }
  identity.device = information.dwVolumeSerialNumber;
  identity.inode =
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                      ? file_kind::directory
                      : file_kind::regular;
  return true;
}

void identity_of_object(int descriptor, HANDLE handle, DWORD type, file_identity& identity) {
  identity.kind = type == FILE_TYPE_PIPE ? file_kind::fifo : file_kind::other;
  FILE_ID_INFO id{};
  uint64_t low = 0;
  uint64_t high = 0;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
  }
  if ((low ^ high) != 0) {
    identity.device = id.VolumeSerialNumber;
    identity.inode = low ^ high;
    return;
  }
  identity.device = UINT64_MAX;  // no volume has it: never the same as a file on disk
  // Without a comparison only a pipe stays in doubt: a character device that is not a copy of
  // another (a console, NUL) would be the same as a standard one only when named twice, and a
  // console is no data anyway.
  const bool told = number_of(descriptor, handle, identity.inode);
  identity.told_apart = told || identity.kind != file_kind::fifo;
}

file_identity unopened(file_kind kind) {
  file_identity identity;
  identity.device = UINT64_MAX;
  identity.inode = new_number();
  identity.kind = kind;
  identity.told_apart = false;
  return identity;
}

bool is_regular_file(HANDLE handle) {
  file_identity identity;
  return GetFileType(handle) == FILE_TYPE_DISK && identity_on_disk(handle, identity) &&
         identity.kind == file_kind::regular;
}

}  // namespace morlen::platform::windows_identity
