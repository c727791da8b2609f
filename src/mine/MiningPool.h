// Mining of the large patterns' subtrees on several threads.
//
// The tree and the run summary come out exactly as mining on one thread makes
// them:
// - a pattern's node is made by the thread that projected its parent, before
//   the pattern is handed on, and takes its place among its parent's
//   children, which are ordered whatever the order of insertion;
// - the pattern counts and the count of projected databases are sums;
// - the byte accounting of a handed-on pattern's subtree is kept apart (its
//   own counter from 0, and the highest value that counter reaches), and the
//   thread that handed it on replays those figures in the order one thread
//   would have mined the subtrees, so the peak is the same.
#pragma once

#include <chrono>
#include <cstddef>

#include "project/ViewRuns.h"

struct MinerContext;
struct PROJ_DB;

// Threads that mining starts with: OSTREL_THREADS when it is set and not
// empty, the CPUs this process may run on otherwise, up to 8. A value of
// OSTREL_THREADS that is not a whole number from 1 to 1024 gives 0.
int MiningThreads();

// How many threads mining starts with, and how many it may take once it has
// run for `widenAfter`.
struct MiningThreadsPlan {
  int start = 1;
  int most = 1;
  std::chrono::milliseconds widenAfter{0};
  // The first level's passes over the view run on `start` threads, in runs
  // of this many ints at least (RunsWorthCutting): shorter runs cost more
  // in waking threads than they save.
  std::size_t viewIntsPerRun = projwalk::FirstLevelThreads{}.intsPerRun;
};
// This run's: `threads` from the start when the caller asks for a number
// (above 0), else OSTREL_THREADS when it is set; otherwise MiningThreads() to
// start with and every CPU after 40 ms of mining (runs that short lose more
// to starting threads than more threads save).
MiningThreadsPlan PlanMiningThreads(int threads = 0);

// The mining pass's second pass over the first-level records (MineFirstLevel)
// on the plan's threads, the calling thread, whose context is ctx, included.
// The other threads' counts are added to ctx's. Frees the array. The run
// (ctx.proj.run) has its control: at its stop every thread unwinds, the
// workers end, and RunStopped comes out here with nothing left allocated.
void ExtendLargeRecords(MinerContext& ctx, PROJ_DB* records, int count, const MiningThreadsPlan& plan);
