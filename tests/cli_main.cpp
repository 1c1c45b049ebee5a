// SPDX-License-Identifier: MIT
// The command-line tests' main. As root, the whole run goes into a mount namespace of its own with
// a /dev of its own first (cli_support::enter_private_devices), so that a faulty build handed
// /dev/stdout, /dev/null and the like replaces or removes nothing of the machine's; where that
// cannot be had, the tests skip. Without root nothing there can be changed anyway.
#include <gtest/gtest.h>

#include "cli_support.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing::GTEST_FLAG(list_tests)) {
    cli_support::enter_private_devices();
  }
  return RUN_ALL_TESTS();
}
