/*
 * Copies the parts of a sequence view that deeper walks can still use into smaller buffers,
 * keeping each copied int's place in the view beside it. BuildRoot starts from the view or a root
 * copy; then, for a projection, Count gathers per-item counts and Fill uses them to drop items
 * while writing the suffixes the children's positions refer to. The top of a stack of levels
 * decides where both read. A used walker needs Clear before BuildRoot, which replaces the count
 * array without freeing it.
 */
#include "project/FilteredWalks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>


namespace projwalk {

// The place in the view, in ints, of a position that an entry holds, or -1
// for a pointer that is not such a position.
long long FilteredWalker::ViewIndex(const int* position) const {
  if (position >= view_.base && position < view_.viewEnd) return position - view_.base;
  long long index = -1;
  stack_.ForEachInUse([&](const Buffer& b) {
    // A position is just after an item: its place follows that item's.
    if (position > b.elems.get() && position < b.elems.get() + b.size) {
      // The int before is used because the one at the position may come from farther on: if the
      // view's 3 5 9 is copied as 3 9, the position after 3 has place 1, while 9 carries place 2.
      index = (b.views[position - 1 - b.elems.get()] & ~WalkSource::kFollowed) + 1;
    }
  });
  return index;
}

// The place of p in the view at start, with whether an item follows it in
// its itemset.
std::uint32_t FilteredWalker::ViewPlace(const int* p, const int* start) {
  return static_cast<std::uint32_t>(p - start) | (*p >= 0 && p[1] >= 0 ? WalkSource::kFollowed : 0);
}

// Whether the int at p goes into the copy: separators, the sequence's last
// item and the items `keep` accepts.
template <typename Keep>
bool FilteredWalker::Kept(const int* p, Keep keep) {
  const int v = *p;
  // The sign test comes first so that keep, which indexes arrays by item, never sees a separator.
  return v < 0 || keep(v) || (p[1] == -1 && p[2] == -2);
}

bool FilteredWalker::Shaped(const int* start, const int* end) {
  int previous = -1;
  for (const int* p = start; p < end; ++p) {
    if (*p < 0) {
      // The next itemset may start with 0 or repeat an earlier item: 2 5 -1 5 -1 passes, 5 2 does
      // not.
      previous = -1;
    } else if (*p <= previous) {
      return false;
    } else {
      previous = *p;
    }
  }
  return true;
}

// Must agree with the test in BuildRoot's copy loop, which writes its ints without checking for
// room.
std::size_t FilteredWalker::RootKept(const int* start, const int* end, const int* freqIdx) {
  auto keep = [freqIdx](int v) { return freqIdx[v] >= 0; };
  std::size_t kept = 0;
  for (const int* p = start; p < end; ++p) kept += Kept(p, keep);
  return kept;
}

WalkSource FilteredWalker::BuildRoot(const ItemScratch& s, const ViewSpan& view, std::size_t kept, const int* rankOf) {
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

void FilteredWalker::Fill(ItemScratch& s, MiningCounts& counts, const PROJ_DB& parent, PROJ_DB* children) {
  // Taken before the push, which can change the top that Source reads.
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
  const long long need = s.leastFrequent;
  const ITEM_COUNT* first = first_;
  const ITEM_COUNT* inter = s.inter;
  // Reads the counts Count left for this parent, so EndProjection must come later. With need 5, an
  // item counted 2 times in first itemsets and 3 times in later ones stays, while 2 and 2 goes.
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
      // Places and flags are carried over from the source, as neighbours in a copy need not be
      // neighbours in the view.
      for (const std::uint32_t* pv = from.views + (p - from.base);; ++p, ++pv) {
        // Noted before the int is tested, so a position whose int is dropped falls on the next int
        // kept.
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

std::vector<long long> FilteredWalker::ViewPositions(const PROJ_DB& db, int e) const {
  // Positions are resolved against the current top, so ask before ChildrenDone pops that level.
  const WalkSource src = Source();
  const PROJ_SEQ& entry = db.ProjSeqs()[e];
  std::vector<long long> out;
  for (int j = 0; j < entry.m_nProjCount; ++j) out.push_back(ViewIndex(PositionAt(db, entry, src.base, j)));
  return out;
}

long long FilteredWalker::FirstViewPosition(const PROJ_DB& db, int e) const {
  const PROJ_SEQ& entry = db.ProjSeqs()[e];
  return entry.m_nProjCount > 0 ? ViewIndex(PositionAt(db, entry, Source().base, 0)) : -1;
}

void FilteredWalker::StartWorker(const FilteredWalker& owner, std::size_t slots, std::size_t distinct) {
  Clear();
  view_ = owner.view_;
  stack_.Share(owner.stack_);
  // The worker gets its own counts, so its counting leaves the owner's untouched.
  first_ = CallocArray<ITEM_COUNT>(slots);
  touchedFirst_.Reserve(distinct);
}

void FilteredWalker::Clear() {
  stack_.Clear();
  walked_ = 0;
  std::free(first_);
  // Null keeps a second Clear or the destructor from freeing the array twice.
  first_ = nullptr;
  touchedFirst_.Release();
  std::vector<const int*>().swap(positions_);
}

}  // namespace projwalk
