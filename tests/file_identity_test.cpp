// SPDX-License-Identifier: MIT
// File identities as the command compares them: the same file, and the files that may be the same
// where the system cannot tell them apart.
#include <gtest/gtest.h>

#include "platform.hpp"

namespace {

namespace platform = morlen::platform;
using platform::file_identity;
using platform::file_kind;

TEST(FileIdentity, SameAndMaybeTheSame) {
  const file_identity pipe{1, 7, file_kind::fifo, true};
  const file_identity other_pipe{1, 8, file_kind::fifo, true};
  const file_identity doubtful_pipe{1, 9, file_kind::fifo, false};
  const file_identity file{1, 7, file_kind::regular, true};
  const file_identity missing{1, 7, file_kind::missing, false};
  const struct {
    const char* what;
    file_identity a;
    file_identity b;
    bool same;
    bool may_be_same;
  } cases[] = {
      {"one pipe", pipe, pipe, true, true},
      {"two pipes told apart", pipe, other_pipe, false, false},
      {"a pipe beside one in doubt", pipe, doubtful_pipe, false, true},
      {"the same, the other way", doubtful_pipe, pipe, false, true},
      {"a pipe and a file of the same numbers", pipe, file, false, false},
      {"a file and a pipe in doubt: kinds differ", file, doubtful_pipe, false, false},
      {"nothing there", missing, missing, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::same_file(c.a, c.b), c.same);
    EXPECT_EQ(platform::may_be_same_file(c.a, c.b), c.may_be_same);
  }
}

}  // namespace
