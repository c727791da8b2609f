#include "project/MiningCounts.h"

#include <cstdlib>

void PublishMiningCounts(MiningCounts& counts) {
  std::free(gnArrLargeCount);
  gMAX_PAT_LEN = static_cast<int>(counts.large.size());
  gnArrLargeCount = counts.large.Release();
  n_proj_db = counts.projDbs;
  n_total_mem = counts.totalMem;
  n_max_mem = counts.maxMem;
}
