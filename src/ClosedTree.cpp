#include "ClosedTree.h"

#include <algorithm>
#include <cstring>

#include "Global.h"
#include "ProjDB.h"

TreeNode* root = nullptr;
TreeNode* currentLevel = nullptr;

// ---------------------------------------------------------------------------
// Node

TreeNode::TreeNode(int item, bool intra, int support, TreeNode* parent)
    : ItemID(item),
      Intra(intra),
      ItemsetNumber(0),
      Items(0),
      Support(support),
      NumOfItems(0),
      IsClosed(true),
      Parent(parent),
      W(0),
      L(0),
      SupOp(0),
      HasSupOp(false),
      Measure(0),
      HasOpposed(false),
      Opposed(nullptr) {}

TreeNode::~TreeNode() {
  for (TreeNode* child : Children) delete child;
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

TreeNode* TreeNode::FindChild(int item, bool intra) const {
  std::size_t lo = 0;
  std::size_t hi = Children.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = CompareStep(intra, item, Children[mid]);
    if (c == 0) return Children[mid];
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

void TreeNode::PlaceChild(TreeNode* child) {
  Children.push_back(child);
  std::size_t i = Children.size() - 1;
  while (i > 0 && TreeNodeLess(child, Children[i - 1])) {
    Children[i] = Children[i - 1];
    --i;
  }
  Children[i] = child;
}

// ---------------------------------------------------------------------------
// Set-up and insertion

void InitTree() {
  root = new TreeNode(-1, false, 0, nullptr);
  currentLevel = root;
}

void DestroyTree() {
  // Iterative, so that a deep tree cannot exhaust the stack.
  std::vector<TreeNode*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    TreeNode* node = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), node->Children.begin(), node->Children.end());
    node->Children.clear();
    delete node;
  }
  root = nullptr;
  currentLevel = nullptr;
}

int addSequence(const PROJ_DB* db, TreeNode** cursor) {
  const int key = static_cast<int>(db->m_nNumOfItems + static_cast<std::uint32_t>(db->m_nMaxSup));
  auto* node = new TreeNode(db->m_nLastItem, db->m_bIntra, db->m_nMaxSup, nullptr);
  TreeNode* parent = *cursor;
  parent->PlaceChild(node);
  node->Parent = parent;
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

std::string gReportName;

void CheckWrite(bool ok) {
  if (!ok) FatalMessage(-1, "Fail to write file %s\n", gReportName.c_str());
}

// Label of an item; an item without one gets an empty label entered.
const std::string& LabelOf(int item) { return (*dico)[item]; }

}  // namespace

std::string OpposedLabel(const std::string& label, int* side) {
  std::string fields[4];
  std::string value;
  std::size_t pos = 0;
  bool atEnd = false;
  for (std::string& field : fields) {
    if (!atEnd) {
      const std::size_t sep = label.find('_', pos);
      if (sep == std::string::npos) {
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

namespace {

bool IsStartList(const std::vector<int>& ids) { return ids.size() == 1 && ids[0] == -1; }

void Intersect(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>* out) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      out->push_back(a[i]);
      ++i;
      ++j;
    }
  }
}

}  // namespace

void TreeNode::getOpposed(TreeNode* node, const std::string& label) {
  if (!node || Opposed) return;
  for (TreeNode* k : node->Children) {
    if (LabelOf(k->ItemID) == label) {
      Opposed = k;
      k->Opposed = this;
      k->HasOpposed = true;
    }
  }
}

void TreeNode::Print(std::string& text, FILE* file, int parentW, int parentL,
                     const std::vector<int>& parentIds, bool hasParentSupOp,
                     TreeNode* parentOpposed) {
  // Figures.
  const double t0 = WallSeconds();
  const std::string& label = LabelOf(ItemID);
  int side = 0;
  const std::string opposed = OpposedLabel(label, &side);
  W = parentW + (side == 'W');
  L = parentL + (side == 'L');
  std::vector<int> ids;
  bool noFigures = !hasParentSupOp;
  if (!noFigures) {
    auto found = dicoInvers->find(opposed);
    if (found == dicoInvers->end()) {
      std::fprintf(gpResultFile, "Pas d'opposé pour %s : %d\n", label.c_str(), ItemID);
      noFigures = true;
    } else {
      static const std::vector<int> kEmpty;
      auto list = structMeasure->find(found->second);
      const std::vector<int>& structure = list == structMeasure->end() ? kEmpty : list->second;
      if (IsStartList(parentIds)) {
        ids = structure;
      } else {
        Intersect(structure, parentIds, &ids);
      }
      SupOp = static_cast<int>(ids.size());
      HasSupOp = !ids.empty();
      Measure = HasSupOp ? static_cast<float>(static_cast<double>(Support) /
                                              (static_cast<double>(Support) + SupOp))
                         : 1.0f;
      if (HasSupOp) getOpposed(parentOpposed, opposed);
    }
  }
  if (noFigures) {
    ++nbItemsWithoutOpposed;
    SupOp = 0;
    HasSupOp = false;
    Measure = 1.0f;
  }
  timeMeasure += WallSeconds() - t0;

  // Text.
  const double tText = WallSeconds();
  const std::size_t parentLength = text.size();
  text += Intra ? " " : ")(";
  text += label;
  timeDisplay += WallSeconds() - tText;

  for (TreeNode* child : Children) child->Print(text, file, W, L, ids, HasSupOp, Opposed);

  // Line.
  const double tLine = WallSeconds();
  if (!HasOpposed) {
    ++nbPatterns;
    CheckWrite(std::fputc('<', file) != EOF);
    CheckWrite(std::fwrite(text.data() + 2, 1, text.size() - 2, file) == text.size() - 2);
    CheckWrite(std::fprintf(file, ")>\t%f\tSupOp=%d\tW=%d\tL=%d\tNum=%ld\tSupport=%d\tItemsetNumber=%d\n",
                            static_cast<double>(Measure), SupOp, W, L, static_cast<long>(NumOfItems),
                            Support, ItemsetNumber) >= 0);
  }
  timeDisplay += WallSeconds() - tLine;
  text.resize(parentLength);
}

void WriteReport() {
  gReportName = "FrequentPatterns_" + typeMatch + ".txt";
  FILE* file = file_open(gReportName.c_str(), "w");
  CheckWrite(std::fputs("CLOSED\n", file) != EOF);
  std::string text = "(";
  const std::vector<int> start{-1};
  for (TreeNode* k : root->Children) k->Print(text, file, 0, 0, start, true, root);
  timeval now;
  gettimeofday(&now, nullptr);
  const long double total =
      (static_cast<long double>(now.tv_sec) + static_cast<long double>(now.tv_usec) / 1000000) -
      (static_cast<long double>(gRunStart.tv_sec) + static_cast<long double>(gRunStart.tv_usec) / 1000000);
  CheckWrite(std::fprintf(file, "Total:%f\tCloSpan:%f\tMeasure:%f\tDisplay:%f\tPatterns:%d\tNbItemsWithoutOpposed:%d",
                          static_cast<double>(total),
                          static_cast<double>(total - (timeMeasure + timeDisplay)), timeMeasure,
                          timeDisplay, nbPatterns, nbItemsWithoutOpposed) >= 0);
  CheckWrite(std::fflush(file) == 0 && !std::ferror(file));
  CheckWrite(std::fclose(file) == 0);
}
