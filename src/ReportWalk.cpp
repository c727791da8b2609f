#include "ReportWalk.h"

#include <sys/time.h>
#include <time.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ClosedTree.h"
#include "CommonIds.h"
#include "Global.h"
#include "ReportWriter.h"
#include "SideFiles.h"
#include "SideTables.h"

namespace {

// What the report needs to know of one item, worked out once per item.
struct ItemFacts {
  std::string_view label;  // dico's label, empty when missing
  std::string opposed;     // the opposed label
  int side = 0;            // 'W', 'L' or 0
  const std::vector<int>* structure = nullptr;  // the opposed item's list; null: no opposed item
  std::vector<int> partners;  // the ids whose label is the opposed label
  bool partnersKnown = false;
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
  // The walk's own stack: one frame per node on the path being walked, with
  // the figures that the node's line and its children need.
  struct Frame {
    TreeNode* node;
    std::size_t next;        // of node's children, the next to walk
    std::size_t count;       // node's children
    std::size_t textBefore;  // length of the parent's text
    int Items;
    int ItemsetNumber;
    int W;
    int L;
    int SupOp;
    bool HasSupOp;
    float Measure;
    IdList ids;
  };
  std::vector<Frame> frames;
  // The last clock reading. The walk reads the clock where a node's figures
  // start and where they end: what lies between the end of one node's
  // figures and the start of the next's is text and lines. Readings are
  // ticks of WalkClock, summed as such and turned into seconds at the end.
  std::uint64_t clock = 0;
  std::uint64_t measureTicks = 0;
  std::uint64_t displayTicks = 0;
  ReportWriter* out = nullptr;
};

ReportState* gReport = nullptr;

// The processor's time-stamp counter where there is one: a reading takes a
// few nanoseconds, where gettimeofday takes 40 on a virtual machine and the
// walk reads the clock twice a node. The walk's wall time gives the ticks'
// length.
std::uint64_t WalkClock() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
#endif
}

// Ticks from `from` to `to`; none should the counter step back.
std::uint64_t TicksBetween(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }
const std::vector<int> kEmptyIds;

ItemFacts& FactsOf(int item) {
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

namespace {

// The ids whose label is `label`: its first id, when that id's own label is
// it, then the others.
void IdsOfLabel(const std::string& label, std::vector<int>* ids) {
  ids->clear();
  if (const std::optional<int> first = dicoInvers->Find(label)) {
    const std::optional<std::string_view> carried = dico->Find(*first);
    if (carried && *carried == label) ids->push_back(*first);
  }
  auto others = gReport->otherIdsOfLabel.find(label);
  if (others != gReport->otherIdsOfLabel.end()) ids->insert(ids->end(), others->second.begin(), others->second.end());
}

// Links t with the children of node that carry one of the ids, in child
// order: the last one found stays t's partner.
void LinkPartners(TreeNode* t, TreeNode* node, const std::vector<int>& ids) {
  if (!node || t->Opposed) return;
  static std::vector<std::size_t> hits;
  hits.clear();
  for (int id : ids) {
    for (bool intra : {true, false}) {
      const std::size_t at = node->ChildIndex(id, intra);
      if (at != node->Children.size()) hits.push_back(at);
    }
  }
  std::sort(hits.begin(), hits.end());
  for (std::size_t at : hits) {
    TreeNode* k = node->Children[at];
    t->Opposed = k;
    k->Opposed = t;
    k->HasOpposed = true;
  }
}

}  // namespace

void TreeNode::getOpposed(TreeNode* node, const std::string& label) {
  if (!node || Opposed) return;
  std::vector<int> ids;
  IdsOfLabel(label, &ids);
  LinkPartners(this, node, ids);
}

namespace {

// A node's figures step and its text, as it is reached; pushes its frame.
void Enter(TreeNode* n, std::string& text, int items, int itemsets, int parentW, int parentL,
           const IdList& parentIds, bool hasParentSupOp, TreeNode* parentOpposed) {
  const std::uint64_t t0 = WalkClock();
  gReport->displayTicks += TicksBetween(gReport->clock, t0);
  ItemFacts& facts = FactsOf(n->ItemID);
  const std::string_view label = facts.label;
  ReportState::Frame f{n, 0, n->Children.size(), text.size(), items, itemsets, parentW + (facts.side == 'W'),
                       parentL + (facts.side == 'L'), 0, false, 1.0f, IdList{&kEmptyIds, true, nullptr, 0}};
  bool noFigures = !hasParentSupOp;
  if (!noFigures) {
    if (!facts.structure) {
      // The label is written whole, NUL bytes included.
      std::fputs("Pas d'opposé pour ", gpResultFile);
      std::fwrite(label.data(), 1, label.size(), gpResultFile);
      std::fprintf(gpResultFile, " : %d\n", n->ItemID);
      noFigures = true;
    } else {
      const std::vector<int>& structure = *facts.structure;
      if (IsStartList(parentIds)) {
        f.ids = gReport->structures.Whole(structure);
      } else {
        const std::size_t depth = static_cast<std::size_t>(items);
        if (gReport->idsAtDepth.size() <= depth) gReport->idsAtDepth.resize(depth + 1);
        ReportState::DepthLists& own = gReport->idsAtDepth[depth];
        f.ids = gReport->structures.Intersect(structure, parentIds, &own.list, &own.bits);
      }
      f.SupOp = static_cast<int>(f.ids.size());
      f.HasSupOp = f.SupOp > 0;
      f.Measure = f.HasSupOp ? static_cast<float>(static_cast<double>(n->Support) /
                                                  (static_cast<double>(n->Support) + f.SupOp))
                             : 1.0f;
      if (f.HasSupOp && parentOpposed && !n->Opposed) {
        // getOpposed, with the ids of the opposed label found once per item.
        if (!facts.partnersKnown) {
          IdsOfLabel(facts.opposed, &facts.partners);
          facts.partnersKnown = true;
        }
        LinkPartners(n, parentOpposed, facts.partners);
      }
    }
  }
  if (noFigures) {
    ++nbItemsWithoutOpposed;
    f.SupOp = 0;
    f.HasSupOp = false;
    f.Measure = 1.0f;
    f.ids = IdList{&kEmptyIds, true, nullptr, 0};
  }
  gReport->clock = WalkClock();
  gReport->measureTicks += TicksBetween(t0, gReport->clock);

  text += n->Intra ? " " : ")(";
  text += label;
  gReport->frames.push_back(f);
}

// The node's line, once its subtree is written.
void Leave(const ReportState::Frame& f, const std::string& text) {
  const TreeNode& n = *f.node;
  if (!n.HasOpposed) {
    ++nbPatterns;
    // The text past its leading ")(", under 64 bytes of names and marks, six
    // ints and the measure.
    ReportWriter& out = *gReport->out;
    char* p = out.Room(text.size() + 64 + 6 * 24 + ReportWriter::kFixedRoom);
    const auto put = [&p](std::string_view bytes) {
      std::memcpy(p, bytes.data(), bytes.size());
      p += bytes.size();
    };
    put("<");
    put(std::string_view(text).substr(2));
    put(")>\t");
    p = ReportWriter::PutFixed(p, static_cast<double>(f.Measure));
    const std::pair<std::string_view, long> fields[] = {{"\tSupOp=", f.SupOp},
                                                         {"\tW=", f.W},
                                                         {"\tL=", f.L},
                                                         {"\tNum=", n.NumOfItems},
                                                         {"\tSupport=", n.Support},
                                                         {"\tItemsetNumber=", f.ItemsetNumber}};
    for (const auto& [name, value] : fields) {
      put(name);
      p = ReportWriter::PutInt(p, value);
    }
    put("\n");
    out.Commit(p);
  }
}

}  // namespace

// Depth first with a stack of its own, so that no pattern is too long for the
// thread's stack: a node's figures and text when it is reached, its children
// in order, then its line.
void TreeNode::Print(std::string& text, int parentW, int parentL, const IdList& parentIds,
                     bool hasParentSupOp, TreeNode* parentOpposed) {
  std::vector<ReportState::Frame>& frames = gReport->frames;
  const std::size_t bottom = frames.size();
  gReport->clock = WalkClock();
  Enter(this, text, Items(), ItemsetNumber(), parentW, parentL, parentIds, hasParentSupOp, parentOpposed);
  while (frames.size() > bottom) {
    ReportState::Frame& top = frames.back();
    if (top.next < top.count) {
      TreeNode* const child = top.node->Children[top.next++];
      // The parent's partner is read as each child is reached: a search in
      // an earlier child's subtree may have replaced it.
      Enter(child, text, top.Items + 1, top.ItemsetNumber + !child->Intra, top.W, top.L, top.ids, top.HasSupOp,
            top.node->Opposed);
    } else {
      Leave(top, text);
      text.resize(top.textBefore);
      frames.pop_back();
    }
  }
  gReport->displayTicks += TicksBetween(gReport->clock, WalkClock());
}

void WriteReport() {
  const std::string name = "FrequentPatterns_" + typeMatch + ".txt";
  ReportWriter out(OpenReplacement(name.c_str()), name);
  ReportState state;
  state.out = &out;
  // Partners are looked for among tree nodes only, whose items are all
  // first-level items: only their labels need the ids beyond the first.
  for (const TreeNode* k : root->Children) {
    const std::optional<std::string_view> label = dico->Find(k->ItemID);
    if (!label) continue;
    const std::optional<int> first = dicoInvers->Find(*label);
    if (!first || *first != k->ItemID) state.otherIdsOfLabel[std::string(*label)].push_back(k->ItemID);
  }
  gReport = &state;

  out.Append("CLOSED\n");
  std::string text = "(";
  const std::vector<int> start{-1};
  const double wallStart = WallSeconds();
  const std::uint64_t tickStart = WalkClock();
  for (TreeNode* k : root->Children) k->Print(text, 0, 0, IdList{&start, true, nullptr, 0}, true, root);
  const std::uint64_t ticks = TicksBetween(tickStart, WalkClock());
  const double wall = WallSeconds() - wallStart;
  if (ticks > 0 && wall > 0) {
    const double secondsPerTick = wall / static_cast<double>(ticks);
    timeMeasure += static_cast<double>(state.measureTicks) * secondsPerTick;
    timeDisplay += static_cast<double>(state.displayTicks) * secondsPerTick;
  }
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
