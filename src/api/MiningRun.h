// The mining pass itself, shared by the library's Mine and the Ostrel
// driver: the first level, then every large record extended on the plan's
// threads, the run's counts published at the end.
#pragma once

#include "mine/MiningPool.h"

class PatternTree;
class Progress;

// Mines the dataset view into `tree` (empty on entry), on the calling
// thread's run (RunBinding) and the plan's threads, reporting to `progress`
// if any. Publishes the mining counts (gnArrLargeCount, n_proj_db, n_max_mem);
// prints nothing.
void MinePatterns(PatternTree& tree, double support, const MiningThreadsPlan& plan, Progress* progress);
