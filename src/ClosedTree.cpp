#include "ClosedTree.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "CommonIds.h"
#include "ReportWriter.h"

#include "Global.h"
#include "ProjDB.h"
#include "SideFiles.h"
#include "SideTables.h"

TreeNode* root = nullptr;
constinit thread_local TreeNode* currentLevel = nullptr;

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
      Items(0),
      ItemsetNumber(0),
      Intra(intra),
      IsClosed(true),
      HasOpposed(false),
      HasSupOp(false),
      W(0),
      L(0),
      SupOp(0),
      Measure(0),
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

TreeNode* const* ChildList::Ordered() const {
  if (bits_ & 1) {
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
  return reinterpret_cast<TreeNode* const*>(bits_);
}

std::size_t ChildList::Count() const {
  if (bits_ == 0) return 0;
  return static_cast<std::size_t>(reinterpret_cast<const std::uintptr_t*>(Ordered())[-1]);
}

std::size_t ChildList::size() const { return Count(); }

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
  node->Items = parent->Items + 1;
  node->ItemsetNumber = parent->ItemsetNumber + (db->m_bIntra ? 0 : 1);
  node->NumOfItems = key;
  *cursor = node;
  return 1;
}

// ---------------------------------------------------------------------------
// Closed-pattern marking

void closed_maxPruning(TreeNode* n, TreeNode* p) {
  if (p->Support == n->Support) p->IsClosed = false;
  if (n->Children.empty()) return;
  for (TreeNode* k : n->Children) closed_maxPruning(k, n);
  for (TreeNode* k : n->Children) {
    // k's step once n's item is left out: k opens an itemset unless both k
    // and n joined the one before.
    TreeNode* b = p->FindChild(k->ItemID, k->Intra && n->Intra);
    if (!b) continue;
    if (b->Support == k->Support) b->IsClosed = false;
    for (TreeNode* d : k->Children) closed_maxChecking(b->FindChild(d->ItemID, d->Intra), b, d);
  }
}

void closed_maxChecking(TreeNode* g, TreeNode* /*b*/, TreeNode* d) {
  if (!g) return;
  if (g->Support == d->Support) g->IsClosed = false;
  for (TreeNode* e : d->Children) closed_maxChecking(g->FindChild(e->ItemID, e->Intra), g, e);
}

// ---------------------------------------------------------------------------
// Report

namespace {

// What the report needs to know of one item, worked out once per item.
struct ItemFacts {
  std::string_view label;  // dico's label, empty when missing
  std::string opposed;     // the opposed label
  int side = 0;            // 'W', 'L' or 0
  const std::vector<int>* structure = nullptr;  // the opposed item's list; null: no opposed item
};

// State of one report walk.
struct ReportState {
  std::unordered_map<int, ItemFacts> items;
  // Ids whose label is also the label of an earlier line's id: dicoInvers
  // gives a label's first id, these are the others (usually none).
  std::unordered_map<std::string, std::vector<int>> otherIdsOfLabel;
  // The structure lists the report uses, by number, read out of
  // structMeasure once each; StructureIndex knows them by address.
  std::unordered_map<int, std::vector<int>> lists;
  StructureIndex structures;
  // Common-id lists by depth: a node's list stays valid while its subtree is
  // walked, and the next node at that depth comes only afterwards.
  struct DepthLists {
    std::vector<int> list;
    std::vector<std::uint64_t> bits;
  };
  std::deque<DepthLists> idsAtDepth;  // growing keeps earlier lists in place
  ReportWriter* out = nullptr;
};

ReportState* gReport = nullptr;
const std::vector<int> kEmptyIds;

const ItemFacts& FactsOf(int item) {
  auto found = gReport->items.find(item);
  if (found != gReport->items.end()) return found->second;
  ItemFacts& facts = gReport->items[item];
  facts.label = dico->Label(item);
  facts.opposed = OpposedLabel(facts.label, &facts.side);
  if (const std::optional<int> opposedItem = dicoInvers->Find(facts.opposed)) {
    auto [list, fresh] = gReport->lists.try_emplace(*opposedItem);
    if (fresh) {
      if (const std::optional<StructureList> stored = structMeasure->Find(*opposedItem)) {
        list->second.assign(stored->begin(), stored->end());
      }
    }
    // An opposed item without a structure list has an empty one.
    facts.structure = &list->second;
  }
  return facts;
}

// The start list: the one value -1, meaning no restriction yet.
bool IsStartList(const IdList& ids) { return !ids.bits && ids.ids->size() == 1 && (*ids.ids)[0] == -1; }

}  // namespace

std::string OpposedLabel(std::string_view label, int* side) {
  std::string fields[4];
  std::string value;
  std::size_t pos = 0;
  bool atEnd = false;
  for (std::string& field : fields) {
    if (!atEnd) {
      const std::size_t sep = label.find('_', pos);
      if (sep == std::string_view::npos) {
        value = label.substr(pos);
        atEnd = true;
      } else {
        value = label.substr(pos, sep - pos);
        pos = sep + 1;
      }
    }
    field = value;
  }
  std::string opposed = fields[0] + "_";
  *side = 0;
  if (fields[1] == "W") {
    *side = 'W';
    opposed += "L_";
  } else if (fields[1] == "L") {
    *side = 'L';
    opposed += "W_";
  }
  opposed += fields[2];
  if (fields[3] != fields[2]) {
    opposed += "_";
    opposed += fields[3];
  }
  return opposed;
}

void TreeNode::getOpposed(TreeNode* node, const std::string& label) {
  if (!node || Opposed) return;
  // The children that carry the label, linked in child order: the last one
  // found stays this node's partner.
  static std::vector<std::size_t> hits;
  hits.clear();
  auto addChildrenOf = [&](int id) {
    for (bool intra : {true, false}) {
      const std::size_t at = node->ChildIndex(id, intra);
      if (at != node->Children.size()) hits.push_back(at);
    }
  };
  if (const std::optional<int> first = dicoInvers->Find(label)) {
    const std::optional<std::string_view> carried = dico->Find(*first);
    if (carried && *carried == label) addChildrenOf(*first);
  }
  auto others = gReport->otherIdsOfLabel.find(label);
  if (others != gReport->otherIdsOfLabel.end()) {
    for (int id : others->second) addChildrenOf(id);
  }
  std::sort(hits.begin(), hits.end());
  for (std::size_t at : hits) {
    TreeNode* k = node->Children[at];
    Opposed = k;
    k->Opposed = this;
    k->HasOpposed = true;
  }
}

void TreeNode::Print(std::string& text, int parentW, int parentL, const IdList& parentIds,
                     bool hasParentSupOp, TreeNode* parentOpposed) {
  // Figures.
  const double t0 = WallSeconds();
  const ItemFacts& facts = FactsOf(ItemID);
  const std::string_view label = facts.label;
  W = parentW + (facts.side == 'W');
  L = parentL + (facts.side == 'L');
  IdList ids{&kEmptyIds, true, nullptr, 0};
  bool noFigures = !hasParentSupOp;
  if (!noFigures) {
    if (!facts.structure) {
      // The label is written whole, NUL bytes included.
      std::fputs("Pas d'opposé pour ", gpResultFile);
      std::fwrite(label.data(), 1, label.size(), gpResultFile);
      std::fprintf(gpResultFile, " : %d\n", ItemID);
      noFigures = true;
    } else {
      const std::vector<int>& structure = *facts.structure;
      if (IsStartList(parentIds)) {
        ids = gReport->structures.Whole(structure);
      } else {
        const std::size_t depth = static_cast<std::size_t>(Items);
        if (gReport->idsAtDepth.size() <= depth) gReport->idsAtDepth.resize(depth + 1);
        ReportState::DepthLists& own = gReport->idsAtDepth[depth];
        ids = gReport->structures.Intersect(structure, parentIds, &own.list, &own.bits);
      }
      SupOp = static_cast<int>(ids.size());
      HasSupOp = SupOp > 0;
      Measure = HasSupOp ? static_cast<float>(static_cast<double>(Support) /
                                              (static_cast<double>(Support) + SupOp))
                         : 1.0f;
      if (HasSupOp) getOpposed(parentOpposed, facts.opposed);
    }
  }
  if (noFigures) {
    ++nbItemsWithoutOpposed;
    SupOp = 0;
    HasSupOp = false;
    Measure = 1.0f;
    ids = IdList{&kEmptyIds, true, nullptr, 0};
  }
  // One clock reading ends the figures and starts the text.
  const double tText = WallSeconds();
  timeMeasure += tText - t0;

  // Text.
  const std::size_t parentLength = text.size();
  text += Intra ? " " : ")(";
  text += label;
  timeDisplay += WallSeconds() - tText;

  for (TreeNode* child : Children) child->Print(text, W, L, ids, HasSupOp, Opposed);

  // Line.
  const double tLine = WallSeconds();
  if (!HasOpposed) {
    ++nbPatterns;
    ReportWriter& out = *gReport->out;
    out.Append("<", 1);
    out.Append(text.data() + 2, text.size() - 2);
    out.Append(")>\t", 3);
    out.AppendFixed(static_cast<double>(Measure));
    out.Append("\tSupOp=", 7);
    out.AppendInt(SupOp);
    out.Append("\tW=", 3);
    out.AppendInt(W);
    out.Append("\tL=", 3);
    out.AppendInt(L);
    out.Append("\tNum=", 5);
    out.AppendInt(NumOfItems);
    out.Append("\tSupport=", 9);
    out.AppendInt(Support);
    out.Append("\tItemsetNumber=", 15);
    out.AppendInt(ItemsetNumber);
    out.Append("\n", 1);
  }
  timeDisplay += WallSeconds() - tLine;
  text.resize(parentLength);
}

void WriteReport() {
  const std::string name = "FrequentPatterns_" + typeMatch + ".txt";
  ReportWriter out(OpenReplacement(name.c_str()), name);
  ReportState state;
  state.out = &out;
  for (const auto& [id, label] : *dico) {
    const std::optional<int> first = dicoInvers->Find(label);
    if (!first || *first != id) state.otherIdsOfLabel[std::string(label)].push_back(id);
  }
  gReport = &state;

  out.Append("CLOSED\n");
  std::string text = "(";
  const std::vector<int> start{-1};
  for (TreeNode* k : root->Children) k->Print(text, 0, 0, IdList{&start, true, nullptr, 0}, true, root);
  gReport = nullptr;

  timeval now;
  gettimeofday(&now, nullptr);
  const long double total =
      (static_cast<long double>(now.tv_sec) + static_cast<long double>(now.tv_usec) / 1000000) -
      (static_cast<long double>(gRunStart.tv_sec) + static_cast<long double>(gRunStart.tv_usec) / 1000000);
  char summary[512];
  const int length = std::snprintf(summary, sizeof summary,
                                   "Total:%f\tCloSpan:%f\tMeasure:%f\tDisplay:%f\tPatterns:%d\tNbItemsWithoutOpposed:%d",
                                   static_cast<double>(total),
                                   static_cast<double>(total - (timeMeasure + timeDisplay)), timeMeasure,
                                   timeDisplay, nbPatterns, nbItemsWithoutOpposed);
  out.Append(summary, static_cast<std::size_t>(length));
  out.Close();
  CommitReplacement();
}
