// Mining on several threads, end to end through the Ostrel binary: the
// outputs are those of a run on one thread, byte for byte but for the
// wall-clock figures, and OSTREL_THREADS is checked like an argument.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

using testutil::RunResult;
using testutil::Str;

// Sets OSTREL_THREADS for the runs of one scope.
class ThreadsVariable {
 public:
  explicit ThreadsVariable(const std::string& value) { setenv("OSTREL_THREADS", value.c_str(), 1); }
  ~ThreadsVariable() { unsetenv("OSTREL_THREADS"); }
};

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testutil::ScratchDir(); }

  RunResult Run(const std::string& threads) {
    ThreadsVariable variable(threads);
    return testutil::RunOstrel(dir_, {"data.bin", support_, Str(kItems), "t", "labels.txt", "lists.txt"});
  }

  // Sequences of events of two opposed sides, with the side files that pair
  // every item with its opposite. Each sequence is one of a few plays with
  // events left out or changed, so that patterns of many items are frequent.
  // The last `loners` items have no opposite.
  void WriteRandomRun(unsigned seed, int loners = 0) {
    std::mt19937 rng(seed);
    auto item = [&] { return 1 + static_cast<int>(rng() % kItems); };
    std::vector<std::vector<int>> plays(4);
    for (auto& play : plays) {
      for (int k = 0; k < 10; ++k) play.push_back(item());
    }
    std::vector<std::string> sequences;
    std::vector<std::vector<int>> holders(kItems + 1);
    for (int s = 1; s <= 300; ++s) {
      std::string text;
      for (int event : plays[rng() % plays.size()]) {
        if (rng() % 5 == 0) continue;
        const int first = rng() % 10 == 0 ? item() : event;
        const int second = item();
        text += rng() % 3 == 0 && first != second
                    ? Str("(", std::min(first, second), " ", std::max(first, second), ")")
                    : Str("(", first, ")");
        for (int item : {first, second}) {
          if (holders[item].empty() || holders[item].back() != s) holders[item].push_back(s);
        }
      }
      sequences.push_back(text);
    }
    testutil::WriteDataset(dir_ + "/data.bin", testutil::Encode(sequences));
    std::string labels = "0\tnone\n";
    std::string lists = "sequences by item\n";
    for (int k = 1; k <= kItems; ++k) {
      labels += k > kItems - loners ? Str(k, "\tsolo", k, "_W_x\n")
                                    : Str(k, "\ta", (k + 1) / 2, k % 2 ? "_W_x" : "_L_x", "\n");
      std::string line;
      for (int s : holders[k]) line += Str(line.empty() ? "" : " ", s);
      lists += (line.empty() ? " " : line) + "\n";
    }
    testutil::WriteFile(dir_ + "/labels.txt", labels);
    testutil::WriteFile(dir_ + "/lists.txt", lists);
  }

  // Runs with each number of threads: standard output and report are those
  // of the run `one` (report: its report, times masked).
  void ExpectOutputsOf(const RunResult& one, const std::string& report, std::initializer_list<const char*> counts) {
    for (const char* threads : counts) {
      SCOPED_TRACE(Str(threads, " threads"));
      const RunResult many = Run(threads);
      EXPECT_EQ(many.status, 0) << many.errorTmp;
      EXPECT_EQ(testutil::NormaliseTimes(many.out), testutil::NormaliseTimes(one.out));
      EXPECT_EQ(testutil::NormaliseTimes(testutil::ReadFile(dir_ + "/FrequentPatterns_t.txt")), report);
    }
  }

  static constexpr int kItems = 14;
  std::string dir_;
  std::string support_ = "0.04";
};

TEST_F(ThreadsTest, OutputsAreThoseOfOneThread) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(Str("seed ", seed));
    WriteRandomRun(seed);
    const RunResult one = Run("1");
    ASSERT_EQ(one.status, 0) << one.errorTmp;
    const std::string report = testutil::NormaliseTimes(testutil::ReadFile(dir_ + "/FrequentPatterns_t.txt"));
    // Deep enough that the subtrees below the first levels are handed on.
    ASSERT_NE(one.out.find("Large 6 : "), std::string::npos) << one.out;
    ExpectOutputsOf(one, report, {"2", "7"});
  }
}

// A tree large enough that the report is written in chunks on several
// threads, with partner links and missing-opposed lines across them.
TEST_F(ThreadsTest, LargeReportIsThatOfOneThread) {
  support_ = "0.02";
  WriteRandomRun(5, 2);
  const RunResult one = Run("1");
  ASSERT_EQ(one.status, 0) << one.errorTmp;
  const std::string report = testutil::NormaliseTimes(testutil::ReadFile(dir_ + "/FrequentPatterns_t.txt"));
  // The case exercises what crosses chunks: partner links (fewer lines than
  // patterns), missing-opposed lines and nodes without figures.
  const std::size_t total = one.out.find("Total of ");
  const std::size_t lines = report.find("Patterns:");
  ASSERT_NE(total, std::string::npos);
  ASSERT_NE(lines, std::string::npos);
  EXPECT_GT(std::stoi(one.out.substr(total + 9)), 4096);
  EXPECT_LT(std::stoi(report.substr(lines + 9)), std::stoi(one.out.substr(total + 9)));
  EXPECT_NE(one.out.find("Pas d'opposé pour "), std::string::npos);
  EXPECT_EQ(report.find("NbItemsWithoutOpposed:0"), std::string::npos);
  ExpectOutputsOf(one, report, {"2", "5"});
}

TEST_F(ThreadsTest, VariableIsCheckedLikeAnArgument) {
  WriteRandomRun(4);
  for (const char* bad : {"0", "-2", "1025", "abc", "4x", " ", " 4", "\t4", "4 ", "0x4", "4.0", "+-4", "+",
                          "99999999999999999999"}) {
    SCOPED_TRACE(Str("OSTREL_THREADS='", bad, "'"));
    const RunResult r = Run(bad);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errorTmp, Str("Invalid OSTREL_THREADS '", bad, "': must be a whole number from 1 to 1024.\n"));
    EXPECT_FALSE(testutil::FileExists(dir_ + "/FrequentPatterns_t.txt"));
  }
  // Empty is as if unset.
  for (const char* good : {"", "1", "64", "+4", "04", "1024"}) {
    SCOPED_TRACE(Str("OSTREL_THREADS='", good, "'"));
    const RunResult r = Run(good);
    EXPECT_EQ(r.status, 0) << r.errorTmp;
    EXPECT_EQ(r.errorTmp, "");
  }
}

}  // namespace
