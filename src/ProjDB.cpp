#include "ProjDB.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Global.h"

ITEM_COUNT* inter = nullptr;
ITEM_COUNT* intra = nullptr;
int* inter_freq_idx = nullptr;
int* intra_freq_idx = nullptr;
const int** buf_idx = nullptr;
mem_map* pDatasetMemMap = nullptr;
bool gWalkCopies = true;

namespace {

// The view limit: files larger than this are mined up to the last sequence
// that ends inside it.
constexpr unsigned int kViewLimit = 0x60000000u;

template <typename T>
T* AllocArray(std::size_t n) {
  return static_cast<T*>(memalloc(sizeof(T) * n));
}

// Zeroed through calloc, so that pages of items that never occur are never
// touched: the per-item arrays can span a very large item range.
template <typename T>
T* CallocArray(std::size_t n) {
  if (n == 0) return nullptr;
  void* block = std::calloc(n, sizeof(T));
  if (!block) FatalMessage(-1, "Fail to allocate memory with size %zu\n", sizeof(T) * n);
  return static_cast<T*>(block);
}

template <typename T>
T* AllocZeroed(std::size_t n) {
  T* block = AllocArray<T>(n);
  if (block) std::memset(static_cast<void*>(block), 0, sizeof(T) * n);
  return block;
}

// Room in buf_idx, in positions.
std::size_t gBufIdxRoom = 0;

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

}  // namespace

// A block of position arrays for the entries of one projected database:
// entries take their arrays from the database's blocks, and the blocks go
// when the database is cleaned, so that an entry costs no allocation of its
// own.
struct PositionBlock {
  PositionBlock* next;
  std::size_t used;
  std::size_t room;
  const int** Slots() { return reinterpret_cast<const int**>(this + 1); }
};

namespace {

constexpr std::size_t kFirstBlockRoom = 16;
constexpr std::size_t kLargestBlockRoom = 4096;

// An array of n positions for an entry of r.
const int** TakePositions(PROJ_DB& r, int n) {
  PositionBlock* b = r.m_pPositions;
  const std::size_t want = static_cast<std::size_t>(n);
  if (!b || b->used + want > b->room) {
    std::size_t room = b ? std::min(b->room * 2, kLargestBlockRoom) : kFirstBlockRoom;
    room = std::max(room, want);
    auto* fresh = static_cast<PositionBlock*>(memalloc(sizeof(PositionBlock) + sizeof(const int*) * room));
    fresh->next = b;
    fresh->used = 0;
    fresh->room = room;
    r.m_pPositions = fresh;
    b = fresh;
  }
  const int** slots = b->Slots() + b->used;
  b->used += want;
  return slots;
}

void FreePositions(PROJ_DB& r) {
  for (PositionBlock* b = r.m_pPositions; b;) {
    PositionBlock* next = b->next;
    std::free(b);
    b = next;
  }
  r.m_pPositions = nullptr;
}

// Stores the n positions gathered in buf_idx into entry e of r: in place for
// one, as an array for more.
void StoreEntry(PROJ_DB& r, PROJ_SEQ& e, int n) {
  e.m_nProjCount = n;
  if (n == 1) {
    e.m_pPos = buf_idx[0];
    return;
  }
  e.m_ppSeq = TakePositions(r, n);
  std::memcpy(static_cast<void*>(e.m_ppSeq), buf_idx, sizeof(const int*) * n);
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

  // Stores the gathered positions in the entries made since the last call.
  void Finish(PROJ_DB* records) {
    if (!events_.empty()) {
      for (const Event& ev : events_) ++count_[ev.idx];
      for (int idx : created_) {
        const int extra = count_[idx];
        if (extra == 0) continue;
        PROJ_SEQ& e = records[idx].m_pProjSeq[records[idx].m_nSupport - 1];
        const int n = extra + 1;
        const int* first = e.m_pPos;
        e.m_ppSeq = TakePositions(records[idx], n);
        e.m_ppSeq[0] = first;
        e.m_nProjCount = n;
        n_total_mem += kIntBytes * n;
        count_[idx] = 1;  // from here on, the next slot to write
      }
      for (const Event& ev : events_) {
        PROJ_SEQ& e = records[ev.idx].m_pProjSeq[records[ev.idx].m_nSupport - 1];
        e.m_ppSeq[count_[ev.idx]++] = ev.pos;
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

SuffixGather gGather;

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

WalkSource ViewSource() {
  WalkSource src;
  src.base = GetStartOfMap(pDatasetMemMap);
  src.viewEnd = GetLastAddrOfMap(pDatasetMemMap);
  src.endOfData = src.viewEnd - src.base;
  return src;
}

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
    e.m_pPos = p + 1;
    gGather.Created(idx);
  }
  gGather.Finish(records);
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

const int* const* PositionsOf(const PROJ_SEQ& e) { return e.m_nProjCount == 1 ? &e.m_pPos : e.m_ppSeq; }

// Entry of an itemset-extension child r found at h while walking position j
// of a parent entry whose positions are pos[0, count).
void MakeIntraEntry(PROJ_DB& r, const int* h, const int* const* pos, int count, int j, int ordinal,
                    const WalkSource& src) {
  PROJ_SEQ& e = NextEntry(r, h, ordinal, src);
  const int v = r.m_nLastItem;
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
  StoreEntry(r, e, n);
}

// Makes the children's entries for parent entry f, whose positions are
// pos[0, count): itemset extensions in the itemset of every position,
// sequence extensions after the first.
void FillEntry(const int* const* pos, int count, int f, PROJ_DB* children, const WalkSource& src) {
  for (int j = 0; j < count; ++j) {
    const int* q = pos[j];
    for (; *q != -1; ++q) {
      const int v = *q;
      while (q[1] == v) ++q;
      const int idx = intra_freq_idx[v];
      if (idx >= 0 && q[2] != -2 && children[idx].m_nLastSeq < f) {
        MakeIntraEntry(children[idx], q, pos, count, j, f, src);
      }
    }
    if (j == 0) FillSuffix(q + 1, children, inter_freq_idx, f, src);
  }
}

// Entries point at scattered places of the dataset: fetching the suffixes of
// a few entries ahead hides most of the memory latency of the walks.
constexpr int kPrefetchAhead = 8;

inline void PrefetchEntry(const PROJ_DB& db, int index) {
  if (index >= db.m_nSupport) return;
  const PROJ_SEQ& e = db.m_pProjSeq[index];
  if (e.m_nProjCount == 1) {
    __builtin_prefetch(e.m_pPos);
  } else {
    __builtin_prefetch(e.m_ppSeq);
  }
}

int PatternItems(const PROJ_DB& db) {
  const int* pat = db.Pattern();
  int items = 0;
  for (int i = 0; i < db.m_nPatLen; ++i) items += pat[i] != -1;
  return items;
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
  void clear() { size_ = 0; }
  void Release() {
    std::vector<int>().swap(items_);
    size_ = 0;
  }

 private:
  std::vector<int> items_;
  std::size_t size_ = 0;
};

TouchedItems gTouchedInter;
TouchedItems gTouchedIntra;
TouchedItems gTouchedFirst;
// Frequent items of a projection, ascending.
std::vector<int> gFrequentInter;
std::vector<int> gFrequentIntra;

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

// Once a root copy of the view is made, only copies are read: the view's
// pages need not stay resident (they are read back from the file if ever
// touched again). Dropped before the first level's entries are written, so
// that the view, the root copy and those entries are never all resident.
void ReleaseViewPages() {
  madvise(const_cast<int*>(GetStartOfMap(pDatasetMemMap)), pDatasetMemMap->m_nViewSize, MADV_DONTNEED);
}

// Elements of a walk buffer, each with its place in the view (in ints), in
// arrays that are written through pointers and kept for reuse: Reserve
// before writing, set `size` after.
template <typename T>
struct WalkArrays {
  std::unique_ptr<T[]> elems;
  std::unique_ptr<std::uint32_t[]> views;
  std::size_t size = 0;
  std::size_t room = 0;

  std::size_t Size() const { return size; }
  void Clear() { size = 0; }
  void Reserve(std::size_t n) {
    if (n <= room) return;
    elems.reset();
    views.reset();
    elems.reset(new (std::nothrow) T[n]);
    views.reset(new (std::nothrow) std::uint32_t[n]);
    if (!elems || !views) FatalMessage(-1, "Fail to allocate memory with size %zu\n", n * (sizeof(T) + 4));
    room = n;
  }
};

// The buffers of the projections being filled, one level per projection: a
// level writes its own buffer for its children, or lets them read the buffer
// it reads itself. A level gets its own buffer only while the buffers in use
// stay within `factor` times the root's size (set by Budget): long chains of
// patterns whose suffixes barely shrink would otherwise hold a copy per
// level, quadratic in the data.
template <typename Buffer>
class LevelStack {
 public:
  explicit LevelStack(std::size_t factor) : factor_(factor) {}

  bool Empty() const { return levels_.empty(); }
  const Buffer& Top() const { return buffers_[levels_.back()]; }
  const Buffer& Root() const { return buffers_[0]; }

  Buffer& PushRoot() {
    Clear();
    return PushCopy();
  }
  // The level of a projection whose children's walks would copy `walked`
  // elements: its buffer, or null when they read the level above.
  Buffer* Push(std::size_t walked) {
    if (held_ + walked <= budget_) return &PushCopy();
    levels_.push_back(levels_.back());
    return nullptr;
  }
  template <typename Visit>
  void ForEachInUse(Visit visit) const {
    for (std::size_t i = 0; i < copies_; ++i) visit(buffers_[i]);
  }
  // Counts a buffer just written as in use.
  void Hold(const Buffer& b) { held_ += b.Size(); }
  void Budget(std::size_t rootElements) { budget_ = factor_ * rootElements; }

  void Pop() {
    if (levels_.empty()) return;
    const std::size_t top = levels_.back();
    levels_.pop_back();
    if (levels_.empty() || levels_.back() != top) {
      held_ -= buffers_[top].Size();
      buffers_[top].Clear();
      --copies_;
    }
  }

  void Clear() {
    buffers_.clear();
    levels_.clear();
    copies_ = 0;
    held_ = 0;
    budget_ = 0;
  }

 private:
  Buffer& PushCopy() {
    if (buffers_.size() == copies_) buffers_.emplace_back();
    levels_.push_back(copies_);
    Buffer& b = buffers_[copies_++];
    b.Clear();
    return b;
  }

  std::size_t factor_;
  std::size_t budget_ = 0;
  std::deque<Buffer> buffers_;       // those in use first; growing keeps them in place
  std::vector<std::size_t> levels_;  // buffer of each level
  std::size_t copies_ = 0;           // buffers in use
  std::size_t held_ = 0;             // their elements
};

// When every itemset of the data holds exactly one item (the usual shape of
// event logs), every entry has one position, on the -1 just after its match,
// and no pattern ever extends an itemset: the walks only need the items.
// They then read compact walk buffers instead of the view: per sequence (or
// per entry), the items that can still matter, each with its place in the
// view, and kEnd after the sequence's last item.
//
// The root buffer holds the frequent items of the data; the buffer a
// projection writes while filling its children holds, for each of its
// entries, the items of its frequent sequence extensions only. No other item
// can extend any pattern below it: a sequence extension of a longer pattern
// is also one of the shorter pattern, with at least as much support. The last
// item of every sequence is always kept, so that "the sequence's last item" is
// still the item before kEnd. A child's entry records where its suffix starts
// in the buffer its walks read (m_nWalkAt).
class CompactWalks {
 public:
  bool Active() const { return active_; }

  // Whether the data has that shape.
  static bool Shaped(const int* start, const int* end) {
    for (const int* p = start; p < end; ++p) {
      if (*p >= 0) {
        if (p[1] != -1) return false;  // an itemset of two ints or more
      } else if (*p == -1 && (p == start || p[-1] < 0)) {
        return false;  // an empty itemset
      }
    }
    return true;
  }

  // Builds the root buffer (the items with a record, and each last item) and
  // makes the records' entries from it, as the first level's filling pass.
  void FillFirstLevel(const int* start, const int* end, PROJ_DB* records) {
    active_ = true;
    Buffer& root = stack_.PushRoot();
    auto kept = [](const int* p) { return *p == -2 || (*p >= 0 && (inter_freq_idx[*p] >= 0 || p[2] == -2)); };
    std::size_t size = 0;
    for (const int* p = start; p < end; ++p) size += kept(p);
    root.Reserve(size);
    std::uint32_t* items = root.elems.get();
    std::uint32_t* views = root.views.get();
    for (const int* p = start; p < end; ++p) {
      if (!kept(p)) continue;
      *items++ = *p == -2 ? kEnd : static_cast<std::uint32_t>(*p);
      *views++ = *p == -2 ? 0 : static_cast<std::uint32_t>(p - start);
    }
    root.size = size;
    ReleaseViewPages();
    const std::ptrdiff_t endOfData = end - start;
    int s = 1;
    for (std::size_t k = 0; k < size; ++k) {
      const std::uint32_t v = root.elems[k];
      if (v == kEnd) {
        ++s;
        continue;
      }
      const int idx = inter_freq_idx[v];
      if (idx < 0 || records[idx].m_nLastSeq >= s || root.elems[k + 1] == kEnd) continue;
      MakeEntry(records[idx], s, root.views[k], start, endOfData, k + 1);
    }
    stack_.Hold(root);
    stack_.Budget(root.Size());
  }

  // Also notes how many elements the walks read, which bounds the buffer
  // that FillChildren would write.
  void Count(const PROJ_DB& parent) {
    const std::uint32_t* items = stack_.Top().elems.get();
    int* touched = gTouchedInter.Cursor();
    std::size_t walked = 0;
    for (int i = 1; i <= parent.m_nSupport; ++i) {
      if (i + kPrefetchAhead <= parent.m_nSupport) {
        __builtin_prefetch(items + parent.m_pProjSeq[i - 1 + kPrefetchAhead].m_nWalkAt);
      }
      const std::uint32_t* k = items + parent.m_pProjSeq[i - 1].m_nWalkAt;
      const std::uint32_t* suffix = k;
      for (; *k != kEnd; ++k) CountOnce(inter, touched, static_cast<int>(*k), i);
      walked += static_cast<std::size_t>(k - suffix) + 1;
    }
    gTouchedInter.Commit(touched);
    walked_ = walked;
  }

  // Makes the children's entries and, on the way, the buffer they walk (when
  // the level has one): the parent's suffixes less the items without a child.
  void FillChildren(const PROJ_DB& parent, PROJ_DB* children) {
    const int* start = GetStartOfMap(pDatasetMemMap);
    const std::ptrdiff_t endOfData = GetLastAddrOfMap(pDatasetMemMap) - start;
    const Buffer& from = stack_.Top();
    Buffer* to = stack_.Push(walked_);
    if (to) {
      to->Reserve(walked_);
      to->size = Walk<true>(parent, children, from, to, start, endOfData);
      stack_.Hold(*to);
    } else {
      Walk<false>(parent, children, from, nullptr, start, endOfData);
    }
  }

  // The level of a projection whose children are all done.
  void Pop() { stack_.Pop(); }

  void Clear() {
    active_ = false;
    stack_.Clear();
    walked_ = 0;
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

  using Buffer = WalkArrays<std::uint32_t>;

  // FillChildren's walk, writing the children's buffer `to` (kCopy) or not;
  // returns the size written.
  template <bool kCopy>
  static std::size_t Walk(const PROJ_DB& parent, PROJ_DB* children, const Buffer& from, Buffer* to,
                          const int* start, std::ptrdiff_t endOfData) {
    const std::uint32_t* items = from.elems.get();
    const std::uint32_t* views = from.views.get();
    std::uint32_t* const base = kCopy ? to->elems.get() : nullptr;
    std::uint32_t* w = base;
    std::uint32_t* wv = kCopy ? to->views.get() : nullptr;
    for (int f = 1; f <= parent.m_nSupport; ++f) {
      if (f + kPrefetchAhead <= parent.m_nSupport) {
        __builtin_prefetch(items + parent.m_pProjSeq[f - 1 + kPrefetchAhead].m_nWalkAt);
      }
      for (std::size_t k = parent.m_pProjSeq[f - 1].m_nWalkAt; items[k] != kEnd; ++k) {
        const std::uint32_t v = items[k];
        const int idx = inter_freq_idx[v];
        const bool last = items[k + 1] == kEnd;
        if (idx < 0 && !last) continue;
        if constexpr (kCopy) {
          *w++ = v;
          *wv++ = views[k];
        }
        // A later occurrence, or the sequence's last item, gives no entry.
        if (idx < 0 || last || children[idx].m_nLastSeq == f) continue;
        MakeEntry(children[idx], f, views[k], start, endOfData, kCopy ? static_cast<std::size_t>(w - base) : k + 1);
      }
      if constexpr (kCopy) {
        *w++ = kEnd;
        *wv++ = 0;
      }
    }
    return kCopy ? static_cast<std::size_t>(w - base) : 0;
  }

  // Entry of r for ordinal, matched at the view's int `at`; its suffix starts
  // at walkAt of the buffer its walks read.
  static void MakeEntry(PROJ_DB& r, int ordinal, std::ptrdiff_t at, const int* start, std::ptrdiff_t endOfData,
                        std::size_t walkAt) {
    r.m_nLastSeq = ordinal;
    PROJ_SEQ& e = r.m_pProjSeq[r.m_nSupport++];
    r.m_nNumOfItems += static_cast<std::uint32_t>(endOfData - at);
    e.m_nProjCount = 1;
    e.m_nWalkAt = static_cast<std::uint32_t>(walkAt);
    e.m_pPos = start + at + 1;
  }

  bool active_ = false;
  LevelStack<Buffer> stack_{2};
  std::size_t walked_ = 0;  // elements the last Count read
};

CompactWalks gCompact;

// When no itemset of the data holds an item twice, the general walks read
// filtered copies of the view in the same format, instead of the view: the
// root copy holds the frequent items of the data, and the copy a projection
// writes for its children holds, for each of its entries, the suffix from its
// first position less the items that no pattern below it can hold. Every item
// a walk below a projection counts for one of its entries lies in that
// entry's suffix, so its support below is at most the number of the
// projection's entries that hold it in the rest of the first position's
// itemset, plus the number that hold it in a later itemset: an item for which
// these two counts add up to less than the threshold can go.
//
// What the walks test besides the items they count stays as in the view:
// every separator is kept, and so is each sequence's last item; whether the
// view follows an item with another of its itemset is kept beside it
// (WalkSource::Followed), so the same positions are made, and a position
// after an item leads to the same items that matter. Without repeated items
// in an itemset, no two copies of an item come to stand side by side, so
// runs are the same too.
class FilteredWalks {
 public:
  bool Active() const { return active_; }

  // Whether no itemset holds an item twice (checked as: strictly ascending).
  static bool Shaped(const int* start, const int* end) {
    int previous = -1;
    for (const int* p = start; p < end; ++p) {
      if (*p < 0) {
        previous = -1;
      } else if (*p <= previous) {
        return false;
      } else {
        previous = *p;
      }
    }
    return true;
  }

  // Copies the view, keeping the items with a record, and returns where the
  // first level's filling pass reads. Where that would keep most of the view
  // (a copy takes twice the view's bytes per int), the root level reads the
  // view itself and only the levels below make copies.
  WalkSource BuildRoot(const int* start, const int* end) {
    active_ = true;
    first_ = CallocArray<ITEM_COUNT>(static_cast<std::size_t>(gN_ITEMS));
    Buffer& root = stack_.PushRoot();
    auto keep = [](int v) { return inter_freq_idx[v] >= 0; };
    std::size_t kept = 0;
    for (const int* p = start; p < end; ++p) kept += Kept(p, keep);
    stack_.Budget(kept);
    if (kept > static_cast<std::size_t>(end - start) / 4 * 3) return ViewSource();
    root.Reserve(kept);
    int* w = root.elems.get();
    std::uint32_t* wv = root.views.get();
    for (const int* p = start; p < end; ++p) {
      if (Kept(p, keep)) {
        *w++ = *p;
        *wv++ = ViewPlace(p, start);
      }
    }
    root.size = static_cast<std::size_t>(w - root.elems.get());
    stack_.Hold(root);
    ReleaseViewPages();
    return SourceOf(root);
  }

  WalkSource Source() const { return SourceOf(stack_.Top()); }
  std::size_t RootSize() const { return stack_.Root().size; }

  // Sets how many ints the children's copies could take, from the counting
  // pass.
  void Walked(std::size_t ints) { walked_ = ints; }

  // Makes the children's entries, first copying each parent entry's suffix
  // when the level has a buffer.
  void FillChildren(const PROJ_DB& parent, PROJ_DB* children) {
    const WalkSource from = Source();
    Buffer* to = stack_.Push(walked_);
    if (!to) {
      for (int f = 1; f <= parent.m_nSupport; ++f) {
        PrefetchEntry(parent, f - 1 + kPrefetchAhead);
        const PROJ_SEQ& pe = parent.m_pProjSeq[f - 1];
        EnsureBufIdxRoom(static_cast<std::size_t>(pe.m_nProjCount) + 1);
        FillEntry(PositionsOf(pe), pe.m_nProjCount, f, children, from);
      }
      return;
    }
    to->Reserve(walked_);
    const WalkSource into = SourceOf(*to);
    const long long need = static_cast<long long>(std::ceil(gSUP));
    const ITEM_COUNT* first = first_;
    auto keep = [need, first](int v) {
      return static_cast<long long>(first[v].m_nCount) + inter[v].m_nCount >= need;
    };
    for (int f = 1; f <= parent.m_nSupport; ++f) {
      PrefetchEntry(parent, f - 1 + kPrefetchAhead);
      const PROJ_SEQ& pe = parent.m_pProjSeq[f - 1];
      const int count = pe.m_nProjCount;
      EnsureBufIdxRoom(static_cast<std::size_t>(count) + 1);
      if (positions_.size() < static_cast<std::size_t>(count)) positions_.resize(static_cast<std::size_t>(count));
      // The positions increase, so each is met on the way.
      int* w = to->elems.get() + to->size;
      std::uint32_t* wv = to->views.get() + to->size;
      const int* p = pe.Pos(0);
      int j = 0;
      if (from.views) {
        for (const std::uint32_t* pv = from.views + (p - from.base);; ++p, ++pv) {
          if (j < count && p == pe.Pos(j)) positions_[j++] = w;
          if (Kept(p, keep)) {
            *w++ = *p;
            *wv++ = *pv;
          }
          if (*p == -2) break;
        }
      } else {
        for (;; ++p) {
          if (j < count && p == pe.Pos(j)) positions_[j++] = w;
          if (Kept(p, keep)) {
            *w++ = *p;
            *wv++ = ViewPlace(p, from.base);
          }
          if (*p == -2) break;
        }
      }
      to->size = static_cast<std::size_t>(w - to->elems.get());
      FillEntry(positions_.data(), count, f, children, into);
    }
    stack_.Hold(*to);
  }

  void Pop() { stack_.Pop(); }

  long long ViewIndex(const int* position) const {
    long long index = -1;
    stack_.ForEachInUse([&](const Buffer& b) {
      // A position is just after an item: its place follows that item's.
      if (position > b.elems.get() && position < b.elems.get() + b.size) {
        index = (b.views[position - 1 - b.elems.get()] & ~WalkSource::kFollowed) + 1;
      }
    });
    return index;
  }

  // Counts of the items of each entry's first itemset, from its first
  // position on; zero between projections, like inter and intra.
  ITEM_COUNT* FirstCounts() const { return first_; }

  void Clear() {
    active_ = false;
    stack_.Clear();
    walked_ = 0;
    std::free(first_);
    first_ = nullptr;
    std::vector<const int*>().swap(positions_);
  }

 private:
  // A buffer without storage stands for the view (a root level that reads
  // the view itself).
  using Buffer = WalkArrays<int>;

  // The place of p in the view at start, with whether an item follows it in
  // its itemset.
  static std::uint32_t ViewPlace(const int* p, const int* start) {
    return static_cast<std::uint32_t>(p - start) | (*p >= 0 && p[1] >= 0 ? WalkSource::kFollowed : 0);
  }

  static WalkSource SourceOf(const Buffer& b) {
    if (!b.elems) return ViewSource();
    WalkSource src;
    src.base = b.elems.get();
    src.views = b.views.get();
    src.endOfData = GetLastAddrOfMap(pDatasetMemMap) - GetStartOfMap(pDatasetMemMap);
    return src;
  }

  // Whether the int at p goes into the copy: separators, the sequence's last
  // item and the items `keep` accepts.
  template <typename Keep>
  static bool Kept(const int* p, Keep keep) {
    const int v = *p;
    return v < 0 || keep(v) || (p[1] == -1 && p[2] == -2);
  }

  bool active_ = false;
  // Entries with several positions shrink less from level to level than
  // single items do, so more levels get their own copy.
  LevelStack<Buffer> stack_{4};
  std::size_t walked_ = 0;
  ITEM_COUNT* first_ = nullptr;
  std::vector<const int*> positions_;  // of the entry being filled, in its copy
};

FilteredWalks gFiltered;

// Counting pass over the view: for each parent entry (ordinal i), the items
// that can join the last itemset after any of its positions, and the items of
// the later itemsets after its first position.
// Returns how many ints the suffixes from the first positions hold.
// With kFirst, also counts in `first` the items of the first position's
// itemset.
template <bool kFirst>
std::size_t CountEntries(const PROJ_DB& parent, ITEM_COUNT* first) {
  int* touchedIntra = gTouchedIntra.Cursor();
  int* touchedInter = gTouchedInter.Cursor();
  int* touchedFirst = gTouchedFirst.Cursor();
  std::size_t walked = 0;
  for (int i = 1; i <= parent.m_nSupport; ++i) {
    PrefetchEntry(parent, i - 1 + kPrefetchAhead);
    const PROJ_SEQ& pe = parent.m_pProjSeq[i - 1];
    for (int j = 0; j < pe.m_nProjCount; ++j) {
      const int* q = pe.Pos(j);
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
      walked += static_cast<std::size_t>(q - pe.Pos(0)) + 1;
    }
  }
  gTouchedIntra.Commit(touchedIntra);
  gTouchedInter.Commit(touchedInter);
  gTouchedFirst.Commit(touchedFirst);
  return walked;
}

}  // namespace

long long InitProjDB(const char* filename) {
  const std::size_t n = static_cast<std::size_t>(gN_ITEMS);
  // The counting records start, and are kept between projections, all zero;
  // each projection resets only the items it touched.
  inter = CallocArray<ITEM_COUNT>(n);
  intra = CallocArray<ITEM_COUNT>(n);
  inter_freq_idx = CallocArray<int>(n);
  intra_freq_idx = CallocArray<int>(n);
  pDatasetMemMap = CreateMemMap(filename, kViewLimit);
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
  std::free(inter);
  inter = nullptr;
  std::free(intra);
  intra = nullptr;
  std::free(inter_freq_idx);
  inter_freq_idx = nullptr;
  std::free(intra_freq_idx);
  intra_freq_idx = nullptr;
  CloseMemMap(&pDatasetMemMap);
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
}

long long ViewIndex(const int* position) {
  const int* start = GetStartOfMap(pDatasetMemMap);
  if (position >= start && position < GetLastAddrOfMap(pDatasetMemMap)) return position - start;
  return gFiltered.ViewIndex(position);
}

double SnapThreshold(double sup) {
  const double nearest = std::round(sup);
  if (std::fabs(sup - nearest) <= 1e-9 * std::fabs(sup)) return nearest;
  return sup;
}

void CountLargePattern(int items) {
  // Keep the last entry 0: the run summary stops at the first empty length.
  if (items + 1 >= gMAX_PAT_LEN) {
    const int grown = items + 2;
    auto* larger = static_cast<int*>(std::realloc(gnArrLargeCount, sizeof(int) * grown));
    if (!larger) FatalMessage(-1, "Fail to allocate memory with size %zu\n", sizeof(int) * grown);
    std::memset(larger + gMAX_PAT_LEN, 0, sizeof(int) * (grown - gMAX_PAT_LEN));
    gnArrLargeCount = larger;
    gMAX_PAT_LEN = grown;
  }
  ++gnArrLargeCount[items];
}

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
      r.m_pProjSeq = CallocArray<PROJ_SEQ>(static_cast<std::size_t>(slots));
      n_total_mem += kProjSeqBytes * slots;
      inter_freq_idx[v] = next++;
    }
    for (int v : gTouchedInter) {
      if (inter_freq_idx[v] < 0) inter_freq_idx[v] = -1;
    }

    // Filling pass: one entry per sequence, at the first occurrence that is
    // not the sequence's last item.
    if (compact) {
      gCompact.FillFirstLevel(start, end, records);
    } else {
      gGather.Reset(static_cast<std::size_t>(frequent));
      const WalkSource src =
          gWalkCopies && FilteredWalks::Shaped(start, end) ? gFiltered.BuildRoot(start, end) : ViewSource();
      const int* p = src.views ? src.base : start;
      const int* const stop = src.views ? p + gFiltered.RootSize() : end;
      for (s = 1; p < stop; ++s) p = FillSuffix(p, records, inter_freq_idx, s, src) + 1;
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
  for (int i = 0; i < db->m_nSupport; ++i) {
    PROJ_SEQ& e = db->m_pProjSeq[i];
    if (e.m_nProjCount > 1) {
      n_total_mem -= kIntBytes * e.m_nProjCount;
      e.m_ppSeq = nullptr;
    }
  }
  FreePositions(*db);
  const int slots = db->m_nPatLen == 1 ? db->m_nSupport : db->m_nMaxSup;
  n_total_mem -= kProjSeqBytes * slots;
  std::free(db->m_pProjSeq);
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
      gFiltered.Walked(CountEntries<true>(parent, gFiltered.FirstCounts()));
    } else {
      CountEntries<false>(parent, nullptr);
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
      r.m_pnPat[r.m_nPatLen - 1] = l;
      CountLargePattern(childItems);
      r.m_nMaxSup = support;
      r.m_pProjSeq = CallocArray<PROJ_SEQ>(static_cast<std::size_t>(support));
      n_total_mem += kProjSeqBytes * support;
      r.m_nLastSeq = -1;
      r.m_nSupport = 0;
      r.m_nNumOfItems = 0;
      r.m_bIntra = isIntra;
      r.m_nLastItem = l;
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
        PrefetchEntry(parent, f - 1 + kPrefetchAhead);
        const PROJ_SEQ& pe = parent.m_pProjSeq[f - 1];
        EnsureBufIdxRoom(static_cast<std::size_t>(pe.m_nProjCount) + 1);
        FillEntry(PositionsOf(pe), pe.m_nProjCount, f, children, src);
      }
    }
  }
  ResetCounts(intra, gTouchedIntra);
  ResetCounts(inter, gTouchedInter);
  if (gFiltered.Active()) ResetCounts(gFiltered.FirstCounts(), gTouchedFirst);

  if (n_total_mem > n_max_mem) n_max_mem = n_total_mem;
  clean_projcted_db(db);
  return children;
}
