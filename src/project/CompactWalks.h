// The walker over compact walk buffers, for data whose every itemset holds
// one item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "project/MiningRun.h"
#include "project/OccurrenceTable.h"
#include "project/ProjWalk.h"
#include "project/ViewRuns.h"
#include "project/WalkLevels.h"

namespace projwalk {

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
// is also one of the shorter pattern, with at least as much support. The root
// keeps the last item of every sequence, so that "the sequence's last item"
// is the item before kEnd; a copy ends a suffix whose last item it drops
// with kEndCut instead. A child's entry is where its suffix starts in the
// buffer its walks read (m_pWalkAt).
class CompactWalker {
 public:
  static constexpr EntryKind kEntries = EntryKind::kWalkAt;
  using Buffer = WalkArrays<std::uint32_t>;

  // How FillFirstLevel decides whether to count by the table.
  void ChooseTable(MiningRun::CountTable choice) { tableChoice_ = choice; }
  bool CountsByTable() const { return table_ != nullptr; }

  // Whether the data has that shape.
  static bool Shaped(const int* start, const int* end);

  // Builds the root buffer (the items with a record, and each last item, as
  // their ranks in rankOf) and makes the records' entries as it goes, as the
  // first level's filling pass. The child indexes of s are by rank. `bound`
  // is at least the items and sequences of the view: the room that the
  // buffer may need, of which only what is written takes memory.
  void FillFirstLevel(const ItemScratch& s, const ViewSpan& view, PROJ_DB* records, const int* rankOf,
                      std::size_t bound);

  // The same, on the threads of `runs`, the view's runs as counted: each run
  // writes its part of the root buffer and of every record's entries, at the
  // places that the runs before it take, which a first pass over the runs
  // gives (the root elements of each; its entries of a record are the
  // sequences its count has for the item in notLast).
  void FillFirstLevel(const ItemScratch& s, const ViewSpan& view, PROJ_DB* records, int frequent,
                      const int* rankOf, std::size_t bound, ViewRuns& runs);

  // Also notes how many elements the walks read, which bounds the buffer
  // that Fill would write.
  void Count(ItemScratch& s, const PROJ_DB& parent) {
    if (table_) {
      const Candidates* c = depth_ > 0 && !candidates_[depth_ - 1].all ? &candidates_[depth_ - 1] : nullptr;
      lanes_.Count(*table_, s, parent, c ? c->columns.data() : nullptr, c ? c->columns.size() : 0);
      return;
    }
    const std::uint32_t* items = stack_.Top().elems.get();
    const std::uint32_t* const walkAt = parent.WalkAts();
    ITEM_COUNT* const inter = s.inter;
    int* touched = s.touchedInter.Cursor();
    std::size_t walked = 0;
    for (int i = 1; i <= parent.m_nSupport; ++i) {
      if (i + kPrefetchAhead <= parent.m_nSupport) __builtin_prefetch(items + walkAt[i - 1 + kPrefetchAhead]);
      const std::uint32_t* suffix = items + walkAt[i - 1];
      const std::uint32_t* k = VisitCompactSuffix(
          suffix, kEndCut, [&](std::uint32_t v, const std::uint32_t*) { CountOnce(inter, touched, static_cast<int>(v), i); });
      walked += static_cast<std::size_t>(k - suffix) + 1;
    }
    s.touchedInter.Commit(touched);
    walked_ = walked;
  }

  // Makes the children's entries and, on the way, the buffer they walk (when
  // the level has one): the parent's suffixes less the items without a child.
  // Kept out of the projection's body: inlined there, its loop was compiled
  // about 2 % slower.
  [[gnu::noinline]] void Fill(ItemScratch& s, MiningCounts&, const PROJ_DB& parent, PROJ_DB* children);

  void EndProjection() {}
  // The level of a projection whose children are all done.
  void ChildrenDone() {
    stack_.Pop();
    PopCandidates();
  }

  // Where in the view entry e of db has its position, db being the last
  // made by this walker.
  std::vector<long long> ViewPositions(const PROJ_DB& db, int e) const;
  long long FirstViewPosition(const PROJ_DB& db, int e) const { return ViewPositions(db, e).front(); }

  // A mining worker's walker, which starts from levels of `owner`'s stack.
  void StartWorker(const CompactWalker& owner);
  WalkLevel TopLevel() const { return WalkLevel{&stack_.Top(), nullptr}; }
  void PushShared(const WalkLevel& level) {
    stack_.PushShared(level.compact);
    if (table_) PushCandidates(true);
  }
  // Ends a shared level, and gives the room of the buffers that no level
  // uses back to the budget that all threads share.
  void PopShared() {
    stack_.Pop();
    PopCandidates();
    stack_.Trim();
  }

  void Clear() {
    stack_.Clear();
    walked_ = 0;
    table_.reset();
    depth_ = 0;
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
  // Ends a suffix of a children's buffer whose sequence's last item was not
  // copied (it has no child): the element before is not that last item.
  static constexpr std::uint32_t kEndCut = 0xFFFFFFFEu;

  static bool WorthCopying(const ItemScratch& s);
  template <bool kCopy>
  std::size_t Walk(const ItemScratch& s, const PROJ_DB& parent, PROJ_DB* children, const Buffer& from,
                   Buffer* to) const;
  static bool InRoot(const int* p, const int* rankOf, const int* freqIdx);
  template <typename Entry>
  static std::size_t WriteRoot(const int* from, const int* to, const int* start, const int* rankOf,
                               const int* freqIdx, int seq, std::uint32_t* elems, std::uint32_t* views, std::size_t k,
                               ViewRelease& release, Entry entry);
  // The table's passes run on the team's threads, if any.
  void FinishRoot(Buffer& root, const ViewSpan& view, const ItemScratch& s, PROJ_DB* records,
                  ThreadTeam* team = nullptr);
  void BuildTable(const Buffer& root, const ItemScratch& s, PROJ_DB* records, ThreadTeam* team);
  static bool TableWorthIt(std::size_t rootSize, std::size_t sequences, std::size_t columns);
  void FillByTable(ItemScratch& s, const PROJ_DB& parent, PROJ_DB* children);
  static void MakeEntry(PROJ_DB& r, int ordinal, std::ptrdiff_t at, std::ptrdiff_t endOfData, std::size_t walkAt);

  LevelStack<Buffer> stack_{2};
  std::ptrdiff_t endOfData_ = 0;  // of the view, in ints
  std::size_t walked_ = 0;        // elements the last Count read
  // Where the run counts by the table: every level reads the root buffer.
  std::shared_ptr<const OccurrenceTable> table_;
  MiningRun::CountTable tableChoice_ = MiningRun::CountTable::kChosen;
  LaneCounts lanes_;
  // The columns that a level's projections may count: the items of the
  // level's records (the frequent sequence extensions of their parent),
  // since an extension of a longer pattern is one of the shorter pattern.
  // `all` at a level made elsewhere, whose candidates are not known here.
  struct Candidates {
    bool all = true;
    std::vector<std::uint32_t> columns;
  };
  Candidates& PushCandidates(bool all) {
    if (depth_ == candidates_.size()) candidates_.emplace_back();
    Candidates& c = candidates_[depth_++];
    c.all = all;
    c.columns.clear();
    return c;
  }
  void PopCandidates() {
    if (depth_ > 0) --depth_;
  }
  std::vector<Candidates> candidates_;  // the first depth_ in use, the rest kept for reuse
  std::size_t depth_ = 0;
  struct ChildFill {
    std::uint32_t column = 0;
    std::uint32_t* walkAt = nullptr;
    int support = 0;
    std::uint32_t signature = 0;
    int lastSeq = -1;
  };
  std::vector<ChildFill> childScratch_;  // FillByTable's, one per child
  std::vector<std::int32_t> childOfColumn_;  // -1 but during FillByTable's walks
  std::size_t rootSize_ = 0;
  std::size_t sequences_ = 0;
};

}  // namespace projwalk
