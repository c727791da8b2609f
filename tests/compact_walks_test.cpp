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
    // The view's walks; the first level on one thread; in a run per thread.
    const projwalk::FirstLevelThreads firstLevel[] = {{1, 0}, {1, 0}, {3, 0}};
    std::string traces[3];
    for (int k = 0; k < 3; ++k) {
      Open(bf::Encode(data).ints, 9);
      run_->gWalkCopies = k > 0;
      traces[k] = ProjectionTrace(Ctx()).Mine(support, firstLevel[k]);
      // Without a frequent item no walker is needed: the view's stands.
      const bool records = traces[k].rfind("max ", 0) != 0;
      if (k > 0) {
        ASSERT_EQ(std::holds_alternative<projwalk::CompactWalker>(Ctx().walker), shaped && records) << k;
      }
    }
    ASSERT_EQ(traces[1], traces[0]);
    ASSERT_EQ(traces[2], traces[0]);
  }
}

}  // namespace
