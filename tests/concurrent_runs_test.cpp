// Two whole pipelines (open, mine, side tables, report) at once in one
// process, on different data, options and threads, against what the Ostrel
// program writes for the same arguments as a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "ostrel/ostrel.h"

namespace {

struct Pipeline {
  std::string data;
  int itemCount = 0;
  double support = 0;
  int threads = 0;  // mining and report; 0: the default
  std::string typeMatch;
  std::string translate;
  std::string structure;
  // What Ostrel wrote: its report and its standard output from "Large 1"
  // up to its last timing line, times normalised.
  std::string report;
  std::string counts;
};

// Ostrel's standard output lines that the library gives back: the mining's
// counts and the report's messages.
std::string CountsOfOstrel(const std::string& out) {
  const std::size_t from = out.find("Large 1 :");
  const std::size_t to = out.rfind(" seconds (Total running time after sort");
  if (from == std::string::npos || to == std::string::npos) return "<no counts in>\n" + out;
  return out.substr(from, out.rfind('\n', to) + 1 - from);
}

std::string CountsOfLibrary(const ostrel::MiningSummary& s, const std::string& messages) {
  std::string text;
  for (std::size_t k = 1; k < s.large.size(); ++k) text += testutil::Str("Large ", k, " : ", s.large[k], "\n");
  char tail[160];
  std::snprintf(tail, sizeof tail, "Total of %lld large items.\n# of projected datasets: %d\nMaximum memory usage: %.3fMB\n",
                static_cast<long long>(s.patterns), s.projectedDatabases,
                static_cast<double>(s.maxMemoryBytes) / 1048576.0);
  return text + tail + messages;
}

// The report and the counts of the pipeline through the library, into folder.
void RunThroughLibrary(const Pipeline& p, const std::string& folder, std::string* report, std::string* counts,
                       std::string* failure) {
  ostrel::ReportOptions reportOptions;
  reportOptions.typeMatch = p.typeMatch;
  reportOptions.folder = folder;
  reportOptions.threads = p.threads;
  reportOptions.inputs = {p.data, p.translate, p.structure};
  ostrel::ReportFile file;
  ostrel::Status s = ostrel::ReportFile::Open(reportOptions, &file);
  ostrel::Dataset data;
  if (s.ok()) s = ostrel::Dataset::OpenBinary(p.data, p.itemCount, &data);
  ostrel::PatternTree tree;
  if (s.ok()) {
    ostrel::MiningOptions options;
    options.minSupport = p.support;
    options.threads = p.threads;
    s = ostrel::Mine(data, options, &tree);
  }
  ostrel::SideTables tables;
  if (s.ok()) s = ostrel::SideTables::Load(p.translate, p.structure, &tables);
  ostrel::ReportFigures figures;
  if (s.ok()) s = file.Write(tree, tables, &figures);
  if (s.ok()) s = file.Commit();
  if (!s.ok()) {
    *failure = s.message();
    return;
  }
  *report = testutil::NormaliseTimes(testutil::ReadFile(figures.path));
  *counts = CountsOfLibrary(tree.summary(), figures.messages);
  // The figures returned are the summary line's.
  const std::string summary = testutil::Str("Patterns:", figures.patterns, "\tNbItemsWithoutOpposed:",
                                            figures.itemsWithoutOpposed);
  if (report->find(summary) == std::string::npos) *failure = "figures " + summary + " not in the summary line";
}

// A few thousand random sequences of items 1 to 30 (some far more frequent
// than others), labelled as opposed pairs but for the last few, and their
// structure lists.
void WriteRandomRun(const std::string& dir, Pipeline* p) {
  std::mt19937 rng(11);
  std::vector<int> ints;
  const int sequences = 3000;
  for (int s = 0; s < sequences; ++s) {
    const int itemsets = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < itemsets; ++i) {
      std::vector<bool> in(31, false);
      const int size = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < size; ++k) {
        const int item = 1 + static_cast<int>(std::min<unsigned>(rng() % 30, rng() % 30));
        in[static_cast<std::size_t>(item)] = true;
      }
      for (int item = 1; item <= 30; ++item) {
        if (in[static_cast<std::size_t>(item)]) ints.push_back(item);
      }
      ints.push_back(-1);
    }
    ints.push_back(-2);
  }
  p->data = dir + "/random.bin";
  testutil::WriteDataset(p->data, ints);
  p->itemCount = 30;
  std::string translate;
  std::string structure = "sequence ids by item\n";
  for (int item = 1; item <= 30; ++item) {
    const char* side = item > 26 ? "_N_" : item % 2 ? "_W_" : "_L_";
    translate += testutil::Str(item, "\tact", (item + 1) / 2, side, "t", (item + 1) / 2 % 3, "\n");
    std::string ids;
    for (int s = 1; s <= sequences; ++s) {
      if (rng() % 4 == 0) ids += testutil::Str(ids.empty() ? "" : " ", s);
    }
    structure += ids + "\n";
  }
  p->translate = dir + "/random_translate.txt";
  p->structure = dir + "/random_structure.txt";
  testutil::WriteFile(p->translate, translate);
  testutil::WriteFile(p->structure, structure);
}

TEST(ConcurrentRuns, TwoPipelinesAtOnceWriteWhatTwoProcessesWrite) {
  const std::string dir = testutil::ScratchDir();
  const std::string data = testutil::DataDir().string();
  std::vector<Pipeline> pipelines(2);
  pipelines[0].data = data + "/sample.bin";
  pipelines[0].itemCount = 40;
  pipelines[0].support = 0.1;
  pipelines[0].typeMatch = "a";
  pipelines[0].translate = data + "/sample_translate.txt";
  pipelines[0].structure = data + "/sample_structure.txt";
  WriteRandomRun(dir, &pipelines[1]);
  pipelines[1].support = 0.01;  // past the 4096 patterns of the report's passes
  pipelines[1].threads = 8;
  pipelines[1].typeMatch = "b";

  for (std::size_t i = 0; i < pipelines.size(); ++i) {
    Pipeline& p = pipelines[i];
    const std::string run = dir + testutil::Str("/ostrel", i);
    std::filesystem::create_directory(run);
    // Set before any thread of the test starts: the process inherits it.
    if (p.threads > 0) {
      setenv("OSTREL_THREADS", std::to_string(p.threads).c_str(), 1);
    } else {
      unsetenv("OSTREL_THREADS");
    }
    const testutil::RunResult r =
        testutil::RunOstrel(run, {p.data, testutil::Str(p.support), std::to_string(p.itemCount), p.typeMatch,
                                  p.translate, p.structure});
    ASSERT_EQ(r.status, 0) << r.err;
    p.report = testutil::NormaliseTimes(testutil::ReadFile(run + "/FrequentPatterns_" + p.typeMatch + ".txt"));
    p.counts = CountsOfOstrel(r.out);
  }
  unsetenv("OSTREL_THREADS");
  // Both runs must find something to compare.
  ASSERT_NE(pipelines[0].counts.find("Pas d'opposé"), std::string::npos);
  ASSERT_GT(pipelines[1].report.size(), 100000u);

  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> reports(2), counts(2), failures(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
      const std::string folder = dir + testutil::Str("/lib", round, "_", i);
      std::filesystem::create_directory(folder);
      threads.emplace_back(RunThroughLibrary, std::cref(pipelines[i]), folder, &reports[i], &counts[i], &failures[i]);
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
      SCOPED_TRACE(testutil::Str("round ", round, ", pipeline ", pipelines[i].typeMatch));
      ASSERT_EQ(failures[i], "");
      EXPECT_EQ(reports[i], pipelines[i].report);
      EXPECT_EQ(counts[i], pipelines[i].counts);
    }
  }
}

}  // namespace
