// SPDX-License-Identifier: MIT
#include "shown_name.hpp"

#include <cstdio>
#include <cstring>

namespace morlen {

namespace {

// The length of the UTF-8 sequence that starts at `c`, or 0 if none does (a lone byte).
size_t utf8_length(const unsigned char* c) {
  const auto continues = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
  if (*c >= 0xC2 && *c <= 0xDF) {
    return continues(c[1]) ? 2 : 0;
  }
  if (*c >= 0xE0 && *c <= 0xEF) {
    const bool overlong_or_surrogate = (*c == 0xE0 && c[1] < 0xA0) || (*c == 0xED && c[1] > 0x9F);
    return continues(c[1]) && continues(c[2]) && !overlong_or_surrogate ? 3 : 0;
  }
  if (*c >= 0xF0 && *c <= 0xF4) {
    const bool out_of_range = (*c == 0xF0 && c[1] < 0x90) || (*c == 0xF4 && c[1] > 0x8F);
    return continues(c[1]) && continues(c[2]) && continues(c[3]) && !out_of_range ? 4 : 0;
  }
  return 0;
}

// Whether the bytes at `c` are a control character: C0, DEL, or C1 (U+0080 to U+009F, which a
// terminal may take for ESC-sequences: U+009B is CSI), in UTF-8 or as a lone byte, as a terminal
// in an 8-bit character set reads it. Their number of bytes, or 0.
size_t control_length(const unsigned char* c) {
  if (*c < 0x20 || *c == 0x7F) {
    return 1;
  }
  if (*c == 0xC2 && c[1] >= 0x80 && c[1] <= 0x9F) {
    return 2;
  }
  return *c >= 0x80 && *c <= 0x9F ? 1 : 0;  // a continuation byte here starts no sequence
}

}  // namespace

std::string shown_name(const char* name) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(name);
  const size_t size = std::strlen(name);
  bool escaped = false;
  for (size_t i = 0; i < size;) {
    const size_t sequence = utf8_length(bytes + i);
    escaped = escaped || control_length(bytes + i) > 0;
    i += sequence > 0 ? sequence : 1;
  }
  if (!escaped) {
    return name;
  }
  std::string shown;
  for (size_t i = 0; i < size;) {
    const unsigned char byte = bytes[i];
    const size_t control = control_length(bytes + i);
    const size_t sequence = utf8_length(bytes + i);
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\\') {
      shown += "\\\\";
    } else if (control > 0) {
      for (size_t k = 0; k < control; ++k) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i + k]);
        shown += hex;
      }
      i += control;
      continue;
    } else if (sequence > 0) {
      shown.append(name + i, sequence);
      i += sequence;
      continue;
    } else {
      shown += static_cast<char>(byte);
    }
    ++i;
  }
  return shown;
}

}  // namespace morlen
