// Pieces that the projection's walks share, whether they read the view or one
// of its copies (WalkCopies.h): where a walk reads, the counting records and
// their touched lists, prefetching, and the filling of one parent entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Global.h"
#include "ProjDB.h"

namespace projwalk {

// Zeroed through calloc, so that pages of items that never occur are never
// touched: the per-item arrays can span a very large item range.
template <typename T>
T* CallocArray(std::size_t n) {
  if (n == 0) return nullptr;
  void* block = std::calloc(n, sizeof(T));
  if (!block) FatalMessage(-1, "Fail to allocate memory with size %zu\n", sizeof(T) * n);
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

  std::uint32_t Remaining(const int* p) const {
    return static_cast<std::uint32_t>(views ? endOfData - (views[p - base] & ~kFollowed) : viewEnd - p);
  }
  bool Followed(const int* item) const { return views ? (views[item - base] & kFollowed) != 0 : item[1] != -1; }
};

WalkSource ViewSource();


// Entries point at scattered places of the dataset: fetching the suffixes of
// a few entries ahead hides most of the memory latency of the walks.
constexpr int kPrefetchAhead = 8;

// Position j of entry e of db, whose walks read from base.
inline const int* PositionAt(const PROJ_DB& db, const PROJ_SEQ& e, const int* base, int j) {
  return base + (e.m_nProjCount == 1 ? e.m_nAt : db.m_pPositions[e.m_nAt + static_cast<std::uint32_t>(j)]);
}

inline void PrefetchEntry(const PROJ_DB& db, int index, const int* base) {
  if (index >= db.m_nSupport) return;
  const PROJ_SEQ& e = db.m_pProjSeq[index];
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

extern thread_local TouchedItems gTouchedInter;
extern thread_local TouchedItems gTouchedIntra;
extern thread_local TouchedItems gTouchedFirst;  // the filtered walks' first-itemset counts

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

// The positions of entry e of db, whose walks read from base, as an array
// of pointers (this thread's, until the next call).
const int* const* PositionsOf(const PROJ_DB& db, const PROJ_SEQ& e, const int* base);


// Grows buf_idx to hold `needed` positions.
void EnsureBufIdxRoom(std::size_t needed);

// Makes the children's entries for parent entry f, whose positions are
// pos[0, count): itemset extensions in the itemset of every position,
// sequence extensions after the first.
void FillEntry(const int* const* pos, int count, int f, PROJ_DB* children, const WalkSource& src);

}  // namespace projwalk
