// The real binary, run as a process: exact stdout, stderr and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string USAGE =
    "To compress:   morlen c input output\n"
    "To decompress: morlen d input output\n";

struct result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) {
    c = static_cast<char>(random());
  }
  return out;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("morlen_cli_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }

  // Runs morlen with these arguments; `file_size_limit` makes writes past it fail (EFBIG).
  result run(const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY) const {
    const fs::path out_path = dir / ".stdout";
    const fs::path err_path = dir / ".stderr";
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      if (file_size_limit != RLIM_INFINITY) {
        const rlimit limit{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
      }
      std::vector<char*> argv{const_cast<char*>(MORLEN_BINARY)};
      for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      execv(MORLEN_BINARY, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
  }

  std::string path(const char* name) const { return (dir / name).string(); }

  fs::path dir;
};

std::string result_line_pattern(const std::string& in, long in_size, const std::string& out,
                                long out_size) {
  return in + " \\(" + std::to_string(in_size) + " bytes\\) -> " + out + " \\(" +
         std::to_string(out_size) + " bytes\\) in [0-9]+\\.[0-9][0-9] s\\.\n";
}

TEST_F(Cli, WrongArgumentCountPrintsUsage) {
  write_file(path("in"), "abc");
  const std::vector<std::vector<std::string>> calls = {
      {}, {"c"}, {"c", path("in")}, {"c", path("in"), path("out"), "extra"}};
  for (const auto& args : calls) {
    SCOPED_TRACE(args.size());
    const result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, USAGE);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(Cli, ModeIsChosenByTheFirstCharacterAlone) {
  const std::string abc_stream = "\xCF\x66\x40\x1F";
  write_file(path("abc"), "abc");
  write_file(path("abc.m"), abc_stream);
  const struct {
    const char* mode;
    bool compresses;
  } cases[] = {{"c", true},  {"compress", true}, {"cx", true},          {"C", false},
               {"d", false}, {"x", false},       {"decompress", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string in = path(c.compresses ? "abc" : "abc.m");
    const result r = run({c.mode, in, path("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("out")), c.compresses ? abc_stream : "abc");
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex(result_line_pattern(in, c.compresses ? 3 : 4,
                                                               path("out"), c.compresses ? 4 : 3))))
        << r.out;
  }
}

TEST_F(Cli, RoundTripReportsSizesAndNamesAsTyped) {
  const std::string data = random_bytes(3 << 20, 5);
  write_file(path("data"), data);
  const result compressed = run({"c", path("data"), path("data.m")});
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  const auto stream_size = static_cast<long>(fs::file_size(path("data.m")));
  EXPECT_TRUE(std::regex_match(
      compressed.out,
      std::regex(result_line_pattern(path("data"), 3 << 20, path("data.m"), stream_size))))
      << compressed.out;

  // A relative name with a directory part is printed as typed, not resolved.
  const std::string typed = "./" + fs::relative(path("data.m"), fs::current_path()).string();
  const result decompressed = run({"d", typed, path("back")});
  ASSERT_EQ(decompressed.status, 0) << decompressed.err;
  EXPECT_TRUE(std::regex_match(
      decompressed.out, std::regex(result_line_pattern(typed, stream_size, path("back"), 3 << 20))))
      << decompressed.out;
  EXPECT_EQ(read_file(path("back")), data);
}

TEST_F(Cli, EmptyInputGivesTheOneByteStream) {
  write_file(path("empty"), "");
  const result r = run({"c", path("empty"), path("out")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      std::regex_match(r.out, std::regex(result_line_pattern(path("empty"), 0, path("out"), 1))));
  EXPECT_EQ(read_file(path("out")), "\x7F");
}

TEST_F(Cli, OpenErrorsNameTheFileAndTouchNothingElse) {
  write_file(path("in"), "abc");
  write_file(path("kept"), "keep me");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"missing input",
       {"c", path("missing"), path("kept")},
       path("missing") + ": No such file or directory\n"},
      {"empty input name", {"d", "", path("kept")}, "No such file or directory\n"},
      {"output in a missing directory",
       {"c", path("in"), path("none/out")},
       path("none/out") + ": No such file or directory\n"},
      {"output is a directory",
       {"c", path("in"), dir.string()},
       dir.string() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(path("kept")), "keep me");
    EXPECT_EQ(read_file(path("in")), "abc");
  }
}

TEST_F(Cli, ReadErrorIsReportedAndTheOutputRemoved) {
  fs::create_directory(path("a_directory"));
  const result r = run({"c", path("a_directory"), path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, path("a_directory") + ": Is a directory\n");
  EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(Cli, WriteErrorsAreReported) {
  write_file(path("small"), "abc");  // fails only when the stream is flushed at the end
  write_file(path("large"), random_bytes(2 << 20, 9));  // fails inside the pass
  for (const char* input : {"small", "large"}) {
    SCOPED_TRACE(input);
    const result full = run({"c", path(input), "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err, "/dev/full: No space left on device\n");
  }
  // A regular output that could not be written whole is removed.
  const result limited = run({"c", path("large"), path("out")}, 100000);
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(limited.err, path("out") + ": File too large\n");
  EXPECT_FALSE(fs::exists(path("out")));
  EXPECT_TRUE(fs::exists(path("large")));
}

TEST_F(Cli, RefusesToOverwriteItsInput) {
  const std::string data = random_bytes(5000, 3);
  write_file(path("file"), data);
  fs::create_hard_link(path("file"), path("hard"));
  fs::create_symlink(path("file"), path("soft"));
  for (const char* other : {"file", "hard", "soft"}) {
    SCOPED_TRACE(other);
    const result r = run({"c", path("file"), path(other)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morlen: " + path("file") + " and " + path(other) + " are the same file\n");
    EXPECT_EQ(read_file(path("file")), data);
  }
}

}  // namespace
