// SPDX-License-Identifier: MIT
// A model of names: random trees of directories, files, hard links, FIFOs and links (relative,
// absolute, dangling, looping, through /proc), random input and output names, and the kernel's
// own open as the model. Each case builds its tree, asks the kernel what open(output,
// O_WRONLY | O_CREAT) reaches there (in a throwaway copy: the open may create the file), builds
// it again, runs the command, and checks that the tree differs only in that file (or in nothing,
// with a message and status 1, where the kernel's open fails or input and output are one file),
// that nothing else changed and no temporary file is left. A quarter of the cases race: a
// second process keeps exchanging two entries of the output's way while the command runs, and
// the result must be the model's for one of the two layouts.
//
// MORLEN_NAME_CASES sets the number of cases (default 2000), MORLEN_NAME_SEED the seed (default:
// from the clock, printed), MORLEN_NAME_CASE one case alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "reference_coder.hpp"

namespace {

namespace fs = std::filesystem;
using cli_support::read_file;
using cli_support::write_file;

// One entry of a tree, as it is made: `kind` f file, d directory, l link, h hard link, p FIFO.
struct entry {
  char kind;
  std::string path;  // below the tree's root
  std::string text;  // a file's contents, a link's text, a hard link's first name
};

// The tree of a case; `root` is absolute, `holder` the process holding descriptor 3 on the file
// `held`, `locked` directories made 0555 once filled.
struct tree {
  std::string root;
  std::vector<entry> entries;
  std::string held;
  std::vector<std::string> locked;
};

using random_engine = std::mt19937_64;

size_t pick(random_engine& random, size_t count) {
  return std::uniform_int_distribution<size_t>(0, count - 1)(random);
}

bool chance(random_engine& random, int percent) {
  return static_cast<int>(pick(random, 100)) < percent;
}

// A random tree below `root`: link texts name what is there, what is not, and /proc.
tree random_tree(random_engine& random, const std::string& root) {
  tree t;
  t.root = root;
  std::vector<std::string> directories{""};
  std::vector<std::string> files;
  // `prefix` and `number` in `directory`.
  const auto below = [](const std::string& directory, char prefix, size_t number) {
    std::string name = directory;
    if (!name.empty()) {
      name += '/';
    }
    name += prefix;
    name += std::to_string(number);
    return name;
  };
  const size_t directory_count = 1 + pick(random, 4);
  for (size_t i = 0; i < directory_count; ++i) {
    const std::string made = below(directories[pick(random, directories.size())], 'd', i);
    t.entries.push_back({'d', made, ""});
    directories.push_back(made);
  }
  for (const std::string& directory : directories) {
    const size_t count = 1 + pick(random, 3);
    for (size_t i = 0; i < count; ++i) {
      const std::string made = below(directory, 'f', i);
      t.entries.push_back({'f', made, std::string(pick(random, 300), 'x') + made});
      files.push_back(made);
    }
  }
  t.held = files[pick(random, files.size())];
  // Names a link's text may use, relative to the link's directory or absolute.
  const auto any_name = [&](const std::string& from) -> std::string {
    const std::string& to = chance(random, 50) ? files[pick(random, files.size())]
                                               : directories[pick(random, directories.size())];
    std::string up;
    for (const char c : from) {
      up += c == '/' ? "../" : "";
    }
    if (!from.empty()) {
      up += "../";
    }
    switch (pick(random, 9)) {
      case 0:
        return t.root + "/" + to;
      case 1:
        return to.empty() ? std::string(".") : up + to;
      case 2:
        return "missing";
      case 3:
        return up + (to.empty() ? std::string("new") : to + "/new");
      case 4:
        return "/proc/self/cwd/" + to;
      case 5:
        return "/proc/self/root" + t.root + "/" + to;
      case 6:
        return chance(random, 50) ? "/proc/self/fd/1" : "/proc/self/fd/7";
      case 7:
        return "/proc/HOLDER/fd/3";
      default:
        return "l0";  // in its own directory: a loop, or a chain
    }
  };
  for (const std::string& directory : directories) {
    const size_t count = pick(random, 4);
    for (size_t i = 0; i < count; ++i) {
      const std::string made = below(directory, 'l', i);
      t.entries.push_back({'l', made, any_name(directory)});
    }
    if (chance(random, 30)) {
      t.entries.push_back({'h', below(directory, 'h', 0), files[pick(random, files.size())]});
    }
    if (chance(random, 20)) {
      t.entries.push_back({'p', below(directory, 'p', 0), ""});
    }
    if (!directory.empty() && chance(random, 10)) {
      t.locked.push_back(directory);
    }
  }
  return t;
}

// Makes the tree on disk and starts its holder; returns the holder's process.
pid_t make_tree(const tree& t) {
  fs::create_directories(t.root);
  // The holder opens its file once the tree is made, and says so.
  int go[2];
  int ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) {
    return -1;
  }
  const pid_t holder = fork();
  if (holder == 0) {
    char byte = 0;
    (void)!read(go[0], &byte, 1);
    const int held = open((t.root + "/" + t.held).c_str(), O_RDWR);
    if (held >= 0 && held != 3) {
      dup2(held, 3);
    }
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  close(go[0]);
  close(ready[1]);
  for (const entry& e : t.entries) {
    const std::string at = t.root + "/" + e.path;
    switch (e.kind) {
      case 'd':
        mkdir(at.c_str(), 0755);
        break;
      case 'f':
        write_file(at, e.text);
        break;
      case 'l': {
        std::string text = e.text;
        if (const size_t mark = text.find("HOLDER"); mark != std::string::npos) {
          text.replace(mark, 6, std::to_string(holder));
        }
        (void)!symlink(text.c_str(), at.c_str());
        break;
      }
      case 'h':
        (void)!link((t.root + "/" + e.text).c_str(), at.c_str());
        break;
      default:
        mkfifo(at.c_str(), 0644);
    }
  }
  char byte = 0;
  (void)!write(go[1], &byte, 1);
  (void)!read(ready[0], &byte, 1);
  close(go[1]);
  close(ready[0]);
  for (const std::string& directory : t.locked) {
    chmod((t.root + "/" + directory).c_str(), 0555);
  }
  return holder;
}

void remove_tree(const tree& t, pid_t holder) {
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  for (const std::string& directory : t.locked) {
    chmod((t.root + "/" + directory).c_str(), 0755);
  }
  // All of the test's directory but the standard files: a name may lead out of the tree.
  for (const auto& item : fs::directory_iterator(fs::path(t.root).parent_path())) {
    const std::string name = item.path().filename().string();
    if (name != "stdout" && name != "stderr") {
      fs::remove_all(item.path());
    }
  }
}

// What is in the tree: for each name, its kind and contents or text, and its inode.
struct seen {
  std::string what;
  ino_t inode = 0;
  bool operator==(const seen&) const = default;
};

std::map<std::string, seen> look(const std::string& root) {
  std::map<std::string, seen> found;
  for (const auto& item : fs::recursive_directory_iterator(fs::path(root).parent_path())) {
    const std::string name = item.path().filename().string();
    if (item.path().parent_path() == fs::path(root).parent_path() &&
        (name == "stdout" || name == "stderr")) {
      continue;
    }
    struct stat status {};
    lstat(item.path().c_str(), &status);
    std::string what;
    if (S_ISREG(status.st_mode)) {
      what = "file " + read_file(item.path());
    } else if (S_ISLNK(status.st_mode)) {
      what = "link " + fs::read_symlink(item.path()).string();
    } else {
      what = S_ISDIR(status.st_mode) ? "directory" : "fifo";
    }
    found[item.path().string()] = {what, status.st_ino};
  }
  return found;
}

// Standard input, output and error of a probe or a run, from files outside the tree.
void standard_files(const std::string& out, const std::string& err) {
  const int null = open("/dev/null", O_RDONLY);
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, 0);
  dup2(o, 1);
  dup2(e, 2);
  for (int descriptor = 3; descriptor < 64; ++descriptor) {
    close(descriptor);
  }
}

// The capabilities that override permission bits, out of this process's effective and permitted
// sets: the probe then meets the bits that the command (started without them) meets.
void drop_permission_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    return;
  }
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
    data[capability / 32].permitted &= ~(1u << (capability % 32));
  }
  syscall(SYS_capset, &header, data);
}

// What the kernel's own open does with a name: the absolute name of what it reaches (a FIFO's
// too, found without waiting for a reader), or nothing.
struct reached {
  bool opened = false;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;
  bool fifo = false;
  int error = 0;  // the open's errno when it failed
};

reached kernel_open(const std::string& root, const std::string& name, bool for_writing,
                    const std::string& out, const std::string& err) {
  int channel[2];
  if (pipe(channel) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const int report = fcntl(channel[1], F_DUPFD, 64);
    standard_files(out, err);
    drop_permission_capabilities();
    if (chdir(root.c_str()) != 0) {
      _exit(1);
    }
    const int flags = for_writing ? O_WRONLY | O_CREAT | O_NONBLOCK : O_RDONLY | O_NONBLOCK;
    int opened = open(name.c_str(), flags, 0666);
    if (opened < 0 && errno == ENXIO) {  // a FIFO without a reader: where is it?
      opened = open(name.c_str(), O_PATH);
    }
    std::string answer = "- " + std::to_string(errno);
    struct stat status {};
    if (opened >= 0 && fstat(opened, &status) == 0) {
      char text[4096] = {};
      const std::string descriptor = "/proc/self/fd/" + std::to_string(opened);
      const ssize_t length = readlink(descriptor.c_str(), text, sizeof text - 1);
      answer = std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
               (S_ISREG(status.st_mode)    ? "r"
                : S_ISFIFO(status.st_mode) ? "p"
                                           : "o") +
               " " + std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
    }
    (void)!write(report, answer.data(), answer.size());
    _exit(0);
  }
  close(channel[1]);
  std::string answer;
  char chunk[4096];
  for (ssize_t got = 0; (got = read(channel[0], chunk, sizeof chunk)) > 0;) {
    answer.append(chunk, static_cast<size_t>(got));
  }
  close(channel[0]);
  waitpid(child, nullptr, 0);
  reached r;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char kind = 0;
  int used = 0;
  if (std::sscanf(answer.c_str(), "%llu %llu %c %n", &device, &inode, &kind, &used) == 3) {
    r.opened = true;
    r.device = static_cast<dev_t>(device);
    r.inode = static_cast<ino_t>(inode);
    r.regular = kind == 'r';
    r.fifo = kind == 'p';
    r.name = answer.substr(static_cast<size_t>(used));
  } else {
    std::sscanf(answer.c_str(), "- %d", &r.error);
  }
  return r;
}

// A random name of what the tree holds, or of what it does not, relative to the root or not.
std::string random_name(random_engine& random, const tree& t) {
  const entry& e = t.entries[pick(random, t.entries.size())];
  std::string name = e.path;
  switch (pick(random, 10)) {
    case 0:
      name += "/new";
      break;
    case 1:
      name += "/";
      break;
    case 2:
      name = "./" + name;
      break;
    case 3:
      name = t.root + "//" + name;
      break;
    case 4:
      name = "/proc/self/cwd/" + name;
      break;
    case 5:
      name = e.path.substr(0, e.path.rfind('/') + 1) + "new";
      break;
    case 6:
      name += "/../" + e.path.substr(e.path.rfind('/') + 1);
      break;
    default:
      break;
  }
  return name;
}

// Names on the way of `name` whose entries a racing process may exchange: two entries of one
// directory of the tree.
std::optional<std::pair<std::string, std::string>> racing_pair(random_engine& random, const tree& t,
                                                               const std::string& output) {
  // Mostly the entry that the output's name ends in, if it names one, or one on its way.
  const entry* chosen = &t.entries[pick(random, t.entries.size())];
  std::string named = output;
  for (const std::string& prefix :
       {t.root + "//", std::string("/proc/self/cwd/"), std::string("./")}) {
    named = named.starts_with(prefix) ? named.substr(prefix.size()) : named;
  }
  for (const entry& e : t.entries) {
    if ((named == e.path || named.starts_with(e.path + "/")) && chance(random, 75)) {
      chosen = &e;
    }
  }
  const entry& first = *chosen;
  const std::string directory = first.path.substr(0, first.path.rfind('/') + 1);
  std::vector<std::string> others;
  for (const entry& e : t.entries) {
    if (e.path != first.path && e.kind != 'p' &&
        e.path.substr(0, e.path.rfind('/') + 1) == directory &&
        e.path.find('/', directory.size()) == std::string::npos) {
      others.push_back(e.path);
    }
  }
  if (first.kind == 'p' || others.empty()) {
    return std::nullopt;
  }
  return std::make_pair(first.path, others[pick(random, others.size())]);
}

// `name` with the racing pair's names exchanged, wherever one leads its way.
std::string exchanged(const std::string& name, const std::string& root,
                      const std::pair<std::string, std::string>& pair) {
  for (const auto& [from, to] : {pair, std::make_pair(pair.second, pair.first)}) {
    const std::string prefix = root + "/" + from;
    if (name == prefix || name.starts_with(prefix + "/")) {
      return root + "/" + to + name.substr(prefix.size());
    }
  }
  return name;
}

int exchange(const std::string& root, const std::pair<std::string, std::string>& pair) {
  return renameat2(AT_FDCWD, (root + "/" + pair.first).c_str(), AT_FDCWD,
                   (root + "/" + pair.second).c_str(), RENAME_EXCHANGE);
}

volatile sig_atomic_t stop_racing = 0;

// Keeps exchanging the pair until SIGTERM, then leaves it as it was.
pid_t start_racing(const std::string& root, const std::pair<std::string, std::string>& pair) {
  const pid_t racer = fork();
  if (racer == 0) {
    signal(SIGTERM, [](int) { stop_racing = 1; });
    bool odd = false;
    while (stop_racing == 0) {
      odd = exchange(root, pair) == 0 ? !odd : odd;
    }
    if (odd) {
      exchange(root, pair);
    }
    _exit(0);
  }
  return racer;
}

struct outcome {
  bool fails = true;    // status 1, a message, nothing changed
  std::string written;  // else the name that holds the stream (absolute), or the FIFO read
  std::string input;    // and the input's name (absolute)
};

// What the model says for one layout.
// What the model says when the input's name reaches `in` and the output's `out` (names in the
// layout as made), with `before` what the tree holds.
outcome model(const reached& in, const reached& out, const std::string& standard_output,
              const std::map<std::string, seen>& before) {
  const auto same_file = [&] {
    if (in.name == out.name) {
      return true;
    }
    return before.contains(in.name) && before.contains(out.name) &&
           before.at(in.name).inode == before.at(out.name).inode;
  };
  // A name of the caller's descriptor is that descriptor: standard output is no input.
  if (!in.opened || in.name == standard_output || !in.regular || !out.opened || same_file()) {
    return {};
  }
  return {false, out.name, in.name};
}

class CliNamesModel : public cli_support::Cli {};

TEST_F(CliNamesModel, CommandReachesWhatTheKernelsOpenReaches) {
  const auto number = [](const char* variable, unsigned long long otherwise) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : otherwise;
  };
  const unsigned long long seed = number(
      "MORLEN_NAME_SEED",
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) %
          1000000);
  const unsigned long long cases = number("MORLEN_NAME_CASES", 2000);
  const long long only = static_cast<long long>(number("MORLEN_NAME_CASE", ~0ull));
  std::printf(
      "names model: seed %llu, %llu cases; one again: MORLEN_NAME_SEED=%llu "
      "MORLEN_NAME_CASE=N --gtest_filter=CliNamesModel.*\n",
      seed, cases, seed);
  const std::string root = path("t");
  const std::string out = path("stdout");
  const std::string err = path("stderr");
  int failures = 0;
  int raced = 0;
  int outside_model = 0;
  int reported_changes = 0;
  int mixed_walks = 0;
  for (unsigned long long index = 0; index < cases && failures < 5; ++index) {
    if (only >= 0 && static_cast<unsigned long long>(only) != index) {
      continue;
    }
    random_engine random(seed * 1000003 + index);
    const tree t = random_tree(random, root);
    const std::string input = random_name(random, t);
    const std::string output = random_name(random, t);
    const auto pair = chance(random, 25) ? racing_pair(random, t, output) : std::nullopt;
    std::string description = "case " + std::to_string(index) + ": c " + input + " " + output;
    if (pair) {
      description += " (" + pair->first + " and " + pair->second + " exchanged meanwhile)";
    }
    for (const entry& e : t.entries) {
      description += "\n  " + std::string(1, e.kind) + " " + e.path +
                     (e.kind == 'l' || e.kind == 'h' ? " -> " + e.text : "");
    }
    // The model, for the layout as made and (racing) with the pair exchanged; each name may
    // meet either layout.
    std::vector<std::pair<reached, reached>> layouts;  // the input's, the output's
    std::vector<bool> inputs_fifo;
    for (const bool swap : {false, true}) {
      if (swap && !pair) {
        break;
      }
      const pid_t holder = make_tree(t);
      if (swap && exchange(root, *pair) != 0) {
        remove_tree(t, holder);
        break;
      }
      reached in = kernel_open(root, input, false, out, err);
      reached to = kernel_open(root, output, true, out, err);
      if (swap) {
        in.name = exchanged(in.name, root, *pair);
        to.name = exchanged(to.name, root, *pair);
      }
      inputs_fifo.push_back(in.fifo);
      layouts.emplace_back(in, to);
      remove_tree(t, holder);
    }
    if (std::any_of(inputs_fifo.begin(), inputs_fifo.end(), [](bool fifo) { return fifo; })) {
      continue;  // a FIFO as the input would wait for a writer
    }
    // The run.
    const pid_t holder = make_tree(t);
    const auto before = look(root);
    std::vector<outcome> allowed;
    for (const auto& [in, ignored] : layouts) {
      for (const auto& [unused, to] : layouts) {
        allowed.push_back(model(in, to, out, before));
      }
    }
    // A reader on every FIFO of the tree, so that no run waits, whichever it reaches.
    std::vector<int> fifo_readers;
    for (const auto& [name, was] : before) {
      if (was.what == "fifo") {
        fifo_readers.push_back(open(name.c_str(), O_RDONLY | O_NONBLOCK));
      }
    }
    const pid_t racer = pair ? start_racing(root, *pair) : -1;
    raced += pair ? 1 : 0;
    const pid_t run = fork();
    if (run == 0) {
      standard_files(out, err);
      cli_support::reset_signals();
      cli_support::drop_permission_override();
      if (chdir(root.c_str()) == 0) {
        execl(MORLEN_BINARY, MORLEN_BINARY, "c", input.c_str(), output.c_str(), nullptr);
      }
      _exit(127);
    }
    int wait_status = 0;
    const bool ended = cli_support::wait_at_most(run, 20, wait_status) == 0;
    if (racer > 0) {
      kill(racer, SIGTERM);
      waitpid(racer, nullptr, 0);
    }
    const int status = cli_support::exit_status(wait_status);
    std::string from_fifo;
    for (const int reader : fifo_readers) {
      char chunk[4096];
      for (ssize_t got = 0; reader >= 0 && (got = read(reader, chunk, sizeof chunk)) > 0;) {
        from_fifo.append(chunk, static_cast<size_t>(got));
      }
      close(reader);
    }
    const auto after = look(root);
    const std::string message = read_file(err);
    const std::string standard_output = read_file(out);
    remove_tree(t, holder);

    std::string problem = ended ? "" : "the run did not end; ";
    const bool any_fails =
        std::any_of(allowed.begin(), allowed.end(), [](const outcome& o) { return o.fails; });
    // A name that leads elsewhere when the stream is complete, to no file that could be replaced,
    // is reported, not followed.
    const bool changed_under = pair && message.ends_with(": Resource temporarily unavailable\n");
    // A file written in place (its directory takes no temporary file) is emptied first, and
    // again when the run fails.
    const auto emptied_in_place = [&] {
      for (const auto& [name, was] : before) {
        const bool changed = !after.contains(name) || !(after.at(name) == was);
        bool output = false;  // a name of the file the output's name reaches, in a locked directory
        for (const auto& [unused, to] : layouts) {
          bool locked = false;
          for (const std::string& directory : t.locked) {
            locked = locked || fs::path(to.name).parent_path() == fs::path(root) / directory;
          }
          output = output ||
                   (locked && before.contains(to.name) && before.at(to.name).inode == was.inode);
        }
        if (changed && !(output && after.contains(name) && after.at(name).what == "file ")) {
          return false;
        }
      }
      return before.size() == after.size();
    };
    // Racing, the entries may end up exchanged otherwise than the racer's count says (the
    // command's own exchange of the name comes between): then at least nothing may be lost,
    // no file's contents and no link, and a run that succeeded left its stream.
    const auto nothing_lost = [&] {
      // A walk that met both layouts on its way (a link read in one, its text walked in the
      // other) may reach one more file than either: one file's contents may give way.
      int replaced_once = 1;
      std::multiset<std::string> now;
      for (const auto& [name, seen_now] : after) {
        now.insert(seen_now.what);
      }
      for (const auto& [name, was] : before) {
        bool written = false;  // a file the stream may have replaced
        for (const outcome& o : allowed) {
          written = written || (!o.fails && before.contains(o.written) &&
                                before.at(o.written).inode == was.inode);
        }
        if (!now.contains(was.what) && !(written && status == 0) &&
            !(status == 0 && was.what.starts_with("file ") && replaced_once--)) {
          return false;
        }
      }
      // A run that succeeded left its stream under a name.
      bool stream_left = status != 0 || !standard_output.empty() || !from_fifo.empty();
      for (const outcome& o : allowed) {
        stream_left =
            stream_left || (!o.fails && before.contains(o.input) &&
                            now.contains("file " + stream_of(before.at(o.input).what.substr(5))));
      }
      for (const auto& [in, ignored] : layouts) {
        stream_left =
            stream_left || (before.contains(in.name) &&
                            now.contains("file " + stream_of(before.at(in.name).what.substr(5))));
      }
      return stream_left;
    };
    reported_changes += status == 1 && changed_under ? 1 : 0;
    // A failure says what the kernel's open said in a layout, or what the command says by
    // design: a descriptor's name (EBADF), one file as both, a directory as the input.
    const auto kernel_says = [&] {
      std::vector<std::string> endings{": Bad file descriptor\n", " are the same file\n",
                                       ": Is a directory\n"};
      if (output.ends_with('/')) {  // the kernel says EISDIR for any; the command may not
        endings.emplace_back(": Not a directory\n");
      }
      for (const auto& [in, to] : layouts) {
        for (const reached& r : {in, to}) {
          if (!r.opened) {
            endings.push_back(std::string(": ") + std::strerror(r.error) + "\n");
          }
        }
      }
      return std::any_of(endings.begin(), endings.end(),
                         [&](const std::string& ending) { return message.ends_with(ending); });
    };
    // A race on a directory part can meet the two layouts part by part, as the kernel's own walk
    // can: an error of neither layout is then counted, not failed. So can a race of a link on
    // the last component: its text is read in one layout and walked in the other. Otherwise, on
    // the last component, it is a fault.
    const auto is_link = [&](const std::string& name) {
      return before.contains(root + "/" + name) &&
             before.at(root + "/" + name).what.starts_with("link ");
    };
    const bool on_the_way =
        pair && ((!exchanged(root + "/" + pair->first + "/x", root, *pair).empty() &&
                  !std::any_of(layouts.begin(), layouts.end(),
                               [&](const auto& layout) {
                                 const std::string& to = layout.second.name;
                                 return to == root + "/" + pair->first ||
                                        to == root + "/" + pair->second;
                               })) ||
                 is_link(pair->first) || is_link(pair->second));
    const bool all_fail =
        std::all_of(allowed.begin(), allowed.end(), [](const outcome& o) { return o.fails; });
    const bool mixed_walk = status == 1 && (on_the_way || all_fail) && !message.empty() &&
                            after == before && !kernel_says();
    mixed_walks += mixed_walk ? 1 : 0;
    if (status != 0 && !mixed_walk) {
      if (status != 1 || message.empty() || !(any_fails || changed_under) ||
          !(kernel_says() || changed_under)) {
        problem =
            "status " + std::to_string(status) + ", where the kernel's open succeeds: " + message;
      } else if (after != before && !emptied_in_place() && !(pair && nothing_lost())) {
        problem = "failed (" + message + ") but changed the tree";
      }
    } else {
      bool matched = false;
      for (const outcome& o : allowed) {
        if (o.fails) {
          continue;
        }
        // Every name as it was, but the one written (and other names of its file, which a write
        // in place reaches too).
        if (!before.contains(o.input) || !before.at(o.input).what.starts_with("file ")) {
          continue;  // the input lies outside the tree
        }
        const std::string stream = stream_of(before.at(o.input).what.substr(5));
        std::string got;
        if (o.written == out) {
          got = standard_output;
        } else if (before.contains(o.written) && before.at(o.written).what == "fifo") {
          got = from_fifo;
        } else if (after.contains(o.written)) {
          got = after.at(o.written).what;
          got = got.starts_with("file ") ? got.substr(5) : "";
        }
        const ino_t written_inode = before.contains(o.written) ? before.at(o.written).inode : 0;
        bool same = got == stream;
        for (const auto& [name, was] : before) {
          if (name == o.written || !after.contains(name)) {
            same = same && after.contains(name);
            continue;
          }
          const seen& now = after.at(name);
          same =
              same && (now == was || (was.inode == written_inode && now.what == "file " + stream));
        }
        for (const auto& [name, now] : after) {
          same = same && (before.contains(name) || name == o.written);
        }
        matched = matched || same;
      }
      if (!matched && pair && nothing_lost()) {
        ++outside_model;
        matched = true;
      }
      if (!matched) {
        problem = "succeeded, but the tree is not what the kernel's open would leave";
        if (any_fails) {
          problem += " (the kernel's open fails in a layout)";
        }
      }
    }
    for (const auto& [name, now] : after) {
      // Racing, the command's exchange may leave the other entry under the temporary name
      // (nothing_lost has counted it): the stream never.
      bool displaced = pair && nothing_lost();
      for (const outcome& o : allowed) {
        displaced =
            displaced && (o.fails || !before.contains(o.input) ||
                          now.what != "file " + stream_of(before.at(o.input).what.substr(5)));
      }
      if (name.find(".morlen-") != std::string::npos && !displaced) {
        problem += "; a temporary file is left: " + name;
      }
    }
    if (!problem.empty()) {
      ++failures;
      std::string changes;
      for (const auto& [name, was] : before) {
        if (!after.contains(name) || !(after.at(name) == was)) {
          changes += "\n  " + name + ": " + was.what.substr(0, 40) + " -> " +
                     (after.contains(name) ? after.at(name).what.substr(0, 40) : "gone");
        }
      }
      for (const auto& [name, now] : after) {
        if (!before.contains(name)) {
          changes += "\n  " + name + ": new, " + now.what.substr(0, 40);
        }
      }
      for (const outcome& o : allowed) {
        changes += o.fails ? "\n  model: fails" : "\n  model: " + o.input + " into " + o.written;
      }
      for (const auto& [in, to] : layouts) {
        changes += "\n  kernel: input " + (in.opened ? in.name : std::strerror(in.error)) +
                   ", output " + (to.opened ? to.name : std::strerror(to.error));
      }
      ADD_FAILURE() << description << "\n"
                    << problem << "\nmorlen said: " << message << "changes:" << changes;
    }
  }
  std::printf(
      "names model: %llu cases, %d raced; of those %d failed as changed meanwhile, %d with an "
      "error of a walk that met both layouts, %d exchanged outside the model with nothing lost\n",
      cases, raced, reported_changes, mixed_walks, outside_model);
}

}  // namespace
