// The pattern tree: one node per frequent pattern, insertion during mining
// and the closed-pattern marking pass. The report (Report) reads it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "project/SupportFloor.h"

class RunControl;
class ThreadTeam;
struct PROJ_DB;

class TreeNode;
class TreeCarving;

// A node's children. While mining they are kept in the order they came, a
// link per child, so that adding one costs the same whatever their number;
// the first read orders them once (itemset extensions first, then by item)
// into a contiguous array, which later reads and lookups use. Reads happen
// once mining is over, on one thread, or on several once every list is
// ordered (OrderNow, PatternTree::OrderChildren); a child added after a read
// is merged into a new array. The arrays are made after the mining, whose
// memory is then returned, so that they do not add to its peak: by the
// orderer's carving, or, when a read orders or merges, by the tree's shared
// one.
class ChildList {
 public:
  using const_iterator = TreeNode* const*;
  const_iterator begin() const { return Ordered(); }
  const_iterator end() const { return Ordered() + Count(); }
  std::size_t size() const { return Count(); }
  bool empty() const { return bits_ == 0; }
  void OrderNow() const { Ordered(); }
  void OrderNow(TreeCarving& carving) const {
    if (bits_ & 1) Order(&carving);
  }
  TreeNode* operator[](std::size_t i) const { return Ordered()[i]; }

 private:
  friend class TreeNode;
  void Add(TreeNode* child);
  TreeNode* const* Ordered() const {
    if (bits_ & 1) Order(nullptr);
    return reinterpret_cast<TreeNode* const*>(bits_);
  }
  // From carving, or from the tree's shared one when null.
  void Order(TreeCarving* carving) const;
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
  // kReportNoLine (PartnerLinks); and the maximal marking's kNotMaximal. In
  // what would be padding.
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

bool TreeNodeLess(const TreeNode* a, const TreeNode* b);
int TreeNodeCompare(TreeNode* const* a, TreeNode* const* b);

class PatternTree;

// The bit of TreeNode::reportMarks that the maximal marking sets on a pattern
// that is not maximal; the report's own marks leave it alone.
constexpr std::uint8_t kNotMaximal = 0x80;
inline bool IsMaximal(const TreeNode* n) { return !(n->reportMarks & kNotMaximal); }

// One thread's carving of a tree's storage: nodes and children arrays are
// cut from blocks that only this carving cuts (a pointer bump; a block is
// taken under the tree's lock once per 64 KiB). Each mining thread holds one
// per tree it inserts into; the blocks stay the tree's, released with it.
// The nodes it made count in the tree's Patterns once it is released.
class TreeCarving {
 public:
  TreeCarving() = default;
  explicit TreeCarving(PatternTree& tree) { Bind(tree); }
  TreeCarving(const TreeCarving&) = delete;
  TreeCarving& operator=(const TreeCarving&) = delete;
  ~TreeCarving() { Release(); }

  // Carves for `tree` from now on (what is left of the current block is
  // not carved further).
  void Bind(PatternTree& tree);
  // The supports of the patterns recorded through this carving, for the
  // tree's floor when it has one.
  FloorFeed& Feed() { return feed_; }
  PatternTree* tree() const { return tree_; }

  // bytes: a multiple of 8.
  void* Take(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - next_) < bytes) return TakeFromNewBlock(bytes);
    void* at = next_;
    next_ += bytes;
    return at;
  }
  // A node of the carving's tree, not yet placed under any parent.
  TreeNode* NewNode(int item, bool intra, int support, TreeNode* parent);

 private:
  void* TakeFromNewBlock(std::size_t bytes);
  void Release();

  PatternTree* tree_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::int64_t nodes_ = 0;
  FloorFeed feed_;
};

// The patterns found by a mining run, one node each under `root` (the empty
// pattern). The tree owns every node and children array made for it, through
// its carvings or its own shared one, and releases them together with
// itself. Trees are independent: several may be built and marked at once on
// different threads. Every node read lies under some tree's root.
class PatternTree {
 public:
  PatternTree();
  ~PatternTree();
  PatternTree(const PatternTree&) = delete;
  PatternTree& operator=(const PatternTree&) = delete;

  TreeNode* root;
  // Where the next pattern of a one-thread insertion goes (each mining
  // thread keeps its own cursor in its MinerContext).
  TreeNode* currentLevel;

  // Records db's pattern as a child of *cursor, carved from `carving` (of
  // this tree), and moves the cursor to it.
  int addSequence(const PROJ_DB* db, TreeNode** cursor, TreeCarving& carving);

  // Orders every children list (ChildList), carving the arrays from
  // `carving`: reads then allocate nothing.
  void OrderChildren(TreeCarving& carving);

  // The pruning pass over the whole tree: closed_maxPruning from each
  // first-level node, on the team's threads (as many as the tree's size pays
  // for). The flags come out the same whatever the threads, and every
  // children list comes out ordered. At control's stop (null: none), or
  // when an allocation of a thread bound to a stopping run throws, it ends
  // between subtrees and returns false (on one thread, that throw comes out
  // of it): the flags are then not all set, and the tree is fit only to be
  // freed.
  bool MarkClosedPatterns(ThreadTeam& team, const RunControl* control = nullptr);
  // The same pass, which with `maximal` also marks the patterns that are not
  // maximal (some frequent pattern of the tree holds them and one item more:
  // by anti-monotonicity, no frequent super-pattern otherwise). Exact for a
  // pattern whose one-item-larger super-patterns are all mined.
  bool MarkPatterns(ThreadTeam& team, const RunControl* control, bool maximal);

  // A top-k run's floor, fed with the support of every pattern of at most
  // floorItems items (0: any) recorded through the carvings bound from now
  // on; null: none. The caller's; set before mining.
  void SetFloor(SupportFloor* floor, int floorItems) {
    floor_ = floor;
    floorItems_ = floorItems;
  }
  SupportFloor* floor() const { return floor_; }

  // Nodes below the root made by carvings released so far.
  std::int64_t Patterns() const { return patterns_.load(std::memory_order_relaxed); }

  // The tree a node lies in (walks up to the root: O(depth)).
  static PatternTree& Of(const TreeNode* n);
  // For lists ordered or merged on a read, where no carving is at hand:
  // under the tree's lock, after Of. Reads of a tree not yet ordered (by
  // OrderChildren or MarkClosedPatterns) thus cost a walk to the root for
  // each list they order: cheap on shallow trees, slow on long chains.
  void* TakeShared(std::size_t bytes);

 private:
  friend class TreeCarving;
  struct Block {
    Block* next;
    std::size_t bytes;
  };
  char* NewBlock(std::size_t bytes);

  std::mutex blocksLock_;
  Block* blocks_ = nullptr;
  std::atomic<std::int64_t> patterns_{0};
  SupportFloor* floor_ = nullptr;
  int floorItems_ = 0;
  std::mutex sharedLock_;
  TreeCarving shared_;  // under sharedLock_
};

struct MarkingScratch;
// Marks the patterns of n's subtree (n under its parent p) that are not
// closed; the scratch is the calling thread's.
// The lists it reads, p's subtree's, are ordered first or, with a carving in
// the scratch, as they are first read (a read that orders one without a
// carving walks to the root).
void closed_maxPruning(TreeNode* n, TreeNode* p, MarkingScratch& scratch);
// Trees of fewer nodes are marked and written on one thread (a team of
// one): sharing the work out would cost more than it saves.
constexpr std::int64_t kNodesForThreads = 4096;
// The marking takes one of the team's threads for each this many nodes: with
// fewer, its rounds' hand-overs and waits cost more than the threads save
// (trees of 20,000 to 30,000 nodes were marked faster on two or three threads
// than on eight).
constexpr std::int64_t kNodesPerMarkingThread = 8192;
