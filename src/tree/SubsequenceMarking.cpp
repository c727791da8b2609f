#include "tree/SubsequenceMarking.h"

#include <algorithm>
#include <vector>

#include "base/RunControl.h"
#include "tree/ClosedTree.h"

namespace {

// A pattern read up its path: its itemsets, each ascending.
std::vector<std::vector<int>> PatternOf(TreeNode* n, TreeNode* root) {
  std::vector<TreeNode*> path;
  for (; n != root; n = n->Parent) path.push_back(n);
  std::vector<std::vector<int>> itemsets;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!(*it)->Intra || itemsets.empty()) itemsets.emplace_back();
    itemsets.back().push_back((*it)->ItemID);
  }
  return itemsets;
}

bool Holds(const std::vector<int>& itemset, int item) {
  return std::binary_search(itemset.begin(), itemset.end(), item);
}

// One pattern of the walk alongside q: its node and the itemsets of q that
// can end an embedding of it in q (ascending; -1 alone for the root).
struct Step {
  TreeNode* node;
  std::vector<int> ends;
};

// Clears the flag of every pattern of the tree that q (of `items` items and
// support `support`) holds with the same support. Patterns rarer than q are
// not walked: their extensions are rarer still.
void MarkSubsequences(TreeNode* root, const std::vector<std::vector<int>>& q, int items, int support,
                      std::vector<int>& qItems) {
  qItems.clear();
  for (const auto& itemset : q) qItems.insert(qItems.end(), itemset.begin(), itemset.end());
  std::sort(qItems.begin(), qItems.end());
  qItems.erase(std::unique(qItems.begin(), qItems.end()), qItems.end());
  std::vector<Step> pending{{root, {-1}}};
  std::vector<int> depth{0};
  while (!pending.empty()) {
    Step step = std::move(pending.back());
    pending.pop_back();
    const int d = depth.back();
    depth.pop_back();
    TreeNode* n = step.node;
    if (n != root && d < items && n->Support == support) n->IsClosed = false;
    for (int v : qItems) {
      if (n != root) {
        if (TreeNode* c = n->FindChild(v, true); c && c->Support >= support) {
          Step next{c, {}};
          for (int e : step.ends) {
            if (Holds(q[static_cast<std::size_t>(e)], v)) next.ends.push_back(e);
          }
          if (!next.ends.empty()) {
            pending.push_back(std::move(next));
            depth.push_back(d + 1);
          }
        }
      }
      if (TreeNode* c = n->FindChild(v, false); c && c->Support >= support) {
        Step next{c, {}};
        for (int j = step.ends.front() + 1; j < static_cast<int>(q.size()); ++j) {
          if (Holds(q[static_cast<std::size_t>(j)], v)) next.ends.push_back(j);
        }
        if (!next.ends.empty()) {
          pending.push_back(std::move(next));
          depth.push_back(d + 1);
        }
      }
    }
  }
}

}  // namespace

void MarkClosedBySubsequences(PatternTree& tree, const RunControl* control) {
  TreeCarving carving(tree);
  tree.OrderChildren(carving);
  // Every node, with its number of items, most items first: a pattern's
  // flag is final once every larger one is done, and a pattern still closed
  // then marks what it holds (a pattern that is not closed is held by a
  // closed one of the same support, which marks the same and more).
  std::vector<std::pair<int, TreeNode*>> nodes;
  std::vector<std::pair<TreeNode*, int>> walk{{tree.root, 0}};
  while (!walk.empty()) {
    auto [n, items] = walk.back();
    walk.pop_back();
    if (n != tree.root) nodes.emplace_back(items, n);
    for (TreeNode* c : n->Children) walk.emplace_back(c, items + 1);
  }
  std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<int> qItems;
  for (const auto& [items, n] : nodes) {
    if (control) control->CheckPoint();
    if (!n->IsClosed) continue;
    MarkSubsequences(tree.root, PatternOf(n, tree.root), items, n->Support, qItems);
  }
}
