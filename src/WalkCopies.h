// The walkers over copies of the view, which the projection reads instead of
// the view itself where the data allows: compact walk buffers when every
// itemset holds one item, filtered copies when no itemset repeats an item.
// Both make exactly the entries, positions and figures that walks over the
// view make.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "ProjWalk.h"
#include "ViewRuns.h"

namespace projwalk {

// The view that the walkers copy: its ints up to the end of data, the bytes
// mapped, and whether a file backs them.
struct ViewSpan {
  const int* start = nullptr;
  const int* end = nullptr;
  std::size_t mappedBytes = 0;
  bool fileBacked = true;
};

// Once a root copy of the view is made, only copies are read: the view's
// pages need not stay resident (they are read back from the file if ever
// touched again). Dropped before the first level's entries are written, so
// that the view, the root copy and those entries are never all resident.
inline void ReleaseViewPages(const ViewSpan& view) {
  // A view over memory of the caller's (no file behind it) would lose its
  // data: only a file's pages can be read again.
  if (!view.fileBacked) return;
  madvise(const_cast<int*>(view.start), view.mappedBytes, MADV_DONTNEED);
}

// Elements of a walk buffer, each with its place in the view (in ints), in
// arrays that are written through pointers and kept for reuse: the stack
// reserves them before they are written; the writer sets `size` after.
template <typename T>
struct WalkArrays {
  std::unique_ptr<T[]> elems;
  std::unique_ptr<std::uint32_t[]> views;
  std::size_t size = 0;
  std::size_t room = 0;
  // Elements counted against the copies' budget: the most ever written, or
  // more while a walk may write them. Pages never written take no memory.
  std::size_t charged = 0;
  std::size_t written = 0;  // the most elements ever written

  std::size_t Size() const { return size; }
  void Clear() { size = 0; }
  void Reserve(std::size_t n) {
    if (n <= room) return;
    Release();
    elems.reset(new (std::nothrow) T[n]);
    views.reset(new (std::nothrow) std::uint32_t[n]);
    if (!elems || !views) FatalMessage(-1, "Fail to allocate memory with size %zu\n", n * (sizeof(T) + 4));
    room = n;
  }
  void Release() {
    elems.reset();
    views.reset();
    size = 0;
    room = 0;
    charged = 0;
    written = 0;
  }
};

// The buffers of the projections being filled, one level per projection: a
// level writes its own buffer for its children, or lets them read the buffer
// it reads itself. A level gets its own buffer only while what all the
// buffers, in use or kept for reuse, have written (or may write during a
// walk) stays within `factor` times the root's size (set by Budget): long
// chains of patterns whose suffixes barely shrink would otherwise hold a copy
// per level, quadratic in the data.
//
// A mining worker's stack starts from a level of another thread's stack
// (PushShared), which it only reads, and allocates against the same budget as
// that stack (Share), so that the copies of all threads together stay within
// it. Each worker widens the budget by one root's size: its own levels start
// below a shared one, and hold about that much at most; without it, threads
// working at once went without copies and read longer suffixes.
template <typename Buffer>
class LevelStack {
 public:
  explicit LevelStack(std::size_t factor) : factor_(factor) {}

  const Buffer& Top() const { return *levels_.back().buffer; }
  const Buffer& Root() const { return buffers_[0]; }

  // The root level's buffer, with room for `size` elements (none: a root
  // that reads the view itself), charged for them until Settle.
  Buffer& PushRoot(std::size_t size) {
    Clear();
    Buffer& b = PushCopy();
    if (size > 0) {
      b.Reserve(size);
      b.charged = b.room;
      budget_->used.fetch_add(b.room, std::memory_order_relaxed);
    }
    return b;
  }
  // The level of a projection whose children's walks would copy `walked`
  // elements: its buffer, with room for them, or null when they read the
  // level above.
  Buffer* Push(std::size_t walked) {
    if (buffers_.size() == copies_) buffers_.emplace_back();
    Buffer& next = buffers_[copies_];
    if (next.charged < walked && !Afford(next, walked)) {
      // Buffers kept for reuse give way before the level goes without.
      Trim();
      if (!Afford(next, walked)) {
        return PushReading();
      }
    }
    if (next.room < walked) next.Reserve(walked);
    if (next.charged < walked) next.charged = walked;
    return &PushCopy();
  }
  // Once the walk has written b (its size set): b is charged for what it has
  // written, no more.
  void Settle(Buffer& b) {
    if (b.size > b.written) b.written = b.size;
    if (b.charged > b.written) {
      budget_->used.fetch_sub(b.charged - b.written, std::memory_order_relaxed);
      b.charged = b.written;
    }
  }
  // A level whose children read the level above's buffer: null.
  Buffer* PushReading() {
    levels_.push_back(Level{levels_.back().buffer, false});
    return nullptr;
  }
  // A level that reads `b`, which belongs to a level of some stack that
  // outlives it.
  void PushShared(const Buffer* b) { levels_.push_back(Level{b, false}); }
  template <typename Visit>
  void ForEachInUse(Visit visit) const {
    for (std::size_t i = 0; i < copies_; ++i) visit(buffers_[i]);
  }
  void Budget(std::size_t rootElements) {
    budget_->root = rootElements;
    budget_->limit.store(factor_ * rootElements, std::memory_order_relaxed);
  }
  // Allocates from the budget of `owner`, widened by a root's size.
  void Share(const LevelStack& owner) {
    Clear();
    budget_ = owner.budget_;
    budget_->limit.fetch_add(budget_->root, std::memory_order_relaxed);
  }

  void Pop() {
    if (levels_.empty()) return;
    const Level top = levels_.back();
    levels_.pop_back();
    if (top.owned) buffers_[--copies_].Clear();
  }

  // Frees the buffers that no level uses.
  void Trim() {
    for (std::size_t i = copies_; i < buffers_.size(); ++i) {
      budget_->used.fetch_sub(buffers_[i].charged, std::memory_order_relaxed);
      buffers_[i].Release();
    }
  }

  void Clear() {
    copies_ = 0;
    Trim();
    buffers_.clear();
    levels_.clear();
    ownBudget_.used.store(0, std::memory_order_relaxed);
    ownBudget_.limit.store(0, std::memory_order_relaxed);
    ownBudget_.root = 0;
    budget_ = &ownBudget_;
  }

 private:
  struct Level {
    const Buffer* buffer;
    bool owned;  // buffers_[copies_ - 1] when it is the top
  };

  // Charges b for n elements, if the budget has room for them.
  bool Afford(const Buffer& b, std::size_t n) {
    const std::size_t more = n - b.charged;
    const std::size_t limit = budget_->limit.load(std::memory_order_relaxed);
    if (budget_->used.fetch_add(more, std::memory_order_relaxed) + more <= limit) return true;
    budget_->used.fetch_sub(more, std::memory_order_relaxed);
    return false;
  }

  Buffer& PushCopy() {
    if (buffers_.size() == copies_) buffers_.emplace_back();
    Buffer& b = buffers_[copies_++];
    b.Clear();
    levels_.push_back(Level{&b, true});
    return b;
  }

  // Elements charged by this stack and those that share its budget, and the
  // most they may be. On lines of their own: every worker updates them.
  struct Allowance {
    alignas(64) std::atomic<std::size_t> used{0};
    alignas(64) std::atomic<std::size_t> limit{0};
    std::size_t root = 0;  // set before any worker shares it
  };

  std::size_t factor_;
  std::deque<Buffer> buffers_;  // those in use first; growing keeps them in place
  std::vector<Level> levels_;
  std::size_t copies_ = 0;  // buffers in use
  Allowance ownBudget_;
  Allowance* budget_ = &ownBudget_;
};

// The levels of the walk buffers that the records made just now point into:
// a mining worker that takes such a record over starts its own stack there.
struct WalkLevel {
  const WalkArrays<std::uint32_t>* compact = nullptr;
  const WalkArrays<int>* filtered = nullptr;
  const std::vector<int>* indexed = nullptr;  // IndexedWalker's candidates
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
// still the item before kEnd. A child's entry is where its suffix starts in
// the buffer its walks read (m_pWalkAt).
class CompactWalker {
 public:
  static constexpr EntryKind kEntries = EntryKind::kWalkAt;
  using Buffer = WalkArrays<std::uint32_t>;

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

  // Builds the root buffer (the items with a record, and each last item, as
  // their ranks in rankOf) and makes the records' entries as it goes, as the
  // first level's filling pass. The child indexes of s are by rank. `bound`
  // is at least the items and sequences of the view: the room that the
  // buffer may need, of which only what is written takes memory.
  void FillFirstLevel(const ItemScratch& s, const ViewSpan& view, PROJ_DB* records, const int* rankOf,
                      std::size_t bound) {
    const int* const start = view.start;
    const std::ptrdiff_t endOfData = view.end - start;
    Buffer& root = stack_.PushRoot(bound);
    root.size = WriteRoot(start, view.end, start, rankOf, s.inter_freq_idx, 1, root.elems.get(), root.views.get(), 0,
                          [&](int idx, int seq, std::ptrdiff_t at, std::size_t walkAt) {
                            PROJ_DB& r = records[idx];
                            if (r.m_nLastSeq < seq) MakeEntry(r, seq, at, endOfData, walkAt);
                          });
    FinishRoot(root, view);
  }

  // The same, on the threads of `runs`, the view's runs as counted: each run
  // writes its part of the root buffer and of every record's entries, at the
  // places that the runs before it take, which a first pass over the runs
  // gives (the root elements of each; its entries of a record are the
  // sequences its count has for the item in notLast).
  void FillFirstLevel(const ItemScratch& s, const ViewSpan& view, PROJ_DB* records, int frequent,
                      const int* rankOf, std::size_t bound, ViewRuns& runs) {
    const int* const start = view.start;
    const int* const freqIdx = s.inter_freq_idx;
    const std::ptrdiff_t endOfData = view.end - start;
    const std::size_t n = runs.size();
    const std::size_t f = static_cast<std::size_t>(frequent);
    Buffer& root = stack_.PushRoot(bound);

    // rootAt[i]: where run i's part of the root starts; slot[i * f + r]: the
    // first entry of record r that run i makes.
    std::vector<std::size_t> rootAt(n + 1, 0);
    auto size = [&](std::size_t i, const ViewRuns::Run& run) {
      std::size_t kept = 0;
      for (const int* p = run.start; p < run.end; ++p) kept += InRoot(p, rankOf, freqIdx);
      rootAt[i + 1] = kept;
    };
    runs.ForEach(size);
    for (std::size_t i = 0; i < n; ++i) rootAt[i + 1] += rootAt[i];
    std::vector<std::uint32_t> slot(n * f);
    for (std::size_t r = 0; r < f; ++r) {
      const int v = records[r].m_nPatItem;
      std::uint32_t next = 0;
      for (std::size_t i = 0; i < n; ++i) {
        slot[i * f + r] = next;
        next += static_cast<std::uint32_t>(runs[i].notLast[v]);
      }
    }
#ifndef NDEBUG
    const std::vector<std::uint32_t> firstSlot = slot;
#endif
    // Each run's last sequence with an entry of each record, and its share
    // of the record's size signature (a sum modulo 2^32, so shares add up).
    std::vector<int> lastSeq(n * f, -1);
    std::vector<std::uint32_t> signature(n * f, 0);

    auto fill = [&](std::size_t i, const ViewRuns::Run& run) {
      std::uint32_t* next = slot.data() + i * f;
      int* last = lastSeq.data() + i * f;
      std::uint32_t* share = signature.data() + i * f;
      // As MakeEntry, the record's count and last sequence kept apart.
      WriteRoot(run.start, run.end, start, rankOf, freqIdx, run.sequencesBefore + 1, root.elems.get() + rootAt[i],
                root.views.get() + rootAt[i], rootAt[i],
                [&](int idx, int seq, std::ptrdiff_t at, std::size_t walkAt) {
                  if (last[idx] >= seq) return;
                  last[idx] = seq;
                  share[idx] += static_cast<std::uint32_t>(endOfData - at);
                  records[idx].WalkAts()[next[idx]++] = static_cast<std::uint32_t>(walkAt);
                });
    };
    runs.ForEach(fill);

    for (std::size_t r = 0; r < f; ++r) {
      PROJ_DB& rec = records[r];
      for (std::size_t i = 0; i < n; ++i) {
        // Each run made the entries its count gave it.
        assert(slot[i * f + r] == (i + 1 < n ? firstSlot[(i + 1) * f + r]
                                             : firstSlot[i * f + r] + static_cast<std::uint32_t>(
                                                                          runs[i].notLast[rec.m_nPatItem])));
        rec.m_nNumOfItems += signature[i * f + r];
        if (lastSeq[i * f + r] >= 0) rec.m_nLastSeq = lastSeq[i * f + r];
      }
      rec.m_nSupport = static_cast<int>(slot[(n - 1) * f + r]);
    }
    root.size = rootAt[n];
    FinishRoot(root, view);
  }

  // Also notes how many elements the walks read, which bounds the buffer
  // that Fill would write.
  void Count(ItemScratch& s, const PROJ_DB& parent) {
    const std::uint32_t* items = stack_.Top().elems.get();
    const std::uint32_t* const walkAt = parent.WalkAts();
    ITEM_COUNT* const inter = s.inter;
    int* touched = s.touchedInter.Cursor();
    std::size_t walked = 0;
    for (int i = 1; i <= parent.m_nSupport; ++i) {
      if (i + kPrefetchAhead <= parent.m_nSupport) __builtin_prefetch(items + walkAt[i - 1 + kPrefetchAhead]);
      const std::uint32_t* suffix = items + walkAt[i - 1];
      const std::uint32_t* k = VisitCompactSuffix(
          suffix, kEnd, [&](std::uint32_t v, const std::uint32_t*) { CountOnce(inter, touched, static_cast<int>(v), i); });
      walked += static_cast<std::size_t>(k - suffix) + 1;
    }
    s.touchedInter.Commit(touched);
    walked_ = walked;
  }

  // Makes the children's entries and, on the way, the buffer they walk (when
  // the level has one): the parent's suffixes less the items without a child.
  // Kept out of the projection's body: inlined there, its loop was compiled
  // about 2 % slower.
  [[gnu::noinline]] void Fill(ItemScratch& s, MiningCounts&, const PROJ_DB& parent, PROJ_DB* children) {
    const Buffer& from = stack_.Top();
    Buffer* to = WorthCopying(s) ? stack_.Push(walked_) : stack_.PushReading();
    if (to) {
      to->size = Walk<true>(s, parent, children, from, to);
      stack_.Settle(*to);
    } else {
      Walk<false>(s, parent, children, from, nullptr);
    }
  }

  void EndProjection() {}
  // The level of a projection whose children are all done.
  void ChildrenDone() { stack_.Pop(); }

  // Where in the view entry e of db has its position, db being the last
  // made by this walker.
  std::vector<long long> ViewPositions(const PROJ_DB& db, int e) const {
    return {static_cast<long long>(stack_.Top().views[db.WalkAts()[e] - 1]) + 1};
  }

  // A mining worker's walker, which starts from levels of `owner`'s stack.
  void StartWorker(const CompactWalker& owner) {
    Clear();
    endOfData_ = owner.endOfData_;
    stack_.Share(owner.stack_);
  }
  WalkLevel TopLevel() const { return WalkLevel{&stack_.Top(), nullptr}; }
  void PushShared(const WalkLevel& level) { stack_.PushShared(level.compact); }
  // Ends a shared level, and gives the room of the buffers that no level
  // uses back to the budget that all threads share.
  void PopShared() {
    stack_.Pop();
    stack_.Trim();
  }

  void Clear() {
    stack_.Clear();
    walked_ = 0;
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

  // Whether the children's buffer would drop enough of the parent's suffixes
  // to pay for writing and holding it: at least a tenth of their items,
  // estimated from the counts (the entries holding each item). Where nearly
  // every item has a child (data of few distinct items), the children read
  // the parent's buffer instead.
  static bool WorthCopying(const ItemScratch& s) {
    std::size_t all = 0;
    for (int l : s.touchedInter) all += static_cast<std::size_t>(s.inter[l].m_nCount);
    std::size_t kept = 0;
    for (int l : s.frequentInter) kept += static_cast<std::size_t>(s.inter[l].m_nCount);
    return kept * 10 <= all * 9;
  }

  // Fill's walk, writing the children's buffer `to` (kCopy) or not; returns
  // the size written.
  template <bool kCopy>
  std::size_t Walk(const ItemScratch& s, const PROJ_DB& parent, PROJ_DB* children, const Buffer& from,
                   Buffer* to) const {
    const std::uint32_t* items = from.elems.get();
    const std::uint32_t* views = from.views.get();
    const std::uint32_t* const walkAt = parent.WalkAts();
    const int* const freqIdx = s.inter_freq_idx;
    const std::ptrdiff_t endOfData = endOfData_;
    std::uint32_t* const base = kCopy ? to->elems.get() : nullptr;
    std::uint32_t* w = base;
    std::uint32_t* wv = kCopy ? to->views.get() : nullptr;
    for (int f = 1; f <= parent.m_nSupport; ++f) {
      if (f + kPrefetchAhead <= parent.m_nSupport) __builtin_prefetch(items + walkAt[f - 1 + kPrefetchAhead]);
      VisitCompactSuffix(items + walkAt[f - 1], kEnd, [&](std::uint32_t v, const std::uint32_t* k) {
        const int idx = ItemScratch::ChildOf(freqIdx, static_cast<int>(v));
        const bool last = k[1] == kEnd;
        if (idx < 0 && !last) return;
        const std::size_t at = static_cast<std::size_t>(k - items);
        if constexpr (kCopy) {
          *w++ = v;
          *wv++ = views[at];
        }
        // A later occurrence, or the sequence's last item, gives no entry.
        if (idx < 0 || last || children[idx].m_nLastSeq == f) return;
        MakeEntry(children[idx], f, views[at], endOfData, kCopy ? static_cast<std::size_t>(w - base) : at + 1);
      });
      if constexpr (kCopy) {
        *w++ = kEnd;
        *wv++ = 0;
      }
    }
    return kCopy ? static_cast<std::size_t>(w - base) : 0;
  }

  // Whether the view's int at p has a place in the root buffer: each
  // sequence's end, the items with a record and each sequence's last item.
  static bool InRoot(const int* p, const int* rankOf, const int* freqIdx) {
    return *p == -2 || (*p >= 0 && (freqIdx[rankOf[*p]] >= 0 || p[2] == -2));
  }

  // Writes the root elements of the whole sequences [from, to) of the view at
  // start, the first at index k of the buffer (elems, views), the first
  // sequence numbered seq; returns how many. entry(idx, seq, at, walkAt) comes
  // at each occurrence of an item with record idx that is not its sequence's
  // last item: the first of each sequence makes the entry.
  template <typename Entry>
  static std::size_t WriteRoot(const int* from, const int* to, const int* start, const int* rankOf,
                               const int* freqIdx, int seq, std::uint32_t* elems, std::uint32_t* views, std::size_t k,
                               Entry entry) {
    const std::size_t first = k;
    for (const int* p = from; p < to; ++p) {
      const int v = *p;
      if (v == -2) {
        *elems++ = kEnd;
        *views++ = 0;
        ++k;
        ++seq;
        continue;
      }
      if (v < 0) continue;
      const int rank = rankOf[v];
      const int idx = freqIdx[rank];
      const bool lastItem = p[2] == -2;
      if (idx < 0 && !lastItem) continue;
      const std::ptrdiff_t at = p - start;
      *elems++ = static_cast<std::uint32_t>(rank);
      *views++ = static_cast<std::uint32_t>(at);
      if (idx >= 0 && !lastItem) entry(idx, seq, at, k + 1);
      ++k;
    }
    return k - first;
  }

  // Once the root buffer is written: its charge, the view's pages, and the
  // budget of the copies below it.
  void FinishRoot(Buffer& root, const ViewSpan& view) {
    stack_.Settle(root);
    ReleaseViewPages(view);
    endOfData_ = view.end - view.start;
    stack_.Budget(root.Size());
  }

  // Entry of r for ordinal, matched at the view's int `at`; its suffix starts
  // at walkAt of the buffer its walks read.
  static void MakeEntry(PROJ_DB& r, int ordinal, std::ptrdiff_t at, std::ptrdiff_t endOfData, std::size_t walkAt) {
    r.m_nLastSeq = ordinal;
    r.m_nNumOfItems += static_cast<std::uint32_t>(endOfData - at);
    r.WalkAts()[r.m_nSupport++] = static_cast<std::uint32_t>(walkAt);
  }

  LevelStack<Buffer> stack_{2};
  std::ptrdiff_t endOfData_ = 0;  // of the view, in ints
  std::size_t walked_ = 0;        // elements the last Count read
};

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
class FilteredWalker {
 public:
  static constexpr EntryKind kEntries = EntryKind::kProjSeq;
  // A buffer without storage stands for the view (a root level that reads
  // the view itself).
  using Buffer = WalkArrays<int>;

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

  // Ints of the view that a root copy keeps: the items with a record in
  // freqIdx (by item number), separators and each sequence's last item.
  static std::size_t RootKept(const int* start, const int* end, const int* freqIdx) {
    auto keep = [freqIdx](int v) { return freqIdx[v] >= 0; };
    std::size_t kept = 0;
    for (const int* p = start; p < end; ++p) kept += Kept(p, keep);
    return kept;
  }
  // Whether the root level reads the view itself, and only the levels below
  // make copies: when a root copy would keep most of the view, `kept` ints
  // (a copy takes twice the view's bytes per int).
  static bool RootReadsView(std::size_t kept, const int* start, const int* end) {
    return kept > static_cast<std::size_t>(end - start) / 4 * 3;
  }

  // Starts the walks and returns where the first level's filling pass reads:
  // the view (rankOf null, when RootReadsView), or a copy of it of `kept`
  // ints that keeps the items with a record in s (by rank), each as its rank
  // in rankOf.
  WalkSource BuildRoot(const ItemScratch& s, const ViewSpan& view, std::size_t kept, const int* rankOf) {
    view_ = WalkSource::View(view.start, view.end);
    first_ = CallocArray<ITEM_COUNT>(s.slots);
    Buffer& root = stack_.PushRoot(rankOf ? kept : 0);
    stack_.Budget(kept);
    if (!rankOf) return view_;
    const int* const freqIdx = s.inter_freq_idx;
    auto keep = [rankOf, freqIdx](int v) { return freqIdx[rankOf[v]] >= 0; };
    int* w = root.elems.get();
    std::uint32_t* wv = root.views.get();
    for (const int* p = view.start; p < view.end; ++p) {
      if (Kept(p, keep)) {
        *w++ = *p < 0 ? *p : rankOf[*p];
        *wv++ = ViewPlace(p, view.start);
      }
    }
    root.size = static_cast<std::size_t>(w - root.elems.get());
    stack_.Settle(root);
    ReleaseViewPages(view);
    return SourceOf(root);
  }

  WalkSource Source() const { return SourceOf(stack_.Top()); }
  std::size_t RootSize() const { return stack_.Root().size; }

  // Also notes how many ints the children's copies could take.
  void Count(ItemScratch& s, const PROJ_DB& parent) {
    walked_ = CountEntries(s, parent, Source().base, first_, &touchedFirst_);
  }

  // Makes the children's entries, first copying each parent entry's suffix
  // when the level has a buffer.
  void Fill(ItemScratch& s, MiningCounts& counts, const PROJ_DB& parent, PROJ_DB* children) {
    const WalkSource from = Source();
    const PROJ_SEQ* const entries = parent.ProjSeqs();
    Buffer* to = stack_.Push(walked_);
    if (!to) {
      for (int f = 1; f <= parent.m_nSupport; ++f) {
        PrefetchEntry(parent, f - 1 + kPrefetchAhead, from.base);
        const PROJ_SEQ& pe = entries[f - 1];
        s.EnsureBufIdxRoom(static_cast<std::size_t>(pe.m_nProjCount) + 1);
        FillEntry(s, counts, s.PositionsOf(parent, pe, from.base), pe.m_nProjCount, f, children, from);
      }
      return;
    }
    const WalkSource into = SourceOf(*to);
    const long long need = static_cast<long long>(std::ceil(gSUP));
    const ITEM_COUNT* first = first_;
    const ITEM_COUNT* inter = s.inter;
    auto keep = [need, first, inter](int v) {
      return static_cast<long long>(first[v].m_nCount) + inter[v].m_nCount >= need;
    };
    for (int f = 1; f <= parent.m_nSupport; ++f) {
      PrefetchEntry(parent, f - 1 + kPrefetchAhead, from.base);
      const PROJ_SEQ& pe = entries[f - 1];
      const int count = pe.m_nProjCount;
      s.EnsureBufIdxRoom(static_cast<std::size_t>(count) + 1);
      if (positions_.size() < static_cast<std::size_t>(count)) positions_.resize(static_cast<std::size_t>(count));
      // The positions increase, so each is met on the way.
      int* w = to->elems.get() + to->size;
      std::uint32_t* wv = to->views.get() + to->size;
      const int* p = PositionAt(parent, pe, from.base, 0);
      int j = 0;
      if (from.views) {
        for (const std::uint32_t* pv = from.views + (p - from.base);; ++p, ++pv) {
          if (j < count && p == PositionAt(parent, pe, from.base, j)) positions_[j++] = w;
          if (Kept(p, keep)) {
            *w++ = *p;
            *wv++ = *pv;
          }
          if (*p == -2) break;
        }
      } else {
        for (;; ++p) {
          if (j < count && p == PositionAt(parent, pe, from.base, j)) positions_[j++] = w;
          if (Kept(p, keep)) {
            *w++ = *p;
            *wv++ = ViewPlace(p, from.base);
          }
          if (*p == -2) break;
        }
      }
      to->size = static_cast<std::size_t>(w - to->elems.get());
      FillEntry(s, counts, positions_.data(), count, f, children, into);
    }
    stack_.Settle(*to);
  }

  // The counts of the first itemsets go back to zero, like inter and intra.
  void EndProjection() { ResetCounts(first_, touchedFirst_); }
  void ChildrenDone() { stack_.Pop(); }

  // The places in the view, in ints, of the positions of entry e of db, the
  // last made by this walker.
  std::vector<long long> ViewPositions(const PROJ_DB& db, int e) const {
    const WalkSource src = Source();
    const PROJ_SEQ& entry = db.ProjSeqs()[e];
    std::vector<long long> out;
    for (int j = 0; j < entry.m_nProjCount; ++j) out.push_back(ViewIndex(PositionAt(db, entry, src.base, j)));
    return out;
  }

  // A mining worker's walker, which starts from levels of `owner`'s stack;
  // its per-item counts have `slots` slots.
  void StartWorker(const FilteredWalker& owner, std::size_t slots, std::size_t distinct) {
    Clear();
    view_ = owner.view_;
    stack_.Share(owner.stack_);
    first_ = CallocArray<ITEM_COUNT>(slots);
    touchedFirst_.Reserve(distinct);
  }
  void Reserve(std::size_t distinct) { touchedFirst_.Reserve(distinct); }
  WalkLevel TopLevel() const { return WalkLevel{nullptr, &stack_.Top()}; }
  void PushShared(const WalkLevel& level) { stack_.PushShared(level.filtered); }
  void PopShared() {
    stack_.Pop();
    stack_.Trim();
  }

  void Clear() {
    stack_.Clear();
    walked_ = 0;
    std::free(first_);
    first_ = nullptr;
    touchedFirst_.Release();
    std::vector<const int*>().swap(positions_);
  }
  ~FilteredWalker() { std::free(first_); }
  FilteredWalker() = default;
  FilteredWalker(const FilteredWalker&) = delete;
  FilteredWalker& operator=(const FilteredWalker&) = delete;

 private:
  // The place in the view, in ints, of a position that an entry holds, or -1
  // for a pointer that is not such a position.
  long long ViewIndex(const int* position) const {
    if (position >= view_.base && position < view_.viewEnd) return position - view_.base;
    long long index = -1;
    stack_.ForEachInUse([&](const Buffer& b) {
      // A position is just after an item: its place follows that item's.
      if (position > b.elems.get() && position < b.elems.get() + b.size) {
        index = (b.views[position - 1 - b.elems.get()] & ~WalkSource::kFollowed) + 1;
      }
    });
    return index;
  }

  // The place of p in the view at start, with whether an item follows it in
  // its itemset.
  static std::uint32_t ViewPlace(const int* p, const int* start) {
    return static_cast<std::uint32_t>(p - start) | (*p >= 0 && p[1] >= 0 ? WalkSource::kFollowed : 0);
  }

  WalkSource SourceOf(const Buffer& b) const {
    if (!b.elems) return view_;
    WalkSource src;
    src.base = b.elems.get();
    src.views = b.views.get();
    src.endOfData = view_.endOfData;
    return src;
  }

  // Whether the int at p goes into the copy: separators, the sequence's last
  // item and the items `keep` accepts.
  template <typename Keep>
  static bool Kept(const int* p, Keep keep) {
    const int v = *p;
    return v < 0 || keep(v) || (p[1] == -1 && p[2] == -2);
  }

  // Entries with several positions shrink less from level to level than
  // single items do, so more levels get their own copy.
  LevelStack<Buffer> stack_{4};
  WalkSource view_;
  std::size_t walked_ = 0;
  ITEM_COUNT* first_ = nullptr;  // counts of the items of each entry's first itemset
  TouchedItems touchedFirst_;
  std::vector<const int*> positions_;  // of the entry being filled, in its copy
};

}  // namespace projwalk
