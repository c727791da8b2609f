#include "ClosedTree.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "Global.h"
#include "ProjRecords.h"

TreeNode* root = nullptr;
TreeNode* currentLevel = nullptr;

// ---------------------------------------------------------------------------
// Storage: each thread carves its nodes and children arrays out of blocks of
// its own; the blocks are kept on one list and freed together.

namespace {

constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
// Larger requests (long children arrays) get a block of their own.
constexpr std::size_t kOwnBlockBytes = kBlockBytes / 4;

struct Block {
  Block* next;
  std::size_t bytes;
};

std::mutex gBlocksLock;
Block* gBlocks = nullptr;
// Raised by DestroyTree, so that a thread's block left from an earlier tree is
// not carved further.
std::uint64_t gTreeGeneration = 1;

struct Carving {
  char* next = nullptr;
  char* end = nullptr;
  std::uint64_t generation = 0;
};
thread_local Carving tCarving;

char* NewBlock(std::size_t bytes) {
  auto* block = static_cast<Block*>(memalloc(sizeof(Block) + bytes));
  block->bytes = bytes;
  {
    std::lock_guard<std::mutex> lock(gBlocksLock);
    block->next = gBlocks;
    gBlocks = block;
  }
  return reinterpret_cast<char*>(block + 1);
}

// bytes: a multiple of 8.
void* TreeAlloc(std::size_t bytes) {
  if (bytes >= kOwnBlockBytes) return NewBlock(bytes);
  Carving& c = tCarving;
  if (c.generation != gTreeGeneration || static_cast<std::size_t>(c.end - c.next) < bytes) {
    c.next = NewBlock(kBlockBytes);
    c.end = c.next + kBlockBytes;
    c.generation = gTreeGeneration;
  }
  void* at = c.next;
  c.next += bytes;
  return at;
}

void FreeBlocks() {
  std::lock_guard<std::mutex> lock(gBlocksLock);
  while (gBlocks) {
    Block* next = gBlocks->next;
    std::free(gBlocks);
    gBlocks = next;
  }
  ++gTreeGeneration;
}

// An array of n children, its length in the word before it.
TreeNode** NewChildArray(std::size_t n) {
  auto* words = static_cast<std::uintptr_t*>(TreeAlloc(sizeof(std::uintptr_t) * (n + 1)));
  words[0] = n;
  return reinterpret_cast<TreeNode**>(words + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Node

TreeNode::TreeNode(int item, bool intra, int support, TreeNode* parent)
    : ItemID(item),
      Support(support),
      NumOfItems(0),
      Intra(intra),
      IsClosed(true),
      HasOpposed(false),
      Parent(parent),
      Opposed(nullptr) {}

TreeNode* NewTreeNode(int item, bool intra, int support, TreeNode* parent) {
  static_assert(sizeof(TreeNode) % alignof(std::uintptr_t) == 0);
  return new (TreeAlloc(sizeof(TreeNode))) TreeNode(item, intra, support, parent);
}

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
    TreeNode** merged = NewChildArray(n + 1);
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

void ChildList::Order() const {
  auto* const last = reinterpret_cast<TreeNode*>(bits_ & ~std::uintptr_t{1});
  std::size_t n = 0;
  std::size_t intra = 0;
  for (const TreeNode* k = last; k; k = k->nextAdded_) {
    ++n;
    intra += k->Intra;
  }
  TreeNode** ordered = NewChildArray(n);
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

void InitTree() {
  root = NewTreeNode(-1, false, 0, nullptr);
  currentLevel = root;
}

void DestroyTree() {
  FreeBlocks();
  root = nullptr;
  currentLevel = nullptr;
}

int addSequence(const PROJ_DB* db, TreeNode** cursor) {
  const int key = static_cast<int>(db->m_nNumOfItems + static_cast<std::uint32_t>(db->m_nMaxSup));
  TreeNode* parent = *cursor;
  TreeNode* node = NewTreeNode(db->m_nLastItem, db->m_bIntra, db->m_nMaxSup, parent);
  CountPatternFound();
  parent->PlaceChild(node);
  node->NumOfItems = key;
  *cursor = node;
  return 1;
}

// ---------------------------------------------------------------------------
// Closed-pattern marking
//
// Both walks keep their own stacks, so that a pattern of any length is marked
// whatever the thread's stack. Flags only ever go from true to false, so the
// order of the work does not change them.

namespace {

// The pairs (g, d) still to compare: d a node of the longer side, g its
// counterpart, whose subtrees are walked in step.
std::vector<std::pair<TreeNode*, TreeNode*>> gCheckPending;

// closed_maxChecking's walk. With `remember`, a pair already walked within
// the current closed_maxPruning is not walked again: the walk from (g, d)
// depends on g and d alone, and long chains would meet the same pairs from
// every node above them. d keeps the g it was last walked with.
void CheckAlongside(TreeNode* g, TreeNode* d, bool remember) {
  auto& pending = gCheckPending;
  pending.clear();
  if (g) pending.emplace_back(g, d);
  while (!pending.empty()) {
    auto [gn, dn] = pending.back();
    pending.pop_back();
    if (remember) {
      if (dn->checkedWith_ == gn) continue;
      dn->checkedWith_ = gn;
    }
    if (gn->Support == dn->Support) gn->IsClosed = false;
    for (TreeNode* e : dn->Children) {
      if (TreeNode* h = gn->FindChild(e->ItemID, e->Intra)) pending.emplace_back(h, e);
    }
  }
}

}  // namespace

void closed_maxPruning(TreeNode* n, TreeNode* p) {
  static std::vector<std::pair<TreeNode*, TreeNode*>> pending;  // (node, its parent)
  pending.clear();
  pending.emplace_back(n, p);
  while (!pending.empty()) {
    auto [m, q] = pending.back();
    pending.pop_back();
    if (q->Support == m->Support) q->IsClosed = false;
    for (TreeNode* k : m->Children) {
      pending.emplace_back(k, m);
      // k's step once m's item is left out: k opens an itemset unless both k
      // and m joined the one before.
      TreeNode* b = q->FindChild(k->ItemID, k->Intra && m->Intra);
      if (!b) continue;
      if (b->Support == k->Support) b->IsClosed = false;
      for (TreeNode* d : k->Children) CheckAlongside(b->FindChild(d->ItemID, d->Intra), d, true);
    }
  }
  // The pairs remembered lie in n's subtree; the report finds Opposed clear.
  static std::vector<TreeNode*> subtree;
  subtree.assign(1, n);
  while (!subtree.empty()) {
    TreeNode* m = subtree.back();
    subtree.pop_back();
    m->Opposed = nullptr;
    subtree.insert(subtree.end(), m->Children.begin(), m->Children.end());
  }
}

void closed_maxChecking(TreeNode* g, TreeNode* /*b*/, TreeNode* d) { CheckAlongside(g, d, false); }
