#include "mine/MiningPass.h"

#include <cstdlib>
#include <vector>

#include "mine/Miner.h"
#include "mine/Progress.h"
#include "project/ProjDB.h"
#include "tree/ClosedTree.h"

namespace {

// The pass on ctx, the run thread's context; RunStopped at a stop, with
// nothing held but what ctx itself owns.
void MineInto(MinerContext& ctx, double support, const MiningThreadsPlan& plan, Progress* progress,
              MiningSummary* summary) {
  int count = 0;
  PROJ_DB* first = make_projdb_from_org_dataset(ctx.proj, support, &count, {plan.start, plan.viewIntsPerRun});
  if (count > 0) {
    const double threshold = ctx.proj.run->gSUP;

    // Small patterns first, so that only the large projections stay held.
    int large = 0;
    long long work = 0;  // the progress line's estimate: the large items' projected sizes
    try {
      if (ctx.carving.Feed().active()) {
        // The frequent items in one batch: the floor starts at the K-th
        // highest of them before any is extended.
        std::vector<int> supports;
        for (int i = 0; i < count; ++i) supports.push_back(first[i].m_nMaxSup);
        ctx.carving.tree()->floor()->Add(supports.data(), supports.size());
      }
      for (int i = 0; i < count; ++i) {
        if (!first[i].IsLarge(threshold)) {
          RecordPattern(ctx, ctx.cursor, &first[i]);
          clean_projcted_db(ctx.proj, &first[i]);
        } else {
          ++ctx.proj.counts.projDbs;
          ++large;
          work += ProgressWeight(first[i]);
        }
      }
    } catch (...) {
      for (int i = 0; i < count; ++i) clean_projcted_db(ctx.proj, &first[i]);
      FreeChildren(ctx.proj, first, count);
      throw;
    }
    if (progress) progress->Begin(count, count - large, work);
    ExtendLargeRecords(ctx, first, count, plan);
    if (progress) progress->End();
  }
  // A stop after the last pattern still leaves the summary as it was.
  ctx.proj.run->control->CheckPoint();
  MiningSummary done;
  PublishMiningCounts(ctx.proj.counts, &done);
  *summary = std::move(done);
}

}  // namespace

Status MinePatterns(MiningRun& run, PatternTree& tree, double support, const MiningThreadsPlan& plan,
                    Progress* progress, MiningSummary* summary) {
  RunControl own;
  RunControl* const given = run.control;
  if (!run.control) run.control = &own;
  RunControl& control = *run.control;
  {
    RunBinding binding(&control);
    MinerContext ctx;
    ctx.proj.run = &run;
    ctx.carving.Bind(tree);
    ctx.cursor = tree.currentLevel;
    ctx.progress = progress;
    try {
      MineInto(ctx, support, plan, progress, summary);
    } catch (...) {
      StopAtException(control);
    }
  }
  // A stop that came before the end of the line is erased with it.
  if (progress) progress->End();
  Status result = control.Result();
  run.control = given;
  return result;
}
