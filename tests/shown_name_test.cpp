// SPDX-License-Identifier: MIT
// Names as the messages show them on a terminal: control characters escaped, everything else as
// it is.
#include "shown_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row pairs a raw name with the exact text expected for it. Whether a byte from 0x80 to 0x9F
// counts as a control depends on its neighbours: 9B is kept as the last byte of E2 80 9B, but
// escaped alone or after C2, where the pair encodes U+009B.
TEST(ShownName, ControlCharactersEscapedTheRestAsItIs) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain", "plain.txt", "plain.txt"},
      {"UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a backslash alone stays", "a\\b", "a\\b"},
      {"newline, tab, CR", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"a backslash doubled once anything is escaped", "a\\b\n", "a\\\\b\\n"},
      {"ESC and DEL", "\x1B[31m\x7F", "\\x1B[31m\\x7F"},
      {"C1 in UTF-8 (CSI)", "a\xC2\x9B", "a\\xC2\\x9B"},
      {"a lone C1 byte", "a\x9B", "a\\x9B"},
      {"a byte of Latin-1 is no control", "caf\xE9", "caf\xE9"},
      {"Latin-1 kept beside an escape", "\xE9\n", "\xE9\\n"},
      {"a C1 byte inside a sequence is none (U+201B)", "\xE2\x80\x9B", "\xE2\x80\x9B"},
      {"the same beside an escape", "\xE2\x80\x9B\n", "\xE2\x80\x9B\\n"},
      {"nor does it make a backslash double", "a\\b\xE2\x80\x9B", "a\\b\xE2\x80\x9B"},
      {"a sequence cut short: its continuation byte alone is C1", "a\xE2\x80", "a\xE2\\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name goes in as a C string, so a row with an embedded NUL would be tested only up to it.
    // EXPECT rather than ASSERT lets the later rows run after a mismatch.
    EXPECT_EQ(morlen::shown_name(c.name.c_str()), c.shown);
  }
}

}  // namespace
