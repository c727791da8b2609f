// A mining pass: the first level, its small patterns recorded, then the large
// ones mined into the tree on the plan's threads; the run summary comes back
// as a value. The one entry of the mining for the drivers.
#pragma once

#include "base/Status.h"
#include "mine/MiningPool.h"
#include "project/MiningCounts.h"
#include "project/MiningRun.h"

class PatternTree;
class Progress;

// Mines the patterns of run's view at the support fraction `support` into
// `tree` (empty on entry), reporting to `progress` if any; *summary gets the
// run summary. The calling thread works for run.control (bound for the pass;
// null: a control of the pass's own, which nothing stops but an allocation
// refused). At a stop (a cancel, a failure on any thread) every thread
// unwinds and frees what it took, and the status is the control's Result():
// kCancelled, kOutOfMemory, kMemoryLimit; the tree then holds some of the
// patterns (it is still the caller's to free), and *summary is left as it
// was.
Status MinePatterns(MiningRun& run, PatternTree& tree, double support, const MiningThreadsPlan& plan,
                    Progress* progress, MiningSummary* summary);
