// The projection engine on hand-worked datasets: entries and their positions,
// supports, signatures, the byte accounting and the large-pattern counts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <algorithm>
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
#include "base/Clocks.h"
#include "base/Threads.h"
#include "app/Ostrel.h"
#include "mine/MiningPass.h"
#include "project/ProjDB.h"
#include "MiningFixture.h"
#include "TestUtil.h"
#include "project/Threshold.h"

namespace {

// Opens a dataset for the projection engine, as start-up does.
class ProjDBTest : public ::testing::Test {
 public:
  // A whole mining pass into tree_, its summary in summary_.
  void MinePass(double support, const MiningThreadsPlan& plan = PlanMiningThreads()) {
    summary_ = MiningSummary{};
    ASSERT_TRUE(MinePatterns(*run_, *tree_, support, plan, nullptr, &summary_).ok());
  }

 protected:
  void Open(const std::vector<int>& ints, int itemcount) {
    Close();
    ResetRun();
    run_ = std::make_unique<MiningRun>();
    ctx_ = std::make_unique<ProjContext>();
    ctx_->run = run_.get();
    dir_ = testutil::ScratchDir();
    const std::string path = dir_ + "/data.bin";
    testutil::WriteDataset(path, ints);
    run_->gN_ITEMS = itemcount + 1;
    long long size = 0;
    ASSERT_TRUE(InitProjDB(path.c_str(), run_->gN_ITEMS, &view_, &size).ok());
    run_->pDatasetMemMap = view_;
    gpStatusFile = stdout;
    gpResultFile = stdout;
    tree_ = std::make_unique<PatternTree>();
  }
  void Close() {
    ctx_.reset();
    tree_.reset();
    run_.reset();
    CloseMemMap(&view_);
  }
  void TearDown() override {
    Close();
    ResetRun();
  }

  // Places of entry e's positions in the dataset, in ints.
  std::vector<long> Positions(const PROJ_DB& db, int e) const {
    const std::vector<long long> at = EntryViewPositions(*ctx_, db, e);
    return std::vector<long>(at.begin(), at.end());
  }
  ProjContext& Ctx() { return *ctx_; }
  const MiningCounts& Counts() const { return ctx_->counts; }

  std::string dir_;
  std::unique_ptr<MiningRun> run_;
  mem_map* view_ = nullptr;
  std::unique_ptr<ProjContext> ctx_;
  std::unique_ptr<PatternTree> tree_;
  MiningSummary summary_;
};

TEST_F(ProjDBTest, FirstLevelSkipsOccurrencesThatEndTheirSequence) {
  Open(testutil::Encode({"(1)(2)", "(1 2)", "(2)(1)"}), 2);
  int count = 0;
  PROJ_DB* first = make_projdb_from_org_dataset(Ctx(), 0.5, &count);
  EXPECT_DOUBLE_EQ(run_->gSUP, 1.5);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Counts().large[1], 2);
  EXPECT_EQ(first[0].m_nLastItem, 1);
  EXPECT_EQ(first[1].m_nLastItem, 2);
  EXPECT_EQ(first[0].m_nMaxSup, 3);
  EXPECT_EQ(first[1].m_nMaxSup, 3);
  EXPECT_EQ(first[0].m_nSupport, 2);
  EXPECT_EQ(first[1].m_nSupport, 1);
  // Item 2's only entry is in the third sequence, just after its 2.
  // Ints: 1 -1 2 -1 -2 | 1 2 -1 -2 | 2 -1 1 -1 -2
  EXPECT_EQ(Positions(first[1], 0), (std::vector<long>{10}));
  EXPECT_EQ(Positions(first[0], 0), (std::vector<long>{1}));
  EXPECT_EQ(Positions(first[0], 1), (std::vector<long>{6}));
  EXPECT_EQ(Counts().totalMem, 40 * 2 + 8 * 3);
  for (int i = 0; i < count; ++i) clean_projcted_db(Ctx(), &first[i]);
  EXPECT_EQ(Counts().totalMem, 40 * 2);
  std::free(first);
}

TEST_F(ProjDBTest, RunOfEqualItemsIsOneOccurrenceAtItsLastCopy) {
  // 5 5 8 -1 5 9 -1 -2: the entry of 5 starts after the second 5 and has a
  // further position after the third.
  Open({5, 5, 8, -1, 5, 9, -1, -2}, 9);
  int count = 0;
  PROJ_DB* first = make_projdb_from_org_dataset(Ctx(), 1.0, &count);
  ASSERT_EQ(count, 3);
  const PROJ_DB& five = first[0];
  ASSERT_EQ(five.m_nLastItem, 5);
  ASSERT_EQ(five.m_nSupport, 1);
  EXPECT_EQ(Positions(five, 0), (std::vector<long>{2, 5}));
  EXPECT_EQ(five.m_nNumOfItems, 7u);  // from the second 5 to the end of data
  EXPECT_EQ(Counts().totalMem, 40 * 3 + 8 * 2 + 4 * 2);
  for (int i = 0; i < count; ++i) clean_projcted_db(Ctx(), &first[i]);
  EXPECT_EQ(Counts().totalMem, 40 * 3);
  std::free(first);
}

TEST_F(ProjDBTest, ItemEndingEverySequenceIsFrequentWithoutEntries) {
  Open(testutil::Encode({"(1)(3)", "(2 3)"}), 3);
  int count = 0;
  PROJ_DB* first = make_projdb_from_org_dataset(Ctx(), 1.0, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(first[0].m_nLastItem, 3);
  EXPECT_EQ(first[0].m_nMaxSup, 2);
  EXPECT_EQ(first[0].m_nSupport, 0);
  EXPECT_EQ(first[0].m_pProjSeq, nullptr);
  clean_projcted_db(Ctx(), &first[0]);
  std::free(first);
}

TEST_F(ProjDBTest, NoFrequentItemGivesNoRecords) {
  Open(testutil::Encode({"(1)", "(2)"}), 2);
  int count = 7;
  EXPECT_EQ(make_projdb_from_org_dataset(Ctx(), 1.0, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Counts().large[1], 0);
  EXPECT_EQ(Counts().maxMem, Counts().totalMem);
}

// Walks over copies of the data count items by rank among the data's items,
// so the per-item arrays hold a slot per item present however high the item
// numbers; walks over the view itself count by item number.
TEST_F(ProjDBTest, PerItemArraysHoldTheItemsPresentWhenWalksReadCopies) {
  struct Case {
    const char* name;
    std::vector<std::string> seqs;
    bool copies;
    int slots;
  };
  const Case cases[] = {
      {"single items", {"(40000)(7)(90000)", "(7)(90000)", "(90000)(40000)"}, true, 3},
      // 16 items that occur once besides: the items present are 19.
      {"itemsets",
       {"(1 2 3 7 13 14 40000)(4 5 90000)", "(6 7 8 15 16)(90000)", "(9 10 11 17 40000 90000)(7 12)"},
       true,
       19},
      {"no copies", {"(40000)(7)(90000)", "(7)(90000)", "(90000)(40000)"}, false, 90001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(testutil::Encode(c.seqs), 90000);
    run_->gWalkCopies = c.copies;
    int count = 0;
    PROJ_DB* first = make_projdb_from_org_dataset(Ctx(), 0.5, &count);
    EXPECT_EQ(run_->gItemSlots, c.slots);
    ASSERT_EQ(count, 3);
    // Records and patterns keep the item numbers.
    EXPECT_EQ(first[0].m_nLastItem, 7);
    EXPECT_EQ(first[1].m_nLastItem, 40000);
    EXPECT_EQ(first[2].m_nLastItem, 90000);
    int n = 0;
    PROJ_DB* children = make_projdb_from_projected_db(Ctx(), &first[0], &n);
    clean_projcted_db(Ctx(), &first[0]);
    ASSERT_GE(n, 1);
    EXPECT_EQ(children[n - 1].Pattern()[children[n - 1].m_nPatLen - 1], 90000);
    for (int i = 0; i < n; ++i) clean_projcted_db(Ctx(), &children[i]);
    FreeChildren(Ctx(), children, n);
    for (int i = 1; i < count; ++i) clean_projcted_db(Ctx(), &first[i]);
    FreeChildren(Ctx(), first, count);
    
  }
}

TEST_F(ProjDBTest, ProjectingFirstLevelPatternsGivesItsExtensionsInOrder) {
  Open(testutil::Encode({"(1 2)(3)", "(1 2 3)", "(1)(2 3)", "(2)(3)"}), 3);
  int count = 0;
  PROJ_DB* first = make_projdb_from_org_dataset(Ctx(), 0.5, &count);
  ASSERT_EQ(count, 3);
  const int maxSup[] = {3, 4, 4};
  const int support[] = {3, 4, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i].m_nMaxSup, maxSup[i]) << i;
    EXPECT_EQ(first[i].m_nSupport, support[i]) << i;
  }

  int a = 0;
  PROJ_DB* children = make_projdb_from_projected_db(Ctx(), &first[0], &a);
  ASSERT_EQ(a, 2);
  EXPECT_TRUE(children[0].m_bIntra);  // (1 2)
  EXPECT_EQ(children[0].m_nLastItem, 2);
  EXPECT_EQ(children[0].m_nMaxSup, 2);
  EXPECT_EQ(children[0].m_nSupport, 2);
  EXPECT_EQ(std::vector<int>(children[0].m_pnPat, children[0].m_pnPat + 2), (std::vector<int>{1, 2}));
  EXPECT_FALSE(children[1].m_bIntra);  // (1)(3): every 3 ends its sequence
  EXPECT_EQ(children[1].m_nLastItem, 3);
  EXPECT_EQ(children[1].m_nMaxSup, 2);
  EXPECT_EQ(children[1].m_nSupport, 0);
  EXPECT_EQ(std::vector<int>(children[1].m_pnPat, children[1].m_pnPat + 3), (std::vector<int>{1, -1, 3}));
  EXPECT_NE(first[0].m_pProjSeq, nullptr);  // the caller releases the parent
  clean_projcted_db(Ctx(), &first[0]);

  int b = 0;
  PROJ_DB* grand = make_projdb_from_projected_db(Ctx(), &children[0], &b);
  EXPECT_EQ(grand, nullptr);  // (1 2) has no frequent extension
  EXPECT_EQ(b, 0);
  clean_projcted_db(Ctx(), &children[0]);
  clean_projcted_db(Ctx(), &children[1]);
  FreeChildren(Ctx(), children, a);
  for (int i = 1; i < 3; ++i) clean_projcted_db(Ctx(), &first[i]);
  FreeChildren(Ctx(), first, count);
  EXPECT_EQ(Counts().totalMem, 0);
}

// A whole mining pass, through the driver's pass and PrefixSpan.
TEST_F(ProjDBTest, MiningPassCountsPatternsAndPeakMemory) {
  Open(testutil::Encode({"(1 2)(3)", "(1 2 3)", "(1)(2 3)", "(2)(3)"}), 3);
  MinePass(0.5);
  EXPECT_EQ(summary_.LargeCount(1), 3);
  EXPECT_EQ(summary_.LargeCount(2), 4);
  EXPECT_EQ(summary_.ListedLengths(), 2);
  EXPECT_EQ(summary_.TotalLarge(), 7);
  EXPECT_EQ(summary_.n_proj_db, 3);
  EXPECT_EQ(summary_.n_max_mem, 308);
  EXPECT_EQ(summary_.n_total_mem, 0);
  EXPECT_EQ(tree_->currentLevel, tree_->root);
}

TEST_F(ProjDBTest, EntryWithSeveralPositionsFeedsItemsetExtensions) {
  // (1)(1 2)(3) and (1 2)(3): 14 ints.
  Open(testutil::Encode({"(1)(1 2)(3)", "(1 2)(3)"}), 3);
  int count = 0;
  PROJ_DB* first = make_projdb_from_org_dataset(Ctx(), 1.0, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Positions(first[0], 0), (std::vector<long>{1, 3}));
  EXPECT_EQ(first[0].m_nNumOfItems, 20u);  // 14 + 6
  EXPECT_EQ(first[1].m_nNumOfItems, 16u);  // 11 + 5
  for (int i = 0; i < count; ++i) clean_projcted_db(Ctx(), &first[i]);
  std::free(first);
}

// Node signatures and the pattern of three items, through the tree.
TEST_F(ProjDBTest, SignaturesReachTheTree) {
  Open(testutil::Encode({"(1)(1 2)(3)", "(1 2)(3)"}), 3);
  MinePass(1.0);
  EXPECT_EQ(summary_.LargeCount(3), 1);  // (1 2)(3)
  TreeNode* one = tree_->root->FindChild(1, false);
  TreeNode* two = tree_->root->FindChild(2, false);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  TreeNode* oneTwo = one->FindChild(2, true);
  ASSERT_NE(oneTwo, nullptr);
  EXPECT_EQ(one->NumOfItems, 20 + 2);
  EXPECT_EQ(oneTwo->NumOfItems, 16 + 2);
  EXPECT_EQ(two->NumOfItems, 16 + 2);
  TreeNode* three = oneTwo->FindChild(3, false);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->Items(), 3);
  EXPECT_EQ(three->ItemsetNumber(), 2);
  EXPECT_EQ(summary_.n_total_mem, 0);
}

// Itemsets that repeat an item: later copies become pattern items, and no
// fixed buffer limits how far that goes.
TEST_F(ProjDBTest, RepeatedItemsInsideItemsets) {
  Open(testutil::Encode({"(1)(1 1 1 1 1 2)", "(1)(1 1 1 1 1 2)"}), 2);
  MinePass(1.0);
  TreeNode* one = tree_->root->FindChild(1, false);
  ASSERT_NE(one, nullptr);
  // Children of (1), in child order: (1 1), (1 2), (1)(1), (1)(2).
  ASSERT_EQ(one->Children.size(), 4u);
  TreeNode* oneOne = one->FindChild(1, true);
  ASSERT_NE(oneOne, nullptr);
  TreeNode* oneOneOne = oneOne->FindChild(1, true);
  ASSERT_NE(oneOneOne, nullptr);
  TreeNode* deepest = oneOneOne->FindChild(2, true);  // (1 1 1 2)
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->Support, 2);
  EXPECT_EQ(deepest->Items(), 4);
  EXPECT_EQ(summary_.n_total_mem, 0);
}

// Every projection of a whole mining pass, in the order the miner makes them:
// pattern, supports, signature, the entries' positions in the view, and the
// byte accounting after each step.
class ProjectionTrace {
 public:
  explicit ProjectionTrace(ProjContext& ctx) : ctx_(ctx) {}

  std::string Mine(double support, const projwalk::FirstLevelThreads& threads = {}) {
    int count = 0;
    PROJ_DB* first = make_projdb_from_org_dataset(ctx_, support, &count, threads);
    Level(first, count);
    out_ << "max " << ctx_.counts.maxMem << " total " << ctx_.counts.totalMem << "\n";
    return out_.str();
  }

 private:
  void Level(PROJ_DB* dbs, int count) {
    if (count == 0) return;
    for (int i = 0; i < count; ++i) Record(dbs[i]);
    for (int i = 0; i < count; ++i) {
      if (ctx_.run->gSUP > dbs[i].m_nSupport) clean_projcted_db(ctx_, &dbs[i]);
    }
    for (int i = 0; i < count; ++i) {
      if (ctx_.run->gSUP > dbs[i].m_nSupport) continue;
      int n = 0;
      PROJ_DB* children = make_projdb_from_projected_db(ctx_, &dbs[i], &n);
      clean_projcted_db(ctx_, &dbs[i]);
      out_ << "projected to " << n << ", mem " << ctx_.counts.totalMem << "\n";
      Level(children, n);
    }
    FreeChildren(ctx_, dbs, count);
  }

  void Record(const PROJ_DB& db) {
    for (int k = 0; k < db.m_nPatLen; ++k) out_ << db.Pattern()[k] << ' ';
    out_ << (db.m_bIntra ? "intra" : "inter") << " max " << db.m_nMaxSup << " sup " << db.m_nSupport << " num "
         << db.m_nNumOfItems << " at";
    for (int e = 0; e < db.m_nSupport; ++e) {
      out_ << " [";
      for (long long at : EntryViewPositions(ctx_, db, e)) out_ << ' ' << at;
      out_ << " ]";
    }
    out_ << "\n";
  }

  ProjContext& ctx_;
  std::ostringstream out_;
};

// The walks over compact or filtered copies of the view make exactly the
// projections that walks over the view itself make, on random data of every
// shape: single items, itemsets of several items, infrequent items between
// frequent ones.
TEST_F(ProjDBTest, WalkCopiesMakeTheSameProjectionsAsTheView) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 300; ++round) {
    bf::Shape shape = bf::RandomShape(rng, 0, 9);
    shape.sequences = bf::Uniform(rng, 4, 30);
    shape.maxItemsets = bf::Uniform(rng, 1, 8);
    shape.distinct = bf::Uniform(rng, 2, 10);
    shape.maxItemsetSize = bf::Uniform(rng, 1, 4);
    const bf::Dataset data = bf::RandomDataset(rng, shape);
    // At least two sequences, so that the patterns of one long sequence do
    // not swamp the run.
    const double support = std::max(bf::RandomFraction(rng, data.seqs.size()), 2.0 / shape.sequences);
    SCOPED_TRACE(bf::ToText(data) + " at " + bf::FractionArg(support));
    std::string traces[2];
    for (int copies = 0; copies < 2; ++copies) {
      Open(bf::Encode(data).ints, 9);
      run_->gWalkCopies = copies == 1;
      traces[copies] = ProjectionTrace(Ctx()).Mine(support);
    }
    ASSERT_EQ(traces[1], traces[0]);
  }
}

// The walk buffers' budget: a level gets a buffer of its own while what all
// the buffers have written, or may write during a walk, stays within the
// factor times the root's size; a worker that shares the budget widens it by
// one root's size, and gives its buffers' share back when it trims them.
TEST(WalkBufferBudget, ChargesWhatIsWrittenAndWidensForEachWorker) {
  using Buffer = projwalk::WalkArrays<std::uint32_t>;
  projwalk::LevelStack<Buffer> owner(2);
  owner.PushRoot(100).size = 100;
  owner.Budget(100);
  // A level that may write `walk` elements, then writes `wrote`; and whether
  // one more level of one element would still get a buffer.
  const auto level = [](projwalk::LevelStack<Buffer>& stack, std::size_t walk, std::size_t wrote) {
    Buffer* b = stack.Push(walk);
    if (b) {
      b->size = wrote;
      stack.Settle(*b);
    }
    return b;
  };
  const auto roomForOneMore = [](projwalk::LevelStack<Buffer>& stack) {
    const bool room = stack.Push(1) != nullptr;
    stack.Pop();
    return room;
  };
  Buffer* a = owner.Push(100);
  ASSERT_NE(a, nullptr);
  // While a's walk may write 100 elements, the budget of 200 is spent.
  EXPECT_FALSE(roomForOneMore(owner));
  a->size = 10;
  owner.Settle(*a);
  Buffer* b = level(owner, 90, 90);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(roomForOneMore(owner));

  projwalk::LevelStack<Buffer> worker(2);
  worker.Share(owner);
  worker.PushShared(b);
  ASSERT_NE(level(worker, 100, 100), nullptr);
  EXPECT_FALSE(roomForOneMore(worker));
  worker.Pop();
  worker.Pop();
  worker.Trim();
  // c's room is back: the owner's next level fits in the widened budget.
  EXPECT_NE(owner.Push(100), nullptr);
}

// The first level's runs: as many as pay for their per-item arrays, never more
// than the threads, each of whole sequences, together the whole view; their
// counts, joined, are the count of the whole view.
TEST(ViewRuns, CutWholeSequencesAndCountAsOnePass) {
  using projwalk::RunsWorthCutting;
  struct Case {
    std::size_t ints, slots;
    int threads;
    std::size_t perRun, runs;
  } cases[] = {
      {1'000'000, 10, 8, 100'000, 8},  // threads bound it
      {350'000, 10, 8, 100'000, 3},    // the run length does
      {350'000, 60'000, 8, 100'000, 0},  // so do the per-item arrays
      {99, 10, 1, 0, 1},                 // 0: one per thread
      {99, 10, 4, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunsWorthCutting(c.ints, c.slots, c.threads, c.perRun), c.runs) << c.ints << " " << c.slots;
  }

  // Sequences of 1 to 30 itemsets of one item, one of them far longer.
  std::mt19937 rng(11);
  std::vector<int> view;
  for (int seq = 0; seq < 60; ++seq) {
    const int itemsets = seq == 7 ? 400 : 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < itemsets; ++i) view.insert(view.end(), {static_cast<int>(rng() % 9), -1});
    view.push_back(-2);
  }
  const int* start = view.data();
  const int* end = start + view.size();
  projwalk::ItemScratch whole;
  whole.AllocItems(9);
  const projwalk::SequenceCounts one =
      projwalk::CountSequences(start, end, whole.inter, whole.inter_freq_idx, whole.touchedInter);
  for (int threads : {2, 5, 15}) {
    SCOPED_TRACE(threads);
    ThreadTeam team(threads);
    projwalk::ViewRuns runs(team, start, end, 9, static_cast<std::size_t>(threads));
    ASSERT_GE(runs.size(), 2u);
    ASSERT_LE(runs.size(), static_cast<std::size_t>(threads));
    EXPECT_EQ(runs[0].start, start);
    EXPECT_EQ(runs[runs.size() - 1].end, end);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_LT(runs[i].start, runs[i].end);
      EXPECT_EQ(runs[i].end[-1], -2);
      if (i > 0) {
        EXPECT_EQ(runs[i].start, runs[i - 1].end);
      }
    }
    projwalk::ItemScratch joined;
    joined.AllocItems(9);
    bool shaped = false;
    const projwalk::SequenceCounts all = runs.Count(joined, projwalk::CompactWalker::Shaped, &shaped);
    EXPECT_TRUE(shaped);
    EXPECT_EQ(all.sequences, one.sequences);
    EXPECT_EQ(all.occurrences, one.occurrences);
    EXPECT_EQ(all.longest, one.longest);
    EXPECT_EQ(std::vector<int>(joined.touchedInter.begin(), joined.touchedInter.end()),
              std::vector<int>(whole.touchedInter.begin(), whole.touchedInter.end()));
    for (int v = 0; v < 9; ++v) {
      EXPECT_EQ(joined.inter[v].m_nCount, whole.inter[v].m_nCount) << v;
      EXPECT_EQ(joined.inter[v].m_nLast, whole.inter[v].m_nLast) << v;
      EXPECT_EQ(joined.inter_freq_idx[v], whole.inter_freq_idx[v]) << v;
    }
    joined.Release();
  }
  whole.Release();
}

// Long sequences of large itemsets: a few items planted here and there among
// many that occur once or twice. The indexed walks keep a bitmap of itemsets
// per sequence and item, of one word or several (sequences of more than 64
// and 128 itemsets); the projections are those of the view all the same,
// also when the index is built on three threads.
TEST_F(ProjDBTest, IndexedWalksMakeTheSameProjectionsOverLongSequences) {
  std::mt19937 rng(20261224);
  for (int round = 0; round < 150; ++round) {
    bf::Dataset data;
    const int sequences = bf::Uniform(rng, 2, 6);
    for (int s = 0; s < sequences; ++s) {
      bf::Sequence seq;
      const int itemsets = bf::Uniform(rng, 1, 3) == 1 ? bf::Uniform(rng, 1, 70) : bf::Uniform(rng, 60, 200);
      for (int k = 0; k < itemsets; ++k) {
        std::vector<int> set;
        for (int planted = 0; planted < 3; ++planted) {
          if (bf::Uniform(rng, 0, 999) < 20) set.push_back(planted);
        }
        const int fillers = bf::Uniform(rng, set.empty() ? 1 : 0, 8);
        for (int f = 0; f < fillers; ++f) set.push_back(bf::Uniform(rng, 10, 20000));
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        seq.push_back(set);
      }
      data.seqs.push_back(seq);
    }
    const double support = bf::Uniform(rng, 0, 1) ? 1.0 : std::min(1.0, 3.0 / sequences);
    SCOPED_TRACE(testutil::Str("round ", round, " at ", bf::FractionArg(support)));
    std::string traces[3];
    for (int copies = 0; copies < 3; ++copies) {
      Open(bf::Encode(data).ints, 20000);
      run_->gWalkCopies = copies > 0;
      traces[copies] = ProjectionTrace(Ctx()).Mine(support, {copies == 2 ? 3 : 1, 0});
    }
    ASSERT_EQ(traces[1], traces[0]);
    ASSERT_EQ(traces[2], traces[0]);
  }
}

// The tree and the run summary's figures after a whole mining pass on the
// plan's threads.
std::string MineWithThreads(MiningRun& run, PatternTree& tree, double support, const MiningThreadsPlan& plan) {
  MiningSummary summary;
  EXPECT_TRUE(MinePatterns(run, tree, support, plan, nullptr, &summary).ok());
  std::ostringstream out;
  out << testutil::DumpTree(tree);
  out << "\nlarge";
  for (int k = 0; k < summary.gMAX_PAT_LEN && (k < 2 || summary.LargeCount(k - 1) > 0); ++k) {
    out << ' ' << summary.LargeCount(k);
  }
  out << "\nprojected " << summary.n_proj_db << " max " << summary.n_max_mem << " total " << summary.n_total_mem
      << (tree.currentLevel == tree.root ? "" : " cursor not at the root");
  return out.str();
}

// Mining on several threads records the same tree, with the same counts and
// the same peak of the byte accounting, as mining on one: on random data of
// every shape, deep enough for the subtrees below the first levels to be
// handed on too; also when the threads grow in number while mining (here at
// once: the first check of the clock), and when the first level is built on
// several threads.
TEST_F(ProjDBTest, ThreadsMineTheSameTreeAndFigures) {
  std::mt19937 rng(20261223);
  FILE* summary = std::fopen("/dev/null", "w");
  ASSERT_NE(summary, nullptr);
  for (int round = 0; round < 150; ++round) {
    bf::Shape shape = bf::RandomShape(rng, 0, 12);
    shape.sequences = bf::Uniform(rng, 4, 40);
    shape.maxItemsets = bf::Uniform(rng, 1, 12);
    shape.distinct = bf::Uniform(rng, 2, 12);
    shape.maxItemsetSize = bf::Uniform(rng, 1, 3);
    const bf::Case drawn = bf::DrawCase(rng, shape, 5000);
    const bf::Dataset& data = drawn.data;
    const double support = drawn.fraction;
    SCOPED_TRACE(bf::ToText(data) + " at " + bf::FractionArg(support));
    // Two of them share the first level's passes out whatever the length of
    // the view.
    const MiningThreadsPlan plans[] = {{1, 1, {}}, {3, 3, {}, 0}, {8, 8, {}}, {1, 6, {}}, {2, 8, {}, 0}};
    std::string mined[std::size(plans)];
    for (std::size_t t = 0; t < std::size(plans); ++t) {
      Open(bf::Encode(data).ints, 12);
      gpResultFile = summary;
      mined[t] = MineWithThreads(*run_, *tree_, support, plans[t]);
      ResetRun();
      ASSERT_EQ(mined[t], mined[0]) << plans[t].start << " threads, then " << plans[t].most;
    }
  }
  std::fclose(summary);
}

// The mining recursion keeps its own stack: a chain of 10,000 patterns is
// mined on a thread whose stack holds a few frames of a recursive miner, with
// one thread and with several.
TEST_F(ProjDBTest, DeepChainsDoNotNeedTheThreadsStack) {
  constexpr int kDepth = 10000;
  std::vector<int> chain;
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < kDepth; ++i) chain.insert(chain.end(), {1, -1});
    chain.push_back(-2);
  }
  FILE* summary = std::fopen("/dev/null", "w");
  ASSERT_NE(summary, nullptr);
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    Open(chain, 1);
    gpResultFile = summary;
    setenv("OSTREL_THREADS", threads, 1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto body = [](void* self) -> void* {
      static_cast<ProjDBTest*>(self)->MinePass(1.0);
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, this), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    unsetenv("OSTREL_THREADS");
    // One pattern of each length, (1) to the whole sequence.
    EXPECT_EQ(summary_.LargeCount(1), 1);
    EXPECT_EQ(summary_.LargeCount(kDepth), 1);
    EXPECT_EQ(summary_.LargeCount(kDepth + 1), 0);
    EXPECT_EQ(summary_.n_total_mem, 0);
    {
      TreeCarving carving(*tree_);
      tree_->OrderChildren(carving);
    }
    const TreeNode* node = tree_->root;
    int depth = 0;
    while (!node->Children.empty()) {
      node = node->Children[0];
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
  }
  std::fclose(summary);
}

#ifndef NDEBUG
// Checked builds: a child index that the projection running has not set (its
// counting walk did not touch the item) is poisoned, so that a filling walk
// that reads it stops at once.
TEST(ItemScratchDeathTest, UnsetChildIndexesArePoisoned) {
  projwalk::ItemScratch s;
  s.AllocItems(8);
  EXPECT_DEATH(projwalk::ItemScratch::ChildOf(s.intra_freq_idx, 3), "kPoisoned");
  s.intra_freq_idx[3] = -1;
  EXPECT_EQ(projwalk::ItemScratch::ChildOf(s.intra_freq_idx, 3), -1);
  // A projection that touched item 3 leaves it poisoned again.
  s.touchedIntra.Reserve(8);
  s.touchedIntra.Add(3);
  s.PoisonTouched();
  EXPECT_DEATH(projwalk::ItemScratch::ChildOf(s.intra_freq_idx, 3), "kPoisoned");
  s.Release();
}
#endif

TEST(Threshold, ForgivesFloatingPointErrorOnly) {
  EXPECT_EQ(SnapThreshold(10 * 0.3), 3.0);
  EXPECT_EQ(SnapThreshold(100 * 0.07), 7.0);
  EXPECT_EQ(SnapThreshold(10 * 0.25), 2.5);
  EXPECT_EQ(SnapThreshold(3.001), 3.001);
  EXPECT_EQ(SnapThreshold(999.0000000999), 999.0000000999);
}

}  // namespace
