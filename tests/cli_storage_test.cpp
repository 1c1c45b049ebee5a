// SPDX-License-Identifier: MIT
// What the output's open does once the names are resolved: what was opened is compared with the
// input, also in the storage under either (overlay layers, loop devices); a name that cannot be
// renamed over (a mount point, an append-only or immutable directory) is told before the pass and
// written in place; a new file's access control list is what the kernel gives. Whatever mounts,
// attributes or loop devices a case needs, it makes in a mount namespace of its own with a /dev of
// its own, and undoes there; where the kernel or the sandbox refuses them, the case is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli_support.hpp"

namespace {

namespace fs = std::filesystem;
using cli_support::random_bytes;
using cli_support::read_file;
using cli_support::result;
using cli_support::temporaries;
using cli_support::wait_at_most;
using cli_support::write_file;

constexpr int SKIPPED = 77;

class CliStorage : public cli_support::Cli {
 protected:
  void TearDown() override {
    // Attributes that a failed case may have left: they would keep the directory.
    shell("chattr -R -a -i . 2>/dev/null; true");
    Cli::TearDown();
  }

  // One run with a time limit, from any process (also a child in its own namespace).
  result run_limited(const std::vector<std::string>& args) const {
    const pid_t child = start(args);
    int status = 0;
    if (wait_at_most(child, 60, status) != 0) {
      return {-1, "", "did not end"};
    }
    return finish(status);
  }

  // Runs `body` in a child with a mount namespace and a /dev of its own (a tmpfs with the
  // descriptor names only). `body` returns what went wrong ("" for nothing) or sets `skip`.
  void in_namespace(const std::function<std::string(std::string& skip)>& body) {
    const fs::path report = dir / ".report";
    int status = 0;
    const bool ran = cli_support::in_private_mounts(
        [&] {
          if (mount("tmpfs", "/dev", "tmpfs", 0, "size=64k,mode=755") != 0 ||
              symlink("/proc/self/fd/0", "/dev/stdin") != 0 ||
              symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
              symlink("/proc/self/fd/2", "/dev/stderr") != 0 ||
              symlink("/proc/self/fd", "/dev/fd")) {
            write_file(report, std::string("no /dev of its own: ") + std::strerror(errno));
            return SKIPPED;
          }
          std::string skip;
          const std::string failures = body(skip);
          write_file(report, skip.empty() ? failures : skip);
          return !skip.empty() ? SKIPPED : failures.empty() ? 0 : 1;
        },
        status);
    if (!ran) {
      GTEST_SKIP() << "needs root and a mount namespace of its own: " << read_file(report);
    }
    if (status == SKIPPED) {
      GTEST_SKIP() << read_file(report);
    }
    EXPECT_EQ(status, 0) << read_file(report);
  }

  // "" if a run was refused as the same file and left `kept` as it was; else what happened.
  std::string refused_as_same(const std::string& input, const std::string& output,
                              const std::string& kept, const std::string& contents) const {
    const result r = run_limited({"c", input, output});
    std::string failures;
    if (r.status != 1 || r.err != "morlen: " + input + " and " + output + " are the same file\n") {
      failures += "c " + input + " " + output + ": status " + std::to_string(r.status) + ", " +
                  r.err + "\n";
    }
    if (read_file(kept) != contents) {
      failures += "c " + input + " " + output + ": " + kept + " changed\n";
    }
    return failures;
  }
};

// A directory of mode 555 holds the input `a`, the output `b` and `b2`, a hard link of `a`; another
// process keeps exchanging `b` and `b2`. The run writes `b` in place (no file can be made there):
// whatever the name leads to when it is opened is compared with the input, and with the file
// resolved, before it is truncated.
// MORLEN_RACE_RUNS sets the number of runs.
TEST_F(CliStorage, InPlaceOutputSwappedForTheInputIsRefused) {
  if (!cli_support::permission_bits_apply()) {
    GTEST_SKIP() << "running as root without CAP_SETPCAP: permission bits cannot apply";
  }
  const char* const runs_variable = std::getenv("MORLEN_RACE_RUNS");
  const int runs = runs_variable != nullptr ? std::atoi(runs_variable) : 300;
  if (runs <= 0) {
    GTEST_SKIP() << "MORLEN_RACE_RUNS asks for no runs";
  }
  const std::string data = random_bytes(20000, 51);
  fs::create_directory(path("d"));
  write_file(path("d/a"), data);
  write_file(path("d/b"), "the previous stream");
  ASSERT_EQ(link(path("d/a").c_str(), path("d/b2").c_str()), 0);
  ASSERT_EQ(chmod(path("d/a").c_str(), 0666), 0);
  ASSERT_EQ(chmod(path("d/b").c_str(), 0666), 0);
  ASSERT_EQ(chmod(path("d").c_str(), 0555), 0);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const std::string b = path("d/b");
    const std::string b2 = path("d/b2");
    while (swapping) {
      renameat2(AT_FDCWD, b.c_str(), AT_FDCWD, b2.c_str(), RENAME_EXCHANGE);
    }
  });
  int refused = 0;
  int changed = 0;
  int written = 0;
  for (int run = 0; run < runs; ++run) {
    const result r = run_limited({"c", path("d/a"), path("d/b")});
    if (read_file(path("d/a")) != data) {
      ADD_FAILURE() << "run " << run << " of " << runs << " destroyed the input: status "
                    << r.status << ", " << r.err;
      break;
    }
    // Refused as the same file, or as a name that changed under the run (nothing written):
    // both honest; anything else is a fault.
    const bool same = r.status == 1 && r.err.ends_with(" are the same file\n");
    const bool moved = r.status == 1 && r.err.ends_with(": Resource temporarily unavailable\n");
    if (r.status != 0 && !same && !moved) {
      ADD_FAILURE() << "run " << run << ": " << r.status << ", " << r.err;
      break;
    }
    ++(same ? refused : moved ? changed : written);
  }
  swapping = false;
  swapper.join();
  std::printf("%d runs: %d written, %d refused as the same file, %d as a name that changed\n", runs,
              written, refused, changed);
  EXPECT_EQ(temporaries(path("d")), std::vector<std::string>{});
}

// Whether statx tells mount ids here (Linux 5.8 on; qemu-user 7 sets the bit, not the id): without
// them mount points and an overlay's mount cannot be told, as morlen(1) says.
bool mount_ids_are_told() {
  struct statx status {};
  return statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &status) == 0 &&
         (status.stx_mask & STATX_MNT_ID) != 0 && status.stx_mnt_id != 0;
}

// An overlay's file and the file under it in a layer have the same inode number on two devices:
// one file, in either direction, through a temporary file (as root) or in place (a 555 directory,
// without the power over permission bits). Another file of the layer is still written.
TEST_F(CliStorage, OverlayFileAndItsLayerAreTheSameFile) {
  if (!mount_ids_are_told()) {
    GTEST_SKIP() << "statx gives no mount ids here: mount points and overlays cannot be told";
  }
  const std::string data = random_bytes(300000, 52);
  for (const char* part : {"lower/d", "upper/d", "work", "merged"}) {
    fs::create_directories(path(part));
  }
  write_file(path("upper/d/f"), data);
  write_file(path("lower/d/g"), data);
  const std::string stream = stream_of(data);
  in_namespace([&](std::string& skip) {
    const std::string options =
        "lowerdir=" + path("lower") + ",upperdir=" + path("upper") + ",workdir=" + path("work");
    if (mount("overlay", path("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
      skip = std::string("no overlay here: ") + std::strerror(errno);
      return std::string();
    }
    std::string failures;
    for (const bool locked : {false, true}) {
      const std::string how = locked ? " (in place)\n" : " (temporary file)\n";
      chmod(path("upper/d").c_str(), locked ? 0555 : 0755);
      for (const auto& [first, second, kept] :
           {std::tuple{"merged/d/f", "upper/d/f", "upper/d/f"},
            std::tuple{"upper/d/f", "merged/d/f", "upper/d/f"},
            std::tuple{"merged/d/g", "lower/d/g", "lower/d/g"}}) {
        const std::string found = refused_as_same(path(first), path(second), path(kept), data);
        failures += found.empty() ? "" : found + how;
      }
      if (!locked) {
        write_file(path("upper/d/h"), "another file of the layer");
        const result r = run_limited({"c", path("merged/d/f"), path("upper/d/h")});
        if (r.status != 0 || read_file(path("upper/d/h")) != stream) {
          failures += "another file of the layer was not written: " + r.err;
        }
      }
    }
    chmod(path("upper/d").c_str(), 0755);
    umount(path("merged").c_str());
    return failures;
  });
}

// A loop device over a file, and two over one file: each pair is one file, under nodes of the
// test's own (never /dev's).
TEST_F(CliStorage, LoopDevicesAndTheirBackingFileAreTheSameFile) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for loop devices (losetup)";
  }
  const std::string image = random_bytes(1 << 20, 54);
  write_file(path("image"), image);
  std::vector<std::string> devices;
  struct on_exit {
    std::function<void()> run;
    ~on_exit() { run(); }
  } const detached{[&] {
    for (const std::string& device : devices) {
      shell("losetup -d " + device);
    }
  }};
  for (int i = 0; i < 2; ++i) {
    const result attached = shell("losetup -f --show image > device");
    std::string device = read_file(path("device"));
    if (attached.status != 0 || device.empty()) {
      GTEST_SKIP() << "no loop device here: " << attached.err;
    }
    device.pop_back();
    devices.push_back(device);
    struct stat node {};
    ASSERT_EQ(stat(device.c_str(), &node), 0);
    const std::string own = path(("loop" + std::to_string(i)).c_str());
    if (mknod(own.c_str(), S_IFBLK | 0600, node.st_rdev) != 0) {
      GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
  }
  in_namespace([&](std::string&) {
    return refused_as_same(path("image"), path("loop0"), path("image"), image) +
           refused_as_same(path("loop0"), path("image"), path("image"), image) +
           refused_as_same(path("loop0"), path("loop1"), path("image"), image);
  });
}

// A bind-mounted file cannot be renamed over (EBUSY), nor can a file in a read-only directory
// be replaced: both are told before the pass and written in place, as `>` writes them.
TEST_F(CliStorage, BindMountedFileIsWrittenInPlace) {
  if (!mount_ids_are_told()) {
    GTEST_SKIP() << "statx gives no mount ids here: mount points and overlays cannot be told";
  }
  const std::string data = random_bytes(200000, 55);
  const std::string stream = stream_of(data);
  write_file(path("data"), data);
  fs::create_directory(path("readonly"));
  write_file(path("readonly/f"), "under the mount");
  write_file(path("f"), "under the mount");
  write_file(path("source"), std::string(300000, 'x'));  // longer than the stream
  in_namespace([&](std::string& skip) {
    std::string failures;
    const std::string readonly = path("readonly");
    if (mount(path("source").c_str(), path("f").c_str(), "none", MS_BIND, nullptr) != 0 ||
        mount(readonly.c_str(), readonly.c_str(), "none", MS_BIND, nullptr) != 0 ||
        mount("none", readonly.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
        mount(path("source").c_str(), path("readonly/f").c_str(), "none", MS_BIND, nullptr) != 0) {
      skip = std::string("cannot bind-mount here: ") + std::strerror(errno);
      return failures;
    }
    for (const char* name : {"f", "readonly/f"}) {
      write_file(path("source"), std::string(300000, 'x'));
      const result r = run_limited({"c", path("data"), path(name)});
      if (r.status != 0 || read_file(path("source")) != stream) {
        failures += std::string(name) + ": status " + std::to_string(r.status) + ", " + r.err +
                    ", " + std::to_string(read_file(path("source")).size()) + " bytes\n";
      }
      if (!temporaries(fs::path(path(name)).parent_path()).empty()) {
        failures += std::string(name) + ": a temporary file was left\n";
      }
    }
    umount(path("readonly/f").c_str());
    umount(readonly.c_str());
    umount(path("f").c_str());
    return failures;
  });
}

// An append-only directory takes new files but no rename over its entries, nor a removal; an
// immutable one takes neither. An existing file there is written in place; a new name in an
// append-only directory is refused before anything is made (a file made there could never be
// removed again).
TEST_F(CliStorage, AppendOnlyAndImmutableDirectoriesAreWrittenInPlace) {
  const std::string data = random_bytes(200000, 56);
  const std::string stream = stream_of(data);
  write_file(path("data"), data);
  in_namespace([&](std::string& skip) {
    std::string failures;
    for (const char* attribute : {"+a", "+i"}) {
      fs::create_directory(path("d"));
      write_file(path("d/out"), std::string(300000, 'x'));  // longer than the stream
      if (shell(std::string("chattr ") + attribute + " d").status != 0) {
        skip = "chattr refused here (needs root and a file system with the attribute)";
        shell("rm -rf d");
        return failures;
      }
      const std::string name = attribute;
      const result r = run_limited({"c", path("data"), path("d/out")});
      if (r.status != 0 || read_file(path("d/out")) != stream) {
        failures += name + " existing: status " + std::to_string(r.status) + ", " + r.err + "\n";
      }
      const result fresh = run_limited({"c", path("data"), path("d/new")});
      if (fresh.status != 1 || fresh.err != path("d/new") + ": Operation not permitted\n") {
        failures += name + " new: status " + std::to_string(fresh.status) + ", " + fresh.err + "\n";
      }
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(path("d"))) {
        names.push_back(entry.path().filename().string());
      }
      if (names != std::vector<std::string>{"out"}) {
        failures += name + ": the directory holds " + std::to_string(names.size()) + " entries\n";
      }
      shell(std::string("chattr -a -i d; rm -rf d"));
    }
    // An append-only file in a plain directory: neither renamed over nor cut, refused before
    // the pass.
    write_file(path("appended"), "kept");
    shell("chattr +a appended");
    // From a pipe that stays open: told after the pass, the run would wait for its end.
    const result r = shell("timeout 10 \"$MORLEN\" c /dev/stdin appended < <(sleep 30)");
    if (r.status != 1 || r.err != "appended: Operation not permitted\n" ||
        read_file(path("appended")) != "kept" || !temporaries(dir).empty()) {
      failures += "+a file: status " + std::to_string(r.status) + ", " + r.err + "\n";
    }
    shell("chattr -a appended");
    return failures;
  });
}

constexpr uint32_t USER_OWNER = 1, USER = 2, GROUP_OWNER = 4, MASK = 0x10, OTHERS = 0x20;

// Access control lists as the kernel hands them over (system.posix_acl_*): version 2, then
// (tag, permissions, id) entries.
std::string access_list(const std::vector<std::array<uint32_t, 3>>& entries) {
  std::string list{2, 0, 0, 0};
  for (const auto& [tag, permissions, id] : entries) {
    for (const uint32_t value : {tag, permissions}) {
      list += static_cast<char>(value & 0xFF);
      list += static_cast<char>(value >> 8);
    }
    for (int shift = 0; shift < 32; shift += 8) {
      list += static_cast<char>((id >> shift) & 0xFF);
    }
  }
  return list;
}

// rw- for the owner and for nobody (a named entry), r-- for the group, the mask rw-.
std::string list_with_a_named_user() {
  return access_list({{USER_OWNER, 6, 0xFFFFFFFF},
                      {USER, 6, 65534},
                      {GROUP_OWNER, 4, 0xFFFFFFFF},
                      {MASK, 6, 0xFFFFFFFF},
                      {OTHERS, 0, 0xFFFFFFFF}});
}

std::string attribute_of(const std::string& name, const char* attribute) {
  char bytes[1024];
  const ssize_t size = getxattr(name.c_str(), attribute, bytes, sizeof bytes);
  return size < 0 ? std::string("none: ") + std::strerror(errno)
                  : std::string(bytes, static_cast<size_t>(size));
}

mode_t mode_of(const std::string& name) {
  struct stat status {};
  return stat(name.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A replaced file keeps its list exactly (named entries and mask); from a regular input the
// output takes the input's; a new file from a pipe gets what open(O_CREAT, 0666) gives in its
// directory; a file without a list in a directory with a default one stays without.
TEST_F(CliStorage, AccessControlListsAreKeptOrInherited) {
  const std::string named = list_with_a_named_user();
  write_file(path("data"), random_bytes(10000, 57));
  write_file(path("probe"), "");
  if (setxattr(path("probe").c_str(), "system.posix_acl_access", named.data(), named.size(), 0) !=
      0) {
    GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
  }
  const std::string expected = attribute_of(path("probe"), "system.posix_acl_access");
  const mode_t expected_mode = mode_of(path("probe"));

  // The replaced file's, from a pipe.
  write_file(path("out"), "older");
  ASSERT_EQ(setxattr(path("out").c_str(), "system.posix_acl_access", named.data(), named.size(), 0),
            0);
  result r = shell("umask 022; cat data | \"$MORLEN\" c /dev/stdin out > /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(attribute_of(path("out"), "system.posix_acl_access"), expected) << "replaced";
  EXPECT_EQ(mode_of(path("out")), expected_mode) << "replaced";
  fs::remove(path("out"));

  // The input's.
  ASSERT_EQ(
      setxattr(path("data").c_str(), "system.posix_acl_access", named.data(), named.size(), 0), 0);
  r = run({"c", path("data"), path("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(attribute_of(path("out"), "system.posix_acl_access"), expected) << "from the input";
  EXPECT_EQ(mode_of(path("out")), expected_mode) << "from the input";
  fs::remove(path("out"));

  // A directory's default list: the new file gets what the kernel's own create gives (which
  // takes the execute bits away).
  const std::string inherited = access_list({{USER_OWNER, 7, 0xFFFFFFFF},
                                             {USER, 7, 65534},
                                             {GROUP_OWNER, 5, 0xFFFFFFFF},
                                             {MASK, 7, 0xFFFFFFFF},
                                             {OTHERS, 5, 0xFFFFFFFF}});
  fs::create_directory(path("d"));
  ASSERT_EQ(setxattr(path("d").c_str(), "system.posix_acl_default", inherited.data(),
                     inherited.size(), 0),
            0);
  const int made = open(path("d/kernel").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(made, 0);
  close(made);
  r = shell("umask 077; cat data | \"$MORLEN\" c /dev/stdin d/out > /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(attribute_of(path("d/out"), "system.posix_acl_access"),
            attribute_of(path("d/kernel"), "system.posix_acl_access"))
      << "new in a directory with a default list";
  EXPECT_EQ(mode_of(path("d/out")), mode_of(path("d/kernel")));

  // A file there without a list, replaced from a pipe: still none, its own mode.
  write_file(path("d/plain"), "older");
  ASSERT_EQ(removexattr(path("d/plain").c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(chmod(path("d/plain").c_str(), 0640), 0);
  r = shell("cat data | \"$MORLEN\" c /dev/stdin d/plain > /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(attribute_of(path("d/plain"), "system.posix_acl_access"),
            std::string("none: ") + std::strerror(ENODATA));
  EXPECT_EQ(mode_of(path("d/plain")), 0640u);
}

// Where the output's file system keeps no lists (a ramfs), the input's list cannot go
// with it: the group bits, which are the list's mask, are cut to what the owning group may, so
// that no one gains access.
TEST_F(CliStorage, AccessListWithoutListsOnTheOutputsFileSystemWidensNothing) {
  const std::string named = list_with_a_named_user();
  write_file(path("data"), random_bytes(10000, 58));
  if (setxattr(path("data").c_str(), "system.posix_acl_access", named.data(), named.size(), 0) !=
      0) {
    GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
  }
  ASSERT_EQ(mode_of(path("data")), 0660u);
  fs::create_directory(path("plain"));
  in_namespace([&](std::string& skip) {
    if (mount("ramfs", path("plain").c_str(), "ramfs", 0, nullptr) != 0) {
      skip = std::string("cannot mount a ramfs here: ") + std::strerror(errno);
      return std::string();
    }
    const result r = run_limited({"c", path("data"), path("plain/out")});
    const mode_t mode = mode_of(path("plain/out"));
    umount(path("plain").c_str());
    return r.status == 0 && mode == 0640 ? std::string()
                                         : "status " + std::to_string(r.status) + ", " + r.err +
                                               ", mode " + std::to_string(mode);
  });
}

// With no /dev/null (a minimal container), closed standard descriptors still get a stand-in that
// refuses reads and writes: the run goes on and says what it could not write.
TEST_F(CliStorage, ClosedStandardDescriptorsWithoutDevNull) {
  write_file(path("small"), "abc");
  const std::string stream = stream_of("abc");
  in_namespace([&](std::string&) {
    std::string failures;
    const result r = shell("\"$MORLEN\" c small out >&-");
    if (r.status != 1 || r.err != "morlen: standard output: Bad file descriptor\n" ||
        read_file(path("out")) != stream) {
      failures += "standard output closed: status " + std::to_string(r.status) + ", " + r.err;
    }
    const result in = shell("\"$MORLEN\" c /dev/stdin out2 <&-");
    if (in.status != 1 || in.err != "/dev/stdin: Bad file descriptor\n") {
      failures += "standard input closed: status " + std::to_string(in.status) + ", " + in.err;
    }
    return failures;
  });
}

// What the output's open refuses at once, before a byte is read: a descriptor name for the wrong
// direction (standard output as the input, while the output is a FIFO without a reader, whose
// open would wait), and a name that ends in a slash, of a directory or of nothing.
TEST_F(CliStorage, OpensThatFailAtOnce) {
  write_file(path("small"), "abc");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("a_directory"));
  in_namespace([&](std::string&) {
    const struct {
      std::vector<std::string> args;
      std::string err;
    } cases[] = {
        {{"c", "/dev/stdout", path("fifo")}, "/dev/stdout: Bad file descriptor\n"},
        {{"c", path("small"), path("a_directory") + "/"},
         path("a_directory/") + ": Is a directory\n"},
        {{"c", path("small"), path("missing") + "/"}, path("missing/") + ": Is a directory\n"},
    };
    std::string failures;
    for (const auto& c : cases) {
      const result r = run_limited(c.args);
      if (r.status != 1 || r.err != c.err || !r.out.empty()) {
        failures += c.args[1] + " " + c.args[2] + ": status " + std::to_string(r.status) + ", " +
                    r.err + "\n";
      }
    }
    if (!temporaries(path("a_directory")).empty() || fs::exists(path("missing"))) {
      failures += "a file was made\n";
    }
    return failures;
  });
}

// One character device as input and output is no conflict (a terminal is both): the run reads
// and writes it. A node of the null device, made here.
TEST_F(CliStorage, OneCharacterDeviceAsInputAndOutput) {
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  if (geteuid() != 0 || mknod(path("null").c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  in_namespace([&](std::string&) {
    const result r = run_limited({"c", path("null"), path("null")});
    return r.status == 0 && std::regex_match(r.out, std::regex(cli_support::result_line_pattern(
                                                        path("null"), 0, path("null"), 1)))
               ? std::string()
               : "status " + std::to_string(r.status) + ", " + r.out + r.err;
  });
}

// `morlen c in out > out`: standard output is the file that the run replaces, so the result line
// goes to standard error and the file holds the stream alone.
TEST_F(CliStorage, ResultLineAvoidsTheFileThatStandardOutputWrites) {
  write_file(path("small"), "a small file");
  const std::string stream = stream_of("a small file");
  const result r = shell("\"$MORLEN\" c small out > out");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(cli_support::result_line_pattern("small", 12, "out", stream.size()))))
      << r.err;
  EXPECT_TRUE(read_file(path("out")) == stream) << read_file(path("out")).size();
}

}  // namespace
