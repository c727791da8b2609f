#include "project/ProjDB.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "project/Threshold.h"

using namespace projwalk;

namespace {

// The view limit: files larger than this are mined up to the last sequence
// that ends inside it.
constexpr unsigned int kViewLimit = 0x60000000u;

// The large-pattern counts hold at least this many lengths.
constexpr int kLeastLargeLength = 30;
// The first level's filling pass meets the run's stop once per this many
// sequences (plus one).
constexpr int kSequencesBetweenStops = 4095;

struct FreeDeleter {
  void operator()(int* p) const { std::free(p); }
};
using FreedArray = std::unique_ptr<int[], FreeDeleter>;

void StopPoint(const MiningRun& run) {
  if (run.control) run.control->CheckPoint();
}

template <typename T>
T* AllocArray(std::size_t n) {
  return static_cast<T*>(memalloc(sizeof(T) * n));
}

ViewSpan DatasetSpan(const mem_map* view) {
  return ViewSpan{GetStartOfMap(view), GetLastAddrOfMap(view), view->m_nViewSize, view->m_nFileDesc >= 0};
}

EntryKind EntriesOf(const Walker& walker) {
  return std::visit([](const auto& w) { return std::decay_t<decltype(w)>::kEntries; }, walker);
}

// The `slots` (at most) entries of r, zeroed, of the walker's kind.
void AllocEntries(PROJ_DB& r, int slots, EntryKind kind) {
  const std::size_t n = static_cast<std::size_t>(slots);
  r.m_nEntries = kind;
  if (kind == EntryKind::kWalkAt) {
    r.m_pWalkAt = CallocArray<std::uint32_t>(n);
  } else {
    r.m_pProjSeq = CallocArray<PROJ_SEQ>(n);
  }
}

// Once the first level has counted the data, walks that read copies of the
// view see each item by its rank among the items of the data, in ascending
// order of item, so that every order stays the same: the per-item arrays of
// every mining thread then hold a slot per item of the data rather than per
// item number, which may run far higher. Moves the first level's record
// indexes to their ranks and returns the rank of every item of the data, by
// item number (to be freed by the caller).
int* RankItems(MiningRun& run, ItemScratch& s) {
  std::vector<int>& gRankItems = run.gRankItems;
  const std::size_t distinct = s.touchedInter.size();
  // The items met, ascending: where they are dense among the item numbers,
  // a scan of a bitmap of them costs far less than sorting them.
  if (s.slots <= 64 * distinct) {
    std::vector<bool> met(s.slots, false);
    for (int v : s.touchedInter) met[static_cast<std::size_t>(v)] = true;
    gRankItems.clear();
    gRankItems.reserve(distinct);
    for (std::size_t v = 0; v < s.slots; ++v) {
      if (met[v]) gRankItems.push_back(static_cast<int>(v));
    }
  } else {
    gRankItems.assign(s.touchedInter.begin(), s.touchedInter.end());
    std::sort(gRankItems.begin(), gRankItems.end());
  }
  int* byNumber = s.inter_freq_idx;
  s.inter_freq_idx = nullptr;
  // Every count is back to zero: the records hold their supports already.
  s.FreeItems();
  run.gItemSlots = static_cast<int>(distinct);
  s.AllocItems(distinct);
  for (std::size_t r = 0; r < distinct; ++r) {
    s.inter_freq_idx[r] = byNumber[gRankItems[r]];
    byNumber[gRankItems[r]] = static_cast<int>(r);
  }
  s.touchedInter.clear();
  return byNumber;
}

}  // namespace

Status InitProjDB(const char* filename, int itemSlots, mem_map** opened, long long* size) {
  *size = 0;
  *opened = nullptr;
  mem_map* view = nullptr;
  if (Status made = CreateMemMap(filename, kViewLimit, &view); !made.ok()) return made;
  std::string fault = CheckDataSet(view, static_cast<long long>(itemSlots) - 1);
  if (!fault.empty()) {
    CloseMemMap(&view);
    return Status::Format(StatusCode::kBadInput, "Invalid data set '%s': %s.\n", filename, fault.c_str());
  }
  if (view->m_bTrimmed) {
    const long long mined = (GetLastAddrOfMap(view) - GetStartOfMap(view)) * static_cast<long long>(sizeof(int));
    std::fprintf(stderr,
                 "Warning: data set '%s' is larger than the view limit; its last %lld bytes are not mined.\n",
                 filename, GetMemMapFileSize(view) - mined);
  }
  *size = GetMemMapFileSize(view);
  *opened = view;
  return Status();
}

ProjContext::~ProjContext() {
  // A worker's copies go back to the budget it shares with the run thread.
  std::visit([](auto& w) { w.Clear(); }, walker);
  scratch.Release();
}

projwalk::WalkLevel ProjContext::CurrentLevel() const {
  return std::visit(
      [](const auto& w) -> WalkLevel {
        if constexpr (std::is_same_v<std::decay_t<decltype(w)>, ViewWalker>) {
          return WalkLevel{};
        } else {
          return w.TopLevel();
        }
      },
      walker);
}

void ProjContext::PushLevel(const projwalk::WalkLevel& level) {
  std::visit(
      [&](auto& w) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(w)>, ViewWalker>) w.PushShared(level);
      },
      walker);
}

void ProjContext::PopLevel() {
  std::visit(
      [](auto& w) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(w)>, ViewWalker>) w.PopShared();
      },
      walker);
}

WorkerSeed SeedOf(const ProjContext& run) {
  WorkerSeed seed;
  seed.run = &run;
  seed.distinct = run.scratch.touchedInter.Room() > 0 ? run.scratch.touchedInter.Room() - 1 : 0;
  seed.largeLength = run.counts.large.size();
  return seed;
}

void StartWorkerContext(ProjContext& worker, const WorkerSeed& seed) {
  worker.run = seed.run->run;
  ItemScratch& s = worker.scratch;
  s.leastFrequent = seed.run->scratch.leastFrequent;
  s.AllocItems(static_cast<std::size_t>(worker.run->gItemSlots));
  s.Reserve(seed.distinct);
  worker.counts = MiningCounts{};
  worker.counts.large.Assign(seed.largeLength);
  const Walker& run = seed.run->walker;
  if (const auto* view = std::get_if<ViewWalker>(&run)) {
    worker.walker.emplace<ViewWalker>(*view);
  } else if (const auto* compact = std::get_if<CompactWalker>(&run)) {
    worker.walker.emplace<CompactWalker>().StartWorker(*compact);
  } else if (const auto* indexed = std::get_if<IndexedWalker>(&run)) {
    worker.walker.emplace<IndexedWalker>().StartWorker(*indexed, s.slots, seed.distinct);
  } else {
    worker.walker.emplace<FilteredWalker>().StartWorker(std::get<FilteredWalker>(run), s.slots, seed.distinct);
  }
}

std::vector<long long> EntryViewPositions(const ProjContext& ctx, const PROJ_DB& db, int e) {
  return std::visit([&](const auto& w) { return w.ViewPositions(db, e); }, ctx.walker);
}

long long EntryFirstViewPosition(const ProjContext& ctx, const PROJ_DB& db, int e) {
  return std::visit([&](const auto& w) { return w.FirstViewPosition(db, e); }, ctx.walker);
}

namespace {

// The view in runs for the counting pass, if it is long enough to be worth
// it (RunsWorthCutting).
std::unique_ptr<ViewRuns> CutDatasetView(MiningRun& run, const FirstLevelThreads& threads) {
  const int* const start = GetStartOfMap(run.pDatasetMemMap);
  const int* const end = GetLastAddrOfMap(run.pDatasetMemMap);
  const std::size_t slots = static_cast<std::size_t>(run.gItemSlots);
  const std::size_t parts =
      RunsWorthCutting(static_cast<std::size_t>(end - start), slots, threads.threads, threads.intsPerRun);
  if (parts < 2) return nullptr;
  return std::make_unique<ViewRuns>(run.Team(threads.threads), start, end, slots, parts);
}

// Frees the first `made` records of an array that a projection was making
// when an allocation failed, and the array.
void DropRecords(ProjContext& ctx, PROJ_DB* records, int made) {
  for (int i = 0; i < made; ++i) clean_projcted_db(ctx, &records[i]);
  std::free(records);
}

}  // namespace

PROJ_DB* make_projdb_from_org_dataset(ProjContext& ctx, double support, int* count,
                                      const FirstLevelThreads& threads) {
  *count = 0;
  MiningRun& run = *ctx.run;
  run.gItemSlots = run.gN_ITEMS;
  run.gRankItems.clear();
  std::unique_ptr<ViewRuns> runs = CutDatasetView(run, threads);
  ItemScratch& s = ctx.scratch;
  MiningCounts& counts = ctx.counts;
  s.AllocItems(static_cast<std::size_t>(run.gItemSlots));
  ITEM_COUNT* const inter = s.inter;
  // inter is all zero here; inter_freq_idx is zeroed item by item as items are
  // first met. Untouched items have count 0, which the positive threshold
  // never reaches.

  const int* const start = GetStartOfMap(run.pDatasetMemMap);
  const int* const end = GetLastAddrOfMap(run.pDatasetMemMap);

  // Counting pass: each item once per sequence; in runs, the compact
  // walker's shape is checked on the way.
  SequenceCounts found;
  bool compactShaped = false;
  if (runs) {
    found = runs->Count(s, CompactWalker::Shaped, &compactShaped);
  } else {
    found = CountSequences(start, end, inter, s.inter_freq_idx, s.touchedInter);
  }
  const int numSequences = found.sequences;
  const std::size_t occurrencesInAll = found.occurrences;
  run.gSUP = AbsoluteThreshold(numSequences, support);
  s.leastFrequent = run.LeastFrequentCount();
  StopPoint(run);

  counts.large.Assign(static_cast<std::size_t>(std::max(kLeastLargeLength, found.longest) + 2));
  // buf_idx is sized by need: only itemset-extension entries gather their
  // positions there, and every filling walk makes room for the entry it is
  // about to fill (its parent entry's positions, plus one), so the longest
  // sequence, which a single long sequence makes huge, never sizes it.

  const bool compact = run.gWalkCopies && (runs ? compactShaped : CompactWalker::Shaped(start, end));
  const bool filtered = run.gWalkCopies && !compact && FilteredWalker::Shaped(start, end);
  const std::size_t distinct = s.touchedInter.size();
  s.touchedInter.Reserve(distinct);
  s.Reserve(distinct);
  SelectFrequent(inter, s.touchedInter, run.gSUP, s.frequentInter);
  const int frequent = static_cast<int>(s.frequentInter.size());
  const bool indexed =
      filtered && IndexedWalker::Fits(static_cast<std::size_t>(numSequences), s.frequentInter.size(), start, end);
  counts.large[1] = frequent;
  PROJ_DB* records = nullptr;
  if (frequent > 0) {
    *count = frequent;
    records = AllocArray<PROJ_DB>(static_cast<std::size_t>(frequent));
    int next = 0;  // records made
    try {
      counts.Hold(kProjDbBytes * frequent);
      for (int v : s.touchedInter) s.inter_freq_idx[v] = -(s.inter_freq_idx[v] + 1);  // slots, kept aside
      const EntryKind kind =
          compact ? CompactWalker::kEntries : indexed ? IndexedWalker::kEntries : FilteredWalker::kEntries;
      for (int v : s.frequentInter) {
        const int slots = -s.inter_freq_idx[v] - 1;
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
        s.inter_freq_idx[v] = next++;
        // calloc: large arrays come as untouched zero pages, resident only as
        // the filling pass writes them.
        AllocEntries(r, slots, kind);
        counts.Hold(kProjSeqBytes * slots);
      }
      for (int v : s.touchedInter) {
        if (s.inter_freq_idx[v] < 0) s.inter_freq_idx[v] = -1;
      }

      // Filling pass: one entry per sequence, at the first occurrence that is
      // not the sequence's last item.
      StopPoint(run);
      const ViewSpan view = DatasetSpan(run.pDatasetMemMap);
      if (compact) {
        const FreedArray rankOf(RankItems(run, s));
        // Where every itemset holds one item, the occurrences are the items.
        const std::size_t bound = occurrencesInAll + static_cast<std::size_t>(numSequences);
        CompactWalker& walker = ctx.walker.emplace<CompactWalker>();
        walker.ChooseTable(run.gCountTable);
        if (runs) {
          walker.FillFirstLevel(s, view, records, frequent, rankOf.get(), bound, *runs);
        } else {
          walker.FillFirstLevel(s, view, records, rankOf.get(), bound);
        }
      } else if (indexed) {
        const FreedArray rankOf(RankItems(run, s));
        IndexedWalker& walker = ctx.walker.emplace<IndexedWalker>();
        walker.Reserve(distinct);
        // The index's passes keep no per-item arrays of their own.
        const std::size_t parts =
            RunsWorthCutting(static_cast<std::size_t>(end - start), 0, threads.threads,
                             threads.intsPerRun == 0 ? 0 : IndexedWalker::kIntsPerPart);
        ThreadTeam* team = parts > 1 ? &run.Team(threads.threads) : nullptr;
        walker.Build(s, view, rankOf.get(), run.gRankItems, team, parts);
        walker.FillFirstLevel(counts, records, s.inter_freq_idx, team);
        for (int i = 0; i < frequent; ++i) FitPositions(records[i]);
      } else {
        s.gather.Reset(static_cast<std::size_t>(frequent));
        WalkSource src = WalkSource::View(start, end);
        const int* p = start;
        const int* stop = end;
        if (filtered) {
          FilteredWalker& walker = ctx.walker.emplace<FilteredWalker>();
          walker.Reserve(distinct);
          const std::size_t kept = FilteredWalker::RootKept(start, end, s.inter_freq_idx);
          if (FilteredWalker::RootReadsView(kept, start, end)) {
            src = walker.BuildRoot(s, view, kept, nullptr);
          } else {
            const FreedArray rankOf(RankItems(run, s));
            src = walker.BuildRoot(s, view, kept, rankOf.get());
            p = src.base;
            stop = p + walker.RootSize();
          }
        } else {
          ctx.walker.emplace<ViewWalker>().Start(start, end);
        }
        for (int seq = 1; p < stop; ++seq) {
          if ((seq & kSequencesBetweenStops) == 0) StopPoint(run);
          p = FillSuffix(s, counts, p, records, s.inter_freq_idx, seq, src) + 1;
        }
        for (int i = 0; i < frequent; ++i) FitPositions(records[i]);
      }
    } catch (...) {
      DropRecords(ctx, records, next);
      *count = 0;
      throw;
    }
  } else {
    ctx.walker.emplace<ViewWalker>().Start(start, end);
  }
  s.PoisonTouched();
  ResetCounts(s.inter, s.touchedInter);
  counts.maxMem = counts.totalMem;
  return records;
}

// Releasing a record twice frees nothing twice (a stop may release again what
// was released on the way).
void clean_projcted_db(ProjContext& ctx, PROJ_DB* db) {
  MiningCounts& counts = ctx.counts;
  counts.NotePeak();
  if (db->m_nPatLen > 1) {
    counts.Release(kIntBytes * db->m_nPatLen);
    std::free(db->m_pnPat);
    db->m_pnPat = nullptr;
  }
  // Each entry of several positions holds them in the position array; an
  // indexed entry holds what stands for them.
  if (db->m_nEntries == EntryKind::kIndexed && db->m_pProjSeq) {
    for (int i = 0; i < db->m_nSupport; ++i) {
      const int n = db->m_pProjSeq[i].m_nProjCount;
      if (n > 1) counts.Release(kIntBytes * n);
    }
  } else {
    counts.Release(kIntBytes * static_cast<std::int64_t>(db->m_nPositionsUsed));
  }
  std::free(db->m_pPositions);
  db->m_pPositions = nullptr;
  db->m_nPositionsUsed = 0;
  db->m_nPositionsRoom = 0;
  const int slots = db->m_nPatLen == 1 ? db->m_nSupport : db->m_nMaxSup;
  counts.Release(kProjSeqBytes * slots);
  std::free(db->m_pProjSeq);  // or m_pWalkAt: the same pointer
  db->m_pProjSeq = nullptr;
}

PROJ_DB* make_projdb_from_projected_db(ProjContext& ctx, const PROJ_DB* db, int* count) {
  const PROJ_DB& parent = *db;
  ItemScratch& s = ctx.scratch;
  MiningCounts& counts = ctx.counts;
  *count = 0;
  // intra and inter are all zero on entry and again on return.

  const MiningRun& run = *ctx.run;
  // A top-k run's floor may have risen since the first level.
  const double threshold = run.PruneThreshold();
  // An item is counted at most once an entry: with fewer entries than the
  // threshold, no extension can be frequent.
  if (!ReachesSupport(parent.m_nSupport, threshold)) {
    counts.NotePeak();
    return nullptr;
  }

  // Counting pass, one ordinal per parent entry.
  std::visit([&](auto& w) { w.Count(s, parent); }, ctx.walker);

  SelectFrequent(s.intra, s.touchedIntra, threshold, s.frequentIntra);
  SelectFrequent(s.inter, s.touchedInter, threshold, s.frequentInter);
  const int numIntra = static_cast<int>(s.frequentIntra.size());
  const int numInter = static_cast<int>(s.frequentInter.size());
  const int total = numIntra + numInter;
  PROJ_DB* children = nullptr;
  if (total > 0) {
    *count = total;
    children = AllocArray<PROJ_DB>(static_cast<std::size_t>(total));
    int next = 0;  // children made
    try {
      counts.Hold(kProjDbBytes * total);
      for (int l : s.touchedIntra) s.intra_freq_idx[l] = -1;
      for (int l : s.touchedInter) s.inter_freq_idx[l] = -1;
      counts.Hold(kIntBytes * ((static_cast<std::int64_t>(parent.m_nPatLen) + 1) * total + numInter));

      const EntryKind kind = EntriesOf(ctx.walker);
      const int childItems = PatternItems(parent) + 1;
      const int* parentPat = parent.Pattern();
      auto make = [&](int l, bool isIntra, int support) {
        PROJ_DB& r = children[next];
        r = PROJ_DB{};
        ++next;
        r.m_nPatLen = parent.m_nPatLen + (isIntra ? 1 : 2);
        r.m_pnPat = AllocArray<int>(static_cast<std::size_t>(r.m_nPatLen));
        std::memcpy(r.m_pnPat, parentPat, sizeof(int) * parent.m_nPatLen);
        if (!isIntra) r.m_pnPat[parent.m_nPatLen] = -1;
        r.m_pnPat[r.m_nPatLen - 1] = run.ItemOf(l);
        counts.CountPattern(childItems);
        r.m_nMaxSup = support;
        AllocEntries(r, support, kind);
        counts.Hold(kProjSeqBytes * support);
        r.m_nLastSeq = -1;
        r.m_nSupport = 0;
        r.m_nNumOfItems = 0;
        r.m_bIntra = isIntra;
        r.m_nLastItem = run.ItemOf(l);
        return next - 1;
      };
      // Ascending items; an item's itemset extension comes before its sequence
      // extension.
      std::size_t a = 0;
      std::size_t b = 0;
      while (a < s.frequentIntra.size() || b < s.frequentInter.size()) {
        const int li = a < s.frequentIntra.size() ? s.frequentIntra[a] : INT32_MAX;
        const int ls = b < s.frequentInter.size() ? s.frequentInter[b] : INT32_MAX;
        if (li <= ls) {
          s.intra_freq_idx[li] = make(li, true, s.intra[li].m_nCount);
          ++a;
        } else {
          s.inter_freq_idx[ls] = make(ls, false, s.inter[ls].m_nCount);
          ++b;
        }
      }

      // Filling pass.
      if (kind == EntryKind::kProjSeq) s.gather.Reset(static_cast<std::size_t>(total));
      std::visit([&](auto& w) { w.Fill(s, counts, parent, children); }, ctx.walker);
      if (kind != EntryKind::kWalkAt) {
        for (int i = 0; i < total; ++i) FitPositions(children[i]);
      }
    } catch (...) {
      DropRecords(ctx, children, next);
      *count = 0;
      throw;
    }
  }
  s.PoisonTouched();
  ResetCounts(s.intra, s.touchedIntra);
  ResetCounts(s.inter, s.touchedInter);
  std::visit([](auto& w) { w.EndProjection(); }, ctx.walker);

  counts.NotePeak();
  return children;
}

void FreeChildren(ProjContext& ctx, PROJ_DB* children, int count) {
  ctx.counts.Release(kProjDbBytes * count);
  std::free(children);
  std::visit([](auto& w) { w.ChildrenDone(); }, ctx.walker);
}
