// The levels of walk buffers that the walkers over copies of the view keep:
// the view they copy, the buffers of one level, the stack of levels with the
// budget that all threads' copies share, and the level a mining worker takes
// over.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"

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

// Drops a file view's pages behind a front-to-back pass that copies what it
// needs of them, a block at a time, so that a large view and its copy are
// never both resident whole. Only blocks wholly inside [from, the pass's
// place) go: the pages around them may be another pass's.
class ViewRelease {
 public:
  ViewRelease(const ViewSpan& view, const int* from)
      : from_(view.fileBacked ? (reinterpret_cast<std::uintptr_t>(from) + kBlock - 1) & ~(kBlock - 1) : 0) {}
  // The pass is done with everything before p.
  void Behind(const int* p) {
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(p) & ~(kBlock - 1);
    if (from_ == 0 || to < from_ + kBlock) return;
    madvise(reinterpret_cast<void*>(from_), to - from_, MADV_DONTNEED);
    from_ = to;
  }

 private:
  static constexpr std::uintptr_t kBlock = std::uintptr_t{1} << 21;  // a multiple of any page size
  std::uintptr_t from_;  // 0: a view that no file backs, kept
};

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
    if (!elems || !views) FailAllocation(n * (sizeof(T) + 4));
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

}  // namespace projwalk
