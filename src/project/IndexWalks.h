// Walks for data whose itemsets hold several items: a projection counts and
// fills its children from an index of the itemsets in which each frequent
// item occurs in each sequence, instead of reading every entry's suffix and
// the rest of the itemset of each of its positions. Its cost follows the
// candidate items and their occurrences, not the length of the suffixes.
// Exactly the entries, positions and figures of the walks over the view come
// out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "base/Threads.h"
#include "project/ProjWalk.h"
#include "project/WalkLevels.h"

namespace projwalk {

// Used when no itemset holds an item twice (checked as strictly ascending, so
// an item occurs at most once an itemset, a walk never meets a run, and the
// items after a position are exactly those of its itemset above the item
// before it). The index is built once from the view, over the items frequent
// at the first level (no other item can extend any pattern), seen by their
// ranks among the data's items; the view is not read again.
//
// For each sequence and frequent item: a bitmap of the itemsets (numbered
// from 0 in the sequence) that hold the item, another of those where another
// item follows it, the number of the last of them plus 1 (0 for none), and,
// for each occurrence in order, the ints from it to the end of data (the
// signature's share) and whether it is the sequence's last item. An entry is
// then its sequence and the bitmap of its positions' itemsets:
// - l extends the pattern's last itemset in the entry when l stands above the
//   pattern's last item and shares an itemset with one of the positions;
// - l follows in a later itemset when its last itemset comes after the first
//   position's.
//
// What a projection counts is narrowed level by level, as the filtered copies
// narrow what they keep: an item counted below a projection for one of its
// entries lies in that entry's suffix from its first position, so an item
// held there by fewer of the projection's entries than the threshold can
// extend nothing below it. Each level of candidates is the parent level's
// less those.
class IndexedWalker {
 public:
  static constexpr EntryKind kEntries = EntryKind::kIndexed;

  // Whether the index of data of `sequences` sequences between start and end,
  // with `frequent` frequent items, stays small beside the data.
  static bool Fits(std::size_t sequences, std::size_t frequent, const int* start, const int* end) {
    std::size_t words = 0;  // of the bitmaps of one item
    std::size_t itemsets = 0;
    for (const int* p = start; p < end; ++p) {
      if (*p == -1) {
        ++itemsets;
      } else if (*p == -2) {
        if (itemsets > 64 * kMaxWords) return false;
        words += (itemsets + 63) / 64;
        itemsets = 0;
      }
    }
    const std::size_t ints = static_cast<std::size_t>(end - start);
    const std::size_t cells = sequences * frequent;
    const std::size_t bitmapWords = words * frequent;
    return frequent > 0 && cells <= (std::size_t{1} << 22) && bitmapWords <= (std::size_t{1} << 22) &&
           cells + 2 * bitmapWords <= 4 * ints + (std::size_t{1} << 20);
  }

  // A part of the index's passes takes at least this many ints of the view:
  // shorter parts cost more in waking threads than they save.
  static constexpr std::size_t kIntsPerPart = std::size_t{1} << 14;

  // Starts the walks: indexes the view's items that have a record in s (by
  // rank), as their ranks in rankOf; rankItems holds the item of each rank.
  // The passes over the view run in `parts` runs of whole sequences on the
  // team's threads (on this thread alone without a team); each run writes
  // only its own sequences' share of the index.
  void Build(const ItemScratch& s, const ViewSpan& view, const int* rankOf, const std::vector<int>& rankItems,
             ThreadTeam* team, std::size_t parts);

  // An entry of a projection made by these walks is its sequence and the
  // bitmap of the itemsets of its positions, in its record's position array
  // from m_nAt (the sequence, then each 64-bit word as two halves, low
  // first); m_nProjCount is the number of positions, as ever. A position is
  // just after the pattern's last item in its itemset, so the bitmap says
  // where every position is; the byte accounting counts the positions, as
  // for any entry, whatever holds them.
  //
  // Fills the first level's records: in each sequence, the entry of the
  // item's record (when its first occurrence is not the sequence's last
  // item) has positions after its first occurrence and after every later one
  // followed by another item of its itemset. Record by record on the team's
  // threads; this thread first gives each record the room its entries may
  // take, so that the team's threads allocate nothing.
  void FillFirstLevel(MiningCounts& counts, PROJ_DB* records, const int* freqIdx, ThreadTeam* team);

  // Counting pass over the entries of parent: for each candidate, the
  // entries in which it extends the last itemset (and how many of them do so
  // in the first position's itemset) and those in which it follows in a
  // later itemset. The counts are the numbers of those entries. Candidate by
  // candidate, so that the index is read along its rows and the hits are
  // written in order, without a branch on what the data holds.
  void Count(ItemScratch& sc, const PROJ_DB& parent);

  // Makes the children's entries, child by child, from the index and the
  // entries that Count read; then the level of candidates of the children's
  // projections.
  void Fill(ItemScratch& sc, MiningCounts& counts, const PROJ_DB&, PROJ_DB* children);

  // The places in the view, in ints, of the positions of entry e of db.
  std::vector<long long> ViewPositions(const PROJ_DB& db, int e) const {
    const Index& ix = *index_;
    const std::uint32_t* rec = db.m_pPositions + db.ProjSeqs()[e].m_nAt;
    const std::size_t s = rec[0];
    const std::size_t r = static_cast<std::size_t>(ix.rankOf[static_cast<std::size_t>(WalkItem(db.m_nLastItem))]);
    const std::size_t cell = ix.Cell(s, r);
    const std::uint64_t* b = ix.Bits(s, r);
    std::vector<long long> out;
    for (std::size_t k = 0; k < 64 * ix.Words(s); ++k) {
      if (Word(rec, k / 64) >> (k % 64) & 1) {
        const std::uint32_t remaining = ix.places[ix.begin[cell] + Below(b, k)] & ~kLastItem;
        out.push_back(static_cast<long long>(ix.endOfData) - remaining + 1);
      }
    }
    return out;
  }
  // The first of them, or -1 when there is none (for a work estimate).
  long long FirstViewPosition(const PROJ_DB& db, int e) const {
    const Index& ix = *index_;
    const std::uint32_t* rec = db.m_pPositions + db.ProjSeqs()[e].m_nAt;
    const std::size_t s = rec[0];
    for (std::size_t w = 0; w < ix.Words(s); ++w) {
      const std::uint64_t bits = Word(rec, w);
      if (!bits) continue;
      const std::size_t k = 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits));
      const std::size_t r = static_cast<std::size_t>(ix.rankOf[static_cast<std::size_t>(WalkItem(db.m_nLastItem))]);
      const std::uint32_t remaining = ix.places[ix.begin[ix.Cell(s, r)] + Below(ix.Bits(s, r), k)] & ~kLastItem;
      return static_cast<long long>(ix.endOfData) - remaining + 1;
    }
    return -1;
  }

  void EndProjection() { ResetCounts(first_, touchedFirst_); }
  // The level of a projection whose children are all done.
  void ChildrenDone() { PopLevel(); }

  using Level = std::vector<int>;
  WalkLevel TopLevel() const {
    WalkLevel level;
    level.indexed = top_.empty() ? nullptr : top_.back();
    return level;
  }
  // A level of another thread's walker, which outlives this one's use of it.
  void PushShared(const WalkLevel& level) {
    top_.push_back(level.indexed);
    owned_.push_back(false);
  }
  void PopShared() { PopLevel(); }

  // A mining worker's walker, which reads `owner`'s index; its per-item
  // counts have `slots` slots.
  void StartWorker(const IndexedWalker& owner, std::size_t slots, std::size_t distinct) {
    Clear();
    index_ = owner.index_;
    first_ = CallocArray<ITEM_COUNT>(slots);
    touchedFirst_.Reserve(distinct);
  }
  void Reserve(std::size_t distinct) { touchedFirst_.Reserve(distinct); }

  void Clear() {
    index_.reset();
    std::vector<std::uint64_t>().swap(firstLevelInts_);
    std::vector<Entry>().swap(entries_);
    std::vector<std::uint64_t>().swap(mine_);
    std::vector<SeqAfter>().swap(seqs_);
    hits_.Release();
    std::vector<std::uint32_t>().swap(interHits_);
    std::vector<std::uint32_t>().swap(intraHits_);
    std::vector<std::uint32_t>().swap(firstHits_);
    std::vector<int>().swap(candIndex_);
    levels_.clear();
    top_.clear();
    owned_.clear();
    std::free(first_);
    first_ = nullptr;
    touchedFirst_.Release();
  }
  ~IndexedWalker() { std::free(first_); }
  IndexedWalker() = default;
  IndexedWalker(const IndexedWalker&) = delete;
  IndexedWalker& operator=(const IndexedWalker&) = delete;

 private:
  // A zeroed array: of a large one, only the pages written become resident,
  // each zeroed by the thread that writes it first.
  template <typename T>
  class ZeroedArray {
   public:
    ZeroedArray() = default;
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ~ZeroedArray() { std::free(data_); }
    void Assign(std::size_t n) {
      std::free(data_);
      data_ = CallocArray<T>(n);
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

   private:
    T* data_ = nullptr;
  };

  // Read only once built, and shared by the mining workers.
  struct Index {
    std::vector<int> rankItems;           // the data's item of each of the walks' items
    std::ptrdiff_t endOfData = 0;         // of the view, in ints
    std::vector<int> items;               // the walks' item of each rank
    std::vector<int> rankOf;              // by the walks' item, -1 for the others
    std::size_t frequent = 0;             // ranks
    // Of each sequence's bitmap in a rank's row, and the row's end.
    std::vector<std::uint32_t> wordStart;
    // Rank by rank, so that a projection's walk over its entries for one
    // item reads forward: its entries come in the order of their sequences.
    ZeroedArray<std::uint64_t> bits;      // row by row
    ZeroedArray<std::uint64_t> follow;    // the same, where an item follows it
    ZeroedArray<std::uint32_t> lastSet;   // by cell
    ZeroedArray<std::uint32_t> begin;     // of each cell's places, and the end
    // Of each occurrence, in the order of its cell's bitmap: the ints from it
    // to the end of data, and kLastItem when it is its sequence's last item.
    ZeroedArray<std::uint32_t> places;

    std::size_t Sequences() const { return wordStart.size() - 1; }
    std::size_t Words(std::size_t seq) const { return wordStart[seq + 1] - wordStart[seq]; }
    std::size_t RankWords() const { return wordStart.back(); }
    // Of sequence seq and rank r.
    std::size_t Cell(std::size_t seq, std::size_t r) const { return r * Sequences() + seq; }
    std::uint64_t* Bits(std::size_t seq, std::size_t r) { return bits.data() + r * RankWords() + wordStart[seq]; }
    const std::uint64_t* Bits(std::size_t seq, std::size_t r) const {
      return bits.data() + r * RankWords() + wordStart[seq];
    }
  };

  struct Entry {
    std::uint32_t seq;
    std::uint32_t set0;    // the first position's itemset
    std::uint32_t mineAt;  // of its bitmap in mine_
    std::uint32_t words;
    std::uint32_t wordAt;  // of its sequence's bitmap in a rank's row
  };

  // Bitmaps of up to this many words (itemsets in one sequence) are read
  // into scratch on the stack; Fits refuses longer sequences.
  static constexpr std::size_t kMaxWords = 64;
  static constexpr std::uint32_t kLastItem = 0x80000000u;  // above any count of ints in the view
  // Entries a candidate's count reads between checks of whether it can
  // still reach the least count read.
  static constexpr std::size_t kCountBlock = 64;

  // Word k of the bitmap of the entry whose record starts at rec.
  static std::uint64_t Word(const std::uint32_t* rec, std::size_t k) {
    return static_cast<std::uint64_t>(rec[1 + 2 * k]) | static_cast<std::uint64_t>(rec[2 + 2 * k]) << 32;
  }
  static std::uint32_t FirstBit(const std::uint64_t* b, std::size_t words) {
    for (std::size_t k = 0; k < words; ++k) {
      if (b[k]) return static_cast<std::uint32_t>(64 * k) + static_cast<std::uint32_t>(__builtin_ctzll(b[k]));
    }
    return 0;
  }
  // Set bits of b below bit k.
  static std::size_t Below(const std::uint64_t* b, std::size_t k) {
    std::size_t n = 0;
    for (std::size_t w = 0; w < k / 64; ++w) n += static_cast<std::size_t>(PopCount(b[w]));
    if (k % 64) n += static_cast<std::size_t>(PopCount(b[k / 64] & ((std::uint64_t{1} << (k % 64)) - 1)));
    return n;
  }
  // A popcount instruction in the walks' popcount clones (IndexWalks.cpp).
  static int PopCount(std::uint64_t x) { return __builtin_popcountll(x); }

  // Entry of r for ordinal, in sequence s for rank item: `pick`
  // holds the itemsets that may give it a position (none: no entry), the
  // first, `first`, always; the others when the item is followed there.
  void MakeEntry(MiningCounts& counts, PROJ_DB& r, int ordinal, std::size_t s, std::size_t item, std::uint64_t* pick,
                 std::size_t words, std::uint32_t first);
  // An item's rows of the index: its bitmaps, from the first sequence's
  // word, and its cells' first places, by sequence.
  struct RankRows {
    const std::uint64_t* bits;
    const std::uint64_t* follow;
    const std::uint32_t* begin;
  };
  RankRows RowsOf(std::size_t r) const {
    const Index& ix = *index_;
    const std::size_t at = r * ix.RankWords();
    return RankRows{ix.bits.data() + at, ix.follow.data() + at, ix.begin.data() + ix.Cell(0, r)};
  }
  void MakeEntryOneWord(MiningCounts& counts, PROJ_DB& r, int ordinal, std::uint32_t s, const RankRows& rows,
                        std::uint32_t wordAt, std::uint64_t pick);
  void ReserveFor(PROJ_DB& child, std::span<const std::uint32_t> hits) const;
  // Count's and Fill's work, inlined into each of their clones.
  friend struct IndexWalkClones;
  [[gnu::always_inline]] void CountLoops(ItemScratch& sc, const PROJ_DB& parent);
  [[gnu::always_inline]] void FillLoops(ItemScratch& sc, MiningCounts& counts, PROJ_DB* children);

  // The walks' item of the data's item `item`.
  int WalkItem(int item) const {
    const std::vector<int>& ranks = index_->rankItems;
    return static_cast<int>(std::lower_bound(ranks.begin(), ranks.end(), item) - ranks.begin());
  }

  void PopLevel() {
    if (top_.empty()) return;
    if (owned_.back()) levels_.pop_back();
    owned_.pop_back();
    top_.pop_back();
  }

  std::vector<int>& PushLevel() {
    std::vector<int>& level = levels_.emplace_back();
    top_.push_back(&level);
    owned_.push_back(true);
    return level;
  }

  std::shared_ptr<const Index> index_;
  // From Build to FillFirstLevel: by rank, the most position ints that its
  // first-level entries take.
  std::vector<std::uint64_t> firstLevelInts_;
  // Of the parent entries of the projection being made.
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> mine_;  // their bitmaps, entry by entry
  // Of each entry, its sequence and the itemset after its first position's,
  // apart: the loops over the candidates below the pattern's last item read
  // only these.
  struct SeqAfter {
    std::uint32_t seq;
    std::uint32_t after;
  };
  std::vector<SeqAfter> seqs_;
  bool oneWord_ = false;  // every entry of the last Count's has one word
  // The entries (from 0) in which each candidate follows in a later itemset,
  // candidate by candidate, then those in which it extends the last itemset;
  // and by candidate, how many of each, and in the first position's itemset.
  // Room for every candidate's hits in every entry, left as the allocator
  // gives it (not zeroed): of a large block only the pages that hits are
  // written to become resident, a few per candidate.
  struct HitRoom {
    std::uint32_t* data = nullptr;
    std::size_t room = 0;
    void Room(std::size_t n) {
      if (n <= room) return;
      Release();
      data = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * n));
      if (!data) FailAllocation(sizeof(std::uint32_t) * n);
      NoteAllocation(sizeof(std::uint32_t) * n);
      room = n;
    }
    void Release() {
      std::free(data);
      data = nullptr;
      room = 0;
    }
    ~HitRoom() { std::free(data); }
  };
  HitRoom hits_;
  std::vector<std::uint32_t> interHits_;
  std::vector<std::uint32_t> intraHits_;
  std::vector<std::uint32_t> firstHits_;
  std::vector<int> candIndex_;  // by rank, in the last Count's candidates
  std::deque<Level> levels_;  // this thread's own levels, in place as more come
  std::vector<const Level*> top_;
  std::vector<bool> owned_;
  ITEM_COUNT* first_ = nullptr;  // counts of the candidates in each entry's first itemset
  TouchedItems touchedFirst_;
};

}  // namespace projwalk
