// The report file and its opposed-pattern figures, end to end on hand-worked
// trees, plus the label rules as a unit.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tree/ClosedTree.h"
#include "base/Clocks.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "report/Report.h"
#include "report/ReportLabels.h"
#include "report/ReportWalk.h"
#include "data/SideFiles.h"
#include "TestUtil.h"

namespace {

using testutil::NormaliseTimes;

struct Report {
  testutil::RunResult run;
  std::string file;  // report, wall-clock figures normalised
};

using testutil::Str;

// Runs Ostrel on the sequences with the two side files (empty text: no file).
Report Mine(const std::vector<std::string>& sequences, const std::string& support, int itemcount,
            const std::string& translate, const std::string& structure) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode(sequences));
  if (!translate.empty()) testutil::WriteFile(dir + "/labels.txt", translate);
  if (!structure.empty()) testutil::WriteFile(dir + "/structure.txt", structure);
  Report r;
  r.run = testutil::RunOstrel(dir, {"data.bin", support, std::to_string(itemcount), "t", "labels.txt",
                                    "structure.txt"});
  r.file = NormaliseTimes(testutil::ReadFile(dir + "/FrequentPatterns_t.txt"));
  return r;
}

// Standard output after the run summary, without the final timing line.
std::string Messages(const std::string& out) {
  const std::string marker = "Maximum memory usage: ";
  std::size_t from = out.find('\n', out.find(marker)) + 1;
  std::size_t to = out.rfind(" seconds (Total running time after sort");
  to = out.rfind('\n', to) + 1;
  return out.substr(from, to - from);
}

std::string Summary(int patterns, int without) {
  return "Total:X\tCloSpan:X\tMeasure:X\tDisplay:X\tPatterns:" + std::to_string(patterns) +
         "\tNbItemsWithoutOpposed:" + std::to_string(without);
}

TEST(Report, TreeWithoutPatternsHoldsHeaderAndSummaryOnly) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode({"(1)", "(2)"}));
  auto run = testutil::RunOstrel(dir, {"data.bin", "1.0", "2", "t", "none", "none"});
  ASSERT_EQ(run.status, 0);
  const std::string file = testutil::ReadFile(dir + "/FrequentPatterns_t.txt");
  ASSERT_EQ(file.rfind("CLOSED\nTotal:", 0), 0u) << file;
  const std::string tail = "\tMeasure:0.000000\tDisplay:0.000000\tPatterns:0\tNbItemsWithoutOpposed:0";
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);  // and no line end after it
}

// Opposed partners, a self-link and links among the partner's children, in a
// tree whose every figure is worked by hand:
// (1)(2)(3) twice at support 1.0, labels p_W_x, p_L_x and solo_y.
TEST(Report, OpposedPartnersAndSelfLinkKeepTheirLinesOut) {
  const Report r = Mine({"(1)(2)(3)", "(1)(2)(3)"}, "1.0", 3, "1\tp_W_x\n2\tp_L_x\n3\tsolo_y\n",
                        "ids\n1 2\n1 2\n2\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  EXPECT_EQ(r.file,
            "CLOSED\n"
            "<(p_W_x)(p_L_x)(solo_y)>\t0.666667\tSupOp=1\tW=1\tL=1\tNum=2\tSupport=2\tItemsetNumber=3\n"
            "<(p_W_x)(p_L_x)>\t0.500000\tSupOp=2\tW=1\tL=1\tNum=19\tSupport=2\tItemsetNumber=2\n"
            "<(p_W_x)(solo_y)>\t0.666667\tSupOp=1\tW=1\tL=0\tNum=2\tSupport=2\tItemsetNumber=2\n"
            "<(p_W_x)>\t0.500000\tSupOp=2\tW=1\tL=0\tNum=23\tSupport=2\tItemsetNumber=1\n" +
                Summary(4, 0));
  EXPECT_EQ(Messages(r.run.out), "");
}

// A missing opposed label (message, counted), a node below it (counted
// silently), and an opposed item without a structure list (not counted).
TEST(Report, NodesWithoutOpposedFigures) {
  const Report r = Mine({"(4)(5)", "(4)(5)"}, "1.0", 6, "4\tlonely_W_z\n5\tq_W_y\n6\tq_L_y\n",
                        "ids\n1\n2\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  EXPECT_EQ(r.file,
            "CLOSED\n"
            "<(lonely_W_z)(q_W_y)>\t1.000000\tSupOp=0\tW=2\tL=0\tNum=2\tSupport=2\tItemsetNumber=2\n"
            "<(lonely_W_z)>\t1.000000\tSupOp=0\tW=1\tL=0\tNum=17\tSupport=2\tItemsetNumber=1\n"
            "<(q_W_y)>\t1.000000\tSupOp=0\tW=1\tL=0\tNum=2\tSupport=2\tItemsetNumber=1\n" +
                Summary(3, 2));
  EXPECT_EQ(Messages(r.run.out), "Pas d'opposé pour lonely_W_z : 4\n");
}

TEST(Report, UnlabelledItemsGiveEmptyLabels) {
  const Report r = Mine({"(1)(2 3)", "(1)(2 3)"}, "1.0", 3, "1\tx\n", "");
  ASSERT_EQ(r.run.status, 0);
  for (const char* line : {"\n<(x)>\t", "\n<( )>\t", "\n<()>\t", "\n<(x)( )>\t", "\n<(x)()>\t"}) {
    EXPECT_NE(r.file.find(line), std::string::npos) << line;
  }
  // Every first-level node misses its opposed label, unlabelled ones too.
  EXPECT_EQ(Messages(r.run.out), "Pas d'opposé pour x : 1\nPas d'opposé pour  : 2\nPas d'opposé pour  : 3\n");
}

TEST(Report, FirstLevelMeasureFromTheOpposedStructureList) {
  // Support 6 against an opposed list of 3 ids: 6 / 9.
  const Report r = Mine({"(1)", "(1)", "(1)", "(1)", "(1)", "(1)"}, "1.0", 2, "1\ta_W_x\n2\ta_L_x\n",
                        "ids\n1 2\n4 5 6\n");
  EXPECT_EQ(r.file, "CLOSED\n<(a_W_x)>\t0.666667\tSupOp=3\tW=1\tL=0\tNum=6\tSupport=6\tItemsetNumber=1\n" +
                        Summary(1, 0));
}

TEST(Report, IntersectionAlongThePathAndTheStartList) {
  // (1) opposes item 2, list {5}; (3) opposes item 4, list {-1}: a list of
  // that one value is read as the start list by (3)'s children.
  const Report r = Mine({"(1)(3)(1)", "(1)(3)(1)"}, "1.0", 4, "1\ta_W_x\n2\ta_L_x\n3\tb_W_y\n4\tb_L_y\n",
                        "ids\n5 6\n5\n1 2\n-1\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  auto lineOf = [&](const std::string& text) {
    const std::size_t at = r.file.find("\n<" + text + ">\t");
    if (at == std::string::npos) return std::string("<none>");
    return r.file.substr(at + 1, r.file.find('\n', at + 1) - at - 1);
  };
  // (1): list {5}; (1)(3): {-1} ∩ {5} is empty.
  EXPECT_EQ(lineOf("(a_W_x)"), "<(a_W_x)>\t0.666667\tSupOp=1\tW=1\tL=0\tNum=23\tSupport=2\tItemsetNumber=1");
  EXPECT_EQ(lineOf("(a_W_x)(b_W_y)"),
            "<(a_W_x)(b_W_y)>\t1.000000\tSupOp=0\tW=2\tL=0\tNum=19\tSupport=2\tItemsetNumber=2");
  // (3): list {-1}; (3)(1): the start list selects (1)'s whole list {5}.
  EXPECT_EQ(lineOf("(b_W_y)"), "<(b_W_y)>\t0.666667\tSupOp=1\tW=1\tL=0\tNum=19\tSupport=2\tItemsetNumber=1");
  EXPECT_EQ(lineOf("(b_W_y)(a_W_x)"),
            "<(b_W_y)(a_W_x)>\t0.666667\tSupOp=1\tW=2\tL=0\tNum=2\tSupport=2\tItemsetNumber=2");
}

TEST(Report, EveryMatchingChildOfThePartnerIsLinked) {
  // (2 4) and (2)(4) both carry the opposed label of (1)(3)'s last item.
  const Report r = Mine({"(1)(3)(2 4)(4)", "(1)(3)(2 4)(4)"}, "1.0", 4,
                        "1\ta_W_t\n2\ta_L_t\n3\tc_W_u\n4\tc_L_u\n", "ids\n1 2\n1 2\n1 2\n1 2\n");
  ASSERT_EQ(r.run.status, 0) << r.run.errorTmp;
  EXPECT_NE(r.file.find("\n<(a_W_t)(c_W_u)>\t"), std::string::npos);
  EXPECT_EQ(r.file.find("\n<(a_L_t c_L_u)>\t"), std::string::npos);
  EXPECT_EQ(r.file.find("\n<(a_L_t)(c_L_u)>\t"), std::string::npos);
  // Their descendants still get lines.
  EXPECT_NE(r.file.find("\n<(a_L_t c_L_u)(c_L_u)>\t"), std::string::npos);
}

TEST(Report, PatternsCountsLinesAndLongTextsAreWrittenWhole) {
  const std::string a(100, 'a');
  const std::string b(100, 'b');
  const std::string c(120, 'c');
  const Report r = Mine({"(1 2)(3)", "(1 2)(3)"}, "1.0", 3, "1\t" + a + "\n2\t" + b + "\n3\t" + c + "\n", "");
  ASSERT_EQ(r.run.status, 0);
  const std::string longest = "\n<(" + a + " " + b + ")(" + c + ")>\t";
  EXPECT_NE(r.file.find(longest), std::string::npos);
  int lines = 0;
  for (char ch : r.file) lines += ch == '\n';
  EXPECT_NE(r.file.find("\tPatterns:" + std::to_string(lines - 1) + "\t"), std::string::npos);
}

TEST(Report, WriteErrorIsAFailure) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode({"(1)(2)", "(1)(2)"}));
  ASSERT_EQ(symlink("/dev/full", (dir + "/FrequentPatterns_t.txt").c_str()), 0);
  auto run = testutil::RunOstrel(dir, {"data.bin", "1.0", "2", "t", "none", "none"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errorTmp, "Fail to write file FrequentPatterns_t.txt\n");
  EXPECT_EQ(run.out.find("Total running time after sort"), std::string::npos);
}

TEST(Report, UnopenableReportIsAFailure) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", testutil::Encode({"(1)", "(1)"}));
  ASSERT_EQ(mkdir((dir + "/FrequentPatterns_t.txt").c_str(), 0755), 0);
  auto run = testutil::RunOstrel(dir, {"data.bin", "1.0", "1", "t", "none", "none"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errorTmp, "Fail to open file FrequentPatterns_t.txt with mode w\n");
}

TEST(OpposedLabel, SwapsTheSideFieldOfUpToFourFields) {
  struct Case {
    const char* label;
    int side;
    const char* opposed;
  };
  const Case cases[] = {
      {"x_W_y", 'W', "x_L_y"},         {"x_L_y_z", 'L', "x_W_y_z"}, {"x_W_y_z_t", 'W', "x_L_y_z"},
      {"x_W_y_y", 'W', "x_L_y"},       {"x_W_y_", 'W', "x_L_y_"},   {"x_W", 'W', "x_L_W"},
      {"x_Q_y", 0, "x_y"},             {"x_y", 0, "x_y"},           {"x", 0, "x_x"},
      {"", 0, "_"},                    {"x_L_y\r", 'L', "x_W_y\r"}, {"_W_", 'W', "_L_"},
  };
  for (const Case& c : cases) {
    int side = -1;
    EXPECT_EQ(OpposedLabel(c.label, &side), c.opposed) << c.label;
    EXPECT_EQ(side, c.side) << c.label;
  }
}

// A random tree as mining makes them: every item is a first-level item, steps
// are unique under a parent, supports do not grow down a path. The same seed
// builds the same tree.
void BuildRandomTree(PatternTree& tree, std::mt19937& rng, int items, int maxDepth) {
  TreeCarving carving(tree);
  TreeNode* const root = tree.root;
  std::vector<std::pair<TreeNode*, int>> open;  // node, depth
  for (int item = 1; item <= items; ++item) {
    TreeNode* k = carving.NewNode(item, false, 2 + static_cast<int>(rng() % 30), root);
    k->NumOfItems = static_cast<int>(rng() % 100);
    root->PlaceChild(k);
    open.emplace_back(k, 1);
  }
  while (!open.empty()) {
    auto [n, depth] = open.back();
    open.pop_back();
    if (depth == maxDepth) continue;
    // Bushy near the root, so that every tree has a few hundred nodes.
    const int children = static_cast<int>(depth <= 2 ? 2 + rng() % 2 : rng() % 4);
    std::set<std::pair<int, bool>> steps;
    for (int c = 0; c < children; ++c) {
      const int item = 1 + static_cast<int>(rng() % static_cast<unsigned>(items));
      const bool intra = rng() % 3 == 0;
      if (!steps.emplace(item, intra).second) continue;
      TreeNode* k = carving.NewNode(item, intra, 1 + static_cast<int>(rng() % static_cast<unsigned>(n->Support)), n);
      k->NumOfItems = static_cast<int>(rng() % 100);
      n->PlaceChild(k);
      open.emplace_back(k, depth + 1);
    }
  }
}

std::size_t NodesBelow(const TreeNode* n) {
  std::size_t count = 0;
  for (const TreeNode* k : n->Children) count += 1 + NodesBelow(k);
  return count;
}

// The walk every report walk follows: nodes entered in walk order with their
// parent's frame, left in line order, against a recursive reference; a
// range of children and a child alone walk only what they name.
TEST(ReportWalkOrder, EntersInWalkOrderAndLeavesInLineOrder) {
  std::mt19937 rng(27);
  ResetRunState();
  PatternTree tree;
  BuildRandomTree(tree, rng, 6, 5);
  TreeNode* const root = tree.root;
  ASSERT_GT(NodesBelow(root), 50u);
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
  };
  struct Case {
    TreeNode* parent;
    std::size_t first;
    std::size_t last;
    bool alone;
  };
  TreeNode* const deep = root->Children[2];
  ASSERT_GE(deep->Children.size(), 1u);
  const Case cases[] = {{root, 0, root->Children.size(), false},
                        {root, 1, 4, false},
                        {root, 3, 4, true},
                        {deep, 0, deep->Children.size(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Str("children ", c.first, " to ", c.last, c.alone ? " alone" : ""));
    std::vector<const TreeNode*> wantIn;
    std::vector<const TreeNode*> wantOut;
    const std::function<void(const TreeNode*, bool)> reference = [&](const TreeNode* n, bool withSubtree) {
      wantIn.push_back(n);
      if (withSubtree) {
        for (const TreeNode* k : n->Children) reference(k, true);
      }
      wantOut.push_back(n);
    };
    for (std::size_t i = c.first; i < c.last; ++i) reference(c.parent->Children[i], !c.alone);
    std::vector<const TreeNode*> in;
    std::vector<const TreeNode*> out;
    std::vector<Frame> frames;
    int wrongParents = 0;
    const auto enter = [&](TreeNode* n, const Frame* parent) {
      wrongParents += (parent ? parent->node : c.parent) != n->Parent;
      in.push_back(n);
      frames.push_back({n, 0, n->Children.size()});
    };
    WalkSubtrees(c.parent, c.first, c.last, c.alone, frames, enter, [&](const Frame& f) { out.push_back(f.node); });
    EXPECT_EQ(in, wantIn);
    EXPECT_EQ(out, wantOut);
    EXPECT_EQ(wrongParents, 0);
  }
  ResetRunState();
}

// The report of one tree, written in-process on `threads` threads (1: the
// walk on one thread; more: the passes over chunks, whatever the tree's
// size), with its messages and counts.
struct Written {
  std::string file;
  std::string messages;
  int patterns = 0;
  int withoutOpposed = 0;
  std::size_t nodes = 0;
};

Written WriteOnThreads(unsigned seed, int items, int threads, const std::string& dir) {
  std::mt19937 rng(seed);
  ResetRunState();
  PatternTree tree;
  BuildRandomTree(tree, rng, items, 8);
  SideFileTables sides;
  std::string warnings;
  if (!ReadTranslateFile((dir + "/labels.txt").c_str(), &sides, &warnings).ok() ||
      !ReadStructureFile((dir + "/lists.txt").c_str(), &sides, &warnings).ok()) {
    ADD_FAILURE() << "the side files failed";
  }
  Written w;
  ReportSettings settings;
  settings.typeMatch = "t";
  settings.folder = dir;
  settings.messages = [&w](std::string_view lines) { w.messages += lines; };
  ReportSummary figures;
  std::unique_ptr<ThreadTeam> team = threads > 1 ? std::make_unique<ThreadTeam>(threads) : nullptr;
  if (!WriteReportFile(tree, sides, settings, team.get(), &figures).ok()) ADD_FAILURE() << "the report failed";
  w.file = NormaliseTimes(testutil::ReadFile(dir + "/FrequentPatterns_t.txt"));
  w.patterns = figures.nbPatterns;
  w.withoutOpposed = figures.nbItemsWithoutOpposed;
  w.nodes = NodesBelow(tree.root);
  ResetRunState();
  return w;
}

// The passes give the one walk's report, messages and counts byte for byte,
// on random trees split into many chunks (a first-level subtree too large for
// one is a chunk alone, its children chunks of their own), with partner
// links, items without an opposed label and lists that empty out along paths.
TEST(ReportPasses, WriteWhatTheWalkOnOneThreadWrites) {
  const std::string dir = testutil::ScratchDir();
  int linked = 0;
  int missing = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(Str("seed ", seed));
    std::mt19937 rng(seed * 7919);
    const int items = 4 + static_cast<int>(seed % 5);
    std::string labels;
    std::string lists = "lists\n";
    for (int k = 1; k <= items; ++k) {
      if (rng() % 6 == 0) continue;  // no label, so no opposed item
      labels += rng() % 7 == 0 ? Str(k, "\tsolo", k, "_W_x\n") : Str(k, "\ta", (k + 1) / 2, k % 2 ? "_W_x" : "_L_x", "\n");
    }
    for (int k = 1; k <= items; ++k) {
      std::string line;
      for (int id = 1; id <= 24; ++id) {
        if (rng() % 3 != 0) line += Str(line.empty() ? "" : " ", id);
      }
      lists += (line.empty() ? " " : line) + "\n";
    }
    testutil::WriteFile(dir + "/labels.txt", labels);
    testutil::WriteFile(dir + "/lists.txt", lists);
    const Written one = WriteOnThreads(seed, items, 1, dir);
    ASSERT_GT(one.nodes, 300u);
    linked += one.patterns < static_cast<int>(one.nodes);
    missing += !one.messages.empty();
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(Str(threads, " threads"));
      const Written many = WriteOnThreads(seed, items, threads, dir);
      EXPECT_EQ(many.file, one.file);
      EXPECT_EQ(many.messages, one.messages);
      EXPECT_EQ(many.patterns, one.patterns);
      EXPECT_EQ(many.withoutOpposed, one.withoutOpposed);
    }
  }
  // The cases must exercise the links and the messages at all.
  EXPECT_GT(linked, 0);
  EXPECT_GT(missing, 0);
}

// A run that stops while its report is written: the walk on one thread and
// the passes end at their next check point, the report returns the run's
// status, and the old report stays, with no temporary beside it. The run
// is cancelled from the report's own sink, at its first line for standard
// output: every first-level node of this tree, without labels, has one.
TEST(ReportStop, StoppedReportEndsSoonAndKeepsTheOldFile) {
  const std::string dir = testutil::ScratchDir();
  constexpr int kFirsts = 20000;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(Str(threads, " threads"));
    ResetRunState();
    testutil::WriteFile(dir + "/FrequentPatterns_t.txt", "old\n");
    PatternTree tree;
    {
      TreeCarving carving(tree);
      for (int item = 1; item <= kFirsts; ++item) tree.root->PlaceChild(carving.NewNode(item, false, 2, tree.root));
    }
    RunControl control;
    std::size_t messages = 0;
    ReportSettings settings;
    settings.typeMatch = "t";
    settings.folder = dir;
    settings.control = &control;
    settings.messages = [&](std::string_view lines) {
      control.Cancel();
      for (char c : lines) messages += c == '\n';
    };
    std::unique_ptr<ThreadTeam> team = threads > 1 ? std::make_unique<ThreadTeam>(threads) : nullptr;
    ReportSummary figures;
    EXPECT_EQ(WriteReportFile(tree, SideFileTables(), settings, team.get(), &figures),
              Status(StatusCode::kCancelled, "Cancelled\n"));
    EXPECT_GT(messages, 0u);
    // One walk stops within a check's nodes; the passes before their lines.
    if (threads == 1) {
      EXPECT_LE(messages, kNodesPerCheck);
    }
    EXPECT_LT(figures.nbPatterns, kFirsts);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"FrequentPatterns_t.txt"});
    EXPECT_EQ(testutil::ReadFile(dir + "/FrequentPatterns_t.txt"), "old\n");
  }
  ResetRunState();
  std::filesystem::remove_all(dir);
}

// A cancel from another thread at any moment of the passes (sizes, figures,
// links, lines made and written in order): the report either completes or
// returns kCancelled with the old file kept; no thread is left waiting.
TEST(ReportStop, CancelAtAnyMomentOfThePassesEndsThem) {
  const std::string dir = testutil::ScratchDir();
  PatternTree tree;
  {
    TreeCarving carving(tree);
    for (int item = 1; item <= 20000; ++item) {
      TreeNode* k = carving.NewNode(item, false, 9, tree.root);
      tree.root->PlaceChild(k);
      for (int next = 1; next <= 5; ++next) k->PlaceChild(carving.NewNode(next, next % 2 == 0, 3, k));
    }
  }
  ThreadTeam team(3);
  int cancelled = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(Str("trial ", trial));
    testutil::WriteFile(dir + "/FrequentPatterns_t.txt", "old\n");
    RunControl control;
    ReportSettings settings;
    settings.typeMatch = "t";
    settings.folder = dir;
    settings.control = &control;
    std::thread canceller([&control, trial] {
      std::this_thread::sleep_for(std::chrono::microseconds(trial * trial * 400));
      control.Cancel();
    });
    ReportSummary figures;
    const Status status = WriteReportFile(tree, SideFileTables(), settings, &team, &figures);
    canceller.join();
    const std::string file = testutil::ReadFile(dir + "/FrequentPatterns_t.txt");
    if (status.ok()) {
      EXPECT_NE(file.find("\tPatterns:120000\t"), std::string::npos);
    } else {
      ++cancelled;
      EXPECT_EQ(status, Status(StatusCode::kCancelled, "Cancelled\n"));
      EXPECT_EQ(file, "old\n");
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) entries += !entry.path().empty();
    EXPECT_EQ(entries, 1u);
  }
  EXPECT_GT(cancelled, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
