#include "project/OccurrenceTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "base/Allocation.h"
#include "base/Threads.h"
#include "project/ViewRuns.h"

namespace projwalk {

namespace {

// Sequences, and elements, a part of the table's passes takes at least:
// smaller parts cost more in handing out than they save.
constexpr std::size_t kSequencesPerPart = 512;
constexpr std::size_t kElementsPerPart = std::size_t{1} << 15;

// Parts of [0, n) of `least` at least for the team's threads (1 without a
// team), and body(i, lo, hi) over each, on those threads.
std::size_t PartsOf(const ThreadTeam* team, std::size_t n, std::size_t least) {
  const std::size_t threads = team ? static_cast<std::size_t>(team->size()) : 1;
  const std::size_t parts = threads < 2 ? 1 : std::min(threads * 4, n / least);
  return parts < 2 ? 1 : parts;
}
template <typename Body>
void ForEachPart(ThreadTeam* team, std::size_t n, std::size_t parts, Body& body) {
  auto each = [&](std::size_t i) { body(i, n * i / parts, n * (i + 1) / parts); };
  ShareOutForRun(parts > 1 ? team : nullptr, parts, each);
}

}  // namespace

std::unique_ptr<OccurrenceTable> OccurrenceTable::Build(const std::uint32_t* items, const std::uint32_t* views,
                                                        std::size_t size,
                                                        std::uint32_t endMark, std::vector<std::uint32_t> colOfRank,
                                                        std::size_t columns, ThreadTeam* team) {
  if (size >= 0xFFFFFFFFu) return nullptr;
  // Where each sequence begins (begin_[s + 1]: one past sequence s's end
  // mark): the end marks of each part of the buffer counted, then placed.
  const std::size_t elementParts = PartsOf(team, size, kElementsPerPart);
  std::vector<std::size_t> marksBefore(elementParts + 1, 0);
  auto countMarks = [&](std::size_t i, std::size_t lo, std::size_t hi) {
    marksBefore[i + 1] = static_cast<std::size_t>(std::count(items + lo, items + hi, endMark));
  };
  ForEachPart(team, size, elementParts, countMarks);
  for (std::size_t i = 0; i < elementParts; ++i) marksBefore[i + 1] += marksBefore[i];
  const std::size_t sequences = marksBefore[elementParts];
  if (sequences >= (1u << 24)) return nullptr;
  auto t = std::make_unique<OccurrenceTable>();
  t->begin_.resize(sequences + 1);
  std::uint32_t* const begins = t->begin_.data();
  begins[0] = 0;
  auto placeMarks = [&](std::size_t i, std::size_t lo, std::size_t hi) {
    std::size_t q = marksBefore[i];
    for (std::size_t k = lo; k < hi; ++k) {
      if (items[k] == endMark) begins[++q] = static_cast<std::uint32_t>(k + 1);
    }
  };
  ForEachPart(team, size, elementParts, placeMarks);
  for (std::size_t q = 0; q < sequences; ++q) {
    if (begins[q + 1] - begins[q] - 1 > kMaxElements) return nullptr;
  }

  t->columns_ = columns;
  t->blocks_ = (columns + 15) / 16;
  t->stride_ = t->blocks_ * 16;
  const std::size_t lanes = sequences * 2 * t->blocks_;
  // Zeroed a part at a time below, by the thread that fills the part.
  t->rows_.reset(new (std::nothrow) ByteLanes[lanes]);
  if (!t->rows_ && lanes > 0) FailAllocation(lanes * sizeof(ByteLanes));
  t->rankOfCol_.assign(columns, 0);
  for (std::size_t r = 0; r < colOfRank.size(); ++r) {
    if (colOfRank[r] != kNoColumn) t->rankOfCol_[colOfRank[r]] = static_cast<std::uint32_t>(r);
  }
  t->positionsAt_.resize(sequences + 1);

  // Each sequence apart: its row (the last occurrences and where each
  // column's occurrences start among its own), its count of occurrences
  // (positionsAt_, made places by the sums below) and of columns it holds.
  std::uint8_t* const rows = reinterpret_cast<std::uint8_t*>(t->rows_.get());
  const std::uint32_t* const colOf = colOfRank.data();
  const std::size_t stride = t->stride_;
  std::uint32_t* const positionsAt = t->positionsAt_.data();
  std::atomic<std::size_t> pairs{0};
  auto rowsOf = [&](std::size_t, std::size_t q0, std::size_t q1) {
    std::memset(rows + q0 * 2 * stride, 0, (q1 - q0) * 2 * stride);
    std::vector<std::uint32_t> placed(columns, 0);
    std::size_t held = 0;
    for (std::size_t q = q0; q < q1; ++q) {
      const std::size_t begin = begins[q];
      const std::size_t end = begins[q + 1] - 1;
      std::uint8_t* const row = rows + q * 2 * stride;
      for (std::size_t j = begin; j < end; ++j) {
        const std::uint32_t col = colOf[items[j]];
        if (col == kNoColumn) continue;
        row[col] = static_cast<std::uint8_t>(j - begin + 1);
        ++placed[col];
      }
      std::uint8_t* const firsts = row + stride;
      std::uint32_t at = 0;
      for (std::size_t c = 0; c < columns; ++c) {
        firsts[c] = static_cast<std::uint8_t>(at);
        held += placed[c] > 0;
        at += placed[c];
        placed[c] = 0;
      }
      positionsAt[q] = at;
    }
    pairs.fetch_add(held, std::memory_order_relaxed);
  };
  const std::size_t sequenceParts = PartsOf(team, sequences, kSequencesPerPart);
  ForEachPart(team, sequences, sequenceParts, rowsOf);
  std::uint32_t total = 0;
  for (std::size_t q = 0; q < sequences; ++q) total += std::exchange(positionsAt[q], total);
  t->positionsAt_.pop_back();
  t->occurrences_ = total;
  // Every place is written below.
  t->positions_.reset(new std::uint8_t[total]);
  t->views_.reset(new std::uint32_t[total]);

  // The occurrence lists, by a counting sort of each sequence's elements
  // from the column starts of its row.
  std::uint8_t* const positions = t->positions_.get();
  std::uint32_t* const placeViews = t->views_.get();
  auto lists = [&](std::size_t, std::size_t q0, std::size_t q1) {
    std::vector<std::uint32_t> placed(columns, 0);
    for (std::size_t q = q0; q < q1; ++q) {
      const std::size_t begin = begins[q];
      const std::size_t end = begins[q + 1] - 1;
      const std::uint8_t* const firsts = rows + q * 2 * stride + stride;
      for (std::size_t c = 0; c < columns; ++c) placed[c] = firsts[c];
      const std::size_t base = positionsAt[q];
      for (std::size_t j = begin; j < end; ++j) {
        const std::uint32_t col = colOf[items[j]];
        if (col == kNoColumn) continue;
        const std::size_t i = base + placed[col]++;
        positions[i] = static_cast<std::uint8_t>(j - begin);
        placeViews[i] = views[j];
      }
    }
  };
  ForEachPart(team, sequences, sequenceParts, lists);
  t->pairs_ = pairs.load(std::memory_order_relaxed);
  t->colOfRank_ = std::move(colOfRank);
  // Held for the run: the memory ceiling counts it as the other blocks.
  NoteAllocation(lanes * sizeof(ByteLanes) + std::size_t{total} * 5 + (sequences + 1) * 8);
  return t;
}

void OccurrenceTable::PackEntries(PROJ_DB* records, int n, ThreadTeam* team) const {
  const std::uint32_t* const begins = begin_.data();
  const std::size_t sequences = begin_.size() - 1;
  auto pack = [&](std::size_t i) {
    std::uint32_t* e = records[i].WalkAts();
    // The entries come in the order of their sequences: the sequence of
    // each is found by stepping on from the last one's, or by a search
    // where one came out of order.
    std::size_t seq = 0;
    for (int j = 0; j < records[i].m_nSupport; ++j) {
      if (e[j] < begins[seq]) seq = 0;
      while (seq + 1 < sequences && begins[seq + 1] <= e[j]) {
        if (seq + 16 < sequences && begins[seq + 16] <= e[j]) {
          // The last sequence that begins at or before the entry's index.
          seq = static_cast<std::size_t>(std::upper_bound(begins + seq, begins + sequences, e[j]) - begins - 1);
          break;
        }
        ++seq;
      }
      e[j] = Pack(static_cast<std::uint32_t>(seq), e[j] - begins[seq]);
    }
  };
  ShareOutForRun(team, static_cast<std::size_t>(n), pack);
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
