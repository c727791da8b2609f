// Pattern tree nodes: child order, lookup by step, and insertion counts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BruteForce.h"
#include "tree/ClosedTree.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "base/Threads.h"
#include "app/Ostrel.h"
#include "mine/MiningPass.h"
#include "project/ProjDB.h"
#include "report/Report.h"
#include "data/SideFiles.h"
#include "MiningFixture.h"
#include "TestUtil.h"

namespace {

using Step = std::pair<int, bool>;  // item, intra

// Checks the pattern tree through nodes placed by hand, nodes inserted with addSequence, a tree
// built by mining and a very deep chain. Children are read as steps and compared in order: itemset
// extensions (intra true) come before sequence extensions, each group by rising item. Apart from
// the hand-placed nodes, the tests share the globals root and currentLevel. addSequence leaves
// currentLevel on the new node, so a test must move it back before adding a sibling.
std::vector<Step> StepsOf(const TreeNode& node) {
  std::vector<Step> steps;
  for (const TreeNode* c : node.Children) steps.emplace_back(c->ItemID, c->Intra);
  return steps;
}

TEST(TreeNode, ChildrenStayOrderedWhateverTheOrderOfAddition) {
  std::array<Step, 4> added{{{5, false}, {2, true}, {7, true}, {1, false}}};
  const std::vector<Step> expected{{2, true}, {7, true}, {1, false}, {5, false}};
  std::sort(added.begin(), added.end());
  do {
    PatternTree tree;
    TreeCarving carving(tree);
    TreeNode& parent = *tree.root;
    for (const Step& s : added) parent.PlaceChild(carving.NewNode(s.first, s.second, 1, &parent));
    EXPECT_EQ(StepsOf(parent), expected);
  } while (std::next_permutation(added.begin(), added.end()));
}

TEST(TreeNode, LookupMatchesItemAndIntraFlag) {
  PatternTree tree;
  TreeCarving carving(tree);
  TreeNode& parent = *tree.root;
  EXPECT_EQ(parent.FindChild(3, false), nullptr);  // empty children
  for (int item : {9, 3, 6}) {
    parent.PlaceChild(carving.NewNode(item, false, 1, &parent));
    parent.PlaceChild(carving.NewNode(item, true, 2, &parent));
  }
  for (int item : {3, 6, 9}) {
    for (bool intra : {false, true}) {
      TreeNode* found = parent.FindChild(item, intra);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->ItemID, item);
      EXPECT_EQ(found->Intra, intra);
    }
  }
  EXPECT_EQ(parent.FindChild(4, true), nullptr);
  PatternTree other;
  TreeCarving otherCarving(other);
  TreeNode& lone = *other.root;
  lone.PlaceChild(otherCarving.NewNode(3, true, 1, &lone));
  EXPECT_EQ(lone.FindChild(3, false), nullptr);  // right item, other flag
  // The intra child of an item comes before its non-intra one.
  EXPECT_EQ(StepsOf(lone).front(), Step(3, true));
}

// The three-way and the yes/no comparison must describe the same strict order. The eight nodes all
// differ in item or flag, so a result of 0 is expected only when a node meets itself.
TEST(TreeNode, CompareAgreesWithLess) {
  std::vector<TreeNode*> nodes;
  for (int item : {-1, 0, 4, 7}) {
    for (bool intra : {false, true}) nodes.push_back(new TreeNode(item, intra, 0, nullptr));
  }
  for (TreeNode* a : nodes) {
    for (TreeNode* b : nodes) {
      const int c = TreeNodeCompare(&a, &b);
      EXPECT_EQ(c < 0, TreeNodeLess(a, b));
      EXPECT_EQ(c > 0, TreeNodeLess(b, a));
      EXPECT_EQ(c == 0, a == b);
    }
  }
  for (TreeNode* n : nodes) delete n;
}

// The record is zeroed first, so fields that no test sets have a known value. The signature
// travels in m_nNumOfItems, and insertion adds the support to it to give the node's NumOfItems.
PROJ_DB Record(int item, bool intra, int maxSup, std::uint32_t signature) {
  PROJ_DB db{};
  db.m_nLastItem = item;
  db.m_bIntra = intra;
  db.m_nMaxSup = maxSup;
  db.m_nNumOfItems = signature;
  return db;
}

class InsertionTest : public ::testing::Test {
 protected:
  TreeNode* Insert(int item, bool intra, int maxSup = 1, std::uint32_t signature = 0) {
    PROJ_DB db = Record(item, intra, maxSup, signature);
    EXPECT_EQ(tree.addSequence(&db, &currentLevel, carving), 1);
    return currentLevel;
  }
  PatternTree tree;
  TreeCarving carving{tree};
  TreeNode* const root = tree.root;
  TreeNode*& currentLevel = tree.currentLevel;
};

TEST_F(InsertionTest, CountsItemsAndItemsetsAlongThePath) {
  TreeNode* x = Insert(4, false, 7);
  EXPECT_EQ(currentLevel, x);
  EXPECT_EQ(x->Parent, root);
  EXPECT_EQ(x->Items(), 1);
  EXPECT_EQ(x->ItemsetNumber(), 1);
  EXPECT_EQ(x->Support, 7);
  TreeNode* xy = Insert(5, true);
  EXPECT_EQ(xy->Items(), 2);
  EXPECT_EQ(xy->ItemsetNumber(), 1);
  TreeNode* xyz = Insert(6, true);  // (x y z)
  EXPECT_EQ(xyz->Items(), 3);
  EXPECT_EQ(xyz->ItemsetNumber(), 1);
  // Steps back from (x y z) to (x y), so that the next node becomes a sibling of xyz and not its
  // child.
  currentLevel = currentLevel->Parent;
  TreeNode* xy_z = Insert(6, false);  // (x y)(z)
  EXPECT_EQ(xy_z->Items(), 3);
  EXPECT_EQ(xy_z->ItemsetNumber(), 2);
  EXPECT_EQ(xy_z->Parent, xy);
}

TEST_F(InsertionTest, SignatureAddsSupportAndWraps) {
  EXPECT_EQ(Insert(1, false, 3, 40)->NumOfItems, 43);
  currentLevel = root;
  // 2 + 4294967295 is 4294967297, which is 1 modulo 2^32.
  EXPECT_EQ(Insert(2, false, 2, 0xFFFFFFFFu)->NumOfItems, 1);
}

TEST_F(InsertionTest, ExtensionsAreKeptInChildOrder) {
  TreeNode* p = Insert(1, false);
  // Sequence and itemset extensions alternate, so 3 and then 2 must each move ahead of steps
  // already added.
  for (Step s : {Step{7, false}, Step{3, true}, Step{9, false}, Step{2, true}}) {
    Insert(s.first, s.second);
    currentLevel = currentLevel->Parent;
  }
  EXPECT_EQ(currentLevel, p);
  EXPECT_EQ(StepsOf(*p), (std::vector<Step>{{2, true}, {3, true}, {7, false}, {9, false}}));
}

// Sequences (0 x)(x) for x = 1..n: under (0) the projection makes each
// item's itemset extension just before its sequence extension, so every
// itemset extension comes after sequence extensions that it must precede.
TEST(TreeFromMining, ItemsetExtensionsAfterSequenceExtensionsAreOrdered) {
  constexpr int n = 300;
  ResetRun();
  std::vector<int> ints;
  for (int x = 1; x <= n; ++x) ints.insert(ints.end(), {0, x, -1, x, -1, -2});
  const testutil::OpenedDataset data(ints, n);
  MiningRun run;
  data.Into(run);
  PatternTree tree;
  MiningSummary summary;
  ASSERT_TRUE(MinePatterns(run, tree, 1.0 / n, PlanMiningThreads(), nullptr, &summary).ok());
  ASSERT_EQ(tree.currentLevel, tree.root);
  EXPECT_EQ(tree.Patterns(), summary.TotalLarge());  // the run summary's total
  const TreeNode* zero = tree.root->FindChild(0, false);
  ASSERT_NE(zero, nullptr);
  std::vector<Step> expected;
  for (bool intra : {true, false}) {
    for (int x = 1; x <= n; ++x) expected.emplace_back(x, intra);
  }
  EXPECT_EQ(StepsOf(*zero), expected);
  for (int x = 1; x <= n; ++x) {
    const TreeNode* k = zero->FindChild(x, true);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Parent, zero);
    EXPECT_EQ(StepsOf(*k), (std::vector<Step>{{x, false}}));  // (0 x)(x)
  }
  ResetRun();
}

// A child added after the children were read joins them in order.
TEST_F(InsertionTest, ExtensionAddedAfterAReadTakesItsPlace) {
  TreeNode* p = Insert(1, false);
  for (Step s : {Step{7, false}, Step{3, true}}) {
    Insert(s.first, s.second);
    currentLevel = p;
  }
  EXPECT_EQ(StepsOf(*p), (std::vector<Step>{{3, true}, {7, false}}));
  for (Step s : {Step{5, false}, Step{2, true}, Step{9, false}}) {
    Insert(s.first, s.second);
    currentLevel = p;
    // Looking up after each insertion makes reads and additions alternate, so an order settled by
    // an earlier read cannot be relied on for the new child.
    EXPECT_NE(p->FindChild(s.first, s.second), nullptr);
  }
  EXPECT_EQ(StepsOf(*p), (std::vector<Step>{{2, true}, {3, true}, {5, false}, {7, false}, {9, false}}));
}

// A chain of one-item itemsets far deeper than recursion could go on a small
// stack: the marking pass, the report walk and the release all keep to a
// thread stack of 512 KiB.
TEST(DeepTree, IsMarkedWrittenAndReleasedOnASmallStack) {
  constexpr int depth = 20000;
  ResetRunState();
  auto* tree = new PatternTree;
  {
    TreeCarving carving(*tree);
    PROJ_DB db = Record(1, false, 2, 0);
    for (int i = 0; i < depth; ++i) tree->addSequence(&db, &tree->currentLevel, carving);
    tree->currentLevel = tree->root;
  }

  const std::string dir = testutil::ScratchDir();
  ASSERT_EQ(symlink("/dev/null", (dir + "/FrequentPatterns_deep.txt").c_str()), 0);
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  struct Outcome {
    PatternTree* tree;
    int closed = 0;
    bool deepestClosed = false;
    bool released = false;
    ReportSummary figures;
  } outcome{tree, 0, false, false, {}};
  auto body = [](void* arg) -> void* {
    auto* o = static_cast<Outcome*>(arg);
    TreeNode* const root = o->tree->root;
    ThreadTeam one(1);
    o->tree->MarkClosedPatterns(one);
    ReportSettings settings;
    settings.typeMatch = "deep";
    EXPECT_TRUE(WriteReportFile(*o->tree, SideFileTables(), settings, nullptr, &o->figures).ok());
    for (const TreeNode* n = root->Children[0]; n; n = n->Children.empty() ? nullptr : n->Children[0]) {
      o->closed += n->IsClosed;
      if (n->Children.empty()) o->deepestClosed = n->IsClosed;
    }
    delete o->tree;
    o->released = true;
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{512} << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &outcome), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  // Every pattern but the longest has an extension with the same support.
  EXPECT_EQ(outcome.closed, 1);
  EXPECT_TRUE(outcome.deepestClosed);
  EXPECT_EQ(outcome.figures.nbPatterns, depth);
  EXPECT_EQ(outcome.figures.nbItemsWithoutOpposed, depth);
  EXPECT_TRUE(outcome.released);
  std::filesystem::current_path(back);
  ResetRunState();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// ---------------------------------------------------------------------------
// Trees built at the same time: each tree's nodes come from its own carvings,
// one per inserting thread, and its marking runs on a team of its own.

// The frequent patterns of a case, inserted into `tree` on `threads` threads
// as the pool does: the first level by the calling thread, then each
// first-level subtree by one thread (round robin), in an order where a
// pattern follows its parent, with a carving per thread.
void InsertPatterns(PatternTree& tree, const std::map<bf::Pattern, bf::Found>& want, int threads) {
  auto insert = [&tree](TreeCarving& carving, TreeNode* parent, const bf::Pattern& p, const bf::Found& f) {
    PROJ_DB db = Record(p.back().back(), p.back().size() > 1, f.support,
                        static_cast<std::uint32_t>(f.num - f.support));
    TreeNode* cursor = parent;
    tree.addSequence(&db, &cursor, carving);
    return cursor;
  };
  auto parentOf = [](bf::Pattern p) {
    if (p.back().size() > 1) {
      p.back().pop_back();
    } else {
      p.pop_back();
    }
    return p;
  };
  std::map<int, TreeNode*> firsts;
  {
    TreeCarving carving(tree);
    for (const auto& [p, f] : want) {
      if (p.size() == 1 && p[0].size() == 1) firsts[p[0][0]] = insert(carving, tree.root, p, f);
    }
  }
  std::vector<int> owner;  // first items, the i-th one's subtree to thread i % threads
  for (const auto& [item, node] : firsts) owner.push_back(item);
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      TreeCarving carving(tree);
      std::map<bf::Pattern, TreeNode*> nodes;
      for (std::size_t i = static_cast<std::size_t>(t); i < owner.size(); i += static_cast<std::size_t>(threads)) {
        nodes[bf::Pattern{{owner[i]}}] = firsts[owner[i]];
      }
      // A map's order puts a pattern after its parent, which it extends.
      for (const auto& [p, f] : want) {
        if (p.size() == 1 && p[0].size() == 1) continue;
        auto parent = nodes.find(parentOf(p));
        if (parent != nodes.end()) nodes[p] = insert(carving, parent->second, p, f);
      }
    });
  }
  for (std::thread& t : team) t.join();
}

// The brute force's closed patterns: those that no pattern of one item more
// has the support of.
std::set<bf::Pattern> ClosedOf(const bf::Case& c) {
  const std::vector<int> items = bf::ItemsOf(c.data);
  std::set<bf::Pattern> closed;
  for (const auto& [p, f] : c.patterns) {
    bool isClosed = true;
    for (const bf::Pattern& r : bf::OneItemLarger(p, items)) {
      const auto larger = c.patterns.find(r);
      if (larger != c.patterns.end() && larger->second.support == f.support) isClosed = false;
    }
    if (isClosed) closed.insert(p);
  }
  return closed;
}

// Differences between a marked tree and the brute force: every frequent
// pattern once, with its support, Num and closed flag.
std::string CompareTree(const PatternTree& tree, const bf::Case& c, const std::set<bf::Pattern>& closedOnes) {
  std::string problems;
  std::size_t seen = 0;
  std::vector<std::pair<const TreeNode*, bf::Pattern>> pending{{tree.root, {}}};
  while (!pending.empty() && problems.size() < 2000) {
    auto [n, p] = pending.back();
    pending.pop_back();
    for (const TreeNode* k : n->Children) {
      bf::Pattern q = p;
      if (k->Intra) {
        q.back().push_back(k->ItemID);
      } else {
        q.push_back({k->ItemID});
      }
      pending.emplace_back(k, q);
      ++seen;
      const auto it = c.patterns.find(q);
      if (it == c.patterns.end() || it->second.support != k->Support || it->second.num != k->NumOfItems) {
        problems += bf::ToText(q) + ": not frequent, or wrong support or Num\n";
        continue;
      }
      const bool closed = closedOnes.count(q) != 0;
      if (k->IsClosed != closed) problems += bf::ToText(q) + (closed ? ": closed" : ": not closed") + ", marked otherwise\n";
    }
  }
  if (seen != c.patterns.size()) problems += std::to_string(seen) + " nodes for " + std::to_string(c.patterns.size()) + " patterns\n";
  if (tree.Patterns() != static_cast<std::int64_t>(seen)) problems += "Patterns() " + std::to_string(tree.Patterns()) + "\n";
  return problems;
}

// A case large enough that the marking of its tree takes two threads: eight
// sequences of the items 0 to 16 in order, the s-th without item 2s, at 6 of
// the 8. Its figures follow from the shape, so the brute force's search is
// not needed: the frequent patterns are the ascending runs of items that hold
// at most two dropped items (18,943 of them), each supported by 8 less the
// dropped items it holds, and closed when it holds every item no sequence
// drops (any other one adds at no cost in support; a dropped one costs one).
// Num is only stored by the tree: each pattern gets one of its own.
std::pair<bf::Case, std::set<bf::Pattern>> LargeCase() {
  bf::Case c;
  for (int s = 0; s < 8; ++s) {
    bf::Sequence seq;
    for (int i = 0; i <= 16; ++i) {
      if (i != 2 * s) seq.push_back({i});
    }
    c.data.seqs.push_back(seq);
  }
  c.fraction = 6.0 / 8;
  constexpr unsigned kDropped = 0x5555;  // items 0, 2, ..., 14
  std::set<bf::Pattern> closed;
  for (unsigned mask = 1; mask < (1u << 17); ++mask) {
    const int dropped = std::popcount(mask & kDropped);
    if (dropped > 2) continue;
    bf::Pattern p;
    for (int i = 0; i <= 16; ++i) {
      if (mask >> i & 1) p.push_back({i});
    }
    c.patterns[p] = bf::Found{8 - dropped, static_cast<std::int64_t>(mask)};
    if ((mask | kDropped) == (1u << 17) - 1) closed.insert(p);
  }
  return {c, closed};
}

// Two trees at once, each on threads of its own, from the insertion of the
// first pattern to the end of the marking, agree with the brute force (and
// under TSan share nothing unguarded): random small cases, and a large one
// that both mark in parallel rounds.
TEST(TwoTrees, BuiltAndMarkedAtOnceAgreeWithTheBruteForce) {
  std::mt19937 rng(2027);
  std::vector<bf::Case> cases;
  for (int i = 0; i < 16; ++i) {
    bf::Shape shape = bf::RandomShape(rng, 0, 9);
    shape.maxItemsets = bf::Uniform(rng, 2, 8);
    cases.push_back(bf::DrawCase(rng, shape, 3000));
  }
  std::vector<std::set<bf::Pattern>> closed;
  for (const bf::Case& c : cases) closed.push_back(ClosedOf(c));
  // Twice: the same tree built twice at once.
  const auto [large, largeClosed] = LargeCase();
  ASSERT_GE(static_cast<std::int64_t>(large.patterns.size()), 2 * kNodesPerMarkingThread);
  for (int twice = 0; twice < 2; ++twice) {
    cases.push_back(large);
    closed.push_back(largeClosed);
  }
  for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
    std::string problems[2];
    std::vector<std::thread> runs;
    for (int side = 0; side < 2; ++side) {
      runs.emplace_back([&, side] {
        const std::size_t at = i + static_cast<std::size_t>(side);
        PatternTree tree;
        InsertPatterns(tree, cases[at].patterns, 2 + side);
        ThreadTeam team(2);
        tree.MarkClosedPatterns(team);
        problems[side] = CompareTree(tree, cases[at], closed[at]);
      });
    }
    for (std::thread& t : runs) t.join();
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(problems[side], "") << bf::ToText(cases[i + static_cast<std::size_t>(side)].data);
    }
  }
}

}  // namespace
