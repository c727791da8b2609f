/*
 * Fills a run's summary from one set of counters, taking over their array.
 */
#include "project/MiningCounts.h"

void PublishMiningCounts(MiningCounts& counts, MiningSummary* summary) {
  // Read before the move below, which swaps the summary's old array into counts.
  summary->gMAX_PAT_LEN = static_cast<int>(counts.large.size());
  summary->gnArrLargeCount = std::move(counts.large);
  summary->n_proj_db = counts.projDbs;
  summary->n_total_mem = counts.totalMem;
  summary->n_max_mem = counts.maxMem;
}
