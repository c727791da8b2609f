// Projection engine: per-item scratch arrays, projected databases with their
// byte accounting, the first-level projection and the recursive projection.
#pragma once

#include <cstdint>
#include <vector>

#include "LinuxMemMap.h"

// Per-item counting record: counted once per sequence (or parent entry) by
// comparing m_nLast with the current ordinal.
struct ITEM_COUNT {
  int m_nLast;
  int m_nCount;
};

// One projected sequence. Its positions are offsets, in ints, from the start
// of the buffer that its projection's walks read (the view, or a filtered
// copy of it): one, held in m_nAt, or m_nProjCount (> 1) in increasing order
// in its database's position array, from index m_nAt.
struct PROJ_SEQ {
  int m_nProjCount;
  std::uint32_t m_nAt;
};

// One projected database: a frequent prefix pattern and the positions of its
// suffixes inside the dataset view.
struct PROJ_DB {
  int m_nPatLen;  // ints in the pattern, items and -1 separators
  union {
    int m_nPatItem;   // m_nPatLen == 1: the item itself
    int* m_pnPat;     // m_nPatLen > 1: owned array
  };
  int m_nMaxSup;
  int m_nSupport;
  int m_nLastSeq;
  union {
    PROJ_SEQ* m_pProjSeq;
    // When the walks read compact buffers (CompactWalks): an entry is only
    // where its suffix starts in the buffer that its projection's walks read;
    // its position in the view is just after the item before, in that
    // buffer.
    std::uint32_t* m_pWalkAt;
  };
  bool m_bIntra;
  int m_nLastItem;
  std::uint32_t m_nNumOfItems;  // size signature; wraps modulo 2^32
  // The position arrays of the entries with several positions, end to end,
  // freed with them.
  std::uint32_t* m_pPositions;
  std::uint32_t m_nPositionsUsed;
  std::uint32_t m_nPositionsRoom;

  const int* Pattern() const { return m_nPatLen == 1 ? &m_nPatItem : m_pnPat; }
};

// Accounting sizes, independent of the in-memory layout.
constexpr std::int64_t kProjDbBytes = 40;
constexpr std::int64_t kProjSeqBytes = 8;
constexpr std::int64_t kIntBytes = 4;

// Scratch of the projections, per mining thread.
extern constinit thread_local ITEM_COUNT* inter;
extern constinit thread_local ITEM_COUNT* intra;
extern constinit thread_local int* inter_freq_idx;
extern constinit thread_local int* intra_freq_idx;
extern constinit thread_local const int** buf_idx;
extern mem_map* pDatasetMemMap;
// Whether the walks may read compact or filtered copies of the view where the
// data allows (the default); off, they always read the view itself, which
// gives the same results. Reset with the run state.
extern bool gWalkCopies;

// Slots of the per-item arrays: the item count + 1, or, once the first level
// has ranked the items of the data for walks over copies of the view, their
// number. gRankItems then holds the item of each rank (and is empty
// otherwise). Both are set on the run thread before any mining worker starts.
extern int gItemSlots;
extern std::vector<int> gRankItems;
// The item that the walks see as l.
inline int ItemOf(int l) { return gRankItems.empty() ? l : gRankItems[static_cast<std::size_t>(l)]; }

// Opens the dataset view (checking its format) and allocates the per-item
// scratch arrays. Returns the file's size in bytes.
long long InitProjDB(const char* filename);
// What InitProjDB does once the view is open and checked: takes `view` as
// the dataset view and allocates the per-item scratch arrays.
void UseDatasetView(mem_map* view);
void CloseProjDB();
// Frees the large-count array and the position buffer.
void FreeMiningScratch();

// Rounds an absolute threshold that lies within a relative 1e-12 of an
// integer to that integer: far more than the rounding of a decimal fraction
// times a count below 2^31, far less than any difference a user can mean.
double SnapThreshold(double sup);

PROJ_DB* make_projdb_from_org_dataset(double support, int* count);
PROJ_DB* make_projdb_from_projected_db(PROJ_DB* db, int* count);
void clean_projcted_db(PROJ_DB* db);
// Frees an array of records made by either projection, once the last of its
// records is done with: the array's accounting goes, and so does what its
// records' walks needed.
void FreeChildren(PROJ_DB* children, int count);

// The place in the view, in ints, of a position that an entry holds (entries
// may point into filtered copies of the view), or -1 for a pointer that is
// not such a position.
long long ViewIndex(const int* position);
// The places in the view, in ints, of the positions of entry e of db, which
// this thread made last (compact entries find theirs in the buffer on top of
// this thread's stack).
std::vector<long long> EntryViewPositions(const PROJ_DB& db, int e);

// Counts one more frequent pattern of `items` items, growing gnArrLargeCount
// so that its last entry stays 0.
void CountLargePattern(int items);

// ---- mining workers ----
// Records made by a projection on one thread can be projected further on
// another: their entries may point into the copies of the view that the
// making thread's walks wrote, which stay in place until the making thread
// frees those records' array.

// The copies that the entries of records made just now point into.
struct WalkLevel {
  const void* compact = nullptr;
  const void* filtered = nullptr;
};
WalkLevel CurrentWalkLevel();
// Projections of records made at `level` read from it until PopWalkLevel.
void PushWalkLevel(const WalkLevel& level);
// Ends it, and gives the room of this thread's copies that no level uses back
// to the budget that all threads share.
void PopWalkLevel();

// What a worker's scratch is sized from: the run thread's, once the first
// level is built.
struct WorkerSeed {
  // The run thread's compact and filtered walks (their own types are private
  // to the projection), whose copies' budget the workers share.
  const void* compactWalks = nullptr;
  const void* filteredWalks = nullptr;
  std::size_t bufRoom = 0;
  std::size_t touchedRoom = 0;
  int maxPatLen = 0;
};
WorkerSeed CaptureWorkerSeed();
// On a worker thread: its own per-item arrays, position buffer, counters
// (all zero) and copies' stacks.
void StartWorkerScratch(const WorkerSeed& seed);
void EndWorkerScratch();
// Adds a worker's pattern counts (its gnArrLargeCount, `length` entries) and
// its count of projected databases to this thread's.
void AddMiningCounts(const int* counts, int length, int projDbs);
