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
// the counters its projections fill. Projections on one context never
// overlap.
struct ProjContext {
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

extern mem_map* pDatasetMemMap;
// Whether the walks may read compact or filtered copies of the view where the
// data allows (the default); off, they always read the view itself, which
// gives the same results.
extern bool gWalkCopies;

// Slots of the per-item arrays: the item count + 1, or, once the first level
// has ranked the items of the data for walks over copies of the view, their
// number. gRankItems then holds the item of each rank (and is empty
// otherwise). Both are set by the first level, before any mining worker
// starts.
extern int gItemSlots;
extern std::vector<int> gRankItems;
// The item that the walks see as l.
inline int ItemOf(int l) { return gRankItems.empty() ? l : gRankItems[static_cast<std::size_t>(l)]; }

// Opens the dataset view and checks its format; *size is the file's size in
// bytes. On a failure (CreateMemMap's, or "Invalid data set '<name>': <fault>."
// with kBadInput) no view is left open.
Status InitProjDB(const char* filename, long long* size);
// What InitProjDB does once the view is open and checked: takes `view` as
// the dataset view.
void UseDatasetView(mem_map* view);
// Closes the view.
void CloseProjDB();
// This unit's run state back to its value at program load.
void ResetProjDB();

// The first-level projection on the run thread's context: sets gSUP and
// gMAX_PAT_LEN, ranks the items, chooses ctx's walker and sizes its scratch.
// Where the view is long enough, its passes run on the threads it may take
// (the shared team of that size); the records and the walker come out the
// same.
PROJ_DB* make_projdb_from_org_dataset(ProjContext& ctx, double support, int* count,
                                      const projwalk::FirstLevelThreads& threads = {});
// The children of db's pattern: its frequent extensions, projected. db itself
// is left as it is; its caller releases it.
PROJ_DB* make_projdb_from_projected_db(ProjContext& ctx, const PROJ_DB* db, int* count);
void clean_projcted_db(ProjContext& ctx, PROJ_DB* db);
// Frees an array of records made by either projection, once the last of its
// records is done with: the array's accounting goes, and so does what its
// records' walks needed.
void FreeChildren(ProjContext& ctx, PROJ_DB* children, int count);

// The places in the view, in ints, of the positions of entry e of db, which
// ctx made last.
std::vector<long long> EntryViewPositions(const ProjContext& ctx, const PROJ_DB& db, int e);

// What a worker's context is sized from: the run thread's, once the first
// level is built (taken before any worker starts).
struct WorkerSeed {
  const ProjContext* run = nullptr;  // whose walker's copies the workers share
  std::size_t distinct = 0;
  std::size_t largeLength = 0;
};
WorkerSeed SeedOf(const ProjContext& run);
// A worker's context: its own per-item arrays, position buffer, counters (all
// zero) and a walker of the run's kind that shares the run's copies.
void StartWorkerContext(ProjContext& worker, const WorkerSeed& seed);
