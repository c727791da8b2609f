// End-to-end tests of the runs that meet a resource fault or an unusual
// file: special files as the dataset, standard output that cannot be
// written, a report that cannot be written or is written by two runs at once.
// The real binary runs through /bin/sh, which sets the limits (ulimit) and
// redirections of each case.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

// Standard error's first lines in a run whose side files, named "none", do
// not exist.
const char kNoSideFiles[] =
    "Warning: translate file 'none' does not exist; it is read as an empty file.\n"
    "Warning: structure file 'none' does not exist; it is read as an empty file.\n";

namespace fs = std::filesystem;
using testutil::kSanitized;
using testutil::NormaliseTimes;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteDataset;
using testutil::WriteFile;

// A random dataset of 300 sequences over 31 items whose reports at low
// supports are a few MiB: large enough for a report to be written in
// several blocks.
std::vector<int> RandomDataset() {
  std::mt19937 rng(7);
  std::vector<int> ints;
  for (int s = 0; s < 300; ++s) {
    const int itemsets = 5 + static_cast<int>(rng() % 8);
    for (int i = 0; i < itemsets; ++i) {
      std::set<int> items;
      const int n = 1 + static_cast<int>(rng() % 3);
      while (static_cast<int>(items.size()) < n) items.insert(static_cast<int>(rng() % 31));
      ints.insert(ints.end(), items.begin(), items.end());
      ints.push_back(-1);
    }
    ints.push_back(-2);
  }
  return ints;
}

// One sequence of 29 single-item itemsets: every one of its 2^29 - 1
// subsequences is frequent at any support, so a run grows until something
// stops it.
std::vector<int> ExplosiveDataset() {
  std::vector<int> ints;
  for (int i = 1; i <= 29; ++i) ints.insert(ints.end(), {i, -1});
  ints.push_back(-2);
  return ints;
}


class ResourceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteDataset(Path("r.bin"), RandomDataset());
    WriteDataset(Path("x.bin"), ExplosiveDataset());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The shell command line of one run on r.bin with type t.
  std::string Command(const std::string& support) const {
    return testutil::OstrelBinary() + " r.bin " + support + " 30 t none none";
  }
  RunResult Shell(const std::string& script) {
    return testutil::RunProgram(dir_, {"/bin/sh", "-c", script});
  }

  // What the scratch directory holds besides the dataset and "error.tmp".
  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != "r.bin" && name != "x.bin" && name != "error.tmp" && name.rfind(".std", 0) != 0) names.insert(name);
    }
    return names;
  }

  std::string dir_ = testutil::ScratchDir();
};

// ---- special files as the dataset ----

TEST_F(ResourceFaultTest, DatasetThatIsNotARegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("fifo.bin").c_str(), 0600), 0);
  fs::create_directory(Path("dir.bin"));
  for (const std::string name : {"fifo.bin", "dir.bin", "/dev/null"}) {
    SCOPED_TRACE(name);
    // A FIFO without a writer must not block the open: the shell's timeout
    // would end it with status 124.
    RunResult r = Shell("timeout 20 " + testutil::OstrelBinary() + " " + name + " 0.5 30 t none none");
    const std::string message = "Failed to open memory file '" + name + "'.\nNot a regular file\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errorTmp, message);
    EXPECT_EQ(r.err, message);
  }
}

// ---- standard output ----

TEST_F(ResourceFaultTest, LostStandardOutputEndsWithStatus255) {
  RunResult full = Shell(Command("0.05") + " > /dev/full");
  EXPECT_EQ(full.status, 255);
  EXPECT_EQ(full.errorTmp, "Fail to write standard output\n");
  EXPECT_EQ(full.err, std::string(kNoSideFiles) + "Fail to write standard output\n");

  RunResult closed = Shell(Command("0.05") + " >&-");
  EXPECT_EQ(closed.status, 255);
  EXPECT_EQ(closed.errorTmp, "Fail to write standard output\n");
}

// ---- the report is replaced whole or not at all ----

TEST_F(ResourceFaultTest, FailedReportLeavesTheOldOneAndNoTemporary) {
  const std::string old = "an earlier report";
  struct Case {
    const char* name;
    std::string prepare;  // shell commands before the run
    std::string limits;   // in the run's subshell
    std::string message;
  };
  const Case cases[] = {
      // 64 blocks of 512 bytes: the report of 3.6 MB passes it.
      {"file size limit", "", "ulimit -f 64;",
       "Fail to write file FrequentPatterns_t.txt\n"},
      {"directory named like the report", "rm -f FrequentPatterns_t.txt; mkdir FrequentPatterns_t.txt", "",
       "Fail to open file FrequentPatterns_t.txt with mode w\n"},
      {"read-only report", "chmod 444 FrequentPatterns_t.txt", "",
       "Fail to open file FrequentPatterns_t.txt with mode w\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() == 0 && std::string(c.name) == "read-only report") continue;  // root writes anyway
    std::error_code ec;
    fs::remove_all(Path("FrequentPatterns_t.txt"), ec);
    WriteFile(Path("FrequentPatterns_t.txt"), old);
    RunResult r = Shell(c.prepare + "\n(" + c.limits + Command("0.01") + " > /dev/null)");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.errorTmp, c.message);
    if (fs::is_regular_file(Path("FrequentPatterns_t.txt"))) {
      EXPECT_EQ(ReadFile(Path("FrequentPatterns_t.txt")), old);
    }
    EXPECT_EQ(Left(), std::set<std::string>{"FrequentPatterns_t.txt"});
  }
}

TEST_F(ResourceFaultTest, ReportThroughASymbolicLinkReplacesItsTarget) {
  RunResult alone = Shell(Command("0.05") + " > /dev/null");
  ASSERT_EQ(alone.status, 0);
  const std::string expected = NormaliseTimes(ReadFile(Path("FrequentPatterns_t.txt")));
  fs::remove(Path("FrequentPatterns_t.txt"));
  fs::create_directory(Path("reports"));
  WriteFile(Path("reports/kept.txt"), "old");
  fs::create_symlink("reports/kept.txt", Path("FrequentPatterns_t.txt"));
  RunResult r = Shell(Command("0.05") + " > /dev/null");
  ASSERT_EQ(r.status, 0) << r.errorTmp;
  EXPECT_TRUE(fs::is_symlink(Path("FrequentPatterns_t.txt")));
  EXPECT_EQ(NormaliseTimes(ReadFile(Path("reports/kept.txt"))), expected);
  EXPECT_EQ(Left(), (std::set<std::string>{"FrequentPatterns_t.txt", "reports"}));
  EXPECT_EQ(fs::directory_iterator(Path("reports"))->path().filename(), "kept.txt");

  // A dangling link: its target is made.
  fs::remove(Path("FrequentPatterns_t.txt"));
  fs::remove(Path("reports/kept.txt"));
  fs::create_symlink("reports/new.txt", Path("FrequentPatterns_t.txt"));
  RunResult dangling = Shell(Command("0.05") + " > /dev/null");
  ASSERT_EQ(dangling.status, 0) << dangling.errorTmp;
  EXPECT_TRUE(fs::is_symlink(Path("FrequentPatterns_t.txt")));
  EXPECT_EQ(NormaliseTimes(ReadFile(Path("reports/new.txt"))), expected);
  EXPECT_EQ(fs::directory_iterator(Path("reports"))->path().filename(), "new.txt");
}

TEST_F(ResourceFaultTest, ConcurrentRunsOfOneTypeNeverInterleave) {
  // Each run's own report, alone.
  std::set<std::string> whole;
  for (const char* support : {"0.01", "0.015"}) {
    ASSERT_EQ(Shell(Command(support) + " > /dev/null").status, 0);
    whole.insert(NormaliseTimes(ReadFile(Path("FrequentPatterns_t.txt"))));
  }
  ASSERT_EQ(whole.size(), 2u);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    RunResult r = Shell(testutil::Str("(", Command("0.01"), " > /dev/null; echo $? > a) & (",
                                      Command("0.015"), " > /dev/null; echo $? > b) & wait; cat a b"));
    EXPECT_EQ(r.out, "0\n0\n");
    EXPECT_EQ(whole.count(NormaliseTimes(ReadFile(Path("FrequentPatterns_t.txt")))), 1u);
    EXPECT_EQ(Left(), (std::set<std::string>{"FrequentPatterns_t.txt", "a", "b"}));
  }
}

// ---- memory ----

const char kAllocationFailure[] = "Fail to allocate memory with size [0-9]+\n";

TEST_F(ResourceFaultTest, AllocationFailureOnAnyThreadEndsWithItsMessage) {
  if (kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    RunResult r = Shell(testutil::Str("ulimit -v 300000; OSTREL_MEMORY_LIMIT=0 OSTREL_THREADS=", threads, " exec ",
                                      testutil::OstrelBinary(), " x.bin 1e-06 29 t none none"));
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(std::regex_match(r.errorTmp, std::regex(kAllocationFailure))) << r.errorTmp;
    EXPECT_EQ(r.err, kNoSideFiles + r.errorTmp);
    EXPECT_EQ(Left(), std::set<std::string>{});
  }
}

TEST_F(ResourceFaultTest, AllocationFailureWhileReadingSideFilesEndsWithItsMessage) {
  if (kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  std::string labels;
  for (int i = 0; i < 400000; ++i) labels += testutil::Str(i, "\tlabel_W_", i, "\n");
  WriteFile(Path("tr.txt"), labels);
  // From too little to enough: every run either completes or fails with the
  // message, and some fail while reading the translate file (standard
  // output ends with the start-up lines).
  int duringSideFiles = 0;
  for (int kb = 4000; kb <= 40000; kb += 2000) {
    SCOPED_TRACE(kb);
    RunResult r = Shell(testutil::Str("ulimit -v ", kb, "; exec ", testutil::OstrelBinary(), " r.bin 0.5 30 t tr.txt none"));
    if (r.status == 0) {
      EXPECT_EQ(r.errorTmp, "");
      continue;
    }
    // At the lowest limits the address space may run out before the view of
    // the data is mapped.
    if (r.status == 1) {
      EXPECT_EQ(r.errorTmp, "Failed to create view of memory map-file.\nCannot allocate memory\n");
      EXPECT_EQ(Left(), std::set<std::string>{"tr.txt"});
      continue;
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(std::regex_match(r.errorTmp, std::regex(kAllocationFailure))) << r.errorTmp;
    const std::string rule = "-----------------------\n";
    if (r.out.size() > rule.size() && r.out.compare(r.out.size() - rule.size(), rule.size(), rule) == 0) {
      ++duringSideFiles;
    }
    EXPECT_EQ(Left(), std::set<std::string>{"tr.txt"});
  }
  EXPECT_GT(duringSideFiles, 0);
}

TEST_F(ResourceFaultTest, RunawayRunStopsAtTheMemoryLimitOnAnyNumberOfThreads) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory counts as resident";
  const std::regex message(
      "Memory limit of 64\\.0 MiB reached \\([0-9]+\\.[0-9] MiB held\\) after at least [1-9][0-9]* patterns: "
      "raise the support, or set OSTREL_MEMORY_LIMIT \\(bytes, with a K, M or G suffix; 0 for no limit\\)\\.\n");
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    // The address-space limit only guards the machine if the ceiling fails.
    const std::string script = testutil::Str("ulimit -v 3000000; OSTREL_MEMORY_LIMIT=64M OSTREL_THREADS=", threads,
                                             " exec ", testutil::OstrelBinary(), " x.bin 1e-06 29 t none none");
    // A child of its own runs it, so that its children's peak is this run's.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      const RunResult inner = Shell(script);
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      const std::string report = testutil::Str(inner.status, " ", usage.ru_maxrss, "\n", inner.errorTmp);
      if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(1);
      _exit(0);
    }
    close(pipeFds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    int status = -1;
    long peakKb = -1;
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %ld", &status, &peakKb), 2) << report;
    const std::string errorTmp = report.substr(report.find('\n') + 1);
    EXPECT_EQ(status, 255);
    EXPECT_TRUE(std::regex_match(errorTmp, message)) << errorTmp;
    EXPECT_EQ(Left(), std::set<std::string>{});
    // Within the limit and a small slack: the binary, the check's interval.
    EXPECT_LT(peakKb, (64 + 16) * 1024);
  }
}

TEST_F(ResourceFaultTest, MemoryLimitIsReadStrictly) {
  for (const char* bad : {"12X", "1.5G", " 5M", "5M ", "5 M", "-1", "K", "0x10", "1e9", "2000000000000G", "5MB"}) {
    SCOPED_TRACE(bad);
    RunResult r = Shell(testutil::Str("OSTREL_MEMORY_LIMIT='", bad, "' exec ", Command("0.5")));
    const std::string message = testutil::Str("Invalid OSTREL_MEMORY_LIMIT '", bad,
                                              "': must be a whole number of bytes, with an optional K, M or G "
                                              "suffix (0 for no limit).\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errorTmp, message);
  }
  for (const char* good : {"", "0", "+64M", "512k", "1G", "1073741824", "3g", "4096K"}) {
    SCOPED_TRACE(good);
    RunResult r = Shell(testutil::Str("OSTREL_MEMORY_LIMIT='", good, "' exec ", Command("0.5")));
    EXPECT_EQ(r.status, 0) << r.errorTmp;
    EXPECT_EQ(r.errorTmp, "");
  }
}

// Under an address-space limit the threads share heaps and take small
// stacks, so that a run needs little more than its resident memory (r.bin
// at 0.01: about 6 MiB) and a few MiB a thread: from 30,000 KB up, on 1 or 8
// threads, both programs complete with the output of a run without a limit.
// With a heap of 64 MiB reserved for each thread, 8 threads failed at
// 40,000 KB and at 200,000 but not at 150,000.
TEST_F(ResourceFaultTest, RunsCompleteUnderAnAddressSpaceLimitNearTheirResidentMemory) {
  if (kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  const RunResult free = Shell("OSTREL_THREADS=1 exec " + Command("0.01"));
  ASSERT_EQ(free.status, 0) << free.err;
  const std::string out = NormaliseTimes(free.out);
  const std::string report = NormaliseTimes(ReadFile(Path("FrequentPatterns_t.txt")));
  const std::string mine = testutil::MineBinary() + " --closed -s 0.01 r.bin";
  const RunResult freeMine = Shell("OSTREL_THREADS=1 exec " + mine);
  ASSERT_EQ(freeMine.status, 0) << freeMine.err;
  for (const char* threads : {"1", "8"}) {
    for (int kb : {30000, 40000, 60000, 100000, 150000, 200000, 300000, 400000}) {
      SCOPED_TRACE(testutil::Str(threads, " thread(s) under ", kb, " KB"));
      const std::string limit = testutil::Str("ulimit -v ", kb, "; OSTREL_THREADS=", threads, " exec ");
      const RunResult r = Shell(limit + Command("0.01"));
      ASSERT_EQ(r.status, 0) << r.errorTmp;
      EXPECT_EQ(NormaliseTimes(r.out), out);
      EXPECT_EQ(NormaliseTimes(ReadFile(Path("FrequentPatterns_t.txt"))), report);
      const RunResult m = Shell(limit + mine);
      ASSERT_EQ(m.status, 0) << m.err;
      EXPECT_EQ(m.out, freeMine.out);
    }
  }
}

// The progress line's thread is one more under a limit: where it cannot be
// had, the run goes on without the line. (It was a std::thread, whose
// failure to start aborted ostrel-mine with status 134 from about 7,000 to
// 14,500 KB.) Every run from too little to enough either completes or ends
// with the allocation message; 127 is the loader's, which cannot map the
// shared libraries of a dynamically linked tool.
TEST_F(ResourceFaultTest, ProgressLineNeverEndsARunUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  const std::string mine = testutil::MineBinary() + " --progress -t 1 -s 0.01 r.bin";
  const RunResult free = Shell("exec " + mine);
  ASSERT_EQ(free.status, 0) << free.err;
  int completed = 0;
  for (int kb = 4000; kb <= 24000; kb += 500) {
    SCOPED_TRACE(kb);
    const RunResult r = Shell(testutil::Str("ulimit -v ", kb, "; exec ", mine));
    if (r.status == 127) continue;
    if (r.status == 0) {
      EXPECT_EQ(r.out, free.out);
      ++completed;
      continue;
    }
    // Under the tightest limits the dataset's view may be what is refused:
    // that is the mapping's failure (status 1, its message), not a stop.
    if (r.err.find("Failed to create view of memory map-file.\nCannot allocate memory") != std::string::npos) {
      EXPECT_EQ(r.status, 1) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(kAllocationFailure))) << r.err;
  }
  EXPECT_GT(completed, 0);
}

// ---- deep patterns and the stack ----

// Two sequences of 100,000 itemsets (1): a chain of 100,000 patterns, each
// one item longer than its parent. Mining, marking, the report walk and the
// tree's release keep stacks of their own, so the chain completes under an
// address-space limit with a main stack of 256 KiB (which also sizes the
// mining threads'). The report, about 10 GB of text, goes to /dev/null
// through a link.
TEST_F(ResourceFaultTest, DeepChainCompletesWithoutALargeStack) {
  if (kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  constexpr int kDepth = 100000;
  std::vector<int> chain;
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < kDepth; ++i) chain.insert(chain.end(), {1, -1});
    chain.push_back(-2);
  }
  WriteDataset(Path("c.bin"), chain);
  ASSERT_EQ(symlink("/dev/null", Path("FrequentPatterns_c.txt").c_str()), 0);
  RunResult r = Shell(testutil::Str("ulimit -v 1000000; ulimit -s 256; OSTREL_THREADS=8 exec ",
                                    testutil::OstrelBinary(), " c.bin 1 1 c none none"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.errorTmp, "");
  EXPECT_NE(r.out.find(testutil::Str("Large ", kDepth, " : 1\nTotal of ", kDepth, " large items.\n# of projected "
                                     "datasets: ", kDepth - 1, "\n")),
            std::string::npos);
}

// Where the public datasets are (OSTREL_DATASETS, or ../shared/datasets
// beside the repository), or "" when they are not there.
std::string SharedDatasets() {
  const char* env = std::getenv("OSTREL_DATASETS");
  const std::string dir = env && *env ? env : OSTREL_SOURCE_DIR "/../shared/datasets";
  return fs::exists(dir + "/FIFA.txt") && fs::exists(dir + "/ONLINERETAIL2.txt") ? dir : "";
}

// FIFA and ONLINERETAIL2 at their benchmark supports, under an address-space
// limit of about 1 GB, on 1 and 8 threads: the same figures either way.
TEST_F(ResourceFaultTest, BenchmarkPointsCompleteUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  const std::string datasets = SharedDatasets();
  if (datasets.empty()) GTEST_SKIP() << "the public datasets are not at hand (OSTREL_DATASETS)";
  struct Point {
    const char* name;
    const char* support;
    const char* total;
  };
  for (const Point& p : {Point{"FIFA", "0.1", "Total of 40642 large items.\n"},
                         Point{"ONLINERETAIL2", "0.1", "Total of 16962 large items.\n"}}) {
    SCOPED_TRACE(p.name);
    const std::string bin = Path(std::string(p.name) + ".bin");
    RunResult converted =
        testutil::RunProgram(dir_, {testutil::ConverterBinary(), "to-binary", datasets + "/" + p.name + ".txt", bin});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::string itemcount = converted.out.substr(0, converted.out.find('\n'));
    std::string summaries[2];
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : 8;
      SCOPED_TRACE(threads);
      RunResult r = Shell(testutil::Str("ulimit -v 1000000; OSTREL_THREADS=", threads, " exec ",
                                        testutil::OstrelBinary(), " ", bin, " ", p.support, " ", itemcount,
                                        " b none none"));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.errorTmp, "");
      EXPECT_NE(r.out.find(p.total), std::string::npos) << r.out;
      summaries[t] = NormaliseTimes(r.out);
    }
    EXPECT_EQ(summaries[1], summaries[0]);
  }
}

}  // namespace
