// The projection engine on hand-worked datasets: the first level's records,
// entries and their positions, supports, signatures, the byte accounting, the
// first level's runs over the view and the support threshold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "MiningFixture.h"
#include "TestUtil.h"
#include "base/Threads.h"
#include "project/ProjDB.h"
#include "project/Threshold.h"
#include "project/ViewRuns.h"

namespace {

using testutil::ProjDBTest;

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

TEST(Threshold, ForgivesFloatingPointErrorOnly) {
  EXPECT_EQ(SnapThreshold(10 * 0.3), 3.0);
  EXPECT_EQ(SnapThreshold(100 * 0.07), 7.0);
  EXPECT_EQ(SnapThreshold(10 * 0.25), 2.5);
  EXPECT_EQ(SnapThreshold(3.001), 3.001);
  EXPECT_EQ(SnapThreshold(999.0000000999), 999.0000000999);
}

}  // namespace
