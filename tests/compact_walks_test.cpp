// The compact walks, for data whose every itemset holds one item: the
// projections of the walks over the view, with the root buffer filled on one
// thread or in runs of the view on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>

#include "BruteForce.h"
#include "MiningFixture.h"
#include "TestUtil.h"
#include "project/CompactWalks.h"

namespace {

using testutil::ProjDBTest;
using testutil::ProjectionTrace;

// Event logs of one item an itemset, and the same with one itemset of two
// items put anywhere: that one itemset, in whichever run of the view it
// falls, keeps the compact walker out (it would lose the item beside it).
TEST_F(ProjDBTest, CompactWalksMakeTheSameProjectionsAsTheView) {
  std::mt19937 rng(20270102);
  for (int round = 0; round < 200; ++round) {
    bf::Shape shape = bf::RandomShape(rng, 0, 9);
    shape.sequences = bf::Uniform(rng, 3, 30);
    shape.maxItemsets = bf::Uniform(rng, 1, 12);
    shape.distinct = bf::Uniform(rng, 2, 10);
    shape.maxItemsetSize = 1;
    bf::Dataset data = bf::RandomDataset(rng, shape);
    const bool shaped = round % 3 != 0;
    if (!shaped) {
      bf::Sequence& seq = data.seqs[static_cast<std::size_t>(bf::Uniform(rng, 0, shape.sequences - 1))];
      bf::Itemset& set = seq[static_cast<std::size_t>(bf::Uniform(rng, 0, static_cast<int>(seq.size()) - 1))];
      set.push_back(set[0] == 9 ? 0 : set[0] + 1);
      std::sort(set.begin(), set.end());
    }
    const double support = std::max(bf::RandomFraction(rng, data.seqs.size()), 2.0 / shape.sequences);
    SCOPED_TRACE(bf::ToText(data) + " at " + bf::FractionArg(support));
    // The view's walks; the compact walks by their suffixes, by the
    // occurrence table and as chosen, the first level on one thread or in
    // a run per thread.
    using Table = MiningRun::CountTable;
    struct Way {
      projwalk::FirstLevelThreads firstLevel;
      Table table;
    };
    const Way ways[] = {{{1, 0}, Table::kChosen}, {{1, 0}, Table::kNever}, {{3, 0}, Table::kNever},
                        {{1, 0}, Table::kAlways}, {{3, 0}, Table::kAlways}, {{1, 0}, Table::kChosen}};
    std::string traces[std::size(ways)];
    const std::vector<int> ints = bf::Encode(data).ints;
    for (std::size_t k = 0; k < std::size(ways); ++k) {
      Open(ints, 9);
      run_->gWalkCopies = k > 0;
      run_->gCountTable = ways[k].table;
      traces[k] = ProjectionTrace(Ctx(), &ints).Mine(support, ways[k].firstLevel);
      // Without a frequent item no walker is needed: the view's stands.
      const bool records = traces[k].rfind("max ", 0) != 0;
      if (k > 0) {
        ASSERT_EQ(std::holds_alternative<projwalk::CompactWalker>(Ctx().walker), shaped && records) << k;
      }
      if (k > 0 && shaped && records) {
        const bool table = std::get<projwalk::CompactWalker>(Ctx().walker).CountsByTable();
        if (ways[k].table != Table::kChosen) {
          ASSERT_EQ(table, ways[k].table == Table::kAlways) << k;
        }
      }
      ASSERT_EQ(traces[k], traces[0]) << k;
    }
  }
}

// The table holds a sequence's indexes in bytes: a sequence of more than 254
// elements in the root keeps the walks on the suffixes, with the same
// projections; one of 254 is still counted by the table.
TEST_F(ProjDBTest, OccurrenceTableHoldsSequencesUpToItsByteLimit) {
  std::mt19937 rng(20270103);
  for (const int longest : {254, 255, 400}) {
    bf::Dataset data;
    for (int q = 0; q < 6; ++q) {
      bf::Sequence seq;
      // Every item in every sequence: all are frequent, and the root keeps
      // every element.
      const int length = q == 2 ? longest : bf::Uniform(rng, 4, 20);
      for (int i = 0; i < length; ++i) seq.push_back(bf::Itemset{i < 4 ? i : bf::Uniform(rng, 0, 3)});
      data.seqs.push_back(seq);
    }
    SCOPED_TRACE(longest);
    std::string traces[2];
    const std::vector<int> ints = bf::Encode(data).ints;
    for (int k = 0; k < 2; ++k) {
      Open(ints, 4);
      run_->gWalkCopies = k > 0;
      run_->gCountTable = MiningRun::CountTable::kAlways;
      traces[k] = ProjectionTrace(Ctx(), &ints).Mine(0.5);
    }
    ASSERT_EQ(std::get<projwalk::CompactWalker>(Ctx().walker).CountsByTable(), longest <= 254);
    ASSERT_EQ(traces[1], traces[0]);
  }
}

}  // namespace
