// SPDX-License-Identifier: MIT
// What a name leads to: the file that the kernel's own open would reach, whatever the name passes
// through (links in any part of it, procfs links, descriptor entries, sticky directories); the
// differences by design are that a regular file is replaced through a temporary file and that a
// link planted in a sticky world-writable directory is not followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "reference_coder.hpp"

namespace {

namespace fs = std::filesystem;
using cli_support::read_file;
using cli_support::result;
using cli_support::write_file;

class CliNames : public cli_support::Cli {
 protected:
  // The temporary files left anywhere under the test's directory.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path().filename().string().find(".morlen-") != std::string::npos) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  }

  struct named_case {
    std::string name;
    std::string script;  // run by bash in the test's directory; `in` holds the input
    int status;
    std::string err;    // a regular expression
    std::string check;  // a script that must succeed afterwards; STREAM names the stream's file
  };

  // Runs each case in a fresh copy of the test's directory's files.
  void run_cases(const std::vector<named_case>& cases, const std::string& data) {
    const std::string stream = stream_of(data);
    for (const named_case& c : cases) {
      SCOPED_TRACE(c.name);
      write_file(path("in"), data);
      write_file(path("STREAM"), stream);
      const result r = shell(c.script);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
      const result checked = shell(c.check);
      EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_symlink()) {
          fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(entry.path());
      }
    }
  }
};

// Issue 24, item 1: a link on procfs is never read as text; the kernel's own open reaches what it
// leads to, and that is written as it is (a running program: "Text file busy").
TEST_F(CliNames, ProcfsLinksLeadWhereTheKernelOpens) {
  const bool root = geteuid() == 0;
  std::vector<named_case> cases = {
      {"/proc/self/exe of the running copy",
       "cp \"$MORLEN\" mc && cp mc mc.orig && ./mc c in /proc/self/exe", 1,
       "/proc/self/exe: Text file busy\n", "cmp mc mc.orig && [ \"$(ls | wc -l)\" = 4 ]"},
      {"/proc/PID/exe of another running program",
       "cp /bin/sleep sl && cp sl sl.orig && { ./sl 20 & } && p=$! && sleep 0.1 &&"
       " { \"$MORLEN\" c in /proc/$p/exe; s=$?; kill $p; exit $s; }",
       1, "/proc/[0-9]+/exe: Text file busy\n", "cmp sl sl.orig"},
      {"/proc/PID/fd/N of a removed file, written where it is",
       "exec 5<> gone && rm gone && { sleep 20 5<&5 & } && p=$! && exec 5>&- && sleep 0.1 &&"
       " \"$MORLEN\" c in /proc/$p/fd/5 > /dev/null && cmp STREAM /proc/$p/fd/5 && kill $p",
       0, "", "! ls | grep -q deleted && [ \"$(ls | wc -l)\" = 2 ]"},
      {"/proc/PID/fd/N of another process's pipe",
       "mkfifo f && { cat f > piped & } && { sleep 20 6> f & } && p=$! && sleep 0.1 &&"
       " \"$MORLEN\" c in /proc/$p/fd/6 > /dev/null && kill $p && wait",
       0, "", "cmp STREAM piped"},
      {"/proc/PID/fd/N of a longer file with a second name: written in place, both names",
       "head -c 100000 /dev/zero > big && ln big big2 && { sleep 20 7<> big & } && p=$! &&"
       " sleep 0.1 && \"$MORLEN\" c in /proc/$p/fd/7 > /dev/null; s=$?; kill $p; exit $s",
       0, "", "cmp STREAM big && cmp STREAM big2"},
      {"/proc/self/cwd/x: a new file, through a temporary one",
       "\"$MORLEN\" c in /proc/self/cwd/x > /dev/null", 0, "", "cmp STREAM x"},
      {"/proc/thread-self/root/<directory>/x",
       "\"$MORLEN\" c in /proc/thread-self/root\"$PWD\"/x > /dev/null", 0, "", "cmp STREAM x"},
      {"/proc/PID/cwd/x of another process in another directory",
       "mkdir d && { (cd d && exec sleep 20) & } && p=$! && sleep 0.1 &&"
       " \"$MORLEN\" c in /proc/$p/cwd/x > /dev/null; s=$?; kill $p; exit $s",
       0, "", "cmp STREAM d/x && [ ! -e x ]"},
      {"a link to /proc/self/exe",
       "cp \"$MORLEN\" mc && cp mc mc.orig && ln -s /proc/self/exe l &&"
       " ./mc c in l",
       1, "l: Text file busy\n", "cmp mc mc.orig && [ -L l ]"},
      {"/proc/self/exe as the input: the program itself",
       "\"$MORLEN\" c /proc/self/exe packed > /dev/null && \"$MORLEN\" d packed back > /dev/null &&"
       // Under an emulator $MORLEN is a script, and the program running is the emulator.
       " { ! head -c 4 \"$MORLEN\" | grep -q ELF || cmp back \"$MORLEN\"; }",
       0, "", "true"},
  };
  if (root) {  // map_files needs CAP_SYS_ADMIN
    cases.push_back({"/proc/PID/map_files/... of a running program",
                     "cp /bin/sleep sl && cp sl sl.orig && { ./sl 20 & } && p=$! && sleep 0.1 &&"
                     " r=$(grep -m1 \"$PWD/sl\" /proc/$p/maps | cut -d' ' -f1) &&"
                     " { \"$MORLEN\" c in /proc/$p/map_files/$r; s=$?; kill $p; exit $s; }",
                     1, "/proc/[0-9]+/map_files/[0-9a-f-]+: Text file busy\n", "cmp sl sl.orig"});
  }
  run_cases(cases, "a small file, compressed into a stream and written somewhere\n");
}

// Item 2: an entry of the descriptor directory in a directory part is the caller's descriptor of
// a directory, never one of morlen's own (its descriptor of the input's directory is 3 here).
TEST_F(CliNames, DescriptorEntriesInDirectoryPartsAreTheCallers) {
  const std::vector<named_case> cases = {
      {"/dev/fd/3/victim, 3 not given",
       "mkdir sub && mv in sub/in && echo victim > sub/victim &&"
       " \"$MORLEN\" c sub/in /dev/fd/3/victim 3<&-",
       1, "/dev/fd/3/victim: Bad file descriptor\n", "[ \"$(cat sub/victim)\" = victim ]"},
      {"/proc/self/fd/3/out, 3 not given",
       "mkdir sub && mv in sub/in && \"$MORLEN\" c sub/in /proc/self/fd/3/out 3<&-", 1,
       "/proc/self/fd/3/out: Bad file descriptor\n", "[ ! -e sub/out ]"},
      {"/proc/thread-self/fd/3/out, 3 not given",
       "mkdir sub && mv in sub/in && \"$MORLEN\" c sub/in /proc/thread-self/fd/3/out 3<&-", 1,
       "/proc/thread-self/fd/3/out: Bad file descriptor\n", "[ ! -e sub/out ]"},
      {"a link to /dev/fd/3/victim",
       "mkdir sub && mv in sub/in && echo victim > sub/victim && ln -s /dev/fd/3/victim lk &&"
       " \"$MORLEN\" c sub/in lk 3<&-",
       1, "lk: Bad file descriptor\n", "[ \"$(cat sub/victim)\" = victim ] && [ -L lk ]"},
      {"a link in a directory reached through /dev/fd/3",
       "mkdir sub && mv in sub/in && echo victim > sub/victim && mkdir e && ln -s /dev/fd/3 e/l &&"
       " \"$MORLEN\" c sub/in e/l/victim 3<&-",
       1, "e/l/victim: Bad file descriptor\n", "[ \"$(cat sub/victim)\" = victim ]"},
      {"/dev/fd/3/in as the input, 3 not given", "mkdir sub && \"$MORLEN\" c /dev/fd/3/in out 3<&-",
       1, "/dev/fd/3/in: Bad file descriptor\n", "[ ! -e out ]"},
      {"/dev/fd/7/out, 7 the caller's descriptor of a directory",
       "mkdir sub && \"$MORLEN\" c in /dev/fd/7/out 7< sub > /dev/null", 0, "",
       "cmp STREAM sub/out"},
      {"/dev/fd/7/out, 7 the caller's descriptor of a file", "\"$MORLEN\" c in /dev/fd/7/out 7< in",
       1, "/dev/fd/7/out: Not a directory\n", "[ ! -e out ]"},
  };
  run_cases(cases, "the input, in a directory of its own\n");
}

// Item 10: links in the directory parts and in the last component count together, 40 at most,
// as the kernel counts them (what cat opens, the command opens).
TEST_F(CliNames, LinksCountOverTheWholeName) {
  std::vector<named_case> cases;
  // `in_directories` links lead to the directory, `at_end` more to the file.
  for (const auto& [in_directories, at_end] : std::vector<std::pair<int, int>>{{0, 40},
                                                                               {0, 41},
                                                                               {20, 20},
                                                                               {20, 21},
                                                                               {39, 1},
                                                                               {40, 1},
                                                                               {40, 0},
                                                                               {41, 0},
                                                                               {1, 39},
                                                                               {1, 40}}) {
    std::string script = "mkdir real && mv in real/target && cd real";
    // A chain "<prefix>1" -> "<prefix>2" -> ... -> `end`, of `length` links.
    const auto chain = [](const char* prefix, int length, const char* end) {
      std::string made;
      for (int i = 1; i <= length; ++i) {
        made += " && ln -s ";
        if (i == length) {
          made += end;
        } else {
          made += prefix;
          made += std::to_string(i + 1);
        }
        made += ' ';
        made += prefix;
        made += std::to_string(i);
      }
      return made;
    };
    script += chain("f", at_end, "target") + " && cd .." + chain("d", in_directories, "real");
    const std::string name = (in_directories > 0 ? std::string("d1") : std::string("real")) + "/" +
                             (at_end > 0 ? std::string("f1") : std::string("new"));
    const bool too_many = in_directories + at_end > 40;
    script += " && { cat " + name + " > /dev/null 2>&1; k=$?; } && \"$MORLEN\" c " + name +
              " out > /dev/null; s=$?; [ $k = $s ] || echo \"cat: $k\" >&2; exit $s";
    if (at_end == 0) {  // a new file as the output
      script = script.substr(0, script.find(" && { cat")) + " && \"$MORLEN\" c real/target " +
               name + " > /dev/null";
    }
    const std::string label = std::to_string(in_directories) + " + " + std::to_string(at_end);
    cases.push_back({label, script, too_many ? 1 : 0,
                     too_many ? name + ": Too many levels of symbolic links\n" : "",
                     too_many ? "[ ! -e out ] && [ ! -e real/new ]"
                              : (at_end == 0 ? "cmp STREAM real/new" : "[ -e out ]")});
  }
  run_cases(cases, "abc");
}

// Item 11: the sticky rule holds for every link of the name, in a directory part too.
TEST_F(CliNames, StickyRuleHoldsForEveryLink) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to plant a link as another user";
  }
  const std::vector<named_case> cases = {
      {"another user's link as a directory part",
       "mkdir -m 1777 st vd && ln -s ../vd st/evil && chown -h 65534 st/evil &&"
       " \"$MORLEN\" c in st/evil/out",
       1, "st/evil/out: Permission denied\n", "[ ! -e vd/out ]"},
      {"the same as the input",
       "mkdir -m 1777 st vd && mv in vd/in && ln -s ../vd st/evil &&"
       " chown -h 65534 st/evil && \"$MORLEN\" c st/evil/in out",
       1, "st/evil/in: Permission denied\n", "[ ! -e out ]"},
      {"another user's link reached through a link of one's own",
       "mkdir -m 1777 st vd && ln -s ../vd st/evil && chown -h 65534 st/evil &&"
       " ln -s st/evil mine && \"$MORLEN\" c in mine/out",
       1, "mine/out: Permission denied\n", "[ ! -e vd/out ]"},
      {"one's own link there",
       "mkdir -m 1777 st vd && ln -s ../vd st/good &&"
       " \"$MORLEN\" c in st/good/out > /dev/null",
       0, "", "cmp STREAM vd/out"},
      {"the directory owner's link",
       "mkdir -m 1777 st vd && chown 65534 st && ln -s ../vd st/l &&"
       " chown -h 65534 st/l && \"$MORLEN\" c in st/l/out > /dev/null",
       0, "", "cmp STREAM vd/out"},
  };
  run_cases(cases, "abc");
}

}  // namespace
