// Differential test of the pattern tree and of the closed-pattern marking, in
// process: after a whole run (OstrelMain) the tree under `root` must hold
// exactly the frequent patterns in its documented shape, and a node's
// IsClosed must be false exactly when some pattern with one item more has the
// same support, as the brute force finds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "tree/ClosedTree.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "app/Ostrel.h"
#include "TestUtil.h"

namespace {

using testutil::Str;
using bf::Dataset;
using bf::Found;
using bf::Pattern;

// The tree of the last run.
std::unique_ptr<PatternTree> gLastTree;

// One whole run in a scratch directory, its standard output thrown away.
// The tree stays in gLastTree until the next run.
int RunInProcess(const Dataset& d, double fraction, int itemcount) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", bf::Encode(d).ints);
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  std::vector<std::string> args = {"Ostrel", "data.bin", bf::FractionArg(fraction),
                                   std::to_string(itemcount), "T", "absent.trans",
                                   "absent.struct"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  const int saved = dup(1);
  const int sink = open("/dev/null", O_WRONLY);
  dup2(sink, 1);
  close(sink);
  gLastTree = std::make_unique<PatternTree>();
  const int status = OstrelMain(static_cast<int>(args.size()), argv.data(), *gLastTree);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);

  std::filesystem::current_path(back);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}

struct NodeView {
  const TreeNode* node;
  Pattern pattern;
};

// Walks the tree, checking its shape on the way; returns the nodes with
// their patterns and appends every broken invariant to problems.
void Walk(const TreeNode* n, const Pattern& here, std::vector<NodeView>& out,
          std::vector<std::string>& problems) {
  const TreeNode* prev = nullptr;
  for (const TreeNode* k : n->Children) {
    if (!k) {
      problems.push_back(Str("null child under ", bf::ToText(here)));
      continue;
    }
    Pattern p = here;
    if (k->Intra) {
      if (p.empty()) {
        problems.push_back(Str("intra child ", k->ItemID, " of the root"));
        p.push_back({});
      }
      p.back().push_back(k->ItemID);
    } else {
      p.push_back({k->ItemID});
    }
    const std::string name = bf::ToText(p);
    if (k->Parent != n) problems.push_back(name + ": Parent is not the node above");
    if (k->Items() != n->Items() + 1)
      problems.push_back(Str(name, ": Items ", k->Items(), ", parent's ", n->Items()));
    if (k->ItemsetNumber() != n->ItemsetNumber() + (k->Intra ? 0 : 1))
      problems.push_back(Str(name, ": ItemsetNumber ", k->ItemsetNumber(), ", parent's ",
                             n->ItemsetNumber()));
    if (prev) {
      const bool ordered = prev->Intra != k->Intra ? prev->Intra : prev->ItemID < k->ItemID;
      if (!ordered)
        problems.push_back(Str(name, ": out of order after step (", prev->ItemID,
                               prev->Intra ? ", intra)" : ", new itemset)"));
    }
    prev = k;
    out.push_back({k, p});
    Walk(k, p, out, problems);
  }
}

// Compares the tree of the last run with the brute force for d at fraction;
// returns an empty string when they agree.
std::string CheckTree(const Dataset& d, double fraction, const std::map<Pattern, Found>& want) {
  const std::vector<int> items = bf::ItemsOf(d);
  std::vector<std::string> problems;
  std::vector<NodeView> nodes;
  if (!gLastTree) return "no tree\n";
  const TreeNode* const root = gLastTree->root;
  if (root->ItemID != -1 || root->Intra || root->Support != 0 || root->Items() != 0 ||
      root->ItemsetNumber() != 0 || root->Parent != nullptr)
    problems.push_back("root fields are not those of the empty pattern");
  Walk(root, Pattern{}, nodes, problems);

  std::map<Pattern, const TreeNode*> seen;
  for (const NodeView& v : nodes) {
    const std::string name = bf::ToText(v.pattern);
    if (!seen.emplace(v.pattern, v.node).second) problems.push_back(name + ": twice in the tree");
    auto it = want.find(v.pattern);
    if (it == want.end()) {
      problems.push_back(Str(name, ": in the tree (support ", v.node->Support,
                             ") but not frequent"));
      continue;
    }
    if (v.node->Support != it->second.support || v.node->NumOfItems != it->second.num)
      problems.push_back(Str(name, ": expected Support ", it->second.support, " NumOfItems ",
                             it->second.num, ", observed ", v.node->Support, " ",
                             v.node->NumOfItems));
    // Closed unless a pattern with one item more keeps the support (such a
    // pattern is frequent too, so the frequent set is where to look).
    const Pattern* witness = nullptr;
    std::vector<Pattern> larger = bf::OneItemLarger(v.pattern, items);
    for (const Pattern& q : larger) {
      auto w = want.find(q);
      if (w != want.end() && w->second.support == it->second.support) {
        witness = &q;
        break;
      }
    }
    const bool closed = witness == nullptr;
    if (v.node->IsClosed != closed) {
      problems.push_back(closed ? Str(name, " (support ", it->second.support,
                                      "): marked not closed, but no pattern with one item "
                                      "more has that support")
                                : Str(name, " (support ", it->second.support,
                                      "): still marked closed, but ", bf::ToText(*witness),
                                      " has the same support"));
    }
  }
  for (const auto& [p, f] : want)
    if (!seen.count(p)) problems.push_back(Str(bf::ToText(p), ": frequent (support ", f.support,
                                               ") but not in the tree"));
  if (problems.empty()) return "";
  std::ostringstream msg;
  msg << "dataset " << bf::ToText(d) << "\nsupport " << bf::FractionArg(fraction) << " ("
      << d.seqs.size() << " sequences)\n";
  for (std::size_t i = 0; i < problems.size() && i < 12; ++i) msg << "  " << problems[i] << "\n";
  if (problems.size() > 12) msg << "  ... " << problems.size() - 12 << " more\n";
  return msg.str();
}

int MaxItem(const Dataset& d) {
  int m = 0;
  for (int i : bf::ItemsOf(d)) m = std::max(m, i);
  return m;
}

TEST(ClosedDiff, RandomTreesMatchBruteForce) {
  constexpr int kCases = 300;
  constexpr std::size_t kMaxPatterns = 1500;
  std::mt19937 rng(7130417);
  int failures = 0;
  for (int c = 0; c < kCases && failures < 5; ++c) {
    const bf::Shape shape = bf::RandomShape(rng, 0, bf::Uniform(rng, 1, 7));
    const bf::Case drawn = bf::DrawCase(rng, shape, kMaxPatterns);
    const Dataset& d = drawn.data;
    const double fraction = drawn.fraction;
    const std::map<Pattern, Found>& want = drawn.patterns;
    ASSERT_EQ(RunInProcess(d, fraction, MaxItem(d) + bf::Uniform(rng, 0, 1)), 0);
    const std::string diff = CheckTree(d, fraction, want);
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << "case " << c << "\n" << diff;
    }
  }
}

// Trees large enough that the marking runs on several threads, sharing the
// subtrees below the first level.
TEST(ClosedDiff, LargeTreesMarkedOnThreadsMatchBruteForce) {
  setenv("OSTREL_THREADS", "4", 1);
  std::mt19937 rng(2612);
  bf::Shape shape;
  shape.sequences = 30;
  shape.maxItemsets = 9;
  shape.maxItemsetSize = 3;
  shape.distinct = 7;
  for (int c = 0; c < 3; ++c) {
    bf::Case drawn;
    do {
      drawn = bf::DrawCase(rng, shape, 40000);
    } while (drawn.patterns.size() < 2 * kNodesPerMarkingThread);
    ASSERT_EQ(RunInProcess(drawn.data, drawn.fraction, MaxItem(drawn.data)), 0);
    const std::string diff = CheckTree(drawn.data, drawn.fraction, drawn.patterns);
    EXPECT_EQ(diff, "") << "case " << c << ", " << drawn.patterns.size() << " patterns";
  }
  unsetenv("OSTREL_THREADS");
}

// ---- hand cases, items x = 1, y = 2, z = 3 ----

struct Expect {
  const char* pattern;  // "(1)(2 3)"
  int support;
  bool closed;
};

struct HandCase {
  const char* name;
  std::vector<std::string> sequences;
  double fraction;
  std::vector<Expect> expect;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

Pattern ParsePattern(const std::string& text) {
  Pattern p{{}};
  for (int v : testutil::Encode({text})) {
    if (v == -1) p.push_back({});
    else if (v >= 0) p.back().push_back(v);
  }
  p.pop_back();
  return p;
}

const TreeNode* FindNode(const Pattern& p) {
  const TreeNode* n = gLastTree->root;
  for (std::size_t t = 0; t < p.size() && n; ++t) {
    for (std::size_t i = 0; i < p[t].size() && n; ++i) {
      const bool intra = i > 0;
      const TreeNode* next = nullptr;
      for (const TreeNode* k : n->Children)
        if (k->ItemID == p[t][i] && k->Intra == intra) next = k;
      n = next;
    }
  }
  return n;
}

class ClosedHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(ClosedHand, Flags) {
  const HandCase& c = GetParam();
  Dataset d;
  for (const std::string& s : c.sequences) d.seqs.push_back(ParsePattern(s));
  ASSERT_EQ(RunInProcess(d, c.fraction, 3), 0);
  for (const Expect& e : c.expect) {
    const TreeNode* n = FindNode(ParsePattern(e.pattern));
    ASSERT_NE(n, nullptr) << e.pattern << " is not in the tree";
    EXPECT_EQ(n->Support, e.support) << e.pattern;
    EXPECT_EQ(n->IsClosed, e.closed) << e.pattern;
  }
  EXPECT_EQ(CheckTree(d, c.fraction, bf::Mine(d, c.fraction)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ClosedHand,
    ::testing::Values(
        // An extension at the end with the same support.
        HandCase{"XByXY", {"(1)(2)", "(1)(2)", "(1)(2)", "(2)"}, 0.5,
                 {{"(1)", 3, false}, {"(1)(2)", 3, true}, {"(2)", 4, true}}},
        // An item inserted in front, found from the root's child x.
        HandCase{"YByXY", {"(1)(2)", "(1)(2)", "(1)(2)", "(1)"}, 0.5,
                 {{"(2)", 3, false}, {"(1)", 4, true}, {"(1)(2)", 3, true}}},
        // An item inserted in the middle: as an itemset, into the later
        // itemset, into the earlier itemset.
        HandCase{"XZByXYZ", {"(1)(2)(3)", "(1)(2)(3)", "(1)", "(3)"}, 0.5,
                 {{"(1)(3)", 2, false}, {"(1)(2)(3)", 2, true}}},
        HandCase{"XZByXYZIntraLast", {"(1)(2 3)", "(1)(2 3)", "(1)", "(3)"}, 0.5,
                 {{"(1)(3)", 2, false}, {"(1)(2 3)", 2, true}}},
        HandCase{"XZByXYIntraFirst", {"(1 2)(3)", "(1 2)(3)", "(1)", "(3)"}, 0.5,
                 {{"(1)(3)", 2, false}, {"(1 2)(3)", 2, true}}},
        // Inside one itemset.
        HandCase{"XZIntraByXYZ", {"(1 2 3)", "(1 2 3)", "(1)", "(3)"}, 0.5,
                 {{"(1 3)", 2, false}, {"(1 2 3)", 2, true}}},
        // (x y z) has (x)(z)'s support but is not one item larger than it.
        HandCase{"XZNotAgainstXYZ", {"(1)(3)", "(1)(3)", "(1 2 3)", "(1 2 3)"}, 0.5,
                 {{"(1)(3)", 2, true}, {"(1 2 3)", 2, true}, {"(1 3)", 2, false}}},
        // Leaving x out makes y the opening item of its itemset.
        HandCase{"YZByXThenYZ", {"(1)(2 3)", "(1)(2 3)", "(2)", "(3)"}, 0.5,
                 {{"(2 3)", 2, false}, {"(1)(2 3)", 2, true}}},
        HandCase{"YZByXYZ", {"(1 2 3)", "(1 2 3)", "(2)", "(3)"}, 0.5,
                 {{"(2 3)", 2, false}, {"(1 2 3)", 2, true}}},
        // A super-pattern with a lower support changes nothing.
        HandCase{"LowerSupport", {"(1)(2)", "(1)(2)", "(1)"}, 0.5,
                 {{"(1)", 3, true}, {"(1)(2)", 2, true}, {"(2)", 2, false}}},
        // First-level patterns only.
        HandCase{"FirstLevelOnly", {"(1)", "(2)", "(3)", "(1)", "(2)", "(3)"}, 1.0 / 3,
                 {{"(1)", 2, true}, {"(2)", 2, true}, {"(3)", 2, true}}}),
    [](const ::testing::TestParamInfo<HandCase>& i) { return std::string(i.param.name); });

}  // namespace
