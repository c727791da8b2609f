#include "project/OccurrenceTable.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/Allocation.h"

namespace projwalk {

std::unique_ptr<OccurrenceTable> OccurrenceTable::Build(const std::uint32_t* items, const std::uint32_t* views,
                                                        std::size_t size,
                                                        std::uint32_t endMark, std::vector<std::uint32_t> colOfRank,
                                                        std::size_t columns) {
  std::size_t sequences = 0;
  std::size_t longest = 0;
  for (std::size_t k = 0, begin = 0; k < size; ++k) {
    if (items[k] != endMark) continue;
    ++sequences;
    if (k - begin > longest) longest = k - begin;
    begin = k + 1;
  }
  if (longest > kMaxElements || sequences >= (1u << 24) || size >= 0xFFFFFFFFu) return nullptr;
  auto t = std::make_unique<OccurrenceTable>();
  t->columns_ = columns;
  t->blocks_ = (columns + 15) / 16;
  t->stride_ = t->blocks_ * 16;
  const std::size_t lanes = sequences * 2 * t->blocks_;
  t->rows_.reset(new (std::nothrow) ByteLanes[lanes]());
  if (!t->rows_ && lanes > 0) FailAllocation(lanes * sizeof(ByteLanes));
  t->begin_.resize(sequences + 1);
  t->begin_[sequences] = static_cast<std::uint32_t>(size);
  t->rankOfCol_.assign(columns, 0);
  for (std::size_t r = 0; r < colOfRank.size(); ++r) {
    if (colOfRank[r] != kNoColumn) t->rankOfCol_[colOfRank[r]] = static_cast<std::uint32_t>(r);
  }
  std::uint32_t seq = 0;
  std::size_t begin = 0;
  std::uint8_t* row = reinterpret_cast<std::uint8_t*>(t->rows_.get());
  t->begin_[0] = 0;
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint32_t v = items[k];
    if (v == endMark) {
      ++seq;
      begin = k + 1;
      row += 2 * t->stride_;
      if (seq < sequences) t->begin_[seq] = static_cast<std::uint32_t>(begin);
      continue;
    }
    const std::uint32_t col = colOfRank[v];
    if (col != kNoColumn) row[col] = static_cast<std::uint8_t>(k - begin + 1);
  }
  // The occurrence lists, by a counting sort of each sequence's elements.
  t->positionsAt_.resize(sequences);
  std::vector<std::uint32_t> placed(columns, 0);
  std::size_t k = 0;
  std::size_t pairs = 0;
  for (std::size_t q = 0; q < sequences; ++q) {
    const std::size_t begin = k;
    std::size_t end = k;
    while (items[end] != endMark) ++end;
    std::uint8_t* firsts = reinterpret_cast<std::uint8_t*>(t->rows_.get() + q * 2 * t->blocks_) + t->stride_;
    std::fill(placed.begin(), placed.end(), 0);
    for (std::size_t j = begin; j < end; ++j) {
      const std::uint32_t col = colOfRank[items[j]];
      if (col != kNoColumn) ++placed[col];
    }
    std::uint32_t at = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      firsts[c] = static_cast<std::uint8_t>(at);
      pairs += placed[c] > 0;
      at += placed[c];
      placed[c] = firsts[c];
    }
    const std::size_t base = t->positions_.size();
    t->positionsAt_[q] = static_cast<std::uint32_t>(base);
    t->positions_.resize(base + at);
    t->views_.resize(base + at);
    for (std::size_t j = begin; j < end; ++j) {
      const std::uint32_t col = colOfRank[items[j]];
      if (col == kNoColumn) continue;
      const std::size_t i = base + placed[col]++;
      t->positions_[i] = static_cast<std::uint8_t>(j - begin);
      t->views_[i] = views[j];
    }
    k = end + 1;
  }
  t->pairs_ = pairs;
  t->colOfRank_ = std::move(colOfRank);
  // Held for the run: the memory ceiling counts it as the other blocks.
  NoteAllocation(lanes * sizeof(ByteLanes) + t->positions_.size() * 5 + (sequences + 1) * 8);
  return t;
}

void OccurrenceTable::PackEntries(PROJ_DB* records, int n) const {
  for (int i = 0; i < n; ++i) {
    std::uint32_t* e = records[i].WalkAts();
    for (int j = 0; j < records[i].m_nSupport; ++j) {
      // The last sequence that begins at or before the entry's index.
      const std::uint32_t seq = static_cast<std::uint32_t>(
          std::upper_bound(begin_.begin(), begin_.end() - 1, e[j]) - begin_.begin() - 1);
      e[j] = Pack(seq, e[j] - begin_[seq]);
    }
  }
}

void LaneCounts::Flush(std::size_t lo, std::size_t hi) {
  for (std::size_t b = lo; b < hi; ++b) {
    const ByteLanes l = lanes_[b];
    for (int j = 0; j < 16; ++j) totals_[b * 16 + static_cast<std::size_t>(j)] += l[j];
    lanes_[b] = ByteLanes{};
  }
}

void LaneCounts::Count(const OccurrenceTable& table, ItemScratch& s, const PROJ_DB& parent,
                       const std::uint32_t* columns, std::size_t nc) {
  const OccurrenceTable::Reader r = table.Read();
  const std::uint32_t* const walkAt = parent.WalkAts();
  const int n = parent.m_nSupport;
  std::size_t lo = 0;
  std::size_t hi = table.Blocks();
  if (columns) {
    if (nc == 0) return;
    lo = hi;
    hi = 0;
    for (std::size_t j = 0; j < nc; ++j) {
      lo = std::min<std::size_t>(lo, columns[j] / 16);
      hi = std::max<std::size_t>(hi, columns[j] / 16 + 1);
    }
  }
  ITEM_COUNT* const inter = s.inter;
  int* touched = s.touchedInter.Cursor();
  auto report = [&](std::uint32_t column, std::uint32_t count) {
    if (count == 0) return;
    const std::uint32_t rank = table.RankOf(column);
    inter[rank] = ITEM_COUNT{n, static_cast<int>(count)};
    *touched++ = static_cast<int>(rank);
  };
  // Few candidates spread over many blocks: one byte each.
  if (columns && nc * 2 < hi - lo) {
    std::uint32_t* const totals = totals_.data();
    for (int i = 0; i < n; ++i) {
      if (i + kTableAhead < n) __builtin_prefetch(r.Row(OccurrenceTable::SequenceOf(walkAt[i + kTableAhead])));
      const std::uint32_t e = walkAt[i];
      const std::uint8_t* row = r.Row(OccurrenceTable::SequenceOf(e));
      const std::uint32_t rel = OccurrenceTable::IndexOf(e);
      for (std::size_t j = 0; j < nc; ++j) totals[j] += row[columns[j]] > rel;
    }
    for (std::size_t j = 0; j < nc; ++j) {
      report(columns[j], totals[j]);
      totals[j] = 0;
    }
    s.touchedInter.Commit(touched);
    return;
  }
  ByteLanes* const lanes = lanes_.data();
  int inLanes = 0;
  for (int i = 0; i < n; ++i) {
    if (i + kTableAhead < n) {
      const std::uint8_t* ahead = r.Row(OccurrenceTable::SequenceOf(walkAt[i + kTableAhead])) + lo * 16;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    const std::uint32_t e = walkAt[i];
    const ByteLanes at = ByteLanes{} + static_cast<std::uint8_t>(OccurrenceTable::IndexOf(e));
    const ByteLanes* row = reinterpret_cast<const ByteLanes*>(r.Row(OccurrenceTable::SequenceOf(e)));
    // A true lane compares as all ones: subtracting it adds one.
    for (std::size_t b = lo; b < hi; ++b) lanes[b] -= (ByteLanes)(row[b] > at);
    if (++inLanes == 255) {
      Flush(lo, hi);
      inLanes = 0;
    }
  }
  Flush(lo, hi);
  for (std::size_t c = lo * 16; c < std::min(hi * 16, table.Columns()); ++c) {
    report(static_cast<std::uint32_t>(c), totals_[c]);
    totals_[c] = 0;
  }
  s.touchedInter.Commit(touched);
}

}  // namespace projwalk
