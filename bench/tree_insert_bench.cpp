// Cost of recording the extensions of one pattern in the tree, in the order
// the projection makes them: by ascending item, an item's itemset extension
// before its sequence extension, as sequences (0 x)(y) over N items give
// under (0). The tree orders itemset extensions first, so each itemset
// extension belongs before every sequence extension already recorded. The
// children are read once at the end, as the marking pass does. Run: build
// with -DOSTREL_BENCH=ON, then build/bench/tree_insert_bench.
#include <benchmark/benchmark.h>

#include "tree/ClosedTree.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "project/ProjDB.h"

namespace {

void BM_InsertItemsetAfterSequenceExtensions(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ResetRunState();
    PatternTree tree;
    TreeCarving carving(tree);
    TreeNode*& currentLevel = tree.currentLevel;
    PROJ_DB db{};
    db.m_nMaxSup = 1;
    db.m_nLastItem = 0;
    tree.addSequence(&db, &currentLevel, carving);
    TreeNode* const parent = currentLevel;
    for (int item = 1; item <= n; ++item) {
      for (bool intra : {true, false}) {
        db.m_nLastItem = item;
        db.m_bIntra = intra;
        tree.addSequence(&db, &currentLevel, carving);
        currentLevel = currentLevel->Parent;
      }
    }
    benchmark::DoNotOptimize(parent->Children.size());
  }
  ResetRunState();
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_InsertItemsetAfterSequenceExtensions)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
