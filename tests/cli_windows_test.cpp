// SPDX-License-Identifier: MIT
// The command on Windows (under wine in CI): standard handles, pipes, device names, other
// spellings of one file, interrupts from the console and failures that must leave no output.
#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

using cli_support::Cli;

TEST_F(Cli, Placeholder) {}

}  // namespace
