// The records of the projection: projected databases and their entries, the
// per-item counting record and the byte accounting.
#pragma once

#include <cassert>
#include <cstdint>

// Per-item counting record: counted once per sequence (or parent entry) by
// comparing m_nLast with the current ordinal.
struct ITEM_COUNT {
  int m_nLast;
  int m_nCount;
};

// Whether `count` sequences make a pattern frequent at the run's threshold
// gSUP: the one test of the support threshold on a count.
inline bool ReachesSupport(int count, double threshold) { return static_cast<double>(count) >= threshold; }

// One projected sequence. Its positions are offsets, in ints, from the start
// of the buffer that its projection's walks read (the view, or a filtered
// copy of it): one, held in m_nAt, or m_nProjCount (> 1) in increasing order
// in its database's position array, from index m_nAt.
struct PROJ_SEQ {
  int m_nProjCount;
  std::uint32_t m_nAt;
};

// How a database holds its entries: the walker that made it decides.
enum class EntryKind : std::uint8_t {
  kProjSeq,  // PROJ_SEQ entries, with their position array
  kWalkAt,   // where each suffix starts in a compact walk buffer (its one
             // position is just after the item before it there)
  kIndexed,  // PROJ_SEQ entries whose position array holds, from m_nAt, the
             // entry's sequence and the bitmap of its positions' itemsets
             // (IndexedWalker): m_nProjCount positions are counted all the same
};

// One projected database: a frequent prefix pattern and the positions of its
// suffixes inside the dataset view.
struct PROJ_DB {
  int m_nPatLen;  // ints in the pattern, items and -1 separators
  union {
    int m_nPatItem;   // m_nPatLen == 1: the item itself
    int* m_pnPat;     // m_nPatLen > 1: owned array
  };
  int m_nMaxSup;
  int m_nSupport;
  int m_nLastSeq;
  // Entries made but not kept, which no extension can use (CompactWalker):
  // they count towards IsLarge as the others do.
  int m_nDropped;
  union {
    PROJ_SEQ* m_pProjSeq;     // m_nEntries == kProjSeq
    std::uint32_t* m_pWalkAt;  // m_nEntries == kWalkAt
  };
  bool m_bIntra;
  EntryKind m_nEntries;
  int m_nLastItem;
  std::uint32_t m_nNumOfItems;  // size signature; wraps modulo 2^32
  // The position arrays of the entries with several positions, end to end,
  // freed with them. Every position in it is counted in the accounting
  // (indexed entries: their m_nProjCount when above 1, whatever they hold).
  std::uint32_t* m_pPositions;
  std::uint32_t m_nPositionsUsed;
  std::uint32_t m_nPositionsRoom;

  // Frequent: the pattern is recorded and extended; otherwise, at most
  // recorded (a first level's small patterns are), never projected further.
  // `threshold`: the run's gSUP.
  bool IsLarge(double threshold) const { return ReachesSupport(m_nSupport + m_nDropped, threshold); }
  const int* Pattern() const { return m_nPatLen == 1 ? &m_nPatItem : m_pnPat; }
  PROJ_SEQ* ProjSeqs() const {
    assert(m_nEntries != EntryKind::kWalkAt);
    return m_pProjSeq;
  }
  std::uint32_t* WalkAts() const {
    assert(m_nEntries == EntryKind::kWalkAt);
    return m_pWalkAt;
  }
};

// Items in db's pattern (its ints other than -1).
inline int PatternItems(const PROJ_DB& db) {
  const int* pat = db.Pattern();
  int items = 0;
  for (int i = 0; i < db.m_nPatLen; ++i) items += pat[i] != -1;
  return items;
}

// Accounting sizes, independent of the in-memory layout.
constexpr std::int64_t kProjDbBytes = 40;
constexpr std::int64_t kProjSeqBytes = 8;
constexpr std::int64_t kIntBytes = 4;
