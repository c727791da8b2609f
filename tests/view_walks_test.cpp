// The walks over the view itself, the reference for every walker over
// copies of it, and the per-item scratch that all walks share.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "BruteForce.h"
#include "MiningFixture.h"
#include "TestUtil.h"
#include "project/ProjWalk.h"

namespace {

using testutil::ProjDBTest;
using testutil::ProjectionTrace;

// The walks over copies of the view (compact buffers for single items, the
// index for this small data of itemsets) make exactly the projections that
// walks over the view itself make, on random data of every shape: single
// items, itemsets of several items, infrequent items between frequent ones.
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

}  // namespace
