#include "ProjDB.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Global.h"
#include "ProjWalk.h"
#include "WalkCopies.h"

using namespace projwalk;

constinit thread_local ITEM_COUNT* inter = nullptr;
constinit thread_local ITEM_COUNT* intra = nullptr;
constinit thread_local int* inter_freq_idx = nullptr;
constinit thread_local int* intra_freq_idx = nullptr;
constinit thread_local const int** buf_idx = nullptr;
mem_map* pDatasetMemMap = nullptr;
bool gWalkCopies = true;
int gItemSlots = 0;
std::vector<int> gRankItems;

namespace {

// The view limit: files larger than this are mined up to the last sequence
// that ends inside it.
constexpr unsigned int kViewLimit = 0x60000000u;

template <typename T>
T* AllocArray(std::size_t n) {
  return static_cast<T*>(memalloc(sizeof(T) * n));
}

template <typename T>
T* AllocZeroed(std::size_t n) {
  T* block = AllocArray<T>(n);
  if (block) std::memset(static_cast<void*>(block), 0, sizeof(T) * n);
  return block;
}

// Room in buf_idx, in positions.
constinit thread_local std::size_t gBufIdxRoom = 0;
// The positions of the parent entry being filled, as pointers (PositionsOf).
thread_local std::vector<const int*> gEntryPositions;

}  // namespace

namespace projwalk {

thread_local TouchedItems gTouchedInter;
thread_local TouchedItems gTouchedIntra;
thread_local TouchedItems gTouchedFirst;
thread_local CompactWalks gCompact;
thread_local FilteredWalks gFiltered;

WalkSource ViewSource() {
  WalkSource src;
  src.base = GetStartOfMap(pDatasetMemMap);
  src.viewEnd = GetLastAddrOfMap(pDatasetMemMap);
  src.endOfData = src.viewEnd - src.base;
  return src;
}

// An itemset-extension entry takes at most one position more than its parent
// entry has; with itemsets that repeat an item those positions need not be
// distinct, so the longest sequence alone does not bound them.
void EnsureBufIdxRoom(std::size_t needed) {
  if (needed <= gBufIdxRoom) return;
  std::size_t room = gBufIdxRoom * 2 > needed ? gBufIdxRoom * 2 : needed;
  auto* larger = static_cast<const int**>(std::realloc(static_cast<void*>(buf_idx), sizeof(const int*) * room));
  if (!larger) FatalMessage(-1, "Fail to allocate memory with size %zu\n", sizeof(const int*) * room);
  buf_idx = larger;
  gBufIdxRoom = room;
}

const int* const* PositionsOf(const PROJ_DB& db, const PROJ_SEQ& e, const int* base) {
  const std::size_t n = static_cast<std::size_t>(e.m_nProjCount);
  if (gEntryPositions.size() < n) gEntryPositions.resize(std::max(n, 2 * gEntryPositions.size()));
  for (std::size_t j = 0; j < n; ++j) gEntryPositions[j] = PositionAt(db, e, base, static_cast<int>(j));
  return gEntryPositions.data();
}

}  // namespace projwalk

namespace {

constexpr std::uint32_t kFirstPositionsRoom = 16;

// Room for n more positions of r's entries; returns the index of the first.
std::uint32_t TakePositions(PROJ_DB& r, int n) {
  const std::uint64_t want = static_cast<std::uint64_t>(r.m_nPositionsUsed) + static_cast<std::uint64_t>(n);
  if (want > r.m_nPositionsRoom) {
    std::uint64_t room = std::max<std::uint64_t>(2ull * r.m_nPositionsRoom, kFirstPositionsRoom);
    room = std::min<std::uint64_t>(std::max(room, want), UINT32_MAX);
    void* larger = want > room ? nullptr : std::realloc(r.m_pPositions, sizeof(std::uint32_t) * room);
    if (!larger) FatalMessage(-1, "Fail to allocate memory with size %llu\n", 4ull * static_cast<unsigned long long>(want));
    NoteAllocation(sizeof(std::uint32_t) * room);
    r.m_pPositions = static_cast<std::uint32_t*>(larger);
    r.m_nPositionsRoom = static_cast<std::uint32_t>(room);
  }
  const std::uint32_t at = r.m_nPositionsUsed;
  r.m_nPositionsUsed = static_cast<std::uint32_t>(want);
  return at;
}

// Gives back the room that r's position array has beyond its positions, once
// r is filled.
void FitPositions(PROJ_DB& r) {
  if (r.m_nPositionsRoom - r.m_nPositionsUsed <= kFirstPositionsRoom) return;
  if (void* fitted = std::realloc(r.m_pPositions, sizeof(std::uint32_t) * r.m_nPositionsUsed)) {
    r.m_pPositions = static_cast<std::uint32_t*>(fitted);
    r.m_nPositionsRoom = r.m_nPositionsUsed;
  }
}

// The m_nMaxSup (at most) entries of r, zeroed: compact ones when the walks
// read compact buffers.
void AllocEntries(PROJ_DB& r, int slots, bool compact) {
  const std::size_t n = static_cast<std::size_t>(slots);
  if (compact) {
    r.m_pWalkAt = CallocArray<std::uint32_t>(n);
  } else {
    r.m_pProjSeq = CallocArray<PROJ_SEQ>(n);
  }
}

void FreePositions(PROJ_DB& r) {
  std::free(r.m_pPositions);
  r.m_pPositions = nullptr;
  r.m_nPositionsUsed = 0;
  r.m_nPositionsRoom = 0;
}

// Stores the n positions gathered in buf_idx into entry e of r, as offsets
// from base: in place for one, in r's position array for more.
void StoreEntry(PROJ_DB& r, PROJ_SEQ& e, int n, const int* base) {
  e.m_nProjCount = n;
  if (n == 1) {
    e.m_nAt = static_cast<std::uint32_t>(buf_idx[0] - base);
    return;
  }
  e.m_nAt = TakePositions(r, n);
  std::uint32_t* out = r.m_pPositions + e.m_nAt;
  for (int k = 0; k < n; ++k) out[k] = static_cast<std::uint32_t>(buf_idx[k] - base);
  n_total_mem += kIntBytes * n;
}

// Gathers the further positions of the entries that one walk of a sequence's
// suffix creates: an entry made at the first occurrence h of its item v holds
// h + 1, then the position just after every later copy of v that is followed
// by an item. Collecting them during the walk itself reads the suffix once,
// however many entries it creates.
class SuffixGather {
 public:
  void Reset(std::size_t records) { count_.assign(records, 0); }

  // Entry of record idx, holding its first position, made by this walk.
  void Created(int idx) { created_.push_back(idx); }

  // A copy t of the item of record idx, after its entry was made, and
  // whether an item follows it in its itemset.
  void Copy(int idx, const int* t, bool followed) {
    if (followed) events_.push_back(Event{idx, t + 1});
  }

  // Stores the gathered positions, as offsets from base, in the entries made
  // since the last call.
  void Finish(PROJ_DB* records, const int* base) {
    if (!events_.empty()) {
      for (const Event& ev : events_) ++count_[ev.idx];
      for (int idx : created_) {
        const int extra = count_[idx];
        if (extra == 0) continue;
        PROJ_DB& r = records[idx];
        PROJ_SEQ& e = r.m_pProjSeq[r.m_nSupport - 1];
        const int n = extra + 1;
        const std::uint32_t first = e.m_nAt;
        e.m_nAt = TakePositions(r, n);
        r.m_pPositions[e.m_nAt] = first;
        e.m_nProjCount = n;
        n_total_mem += kIntBytes * n;
        count_[idx] = 1;  // from here on, the next slot to write
      }
      for (const Event& ev : events_) {
        PROJ_DB& r = records[ev.idx];
        const PROJ_SEQ& e = r.m_pProjSeq[r.m_nSupport - 1];
        r.m_pPositions[e.m_nAt + static_cast<std::uint32_t>(count_[ev.idx]++)] =
            static_cast<std::uint32_t>(ev.pos - base);
      }
      for (int idx : created_) count_[idx] = 0;
      events_.clear();
    }
    created_.clear();
  }

 private:
  struct Event {
    int idx;
    const int* pos;
  };
  std::vector<int> count_;
  std::vector<int> created_;
  std::vector<Event> events_;
};

thread_local SuffixGather gGather;

// Walks the itemsets from p to the sequence's -2 for a sequence-extension
// fill: the first occurrence of an item v of a record that is not the
// sequence's last item makes the record's entry for ordinal; later copies of v
// give its further positions.
const int* FillSuffix(const int* p, PROJ_DB* records, const int* freqIdx, int ordinal, const WalkSource& src) {
  for (; *p != -2; ++p) {
    const int v = *p;
    if (v == -1) continue;
    const int* run = p;
    while (p[1] == v) ++p;
    const int idx = freqIdx[v];
    if (idx < 0) continue;
    PROJ_DB& r = records[idx];
    if (r.m_nLastSeq == ordinal) {
      for (const int* t = run; t <= p; ++t) gGather.Copy(idx, t, src.Followed(t));
      continue;
    }
    if (p[2] == -2) continue;
    r.m_nLastSeq = ordinal;
    PROJ_SEQ& e = r.m_pProjSeq[r.m_nSupport++];
    r.m_nNumOfItems += src.Remaining(p);
    e.m_nProjCount = 1;
    e.m_nAt = static_cast<std::uint32_t>(p + 1 - src.base);
    gGather.Created(idx);
  }
  gGather.Finish(records, src.base);
  return p;
}

// Makes the entry of record r for the match at h, in the entry slot that
// comes next; `ordinal` is the sequence or parent-entry number.
PROJ_SEQ& NextEntry(PROJ_DB& r, const int* h, int ordinal, const WalkSource& src) {
  r.m_nLastSeq = ordinal;
  PROJ_SEQ& e = r.m_pProjSeq[r.m_nSupport++];
  r.m_nNumOfItems += src.Remaining(h);
  return e;
}

// Entry of an itemset-extension child r found at h while walking position j
// of a parent entry whose positions are pos[0, count).
// The walks see r's item as v.
void MakeIntraEntry(PROJ_DB& r, int v, const int* h, const int* const* pos, int count, int j, int ordinal,
                    const WalkSource& src) {
  PROJ_SEQ& e = NextEntry(r, h, ordinal, src);
  int n = 0;
  buf_idx[n++] = h + 1;
  // At most one further position from each source: the rest of h's itemset,
  // then the rest of the itemset of every later position of the entry.
  auto scan = [&](const int* s) {
    for (; *s != -1; ++s) {
      if (*s == v) {
        if (src.Followed(s)) buf_idx[n++] = s + 1;
        return;
      }
    }
  };
  scan(h + 1);
  for (int k = j + 1; k < count; ++k) scan(pos[k]);
  StoreEntry(r, e, n, src.base);
}


int PatternItems(const PROJ_DB& db) {
  const int* pat = db.Pattern();
  int items = 0;
  for (int i = 0; i < db.m_nPatLen; ++i) items += pat[i] != -1;
  return items;
}

// Frequent items of a projection, ascending.
thread_local std::vector<int> gFrequentInter;
thread_local std::vector<int> gFrequentIntra;

// The touched items whose count reaches the threshold, ascending.
void SelectFrequent(const ITEM_COUNT* counts, const TouchedItems& touched, std::vector<int>& out) {
  out.clear();
  for (int l : touched) {
    if (static_cast<double>(counts[l].m_nCount) >= gSUP) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
}

void ResetCounts(ITEM_COUNT* counts, TouchedItems& touched) {
  for (int l : touched) counts[l] = ITEM_COUNT{0, 0};
  touched.clear();
}

// Counting pass over the view: for each parent entry (ordinal i), the items
// that can join the last itemset after any of its positions, and the items of
// the later itemsets after its first position.
// Returns how many ints the suffixes from the first positions hold.
// With kFirst, also counts in `first` the items of the first position's
// itemset.
template <bool kFirst>
std::size_t CountEntries(const PROJ_DB& parent, ITEM_COUNT* first, const int* base) {
  int* touchedIntra = gTouchedIntra.Cursor();
  int* touchedInter = gTouchedInter.Cursor();
  int* touchedFirst = gTouchedFirst.Cursor();
  std::size_t walked = 0;
  for (int i = 1; i <= parent.m_nSupport; ++i) {
    PrefetchEntry(parent, i - 1 + kPrefetchAhead, base);
    const PROJ_SEQ& pe = parent.m_pProjSeq[i - 1];
    const int* const suffix = PositionAt(parent, pe, base, 0);
    for (int j = 0; j < pe.m_nProjCount; ++j) {
      const int* q = j == 0 ? suffix : PositionAt(parent, pe, base, j);
      for (; *q != -1; ++q) {
        const int l = *q;
        while (q[1] == l) ++q;
        CountOnce(intra, touchedIntra, l, i);
        if (kFirst && j == 0) CountOnce(first, touchedFirst, l, i);
      }
      if (j != 0) continue;
      for (++q; *q != -2; ++q) {
        const int l = *q;
        if (l == -1) continue;
        while (q[1] == l) ++q;
        CountOnce(inter, touchedInter, l, i);
      }
      walked += static_cast<std::size_t>(q - suffix) + 1;
    }
  }
  gTouchedIntra.Commit(touchedIntra);
  gTouchedInter.Commit(touchedInter);
  gTouchedFirst.Commit(touchedFirst);
  return walked;
}

}  // namespace

namespace projwalk {

void FillEntry(const int* const* pos, int count, int f, PROJ_DB* children, const WalkSource& src) {
  for (int j = 0; j < count; ++j) {
    const int* q = pos[j];
    for (; *q != -1; ++q) {
      const int v = *q;
      while (q[1] == v) ++q;
      const int idx = intra_freq_idx[v];
      if (idx >= 0 && q[2] != -2 && children[idx].m_nLastSeq < f) {
        MakeIntraEntry(children[idx], v, q, pos, count, j, f, src);
      }
    }
    if (j == 0) FillSuffix(q + 1, children, inter_freq_idx, f, src);
  }
}

}  // namespace projwalk

namespace {

// The counting records start, and are kept between projections, all zero;
// each projection resets only the items it touched.
void AllocItemArrays() {
  const std::size_t n = gItemSlots > 0 ? static_cast<std::size_t>(gItemSlots) : 0;
  inter = CallocArray<ITEM_COUNT>(n);
  intra = CallocArray<ITEM_COUNT>(n);
  inter_freq_idx = CallocArray<int>(n);
  intra_freq_idx = CallocArray<int>(n);
}

void FreeItemArrays() {
  std::free(inter);
  inter = nullptr;
  std::free(intra);
  intra = nullptr;
  std::free(inter_freq_idx);
  inter_freq_idx = nullptr;
  std::free(intra_freq_idx);
  intra_freq_idx = nullptr;
}

}  // namespace

namespace {

// Lengthens gnArrLargeCount to `length` entries, the new ones 0.
void GrowLargeCounts(int length) {
  auto* larger = static_cast<int*>(std::realloc(gnArrLargeCount, sizeof(int) * length));
  if (!larger) FatalMessage(-1, "Fail to allocate memory with size %zu\n", sizeof(int) * length);
  std::memset(larger + gMAX_PAT_LEN, 0, sizeof(int) * (length - gMAX_PAT_LEN));
  gnArrLargeCount = larger;
  gMAX_PAT_LEN = length;
}

}  // namespace

void UseDatasetView(mem_map* view) {
  gItemSlots = gN_ITEMS;
  AllocItemArrays();
  pDatasetMemMap = view;
}

long long InitProjDB(const char* filename) {
  UseDatasetView(CreateMemMap(filename, kViewLimit));
  std::string fault = CheckDataSet(pDatasetMemMap, static_cast<long long>(gN_ITEMS) - 1);
  if (!fault.empty()) FatalMessage(1, "Invalid data set '%s': %s.\n", filename, fault.c_str());
  if (pDatasetMemMap->m_bTrimmed) {
    const long long mined =
        (GetLastAddrOfMap(pDatasetMemMap) - GetStartOfMap(pDatasetMemMap)) * static_cast<long long>(sizeof(int));
    std::fprintf(stderr,
                 "Warning: data set '%s' is larger than the view limit; its last %lld bytes are not mined.\n",
                 filename, GetMemMapFileSize(pDatasetMemMap) - mined);
  }
  return GetMemMapFileSize(pDatasetMemMap);
}


void CloseProjDB() {
  FreeItemArrays();
  gItemSlots = 0;
  std::vector<int>().swap(gRankItems);
  CloseMemMap(&pDatasetMemMap);
}

WalkLevel CurrentWalkLevel() { return WalkLevel{gCompact.TopLevel(), gFiltered.TopLevel()}; }

void PushWalkLevel(const WalkLevel& level) {
  if (gCompact.Active()) gCompact.PushShared(static_cast<const CompactWalks::Buffer*>(level.compact));
  if (gFiltered.Active()) gFiltered.PushShared(static_cast<const FilteredWalks::Buffer*>(level.filtered));
}

void PopWalkLevel() {
  if (gCompact.Active()) {
    gCompact.Pop();
    gCompact.Trim();
  }
  if (gFiltered.Active()) {
    gFiltered.Pop();
    gFiltered.Trim();
  }
}

WorkerSeed CaptureWorkerSeed() {
  WorkerSeed seed;
  seed.compactWalks = &gCompact;
  seed.filteredWalks = &gFiltered;
  seed.bufRoom = gBufIdxRoom;
  seed.touchedRoom = gTouchedInter.Room();
  seed.maxPatLen = gMAX_PAT_LEN;
  return seed;
}

void StartWorkerScratch(const WorkerSeed& seed) {
  AllocItemArrays();
  gMAX_PAT_LEN = seed.maxPatLen;
  gnArrLargeCount = CallocArray<int>(static_cast<std::size_t>(seed.maxPatLen));
  n_proj_db = 0;
  n_total_mem = 0;
  n_max_mem = 0;
  buf_idx = CallocArray<const int*>(seed.bufRoom);
  gBufIdxRoom = seed.bufRoom;
  const std::size_t distinct = seed.touchedRoom > 0 ? seed.touchedRoom - 1 : 0;
  gTouchedInter.Reserve(distinct);
  gTouchedIntra.Reserve(distinct);
  gTouchedFirst.Reserve(distinct);
  gCompact.StartWorker(*static_cast<const CompactWalks*>(seed.compactWalks));
  gFiltered.StartWorker(*static_cast<const FilteredWalks*>(seed.filteredWalks));
}

void AddMiningCounts(const int* counts, int length, int projDbs) {
  // Both arrays end with a 0 entry; so does the longer of the two.
  if (length > gMAX_PAT_LEN) GrowLargeCounts(length);
  for (int k = 1; k < length; ++k) gnArrLargeCount[k] += counts[k];
  n_proj_db += projDbs;
}

void EndWorkerScratch() {
  FreeMiningScratch();
  FreeItemArrays();
}

void FreeChildren(PROJ_DB* children, int count) {
  n_total_mem -= kProjDbBytes * count;
  std::free(children);
  if (gCompact.Active()) gCompact.Pop();
  if (gFiltered.Active()) gFiltered.Pop();
}

void FreeMiningScratch() {
  gCompact.Clear();
  gFiltered.Clear();
  gTouchedInter.Release();
  gTouchedIntra.Release();
  gTouchedFirst.Release();
  std::free(gnArrLargeCount);
  gnArrLargeCount = nullptr;
  std::free(static_cast<void*>(buf_idx));
  buf_idx = nullptr;
  gBufIdxRoom = 0;
  std::vector<const int*>().swap(gEntryPositions);
}

std::vector<long long> EntryViewPositions(const PROJ_DB& db, int e) {
  if (gCompact.Active()) return {gCompact.EntryViewIndex(db, e)};
  const int* base = gFiltered.Active() ? gFiltered.Source().base : ViewSource().base;
  const PROJ_SEQ& entry = db.m_pProjSeq[e];
  std::vector<long long> out;
  for (int j = 0; j < entry.m_nProjCount; ++j) out.push_back(ViewIndex(PositionAt(db, entry, base, j)));
  return out;
}

long long ViewIndex(const int* position) {
  const int* start = GetStartOfMap(pDatasetMemMap);
  if (position >= start && position < GetLastAddrOfMap(pDatasetMemMap)) return position - start;
  return gFiltered.ViewIndex(position);
}

double SnapThreshold(double sup) {
  const double nearest = std::round(sup);
  if (std::fabs(sup - nearest) <= 1e-12 * std::fabs(sup)) return nearest;
  return sup;
}

void CountLargePattern(int items) {
  // Keep the last entry 0: the run summary stops at the first empty length.
  if (items + 1 >= gMAX_PAT_LEN) GrowLargeCounts(items + 2);
  ++gnArrLargeCount[items];
}

namespace {

// Once the first level has counted the data, walks that read copies of the
// view see each item by its rank among the items of the data, in ascending
// order of item, so that every order stays the same: the per-item arrays of
// every mining thread then hold a slot per item of the data rather than per
// item number, which may run far higher. Moves the first level's record
// indexes to their ranks and returns the rank of every item of the data, by
// item number (to be freed by the caller).
int* RankItems() {
  gRankItems.assign(gTouchedInter.begin(), gTouchedInter.end());
  std::sort(gRankItems.begin(), gRankItems.end());
  const std::size_t distinct = gRankItems.size();
  int* byNumber = inter_freq_idx;
  inter_freq_idx = nullptr;
  // Every count is back to zero: the records hold their supports already.
  FreeItemArrays();
  gItemSlots = static_cast<int>(distinct);
  AllocItemArrays();
  for (std::size_t r = 0; r < distinct; ++r) {
    inter_freq_idx[r] = byNumber[gRankItems[r]];
    byNumber[gRankItems[r]] = static_cast<int>(r);
  }
  gTouchedInter.clear();
  return byNumber;
}

}  // namespace

PROJ_DB* make_projdb_from_org_dataset(double support, int* count) {
  *count = 0;
  std::fflush(gpStatusFile);
  // inter is all zero here; inter_freq_idx is zeroed item by item as items are
  // first met. Untouched items have count 0, which the positive threshold
  // never reaches.

  const int* const start = GetStartOfMap(pDatasetMemMap);
  const int* const end = GetLastAddrOfMap(pDatasetMemMap);

  // Counting pass: each item once per sequence.
  int s = 1;
  long long largestTally = 0;
  long long longestSequence = 0;
  for (const int* p = start; p < end; ++s) {
    const int* seqStart = p;
    int occurrences = 0;
    long long tally = 0;
    for (; *p != -2; ++p) {
      const int v = *p;
      if (v == -1) {
        ++tally;
        continue;
      }
      while (p[1] == v) ++p;
      ++occurrences;
      tally += 2;
      ITEM_COUNT& c = inter[v];
      if (c.m_nLast < s) {
        if (c.m_nCount == 0) {
          gTouchedInter.Add(v);
          inter_freq_idx[v] = 0;
        }
        ++c.m_nCount;
        c.m_nLast = s;
        if (p[2] != -2) ++inter_freq_idx[v];
      }
    }
    ++p;
    if (occurrences > gMAX_PAT_LEN) gMAX_PAT_LEN = occurrences;
    if (tally > largestTally) largestTally = tally;
    if (p - seqStart > longestSequence) longestSequence = p - seqStart;
  }
  const int numSequences = s - 1;
  gMAX_PAT_LEN += 2;
  gSUP = SnapThreshold(static_cast<double>(numSequences) * support);

  gnArrLargeCount = AllocZeroed<int>(static_cast<std::size_t>(gMAX_PAT_LEN));
  // Sized for the largest entry a sequence extension can make (distinct
  // positions of one sequence); itemset extensions grow it when needed.
  const long long room = largestTally > longestSequence ? largestTally : longestSequence;
  buf_idx = AllocZeroed<const int*>(static_cast<std::size_t>(room));
  gBufIdxRoom = static_cast<std::size_t>(room);

  const bool compact = gWalkCopies && CompactWalks::Shaped(start, end);
  gTouchedInter.Reserve(gTouchedInter.size());
  gTouchedIntra.Reserve(gTouchedInter.size());
  gTouchedFirst.Reserve(gTouchedInter.size());
  SelectFrequent(inter, gTouchedInter, gFrequentInter);
  const int frequent = static_cast<int>(gFrequentInter.size());
  gnArrLargeCount[1] = frequent;
  PROJ_DB* records = nullptr;
  if (frequent > 0) {
    std::fflush(gpStatusFile);
    *count = frequent;
    records = AllocArray<PROJ_DB>(static_cast<std::size_t>(frequent));
    n_total_mem += kProjDbBytes * frequent;
    for (int v : gTouchedInter) inter_freq_idx[v] = -(inter_freq_idx[v] + 1);  // slots, kept aside
    int next = 0;
    for (int v : gFrequentInter) {
      const int slots = -inter_freq_idx[v] - 1;
      PROJ_DB& r = records[next];
      r = PROJ_DB{};
      r.m_nPatLen = 1;
      r.m_nPatItem = v;
      r.m_nMaxSup = inter[v].m_nCount;
      r.m_nSupport = 0;
      r.m_nLastSeq = -1;
      r.m_bIntra = false;
      r.m_nLastItem = v;
      r.m_nNumOfItems = 0;
      // calloc: large arrays come as untouched zero pages, resident only as
      // the filling pass writes them.
      AllocEntries(r, slots, compact);
      n_total_mem += kProjSeqBytes * slots;
      inter_freq_idx[v] = next++;
    }
    for (int v : gTouchedInter) {
      if (inter_freq_idx[v] < 0) inter_freq_idx[v] = -1;
    }

    // Filling pass: one entry per sequence, at the first occurrence that is
    // not the sequence's last item.
    if (compact) {
      int* rankOf = RankItems();
      gCompact.FillFirstLevel(start, end, records, rankOf);
      std::free(rankOf);
    } else {
      gGather.Reset(static_cast<std::size_t>(frequent));
      WalkSource src = ViewSource();
      if (gWalkCopies && FilteredWalks::Shaped(start, end)) {
        const std::size_t kept = FilteredWalks::RootKept(start, end);
        if (FilteredWalks::RootReadsView(kept, start, end)) {
          src = gFiltered.BuildRoot(start, end, kept, nullptr);
        } else {
          int* rankOf = RankItems();
          src = gFiltered.BuildRoot(start, end, kept, rankOf);
          std::free(rankOf);
        }
      }
      const int* p = src.views ? src.base : start;
      const int* const stop = src.views ? p + gFiltered.RootSize() : end;
      for (s = 1; p < stop; ++s) p = FillSuffix(p, records, inter_freq_idx, s, src) + 1;
      for (int i = 0; i < frequent; ++i) FitPositions(records[i]);
    }
  }
  ResetCounts(inter, gTouchedInter);
  n_max_mem = n_total_mem;
  return records;
}

void clean_projcted_db(PROJ_DB* db) {
  if (n_total_mem > n_max_mem) n_max_mem = n_total_mem;
  if (db->m_nPatLen > 1) {
    n_total_mem -= kIntBytes * db->m_nPatLen;
    std::free(db->m_pnPat);
    db->m_pnPat = nullptr;
  }
  if (!gCompact.Active()) {
    for (int i = 0; i < db->m_nSupport; ++i) {
      const PROJ_SEQ& e = db->m_pProjSeq[i];
      if (e.m_nProjCount > 1) n_total_mem -= kIntBytes * e.m_nProjCount;
    }
    FreePositions(*db);
  }
  const int slots = db->m_nPatLen == 1 ? db->m_nSupport : db->m_nMaxSup;
  n_total_mem -= kProjSeqBytes * slots;
  std::free(db->m_pProjSeq);  // or m_pWalkAt: the same pointer
  db->m_pProjSeq = nullptr;
}

PROJ_DB* make_projdb_from_projected_db(PROJ_DB* db, int* count) {
  const PROJ_DB& parent = *db;
  *count = 0;
  // intra and inter are all zero on entry and again on return.

  // Counting pass, one ordinal per parent entry.
  if (gCompact.Active()) {
    gCompact.Count(parent);
  } else {
    if (gFiltered.Active()) {
      gFiltered.Walked(CountEntries<true>(parent, gFiltered.FirstCounts(), gFiltered.Source().base));
    } else {
      CountEntries<false>(parent, nullptr, ViewSource().base);
    }
  }

  SelectFrequent(intra, gTouchedIntra, gFrequentIntra);
  SelectFrequent(inter, gTouchedInter, gFrequentInter);
  const int numIntra = static_cast<int>(gFrequentIntra.size());
  const int numInter = static_cast<int>(gFrequentInter.size());
  const int total = numIntra + numInter;
  PROJ_DB* children = nullptr;
  if (total > 0) {
    *count = total;
    children = AllocArray<PROJ_DB>(static_cast<std::size_t>(total));
    n_total_mem += kProjDbBytes * total;
    for (int l : gTouchedIntra) intra_freq_idx[l] = -1;
    for (int l : gTouchedInter) inter_freq_idx[l] = -1;
    n_total_mem += kIntBytes * ((static_cast<std::int64_t>(parent.m_nPatLen) + 1) * total + numInter);

    const int childItems = PatternItems(parent) + 1;
    const int* parentPat = parent.Pattern();
    int next = 0;
    auto make = [&](int l, bool isIntra, int support) {
      PROJ_DB& r = children[next];
      r = PROJ_DB{};
      r.m_nPatLen = parent.m_nPatLen + (isIntra ? 1 : 2);
      r.m_pnPat = AllocArray<int>(static_cast<std::size_t>(r.m_nPatLen));
      std::memcpy(r.m_pnPat, parentPat, sizeof(int) * parent.m_nPatLen);
      if (!isIntra) r.m_pnPat[parent.m_nPatLen] = -1;
      r.m_pnPat[r.m_nPatLen - 1] = ItemOf(l);
      CountLargePattern(childItems);
      r.m_nMaxSup = support;
      AllocEntries(r, support, gCompact.Active());
      n_total_mem += kProjSeqBytes * support;
      r.m_nLastSeq = -1;
      r.m_nSupport = 0;
      r.m_nNumOfItems = 0;
      r.m_bIntra = isIntra;
      r.m_nLastItem = ItemOf(l);
      return next++;
    };
    // Ascending items; an item's itemset extension comes before its sequence
    // extension.
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < gFrequentIntra.size() || b < gFrequentInter.size()) {
      const int li = a < gFrequentIntra.size() ? gFrequentIntra[a] : INT32_MAX;
      const int ls = b < gFrequentInter.size() ? gFrequentInter[b] : INT32_MAX;
      if (li <= ls) {
        intra_freq_idx[li] = make(li, true, intra[li].m_nCount);
        ++a;
      } else {
        inter_freq_idx[ls] = make(ls, false, inter[ls].m_nCount);
        ++b;
      }
    }

    // Filling pass.
    gGather.Reset(static_cast<std::size_t>(total));
    if (gCompact.Active()) {
      gCompact.FillChildren(parent, children);
    } else if (gFiltered.Active()) {
      gFiltered.FillChildren(parent, children);
    } else {
      const WalkSource src = ViewSource();
      for (int f = 1; f <= parent.m_nSupport; ++f) {
        PrefetchEntry(parent, f - 1 + kPrefetchAhead, src.base);
        const PROJ_SEQ& pe = parent.m_pProjSeq[f - 1];
        EnsureBufIdxRoom(static_cast<std::size_t>(pe.m_nProjCount) + 1);
        FillEntry(PositionsOf(parent, pe, src.base), pe.m_nProjCount, f, children, src);
      }
    }
    if (!gCompact.Active()) {
      for (int i = 0; i < total; ++i) FitPositions(children[i]);
    }
  }
  ResetCounts(intra, gTouchedIntra);
  ResetCounts(inter, gTouchedInter);
  if (gFiltered.Active()) ResetCounts(gFiltered.FirstCounts(), gTouchedFirst);

  if (n_total_mem > n_max_mem) n_max_mem = n_total_mem;
  clean_projcted_db(db);
  return children;
}
