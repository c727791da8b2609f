// Mining under time constraints: gaps between the times of consecutive
// itemsets of an embedding, a window over its first and last itemsets, and
// the size of a pattern's itemsets. A run with any of them set comes here
// instead of the walkers and the miner (MinePatterns); it fills the same
// tree, so that marking, listing and the report read it unchanged.
//
// A pattern holds in a sequence when some embedding meets every bound, and
// one embedding may meet them where the first does not: a projection keeps,
// per sequence, every itemset that ends an embedding meeting the bounds so
// far, each with the latest time at which such an embedding starts (later is
// better for the window; what the embedding can still become depends on its
// end and that start alone). A prefix of such an embedding meets the bounds
// too, so a pattern's support never exceeds its prefix's and the miner may
// stop at an infrequent prefix. Under a maximum gap a pattern's other
// subsequences may be rarer than itself (A C rarer than A B C).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/Status.h"
#include "data/LinuxMemMap.h"
#include "mine/MiningPool.h"
#include "project/MiningCounts.h"
#include "project/MiningRun.h"

class PatternTree;
class TreeNode;
class Progress;

// Bounds in the units of the itemsets' times; NaN: not set. Inclusive.
struct TimeConstraints {
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
  double minGap = kUnset;
  double maxGap = kUnset;
  double maxWindow = kUnset;
  int maxItemsetSize = 0;  // items in one itemset of a pattern; 0: any

  bool Any() const {
    return !std::isnan(minGap) || !std::isnan(maxGap) || !std::isnan(maxWindow) || maxItemsetSize > 0;
  }
  // Whether a pattern's support can exceed that of a subsequence of it that
  // is not a prefix: the closed marking's premise then fails.
  bool BreaksSubsequenceBound() const { return !std::isnan(maxGap); }
};

// The bounds of c that can rule out some embedding of `view`'s data, whose
// itemsets have `times` (as for MineConstrained); the others unset. None
// left: the unconstrained mining gives the same tree. All of c when the
// times decrease somewhere (MineConstrained refuses them).
TimeConstraints BindingConstraints(const TimeConstraints& c, const mem_map* view, const std::vector<double>& times);

// Mines run's view at the support fraction `support` under `bounds` into
// `tree` (empty on entry), as MinePatterns does: the same patterns the
// unconstrained run would find, less those with no embedding that meets the
// bounds, with the supports counted over such embeddings; the signature of
// each (its Num) is made as the walks make it, from the earliest itemset that
// ends such an embedding in each sequence. `times` holds the time of each of
// the view's itemsets in order (empty: their positions in their sequence);
// they must not decrease within a sequence (kBadInput otherwise). The tree
// and the summary are the same for any threads of the plan. Stops as
// MinePatterns stops.
Status MineConstrained(MiningRun& run, PatternTree& tree, double support, const TimeConstraints& bounds,
                       const std::vector<double>& times, const MiningThreadsPlan& plan, Progress* progress,
                       MiningSummary* summary);

// MineConstrained's run split into its first-level items' subtrees, for
// runs whose subtrees are mined elsewhere (a cluster's tasks): the first
// level made once, as MineConstrained makes it, then each subtree mined on
// its own with the figures MineConstrained sums over subtrees. Its summary
// is the first level's (large[1], projected databases) plus every task's
// counts, with maxMem = FirstBytes() + the highest peak of the tasks.
class ConstrainedTasks {
 public:
  ConstrainedTasks();
  ~ConstrainedTasks();
  ConstrainedTasks(const ConstrainedTasks&) = delete;
  ConstrainedTasks& operator=(const ConstrainedTasks&) = delete;

  // As MineConstrained's arguments; run's view and times are read while
  // the tasks are. Sets run.gSUP. Failures as MineConstrained's; stops
  // throw.
  Status Open(MiningRun& run, double support, const TimeConstraints& bounds, const std::vector<double>& times);
  // The frequent items, in the tree's order of the first level.
  int firstLevel() const;
  std::int64_t FirstBytes() const;
  // Item i's projection's size: its subtree's work estimate.
  double Work(int i) const;
  // Records the first level under tree's root; its nodes in order.
  std::vector<TreeNode*> RecordFirstLevel(PatternTree& tree) const;
  // Item i's subtree below node (item i's pattern, in tree): its counts
  // added into *counts, *peak the most projection bytes one of its
  // subtrees held. May run again for the same i.
  void MineSubtree(int i, PatternTree& tree, TreeNode* node, MiningCounts* counts, std::int64_t* peak) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

