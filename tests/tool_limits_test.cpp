// ostrel-convert and ostrel-view on endless and huge inputs: /dev/zero, one
// line of text that never ends. Each stops at the memory ceiling
// (OSTREL_MEMORY_LIMIT), or when an allocation fails under an address-space
// limit, with status 255 and one line, and leaves no output and no
// temporary. The real binaries run through /bin/sh, which sets the limits.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "TestUtil.h"

namespace {

namespace fs = std::filesystem;
using testutil::kSanitized;
using testutil::RunResult;
using testutil::Str;

class ToolLimitTest : public ::testing::Test {
 protected:
  ~ToolLimitTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs script in the scratch directory; *peakKb gets the largest resident
  // set of what it ran.
  RunResult Shell(const std::string& script, long* peakKb) {
    // A child of its own runs it, so that its children's peak is this run's.
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const RunResult inner = testutil::RunProgram(dir_, {"/bin/sh", "-c", script});
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      const std::string report = Str(inner.status, " ", usage.ru_maxrss, " ", inner.out.size(), "\n", inner.err);
      if (write(fds[1], report.data(), report.size()) < 0) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    RunResult r;
    std::size_t outBytes = 0;
    if (std::sscanf(report.c_str(), "%d %ld %zu", &r.status, peakKb, &outBytes) != 3) return r;
    r.out = std::string(outBytes, '?');
    r.err = report.substr(report.find('\n') + 1);
    return r;
  }

  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  std::string dir_ = testutil::ScratchDir();
};

const std::string kView = OSTREL_VIEW_BINARY;

// digits, or digits, a point and one digit (MiB as the messages write them).
bool IsFigure(const std::string& s, bool tenths) {
  const std::size_t point = tenths ? s.size() - 2 : s.size();
  if (s.size() < (tenths ? 3u : 1u) || (tenths && s[point] != '.')) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != point && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// "<tool>: Memory limit of 64.0 MiB reached (<held> MiB held, <asked> MiB
// more asked for): ..." with both figures in MiB and tenths.
bool IsCeilingMessage(const std::string& err, const std::string& tool) {
  const std::string head = tool + ": Memory limit of 64.0 MiB reached (";
  const std::string tail =
      " MiB more asked for): set OSTREL_MEMORY_LIMIT (bytes, with a K, M or G suffix; 0 for no limit).\n";
  if (!err.starts_with(head) || !err.ends_with(tail) || err.size() < head.size() + tail.size()) return false;
  const std::string figures = err.substr(head.size(), err.size() - head.size() - tail.size());
  const std::size_t sep = figures.find(" MiB held, ");
  return sep != std::string::npos && IsFigure(figures.substr(0, sep), true) &&
         IsFigure(figures.substr(sep + 11), true);
}

bool IsAllocationMessage(const std::string& err, const std::string& tool) {
  const std::string head = tool + ": Fail to allocate memory with size ";
  return err.starts_with(head) && err.ends_with("\n") && err.size() > head.size() + 1 &&
         IsFigure(err.substr(head.size(), err.size() - head.size() - 1), false);
}

// Every way in which the tools read all of an input, on inputs that never end.
struct EndlessCase {
  const char* name;
  std::string command;  // its input /dev/zero or a pipe
  const char* tool;
};
const EndlessCase kEndless[] = {
    // One line without a line end: the line buffer.
    {"to-binary of zeros", testutil::ConverterBinary() + " to-binary --translate t.txt /dev/zero o.bin",
     "ostrel-convert"},
    // Items without end on one line: the sequence being read.
    {"to-binary of one endless line of items",
     "yes '7 ' | tr -d '\\n' | " + testutil::ConverterBinary() + " to-binary /dev/stdin o.bin", "ostrel-convert"},
    // Ints of item 0 without a -2: the sequence's text.
    {"to-text of zeros", testutil::ConverterBinary() + " to-text /dev/zero", "ostrel-convert"},
    // The whole report is read before it is checked.
    {"view of zeros", kView + " /dev/zero -o p.html", "ostrel-view"},
};

TEST_F(ToolLimitTest, EndlessInputStopsAtTheMemoryCeiling) {
  for (const EndlessCase& c : kEndless) {
    SCOPED_TRACE(c.name);
    long peakKb = -1;
    // The address-space limit only guards the machine if the ceiling fails
    // (the sanitizers reserve more address space than any limit allows).
    const RunResult r = Shell(Str(kSanitized ? "" : "ulimit -v 2000000; ",
                                  "OSTREL_MEMORY_LIMIT=64M; export OSTREL_MEMORY_LIMIT; ", c.command),
                              &peakKb);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(IsCeilingMessage(r.err, c.tool)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Left(), std::set<std::string>{});
    // Within the ceiling and a small slack: the binary and its libraries
    // (not so under the sanitizers, whose own memory counts as resident).
    if (!kSanitized) {
      EXPECT_LT(peakKb, (64 + 16) * 1024);
    }
  }
}

TEST_F(ToolLimitTest, EndlessInputWithoutACeilingStopsWhereAllocationFails) {
  if (kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  for (const EndlessCase& c : kEndless) {
    SCOPED_TRACE(c.name);
    long peakKb = -1;
    const RunResult r = Shell("ulimit -v 200000; OSTREL_MEMORY_LIMIT=0; export OSTREL_MEMORY_LIMIT; " + c.command,
                              &peakKb);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(IsAllocationMessage(r.err, c.tool)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Left(), std::set<std::string>{});
  }
}

// The ceiling is read as the miner reads it, and an ordinary run under a
// small one is not disturbed.
TEST_F(ToolLimitTest, CeilingIsReadStrictlyAndLeavesOrdinaryRunsAlone) {
  const std::string sample = (testutil::DataDir() / "sample.txt").string();
  const struct {
    std::string command;
    const char* tool;
  } runs[] = {
      {testutil::ConverterBinary() + " to-binary " + sample + " s.bin", "ostrel-convert"},
      {testutil::ConverterBinary() + " to-text s.bin", "ostrel-convert"},
      {kView + " FrequentPatterns_s.txt", "ostrel-view"},
  };
  testutil::WriteFile(dir_ + "/FrequentPatterns_s.txt",
                      "CLOSED\n<(a_W)>\t1.000000\tSupOp=0\tW=1\tL=0\tNum=3\tSupport=2\tItemsetNumber=1\n"
                      "Total:0.100000\tCloSpan:0.100000\tMeasure:0.000000\tDisplay:0.000000\tPatterns:1\t"
                      "NbItemsWithoutOpposed:1");
  for (const auto& run : runs) {
    SCOPED_TRACE(run.command);
    for (const char* bad : {"12X", "1.5G", " 5M", "-1", "0x10", "5MB"}) {
      long peakKb = -1;
      const RunResult r = Shell(Str("OSTREL_MEMORY_LIMIT='", bad, "' exec ", run.command), &peakKb);
      EXPECT_EQ(r.status, 2) << bad;
      EXPECT_EQ(r.err, Str(run.tool, ": invalid OSTREL_MEMORY_LIMIT '", bad,
                           "': must be a whole number of bytes, with an optional K, M or G suffix (0 "
                           "for no limit); see ",
                           run.tool, " --help\n"));
    }
    for (const char* good : {"", "0", "16m", "64M", "1g"}) {
      long peakKb = -1;
      const RunResult r = Shell(Str("OSTREL_MEMORY_LIMIT='", good, "' exec ", run.command), &peakKb);
      EXPECT_EQ(r.status, 0) << good << ": " << r.err;
      EXPECT_EQ(r.err, "") << good;
    }
  }
}

}  // namespace
