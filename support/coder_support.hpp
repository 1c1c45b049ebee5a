// SPDX-License-Identifier: MIT
// The library's coder (src/lib/coder.hpp) alone over byte vectors, without the streaming
// contexts around it: for the coder's tests and the benchmarks' baseline of the library's calls.
// It sees the library's internals through the morlen_library_internals target.
#pragma once

#include "coder.hpp"
#include "test_support.hpp"

namespace test_support {

bytes coder_compress(const bytes& input);
// `stream` as the decompression pass lays it out: followed by zeros.
bytes coder_decompress(const bytes& stream);

}  // namespace test_support
