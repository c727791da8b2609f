// The public library (ostrel/ostrel.h) end to end: its datasets and their
// errors, its patterns against ostrel-mine's and Ostrel's on the sample and
// against the brute force on random small data, cancelling, and the example
// program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BruteForce.h"
#include "TestUtil.h"
#include "ostrel/ostrel.h"

namespace {

using testutil::Str;

std::string Sample(const char* name) { return (testutil::DataDir() / name).string(); }

// Every pattern ForEach gives, one a line: items (with '+' before an item
// that joins the itemset before it), support, closed flag, Num.
std::vector<std::string> Listing(const ostrel::PatternTree& tree) {
  std::vector<std::string> lines;
  tree.ForEach([&](const ostrel::Pattern& p) {
    std::string line;
    for (std::size_t i = 0; i < p.items.size(); ++i) line += Str(p.intra[i] ? "+" : " ", p.items[i]);
    lines.push_back(Str(line, " sup=", p.support, " closed=", p.closed, " num=", p.num, " sets=", p.itemsets));
    return true;
  });
  return lines;
}

// The patterns as `ostrel-mine` writes them in spmf, items named as the
// dataset names them.
std::string Spmf(const ostrel::PatternTree& tree, const ostrel::Dataset& data, bool closedOnly) {
  std::string out;
  tree.ForEach([&](const ostrel::Pattern& p) {
    if (closedOnly && !p.closed) return true;
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      if (i > 0) out += p.intra[i] ? " " : " -1 ";
      const std::string_view name = data.ItemName(p.items[i]);
      out += name.empty() ? std::to_string(p.items[i]) : std::string(name);
    }
    out += Str(" -1 #SUP: ", p.support, "\n");
    return true;
  });
  return out;
}

ostrel::PatternTree MineOk(const ostrel::Dataset& data, const ostrel::MiningOptions& options) {
  ostrel::PatternTree tree;
  const ostrel::Status mined = ostrel::Mine(data, options, &tree);
  EXPECT_TRUE(mined.ok()) << mined.message();
  return tree;
}

std::string DatasetText(const bf::Dataset& d) {
  std::string text;
  for (const bf::Sequence& s : d.seqs) {
    for (const bf::Itemset& is : s) {
      for (int item : is) text += Str(item, " ");
      text += "-1 ";
    }
    text += "-2\n";
  }
  return text;
}

std::vector<ostrel::Dataset::Sequence> AsSequences(const bf::Dataset& d) {
  return std::vector<ostrel::Dataset::Sequence>(d.seqs.begin(), d.seqs.end());
}

// ---- datasets ----

struct BadDataset {
  const char* name;
  std::string bytes;  // the file
  bool text;          // read by ReadFile (else OpenBinary with 9 items)
};

// Each refused with the message the command-line programs print for it:
// ostrel-mine's (without its "ostrel-mine: ") for ReadFile, Ostrel's
// "error.tmp" for OpenBinary.
TEST(ApiDataset, BadFilesRefusedWithTheProgramsMessages) {
  const std::vector<BadDataset> cases = {
      {"text_token", "1 2 -1 -2\n3 x -1 -2\n", true},
      {"text_negative", "1 -1 -2\n4 -7 -1 -2\n", true},
      {"text_unended", "1 2 -1\n", true},
      {"text_empty", "", true},
      {"text_only_comments", "# nothing\n@ITEM=1=a\n", true},
      {"text_named_twice", "@ITEM=1=a\n@ITEM=1=b\n1 -1 -2\n", true},
      {"binary_item_too_large", testutil::ToBytes({1, 12, -1, -2}), false},
      {"binary_negative", testutil::ToBytes({1, -5, -1, -2}), false},
      {"binary_unended", testutil::ToBytes({1, 2, -1}), false},
      {"binary_empty", "", false},
  };
  const std::string dir = testutil::ScratchDir();
  for (const BadDataset& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + (c.text ? ".txt" : ".bin");
    testutil::WriteFile(path, c.bytes);
    ostrel::Dataset data;
    const ostrel::Status got = c.text ? ostrel::Dataset::ReadFile(path, &data) : ostrel::Dataset::OpenBinary(path, 9, &data);
    EXPECT_EQ(got.code(), ostrel::StatusCode::kBadInput) << got.message();
    EXPECT_EQ(data.impl(), nullptr);
    if (c.text) {
      const testutil::RunResult run = testutil::RunProgram(dir, {testutil::MineBinary(), "-s", "0.5", path});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ("ostrel-mine: " + got.message(), run.err);
      EXPECT_EQ(got.message().rfind(path + ":", 0), 0u) << got.message();
    } else {
      const testutil::RunResult run = testutil::RunOstrel(dir, {path, "0.5", "9", "W", "t.txt", "s.txt"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(got.message(), run.errorTmp);
    }
  }
  ostrel::Dataset data;
  EXPECT_EQ(ostrel::Dataset::ReadFile(dir + "/missing.txt", &data).code(), ostrel::StatusCode::kIo);
  EXPECT_EQ(ostrel::Dataset::OpenBinary(dir + "/missing.bin", 9, &data).code(), ostrel::StatusCode::kBadInput);
}

TEST(ApiDataset, BadSequencesRefused) {
  const std::vector<std::pair<const char*, std::vector<ostrel::Dataset::Sequence>>> cases = {
      {"no sequence", {}},
      {"negative item", {{{1, 2}}, {{3}, {4, -1}}}},
      {"sequence without itemsets", {{{1}}, {}}},
      {"item past the binary format's", {{{1, 2147483647}}}},
  };
  for (const auto& [name, sequences] : cases) {
    SCOPED_TRACE(name);
    ostrel::Dataset data;
    const ostrel::Status got = ostrel::Dataset::FromSequences(sequences, &data);
    EXPECT_EQ(got.code(), ostrel::StatusCode::kBadInput);
    EXPECT_FALSE(got.message().empty());
    EXPECT_EQ(data.impl(), nullptr);
  }
  ostrel::Dataset data;
  const ostrel::Status negative = ostrel::Dataset::FromSequences({{{1, 2}}, {{3}, {4, -1}}}, &data);
  EXPECT_EQ(negative.message(), "sequence 2, itemset 2: negative item -1\n");
}

// The same sequences given in memory and as text (itemsets out of order,
// repeated items, sparse numbers that get renumbered) give the same
// dataset and the same patterns.
TEST(ApiDataset, FromSequencesIsReadFileOfTheSameText) {
  const std::vector<ostrel::Dataset::Sequence> sequences = {
      {{5000, 7, 7}, {90000}, {7, 5000}},
      {{7}, {90000, 5000}},
      {{5000, 7}, {7}, {90000}},
      {{90000}, {7, 7, 7}},
  };
  const std::string text = "7 5000 7 -1 90000 -1 5000 7 -1 -2\n7 -1 5000 90000 -1 -2\n"
                           "@ITEM=7=seven\n5000 7 -1 7 -1 90000 -1 -2\n90000 -1 7 7 7 -1 -2\n";
  const std::string path = testutil::ScratchDir() + "/d.txt";
  testutil::WriteFile(path, text);
  ostrel::Dataset fromText, fromMemory;
  ASSERT_TRUE(ostrel::Dataset::ReadFile(path, &fromText).ok());
  ASSERT_TRUE(ostrel::Dataset::FromSequences(sequences, &fromMemory).ok());
  EXPECT_EQ(fromText.sequences(), 4);
  EXPECT_EQ(fromMemory.sequences(), 4);
  EXPECT_EQ(fromText.itemSlots(), 90001);
  EXPECT_EQ(fromMemory.itemSlots(), 90001);
  EXPECT_EQ(fromText.ItemName(7), "seven");
  EXPECT_EQ(fromMemory.ItemName(7), "");
  for (int count = 1; count <= 3; ++count) {
    ostrel::MiningOptions options;
    options.minCount = count;
    const std::vector<std::string> want = Listing(MineOk(fromText, options));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Listing(MineOk(fromMemory, options)), want) << "minCount " << count;
  }
  // ostrel-mine reads the same file to the same patterns.
  ostrel::MiningOptions options;
  options.minCount = 2;
  const testutil::RunResult run = testutil::RunProgram(testutil::ScratchDir(), {testutil::MineBinary(), "-c", "2", path});
  EXPECT_EQ(run.out, Spmf(MineOk(fromText, options), fromText, false));
}

// ---- the sample against the programs ----

TEST(ApiMine, SampleGivesOstrelMinesPatternsAndOstrelsSummary) {
  ostrel::Dataset text, binary;
  ASSERT_TRUE(ostrel::Dataset::ReadFile(Sample("sample.txt"), &text).ok());
  ASSERT_TRUE(ostrel::Dataset::OpenBinary(Sample("sample.bin"), 40, &binary).ok());
  const std::string dir = testutil::ScratchDir();
  for (const char* support : {"0.3", "0.05", "0.02"}) {
    SCOPED_TRACE(support);
    for (int threads : {1, 3}) {
      ostrel::MiningOptions options;
      options.minSupport = std::stod(support);
      options.threads = threads;
      const ostrel::PatternTree tree = MineOk(text, options);
      const std::string t = std::to_string(threads);
      EXPECT_EQ(Spmf(tree, text, false),
                testutil::RunProgram(dir, {testutil::MineBinary(), "-t", t, "-s", support, Sample("sample.txt")}).out);
      EXPECT_EQ(Spmf(tree, text, true),
                testutil::RunProgram(dir, {testutil::MineBinary(), "-t", t, "--closed", "-s", support, Sample("sample.txt")})
                    .out);
      // The binary holds the same sequences: the same patterns, unnamed.
      const ostrel::PatternTree fromBinary = MineOk(binary, options);
      EXPECT_EQ(Spmf(fromBinary, binary, false),
                testutil::RunProgram(dir, {testutil::MineBinary(), "-t", t, "-s", support, Sample("sample.bin")}).out);
      EXPECT_EQ(Listing(fromBinary), Listing(tree));
    }
    // Ostrel's summary lines.
    ostrel::MiningOptions options;
    options.minSupport = std::stod(support);
    const ostrel::PatternTree tree = MineOk(binary, options);
    const testutil::RunResult ostrel = testutil::RunOstrel(
        dir, {Sample("sample.bin"), support, "40", "W", Sample("sample_translate.txt"), Sample("sample_structure.txt")});
    ASSERT_EQ(ostrel.status, 0) << ostrel.err;
    const ostrel::MiningSummary& s = tree.summary();
    std::string lines;
    for (std::size_t k = 1; k < s.large.size(); ++k) lines += Str("Large ", k, " : ", s.large[k], "\n");
    lines += Str("Total of ", s.patterns, " large items.\n# of projected datasets: ", s.projectedDatabases, "\n");
    EXPECT_NE(ostrel.out.find(" seconds (Total running time)\n" + lines + "Maximum memory usage: "), std::string::npos)
        << lines << ostrel.out.substr(0, 600);
    EXPECT_EQ(tree.size(), s.patterns);
    EXPECT_EQ(static_cast<std::int64_t>(Listing(tree).size()), s.patterns);
  }
}

TEST(ApiMine, ExampleProgramPrintsOstrelMinesClosedPatterns) {
  const std::string dir = testutil::ScratchDir();
  const testutil::RunResult example = testutil::RunProgram(dir, {OSTREL_EXAMPLE_BINARY, Sample("sample.txt"), "0.05"});
  ASSERT_EQ(example.status, 0) << example.err;
  std::string patterns, summary;
  std::istringstream lines(example.out);
  for (std::string line; std::getline(lines, line);) (line.rfind("#", 0) == 0 ? summary : patterns) += line + "\n";
  EXPECT_EQ(patterns,
            testutil::RunProgram(dir, {testutil::MineBinary(), "--closed", "-s", "0.05", Sample("sample.txt")}).out);
  EXPECT_NE(summary.find("# Total of 2484 large items.\n"), std::string::npos) << summary;
  // An error is its status's message and exit status.
  const testutil::RunResult missing = testutil::RunProgram(dir, {OSTREL_EXAMPLE_BINARY, dir + "/none.txt", "0.05"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.err.rfind("cannot open " + dir + "/none.txt: ", 0), 0u) << missing.err;
}

// ---- random small data against the brute force ----

// The brute force's patterns in ForEach's order: each pattern, then its
// extensions that add an item to its last itemset, by item, then those that
// add an itemset, by item; each with its closed flag (no pattern one item
// larger keeps its support).
void Expected(const bf::Dataset& d, const std::map<bf::Pattern, bf::Found>& found, const bf::Pattern& p,
              std::size_t maxLength, std::vector<std::string>* out) {
  const std::vector<int> items = bf::ItemsOf(d);
  if (!p.empty()) {
    const bf::Found& f = found.at(p);
    bool closed = true;
    for (const bf::Pattern& q : bf::OneItemLarger(p, items)) {
      if (bf::Support(d, q) == f.support) closed = false;
    }
    std::string line;
    int sets = 0;
    for (const bf::Itemset& is : p) {
      ++sets;
      for (std::size_t i = 0; i < is.size(); ++i) line += Str(i > 0 ? "+" : " ", is[i]);
    }
    out->push_back(Str(line, " sup=", f.support, " closed=", closed, " num=", static_cast<std::uint32_t>(f.num),
                       " sets=", sets));
    if (static_cast<std::size_t>(bf::ItemCount(p)) == maxLength) return;
  }
  for (int intra = 1; intra >= 0; --intra) {
    for (int item : items) {
      bf::Pattern q = p;
      if (intra) {
        if (q.empty() || q.back().back() >= item) continue;
        q.back().push_back(item);
      } else {
        q.push_back({item});
      }
      if (found.count(q)) Expected(d, found, q, maxLength, out);
    }
  }
}

TEST(ApiMine, RandomDataMatchesBruteForce) {
  std::mt19937 rng(20270102);
  for (int round = 0; round < 150; ++round) {
    const bf::Shape shape = bf::RandomShape(rng, 0, round % 3 == 0 ? 400 : 9);
    const bf::Case c = bf::DrawCase(rng, shape, 400);
    ostrel::Dataset data;
    ASSERT_TRUE(ostrel::Dataset::FromSequences(AsSequences(c.data), &data).ok());
    ostrel::MiningOptions options;
    options.minSupport = c.fraction;
    options.threads = 1 + round % 3;
    options.maxLength = round % 4 == 1 ? 2 : 0;
    std::vector<std::string> want;
    Expected(c.data, c.patterns, {}, options.maxLength == 0 ? SIZE_MAX : 2, &want);
    const ostrel::PatternTree tree = MineOk(data, options);
    ASSERT_EQ(Listing(tree), want) << "round " << round << ": " << bf::ToText(c.data) << " at " << c.fraction
                                   << " max length " << options.maxLength;
    EXPECT_EQ(tree.size(), static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(tree.sequences(), static_cast<std::int64_t>(c.data.seqs.size()));
    // As text, read back: the same.
    if (round % 10 == 0) {
      const std::string path = testutil::ScratchDir() + "/r.txt";
      testutil::WriteFile(path, DatasetText(c.data));
      ostrel::Dataset read;
      ASSERT_TRUE(ostrel::Dataset::ReadFile(path, &read).ok());
      EXPECT_EQ(Listing(MineOk(read, options)), want);
    }
  }
}

// The reports of a run against the brute force: the first level's total is
// the frequent items, figures only grow, and one last report, the last call,
// has the whole first level and every pattern.
TEST(ApiMine, ProgressReportsTheRunsFiguresAndALastOne) {
  std::mt19937 rng(20270103);
  for (int round = 0; round < 60; ++round) {
    const bf::Case c = bf::DrawCase(rng, bf::RandomShape(rng, 0, round % 3 == 0 ? 400 : 9), 400);
    ostrel::Dataset data;
    ASSERT_TRUE(ostrel::Dataset::FromSequences(AsSequences(c.data), &data).ok());
    std::vector<ostrel::MiningProgress> reports;
    bool returned = false;
    ostrel::MiningOptions options;
    options.minSupport = c.fraction;
    options.threads = 1 + round % 3;
    options.progress = [&](const ostrel::MiningProgress& p) {
      EXPECT_FALSE(returned);
      reports.push_back(p);
    };
    const ostrel::PatternTree tree = MineOk(data, options);
    returned = true;
    int items = 0;
    for (const auto& [pattern, found] : c.patterns) items += bf::ItemCount(pattern) == 1 ? 1 : 0;
    const std::string where = Str("round ", round, ": ", bf::ToText(c.data), " at ", c.fraction);
    if (items == 0) {
      EXPECT_TRUE(reports.empty()) << where;
      continue;
    }
    ASSERT_GE(reports.size(), 2u) << where;  // the first, at once, and the last
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const ostrel::MiningProgress& p = reports[i];
      EXPECT_EQ(p.last, i + 1 == reports.size()) << where;
      EXPECT_EQ(p.firstLevelTotal, items) << where;
      EXPECT_LE(p.firstLevelDone, items) << where;
      // The estimated work is fixed once the first level is built; its done
      // share only grows, to the whole at the end, on any number of threads.
      EXPECT_EQ(p.workTotal, reports[0].workTotal) << where;
      EXPECT_GE(p.workDone, 0) << where;
      EXPECT_LE(p.workDone, p.workTotal) << where;
      if (i > 0) {
        EXPECT_GE(p.workDone, reports[i - 1].workDone) << where;
        EXPECT_GE(p.firstLevelDone, reports[i - 1].firstLevelDone) << where;
        EXPECT_GE(p.patterns, reports[i - 1].patterns) << where;
        EXPECT_GE(p.seconds, reports[i - 1].seconds) << where;
      }
    }
    EXPECT_EQ(reports.back().firstLevelDone, items) << where;
    EXPECT_EQ(reports.back().workDone, reports.back().workTotal) << where;
    EXPECT_EQ(reports.back().patterns, static_cast<std::int64_t>(c.patterns.size())) << where;
    EXPECT_EQ(tree.size(), static_cast<std::int64_t>(c.patterns.size())) << where;
  }
}

// ---- options, cancelling, runs side by side ----

TEST(ApiMine, RefusedOptionsAndNoDataset) {
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::FromSequences({{{1}, {2}}}, &data).ok());
  std::vector<std::pair<const char*, ostrel::MiningOptions>> cases;
  cases.push_back({"no support", {}});
  ostrel::MiningOptions o;
  o.minSupport = -0.5;
  cases.push_back({"negative support", o});
  o = {};
  o.minSupport = 0.5;
  o.maxLength = -1;
  cases.push_back({"negative length", o});
  o = {};
  o.minSupport = 0.5;
  o.threads = -2;
  cases.push_back({"negative threads", o});
  for (const auto& [name, options] : cases) {
    ostrel::PatternTree tree;
    EXPECT_EQ(ostrel::Mine(data, options, &tree).code(), ostrel::StatusCode::kUsage) << name;
    EXPECT_EQ(tree.size(), 0);
  }
  ostrel::PatternTree tree;
  o = {};
  o.minSupport = 0.5;
  EXPECT_EQ(ostrel::Mine(ostrel::Dataset(), o, &tree).code(), ostrel::StatusCode::kUsage);
  // Ostrel's words for a support it refuses.
  o.minSupport = -0.5;
  const testutil::RunResult ostrel = testutil::RunOstrel(
      testutil::ScratchDir(), {Sample("sample.bin"), "-0.5", "40", "W", "t.txt", "s.txt"});
  EXPECT_EQ(ostrel::Mine(data, o, &tree).message(), ostrel.errorTmp);
}

TEST(ApiMine, CancelledBeforeAndWhileMining) {
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::ReadFile(Sample("sample.txt"), &data).ok());
  {
    ostrel::CancelToken token;
    token.Cancel();
    ostrel::MiningOptions options;
    options.minSupport = 0.05;
    options.cancel = &token;
    ostrel::PatternTree tree;
    const ostrel::Status got = ostrel::Mine(data, options, &tree);
    EXPECT_EQ(got.code(), ostrel::StatusCode::kCancelled);
    EXPECT_EQ(got.message(), "Cancelled\n");
    EXPECT_EQ(tree.size(), 0);
  }
  // Cancelled from another thread (the progress callback's) at the run's
  // first report, which comes once the first level is built (a run of a million patterns,
  // some tenths of a second).
  for (int threads : {1, 8}) {
    ostrel::CancelToken token;
    std::atomic<int> reports{0};
    ostrel::MiningOptions options;
    options.minCount = 2;
    options.threads = threads;
    options.cancel = &token;
    options.progress = [&](const ostrel::MiningProgress& p) {
      EXPECT_GE(p.seconds, 0);
      if (reports++ == 0) token.Cancel();
    };
    ostrel::PatternTree tree;
    const ostrel::Status got = ostrel::Mine(data, options, &tree);
    EXPECT_EQ(got.code(), ostrel::StatusCode::kCancelled) << "threads " << threads << ": " << got.message();
    EXPECT_EQ(tree.size(), 0);
    EXPECT_TRUE(token.cancelled());
    EXPECT_GE(reports.load(), 1);
  }
  // The next run in the process is whole.
  ostrel::MiningOptions options;
  options.minSupport = 0.05;
  EXPECT_EQ(Spmf(MineOk(data, options), data, false),
            testutil::RunProgram(testutil::ScratchDir(), {testutil::MineBinary(), "-s", "0.05", Sample("sample.txt")}).out);
}

// The limit fails this run only: the next one in the process is whole.
TEST(ApiMine, MemoryLimitEndsTheRunAlone) {
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::ReadFile(Sample("sample.txt"), &data).ok());
  ostrel::MiningOptions options;
  options.minCount = 1;  // explodes
  options.memoryLimit = 64 << 20;
  ostrel::PatternTree tree;
  const ostrel::Status got = ostrel::Mine(data, options, &tree);
  EXPECT_EQ(got.code(), ostrel::StatusCode::kMemoryLimit) << got.message();
  EXPECT_EQ(got.message().rfind("Memory limit of 64.0 MiB reached", 0), 0u) << got.message();
  EXPECT_EQ(tree.size(), 0);
  options = {};
  options.minSupport = 0.05;
  EXPECT_EQ(Spmf(MineOk(data, options), data, false),
            testutil::RunProgram(testutil::ScratchDir(), {testutil::MineBinary(), "-s", "0.05", Sample("sample.txt")}).out);
}

// The child's exit: 0 when an allocation refused by the address-space limit
// ended its run alone with kOutOfMemory and the next run was whole; else
// which step went wrong.
[[noreturn]] void MineUnderAddressLimit(const ostrel::Dataset& data, const std::string& expected) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
  ostrel::MiningOptions options;
  options.minCount = 1;  // explodes
  options.threads = 2;
  // Far past the address room: reached only where the address limit does
  // not hold, which then fails the test instead of taking the machine.
  options.memoryLimit = room + (1u << 30);
  ostrel::PatternTree tree;
  const ostrel::Status got = ostrel::Mine(data, options, &tree);
  if (got.code() != ostrel::StatusCode::kOutOfMemory) {
    std::fprintf(stderr, "got %d: %s", static_cast<int>(got.code()), got.message().c_str());
    _exit(11);
  }
  if (got.message().rfind("Fail to allocate memory with size ", 0) != 0) _exit(12);
  options = {};
  options.minSupport = 0.05;
  if (Spmf(MineOk(data, options), data, false) != expected) _exit(13);
  _exit(0);
}

TEST(ApiMine, AllocationRefusedEndsTheRunAlone) {
  if (testutil::kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::ReadFile(Sample("sample.txt"), &data).ok());
  const std::string expected =
      testutil::RunProgram(testutil::ScratchDir(), {testutil::MineBinary(), "-s", "0.05", Sample("sample.txt")}).out;
  // A child of its own (run afresh, not forked from a process with threads)
  // takes the limit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MineUnderAddressLimit(data, expected), testing::ExitedWithCode(0), "");
}

// The report of trees it cannot be true to is refused before any byte, and
// the old report stays.
TEST(ApiReport, RefusesTreesItCannotReportAndKeepsTheOldReport) {
  const std::string dir = testutil::ScratchDir();
  ostrel::Dataset binary;
  ASSERT_TRUE(ostrel::Dataset::OpenBinary(Sample("sample.bin"), 40, &binary).ok());
  ostrel::Dataset sparse;
  ASSERT_TRUE(ostrel::Dataset::FromSequences({{{5}, {900}}, {{5, 900}}}, &sparse).ok());
  ostrel::SideTables tables;
  ASSERT_TRUE(ostrel::SideTables::Load(Sample("sample_translate.txt"), Sample("sample_structure.txt"), &tables).ok());
  struct Case {
    const char* name;
    const ostrel::Dataset* data;
    bool markClosed;
    int maxLength;
    const char* message;
  };
  const Case cases[] = {
      {"unmarked", &binary, false, 0, "the report needs the closed patterns marked"},
      {"cut at a length", &binary, true, 2, "the report is of a whole tree"},
      {"renumbered", &sparse, true, 0, "the report needs the items as the dataset's own numbers, and this dataset was renumbered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::MiningOptions options;
    options.minSupport = 0.1;
    options.markClosed = c.markClosed;
    options.maxLength = c.maxLength;
    const ostrel::PatternTree tree = MineOk(*c.data, options);
    testutil::WriteFile(dir + "/FrequentPatterns_old.txt", "old\n");
    ostrel::ReportOptions ro;
    ro.typeMatch = "old";
    ro.folder = dir;
    ostrel::ReportFigures figures;
    const ostrel::Status got = ostrel::WriteReport(tree, tables, ro, &figures);
    EXPECT_EQ(got.code(), ostrel::StatusCode::kUsage);
    EXPECT_EQ(got.message().rfind(c.message, 0), 0u) << got.message();
    EXPECT_EQ(testutil::ReadFile(dir + "/FrequentPatterns_old.txt"), "old\n");
    EXPECT_EQ(std::filesystem::directory_iterator(dir)->path().filename(), "FrequentPatterns_old.txt");
  }
  // A report that would replace an input is refused at Open.
  ostrel::ReportOptions ro;
  ro.typeMatch = "old";
  ro.folder = dir;
  ro.inputs = {dir + "/FrequentPatterns_old.txt"};
  ostrel::ReportFile file;
  const ostrel::Status opened = ostrel::ReportFile::Open(ro, &file);
  EXPECT_EQ(opened.code(), ostrel::StatusCode::kIo);
  EXPECT_EQ(opened.message(), "Fail to open file " + dir + "/FrequentPatterns_old.txt with mode w\n");
}

// The side files' texts read as the files are; their faults are the readers'.
TEST(ApiReport, SideTablesFromTextReportAsFromFiles) {
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::OpenBinary(Sample("sample.bin"), 40, &data).ok());
  ostrel::MiningOptions options;
  options.minSupport = 0.1;
  const ostrel::PatternTree tree = MineOk(data, options);
  const std::string translate = testutil::ReadFile(Sample("sample_translate.txt"));
  const std::string structure = testutil::ReadFile(Sample("sample_structure.txt"));
  std::string reports[2];
  std::string messages[2];
  for (int fromText = 0; fromText < 2; ++fromText) {
    ostrel::SideTables tables;
    const ostrel::Status read =
        fromText ? ostrel::SideTables::FromText(translate, structure, &tables)
                 : ostrel::SideTables::Load(Sample("sample_translate.txt"), Sample("sample_structure.txt"), &tables);
    ASSERT_TRUE(read.ok()) << read.message();
    ostrel::ReportOptions ro;
    ro.typeMatch = "t";
    ro.folder = testutil::ScratchDir();
    ostrel::ReportFigures figures;
    const ostrel::Status written = ostrel::WriteReport(tree, tables, ro, &figures);
    ASSERT_TRUE(written.ok()) << written.message();
    reports[fromText] = testutil::NormaliseTimes(testutil::ReadFile(figures.path));
    messages[fromText] = figures.messages;
  }
  EXPECT_EQ(reports[1], reports[0]);
  EXPECT_EQ(messages[1], messages[0]);
  ostrel::SideTables tables;
  std::string warnings;
  const ostrel::Status bad = ostrel::SideTables::FromText("1\tx\n2x\ty\nlonely\n", "", &tables, &warnings);
  EXPECT_EQ(bad.code(), ostrel::StatusCode::kBadInput);
  EXPECT_EQ(bad.message().rfind("Invalid translate text: ", 0), 0u) << bad.message();
  EXPECT_NE(bad.message().find(" at line 2.\n"), std::string::npos) << bad.message();
  const std::string dir = testutil::ScratchDir();
  const ostrel::Status missing = ostrel::SideTables::Load(dir + "/none.txt", dir + "/nor.txt", &tables, &warnings);
  EXPECT_TRUE(missing.ok());
  EXPECT_EQ(warnings, "Warning: translate file '" + dir + "/none.txt' does not exist; it is read as an empty file.\n"
                      "Warning: structure file '" + dir + "/nor.txt' does not exist; it is read as an empty file.\n");
}

// Runs on several threads at once, on different data and options, each give
// what it gives alone.
TEST(ApiMine, RunsAtOnceGiveWhatEachGivesAlone) {
  ostrel::Dataset sample;
  ASSERT_TRUE(ostrel::Dataset::ReadFile(Sample("sample.txt"), &sample).ok());
  std::mt19937 rng(7);
  const bf::Case c = bf::DrawCase(rng, bf::RandomShape(rng, 0, 30), 300);
  ostrel::Dataset small;
  ASSERT_TRUE(ostrel::Dataset::FromSequences(AsSequences(c.data), &small).ok());
  struct Run {
    const ostrel::Dataset* data;
    ostrel::MiningOptions options;
    std::vector<std::string> alone, together;
  };
  std::vector<Run> runs(4);
  runs[0].data = &sample;
  runs[0].options.minSupport = 0.02;
  runs[0].options.threads = 3;
  runs[1].data = &small;
  runs[1].options.minSupport = c.fraction;
  runs[2].data = &sample;
  runs[2].options.minCount = 40;
  runs[2].options.markClosed = false;
  runs[3].data = &sample;
  runs[3].options.minSupport = 0.05;
  runs[3].options.maxLength = 3;
  for (Run& r : runs) r.alone = Listing(MineOk(*r.data, r.options));
  std::vector<std::thread> threads;
  for (Run& r : runs) threads.emplace_back([&r] { r.together = Listing(MineOk(*r.data, r.options)); });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_FALSE(runs[i].alone.empty());
    EXPECT_EQ(runs[i].together, runs[i].alone) << "run " << i;
  }
}

}  // namespace
