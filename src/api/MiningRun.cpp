#include "api/MiningRun.h"

#include "mine/Miner.h"
#include "mine/Progress.h"
#include "project/MiningCounts.h"
#include "project/ProjDB.h"
#include "tree/ClosedTree.h"

void MinePatterns(PatternTree& tree, double support, const MiningThreadsPlan& plan, Progress* progress) {
  MinerContext ctx;
  ctx.carving.Bind(tree);
  ctx.cursor = tree.currentLevel;
  ctx.progress = progress;
  int count = 0;
  // Where the view is long enough, the first level runs on the team that
  // marks and writes a tree of many patterns, made now.
  PROJ_DB* first = make_projdb_from_org_dataset(ctx.proj, support, &count, {plan.start, plan.viewIntsPerRun});
  if (count > 0) {
    // Small patterns first, so that only the large projections stay held.
    int large = 0;
    for (int i = 0; i < count; ++i) {
      if (!first[i].IsLarge()) {
        RecordPattern(ctx, ctx.cursor, &first[i]);
        clean_projcted_db(ctx.proj, &first[i]);
      } else {
        ++ctx.proj.counts.projDbs;
        ++large;
      }
    }
    if (progress) progress->Begin(count, count - large);
    ExtendLargeRecords(ctx, first, count, plan);
    if (progress) progress->End();
  }
  PublishMiningCounts(ctx.proj.counts);
}
