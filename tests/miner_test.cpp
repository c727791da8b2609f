// The mining recursion (PrefixSpan) over whole passes: the pattern counts and
// the peak of the byte accounting, signatures and itemsets that repeat an
// item as they reach the tree, and its own stack of frames.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "MiningFixture.h"
#include "TestUtil.h"
#include "mine/MiningPass.h"
#include "tree/ClosedTree.h"

namespace {

using testutil::ProjDBTest;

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

}  // namespace
