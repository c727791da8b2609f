// The command-line conventions of the companion programs, end to end through
// the real binaries: "-" for the standard streams, --help, --version, a usage
// error's one line; Ostrel's hint for a text dataset; and what ostrel-mine
// shows on a terminal (its progress line and its last line).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

using testutil::RunResult;
using testutil::WriteFile;

const std::string kMine = testutil::MineBinary();
const std::string kConvert = testutil::ConverterBinary();
const std::string kView = OSTREL_VIEW_BINARY;

std::string Sample(const char* name) { return (testutil::DataDir() / name).string(); }

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testutil::ScratchDir(); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  RunResult Shell(const std::string& command) const { return testutil::RunProgram(dir_, {"/bin/sh", "-c", command}); }
  std::string dir_;
};

struct Program {
  std::string name;
  std::string binary;
  std::vector<std::string> badUsage;  // a command line it refuses
  std::string refusal;                // what it says, before the hint
};

// Every program: --help on standard output with status 0 (wherever it
// stands), --version, and a usage error's single line naming the program.
TEST_F(CliTest, HelpVersionAndUsageErrors) {
  const std::vector<Program> programs = {
      {"ostrel-mine", kMine, {"-s", "0.1"}, "no INPUT given"},
      {"ostrel-mine", kMine, {"-s", "0.1", "-x", "in.txt"}, "unknown option '-x'"},
      {"ostrel-convert", kConvert, {}, "no command given"},
      {"ostrel-convert", kConvert, {"to-binary", "in.txt"}, "to-binary needs IN.txt and OUT.bin"},
      {"ostrel-convert", kConvert, {"to-binary", "in.txt", "-", "--translate", "-"},
       "OUT.bin and the translate file cannot both be standard output"},
      {"ostrel-view", kView, {}, "REPORT is missing"},
      {"ostrel-view", kView, {"a.txt", "--top", "0"}, "--top needs a whole number from 1 to 1000, not '0'"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"x", "--help", "--bad"}}) {
      std::vector<std::string> line{p.binary};
      line.insert(line.end(), args.begin(), args.end());
      const RunResult help = testutil::RunProgram(dir_, line);
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.out.rfind("usage: " + p.name + " ", 0), 0u) << help.out;
      EXPECT_EQ(help.err, "");
    }
    const RunResult version = testutil::RunProgram(dir_, {p.binary, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, p.name + " (Ostrel) 1.0\n");
    EXPECT_EQ(version.err, "");

    std::vector<std::string> bad{p.binary};
    bad.insert(bad.end(), p.badUsage.begin(), p.badUsage.end());
    const RunResult usage = testutil::RunProgram(dir_, bad);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err, p.name + ": " + p.refusal + "; see " + p.name + " --help\n");
  }
}

// "-" reads standard input and writes standard output, from a pipe or a
// redirected file alike, with the bytes the same files give; /dev/stdin and
// a process substitution's pipe read the same.
TEST_F(CliTest, DashIsTheStandardStreams) {
  const std::string txt = Sample("sample.txt"), bin = Sample("sample.bin");
  const std::string mined = Shell(kMine + " -s 0.1 " + txt).out;
  const std::string minedBinary = Shell(kMine + " -s 0.1 --closed -f csv " + bin).out;
  ASSERT_FALSE(mined.empty());
  ASSERT_FALSE(minedBinary.empty());
  const std::string binaryBytes = testutil::ReadFile(bin);
  const std::string asText = Shell(kConvert + " to-text " + bin).out;
  ASSERT_FALSE(asText.empty());
  ASSERT_EQ(testutil::RunOstrel(dir_, {bin, "0.1", "40", "sample", Sample("sample_translate.txt"),
                                      Sample("sample_structure.txt")})
                .status,
            0);
  const std::string report = Path("FrequentPatterns_sample.txt");
  ASSERT_EQ(Shell(kView + " " + report + " -o " + Path("named.html")).status, 0);
  std::string page = testutil::ReadFile(Path("named.html"));
  // The page names its report: "standard input" when it is read from there.
  for (std::size_t at; (at = page.find("FrequentPatterns_sample.txt")) != std::string::npos;) {
    page.replace(at, 27, "standard input");
  }

  struct Case {
    std::string command;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"cat " + txt + " | " + kMine + " -s 0.1 -", mined},
      {kMine + " -s 0.1 - < " + txt, mined},
      {"cat " + txt + " | " + kMine + " -s 0.1 /dev/stdin", mined},
      {kMine + " -s 0.1 -o - " + txt, mined},
      {"cat " + bin + " | " + kMine + " -s 0.1 --closed -f csv -o - -", minedBinary},
      {"/bin/bash -c '" + kMine + " -s 0.1 <(cat " + txt + ")'", mined},
      {"cat " + txt + " | " + kConvert + " to-binary - - 2> /dev/null", binaryBytes},
      {"cat " + bin + " | " + kConvert + " to-text -", asText},
      {kConvert + " to-text - < " + bin, asText},
      {"cat " + report + " | " + kView + " -", page},
      {"cat " + report + " | " + kView + " - -o -", page},
  };
  for (const Case& c : cases) {
    const RunResult r = Shell(c.command);
    EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
    EXPECT_TRUE(r.out == c.out) << c.command << ": " << r.out.size() << " bytes, not " << c.out.size();
  }
  // The item count, which standard output would otherwise hold, goes beside it.
  const RunResult count = Shell(kConvert + " to-binary " + txt + " - > /dev/null");
  EXPECT_EQ(count.err, "ostrel-convert: item count 40\n");
  // Only the files named were made.
  EXPECT_FALSE(testutil::FileExists(Path("-")));
}

// A stream is held in memory as it is read: an endless one stops at the
// memory ceiling with the program's message, and a FIFO nobody writes reads
// as empty instead of blocking.
TEST_F(CliTest, EndlessAndEmptyStreams) {
  const RunResult zero = Shell("OSTREL_MEMORY_LIMIT=64M " + kMine + " -s 0.1 -o out - < /dev/zero");
  EXPECT_EQ(zero.status, 255);
  EXPECT_EQ(zero.err.rfind("ostrel-mine: Memory limit of 64.0 MiB reached", 0), 0u) << zero.err;
  EXPECT_FALSE(testutil::FileExists(Path("out")));
  const RunResult fifo = Shell("mkfifo f && " + kMine + " -s 0.1 f");
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "ostrel-mine: f:1:1: the file holds no sequence\n");
  const RunResult directory = Shell("mkdir d && " + kMine + " -s 0.1 d");
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "ostrel-mine: cannot read d: not a regular file\n");
}

// Ostrel keeps its message for a dataset that breaks the binary format, and
// adds, on the same line, what reads a text dataset.
TEST_F(CliTest, OstrelNamesTheConverterForATextDataset) {
  const std::string hint = " It is in the text format: convert it with ostrel-convert to-binary, or mine it with ostrel-mine.";
  // The fault is at the first int, whose value is the first four bytes.
  const auto firstInt = [](const std::string& bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return std::to_string(static_cast<std::int32_t>(v));
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string fault;  // what Ostrel says of it
    bool text;
  };
  const std::string sampleText = testutil::ReadFile(Sample("sample.txt"));
  const std::vector<Case> cases = {
      {"sample.txt", sampleText, "item " + firstInt(sampleText) + " is greater than the item count 40 at int 0", true},
      {"plain.txt", "12 -1 -2\n", "item " + firstInt("12 -1 -2\n") + " is greater than the item count 40 at int 0",
       true},
      {"words.txt", "hello world!", "item " + firstInt("hello world!") + " is greater than the item count 40 at int 0",
       false},
      {"short.bin", testutil::ToBytes({1, -1}), "data does not end with a sequence end at int 1", false},
  };
  for (const Case& c : cases) {
    WriteFile(Path(c.name), c.bytes);
    const RunResult r = testutil::RunOstrel(dir_, {c.name, "0.1", "40", "t", "none", "none"});
    const std::string line = "Invalid data set '" + c.name + "': " + c.fault + "." + (c.text ? hint : "") + "\n";
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, line) << c.name;
    EXPECT_EQ(r.errorTmp, line) << c.name;
  }
}

// ---- on a terminal ----

struct TerminalRun {
  int status = -1;
  std::string err;  // what the terminal got
};

// The program with standard error on a pseudo-terminal, standard output to
// `out` in dir, standard input empty.
TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& args, const std::string& out) {
  TerminalRun run;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(slave, 2);
    close(master);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed its side
    run.err.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

// ostrel-mine on a terminal: the progress line, redrawn in place with the
// share of the estimated work never going back, erased at the end; then a
// last line with the patterns written (the output's lines), the time and the
// peak memory. --quiet drops the last line, --no-progress the progress.
TEST_F(CliTest, MineTellsWhatItDidOnATerminal) {
  const std::string sample = Sample("sample.txt");
  // The share drawn, -1 without one; false for a line not in the format:
  // "mining: [P% of the estimated work, ]D/39 first-level items, N patterns,
  // S.S s[, about R s left]", the time left only after a share.
  const auto progress = [](const std::string& line, int* share) {
    std::string rest = line;
    int used = 0;
    *share = -1;
    if (std::sscanf(rest.c_str(), "mining: %d%% of the estimated work, %n", share, &used) == 1 && used > 0) {
      rest = "mining: " + rest.substr(static_cast<std::size_t>(used));
    }
    const std::size_t about = rest.find(", about ");
    if (about != std::string::npos) {
      double left = -1;
      used = 0;
      if (*share < 0 || std::sscanf(rest.c_str() + about, ", about %lf s left%n", &left, &used) != 1 ||
          about + static_cast<std::size_t>(used) != rest.size() || left < 0) {
        return false;
      }
      rest.erase(about);
    }
    int done = -1, all = -1;
    long long patterns = -1;
    double seconds = -1;
    used = 0;
    return std::sscanf(rest.c_str(), "mining: %d/%d first-level items, %lld patterns, %lf s%n", &done, &all,
                       &patterns, &seconds, &used) == 4 &&
           static_cast<std::size_t>(used) == rest.size() && all == 39 && done >= 0 && done <= all &&
           patterns >= 0 && rest.find(" s") == rest.size() - 2;
  };
  // The patterns the last line counts, -1 for a line not in the format:
  // "ostrel-mine: N patterns written in S.SS s, peak memory M.M MiB".
  const auto lastLine = [](const std::string& line) -> long long {
    long long written = -1;
    double seconds = -1, mib = -1;
    int used = 0;
    if (std::sscanf(line.c_str(), "ostrel-mine: %lld patterns written in %lf s, peak memory %lf MiB\r\n%n", &written,
                    &seconds, &mib, &used) != 3 ||
        static_cast<std::size_t>(used) != line.size() || seconds < 0 || mib <= 0) {
      return -1;
    }
    char expected[200];
    std::snprintf(expected, sizeof expected, "ostrel-mine: %lld patterns written in %.2f s, peak memory %.1f MiB\r\n",
                  written, seconds, mib);
    return line == expected ? written : -1;
  };
  struct Case {
    std::vector<std::string> options;
    bool progress;
    bool lastLine;
  };
  const std::vector<Case> cases = {
      {{}, true, true},
      {{"--quiet"}, true, false},
      {{"-q", "--closed"}, true, false},
      {{"--no-progress"}, false, true},
      {{"--no-progress", "--closed", "-o", "named.txt"}, false, true},
      {{"--no-progress", "-q"}, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{kMine, "-t", "1", "-s", "0.01", sample};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TerminalRun run = RunOnTerminal(dir_, args, "out.txt");
    SCOPED_TRACE(testing::PrintToString(c.options));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string written = testutil::ReadFile(Path("out.txt"));
    if (testutil::FileExists(Path("named.txt"))) {
      written += testutil::ReadFile(Path("named.txt"));
      std::remove(Path("named.txt").c_str());
    }
    std::string err = run.err;
    const std::size_t lastAt = err.rfind("ostrel-mine: ");
    if (c.lastLine) {
      ASSERT_NE(lastAt, std::string::npos) << err;
      const std::string tail = err.substr(lastAt);
      EXPECT_EQ(lastLine(tail), static_cast<long long>(Lines(written))) << tail;
      err.erase(lastAt);
    } else {
      EXPECT_EQ(lastAt, std::string::npos) << err;
    }
    if (!c.progress) {
      EXPECT_EQ(err, "");
      continue;
    }
    // "\r<line>" pieces, the last one blank: the line erased.
    ASSERT_TRUE(err.size() > 2 && err[0] == '\r' && err.back() == '\r') << err;
    std::vector<std::string> drawn;
    for (std::size_t at = 1; at < err.size();) {
      const std::size_t next = err.find('\r', at);
      std::string piece = err.substr(at, next - at);
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      drawn.push_back(piece);
      at = next + 1;
    }
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn.back(), "");
    drawn.pop_back();
    int share = 0;
    for (const std::string& line : drawn) {
      int now = -1;
      ASSERT_TRUE(progress(line, &now)) << line;
      if (now >= 0) {
        EXPECT_GE(now, share) << line;
        EXPECT_LE(now, 100) << line;
        share = now;
      }
    }
  }
}

}  // namespace
