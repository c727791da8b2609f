// Hostile but valid inputs, end to end through the Ostrel binary: very deep
// patterns, a huge item count, itemsets that repeat one item many times, a
// million sequences, and side files with very many or very long labels. Each
// must run to completion with the exact figures. The larger versions of these
// shapes, with their times and memory, are in bench/hostile.sh.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

using testutil::RunResult;

// Runs Ostrel in dir like testutil::RunOstrel, and also gives the child's
// peak resident set in KiB.
RunResult RunMeasured(const std::string& dir, const std::vector<std::string>& args, long* peakKb) {
  const std::string outPath = dir + "/.stdout";
  const std::string errPath = dir + "/.stderr";
  std::vector<std::string> full{testutil::OstrelBinary()};
  full.insert(full.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  *peakKb = usage.ru_maxrss;
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = testutil::ReadFile(outPath);
  r.err = testutil::ReadFile(errPath);
  r.errorTmp = testutil::ReadFile(dir + "/error.tmp");
  return r;
}

int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The "Large k : n" lines and the total line of a run summary.
std::string SummaryOf(const std::vector<int>& byLength) {
  std::string s;
  int total = 0;
  for (std::size_t k = 0; k < byLength.size(); ++k) {
    s += "Large " + std::to_string(k + 1) + " : " + std::to_string(byLength[k]) + "\n";
    total += byLength[k];
  }
  return s + "Total of " + std::to_string(total) + " large items.\n";
}

std::string SummaryLines(const std::string& out) {
  const std::size_t from = out.find("Large ") != std::string::npos ? out.find("Large ") : out.find("Total of ");
  const std::size_t to = out.find("# of projected datasets: ");
  if (from == std::string::npos || to == std::string::npos) return "<no summary in>\n" + out;
  return out.substr(from, to - from);
}

std::vector<int> Repeat(const std::vector<int>& ints, std::size_t times) {
  std::vector<int> out;
  out.reserve(ints.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), ints.begin(), ints.end());
  return out;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testutil::ScratchDir(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Two sequences of 2,000 itemsets (1): one chain of 2,000 patterns, the
// deepest 2,000 items long. Projection, marking and report all recurse once
// per item. Every line is checked: pattern k is (a) k times, listed deepest
// first, with Num = 2 + (8002 - 2(k-1)) + (4001 - 2(k-1)) for k < 2000 (the
// ints after the earliest end in each sequence) and 2 for the deepest, whose
// earliest ends are the sequences' last items.
TEST_F(HostileTest, TwoThousandDeepChainIsMinedMarkedAndWrittenWhole) {
  constexpr int kDepth = 2000;
  std::vector<int> seq;
  for (int i = 0; i < kDepth; ++i) seq.insert(seq.end(), {1, -1});
  seq.push_back(-2);
  testutil::WriteDataset(Path("deep.bin"), Repeat(seq, 2));
  testutil::WriteFile(Path("labels.txt"), "1\ta\n");
  const RunResult r = testutil::RunOstrel(dir_, {"deep.bin", "1.0", "1", "t", "labels.txt", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.errorTmp, "");
  EXPECT_EQ(SummaryLines(r.out), SummaryOf(std::vector<int>(kDepth, 1)));

  std::string want = "CLOSED\n";
  std::string pattern;
  for (int k = 1; k <= kDepth; ++k) pattern += "(a)";
  for (int k = kDepth; k >= 1; --k) {
    const int num = k == kDepth ? 2 : 12005 - 4 * (k - 1);
    want += '<';
    want.append(pattern, 0, 3 * static_cast<std::size_t>(k));
    want += ">\t1.000000\tSupOp=0\tW=0\tL=0\tNum=" + std::to_string(num) + "\tSupport=2\tItemsetNumber=" +
            std::to_string(k) + "\n";
  }
  const std::string report = testutil::NormaliseTimes(testutil::ReadFile(Path("FrequentPatterns_t.txt")));
  EXPECT_EQ(CountLines(report), kDepth + 1);
  const std::string deepest = report.substr(report.find('\n') + 1, report.find('\t') - report.find('\n') - 1);
  EXPECT_EQ(deepest.size(), 3u * kDepth + 2);
  EXPECT_TRUE(report == want + "Total:X\tCloSpan:X\tMeasure:X\tDisplay:X\tPatterns:2000\tNbItemsWithoutOpposed:2000")
      << "report of " << report.size() << " bytes differs; it starts\n"
      << report.substr(0, 300);
}

// The per-item arrays span 50,000,001 items but are calloc'd: only the pages
// of items that occur are touched, so memory stays small.
TEST_F(HostileTest, HugeItemCountWithFewItemsStaysSmall) {
  testutil::WriteDataset(Path("wide.bin"), testutil::Encode({"(1 2)(50000000)", "(1)(49999999 50000000)"}));
  long peakKb = 0;
  const RunResult r = RunMeasured(dir_, {"wide.bin", "1.0", "50000000", "t", "none", "none"}, &peakKb);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# of items: 50000000\n"), std::string::npos);
  // (1), (50000000), (1)(50000000).
  EXPECT_EQ(SummaryLines(r.out), SummaryOf({2, 1}));
  // The four arrays would take 1.2 GB if they were all touched.
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peakKb, 200 * 1024);  // shadow memory and allocator bookkeeping
#else
  EXPECT_LT(peakKb, 64 * 1024);
#endif
}

// Shapes that stress one part of the miner each, with their exact counts.
// One sequence of 4,000,000 itemsets (32 MB) at a support out of reach: no
// scratch is sized by the sequence's length, so the peak stays near the
// mapped data (a zeroed position buffer with room for every item and
// separator of the sequence took 90 MB more).
TEST_F(HostileTest, LongSingleSequenceWithNothingFrequentStaysNearTheData) {
  std::vector<int> ints;
  constexpr int kItemsets = 4000000;
  ints.reserve(2 * kItemsets + 1);
  for (int k = 0; k < kItemsets; ++k) {
    ints.push_back(k % 7);
    ints.push_back(-1);
  }
  ints.push_back(-2);
  testutil::WriteDataset(Path("long.bin"), ints);
  long peakKb = 0;
  const RunResult r = RunMeasured(dir_, {"long.bin", "2.0", "6", "t", "none", "none"}, &peakKb);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Total of 0 large items.\n"), std::string::npos) << r.out;
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peakKb, 200 * 1024);
#else
  EXPECT_LT(peakKb, 72 * 1024);
#endif
}

TEST_F(HostileTest, HostileShapesRunToCompletion) {
  struct Case {
    const char* label;
    std::function<std::vector<int>()> data;
    const char* support;
    const char* itemcount;
    std::vector<int> byLength;  // patterns of 1, 2, ... items
    int everySupport = 0;       // Support= of every pattern, when not 0
  };
  const Case cases[] = {
      // One itemset of 100,000 copies of item 1, then 2: (1), (2), (1 2).
      {"long run of one item",
       [] {
         std::vector<int> seq(100000, 1);
         seq.insert(seq.end(), {2, -1, -2});
         return Repeat(seq, 2);
       },
       "1.0", "2", {2, 1}, 2},
      // 1,000,000 sequences (1 2)(3): 7 patterns, each of support 1,000,000.
      {"a million sequences", [] { return Repeat({1, 2, -1, 3, -1, -2}, 1000000); }, "1.0", "3", {3, 3, 1}, 1000000},
      // 1,000,000 empty sequences and one (1): nothing is frequent at 0.5.
      {"a million empty sequences",
       [] {
         std::vector<int> d = Repeat({-1, -2}, 1000000);
         d.insert(d.end(), {1, -1, -2});
         return d;
       },
       "0.5", "1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::WriteDataset(Path("data.bin"), c.data());
    const RunResult r = testutil::RunOstrel(dir_, {"data.bin", c.support, c.itemcount, "t", "none", "none"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.errorTmp, "");
    EXPECT_EQ(SummaryLines(r.out), SummaryOf(c.byLength));
    int total = 0;
    for (int n : c.byLength) total += n;
    const std::string report = testutil::ReadFile(Path("FrequentPatterns_t.txt"));
    EXPECT_EQ(CountLines(report), total + 1);
    const std::string tail = "\tPatterns:" + std::to_string(total) + "\tNbItemsWithoutOpposed:" + std::to_string(total);
    EXPECT_EQ(report.substr(report.size() - std::min(report.size(), tail.size())), tail);
    if (c.everySupport != 0) {
      const std::string field = "\tSupport=" + std::to_string(c.everySupport) + "\t";
      int with = 0;
      for (std::size_t at = report.find(field); at != std::string::npos; at = report.find(field, at + 1)) ++with;
      EXPECT_EQ(with, total);
    }
  }
}

}  // namespace
