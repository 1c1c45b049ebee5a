// SPDX-License-Identifier: MIT
// The Windows platform layer itself, where a race decides: the console's interrupt handler runs on
// a thread of its own and takes the interrupts' lock before it empties a file written in place.
// A write to a file on disk must wait for that lock, so that no byte follows the emptying; a write
// to a pipe must not, or Ctrl-C could not end a run whose reader has stalled.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "cli/platform.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = morlen::platform;

using namespace std::chrono_literals;

// A descriptor to write to, and how to read back what reached it.
struct sink {
  int descriptor = -1;
  HANDLE pipe_read = nullptr;  // the pipe's other end, if it is a pipe
};

TEST(WindowsPlatform, DiskWritesWaitForTheInterruptsLockAndPipeWritesDoNot) {
  const fs::path file =
      fs::current_path() / ("platform_test_" + std::to_string(GetCurrentProcessId()) + ".out");
  std::ofstream(file, std::ios::binary) << "";
  for (const bool on_disk : {true, false}) {
    SCOPED_TRACE(on_disk ? "a file on disk" : "a pipe");
    sink to;
    HANDLE write_end = nullptr;
    if (on_disk) {
      to.descriptor = platform::open_for_writing(file.string().c_str(), true);
    } else {
      ASSERT_NE(CreatePipe(&to.pipe_read, &write_end, nullptr, 1 << 16), 0);
      to.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), 0);
    }
    ASSERT_GE(to.descriptor, 0);
    std::optional<platform::interrupts_blocked> held;
    held.emplace();  // as the interrupt handler holds it while it empties the file
    std::future<bool> write = std::async(
        std::launch::async, [&to] { return platform::write_all(to.descriptor, "abc", 3); });
    const bool finished_while_held =
        write.wait_for(on_disk ? 300ms : 3s) == std::future_status::ready;
    held.reset();
    EXPECT_EQ(finished_while_held, !on_disk);
    EXPECT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(write.get());
    EXPECT_TRUE(platform::close_descriptor(to.descriptor));
    if (to.pipe_read != nullptr) {
      char got[3] = {};
      DWORD size = 0;
      EXPECT_NE(ReadFile(to.pipe_read, got, sizeof got, &size, nullptr), 0);
      EXPECT_EQ(std::string(got, size), "abc");
      CloseHandle(to.pipe_read);
    }
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
  in.close();
  fs::remove(file);
}

}  // namespace
