#include "tree/ClosedTree.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "project/ProjRecords.h"

// ---------------------------------------------------------------------------
// Storage: each carving cuts nodes and children arrays out of blocks of its
// own; the tree keeps its blocks on one list and frees them together.

namespace {

constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
// Larger requests (long children arrays) get a block of their own.
constexpr std::size_t kOwnBlockBytes = kBlockBytes / 4;

// The empty pattern: the one node without a parent, which knows its tree.
struct TreeRoot : TreeNode {
  explicit TreeRoot(PatternTree* owner) : TreeNode(-1, false, 0, nullptr), tree(owner) {}
  PatternTree* tree;
};

// An array of n children, its length in the word before it.
TreeNode** NewChildArray(std::size_t n, TreeCarving* carving, const TreeNode* inTree) {
  const std::size_t bytes = sizeof(std::uintptr_t) * (n + 1);
  auto* words = static_cast<std::uintptr_t*>(carving ? carving->Take(bytes)
                                                     : PatternTree::Of(inTree).TakeShared(bytes));
  words[0] = n;
  return reinterpret_cast<TreeNode**>(words + 1);
}

}  // namespace

char* PatternTree::NewBlock(std::size_t bytes) {
  auto* block = static_cast<Block*>(memalloc(sizeof(Block) + bytes));
  block->bytes = bytes;
  {
    std::lock_guard<std::mutex> lock(blocksLock_);
    block->next = blocks_;
    blocks_ = block;
  }
  return reinterpret_cast<char*>(block + 1);
}

void* TreeCarving::TakeFromNewBlock(std::size_t bytes) {
  if (bytes >= kOwnBlockBytes) return tree_->NewBlock(bytes);
  next_ = tree_->NewBlock(kBlockBytes);
  end_ = next_ + kBlockBytes;
  void* at = next_;
  next_ += bytes;
  return at;
}

void TreeCarving::Bind(PatternTree& tree) {
  Release();
  tree_ = &tree;
  feed_.Bind(tree.floor_, tree.floorItems_);
}

void TreeCarving::Release() {
  feed_.Flush();
  if (tree_ && nodes_ > 0) tree_->patterns_.fetch_add(nodes_, std::memory_order_relaxed);
  nodes_ = 0;
  next_ = end_ = nullptr;
}

TreeNode* TreeCarving::NewNode(int item, bool intra, int support, TreeNode* parent) {
  static_assert(sizeof(TreeNode) % alignof(std::uintptr_t) == 0);
  static_assert(sizeof(TreeNode) <= 40, "a node's fields fit 40 bytes");
  ++nodes_;
  return new (Take(sizeof(TreeNode))) TreeNode(item, intra, support, parent);
}

void* PatternTree::TakeShared(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(sharedLock_);
  return shared_.Take(bytes);
}

PatternTree::PatternTree() : shared_(*this) {
  root = new (shared_.Take(sizeof(TreeRoot))) TreeRoot(this);
  currentLevel = root;
}

PatternTree::~PatternTree() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

PatternTree& PatternTree::Of(const TreeNode* n) {
  while (n->Parent) n = n->Parent;
  return *static_cast<const TreeRoot*>(n)->tree;
}

// ---------------------------------------------------------------------------
// Node

TreeNode::TreeNode(int item, bool intra, int support, TreeNode* parent)
    : ItemID(item),
      Support(support),
      NumOfItems(0),
      Intra(intra),
      IsClosed(true),
      HasOpposed(false),
      reportMarks(0),
      Parent(parent),
      Opposed(nullptr) {}

bool TreeNodeLess(const TreeNode* a, const TreeNode* b) {
  if (a->Intra != b->Intra) return a->Intra;
  return a->ItemID < b->ItemID;
}

// Orders the step (intra, item) against node b, as TreeNodeCompare does.
static int CompareStep(bool intra, int item, const TreeNode* b) {
  if (intra != b->Intra) return intra ? -1 : 1;
  if (item == b->ItemID) return 0;
  return item < b->ItemID ? -1 : 1;
}

int TreeNodeCompare(TreeNode* const* a, TreeNode* const* b) {
  return CompareStep((*a)->Intra, (*a)->ItemID, *b);
}

void ChildList::Add(TreeNode* child) {
  if (!(bits_ & 1) && bits_ != 0) {
    // Ordered already: a new array with the child merged in.
    TreeNode* const* old = Ordered();
    const std::size_t n = Count();
    TreeNode** merged = NewChildArray(n + 1, nullptr, child);
    const std::size_t at = static_cast<std::size_t>(std::lower_bound(old, old + n, child, TreeNodeLess) - old);
    std::copy(old, old + at, merged);
    merged[at] = child;
    std::copy(old + at, old + n, merged + at + 1);
    child->Opposed = nullptr;
    bits_ = reinterpret_cast<std::uintptr_t>(merged);
    return;
  }
  child->nextAdded_ = reinterpret_cast<TreeNode*>(bits_ & ~std::uintptr_t{1});
  bits_ = reinterpret_cast<std::uintptr_t>(child) | 1;
}

void ChildList::Order(TreeCarving* carving) const {
  auto* const last = reinterpret_cast<TreeNode*>(bits_ & ~std::uintptr_t{1});
  std::size_t n = 0;
  std::size_t intra = 0;
  for (const TreeNode* k = last; k; k = k->nextAdded_) {
    ++n;
    intra += k->Intra;
  }
  TreeNode** ordered = NewChildArray(n, carving, last);
  // Extensions come by ascending item, each class in order: placing each
  // class in turn, from the last one added back, orders them without a
  // sort. Any other order is sorted.
  std::size_t inItemset = intra;
  std::size_t inSequence = n;
  for (TreeNode* k = last; k;) {
    TreeNode* const before = k->nextAdded_;
    k->Opposed = nullptr;
    ordered[k->Intra ? --inItemset : --inSequence] = k;
    k = before;
  }
  if (!std::is_sorted(ordered, ordered + n, TreeNodeLess)) std::sort(ordered, ordered + n, TreeNodeLess);
  bits_ = reinterpret_cast<std::uintptr_t>(ordered);
}

int TreeNode::Items() const {
  int items = 0;
  for (const TreeNode* n = this; n->Parent; n = n->Parent) ++items;
  return items;
}

int TreeNode::ItemsetNumber() const {
  int itemsets = 0;
  for (const TreeNode* n = this; n->Parent; n = n->Parent) itemsets += !n->Intra;
  return itemsets;
}

TreeNode* TreeNode::FindChild(int item, bool intra) const {
  const std::size_t at = ChildIndex(item, intra);
  return at == Children.size() ? nullptr : Children[at];
}

std::size_t TreeNode::ChildIndex(int item, bool intra) const {
  TreeNode* const* const children = Children.begin();
  const std::size_t n = Children.size();
  std::size_t lo = 0;
  std::size_t hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = CompareStep(intra, item, children[mid]);
    if (c == 0) return mid;
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return n;
}

void TreeNode::PlaceChild(TreeNode* child) { Children.Add(child); }

// ---------------------------------------------------------------------------
// Set-up and insertion

int PatternTree::addSequence(const PROJ_DB* db, TreeNode** cursor, TreeCarving& carving) {
  const int key = static_cast<int>(db->m_nNumOfItems + static_cast<std::uint32_t>(db->m_nMaxSup));
  TreeNode* parent = *cursor;
  TreeNode* node = carving.NewNode(db->m_nLastItem, db->m_bIntra, db->m_nMaxSup, parent);
  CountPatternFound();
  // The first level's supports reach the floor as one batch, before mining.
  // (A small record's pattern is released already: the path gives the
  // length.)
  if (FloorFeed& feed = carving.Feed(); feed.active() && parent->Parent) {
    feed.Note(db->m_nMaxSup, feed.CountsItems() ? node->Items() : 0);
  }
  parent->PlaceChild(node);
  node->NumOfItems = key;
  *cursor = node;
  return 1;
}

namespace {

void OrderSubtree(TreeNode* top, TreeCarving& carving) {
  std::vector<TreeNode*> pending{top};
  while (!pending.empty()) {
    TreeNode* m = pending.back();
    pending.pop_back();
    m->Children.OrderNow(carving);
    pending.insert(pending.end(), m->Children.begin(), m->Children.end());
  }
}

}  // namespace

void PatternTree::OrderChildren(TreeCarving& carving) { OrderSubtree(root, carving); }

// ---------------------------------------------------------------------------
// Closed-pattern marking
//
// Both walks keep their own stacks, so that a pattern of any length is marked
// whatever the thread's stack. Flags only ever go from true to false, so the
// order of the work does not change them.

namespace {

// Flags only go from true to false, from any thread during the parallel
// pass: a relaxed store is all they need.
void ClearClosed(TreeNode* n) { std::atomic_ref<bool>(n->IsClosed).store(false, std::memory_order_relaxed); }
// Likewise for the maximal mark, the one bit of reportMarks that the marking
// owns: the report's passes keep it as they found it.
void ClearMaximal(TreeNode* n) {
  std::atomic_ref<std::uint8_t>(n->reportMarks).fetch_or(kNotMaximal, std::memory_order_relaxed);
}

// d's pattern holds g's and one item more, both frequent: g is not maximal,
// and not closed either when their supports are equal.
template <bool kMaximal>
void MarkBelow(TreeNode* g, const TreeNode* d) {
  if (g->Support == d->Support) ClearClosed(g);
  if constexpr (kMaximal) ClearMaximal(g);
}

// Pending work: (node, its parent) for the pruning steps, (g, d) for the
// walks alongside.
using NodePairs = std::vector<std::pair<TreeNode*, TreeNode*>>;


// The parallel pass's pending lists hold the walks' pairs too, so that a
// long walk is shared out as the nodes are: a pair (g, d) is told from a
// node and its parent by the low bit of d (nodes are word-aligned).
constexpr std::uintptr_t kPairTag = 1;
TreeNode* Tagged(TreeNode* second, std::uintptr_t tag) {
  return reinterpret_cast<TreeNode*>(reinterpret_cast<std::uintptr_t>(second) | tag);
}
bool IsPair(const TreeNode* second) { return reinterpret_cast<std::uintptr_t>(second) & kPairTag; }
TreeNode* Untagged(TreeNode* second) {
  return reinterpret_cast<TreeNode*>(reinterpret_cast<std::uintptr_t>(second) & ~kPairTag);
}

// The marking on one thread orders each list as it first reads it, from its
// carving; in the parallel rounds (a null carving) every list is ordered
// before any is read.
const ChildList& Kids(const TreeNode* n, TreeCarving* carving) {
  if (carving) n->Children.OrderNow(*carving);
  return n->Children;
}
TreeNode* Find(const TreeNode* n, int item, bool intra, TreeCarving* carving) {
  if (carving) n->Children.OrderNow(*carving);
  return n->FindChild(item, intra);
}

// One pair of the walk of two subtrees alongside: g's flag, and the pairs of
// their children, which join pending with d's side tagged by `tag`. A pair
// already walked within the current closed_maxPruning is not walked again:
// the walk from (g, d) depends on g and d alone, and long chains would meet
// the same pairs from every node above them. d keeps the g it was last walked
// with. Every d lies in the subtree of closed_maxPruning's node; threads that
// share that subtree share the memory too, which stays sound: a pair is
// skipped only once some thread has taken it, and the pairs it leads to stay
// pending until they are done.
template <bool kMaximal>
void ComparePair(TreeNode* g, TreeNode* d, NodePairs& pending, std::uintptr_t tag, TreeCarving* carving) {
  std::atomic_ref<TreeNode*> memo(d->checkedWith_);
  if (memo.load(std::memory_order_relaxed) == g) return;
  memo.store(g, std::memory_order_relaxed);
  MarkBelow<kMaximal>(g, d);
  for (TreeNode* e : Kids(d, carving)) {
    if (TreeNode* h = Find(g, e->ItemID, e->Intra, carving)) pending.emplace_back(h, Tagged(e, tag));
  }
}

}  // namespace

struct MarkingScratch {
  NodePairs pending;
  // The pairs (g, d) still to compare: d a node of the longer side, g its
  // counterpart, whose subtrees are walked in step.
  NodePairs checkPending;
  TreeCarving* carving = nullptr;  // where lists are ordered as they are read
  bool maximal = false;            // the maximal marks too
};

namespace {

// The walk from (g, d) to its end, on this thread.
template <bool kMaximal>
void CheckAlongside(TreeNode* g, TreeNode* d, NodePairs& pending, TreeCarving* carving) {
  pending.clear();
  if (g) pending.emplace_back(g, d);
  while (!pending.empty()) {
    auto [gn, dn] = pending.back();
    pending.pop_back();
    ComparePair<kMaximal>(gn, dn, pending, 0, carving);
  }
}

// The pruning step of node m under its parent q: (k, m) joins pending for
// each child k, and check(g, d) comes for each pair whose subtrees are to be
// walked alongside.
template <bool kMaximal, typename Check>
void PruneStep(TreeNode* m, TreeNode* q, NodePairs& pending, TreeCarving* carving, Check check) {
  MarkBelow<kMaximal>(q, m);
  for (TreeNode* k : Kids(m, carving)) {
    pending.emplace_back(k, m);
    // k's step once m's item is left out: k opens an itemset unless both k
    // and m joined the one before.
    TreeNode* b = Find(q, k->ItemID, k->Intra && m->Intra, carving);
    if (!b) continue;
    MarkBelow<kMaximal>(b, k);
    for (TreeNode* d : Kids(k, carving)) {
      if (TreeNode* g = Find(b, d->ItemID, d->Intra, carving)) check(g, d);
    }
  }
}

template <bool kMaximal>
void PruneAt(TreeNode* m, TreeNode* q, NodePairs& pending, NodePairs& checkPending, TreeCarving* carving) {
  PruneStep<kMaximal>(m, q, pending, carving, [&checkPending, carving](TreeNode* g, TreeNode* d) {
    CheckAlongside<kMaximal>(g, d, checkPending, carving);
  });
}

template <bool kMaximal>
void PruneSharedAt(TreeNode* m, TreeNode* q, NodePairs& pending, TreeCarving& /*carving*/) {
  if (IsPair(q)) {
    ComparePair<kMaximal>(m, Untagged(q), pending, kPairTag, nullptr);
    return;
  }
  PruneStep<kMaximal>(m, q, pending, nullptr,
                      [&pending](TreeNode* g, TreeNode* d) { pending.emplace_back(g, Tagged(d, kPairTag)); });
}

// Clears the memory that CheckAlongside left in m (the report finds Opposed
// clear); m's children join pending.
void ClearAt(TreeNode* m, TreeNode* /*q*/, NodePairs& pending) {
  m->Opposed = nullptr;
  for (TreeNode* k : m->Children) pending.emplace_back(k, m);
}

// Orders m's children (see ChildList), which then join pending: once every
// list is ordered, lookups from any thread only read.
void OrderAt(TreeNode* m, TreeNode* /*q*/, NodePairs& pending, TreeCarving& carving) {
  m->Children.OrderNow(carving);
  for (TreeNode* k : m->Children) pending.emplace_back(k, m);
}

void ClearSharedAt(TreeNode* m, TreeNode* q, NodePairs& pending, TreeCarving& /*carving*/) { ClearAt(m, q, pending); }

}  // namespace

void closed_maxPruning(TreeNode* n, TreeNode* p, MarkingScratch& scratch) {
  NodePairs& pending = scratch.pending;
  pending.assign(1, {n, p});
  while (!pending.empty()) {
    auto [m, q] = pending.back();
    pending.pop_back();
    if (scratch.maximal) {
      PruneAt<true>(m, q, pending, scratch.checkPending, scratch.carving);
    } else {
      PruneAt<false>(m, q, pending, scratch.checkPending, scratch.carving);
    }
  }
  // The pairs remembered lie in n's subtree.
  pending.assign(1, {n, p});
  while (!pending.empty()) {
    auto [m, q] = pending.back();
    pending.pop_back();
    ClearAt(m, q, pending);
  }
}


namespace {

// The parallel pass, in three rounds over every node below the root: order
// the children lists, prune, clear the memory. Each round begins once the one
// before is over. A node's step depends on the node and its parent alone, and
// a pair's on the pair (PruneSharedAt), so the work of a round may be shared
// out in any way: each thread works depth first from its own list and, while
// some thread has nothing to do, hands the older half of its list (the larger
// subtrees) to the shared one.
class MarkingRounds {
 public:
  using Step = void (*)(TreeNode*, TreeNode*, NodePairs&, TreeCarving&);

  // On `threads` of the team's threads: the others return at once. At
  // control's stop (null: none) every thread drops the nodes it holds and
  // the rounds end at once.
  void Run(PatternTree& tree, ThreadTeam& team, int threads, const RunControl* control, bool maximal) {
    tree_ = &tree;
    maximal_ = maximal;
    threads_ = threads;
    control_ = control;
    team.Run(Body, this);
  }
  // Whether every round ran to its end.
  bool Completed() const { return !Stopping(); }

 private:
  static constexpr int kStepsBetweenChecks = 32;
  static constexpr std::size_t kHandOnAt = 16;

  static void Body(void* self, int /*team size*/) {
    auto& r = *static_cast<MarkingRounds*>(self);
    if (r.entered_.fetch_add(1, std::memory_order_relaxed) >= r.threads_) return;
    const int threads = r.threads_;
    NodePairs mine;
    TreeCarving carving(*r.tree_);
    constexpr Step kSteps[] = {OrderAt, PruneSharedAt<false>, ClearSharedAt};
    constexpr Step kMaximalSteps[] = {OrderAt, PruneSharedAt<true>, ClearSharedAt};
    const Step* const steps = r.maximal_ ? kMaximalSteps : kSteps;
    for (int round = 0; round < 3; ++round) r.Round(round, steps[round], threads, mine, carving);
  }

  void Round(int round, Step step, int threads, NodePairs& mine, TreeCarving& carving) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (round_ != round) {
        // The first thread into a round seeds it with the first-level nodes.
        round_ = round;
        idle_ = 0;
        done_ = false;
        TreeNode* const root = tree_->root;
        for (TreeNode* k : root->Children) shared_.emplace_back(k, root);
      }
    }
    for (;;) {
      if (Stopping()) mine.clear();
      if (mine.empty() && !Refill(threads, mine)) return;
      try {
        for (int i = 0; i < kStepsBetweenChecks && !mine.empty(); ++i) {
          auto [m, q] = mine.back();
          mine.pop_back();
          step(m, q, mine, carving);
        }
      } catch (const RunStopped&) {
        // An allocation met the stop. The step it cut short may have left a
        // list half made, so no thread takes another step; this one still
        // leaves the rounds with the others (they wait for it).
        cut_.store(true, std::memory_order_relaxed);
        mine.clear();
        continue;
      }
      if (hungry_.load(std::memory_order_relaxed) && mine.size() >= kHandOnAt) HandOn(mine);
    }
  }

  // Waits for shared nodes and takes some; false once the round is over
  // (no thread holds a node), the next round begun by whoever left last.
  bool Refill(int threads, NodePairs& mine) {
    std::unique_lock<std::mutex> lock(mu_);
    if (Stopping()) shared_.clear();
    ++idle_;
    while (shared_.empty() && !done_) {
      if (idle_ == threads) {
        done_ = true;
        cv_.notify_all();
        break;
      }
      hungry_.store(true, std::memory_order_relaxed);
      cv_.wait(lock);
    }
    if (shared_.empty()) {
      // Out of the round: the last thread out lets the next one begin.
      if (++left_ == threads) {
        left_ = 0;
        roundDone_ = round_;
        cv_.notify_all();
      } else {
        const int finished = round_;
        cv_.wait(lock, [&] { return roundDone_ == finished; });
      }
      return false;
    }
    --idle_;
    const std::size_t take = std::max<std::size_t>(1, shared_.size() / static_cast<std::size_t>(threads));
    mine.insert(mine.end(), shared_.end() - static_cast<std::ptrdiff_t>(take), shared_.end());
    shared_.resize(shared_.size() - take);
    hungry_.store(idle_ > 0 && shared_.empty(), std::memory_order_relaxed);
    return true;
  }

  bool Stopping() const { return (control_ && control_->Stopping()) || cut_.load(std::memory_order_relaxed); }

  void HandOn(NodePairs& mine) {
    const std::size_t half = mine.size() / 2;
    std::lock_guard<std::mutex> lock(mu_);
    shared_.insert(shared_.end(), mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(half));
    mine.erase(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(half));
    hungry_.store(false, std::memory_order_relaxed);
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  NodePairs shared_;
  int round_ = -1;       // the round begun last
  int roundDone_ = -1;  // the round all threads have left last
  int idle_ = 0;
  int left_ = 0;
  bool done_ = false;
  std::atomic<bool> hungry_{false};
  PatternTree* tree_ = nullptr;
  int threads_ = 1;
  bool maximal_ = false;
  const RunControl* control_ = nullptr;
  std::atomic<int> entered_{0};
  std::atomic<bool> cut_{false};  // a step was cut short: the rounds end
};

}  // namespace

bool PatternTree::MarkClosedPatterns(ThreadTeam& team, const RunControl* control) {
  return MarkPatterns(team, control, false);
}

bool PatternTree::MarkPatterns(ThreadTeam& team, const RunControl* control, bool maximal) {
  const std::int64_t useful = Patterns() / kNodesPerMarkingThread;
  const int threads = static_cast<int>(std::min<std::int64_t>(team.size(), std::max<std::int64_t>(useful, 1)));
  if (threads <= 1) {
    TreeCarving carving(*this);
    root->Children.OrderNow(carving);
    MarkingScratch scratch;
    scratch.carving = &carving;
    scratch.maximal = maximal;
    for (TreeNode* k : root->Children) {
      if (control && control->Stopping()) return false;
      closed_maxPruning(k, root, scratch);
    }
    return true;
  }
  TreeCarving carving(*this);
  root->Children.OrderNow(carving);
  MarkingRounds rounds;
  rounds.Run(*this, team, threads, control, maximal);
  return rounds.Completed();
}
