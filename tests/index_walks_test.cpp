// The indexed walks, for data of large itemsets: the projections of the
// walks over the view.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "MiningFixture.h"
#include "TestUtil.h"

namespace {

using testutil::ProjDBTest;
using testutil::ProjectionTrace;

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

// Hundreds of short sequences over a few items: projections of hundreds of
// entries, whose candidates' counts stop part way once they can no longer
// become frequent. The projections are those of the view all the same.
TEST_F(ProjDBTest, IndexedWalksLeaveHopelessCandidatesAlike) {
  std::mt19937 rng(20270103);
  for (int round = 0; round < 12; ++round) {
    bf::Dataset data;
    const int sequences = bf::Uniform(rng, 150, 400);
    const int items = bf::Uniform(rng, 4, 12);
    for (int s = 0; s < sequences; ++s) {
      bf::Sequence seq;
      const int itemsets = bf::Uniform(rng, 1, 6);
      for (int k = 0; k < itemsets; ++k) {
        std::vector<int> set;
        // Skewed: low items common, high ones rare, so that some candidates
        // fall short of the threshold late and others early.
        for (int i = 0; i < items; ++i) {
          if (bf::Uniform(rng, 0, 99) < 60 / (i + 1) + 3) set.push_back(i);
        }
        if (set.empty()) set.push_back(bf::Uniform(rng, 0, items - 1));
        seq.push_back(set);
      }
      data.seqs.push_back(seq);
    }
    const double support = bf::Uniform(rng, 5, 40) / 100.0;
    SCOPED_TRACE(testutil::Str("round ", round, " at ", bf::FractionArg(support)));
    std::string traces[2];
    for (int copies = 0; copies < 2; ++copies) {
      Open(bf::Encode(data).ints, items);
      run_->gWalkCopies = copies > 0;
      traces[copies] = ProjectionTrace(Ctx()).Mine(support, {1, 0});
    }
    ASSERT_EQ(traces[1], traces[0]);
  }
}

}  // namespace
