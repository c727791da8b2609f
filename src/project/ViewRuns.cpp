#include "project/ViewRuns.h"

#include <algorithm>
#include <cstdlib>

namespace projwalk {

SequenceCounts CountSequences(const int* p, const int* end, ITEM_COUNT* inter, int* notLast, TouchedItems& touched) {
  SequenceCounts counts;
  int seq = 1;
  for (; p < end; ++seq) {
    int occurrences = 0;
    for (; *p != -2; ++p) {
      const int v = *p;
      if (v == -1) continue;
      while (p[1] == v) ++p;
      ++occurrences;
      ITEM_COUNT& c = inter[v];
      if (c.m_nLast < seq) {
        if (c.m_nCount == 0) {
          touched.Add(v);
          notLast[v] = 0;
        }
        ++c.m_nCount;
        c.m_nLast = seq;
        if (p[2] != -2) ++notLast[v];
      }
    }
    ++p;
    counts.occurrences += static_cast<std::size_t>(occurrences);
    if (occurrences > counts.longest) counts.longest = occurrences;
  }
  counts.sequences = seq - 1;
  return counts;
}

std::size_t RunsWorthCutting(std::size_t ints, std::size_t slots, int threads, std::size_t intsPerRun) {
  const std::size_t most = threads > 1 ? static_cast<std::size_t>(threads) : 1;
  if (intsPerRun == 0) return most;
  return std::min(most, ints / std::max(intsPerRun, kIntsPerSlot * slots));
}

ViewRuns::ViewRuns(ThreadTeam& team, const int* start, const int* end, std::size_t slots, std::size_t parts)
    : team_(team), slots_(slots) {
  const std::size_t length = static_cast<std::size_t>(end - start);
  const int* from = start;
  for (std::size_t i = 1; i <= parts && from < end; ++i) {
    const int* to = i == parts ? end : start + length / parts * i;
    if (to < from) to = from;
    // On to the end of the sequence that `to` falls in.
    while (to < end && (to == start || to[-1] != -2)) ++to;
    if (to == from) continue;
    Run& run = runs_.emplace_back();
    run.start = from;
    run.end = to;
    from = to;
  }
}

ViewRuns::~ViewRuns() {
  for (Run& run : runs_) {
    std::free(run.inter);
    std::free(run.notLast);
  }
}

SequenceCounts ViewRuns::Count(ItemScratch& s, bool (*shape)(const int*, const int*), bool* shaped) {
  // Every run's memory comes from this thread: a team thread that allocated
  // would take an arena of its own, and the address space it reserves, while
  // the mining threads take theirs (a run under `ulimit -v` would fail
  // sooner).
  for (Run& run : runs_) {
    run.inter = CallocArray<ITEM_COUNT>(slots_);
    run.notLast = CallocArray<int>(slots_);
    run.touched.Reserve(slots_);
  }
  auto count = [shape](std::size_t, Run& run) {
    run.counts = CountSequences(run.start, run.end, run.inter, run.notLast, run.touched);
    run.shaped = shape(run.start, run.end);
  };
  ForEach(count);

  // Joined in order: an item joins s.touchedInter in the run it is first
  // met in, after the items that runs before met first.
  SequenceCounts all;
  *shaped = true;
  for (Run& run : runs_) {
    run.sequencesBefore = all.sequences;
    for (int v : run.touched) {
      ITEM_COUNT& c = s.inter[v];
      if (c.m_nCount == 0) {
        s.touchedInter.Add(v);
        s.inter_freq_idx[v] = 0;
      }
      c.m_nCount += run.inter[v].m_nCount;
      c.m_nLast = all.sequences + run.inter[v].m_nLast;
      s.inter_freq_idx[v] += run.notLast[v];
    }
    all.sequences += run.counts.sequences;
    all.occurrences += run.counts.occurrences;
    all.longest = std::max(all.longest, run.counts.longest);
    *shaped = *shaped && run.shaped;
  }
  return all;
}

}  // namespace projwalk
