#include "ProjDB.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Global.h"

ITEM_COUNT* inter = nullptr;
ITEM_COUNT* intra = nullptr;
int* inter_freq_idx = nullptr;
int* intra_freq_idx = nullptr;
const int** buf_idx = nullptr;
mem_map* pDatasetMemMap = nullptr;

namespace {

// The view limit: files larger than this are mined up to the last sequence
// that ends inside it.
constexpr unsigned int kViewLimit = 0x60000000u;

template <typename T>
T* AllocArray(std::size_t n) {
  return static_cast<T*>(memalloc(sizeof(T) * n));
}

template <typename T>
T* AllocZeroed(std::size_t n) {
  T* block = AllocArray<T>(n);
  if (block) std::memset(static_cast<void*>(block), 0, sizeof(T) * n);
  return block;
}

// Room in buf_idx, in positions.
std::size_t gBufIdxRoom = 0;

// An itemset-extension entry takes at most one position more than its parent
// entry has; with itemsets that repeat an item those positions need not be
// distinct, so the longest sequence alone does not bound them.
void EnsureBufIdxRoom(std::size_t needed) {
  if (needed <= gBufIdxRoom) return;
  std::size_t room = gBufIdxRoom * 2 > needed ? gBufIdxRoom * 2 : needed;
  auto* larger = static_cast<const int**>(std::realloc(static_cast<void*>(buf_idx), sizeof(const int*) * room));
  if (!larger) FatalMessage(-1, "Fail to allocate memory with size %zu\n", sizeof(const int*) * room);
  buf_idx = larger;
  gBufIdxRoom = room;
}

// Stores the n positions gathered in buf_idx into entry e: in place for one,
// as an owned array for more.
void StoreEntry(PROJ_SEQ& e, int n) {
  e.m_nProjCount = n;
  if (n == 1) {
    e.m_pPos = buf_idx[0];
    return;
  }
  e.m_ppSeq = AllocArray<const int*>(static_cast<std::size_t>(n));
  std::memcpy(static_cast<void*>(e.m_ppSeq), buf_idx, sizeof(const int*) * n);
  n_total_mem += kIntBytes * n;
}

// Positions of an entry for a single-item last itemset found at h: just after
// h, then just after every later copy of v that is followed by an item.
int GatherItemPositions(const int* h, int v) {
  int n = 0;
  buf_idx[n++] = h + 1;
  if (h[3] == -2) return n;
  for (const int* t = h + 1; *t != -2; ++t) {
    if (*t == v && t[1] != -1) buf_idx[n++] = t + 1;
  }
  return n;
}

// Makes the entry of record r for the match at h, in the entry slot that
// comes next; `ordinal` is the sequence or parent-entry number.
PROJ_SEQ& NextEntry(PROJ_DB& r, const int* h, int ordinal, const int* end) {
  r.m_nLastSeq = ordinal;
  PROJ_SEQ& e = r.m_pProjSeq[r.m_nSupport++];
  r.m_nNumOfItems += static_cast<std::uint32_t>(end - h);
  return e;
}

// Entry of an itemset-extension child r found at h while walking position j
// of parent entry pe.
void MakeIntraEntry(PROJ_DB& r, const int* h, const PROJ_SEQ& pe, int j, int ordinal,
                    const int* end) {
  PROJ_SEQ& e = NextEntry(r, h, ordinal, end);
  const int v = r.m_nLastItem;
  int n = 0;
  buf_idx[n++] = h + 1;
  // At most one further position from each source: the rest of h's itemset,
  // then the rest of the itemset of every later position of the entry.
  auto scan = [&](const int* s) {
    for (; *s != -1; ++s) {
      if (*s == v) {
        if (s[1] != -1) buf_idx[n++] = s + 1;
        return;
      }
    }
  };
  scan(h + 1);
  for (int k = j + 1; k < pe.m_nProjCount; ++k) scan(pe.Pos(k));
  StoreEntry(e, n);
}

int PatternItems(const PROJ_DB& db) {
  const int* pat = db.Pattern();
  int items = 0;
  for (int i = 0; i < db.m_nPatLen; ++i) items += pat[i] != -1;
  return items;
}

void ClearCounts(ITEM_COUNT* counts) {
  std::memset(static_cast<void*>(counts), 0, sizeof(ITEM_COUNT) * static_cast<std::size_t>(gN_ITEMS));
}

}  // namespace

long long InitProjDB(const char* filename) {
  const std::size_t n = static_cast<std::size_t>(gN_ITEMS);
  inter = AllocArray<ITEM_COUNT>(n);
  intra = AllocArray<ITEM_COUNT>(n);
  inter_freq_idx = AllocArray<int>(n);
  intra_freq_idx = AllocArray<int>(n);
  pDatasetMemMap = CreateMemMap(filename, kViewLimit);
  std::string fault = CheckDataSet(pDatasetMemMap, static_cast<long long>(gN_ITEMS) - 1);
  if (!fault.empty()) FatalMessage(1, "Invalid data set '%s': %s.\n", filename, fault.c_str());
  if (pDatasetMemMap->m_bTrimmed) {
    const long long mined =
        (GetLastAddrOfMap(pDatasetMemMap) - GetStartOfMap(pDatasetMemMap)) * static_cast<long long>(sizeof(int));
    std::fprintf(stderr,
                 "Warning: data set '%s' is larger than the view limit; its last %lld bytes are not mined.\n",
                 filename, GetMemMapFileSize(pDatasetMemMap) - mined);
  }
  return GetMemMapFileSize(pDatasetMemMap);
}

void CloseProjDB() {
  std::free(inter);
  inter = nullptr;
  std::free(intra);
  intra = nullptr;
  std::free(inter_freq_idx);
  inter_freq_idx = nullptr;
  std::free(intra_freq_idx);
  intra_freq_idx = nullptr;
  CloseMemMap(&pDatasetMemMap);
}

void FreeMiningScratch() {
  std::free(gnArrLargeCount);
  gnArrLargeCount = nullptr;
  std::free(static_cast<void*>(buf_idx));
  buf_idx = nullptr;
  gBufIdxRoom = 0;
}

double SnapThreshold(double sup) {
  const double nearest = std::round(sup);
  if (std::fabs(sup - nearest) <= 1e-9 * std::fabs(sup)) return nearest;
  return sup;
}

void CountLargePattern(int items) {
  // Keep the last entry 0: the run summary stops at the first empty length.
  if (items + 1 >= gMAX_PAT_LEN) {
    const int grown = items + 2;
    auto* larger = static_cast<int*>(std::realloc(gnArrLargeCount, sizeof(int) * grown));
    if (!larger) FatalMessage(-1, "Fail to allocate memory with size %zu\n", sizeof(int) * grown);
    std::memset(larger + gMAX_PAT_LEN, 0, sizeof(int) * (grown - gMAX_PAT_LEN));
    gnArrLargeCount = larger;
    gMAX_PAT_LEN = grown;
  }
  ++gnArrLargeCount[items];
}

PROJ_DB* make_projdb_from_org_dataset(double support, int* count) {
  *count = 0;
  std::fflush(gpStatusFile);
  ClearCounts(inter);
  std::memset(inter_freq_idx, 0, sizeof(int) * static_cast<std::size_t>(gN_ITEMS));

  const int* const start = GetStartOfMap(pDatasetMemMap);
  const int* const end = GetLastAddrOfMap(pDatasetMemMap);

  // Counting pass: each item once per sequence.
  int s = 1;
  long long largestTally = 0;
  long long longestSequence = 0;
  for (const int* p = start; p < end; ++s) {
    const int* seqStart = p;
    int occurrences = 0;
    long long tally = 0;
    for (; *p != -2; ++p) {
      const int v = *p;
      if (v == -1) {
        ++tally;
        continue;
      }
      while (p[1] == v) ++p;
      ++occurrences;
      tally += 2;
      if (inter[v].m_nLast < s) {
        ++inter[v].m_nCount;
        inter[v].m_nLast = s;
        if (p[2] != -2) ++inter_freq_idx[v];
      }
    }
    ++p;
    if (occurrences > gMAX_PAT_LEN) gMAX_PAT_LEN = occurrences;
    if (tally > largestTally) largestTally = tally;
    if (p - seqStart > longestSequence) longestSequence = p - seqStart;
  }
  const int numSequences = s - 1;
  gMAX_PAT_LEN += 2;
  gSUP = SnapThreshold(static_cast<double>(numSequences) * support);

  gnArrLargeCount = AllocZeroed<int>(static_cast<std::size_t>(gMAX_PAT_LEN));
  // Positions of one entry are distinct ints of one sequence, so the longest
  // sequence bounds them even when itemsets repeat an item.
  const long long room = largestTally > longestSequence ? largestTally : longestSequence;
  buf_idx = AllocZeroed<const int*>(static_cast<std::size_t>(room));
  gBufIdxRoom = static_cast<std::size_t>(room);

  int frequent = 0;
  for (int v = 0; v < gN_ITEMS; ++v) frequent += static_cast<double>(inter[v].m_nCount) >= gSUP;
  gnArrLargeCount[1] = frequent;
  if (frequent == 0) {
    n_max_mem = n_total_mem;
    return nullptr;
  }

  std::fflush(gpStatusFile);
  *count = frequent;
  PROJ_DB* records = AllocArray<PROJ_DB>(static_cast<std::size_t>(frequent));
  n_total_mem += kProjDbBytes * frequent;
  int next = 0;
  for (int v = 0; v < gN_ITEMS; ++v) {
    if (static_cast<double>(inter[v].m_nCount) < gSUP) {
      inter_freq_idx[v] = -1;
      continue;
    }
    PROJ_DB& r = records[next];
    r = PROJ_DB{};
    r.m_nPatLen = 1;
    r.m_nPatItem = v;
    r.m_nMaxSup = inter[v].m_nCount;
    r.m_nSupport = 0;
    r.m_nLastSeq = -1;
    r.m_bIntra = false;
    r.m_nLastItem = v;
    r.m_nNumOfItems = 0;
    r.m_pProjSeq = AllocZeroed<PROJ_SEQ>(static_cast<std::size_t>(inter_freq_idx[v]));
    n_total_mem += kProjSeqBytes * inter_freq_idx[v];
    inter_freq_idx[v] = next++;
  }

  // Filling pass: one entry per sequence, at the first occurrence that is not
  // the sequence's last item.
  s = 1;
  for (const int* p = start; p < end; ++s) {
    for (; *p != -2; ++p) {
      const int v = *p;
      if (v == -1) continue;
      while (p[1] == v) ++p;
      const int idx = inter_freq_idx[v];
      if (p[2] == -2 || idx == -1 || records[idx].m_nLastSeq >= s) continue;
      PROJ_SEQ& e = NextEntry(records[idx], p, s, end);
      StoreEntry(e, GatherItemPositions(p, v));
    }
    ++p;
  }

  n_max_mem = n_total_mem;
  return records;
}

void clean_projcted_db(PROJ_DB* db) {
  if (n_total_mem > n_max_mem) n_max_mem = n_total_mem;
  if (db->m_nPatLen > 1) {
    n_total_mem -= kIntBytes * db->m_nPatLen;
    std::free(db->m_pnPat);
    db->m_pnPat = nullptr;
  }
  for (int i = 0; i < db->m_nSupport; ++i) {
    PROJ_SEQ& e = db->m_pProjSeq[i];
    if (e.m_nProjCount > 1) {
      n_total_mem -= kIntBytes * e.m_nProjCount;
      std::free(e.m_ppSeq);
      e.m_ppSeq = nullptr;
    }
  }
  const int slots = db->m_nPatLen == 1 ? db->m_nSupport : db->m_nMaxSup;
  n_total_mem -= kProjSeqBytes * slots;
  std::free(db->m_pProjSeq);
  db->m_pProjSeq = nullptr;
}

PROJ_DB* make_projdb_from_projected_db(PROJ_DB* db, int* count) {
  const PROJ_DB& parent = *db;
  const int* const end = GetLastAddrOfMap(pDatasetMemMap);
  *count = 0;
  ClearCounts(intra);
  ClearCounts(inter);

  // Counting pass, one ordinal per parent entry.
  for (int i = 1; i <= parent.m_nSupport; ++i) {
    const PROJ_SEQ& pe = parent.m_pProjSeq[i - 1];
    for (int j = 0; j < pe.m_nProjCount; ++j) {
      const int* q = pe.Pos(j);
      for (; *q != -1; ++q) {
        const int l = *q;
        while (q[1] == l) ++q;
        if (intra[l].m_nLast < i) {
          ++intra[l].m_nCount;
          intra[l].m_nLast = i;
        }
      }
      if (j != 0) continue;
      for (++q; *q != -2; ++q) {
        const int l = *q;
        if (l == -1) continue;
        while (q[1] == l) ++q;
        if (inter[l].m_nLast < i) {
          ++inter[l].m_nCount;
          inter[l].m_nLast = i;
        }
      }
    }
  }

  int numIntra = 0;
  int numInter = 0;
  for (int l = 0; l < gN_ITEMS; ++l) {
    numIntra += static_cast<double>(intra[l].m_nCount) >= gSUP;
    numInter += static_cast<double>(inter[l].m_nCount) >= gSUP;
  }
  const int total = numIntra + numInter;
  PROJ_DB* children = nullptr;
  if (total > 0) {
    *count = total;
    children = AllocArray<PROJ_DB>(static_cast<std::size_t>(total));
    n_total_mem += kProjDbBytes * total;
    for (int l = 0; l < gN_ITEMS; ++l) {
      inter_freq_idx[l] = -1;
      intra_freq_idx[l] = -1;
    }
    n_total_mem += kIntBytes * ((static_cast<std::int64_t>(parent.m_nPatLen) + 1) * total + numInter);

    const int childItems = PatternItems(parent) + 1;
    const int* parentPat = parent.Pattern();
    int next = 0;
    auto make = [&](int l, bool isIntra, int support) {
      PROJ_DB& r = children[next];
      r = PROJ_DB{};
      r.m_nPatLen = parent.m_nPatLen + (isIntra ? 1 : 2);
      r.m_pnPat = AllocArray<int>(static_cast<std::size_t>(r.m_nPatLen));
      std::memcpy(r.m_pnPat, parentPat, sizeof(int) * parent.m_nPatLen);
      if (!isIntra) r.m_pnPat[parent.m_nPatLen] = -1;
      r.m_pnPat[r.m_nPatLen - 1] = l;
      CountLargePattern(childItems);
      r.m_nMaxSup = support;
      r.m_pProjSeq = AllocZeroed<PROJ_SEQ>(static_cast<std::size_t>(support));
      n_total_mem += kProjSeqBytes * support;
      r.m_nLastSeq = -1;
      r.m_nSupport = 0;
      r.m_nNumOfItems = 0;
      r.m_bIntra = isIntra;
      r.m_nLastItem = l;
      return next++;
    };
    for (int l = 0; l < gN_ITEMS; ++l) {
      if (static_cast<double>(intra[l].m_nCount) >= gSUP) intra_freq_idx[l] = make(l, true, intra[l].m_nCount);
      if (static_cast<double>(inter[l].m_nCount) >= gSUP) inter_freq_idx[l] = make(l, false, inter[l].m_nCount);
    }

    // Filling pass.
    for (int f = 1; f <= parent.m_nSupport; ++f) {
      const PROJ_SEQ& pe = parent.m_pProjSeq[f - 1];
      EnsureBufIdxRoom(static_cast<std::size_t>(pe.m_nProjCount) + 1);
      for (int j = 0; j < pe.m_nProjCount; ++j) {
        const int* q = pe.Pos(j);
        for (; *q != -1; ++q) {
          const int v = *q;
          while (q[1] == v) ++q;
          const int idx = intra_freq_idx[v];
          if (idx >= 0 && q[2] != -2 && children[idx].m_nLastSeq < f) {
            MakeIntraEntry(children[idx], q, pe, j, f, end);
          }
        }
        if (j != 0) continue;
        for (++q; *q != -2; ++q) {
          const int v = *q;
          if (v == -1) continue;
          while (q[1] == v) ++q;
          const int idx = inter_freq_idx[v];
          if (idx < 0 || q[2] == -2 || children[idx].m_nLastSeq >= f) continue;
          PROJ_SEQ& e = NextEntry(children[idx], q, f, end);
          StoreEntry(e, GatherItemPositions(q, v));
        }
      }
    }
  }

  if (n_total_mem > n_max_mem) n_max_mem = n_total_mem;
  clean_projcted_db(db);
  return children;
}
