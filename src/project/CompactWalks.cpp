#include "project/CompactWalks.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "project/TableBytes.h"

namespace projwalk {

// Whether the children's buffer would drop enough of the parent's suffixes
// to pay for writing and holding it: at least a tenth of their items,
// estimated from the counts (the entries holding each item). Where nearly
// every item has a child (data of few distinct items), the children read
// the parent's buffer instead.
// Whether counting by the table costs less than walking the suffixes, from
// the root's elements per sequence against the table's blocks of sixteen
// columns that an entry reads at the first levels. Measured (one thread):
// clear gains from 1.2 elements per block up (LEVIATHAN at 0.01, 1.21: 10 %;
// FIFA at 0.1, 4.2: twice as fast), a loss at BIBLE's 1.13 and below, where
// the walks over shrinking copies read less than the rows.
bool CompactWalker::TableWorthIt(std::size_t rootSize, std::size_t sequences, std::size_t columns) {
  if (columns == 0 || sequences == 0) return false;
  const std::size_t blocks = (columns + 15) / 16;
  return blocks * sequences * 6 <= rootSize * 5;
}

bool CompactWalker::WorthCopying(const ItemScratch& s) {
  std::size_t all = 0;
  for (int l : s.touchedInter) all += static_cast<std::size_t>(s.inter[l].m_nCount);
  std::size_t kept = 0;
  for (int l : s.frequentInter) kept += static_cast<std::size_t>(s.inter[l].m_nCount);
  return kept * 10 <= all * 9;
}

// Fill's walk, writing the children's buffer `to` (kCopy) or not; returns
// the size written. An entry whose suffix holds no item with a child of the
// parent can extend nothing (an extension of the child is one of the parent,
// at least as frequent): it is made for the record's figures and dropped, so
// that the child's walks skip it.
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
    // The record of the entry made last in this suffix, until an item with a
    // child follows it.
    PROJ_DB* pending = nullptr;
    std::uint32_t end = kEndCut;  // of the copy
    VisitCompactSuffix(items + walkAt[f - 1], kEndCut, [&](std::uint32_t v, const std::uint32_t* k) {
      const int idx = ItemScratch::ChildOf(freqIdx, static_cast<int>(v));
      if (idx < 0) return;
      const bool last = k[1] == kEnd;
      const std::size_t at = static_cast<std::size_t>(k - items);
      if constexpr (kCopy) {
        *w++ = v;
        *wv++ = views[at];
        if (last) end = kEnd;
      }
      pending = nullptr;
      // A later occurrence, or the sequence's last item, gives no entry.
      if (last || children[idx].m_nLastSeq == f) return;
      MakeEntry(children[idx], f, views[at], endOfData, kCopy ? static_cast<std::size_t>(w - base) : at + 1);
      pending = &children[idx];
    });
    if (pending) {
      --pending->m_nSupport;
      ++pending->m_nDropped;
    }
    if constexpr (kCopy) {
      *w++ = end;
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
// last item: the first of each sequence makes the entry. The view's pages go
// behind it (release).
template <typename Entry>
std::size_t CompactWalker::WriteRoot(const int* from, const int* to, const int* start, const int* rankOf,
                                     const int* freqIdx, int seq, std::uint32_t* elems, std::uint32_t* views,
                                     std::size_t k, ViewRelease& release, Entry entry) {
  const std::size_t first = k;
  for (const int* p = from; p < to; ++p) {
    const int v = *p;
    if (v == -2) {
      release.Behind(p);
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
void CompactWalker::FinishRoot(Buffer& root, const ViewSpan& view, const ItemScratch& s, PROJ_DB* records,
                               ThreadTeam* team) {
  stack_.Settle(root);
  // The view's pages go first: the table is never resident beside them.
  ReleaseViewPages(view);
  endOfData_ = view.end - view.start;  // the table's choice weighs the view's bytes
  BuildTable(root, s, records, team);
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
  ViewRelease release(view, start);
  root.size = WriteRoot(start, view.end, start, rankOf, s.inter_freq_idx, 1, root.elems.get(), root.views.get(), 0,
                        release, [&](int idx, int seq, std::ptrdiff_t at, std::size_t walkAt) {
                          PROJ_DB& r = records[idx];
                          if (r.m_nLastSeq < seq) MakeEntry(r, seq, at, endOfData, walkAt);
                        });
  FinishRoot(root, view, s, records);
}

void CompactWalker::FillFirstLevel(const ItemScratch& s, const ViewSpan& view, PROJ_DB* records, int frequent,
                                   const int* rankOf, std::size_t bound, ViewRuns& runs) {
  const int* const start = view.start;
  const int* const freqIdx = s.inter_freq_idx;
  const std::ptrdiff_t endOfData = view.end - start;
  const std::size_t n = runs.size();
  const std::size_t f = static_cast<std::size_t>(frequent);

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
  // The root's own size, not the bound: on a large file the bound's room
  // (every occurrence) is address space that the run may not have.
  Buffer& root = stack_.PushRoot(std::min(bound, rootAt[n]));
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
    ViewRelease release(view, run.start);
    WriteRoot(run.start, run.end, start, rankOf, freqIdx, run.sequencesBefore + 1, root.elems.get() + rootAt[i],
              root.views.get() + rootAt[i], rootAt[i], release,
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
  FinishRoot(root, view, s, records, &runs.team());
}

void CompactWalker::BuildTable(const Buffer& root, const ItemScratch& s, PROJ_DB* records, ThreadTeam* team) {
  table_.reset();
  const int* const freqIdx = s.inter_freq_idx;
  std::vector<std::uint32_t> colOfRank(s.slots, OccurrenceTable::kNoColumn);
  std::size_t columns = 0;
  for (std::size_t r = 0; r < s.slots; ++r) {
    if (freqIdx[r] < 0) continue;
    colOfRank[r] = static_cast<std::uint32_t>(freqIdx[r]);
    ++columns;
  }
  const std::size_t sequences =
      static_cast<std::size_t>(std::count(root.elems.get(), root.elems.get() + root.Size(), kEnd));
  if (tableChoice_ == MiningRun::CountTable::kNever || columns == 0) return;
  if (tableChoice_ == MiningRun::CountTable::kChosen &&
      (!TableWorthIt(root.Size(), sequences, columns) ||
       !TableFitsBesideRoot(root.Size(), sequences, columns, static_cast<std::size_t>(endOfData_) * sizeof(int))))
    return;
  std::unique_ptr<OccurrenceTable> table =
      OccurrenceTable::Build(root.elems.get(), root.views.get(), root.Size(), kEnd, std::move(colOfRank), columns, team);
  if (!table) return;
  table->PackEntries(records, static_cast<int>(columns), team);
  table_ = std::move(table);
  lanes_.Size(table_->Blocks());
  childScratch_.assign(columns, ChildFill{});
  childOfColumn_.assign(columns, -1);
  rootSize_ = root.Size();
  sequences_ = sequences;
}

// The children's entries over the table: for each entry, either each child's
// first occurrence in its suffix from the child's occurrence list (the row
// tells whether there is one), or one walk of the suffix in the root. Either
// way each child's entries come in the parent's order, as Walk makes them.
void CompactWalker::FillByTable(ItemScratch& s, const PROJ_DB& parent, PROJ_DB* children) {
  const OccurrenceTable& t = *table_;
  const OccurrenceTable::Reader r = t.Read();
  const std::uint32_t* const walkAt = parent.WalkAts();
  const std::uint32_t endOfData = static_cast<std::uint32_t>(endOfData_);
  // The children's records are written back once the walk is over: kept in
  // these, their fields need no reloading after every entry.
  ChildFill* const fills = childScratch_.data();
  const std::size_t nc = s.frequentInter.size();
  for (std::size_t j = 0; j < nc; ++j) {
    const int rank = s.frequentInter[j];
    const PROJ_DB& c = children[s.inter_freq_idx[rank]];
    fills[j] = ChildFill{t.ColumnOf(static_cast<std::uint32_t>(rank)), c.WalkAts(), 0, 0, -1};
  }
  const int n = parent.m_nSupport;
  // Each child's look-up steps over its item's earlier occurrences: where
  // the children times those outnumber a sequence's elements on average,
  // walking each suffix once costs less (measured: FIFA, ~1.05
  // occurrences a pair, gains from the table up to about 20 children;
  // MSNBC, ~2.5, walks from 6).
  if (static_cast<double>(nc) * static_cast<double>(t.Occurrences()) * static_cast<double>(sequences_) >
      static_cast<double>(rootSize_) * static_cast<double>(t.Pairs())) {
    const Buffer& root = stack_.Top();
    const std::uint32_t* const items = root.elems.get();
    const std::uint32_t* const views = root.views.get();
    std::int32_t* const childOf = childOfColumn_.data();
    for (std::size_t j = 0; j < nc; ++j) childOf[fills[j].column] = static_cast<std::int32_t>(j);
    for (int f = 1; f <= n; ++f) {
      if (f + kTableAhead <= n) __builtin_prefetch(items + t.RootIndex(walkAt[f - 1 + kTableAhead]));
      const std::uint32_t e = walkAt[f - 1];
      const std::uint32_t seq = OccurrenceTable::SequenceOf(e);
      const std::uint32_t begin = r.begin[seq];
      const std::uint32_t last = r.begin[seq + 1] - 2;  // before kEnd
      for (std::uint32_t k = begin + OccurrenceTable::IndexOf(e); k < last; ++k) {
        const std::uint32_t col = r.columnOf[items[k]];
        if (col == OccurrenceTable::kNoColumn) continue;
        const std::int32_t j = childOf[col];
        if (j < 0) continue;
        ChildFill& c = fills[j];
        if (c.lastSeq == f) continue;
        c.lastSeq = f;
        c.signature += endOfData - views[k];
        c.walkAt[c.support++] = OccurrenceTable::Pack(seq, k + 1 - begin);
      }
    }
    for (std::size_t j = 0; j < nc; ++j) childOf[fills[j].column] = -1;
  } else {
    for (int f = 1; f <= n; ++f) {
      if (f + kTableAhead <= n) r.PrefetchFill(OccurrenceTable::SequenceOf(walkAt[f - 1 + kTableAhead]));
      const std::uint32_t e = walkAt[f - 1];
      const std::uint32_t seq = OccurrenceTable::SequenceOf(e);
      const std::uint32_t rel = OccurrenceTable::IndexOf(e);
      const std::uint32_t last = r.Length(seq) - 1;
      const std::uint8_t* row = r.Row(seq);
      const std::uint8_t* firsts = row + r.stride;
      const std::size_t listAt = r.positionsAt[seq];
      for (std::size_t j = 0; j < nc; ++j) {
        ChildFill& c = fills[j];
        if (row[c.column] <= rel) continue;
        std::size_t o = listAt + firsts[c.column];
        while (r.positions[o] < rel) ++o;
        const std::uint32_t at = r.positions[o];
        // The sequence's last item gives no entry.
        if (at == last) continue;
        c.lastSeq = f;
        c.signature += endOfData - r.views[o];
        c.walkAt[c.support++] = OccurrenceTable::Pack(seq, at + 1);
      }
    }
  }
  Candidates& next = PushCandidates(false);
  for (std::size_t j = 0; j < nc; ++j) {
    next.columns.push_back(fills[j].column);
    PROJ_DB& c = children[s.inter_freq_idx[s.frequentInter[j]]];
    c.m_nSupport = fills[j].support;
    c.m_nNumOfItems += fills[j].signature;
    c.m_nLastSeq = fills[j].lastSeq;
  }
}

void CompactWalker::Fill(ItemScratch& s, MiningCounts&, const PROJ_DB& parent, PROJ_DB* children) {
  if (table_) {
    stack_.PushReading();
    FillByTable(s, parent, children);
    return;
  }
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
  if (table_) return {static_cast<long long>(stack_.Top().views[table_->RootIndex(db.WalkAts()[e]) - 1]) + 1};
  return {static_cast<long long>(stack_.Top().views[db.WalkAts()[e] - 1]) + 1};
}

void CompactWalker::StartWorker(const CompactWalker& owner) {
  Clear();
  endOfData_ = owner.endOfData_;
  stack_.Share(owner.stack_);
  table_ = owner.table_;
  if (table_) {
    lanes_.Size(table_->Blocks());
    childScratch_.assign(table_->Columns(), ChildFill{});
    childOfColumn_.assign(table_->Columns(), -1);
    rootSize_ = owner.rootSize_;
    sequences_ = owner.sequences_;
  }
}

}  // namespace projwalk
