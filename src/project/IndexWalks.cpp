// The index walks' loops, built apart so that they count bits with the
// CPU's popcount instruction where it has one.
#include "project/IndexWalks.h"

#include "base/PopcountClones.h"
#include "project/ViewRuns.h"

namespace projwalk {

inline void IndexedWalker::MakeEntry(MiningCounts& counts, PROJ_DB& r, int ordinal, std::size_t s, std::size_t item,
                                     std::uint64_t* pick, std::size_t words, std::uint32_t first) {
  const Index& ix = *index_;
  bool any = false;
  for (std::size_t k = 0; k < words; ++k) any |= pick[k] != 0;
  if (!any) return;
  const std::uint64_t* b = ix.Bits(s, item);
  const std::uint32_t place = ix.places[ix.begin[ix.Cell(s, item)] + Below(b, first)];
  if (place & kLastItem) return;  // the sequence's last item
  const std::uint64_t* follow = ix.follow.data() + (b - ix.bits.data());
  int n = 0;
  for (std::size_t k = 0; k < words; ++k) {
    pick[k] &= follow[k];
    if (k == first / 64) pick[k] |= std::uint64_t{1} << (first % 64);
    n += PopCount(pick[k]);
  }
  r.m_nLastSeq = ordinal;
  r.m_nNumOfItems += place & ~kLastItem;
  PROJ_SEQ& e = r.ProjSeqs()[r.m_nSupport++];
  e.m_nProjCount = n;
  const auto ints = static_cast<std::uint32_t>(1 + 2 * words);
  if (r.m_nPositionsRoom - r.m_nPositionsUsed >= ints) {  // Fill reserved it
    e.m_nAt = r.m_nPositionsUsed;
    r.m_nPositionsUsed += ints;
  } else {
    e.m_nAt = TakePositions(r, static_cast<int>(ints));
  }
  std::uint32_t* out = r.m_pPositions + e.m_nAt;
  out[0] = static_cast<std::uint32_t>(s);
  for (std::size_t k = 0; k < words; ++k) {
    out[1 + 2 * k] = static_cast<std::uint32_t>(pick[k]);
    out[2 + 2 * k] = static_cast<std::uint32_t>(pick[k] >> 32);
  }
  if (n > 1) counts.Hold(kIntBytes * n);
}

// MakeEntry for a sequence of one word, whose `pick` is known not empty:
// most sequences, without the loops over words. `rows` are the item's rows
// of the index, `wordAt` the sequence's word in them.
inline void IndexedWalker::MakeEntryOneWord(MiningCounts& counts, PROJ_DB& r, int ordinal, std::uint32_t s,
                                            const RankRows& rows, std::uint32_t wordAt, std::uint64_t pick) {
  const Index& ix = *index_;
  const std::uint32_t first = static_cast<std::uint32_t>(__builtin_ctzll(pick));
  const std::uint64_t bit = std::uint64_t{1} << first;
  const std::uint32_t place =
      ix.places[rows.begin[s] + static_cast<std::uint32_t>(PopCount(rows.bits[wordAt] & (bit - 1)))];
  if (place & kLastItem) return;  // the sequence's last item
  pick = (pick & rows.follow[wordAt]) | bit;
  const int n = PopCount(pick);
  r.m_nLastSeq = ordinal;
  r.m_nNumOfItems += place & ~kLastItem;
  PROJ_SEQ& e = r.ProjSeqs()[r.m_nSupport++];
  e.m_nProjCount = n;
  constexpr std::uint32_t kInts = 3;
  if (r.m_nPositionsRoom - r.m_nPositionsUsed >= kInts) {  // Fill reserved it
    e.m_nAt = r.m_nPositionsUsed;
    r.m_nPositionsUsed += kInts;
  } else {
    e.m_nAt = TakePositions(r, static_cast<int>(kInts));
  }
  std::uint32_t* out = r.m_pPositions + e.m_nAt;
  out[0] = s;
  out[1] = static_cast<std::uint32_t>(pick);
  out[2] = static_cast<std::uint32_t>(pick >> 32);
  if (n > 1) counts.Hold(kIntBytes * n);
}

void IndexedWalker::Build(const ItemScratch& s, const ViewSpan& view, const int* rankOf,
                          const std::vector<int>& rankItems, ThreadTeam* team, std::size_t parts) {
  Clear();
  const int* const start = view.start;
  const int* const end = view.end;
  const int* const freqIdx = s.inter_freq_idx;
  auto ix = std::make_shared<Index>();
  ix->rankItems = rankItems;
  ix->endOfData = end - start;
  ix->rankOf.assign(s.slots, -1);
  for (int l = 0; l < static_cast<int>(s.slots); ++l) {
    if (freqIdx[l] >= 0) {
      ix->rankOf[static_cast<std::size_t>(l)] = static_cast<int>(ix->items.size());
      ix->items.push_back(l);
    }
  }
  const std::size_t f = ix->items.size();
  ix->frequent = f;

  // Each sequence's bitmap words, and where it starts in the view.
  std::vector<std::size_t> seqStart{0};
  std::uint32_t set = 0;
  ix->wordStart.push_back(0);
  for (const int* p = start; p < end; ++p) {
    if (*p == -1) {
      ++set;
    } else if (*p == -2) {
      ix->wordStart.push_back(ix->wordStart.back() + (set + 63) / 64);
      seqStart.push_back(static_cast<std::size_t>(p + 1 - start));
      set = 0;
    }
  }
  const std::size_t sequences = ix->Sequences();
  ix->bits.Assign(ix->RankWords() * f);
  ix->follow.Assign(ix->RankWords() * f);
  ix->lastSet.Assign(sequences * f);
  ix->begin.Assign(sequences * f + 1);

  // Runs of whole sequences of about the same length: run k holds sequences
  // [cut[k], cut[k + 1]).
  parts = std::max<std::size_t>(1, std::min(parts, sequences));
  std::vector<std::size_t> cut{0};
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t at = seqStart.back() / parts * k;
    const auto first = std::lower_bound(seqStart.begin(), seqStart.end(), at);
    const std::size_t seq = static_cast<std::size_t>(first - seqStart.begin());
    if (seq > cut.back() && seq < sequences) cut.push_back(seq);
  }
  cut.push_back(sequences);
  const std::size_t runs = cut.size() - 1;
  // By run and rank, made here so that the team's threads allocate nothing:
  // the occurrences, then where their places start; the bound of the first
  // level's position ints; the occurrences met so far in the sequence being
  // read.
  std::vector<std::uint32_t> runPlaces(runs * f, 0);
  std::vector<std::uint64_t> runInts(runs * f, 0);
  std::vector<std::uint32_t> seen(runs * f, 0);
  Index& x = *ix;
  // The index's rank of the item at p, or -1.
  auto rank = [&x, rankOf](const int* p) { return *p < 0 ? -1 : x.rankOf[static_cast<std::size_t>(rankOf[*p])]; };

  // The bitmaps, last itemsets and occurrence counts of each cell (a cell's
  // count in its begin slot, for now).
  auto mark = [&](std::size_t k) {
    std::uint32_t* const occurrences = runPlaces.data() + k * f;
    std::size_t seq = cut[k];
    std::uint32_t itemset = 0;
    for (const int* p = start + seqStart[cut[k]]; p < start + seqStart[cut[k + 1]]; ++p) {
      if (*p == -1) {
        ++itemset;
        continue;
      }
      if (*p == -2) {
        ++seq;
        itemset = 0;
        continue;
      }
      const int r = rank(p);
      if (r < 0) continue;
      const std::size_t cell = x.Cell(seq, static_cast<std::size_t>(r));
      ++x.begin[cell];
      ++occurrences[r];
      x.lastSet[cell] = itemset + 1;
      const std::size_t word =
          static_cast<std::size_t>(x.Bits(seq, static_cast<std::size_t>(r)) - x.bits.data()) + itemset / 64;
      const std::uint64_t bit = std::uint64_t{1} << (itemset % 64);
      x.bits[word] |= bit;
      if (p[1] >= 0) x.follow[word] |= bit;
    }
    std::uint64_t* const ints = runInts.data() + k * f;
    for (std::size_t r = 0; r < f; ++r) {
      for (std::size_t q = cut[k]; q < cut[k + 1]; ++q) {
        if (x.lastSet[x.Cell(q, r)] != 0) ints[r] += 1 + 2 * x.Words(q);
      }
    }
  };
  ShareOutForRun(team, runs, mark);

  // Cells are laid out rank by rank, and within a rank run by run: each
  // run's places of a rank start after the rank's in the runs before it.
  std::uint32_t placesBefore = 0;
  for (std::size_t r = 0; r < f; ++r) {
    for (std::size_t k = 0; k < runs; ++k) {
      const std::uint32_t n = runPlaces[k * f + r];
      runPlaces[k * f + r] = placesBefore;
      placesBefore += n;
    }
  }
  x.begin[sequences * f] = placesBefore;
  x.places.Assign(placesBefore);
  firstLevelInts_.assign(f, 0);
  for (std::size_t k = 0; k < runs; ++k) {
    for (std::size_t r = 0; r < f; ++r) firstLevelInts_[r] += runInts[k * f + r];
  }

  // Each cell's first place, then each occurrence's place.
  auto place = [&](std::size_t k) {
    for (std::size_t r = 0; r < f; ++r) {
      std::uint32_t at = runPlaces[k * f + r];
      for (std::size_t q = cut[k]; q < cut[k + 1]; ++q) {
        std::uint32_t& slot = x.begin[x.Cell(q, r)];
        const std::uint32_t n = slot;
        slot = at;
        at += n;
      }
    }
    std::uint32_t* const met = seen.data() + k * f;
    std::size_t seq = cut[k];
    for (const int* p = start + seqStart[cut[k]]; p < start + seqStart[cut[k + 1]]; ++p) {
      if (*p == -2) {
        ++seq;
        std::fill(met, met + f, 0);
        continue;
      }
      const int r = rank(p);
      if (r < 0) continue;
      const bool last = p[1] == -1 && p[2] == -2;
      x.places[x.begin[x.Cell(seq, static_cast<std::size_t>(r))] + met[r]++] =
          static_cast<std::uint32_t>(end - p) | (last ? kLastItem : 0);
    }
  };
  ShareOutForRun(team, runs, place);

  ReleaseViewPages(view);
  index_ = std::move(ix);
  std::vector<int>& root = PushLevel();
  root.resize(f);
  for (std::size_t r = 0; r < f; ++r) root[r] = static_cast<int>(r);
  first_ = CallocArray<ITEM_COUNT>(s.slots);
}

void IndexedWalker::FillFirstLevel(MiningCounts& counts, PROJ_DB* records, const int* freqIdx, ThreadTeam* team) {
  const Index& ix = *index_;
  const std::size_t f = ix.frequent;
  const std::size_t sequences = ix.Sequences();
  for (std::size_t r = 0; r < f; ++r) ReservePositions(records[freqIdx[ix.items[r]]], firstLevelInts_[r]);
  std::vector<std::uint64_t>().swap(firstLevelInts_);
  // The records' byte accounting only adds up, in any order.
  std::atomic<std::int64_t> held{0};
  auto fill = [&](std::size_t r) {
    MiningCounts mine;
    PROJ_DB& rec = records[freqIdx[ix.items[r]]];
    std::uint64_t pick[kMaxWords];
    for (std::size_t s = 0; s < sequences; ++s) {
      if (ix.lastSet[ix.Cell(s, r)] == 0) continue;
      const std::size_t words = ix.Words(s);
      const std::uint64_t* b = ix.Bits(s, r);
      std::copy(b, b + words, pick);
      MakeEntry(mine, rec, static_cast<int>(s) + 1, s, r, pick, words, FirstBit(pick, words));
    }
    held.fetch_add(mine.totalMem, std::memory_order_relaxed);
  };
  ShareOutForRun(team, f, fill);
  counts.Hold(held.load());
}

inline void IndexedWalker::CountLoops(ItemScratch& sc, const PROJ_DB& parent) {
  const Index& ix = *index_;
  const std::vector<int>& candidates = *top_.back();
  const int above = WalkItem(parent.m_nLastItem);
  const std::size_t n = static_cast<std::size_t>(parent.m_nSupport);
  const std::size_t c = candidates.size();
  const int* const items = ix.items.data();
  const std::size_t f = ix.frequent;
  entries_.resize(n);
  seqs_.resize(n);
  mine_.clear();
  mine_.reserve(n);
  bool oneWord = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t* rec = parent.m_pPositions + parent.ProjSeqs()[i].m_nAt;
    const std::uint32_t s = rec[0];
    const std::size_t words = ix.Words(s);
    Entry& e = entries_[i];
    e.seq = s;
    e.mineAt = static_cast<std::uint32_t>(mine_.size());
    e.wordAt = ix.wordStart[s];
    e.words = static_cast<std::uint32_t>(words);
    if (words == 1) {
      const std::uint64_t w = Word(rec, 0);
      mine_.push_back(w);
      e.set0 = static_cast<std::uint32_t>(__builtin_ctzll(w));
    } else {
      for (std::size_t k = 0; k < words; ++k) mine_.push_back(Word(rec, k));
      e.set0 = FirstBit(mine_.data() + e.mineAt, words);
      oneWord = false;
    }
    seqs_[i] = SeqAfter{s, e.set0 + 1};
  }
  oneWord_ = oneWord;
  hits_.Room(2 * c * n);
  intraHits_.assign(c, 0);
  interHits_.assign(c, 0);
  firstHits_.assign(c, 0);
  if (candIndex_.size() < f) candIndex_.resize(f);
  // Candidates from `split` on stand above the pattern's last item.
  std::size_t split = 0;
  for (std::size_t k = 0; k < c; ++k) {
    candIndex_[static_cast<std::size_t>(candidates[k])] = static_cast<int>(k);
    if (items[candidates[k]] <= above) split = k + 1;
  }
  // The least count read: below it, no item is frequent (the threshold is
  // never under it) nor kept among the candidates of the level below.
  const std::size_t need = static_cast<std::size_t>(std::max<long long>(0, sc.leastFrequent));
  const Entry* const es = entries_.data();
  const SeqAfter* const sa = seqs_.data();
  const std::uint64_t* const mine = mine_.data();
  for (std::size_t k = 0; k < c; ++k) {
    const std::size_t r = static_cast<std::size_t>(candidates[k]);
    const std::uint32_t* const last = ix.lastSet.data() + r * ix.Sequences();
    std::uint32_t* const inter = hits_.data + k * n;
    std::uint32_t nInter = 0;
    // A candidate is counted block by block, and left once it can no longer
    // reach the least count that anything reads (frequent, or kept for the
    // level below): its count then stays short of that, which is all that
    // matters of it.
    if (k < split) {
      for (std::size_t at = 0; at < n; at += kCountBlock) {
        if (nInter + (n - at) < need) break;
        const std::size_t to = std::min(n, at + kCountBlock);
        for (std::size_t i = at; i < to; ++i) {
          inter[nInter] = static_cast<std::uint32_t>(i);
          nInter += last[sa[i].seq] > sa[i].after;
        }
      }
      interHits_[k] = nInter;
      continue;
    }
    const std::uint64_t* const row = ix.bits.data() + r * ix.RankWords();
    std::uint32_t* const intra = hits_.data + (c + k) * n;
    std::uint32_t nIntra = 0;
    std::uint32_t nFirst = 0;
    for (std::size_t at = 0; at < n; at += kCountBlock) {
      const std::size_t left = n - at;
      if (nInter + left < need && nIntra + left < need && nFirst + nInter + 2 * left < need) break;
      const std::size_t to = std::min(n, at + kCountBlock);
    for (std::size_t i = at; i < to; ++i) {
      const Entry& e = es[i];
      inter[nInter] = static_cast<std::uint32_t>(i);
      nInter += last[e.seq] > e.set0 + 1;
      const std::uint64_t* const b = row + e.wordAt;
      std::uint64_t shared = 0;
      if (oneWord) {
        shared = b[0] & mine[e.mineAt];
      } else {
        for (std::size_t w = 0; w < e.words; ++w) shared |= b[w] & mine[e.mineAt + w];
      }
      intra[nIntra] = static_cast<std::uint32_t>(i);
      nIntra += shared != 0;
      // The first position's itemset is among the entry's, so a hit there
      // is a shared itemset too.
      nFirst += static_cast<std::uint32_t>(b[e.set0 / 64] >> (e.set0 % 64) & 1);
    }
    }
    interHits_[k] = nInter;
    intraHits_[k] = nIntra;
    firstHits_[k] = nFirst;
  }
  // The counts, where the threshold and the next level look for them.
  const int last = parent.m_nSupport;
  for (std::size_t k = 0; k < c; ++k) {
    const int v = items[candidates[k]];
    if (interHits_[k]) {
      sc.inter[v] = ITEM_COUNT{last, static_cast<int>(interHits_[k])};
      sc.touchedInter.Add(v);
    }
    if (intraHits_[k]) {
      sc.intra[v] = ITEM_COUNT{last, static_cast<int>(intraHits_[k])};
      sc.touchedIntra.Add(v);
    }
    if (firstHits_[k]) {
      first_[v] = ITEM_COUNT{last, static_cast<int>(firstHits_[k])};
      touchedFirst_.Add(v);
    }
  }
}

// Room in child's position array for an entry at each of the hits, so that
// making them reallocates nothing.
inline void IndexedWalker::ReserveFor(PROJ_DB& child, std::span<const std::uint32_t> hits) const {
  if (oneWord_) {
    ReservePositions(child, 3 * std::uint64_t{hits.size()});
    return;
  }
  std::uint64_t ints = 0;
  for (const std::uint32_t hit : hits) ints += 1 + 2 * std::uint64_t{entries_[hit].words};
  ReservePositions(child, ints);
}

inline void IndexedWalker::FillLoops(ItemScratch& sc, MiningCounts& counts, PROJ_DB* children) {
  const Index& ix = *index_;
  std::uint64_t pick[kMaxWords];
  for (int v : sc.frequentIntra) {
    const std::size_t r = static_cast<std::size_t>(ix.rankOf[static_cast<std::size_t>(v)]);
    PROJ_DB& child = children[ItemScratch::ChildOf(sc.intra_freq_idx, v)];
    const std::size_t k = static_cast<std::size_t>(candIndex_[r]);
    const std::uint32_t* hits = hits_.data + (intraHits_.size() + k) * entries_.size();
    ReserveFor(child, std::span(hits, intraHits_[k]));
    const RankRows rows = RowsOf(r);
    for (const std::uint32_t hit : std::span(hits, intraHits_[k])) {
      const Entry& e = entries_[hit];
      // The positions' itemsets that hold the item after the position (a
      // hit shares one).
      if (e.words == 1) {
        MakeEntryOneWord(counts, child, static_cast<int>(hit) + 1, e.seq, rows, e.wordAt,
                         rows.bits[e.wordAt] & mine_[e.mineAt]);
        continue;
      }
      const std::uint64_t* b = ix.Bits(e.seq, r);
      for (std::size_t w = 0; w < e.words; ++w) pick[w] = b[w] & mine_[e.mineAt + w];
      MakeEntry(counts, child, static_cast<int>(hit) + 1, e.seq, r, pick, e.words, FirstBit(pick, e.words));
    }
  }
  for (int v : sc.frequentInter) {
    const std::size_t r = static_cast<std::size_t>(ix.rankOf[static_cast<std::size_t>(v)]);
    PROJ_DB& child = children[ItemScratch::ChildOf(sc.inter_freq_idx, v)];
    const std::size_t k = static_cast<std::size_t>(candIndex_[r]);
    const std::uint32_t* hits = hits_.data + k * entries_.size();
    ReserveFor(child, std::span(hits, interHits_[k]));
    const RankRows rows = RowsOf(r);
    for (const std::uint32_t hit : std::span(hits, interHits_[k])) {
      const Entry& e = entries_[hit];
      // The itemsets after the first position's that hold the item (a hit
      // has one: its last).
      if (e.words == 1) {
        MakeEntryOneWord(counts, child, static_cast<int>(hit) + 1, e.seq, rows, e.wordAt,
                         rows.bits[e.wordAt] & (~std::uint64_t{0} << e.set0 << 1));
        continue;
      }
      const std::uint64_t* b = ix.Bits(e.seq, r);
      for (std::size_t w = 0; w < e.words; ++w) {
        const std::size_t lo = 64 * w;
        const std::uint64_t after = e.set0 + 1 <= lo        ? ~std::uint64_t{0}
                                    : e.set0 + 1 >= lo + 64 ? 0
                                                            : ~std::uint64_t{0} << (e.set0 + 1 - lo);
        pick[w] = b[w] & after;
      }
      MakeEntry(counts, child, static_cast<int>(hit) + 1, e.seq, r, pick, e.words, FirstBit(pick, e.words));
    }
  }
  std::vector<int>& next = PushLevel();
  const long long need = sc.leastFrequent;
  for (int r : *top_[top_.size() - 2]) {
    const int v = ix.items[static_cast<std::size_t>(r)];
    if (static_cast<long long>(first_[v].m_nCount) + sc.inter[v].m_nCount >= need) next.push_back(r);
  }
}

// The loops built once for each CPU kind. The clones are static members of a
// friend, called only from this file: clang 14 builds a cloned member
// function that other files call wrongly (it reads the object amiss).
struct IndexWalkClones {
  OSTREL_POPCOUNT_CLONES static void Count(IndexedWalker& w, ItemScratch& sc, const PROJ_DB& parent) {
    w.CountLoops(sc, parent);
  }
  OSTREL_POPCOUNT_CLONES static void Fill(IndexedWalker& w, ItemScratch& sc, MiningCounts& counts, PROJ_DB* children) {
    w.FillLoops(sc, counts, children);
  }
};

void IndexedWalker::Count(ItemScratch& sc, const PROJ_DB& parent) { IndexWalkClones::Count(*this, sc, parent); }

void IndexedWalker::Fill(ItemScratch& sc, MiningCounts& counts, const PROJ_DB&, PROJ_DB* children) {
  IndexWalkClones::Fill(*this, sc, counts, children);
}

}  // namespace projwalk
