// The walker over filtered copies of the view, for data where no itemset
// repeats an item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "project/ProjWalk.h"
#include "project/WalkLevels.h"

namespace projwalk {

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
  static bool Shaped(const int* start, const int* end);

  // Ints of the view that a root copy keeps: the items with a record in
  // freqIdx (by item number), separators and each sequence's last item.
  static std::size_t RootKept(const int* start, const int* end, const int* freqIdx);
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
  WalkSource BuildRoot(const ItemScratch& s, const ViewSpan& view, std::size_t kept, const int* rankOf);

  WalkSource Source() const { return SourceOf(stack_.Top()); }
  std::size_t RootSize() const { return stack_.Root().size; }

  // Also notes how many ints the children's copies could take.
  void Count(ItemScratch& s, const PROJ_DB& parent) {
    walked_ = CountEntries(s, parent, Source().base, first_, &touchedFirst_);
  }

  // Makes the children's entries, first copying each parent entry's suffix
  // when the level has a buffer.
  void Fill(ItemScratch& s, MiningCounts& counts, const PROJ_DB& parent, PROJ_DB* children);

  // The counts of the first itemsets go back to zero, like inter and intra.
  void EndProjection() { ResetCounts(first_, touchedFirst_); }
  void ChildrenDone() { stack_.Pop(); }

  // The places in the view, in ints, of the positions of entry e of db, the
  // last made by this walker.
  std::vector<long long> ViewPositions(const PROJ_DB& db, int e) const;
  long long FirstViewPosition(const PROJ_DB& db, int e) const;

  // A mining worker's walker, which starts from levels of `owner`'s stack;
  // its per-item counts have `slots` slots.
  void StartWorker(const FilteredWalker& owner, std::size_t slots, std::size_t distinct);
  void Reserve(std::size_t distinct) { touchedFirst_.Reserve(distinct); }
  WalkLevel TopLevel() const { return WalkLevel{nullptr, &stack_.Top()}; }
  void PushShared(const WalkLevel& level) { stack_.PushShared(level.filtered); }
  void PopShared() {
    stack_.Pop();
    stack_.Trim();
  }

  void Clear();
  ~FilteredWalker() { std::free(first_); }
  FilteredWalker() = default;
  FilteredWalker(const FilteredWalker&) = delete;
  FilteredWalker& operator=(const FilteredWalker&) = delete;

 private:
  long long ViewIndex(const int* position) const;
  static std::uint32_t ViewPlace(const int* p, const int* start);

  WalkSource SourceOf(const Buffer& b) const {
    if (!b.elems) return view_;
    WalkSource src;
    src.base = b.elems.get();
    src.views = b.views.get();
    src.endOfData = view_.endOfData;
    return src;
  }

  template <typename Keep>
  static bool Kept(const int* p, Keep keep);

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
