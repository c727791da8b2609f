// What every thread of one mining run reads: the dataset view, the item
// slots, the support threshold, the item ranks, the length limit, the run's
// stop, and the team that runs the first level's passes. Set before and by
// the first level, before any mining worker starts; read-only after. Each
// thread's projection context points to it. Two runs never share one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/RunControl.h"
#include "base/Threads.h"
#include "data/LinuxMemMap.h"
#include "project/SupportFloor.h"

struct MiningRun {
  MiningRun() = default;
  MiningRun(const MiningRun&) = delete;
  MiningRun& operator=(const MiningRun&) = delete;

  // ---- set by the caller ----
  // The dataset view, checked; the caller's (its Dataset owns it).
  const mem_map* pDatasetMemMap = nullptr;
  int gN_ITEMS = 0;  // item slots: item count + 1
  // Whether the walks may read compact or filtered copies of the view where
  // the data allows; off, they always read the view itself, which gives the
  // same results.
  bool gWalkCopies = true;
  // Whether the compact walks count by their occurrence table: where it
  // pays (chosen from the data's shape), never, or wherever it can hold the
  // data. All give the same results.
  enum class CountTable { kChosen, kNever, kAlways };
  CountTable gCountTable = CountTable::kChosen;
  // Patterns of this many items are not extended; 0: no limit.
  int gMaxPatternItems = 0;
  // The run's stop; null: the mining pass makes one of its own.
  RunControl* control = nullptr;
  // A top-k run's floor (project/SupportFloor.h), which rises while the run
  // mines; null: the threshold stays gSUP. Read through PruneThreshold.
  const SupportFloor* floor = nullptr;

  // ---- set by the first level ----
  double gSUP = 0;  // absolute support threshold
  // Slots of the per-item arrays: gN_ITEMS, or, once the first level has
  // ranked the items of the data for walks over copies of the view, their
  // number; gRankItems then holds the item of each rank (empty otherwise).
  int gItemSlots = 0;
  std::vector<int> gRankItems;

  // The item that the walks see as l.
  int ItemOf(int l) const { return gRankItems.empty() ? l : gRankItems[static_cast<std::size_t>(l)]; }
  // The threshold that projections and extensions prune with: gSUP, or the
  // floor once it is above it.
  double PruneThreshold() const { return floor ? std::max(gSUP, static_cast<double>(floor->Least())) : gSUP; }

  // The least whole count that reaches gSUP.
  long long LeastFrequentCount() const { return static_cast<long long>(std::ceil(gSUP)); }

  // The run's own team of `threads` threads (one: the calling thread alone),
  // made at first use and kept for the run's later steps (the marking, the
  // report), made anew when a step asks for another number. Its threads
  // work for the run of the thread that first asks.
  ThreadTeam& Team(int threads) {
    if (!threads_) threads_ = std::make_unique<RunThreads>(control ? control : BoundRun());
    return threads_->Team(threads);
  }

 private:
  std::unique_ptr<RunThreads> threads_;
};
