// Mining on several threads (the pool's hand-on of subtrees, threads that
// grow in number while mining, the first level on several threads): the tree
// and the run summary of one thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "BruteForce.h"
#include "MiningFixture.h"
#include "TestUtil.h"
#include "mine/MiningPass.h"
#include "mine/MiningPool.h"
#include "tree/ClosedTree.h"

namespace {

using testutil::ProjDBTest;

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

}  // namespace
