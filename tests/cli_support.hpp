// SPDX-License-Identifier: MIT
// Helpers shared by the command-line tests, which run the real binary.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace cli_support {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

inline std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) {
    c = static_cast<char>(random());
  }
  return out;
}

// The result line as a regular expression, any elapsed time.
inline std::string result_line_pattern(const std::string& in, uint64_t in_size,
                                       const std::string& out, uint64_t out_size) {
  return in + " \\(" + std::to_string(in_size) + " bytes\\) -> " + out + " \\(" +
         std::to_string(out_size) + " bytes\\) in [0-9]+\\.[0-9][0-9] s\\.\n";
}

// An empty directory of the running test's own, named after it.
inline fs::path fresh_test_directory(const std::string& prefix) {
  const fs::path dir =
      fs::temp_directory_path() / (prefix + std::to_string(getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace cli_support
