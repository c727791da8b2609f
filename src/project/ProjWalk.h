// What every walker of the projection shares: where a walk reads, the items
// an entry offers (one definition, so that the counting and the filling walks
// of every walker visit the same items), one thread's per-item scratch, and
// the walks over data in the view's format (the view itself, or a filtered
// copy of it).
#pragma once

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "project/MiningCounts.h"
#include "project/ProjRecords.h"

namespace projwalk {

// Zeroed through calloc, so that pages of items that never occur are never
// touched: the per-item arrays can span a very large item range.
template <typename T>
T* CallocArray(std::size_t n) {
  if (n == 0) return nullptr;
  void* block = std::calloc(n, sizeof(T));
  if (!block) FailAllocation(sizeof(T) * n);
  NoteAllocation(sizeof(T) * n);
  return static_cast<T*>(block);
}

// Where the walks read: the view itself, or a filtered copy of it whose ints
// each know their place in the view and, for items, whether the view follows
// them with another item of their itemset (the copy may have dropped it).
// Entries count the view's ints from their match to its end, and make a
// position after each item that is so followed, whichever they read.
struct WalkSource {
  static constexpr std::uint32_t kFollowed = 0x80000000u;  // above any place in the view

  const int* base = nullptr;
  const std::uint32_t* views = nullptr;  // null when base is the view
  const int* viewEnd = nullptr;
  std::ptrdiff_t endOfData = 0;  // of the view, in ints

  // The view from start to its end of data.
  static WalkSource View(const int* start, const int* end) {
    WalkSource src;
    src.base = start;
    src.viewEnd = end;
    src.endOfData = end - start;
    return src;
  }

  std::uint32_t Remaining(const int* p) const {
    return static_cast<std::uint32_t>(views ? endOfData - (views[p - base] & ~kFollowed) : viewEnd - p);
  }
  bool Followed(const int* item) const { return views ? (views[item - base] & kFollowed) != 0 : item[1] != -1; }
};

// ---- the items an entry offers ----
// In the view's format, an entry's position leads to the rest of its
// itemset, up to the -1, and, from its first position, to the later itemsets
// up to the -2. A run of equal neighbours is one occurrence, placed at its
// last copy. In a compact walk buffer (CompactWalker) every element after the
// position is one occurrence, up to kEnd. Every walk visits the items through
// these, and only these.

// Calls visit(v, h) for each occurrence in the rest of the itemset at q (h
// the last copy of v's run); returns the -1 that ends the itemset.
template <typename Visit>
inline const int* VisitItemsetRest(const int* q, Visit&& visit) {
  for (; *q != -1; ++q) {
    const int v = *q;
    while (q[1] == v) ++q;
    visit(v, q);
  }
  return q;
}

// Calls visit(v, run, h) for each occurrence in the itemsets from q up to
// the sequence's -2 (run the first copy of v's run, h the last), stepping over
// separators and empty itemsets; returns the -2.
template <typename Visit>
inline const int* VisitLaterItemsets(const int* q, Visit&& visit) {
  for (; *q != -2; ++q) {
    const int v = *q;
    if (v == -1) continue;
    const int* run = q;
    while (q[1] == v) ++q;
    visit(v, run, q);
  }
  return q;
}

// Calls visit(v, k) for each element k of a compact suffix, up to its end
// marker (the first element at or above `end`, the least of the markers);
// returns the marker's element.
template <typename Visit>
inline const std::uint32_t* VisitCompactSuffix(const std::uint32_t* k, std::uint32_t end, Visit&& visit) {
  for (; *k < end; ++k) visit(*k, k);
  return k;
}

// Entries point at scattered places of the dataset: fetching the suffixes of
// a few entries ahead hides most of the memory latency of the walks.
constexpr int kPrefetchAhead = 8;

// Position j of entry e of db, whose walks read from base.
inline const int* PositionAt(const PROJ_DB& db, const PROJ_SEQ& e, const int* base, int j) {
  return base + (e.m_nProjCount == 1 ? e.m_nAt : db.m_pPositions[e.m_nAt + static_cast<std::uint32_t>(j)]);
}

inline void PrefetchEntry(const PROJ_DB& db, int index, const int* base) {
  if (index >= db.m_nSupport) return;
  const PROJ_SEQ& e = db.ProjSeqs()[index];
  if (e.m_nProjCount == 1) {
    __builtin_prefetch(base + e.m_nAt);
  } else {
    __builtin_prefetch(db.m_pPositions + e.m_nAt);
  }
}

// Items a projection has counted, in the order first met. Once the first
// level has counted the data, the room is its number of distinct items, which
// no projection can exceed: an item is then written without a test and kept
// only when it is new, which spares the walks a hard-to-predict branch.
class TouchedItems {
 public:
  void Reserve(std::size_t distinct) {
    if (items_.size() < distinct + 1) items_.resize(distinct + 1);
  }
  void Add(int l) {
    if (size_ + 1 >= items_.size()) items_.resize(items_.size() * 2 + 16);
    items_[size_++] = l;
  }
  // The walks append through a cursor kept in a register (a member would be
  // reloaded after every store): Cursor() hands it out, Commit() takes it back.
  // Within the reserved room only.
  int* Cursor() { return items_.data() + size_; }
  void Commit(const int* cursor) { size_ = static_cast<std::size_t>(cursor - items_.data()); }
  const int* begin() const { return items_.data(); }
  const int* end() const { return items_.data() + size_; }
  std::size_t size() const { return size_; }
  std::size_t Room() const { return items_.size(); }
  void clear() { size_ = 0; }
  void Release() {
    std::vector<int>().swap(items_);
    size_ = 0;
  }

 private:
  std::vector<int> items_;
  std::size_t size_ = 0;
};

// Counts item l once for ordinal i, appending it at the touched cursor when
// it is new. Branch-light: ordinals only grow, so m_nLast can be set
// unconditionally, and an item is always written and kept only when new.
inline void CountOnce(ITEM_COUNT* counts, int*& touched, int l, int i) {
  ITEM_COUNT& c = counts[l];
  const int count = c.m_nCount;
  const int last = c.m_nLast;
  c.m_nCount = count + (last < i);
  c.m_nLast = i;
  *touched = l;
  touched += count == 0;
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
  void Finish(PROJ_DB* records, const int* base, MiningCounts& counts);

  void Release() {
    std::vector<int>().swap(count_);
    std::vector<int>().swap(created_);
    std::vector<Event>().swap(events_);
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

// One mining thread's per-item scratch: the counting records and child
// indexes of the projection it runs, by item slot, and the position buffers
// of the entry being made. Each projection leaves the counting records all
// zero again; the child indexes hold a value only for the items it touched.
struct ItemScratch {
  // A child index that no projection has set since the last one: a walk that
  // reads it has visited an item its counting walk did not.
  static constexpr int kPoisoned = INT_MIN;

  ITEM_COUNT* inter = nullptr;
  ITEM_COUNT* intra = nullptr;
  int* inter_freq_idx = nullptr;
  int* intra_freq_idx = nullptr;
  const int** buf_idx = nullptr;
  std::size_t bufRoom = 0;  // in positions
  std::size_t slots = 0;
  TouchedItems touchedInter;
  TouchedItems touchedIntra;
  SuffixGather gather;
  std::vector<const int*> entryPositions;  // of the parent entry being filled
  std::vector<int> frequentInter;          // the frequent items of a projection, ascending
  std::vector<int> frequentIntra;
  // The least count that reaches the run's threshold (its
  // LeastFrequentCount), set with the context.
  long long leastFrequent = 0;

  // Per-item arrays of `n` slots, and touched lists for `distinct` items.
  void AllocItems(std::size_t n);
  void FreeItems();
  void Reserve(std::size_t distinct) {
    touchedInter.Reserve(distinct);
    touchedIntra.Reserve(distinct);
  }
  void Release();

  // Grows buf_idx to hold `needed` positions.
  void EnsureBufIdxRoom(std::size_t needed);
  // The positions of entry e of db, whose walks read from base, as pointers
  // (until the next call).
  const int* const* PositionsOf(const PROJ_DB& db, const PROJ_SEQ& e, const int* base);

  // Child index of item v in `freqIdx`, as a fill walk reads it.
  static int ChildOf(const int* freqIdx, int v) {
    const int idx = freqIdx[v];
    assert(idx != kPoisoned);
    return idx;
  }
  // After a projection: its touched child indexes go back to unset (checked
  // builds only).
  void PoisonTouched();
};

// Counting pass over data in the view's format: for each entry of parent
// (ordinal i), the items that can join the last itemset after any of its
// positions, and the items of the later itemsets after its first position.
// Returns how many ints the suffixes from the first positions hold. With
// `first`, also counts there, and lists in touchedFirst, the items of the
// first position's itemset.
std::size_t CountEntries(ItemScratch& s, const PROJ_DB& parent, const int* base, ITEM_COUNT* first,
                         TouchedItems* touchedFirst);

// Makes the children's entries for parent entry f, whose positions are
// pos[0, count): itemset extensions in the itemset of every position,
// sequence extensions after the first.
void FillEntry(ItemScratch& s, MiningCounts& counts, const int* const* pos, int count, int f, PROJ_DB* children,
               const WalkSource& src);

// Walks the itemsets from p to the sequence's -2 for a sequence-extension
// fill: the first occurrence of an item v of a record that is not the
// sequence's last item makes the record's entry for ordinal; later copies of v
// give its further positions. Returns the -2.
const int* FillSuffix(ItemScratch& s, MiningCounts& counts, const int* p, PROJ_DB* records, const int* freqIdx,
                      int ordinal, const WalkSource& src);

// Room for n more ints in r's position array; returns the index of the first.
std::uint32_t TakePositions(PROJ_DB& r, int n);
// Room for at least n more ints in r's position array, exactly that where it
// grows, for a walk that knows how many its entries may take.
void ReservePositions(PROJ_DB& r, std::uint64_t n);

// Gives back the room that r's position array has beyond its positions, once
// r is filled.
void FitPositions(PROJ_DB& r);

// The touched items whose count reaches the threshold, ascending.
void SelectFrequent(const ITEM_COUNT* counts, const TouchedItems& touched, double threshold, std::vector<int>& out);
// Zeroes the touched items' counts and empties the list.
void ResetCounts(ITEM_COUNT* counts, TouchedItems& touched);

// The walker over the view itself: entries are PROJ_SEQ, counted and filled
// in place.
class ViewWalker {
 public:
  static constexpr EntryKind kEntries = EntryKind::kProjSeq;

  void Start(const int* start, const int* end) { src_ = WalkSource::View(start, end); }
  const WalkSource& Source() const { return src_; }

  void Count(ItemScratch& s, const PROJ_DB& parent) { CountEntries(s, parent, src_.base, nullptr, nullptr); }
  void Fill(ItemScratch& s, MiningCounts& counts, const PROJ_DB& parent, PROJ_DB* children) {
    for (int f = 1; f <= parent.m_nSupport; ++f) {
      PrefetchEntry(parent, f - 1 + kPrefetchAhead, src_.base);
      const PROJ_SEQ& pe = parent.ProjSeqs()[f - 1];
      s.EnsureBufIdxRoom(static_cast<std::size_t>(pe.m_nProjCount) + 1);
      FillEntry(s, counts, s.PositionsOf(parent, pe, src_.base), pe.m_nProjCount, f, children, src_);
    }
  }
  void EndProjection() {}
  void ChildrenDone() {}
  void Clear() {}

  // The places in the view, in ints, of the positions of entry e of db.
  std::vector<long long> ViewPositions(const PROJ_DB& db, int e) const {
    const PROJ_SEQ& entry = db.ProjSeqs()[e];
    std::vector<long long> out;
    for (int j = 0; j < entry.m_nProjCount; ++j) out.push_back(PositionAt(db, entry, src_.base, j) - src_.base);
    return out;
  }
  long long FirstViewPosition(const PROJ_DB& db, int e) const {
    const PROJ_SEQ& entry = db.ProjSeqs()[e];
    return entry.m_nProjCount > 0 ? PositionAt(db, entry, src_.base, 0) - src_.base : -1;
  }

 private:
  WalkSource src_;
};

}  // namespace projwalk
