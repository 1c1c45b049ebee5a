// SPDX-License-Identifier: MIT
// A name as the messages and the result line show it on a terminal.
#pragma once

#include <string>

namespace morlen {

// `name` as it may be shown on a terminal: a newline in it would split the line, an escape
// sequence would reach the terminal. Control characters (C0, DEL, and C1, U+0080 to U+009F, which
// a terminal may take for ESC-sequences: U+009B is CSI; in UTF-8 or as a lone byte, as a terminal
// in an 8-bit character set reads it) become C escapes (\n, \t, \r, or \xHH for each of their
// bytes), and then a backslash is doubled so that the escapes are told apart; a name without
// them is shown as it is, bytes that are no UTF-8 included.
std::string shown_name(const char* name);

}  // namespace morlen
