// SPDX-License-Identifier: MIT
// What the kernel tells about where a file's data lives and what may be done with its name, once
// names are resolved (platform_posix.cpp resolves them):
//
// - Storage: an overlay's file reports the overlay's device and the inode number of the file in
//   the layer that holds it; the layers are named in the overlay's line of /proc/self/mountinfo
//   (lowerdir, upperdir, datadir). A loop device names its backing file's device and inode
//   (LOOP_GET_STATUS64). What cannot be told: layers whose names do not resolve in this mount
//   namespace (mounted elsewhere, moved or covered since), an overlay over an overlay, the
//   partitions of a loop device and anything stacked on one (device mapper, md), and files
//   shared by other means (reflinks, NFS exports of the same disk).
// - Names: a mount point (a bind-mounted file) cannot be renamed over (EBUSY), nor can anything
//   in an append-only or immutable directory (EPERM); statx tells both without opening anything.
// - Access control lists: the system.posix_acl_access attribute, copied as the kernel stores it;
//   a new file's list is computed from the directory's system.posix_acl_default as the kernel
//   computes it for open(O_CREAT, 0666). Attributes of files held only by an O_PATH descriptor
//   are reached through /proc/self/fd; without /proc they are left as the kernel made them.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.hpp"

namespace morlen::platform {

namespace {

constexpr long OVERLAY_MAGIC = 0x794c7630;
constexpr unsigned LOOP_MAJOR_NUMBER = 7;
constexpr char ACCESS_LIST[] = "system.posix_acl_access";
constexpr char DEFAULT_LIST[] = "system.posix_acl_default";

std::string descriptor_path(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

bool read_whole(const char* name, std::string& text) {
  const int descriptor = open(name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  char chunk[8192];
  ssize_t got = 0;
  while ((got = read(descriptor, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) {
      text.append(chunk, static_cast<size_t>(got));
    }
  }
  close(descriptor);
  return got == 0;
}

// mountinfo's escapes (\ooo) undone.
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](size_t at) {
      return at < text.size() && text[at] >= '0' && text[at] <= '7';
    };
    if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The directories named as layers in the super options of an overlay's mountinfo line.
std::vector<std::string> overlay_layers(const std::string& options) {
  std::vector<std::string> layers;
  size_t start = 0;
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string::npos) {
      end = options.size();
    }
    const std::string option = options.substr(start, end - start);
    start = end + 1;
    const size_t equals = option.find('=');
    const std::string key = option.substr(0, equals);
    if (equals == std::string::npos ||
        (key != "lowerdir" && key != "upperdir" && key != "lowerdir+" && key != "datadir+")) {
      continue;
    }
    // Lower layers are separated by ':' (data layers by "::"); a colon in a name is escaped.
    const std::string value = option.substr(equals + 1);
    size_t from = 0;
    while (from <= value.size()) {
      size_t colon = value.find(':', from);
      while (colon != std::string::npos && colon > 0 && value[colon - 1] == '\\') {
        colon = value.find(':', colon + 1);
      }
      const size_t to = colon == std::string::npos ? value.size() : colon;
      std::string layer = value.substr(from, to - from);
      for (size_t at = layer.find("\\:"); at != std::string::npos; at = layer.find("\\:", at)) {
        layer.erase(at, 1);
      }
      if (!layer.empty()) {
        layers.push_back(unescaped(layer));
      }
      from = to + 1;
    }
  }
  return layers;
}

// The super options of the mount with this id, from /proc/self/mountinfo.
bool mount_options(uint64_t mount_id, std::string& options) {
  std::string table;
  if (!read_whole("/proc/self/mountinfo", table)) {
    return false;
  }
  const std::string id = std::to_string(mount_id) + " ";
  for (size_t line = 0; line < table.size();) {
    size_t end = table.find('\n', line);
    if (end == std::string::npos) {
      end = table.size();
    }
    const std::string text = table.substr(line, end - line);
    line = end + 1;
    const size_t separator = text.find(" - ");
    if (text.compare(0, id.size(), id) != 0 || separator == std::string::npos) {
      continue;
    }
    // " - TYPE SOURCE OPTIONS"
    const size_t type_end = text.find(' ', separator + 3);
    const size_t source_end =
        type_end == std::string::npos ? type_end : text.find(' ', type_end + 1);
    if (source_end == std::string::npos) {
      return false;
    }
    options = text.substr(source_end + 1);
    return true;
  }
  return false;
}

// What statx tells of a file: its mount id (0 where the kernel gives none) and which of the
// append-only and immutable attributes it has. False if the call fails.
struct mount_and_attributes {
  uint64_t mount_id = 0;
  bool locked = false;  // append-only or immutable
};

bool statx_of(int directory, const char* name, int flags, mount_and_attributes& what) {
  struct statx status {};
  if (statx(directory, name, flags, STATX_MNT_ID, &status) != 0) {
    return false;
  }
  what.mount_id = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0;
  what.locked = (status.stx_attributes & status.stx_attributes_mask &
                 (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
  return true;
}

// The files whose data a descriptor's file is: itself, for an overlay's file each file of that
// inode number in its layers, for a loop device its backing file.
std::vector<file_identity> storage_of(int descriptor) {
  std::vector<file_identity> files;
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    return files;
  }
  file_identity own;
  identity_of(descriptor, own);
  files.push_back(own);
  if (S_ISBLK(status.st_mode) && major(status.st_rdev) == LOOP_MAJOR_NUMBER) {
    loop_info64 loop{};
    if (ioctl(descriptor, LOOP_GET_STATUS64, &loop) == 0) {
      files.push_back({loop.lo_device, loop.lo_inode, file_kind::regular});
    }
    return files;
  }
  struct statfs system {};
  mount_and_attributes mount;
  std::string options;
  if (!S_ISREG(status.st_mode) || fstatfs(descriptor, &system) != 0 ||
      system.f_type != OVERLAY_MAGIC || !statx_of(descriptor, "", AT_EMPTY_PATH, mount) ||
      mount.mount_id == 0 || !mount_options(mount.mount_id, options)) {
    return files;
  }
  // With layers on several file systems (xino), the top bits of the inode number say which.
  const uint64_t inode = static_cast<uint64_t>(status.st_ino);
  constexpr uint64_t LAYER_BITS_CLEARED = (uint64_t{1} << 56) - 1;
  for (const std::string& layer : overlay_layers(options)) {
    struct stat layer_status {};
    if (stat(layer.c_str(), &layer_status) == 0) {
      const auto device = static_cast<uint64_t>(layer_status.st_dev);
      files.push_back({device, inode, file_kind::regular});
      files.push_back({device, inode & LAYER_BITS_CLEARED, file_kind::regular});
    }
  }
  return files;
}

// An access control list as the kernel hands it over: a version, then entries of tag,
// permissions and id, little-endian.
constexpr size_t LIST_HEADER = 4;
constexpr size_t LIST_ENTRY = 8;
constexpr uint16_t USER_OWNER = 0x01;
constexpr uint16_t GROUP_OWNER = 0x04;
constexpr uint16_t MASK = 0x10;
constexpr uint16_t OTHERS = 0x20;

uint16_t get16(const std::string& list, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(list[at]) |
                               (static_cast<unsigned char>(list[at + 1]) << 8));
}

void put16(std::string& list, size_t at, uint16_t value) {
  list[at] = static_cast<char>(value & 0xFF);
  list[at + 1] = static_cast<char>(value >> 8);
}

bool well_formed(const std::string& list) {
  return list.size() >= LIST_HEADER && (list.size() - LIST_HEADER) % LIST_ENTRY == 0;
}

// A list as `read` (a getxattr call) gives it; false with errno ENODATA when the file has none.
template <typename Read>
bool read_list(Read read, std::string& list) {
  list.assign(65536, '\0');  // XATTR_SIZE_MAX: the largest attribute the kernel keeps
  const ssize_t size = read(list.data(), list.size());
  list.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return size >= 0;
}

// What the kernel makes of a directory's default list for a file created with `mode`: the owner,
// the mask (or the owning group where there is no mask) and others limited by the mode's bits.
std::string created_list(std::string list, mode_t mode) {
  size_t group_owner = 0;
  size_t mask = 0;
  for (size_t at = LIST_HEADER; at + LIST_ENTRY <= list.size(); at += LIST_ENTRY) {
    const uint16_t tag = get16(list, at);
    const uint16_t permissions = get16(list, at + 2);
    if (tag == USER_OWNER) {
      put16(list, at + 2, permissions & ((mode >> 6) & 7));
    } else if (tag == OTHERS) {
      put16(list, at + 2, permissions & (mode & 7));
    } else if (tag == GROUP_OWNER) {
      group_owner = at;
    } else if (tag == MASK) {
      mask = at;
    }
  }
  const size_t limited = mask != 0 ? mask : group_owner;
  if (limited != 0) {
    put16(list, limited + 2, get16(list, limited + 2) & ((mode >> 3) & 7));
  }
  return list;
}

// Where a list cannot be set (a file system without them): the mode's group bits cut to what the
// owning group may, which the mask only bounds, so that nothing is widened.
void narrow_group_bits(int to, const std::string& list) {
  uint16_t group_owner = 7;
  uint16_t mask = 7;
  for (size_t at = LIST_HEADER; at + LIST_ENTRY <= list.size(); at += LIST_ENTRY) {
    const uint16_t tag = get16(list, at);
    if (tag == GROUP_OWNER) {
      group_owner = get16(list, at + 2);
    } else if (tag == MASK) {
      mask = get16(list, at + 2);
    }
  }
  struct stat status {};
  if (fstat(to, &status) == 0) {
    fchmod(to, (status.st_mode & 07707) | static_cast<mode_t>((group_owner & mask & 7) << 3));
  }
}

void set_list(int to, const std::string& list) {
  if (!well_formed(list) || fsetxattr(to, ACCESS_LIST, list.data(), list.size(), 0) != 0) {
    narrow_group_bits(to, list);
  }
}

}  // namespace

bool same_storage(int first, int second) {
  const std::vector<file_identity> a = storage_of(first);
  const std::vector<file_identity> b = storage_of(second);
  // Both files' own identities are left out: which kinds of file are the same when equal is the
  // caller's to say (one terminal as input and output is no conflict).
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = i == 0 ? 1 : 0; j < b.size(); ++j) {
      if (same_file(a[i], b[j])) {
        return true;
      }
    }
  }
  return false;
}

int look_at(const resolved_name& resolved) {
  if (resolved.descriptor >= 0) {
    return fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
  }
  return openat(resolved.directory, resolved.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int replacement_refused(const resolved_name& target) {
  mount_and_attributes directory;
  if (!statx_of(target.directory, "", AT_EMPTY_PATH, directory)) {
    return 0;  // nothing known: the rename tells
  }
  if (directory.locked) {
    return EPERM;
  }
  mount_and_attributes file;
  if (target.identity.kind == file_kind::missing ||
      !statx_of(target.directory, target.leaf.c_str(), AT_SYMLINK_NOFOLLOW, file)) {
    return 0;
  }
  if (file.mount_id != directory.mount_id) {
    return EBUSY;
  }
  // An append-only or immutable file can be neither renamed over nor cut.
  return file.locked ? EPERM : 0;
}

bool flush_to_disk(int descriptor) {
  return fsync(descriptor) == 0;
}

void give_access_list(int to, int input_descriptor, const file_attributes& input,
                      const resolved_name& target) {
  std::string list;
  const bool from_file = input.regular || target.attributes.regular;
  bool found = false;
  if (input.regular) {
    found =
        read_list([&](char* into,
                      size_t size) { return fgetxattr(input_descriptor, ACCESS_LIST, into, size); },
                  list);
  } else if (target.attributes.regular) {
    const std::string name = descriptor_path(target.directory) + "/" + target.leaf;
    found = read_list(
        [&](char* into, size_t size) { return lgetxattr(name.c_str(), ACCESS_LIST, into, size); },
        list);
  } else {
    // A new name: the list that the directory's default gives, as for open(O_CREAT, 0666); the
    // temporary file was made with 0600, which cut it further.
    const std::string name = descriptor_path(target.directory);
    if (read_list([&](char* into,
                      size_t size) { return getxattr(name.c_str(), DEFAULT_LIST, into, size); },
                  list) &&
        well_formed(list)) {
      set_list(to, created_list(list, 0666));
    }
    return;
  }
  if (found) {
    set_list(to, list);
  } else if (from_file && errno == ENODATA) {
    fremovexattr(to, ACCESS_LIST);  // none there: none inherited from a default list here either
  }
}

}  // namespace morlen::platform
