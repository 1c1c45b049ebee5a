// SPDX-License-Identifier: MIT
// The text of the progress line; tests/cli_test.cpp checks when it is shown and erased.
#include "progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t MIB = 1 << 20;

// A total of 0 stands for an unknown size: the text then has neither "of" nor a percentage. The
// percentage is rounded down, so one byte short of 40 MiB shows 40.0 of 40.0 MiB but 99%, and 3 of
// 1000 bytes shows 0%.
TEST(ProgressLine, ShowsBytesReadTotalPercentageAndSpeed) {
  const struct {
    uint64_t bytes_read;
    uint64_t total;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 0, 0.0, "morlen: 0.0 MiB read, 0.0 MiB/s"},
      {12 * MIB + MIB / 2, 0, 2.0, "morlen: 12.5 MiB read, 6.2 MiB/s"},
      {10 * MIB, 40 * MIB, 1.25, "morlen: 10.0 of 40.0 MiB read (25%), 8.0 MiB/s"},
      {40 * MIB - 1, 40 * MIB, 4.0, "morlen: 40.0 of 40.0 MiB read (99%), 10.0 MiB/s"},
      {40 * MIB, 40 * MIB, 4.0, "morlen: 40.0 of 40.0 MiB read (100%), 10.0 MiB/s"},
      // A file that grew while it was read stays at 100%.
      {50 * MIB, 40 * MIB, 5.0, "morlen: 50.0 of 40.0 MiB read (100%), 10.0 MiB/s"},
      {3, 1000, 1.0, "morlen: 0.0 of 0.0 MiB read (0%), 0.0 MiB/s"},
      {uint64_t{3} << 40, uint64_t{4} << 40, 1024.0,
       "morlen: 3145728.0 of 4194304.0 MiB read (75%), 3072.0 MiB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char line[160];
    const size_t length =
        morlen::format_progress(line, sizeof line, c.bytes_read, c.total, c.seconds);
    // The returned length and the terminator are checked apart: this line trusts the length, the
    // next one the terminating zero.
    EXPECT_EQ(std::string(line, length), c.text);
    EXPECT_EQ(std::string(line), c.text);
  }
}

// Twelve bytes hold eleven characters and the terminator, and the length returned is what was
// stored, not what the whole text would need.
TEST(ProgressLine, IsCutToTheBufferAndStaysTerminated) {
  char line[12];
  const size_t length = morlen::format_progress(line, sizeof line, 10 * MIB, 40 * MIB, 1.0);
  EXPECT_EQ(length, sizeof line - 1);
  EXPECT_EQ(std::string(line), "morlen: 10.");
  // With a size of 0 there is no room even for a terminator, so the result is 0.
  EXPECT_EQ(morlen::format_progress(line, 0, 10 * MIB, 40 * MIB, 1.0), 0u);
}

}  // namespace
