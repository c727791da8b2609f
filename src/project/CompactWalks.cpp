#include "project/CompactWalks.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace projwalk {

// Whether the children's buffer would drop enough of the parent's suffixes
// to pay for writing and holding it: at least a tenth of their items,
// estimated from the counts (the entries holding each item). Where nearly
// every item has a child (data of few distinct items), the children read
// the parent's buffer instead.
bool CompactWalker::WorthCopying(const ItemScratch& s) {
  std::size_t all = 0;
  for (int l : s.touchedInter) all += static_cast<std::size_t>(s.inter[l].m_nCount);
  std::size_t kept = 0;
  for (int l : s.frequentInter) kept += static_cast<std::size_t>(s.inter[l].m_nCount);
  return kept * 10 <= all * 9;
}

// Fill's walk, writing the children's buffer `to` (kCopy) or not; returns
// the size written.
template <bool kCopy>
std::size_t CompactWalker::Walk(const ItemScratch& s, const PROJ_DB& parent, PROJ_DB* children, const Buffer& from,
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
bool CompactWalker::InRoot(const int* p, const int* rankOf, const int* freqIdx) {
  return *p == -2 || (*p >= 0 && (freqIdx[rankOf[*p]] >= 0 || p[2] == -2));
}

// Writes the root elements of the whole sequences [from, to) of the view at
// start, the first at index k of the buffer (elems, views), the first
// sequence numbered seq; returns how many. entry(idx, seq, at, walkAt) comes
// at each occurrence of an item with record idx that is not its sequence's
// last item: the first of each sequence makes the entry.
template <typename Entry>
std::size_t CompactWalker::WriteRoot(const int* from, const int* to, const int* start, const int* rankOf,
                                     const int* freqIdx, int seq, std::uint32_t* elems, std::uint32_t* views,
                                     std::size_t k, Entry entry) {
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
void CompactWalker::FinishRoot(Buffer& root, const ViewSpan& view) {
  stack_.Settle(root);
  ReleaseViewPages(view);
  endOfData_ = view.end - view.start;
  stack_.Budget(root.Size());
}

// Entry of r for ordinal, matched at the view's int `at`; its suffix starts
// at walkAt of the buffer its walks read.
void CompactWalker::MakeEntry(PROJ_DB& r, int ordinal, std::ptrdiff_t at, std::ptrdiff_t endOfData,
                              std::size_t walkAt) {
  r.m_nLastSeq = ordinal;
  r.m_nNumOfItems += static_cast<std::uint32_t>(endOfData - at);
  r.WalkAts()[r.m_nSupport++] = static_cast<std::uint32_t>(walkAt);
}

bool CompactWalker::Shaped(const int* start, const int* end) {
  for (const int* p = start; p < end; ++p) {
    if (*p >= 0) {
      if (p[1] != -1) return false;  // an itemset of two ints or more
    } else if (*p == -1 && (p == start || p[-1] < 0)) {
      return false;  // an empty itemset
    }
  }
  return true;
}

void CompactWalker::FillFirstLevel(const ItemScratch& s, const ViewSpan& view, PROJ_DB* records, const int* rankOf,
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

void CompactWalker::FillFirstLevel(const ItemScratch& s, const ViewSpan& view, PROJ_DB* records, int frequent,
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

void CompactWalker::Fill(ItemScratch& s, MiningCounts&, const PROJ_DB& parent, PROJ_DB* children) {
  const Buffer& from = stack_.Top();
  Buffer* to = WorthCopying(s) ? stack_.Push(walked_) : stack_.PushReading();
  if (to) {
    to->size = Walk<true>(s, parent, children, from, to);
    stack_.Settle(*to);
  } else {
    Walk<false>(s, parent, children, from, nullptr);
  }
}

std::vector<long long> CompactWalker::ViewPositions(const PROJ_DB& db, int e) const {
  return {static_cast<long long>(stack_.Top().views[db.WalkAts()[e] - 1]) + 1};
}

void CompactWalker::StartWorker(const CompactWalker& owner) {
  Clear();
  endOfData_ = owner.endOfData_;
  stack_.Share(owner.stack_);
}

}  // namespace projwalk
