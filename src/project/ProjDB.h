// Projection engine: the dataset view, one mining thread's projection
// context, the first-level projection and the recursive projection.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "project/CompactWalks.h"
#include "project/FilteredWalks.h"
#include "project/IndexWalks.h"
#include "data/LinuxMemMap.h"
#include "base/Status.h"
#include "project/MiningCounts.h"
#include "project/MiningRun.h"
#include "project/ProjRecords.h"
#include "project/ProjWalk.h"
#include "project/ViewRuns.h"
#include "project/WalkLevels.h"

// What reads the data, chosen once per run from its shape by the first-level
// projection: the view itself; compact walk buffers when every itemset holds
// one item; an index of the itemsets that hold each frequent item, for data
// of large itemsets where it fits; filtered copies otherwise when no itemset
// repeats an item. Each makes the
// entries of its own kind (EntryKind) and offers the counting and filling
// walks over them; all make the same records and figures.
using Walker =
    std::variant<projwalk::ViewWalker, projwalk::CompactWalker, projwalk::FilteredWalker, projwalk::IndexedWalker>;

// One mining thread's projection state: its per-item scratch, its walker and
// the counters its projections fill, for the run it points to. Projections
// on one context never overlap.
struct ProjContext {
  MiningRun* run = nullptr;
  projwalk::ItemScratch scratch;
  Walker walker;
  MiningCounts counts;

  ProjContext() = default;
  ProjContext(const ProjContext&) = delete;
  ProjContext& operator=(const ProjContext&) = delete;
  ~ProjContext();

  // The copies that the entries of the records made just now point into.
  projwalk::WalkLevel CurrentLevel() const;
  // Projections of records made at `level` (on another thread) read from it
  // until PopLevel.
  void PushLevel(const projwalk::WalkLevel& level);
  // Ends it, and gives the room of this thread's copies that no level uses
  // back to the budget that all threads share.
  void PopLevel();
};

// Opens the dataset view of items 0 to itemSlots - 1 and checks its format;
// *size is the file's size in bytes. The view is the caller's, to be closed
// with CloseMemMap. On a failure (CreateMemMap's, or "Invalid data set
// '<name>': <fault>." with kBadInput) no view is left open.
Status InitProjDB(const char* filename, int itemSlots, mem_map** view, long long* size);

// The first-level projection on the run thread's context, whose run holds
// the view: sets the run's gSUP, gItemSlots and gRankItems and the length of
// ctx's pattern counts, chooses ctx's walker and sizes its scratch. Where the
// view is long enough, its passes run on the threads it may take (the run's
// team of that size); the records and the walker come out the same. Stops at
// the run's stop (RunStopped) with nothing left allocated.
PROJ_DB* make_projdb_from_org_dataset(ProjContext& ctx, double support, int* count,
                                      const projwalk::FirstLevelThreads& threads = {});
// The children of db's pattern: its frequent extensions, projected. db itself
// is left as it is; its caller releases it. An allocation that fails frees
// the children made so far before it unwinds.
PROJ_DB* make_projdb_from_projected_db(ProjContext& ctx, const PROJ_DB* db, int* count);
void clean_projcted_db(ProjContext& ctx, PROJ_DB* db);
// Frees an array of records made by either projection, once the last of its
// records is done with: the array's accounting goes, and so does what its
// records' walks needed.
void FreeChildren(ProjContext& ctx, PROJ_DB* children, int count);

// The places in the view, in ints, of the positions of entry e of db, which
// ctx made last.
std::vector<long long> EntryViewPositions(const ProjContext& ctx, const PROJ_DB& db, int e);
// The first of them (-1: none), without the others.
long long EntryFirstViewPosition(const ProjContext& ctx, const PROJ_DB& db, int e);

// What a worker's context is sized from: the run thread's, once the first
// level is built (taken before any worker starts).
struct WorkerSeed {
  const ProjContext* run = nullptr;  // whose walker's copies the workers share
  std::size_t distinct = 0;
  std::size_t largeLength = 0;
};
WorkerSeed SeedOf(const ProjContext& run);
// A worker's context: its own per-item arrays, position buffer, counters (all
// zero) and a walker of the run's kind that shares the run's copies, for the
// run thread's run.
void StartWorkerContext(ProjContext& worker, const WorkerSeed& seed);
