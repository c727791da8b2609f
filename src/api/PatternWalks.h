// Walks over a mined tree that the public calls share: the current path as a
// Pattern, and the walk that gives each pattern the sequences holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "api/ApiImpl.h"
#include "ostrel/ostrel.h"
#include "tree/ClosedTree.h"

namespace ostrel {

// The path from the root to the node last set, as the Pattern ForEach gives
// for it. Set(n, depth) replaces the nodes from that depth on: a depth-first
// walk sets each node once its parent is set.
class PatternPath {
 public:
  explicit PatternPath(const PatternTree::Impl& tree) : tree_(tree) {}

  void Set(const TreeNode* n, std::size_t depth, std::span<const std::int32_t> ids = {});
  const Pattern& pattern() const { return pattern_; }
  std::size_t depth() const { return nodes_.size(); }
  // The node of depth d + 1 (d from 0).
  const TreeNode* node(std::size_t d) const { return nodes_[d]; }
  // The engine's number of item d (the tree's).
  int engineItem(std::size_t d) const { return nodes_[d]->ItemID; }

 private:
  const PatternTree::Impl& tree_;
  std::vector<const TreeNode*> nodes_;
  std::vector<std::int64_t> items_;
  std::vector<int> itemsets_;
  std::unique_ptr<bool[]> intra_;
  std::size_t intraRoom_ = 0;
  Pattern pattern_;
};

// Whether `data` is the dataset `tree` was mined from, as far as can be told
// (its sequences and items); kUsage otherwise.
Status CheckMinedFrom(const PatternTree::Impl* tree, const Dataset& data);

// kUsage for a tree mined under a gap or a window bound, whose patterns'
// sequences the ids' walk (earliest embeddings, no bounds) does not give.
Status CheckIdsWalkable(const PatternTree::Impl* tree);

// The walk's threads for a caller's `asked` (0: as Mine), or kUsage.
Status WalkThreads(int asked, int* threads);

// Every pattern the tree lists, in ForEach's order, on the calling thread,
// with path.pattern().sequenceIds set; the first-level subtrees are walked
// on up to `threads` threads (1: the calling one alone). Stops when visit
// returns false. What a walking thread or visit throws is thrown here once
// every thread is done. A subtree walked ahead of the one being visited
// waits once `waitingBytes` of its patterns wait (4 MiB: 1 and 2 measured
// slower at 8 threads), so that the walks ahead hold a bounded amount
// whatever the subtrees' sizes.
constexpr std::size_t kWaitingBytes = std::size_t{1} << 22;
void WalkWithIds(const PatternTree::Impl& tree, const Dataset::Impl& data, int threads,
                 const std::function<bool(const PatternPath&)>& visit, std::size_t waitingBytes = kWaitingBytes);

// The same walk without ids, on the calling thread.
void WalkPaths(const PatternTree::Impl& tree, const std::function<bool(const PatternPath&)>& visit);

}  // namespace ostrel
