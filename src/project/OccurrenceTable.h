// A per-sequence table of the last occurrence of each frequent item in the
// compact root buffer, which lets the compact walker count a projection in
// time that follows its entries and the frequent items rather than the
// lengths of their suffixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "project/ProjRecords.h"
#include "project/ProjWalk.h"

class ThreadTeam;

namespace projwalk {

// Entries ahead whose rows the table's loops fetch: a row costs a few
// nanoseconds to use, and the rows of large data come from memory.
inline constexpr int kTableAhead = 24;

// Sixteen byte lanes, compared and summed a block at a time.
typedef std::uint8_t ByteLanes __attribute__((vector_size(16)));

// Row s holds, for each column (a frequent item of the first level), one
// more than the index, relative to the start of sequence s in the root
// buffer, of the item's last occurrence there; 0 where it does not occur.
// An entry whose suffix starts at index rel of its sequence then holds the
// item iff the row's byte exceeds rel. Built only where every sequence has
// fewer than 255 elements in the root, so that the bytes hold every index.
class OccurrenceTable {
 public:
  static constexpr std::size_t kMaxElements = 254;
  static constexpr std::uint32_t kNoColumn = 0xFFFFFFFFu;

  // From the root buffer `items` (ranks, each sequence ended by `end`; their
  // places in the view in `views`), of
  // `size` elements; colOfRank[rank] is the rank's column (kNoColumn: none)
  // among `columns`. Null when a sequence is too long for the bytes. Its
  // passes go over parts of the sequences on the team's threads, if any
  // (the first level's): the table comes out the same.
  static std::unique_ptr<OccurrenceTable> Build(const std::uint32_t* items, const std::uint32_t* views,
                                                std::size_t size, std::uint32_t end,
                                                std::vector<std::uint32_t> colOfRank, std::size_t columns,
                                                ThreadTeam* team = nullptr);

  std::size_t Blocks() const { return blocks_; }
  std::size_t Columns() const { return columns_; }
  std::uint32_t ColumnOf(std::uint32_t rank) const { return colOfRank_[rank]; }
  std::uint32_t RankOf(std::size_t column) const { return rankOfCol_[column]; }
  // Entries are packed: their sequence above 8 bits, the index of their
  // suffix's start within it below, so that counting reads only the row.
  static std::uint32_t Pack(std::uint32_t seq, std::uint32_t rel) { return seq << 8 | rel; }
  static std::uint32_t SequenceOf(std::uint32_t entry) { return entry >> 8; }
  static std::uint32_t IndexOf(std::uint32_t entry) { return entry & 0xFFu; }
  // The root index of a packed entry's suffix start.
  std::uint32_t RootIndex(std::uint32_t entry) const { return begin_[SequenceOf(entry)] + IndexOf(entry); }
  std::uint32_t Begin(std::uint32_t seq) const { return begin_[seq]; }
  // The occurrences of the columns, and the pairs of a sequence and a
  // column that it holds: their ratio is how many occurrences a look-up
  // steps over on average.
  std::size_t Occurrences() const { return occurrences_; }
  std::size_t Pairs() const { return pairs_; }
  // The table's arrays, for loops that keep them in registers.
  struct Reader {
    const std::uint8_t* rows;
    std::size_t stride;  // of a row's half
    const std::uint32_t* positionsAt;
    const std::uint8_t* positions;
    const std::uint32_t* views;
    const std::uint32_t* begin;
    const std::uint32_t* columnOf;  // by rank
    const std::uint8_t* Row(std::uint32_t seq) const { return rows + static_cast<std::size_t>(seq) * 2 * stride; }
    std::uint32_t Length(std::uint32_t seq) const { return begin[seq + 1] - begin[seq] - 1; }
    void PrefetchFill(std::uint32_t seq) const {
      const char* row = reinterpret_cast<const char*>(Row(seq));
      for (std::size_t b = 0; b < 2 * stride; b += 64) __builtin_prefetch(row + b);
      __builtin_prefetch(positions + positionsAt[seq]);
      __builtin_prefetch(views + positionsAt[seq]);
    }
  };
  Reader Read() const {
    return Reader{RowBytes(0), stride_, positionsAt_.data(), positions_.get(), views_.get(), begin_.data(),
                  colOfRank_.data()};
  }
  // Turns the root indexes of the entries of records[0, n) into packed
  // entries (once, just after Build), a record at a time on the team's
  // threads, if any.
  void PackEntries(PROJ_DB* records, int n, ThreadTeam* team = nullptr) const;
  const ByteLanes* Row(std::uint32_t seq) const { return rows_.get() + static_cast<std::size_t>(seq) * 2 * blocks_; }
  const std::uint8_t* RowBytes(std::uint32_t seq) const { return reinterpret_cast<const std::uint8_t*>(Row(seq)); }

 private:
  std::size_t columns_ = 0;
  std::size_t blocks_ = 0;
  std::size_t pairs_ = 0;
  std::size_t stride_ = 0;  // of a row's half, in bytes
  std::unique_ptr<ByteLanes[]> rows_;
  // Per sequence, the indexes of each column's occurrences, ascending, one
  // column after the other (from positionsAt_); where each column's start
  // among them is the second half of the sequence's row.
  std::size_t occurrences_ = 0;
  std::unique_ptr<std::uint8_t[]> positions_;
  std::unique_ptr<std::uint32_t[]> views_;  // the place in the view of each
  std::vector<std::uint32_t> positionsAt_;
  std::vector<std::uint32_t> begin_;
  std::vector<std::uint32_t> colOfRank_;
  std::vector<std::uint32_t> rankOfCol_;
};

// One thread's counters for the table's counting: byte lanes that take up to
// 255 entries, then go into the full counts.
class LaneCounts {
 public:
  void Size(std::size_t blocks) {
    lanes_.assign(blocks, ByteLanes{});
    totals_.assign(blocks * 16, 0);
  }
  // Counts, into s.inter and s.touchedInter (by rank, ascending), the items
  // of the columns[0, nc) (null: every column) in each entry's suffix of
  // parent, whose entries are packed.
  void Count(const OccurrenceTable& table, ItemScratch& s, const PROJ_DB& parent, const std::uint32_t* columns,
             std::size_t nc);

 private:
  void Flush(std::size_t lo, std::size_t hi);

  std::vector<ByteLanes> lanes_;
  std::vector<std::uint32_t> totals_;
};

}  // namespace projwalk
