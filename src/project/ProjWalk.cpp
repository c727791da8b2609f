#include "project/ProjWalk.h"

#include <algorithm>
#include <cstring>

namespace projwalk {

namespace {

#ifndef NDEBUG
// Above this many slots the per-item arrays are left as calloc made them, so
// that pages of items that never occur stay untouched, even in checked builds.
constexpr std::size_t kPoisonedSlotsAtMost = std::size_t{1} << 22;
#endif

constexpr std::uint32_t kFirstPositionsRoom = 16;

}  // namespace

namespace {

// r's position array takes room for `room` ints, at least `want` of them
// (room, up to 2^32 - 1, is never less than want).
void ResizePositions(PROJ_DB& r, std::uint64_t room, std::uint64_t want) {
  void* larger = want > room ? nullptr : std::realloc(r.m_pPositions, sizeof(std::uint32_t) * room);
  if (!larger) FailAllocation(sizeof(std::uint32_t) * static_cast<std::size_t>(want));
  NoteAllocation(sizeof(std::uint32_t) * room);
  r.m_pPositions = static_cast<std::uint32_t*>(larger);
  r.m_nPositionsRoom = static_cast<std::uint32_t>(room);
}

}  // namespace

std::uint32_t TakePositions(PROJ_DB& r, int n) {
  const std::uint64_t want = static_cast<std::uint64_t>(r.m_nPositionsUsed) + static_cast<std::uint64_t>(n);
  if (want > r.m_nPositionsRoom) {
    const std::uint64_t room = std::max<std::uint64_t>(2ull * r.m_nPositionsRoom, kFirstPositionsRoom);
    ResizePositions(r, std::min<std::uint64_t>(std::max(room, want), UINT32_MAX), want);
  }
  const std::uint32_t at = r.m_nPositionsUsed;
  r.m_nPositionsUsed = static_cast<std::uint32_t>(want);
  return at;
}

void ReservePositions(PROJ_DB& r, std::uint64_t n) {
  const std::uint64_t want = static_cast<std::uint64_t>(r.m_nPositionsUsed) + n;
  if (want > r.m_nPositionsRoom) ResizePositions(r, std::min<std::uint64_t>(want, UINT32_MAX), want);
}

namespace {

// Stores the n positions gathered in buf_idx into entry e of r, as offsets
// from base: in place for one, in r's position array for more.
void StoreEntry(const int* const* buf, PROJ_DB& r, PROJ_SEQ& e, int n, const int* base, MiningCounts& counts) {
  e.m_nProjCount = n;
  if (n == 1) {
    e.m_nAt = static_cast<std::uint32_t>(buf[0] - base);
    return;
  }
  e.m_nAt = TakePositions(r, n);
  std::uint32_t* out = r.m_pPositions + e.m_nAt;
  for (int k = 0; k < n; ++k) out[k] = static_cast<std::uint32_t>(buf[k] - base);
  counts.Hold(kIntBytes * n);
}

// Makes the entry of record r for the match at h, in the entry slot that
// comes next; `ordinal` is the sequence or parent-entry number.
PROJ_SEQ& NextEntry(PROJ_DB& r, const int* h, int ordinal, const WalkSource& src) {
  r.m_nLastSeq = ordinal;
  PROJ_SEQ& e = r.ProjSeqs()[r.m_nSupport++];
  r.m_nNumOfItems += src.Remaining(h);
  return e;
}

// Entry of an itemset-extension child r found at h while walking position j
// of a parent entry whose positions are pos[0, count).
// The walks see r's item as v.
void MakeIntraEntry(ItemScratch& s, MiningCounts& counts, PROJ_DB& r, int v, const int* h, const int* const* pos,
                    int count, int j, int ordinal, const WalkSource& src) {
  PROJ_SEQ& e = NextEntry(r, h, ordinal, src);
  const int** buf = s.buf_idx;
  int n = 0;
  buf[n++] = h + 1;
  // At most one further position from each source: the rest of h's itemset,
  // then the rest of the itemset of every later position of the entry.
  auto scan = [&](const int* p) {
    for (; *p != -1; ++p) {
      if (*p == v) {
        if (src.Followed(p)) buf[n++] = p + 1;
        return;
      }
    }
  };
  scan(h + 1);
  for (int k = j + 1; k < count; ++k) scan(pos[k]);
  StoreEntry(buf, r, e, n, src.base, counts);
}

template <bool kFirst>
std::size_t CountEntriesOf(ItemScratch& s, const PROJ_DB& parent, const int* base, ITEM_COUNT* first,
                           TouchedItems* firstTouched) {
  ITEM_COUNT* const intra = s.intra;
  ITEM_COUNT* const inter = s.inter;
  int* touchedIntra = s.touchedIntra.Cursor();
  int* touchedInter = s.touchedInter.Cursor();
  int* touchedFirst = kFirst ? firstTouched->Cursor() : nullptr;
  const PROJ_SEQ* const entries = parent.ProjSeqs();
  std::size_t walked = 0;
  for (int i = 1; i <= parent.m_nSupport; ++i) {
    PrefetchEntry(parent, i - 1 + kPrefetchAhead, base);
    const PROJ_SEQ& pe = entries[i - 1];
    const int* const suffix = PositionAt(parent, pe, base, 0);
    const int* q = VisitItemsetRest(suffix, [&](int l, const int*) {
      CountOnce(intra, touchedIntra, l, i);
      if constexpr (kFirst) CountOnce(first, touchedFirst, l, i);
    });
    q = VisitLaterItemsets(q + 1, [&](int l, const int*, const int*) { CountOnce(inter, touchedInter, l, i); });
    walked += static_cast<std::size_t>(q - suffix) + 1;
    for (int j = 1; j < pe.m_nProjCount; ++j) {
      VisitItemsetRest(PositionAt(parent, pe, base, j),
                       [&](int l, const int*) { CountOnce(intra, touchedIntra, l, i); });
    }
  }
  s.touchedIntra.Commit(touchedIntra);
  s.touchedInter.Commit(touchedInter);
  if constexpr (kFirst) firstTouched->Commit(touchedFirst);
  return walked;
}

}  // namespace

void SuffixGather::Finish(PROJ_DB* records, const int* base, MiningCounts& counts) {
  if (!events_.empty()) {
    for (const Event& ev : events_) ++count_[ev.idx];
    for (int idx : created_) {
      const int extra = count_[idx];
      if (extra == 0) continue;
      PROJ_DB& r = records[idx];
      PROJ_SEQ& e = r.ProjSeqs()[r.m_nSupport - 1];
      const int n = extra + 1;
      const std::uint32_t first = e.m_nAt;
      e.m_nAt = TakePositions(r, n);
      r.m_pPositions[e.m_nAt] = first;
      e.m_nProjCount = n;
      counts.Hold(kIntBytes * n);
      count_[idx] = 1;  // from here on, the next slot to write
    }
    for (const Event& ev : events_) {
      PROJ_DB& r = records[ev.idx];
      const PROJ_SEQ& e = r.ProjSeqs()[r.m_nSupport - 1];
      r.m_pPositions[e.m_nAt + static_cast<std::uint32_t>(count_[ev.idx]++)] =
          static_cast<std::uint32_t>(ev.pos - base);
    }
    for (int idx : created_) count_[idx] = 0;
    events_.clear();
  }
  created_.clear();
}

void ItemScratch::AllocItems(std::size_t n) {
  // The counting records start, and are kept between projections, all zero;
  // each projection resets only the items it touched.
  slots = n;
  inter = CallocArray<ITEM_COUNT>(n);
  intra = CallocArray<ITEM_COUNT>(n);
  inter_freq_idx = CallocArray<int>(n);
  intra_freq_idx = CallocArray<int>(n);
#ifndef NDEBUG
  if (n <= kPoisonedSlotsAtMost) {
    std::fill(inter_freq_idx, inter_freq_idx + n, kPoisoned);
    std::fill(intra_freq_idx, intra_freq_idx + n, kPoisoned);
  }
#endif
}

void ItemScratch::FreeItems() {
  std::free(inter);
  inter = nullptr;
  std::free(intra);
  intra = nullptr;
  std::free(inter_freq_idx);
  inter_freq_idx = nullptr;
  std::free(intra_freq_idx);
  intra_freq_idx = nullptr;
  slots = 0;
}

void ItemScratch::Release() {
  FreeItems();
  std::free(static_cast<void*>(buf_idx));
  buf_idx = nullptr;
  bufRoom = 0;
  touchedInter.Release();
  touchedIntra.Release();
  gather.Release();
  std::vector<const int*>().swap(entryPositions);
  std::vector<int>().swap(frequentInter);
  std::vector<int>().swap(frequentIntra);
}

// An itemset-extension entry takes at most one position more than its parent
// entry has; with itemsets that repeat an item those positions need not be
// distinct, so the longest sequence alone does not bound them.
void ItemScratch::EnsureBufIdxRoom(std::size_t needed) {
  if (needed <= bufRoom) return;
  std::size_t room = bufRoom * 2 > needed ? bufRoom * 2 : needed;
  auto* larger = static_cast<const int**>(std::realloc(static_cast<void*>(buf_idx), sizeof(const int*) * room));
  if (!larger) FailAllocation(sizeof(const int*) * room);
  buf_idx = larger;
  bufRoom = room;
}

const int* const* ItemScratch::PositionsOf(const PROJ_DB& db, const PROJ_SEQ& e, const int* base) {
  const std::size_t n = static_cast<std::size_t>(e.m_nProjCount);
  if (entryPositions.size() < n) entryPositions.resize(std::max(n, 2 * entryPositions.size()));
  for (std::size_t j = 0; j < n; ++j) entryPositions[j] = PositionAt(db, e, base, static_cast<int>(j));
  return entryPositions.data();
}

void ItemScratch::PoisonTouched() {
#ifndef NDEBUG
  for (int l : touchedIntra) intra_freq_idx[l] = kPoisoned;
  for (int l : touchedInter) inter_freq_idx[l] = kPoisoned;
#endif
}

std::size_t CountEntries(ItemScratch& s, const PROJ_DB& parent, const int* base, ITEM_COUNT* first,
                         TouchedItems* touchedFirst) {
  if (first) return CountEntriesOf<true>(s, parent, base, first, touchedFirst);
  return CountEntriesOf<false>(s, parent, base, nullptr, nullptr);
}

const int* FillSuffix(ItemScratch& s, MiningCounts& counts, const int* p, PROJ_DB* records, const int* freqIdx,
                      int ordinal, const WalkSource& src) {
  SuffixGather& gather = s.gather;
  p = VisitLaterItemsets(p, [&](int v, const int* run, const int* h) {
    const int idx = ItemScratch::ChildOf(freqIdx, v);
    if (idx < 0) return;
    PROJ_DB& r = records[idx];
    if (r.m_nLastSeq == ordinal) {
      for (const int* t = run; t <= h; ++t) gather.Copy(idx, t, src.Followed(t));
      return;
    }
    if (h[2] == -2) return;
    r.m_nLastSeq = ordinal;
    PROJ_SEQ& e = r.ProjSeqs()[r.m_nSupport++];
    r.m_nNumOfItems += src.Remaining(h);
    e.m_nProjCount = 1;
    e.m_nAt = static_cast<std::uint32_t>(h + 1 - src.base);
    gather.Created(idx);
  });
  gather.Finish(records, src.base, counts);
  return p;
}

void FillEntry(ItemScratch& s, MiningCounts& counts, const int* const* pos, int count, int f, PROJ_DB* children,
               const WalkSource& src) {
  const int* const intraIdx = s.intra_freq_idx;
  for (int j = 0; j < count; ++j) {
    const int* q = VisitItemsetRest(pos[j], [&](int v, const int* h) {
      const int idx = ItemScratch::ChildOf(intraIdx, v);
      if (idx >= 0 && h[2] != -2 && children[idx].m_nLastSeq < f) {
        MakeIntraEntry(s, counts, children[idx], v, h, pos, count, j, f, src);
      }
    });
    if (j == 0) FillSuffix(s, counts, q + 1, children, s.inter_freq_idx, f, src);
  }
}

void FitPositions(PROJ_DB& r) {
  if (r.m_nPositionsRoom - r.m_nPositionsUsed <= kFirstPositionsRoom) return;
  if (r.m_nPositionsUsed == 0) {
    // Room reserved for entries that all came to nothing (realloc to 0 would
    // free the array and return null).
    std::free(r.m_pPositions);
    r.m_pPositions = nullptr;
    r.m_nPositionsRoom = 0;
    return;
  }
  if (void* fitted = std::realloc(r.m_pPositions, sizeof(std::uint32_t) * r.m_nPositionsUsed)) {
    r.m_pPositions = static_cast<std::uint32_t*>(fitted);
    r.m_nPositionsRoom = r.m_nPositionsUsed;
  }
}

void SelectFrequent(const ITEM_COUNT* counts, const TouchedItems& touched, double threshold, std::vector<int>& out) {
  out.clear();
  for (int l : touched) {
    if (ReachesSupport(counts[l].m_nCount, threshold)) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
}

void ResetCounts(ITEM_COUNT* counts, TouchedItems& touched) {
  for (int l : touched) counts[l] = ITEM_COUNT{0, 0};
  touched.clear();
}

}  // namespace projwalk
