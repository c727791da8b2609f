// The pattern tree: one node per frequent pattern, insertion during mining
// and the closed-pattern marking pass. The report (Report) reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class ThreadTeam;
struct PROJ_DB;

class TreeNode;

// A node's children. While mining they are kept in the order they came, a
// link per child, so that adding one costs the same whatever their number;
// the first read orders them once (itemset extensions first, then by item)
// into a contiguous array, which later reads and lookups use. Reads happen
// once mining is over, on one thread, or on several once every list is
// ordered (OrderNow); a child added after a read is merged into a new array.
// The arrays are made after the mining, whose memory is then returned, so
// that they do not add to its peak.
class ChildList {
 public:
  using const_iterator = TreeNode* const*;
  const_iterator begin() const { return Ordered(); }
  const_iterator end() const { return Ordered() + Count(); }
  std::size_t size() const { return Count(); }
  bool empty() const { return bits_ == 0; }
  void OrderNow() const { Ordered(); }
  TreeNode* operator[](std::size_t i) const { return Ordered()[i]; }

 private:
  friend class TreeNode;
  void Add(TreeNode* child);
  TreeNode* const* Ordered() const {
    if (bits_ & 1) Order();
    return reinterpret_cast<TreeNode* const*>(bits_);
  }
  void Order() const;
  std::size_t Count() const {
    return bits_ == 0 ? 0 : static_cast<std::size_t>(reinterpret_cast<const std::uintptr_t*>(Ordered())[-1]);
  }
  // 0: no children. Low bit set: the last child added, the others linked
  // behind it. Otherwise: the ordered array, its length in the word before it.
  mutable std::uintptr_t bits_ = 0;
};

class TreeNode {
 public:
  int ItemID;
  int Support;
  int NumOfItems;
  bool Intra;
  bool IsClosed;
  bool HasOpposed;
  // The report's passes on several threads: kReportHasSupOp and
  // kReportNoLine (PartnerLinks). In what would be padding.
  std::uint8_t reportMarks;
  TreeNode* Parent;
  // One word for three phases that never overlap on a node, each finding it
  // null and leaving it null for the next (a field each would take the node
  // from 40 bytes to 56):
  // - insertion: nextAdded_, the child added before it, until its parent's
  //   children are ordered (ChildList::Order, or Add to an ordered list);
  // - marking: checkedWith_, the node it was last walked alongside; only
  //   children of ordered lists are walked, and closed_maxPruning ends by
  //   clearing the word over the subtree it marked (ClearAt);
  // - report: Opposed, its partner, null until one is found.
  // The report's other figures (W, L, SupOp, Measure) live in its walk, only
  // while needed.
  union {
    TreeNode* Opposed;
    TreeNode* nextAdded_;
    TreeNode* checkedWith_;
  };
  ChildList Children;

  TreeNode(int item, bool intra, int support, TreeNode* parent);
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  // Items and itemsets of the node's pattern, counted up the path (the
  // report walk counts them as it goes down instead).
  int Items() const;
  int ItemsetNumber() const;

  // Child with the step (item, intra), by binary search; null when absent.
  TreeNode* FindChild(int item, bool intra) const;
  // Makes child one of this node's children; its place in the order is
  // settled when Children is next read.
  void PlaceChild(TreeNode* child);

  // Position of the child with the step (item, intra) in Children, or
  // Children.size() when absent.
  std::size_t ChildIndex(int item, bool intra) const;


 private:
  friend class ChildList;
};

// A node in the tree's storage (blocks taken by the calling thread, released
// together by DestroyTree), not yet placed under any parent.
TreeNode* NewTreeNode(int item, bool intra, int support, TreeNode* parent);

bool TreeNodeLess(const TreeNode* a, const TreeNode* b);
int TreeNodeCompare(TreeNode* const* a, TreeNode* const* b);

extern TreeNode* root;
extern TreeNode* currentLevel;  // the run's cursor; each mining thread has its own (MinerContext)

// Creates the root and points the cursor at it.
void InitTree();
// Releases the whole tree, block by block (only between runs; a run never
// releases it).
void DestroyTree();

int addSequence(const PROJ_DB* db, TreeNode** cursor);

void closed_maxPruning(TreeNode* n, TreeNode* p);
// Trees of fewer nodes are marked and written on one thread (a team of
// one): sharing the work out would cost more than it saves.
constexpr std::int64_t kNodesForThreads = 4096;
// The marking takes one of the team's threads for each this many nodes: with
// fewer, its rounds' hand-overs and waits cost more than the threads save
// (trees of 20,000 to 30,000 nodes were marked faster on two or three threads
// than on eight).
constexpr std::int64_t kNodesPerMarkingThread = 8192;

// The pruning pass over the whole tree: closed_maxPruning from each
// first-level node, on the team's threads (as many as the tree's size pays
// for). The flags come out the same whatever the threads, and every children
// list comes out ordered.
void MarkClosedPatterns(ThreadTeam& team);
