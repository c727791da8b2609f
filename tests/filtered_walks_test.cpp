// The walks over filtered copies of the view, for data of itemsets without
// repeated items whose index would not fit: the projections of the walks
// over the view.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "BruteForce.h"
#include "MiningFixture.h"
#include "TestUtil.h"
#include "project/FilteredWalks.h"

namespace {

using testutil::ProjDBTest;
using testutil::ProjectionTrace;

// A few short sequences of items 0 to 4 and one of more itemsets than the
// index takes (4,096), so that the filtered copies read the data. The long
// one holds either mostly items that occur once (the root copy keeps little
// of the view) or items 0 to 4 only (where most of them are frequent, the
// root reads the view itself).
TEST_F(ProjDBTest, FilteredWalksMakeTheSameProjectionsAsTheView) {
  std::mt19937 rng(20270103);
  for (int round = 0; round < 60; ++round) {
    const bool sparse = round % 2 == 0;
    bf::Shape shape;
    shape.sequences = bf::Uniform(rng, 2, 4);
    shape.maxItemsets = 4;
    shape.maxItemsetSize = 3;
    shape.distinct = 5;
    shape.firstItem = 0;
    shape.lastItem = 4;
    bf::Dataset data = bf::RandomDataset(rng, shape);
    // Item 0 in every sequence: there is always a frequent item to walk.
    for (bf::Sequence& seq : data.seqs) {
      if (seq[0][0] != 0) seq[0].insert(seq[0].begin(), 0);
    }
    bf::Sequence longest;
    const int itemsets = bf::Uniform(rng, 4100, 4400);
    for (int k = 0; k < itemsets; ++k) {
      bf::Itemset set;
      for (int item = 0; item < 5; ++item) {
        if (bf::Uniform(rng, 0, 99) < (sparse ? 2 : 40)) set.push_back(item);
      }
      if (k == 0 && (set.empty() || set[0] != 0)) set.insert(set.begin(), 0);
      if (sparse || set.empty()) {
        const int fillers = sparse ? bf::Uniform(rng, set.empty() ? 1 : 0, 3) : 0;
        for (int f = 0; f < fillers; ++f) set.push_back(bf::Uniform(rng, 10, 20000));
        if (set.empty()) set.push_back(bf::Uniform(rng, 0, 4));
      }
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      longest.push_back(set);
    }
    data.seqs.insert(data.seqs.begin() + bf::Uniform(rng, 0, shape.sequences), longest);
    const double all = static_cast<double>(data.seqs.size());
    const double support = bf::Uniform(rng, 0, 1) ? 1.0 : (all - 1) / all;
    SCOPED_TRACE(testutil::Str("round ", round, sparse ? " sparse" : " dense", " at ", bf::FractionArg(support)));
    std::string traces[2];
    for (int copies = 0; copies < 2; ++copies) {
      Open(bf::Encode(data).ints, 20000);
      run_->gWalkCopies = copies == 1;
      traces[copies] = ProjectionTrace(Ctx()).Mine(support);
    }
    ASSERT_TRUE(std::holds_alternative<projwalk::FilteredWalker>(Ctx().walker));
    ASSERT_EQ(traces[1], traces[0]);
  }
}

}  // namespace
