#include "ReportWalk.h"

#include <sys/time.h>
#include <time.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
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

// The report takes three passes over the tree, so that the two costly ones can
// run on several threads:
// 1. figures: each node's common ids with the opposed items along its path,
//    which depend on the path alone; each node keeps its SupOp;
// 2. partners: a node's partner link depends on the links made before it in
//    walk order anywhere in the tree, and whether a node gets a line on the
//    links made until its subtree is done; one thread walks the tree, in
//    walk order, where links can be;
// 3. lines: each node with one, in line order, written by one thread as the
//    others make them.
// The single walk (TreeNode::Print) does the three steps of a node at once;
// it writes small trees, and every tree when there is one thread.
// Passes 1 and 3 walk the tree in chunks: runs of consecutive siblings'
// subtrees, or a node alone whose subtree is too large for one chunk and is
// split into later chunks. A chunk's nodes lie together both in walk order
// (where a node comes before its subtree) and in line order (after it).

namespace {

// What the report needs to know of one item. Built for every first-level item
// (the tree holds no other) before the passes, only read during them.
struct ItemFacts {
  std::string_view label;  // dico's label, empty when missing
  std::string opposed;     // the opposed label
  int side = 0;            // 'W', 'L' or 0
  const std::vector<int>* structure = nullptr;  // the opposed item's list; null: no opposed item
  std::vector<int> partners;  // the ids whose label is the opposed label
  std::vector<int> list;      // the list, read out of structMeasure
};

struct ReportTables {
  std::vector<ItemFacts> facts;  // of the first-level nodes, in child order
  std::unordered_map<int, const ItemFacts*> items;
  // Ids whose label is also the label of an earlier line's id: dicoInvers
  // gives a label's first id, these are the others (usually none).
  std::unordered_map<std::string, std::vector<int>> otherIdsOfLabel;
  std::atomic<std::size_t> next{0};  // the next first-level node to work out

  const ItemFacts& Of(int item) const { return *items.find(item)->second; }
};

// The tables of the report being written.
ReportTables* gTables = nullptr;

// A node's report marks: its SupOp is above 0 (pass 1), it gets no line
// (pass 2).
constexpr std::uint8_t kReportHasSupOp = 1;
constexpr std::uint8_t kReportNoLine = 2;

// A growing buffer of report lines, written in place.
class LineBuffer {
 public:
  char* Room(std::size_t bytes) {
    if (bytes > capacity_ - size_) {
      const std::size_t capacity = std::max({capacity_ * 2, size_ + bytes, std::size_t{4096}});
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  void Commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct Chunk {
  TreeNode* parent;
  std::size_t first;  // parent's children [first, last), with their subtrees
  std::size_t last;
  bool alone;         // one child, without its subtree
  std::vector<std::uint32_t> supOps;  // its nodes' SupOp in walk order (pass 1)
  std::string messages;               // its missing-opposed lines (pass 1)
  int withoutOpposed = 0;
};

// One thread's means for passes 1 and 3.
struct Walker {
  explicit Walker(StructureIndex& index) : structures(index) {}
  StructureIndex& structures;
  // Common-id lists by depth: a node's list stays valid while its subtree is
  // walked, and the next node at that depth comes only afterwards.
  struct DepthLists {
    std::vector<int> list;
    std::vector<std::uint64_t> bits;
  };
  std::deque<DepthLists> idsAtDepth;  // growing keeps earlier lists in place
  std::vector<TreeNode*> path;
  std::string text;
};

const std::vector<int> kStartIds{-1};
const std::vector<int> kEmptyIds;

// The start list: the one value -1, meaning no restriction yet.
IdList StartList() { return IdList{&kStartIds, true, nullptr, 0}; }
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
void IdsOfLabel(const ReportTables& tables, const std::string& label, std::vector<int>* ids) {
  ids->clear();
  if (const std::optional<int> first = dicoInvers->Find(label)) {
    const std::optional<std::string_view> carried = dico->Find(*first);
    if (carried && *carried == label) ids->push_back(*first);
  }
  auto others = tables.otherIdsOfLabel.find(label);
  if (others != tables.otherIdsOfLabel.end()) ids->insert(ids->end(), others->second.begin(), others->second.end());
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

// The facts of first-level nodes, taken in turn; the side tables are only
// read.
void FactsOfFirsts(void* tables, int /*threads*/) {
  auto& t = *static_cast<ReportTables*>(tables);
  for (std::size_t i; (i = t.next.fetch_add(1)) < t.facts.size();) {
    ItemFacts& facts = t.facts[i];
    const int item = root->Children[i]->ItemID;
    facts.label = dico->Label(item);
    facts.opposed = OpposedLabel(facts.label, &facts.side);
    if (const std::optional<int> opposedItem = dicoInvers->Find(facts.opposed)) {
      if (const std::optional<StructureList> stored = structMeasure->Find(*opposedItem)) {
        facts.list.assign(stored->begin(), stored->end());
      }
      // An opposed item without a structure list has an empty one.
      facts.structure = &facts.list;
    }
    IdsOfLabel(t, facts.opposed, &facts.partners);
  }
}

// The tables for every first-level item, on the team's threads if any.
void BuildTables(ReportTables& t, ThreadTeam* team) {
  // Partners are looked for among tree nodes only, whose items are all
  // first-level items: only their labels need the ids beyond the first.
  for (const TreeNode* k : root->Children) {
    const std::optional<std::string_view> label = dico->Find(k->ItemID);
    if (!label) continue;
    const std::optional<int> first = dicoInvers->Find(*label);
    if (!first || *first != k->ItemID) t.otherIdsOfLabel[std::string(*label)].push_back(k->ItemID);
  }
  t.facts.resize(root->Children.size());
  if (team) {
    team->Run(FactsOfFirsts, &t);
  } else {
    FactsOfFirsts(&t, 1);
  }
  t.items.reserve(t.facts.size());
  for (std::size_t i = 0; i < t.facts.size(); ++i) t.items.emplace(root->Children[i]->ItemID, &t.facts[i]);
}

// The figures step's common ids of a node of `items` items from its parent's:
// false when the node has none (its parent has no SupOp, or no item is
// opposed to its own), with an empty list.
bool CommonIdsOf(Walker& w, const ItemFacts& facts, const IdList& parentIds, bool hasParentSupOp, int items,
                 IdList* ids) {
  if (!hasParentSupOp || !facts.structure) {
    *ids = IdList{&kEmptyIds, true, nullptr, 0};
    return false;
  }
  if (IsStartList(parentIds)) {
    *ids = w.structures.Whole(*facts.structure);
  } else {
    const auto depth = static_cast<std::size_t>(items);
    if (w.idsAtDepth.size() <= depth) w.idsAtDepth.resize(depth + 1);
    Walker::DepthLists& own = w.idsAtDepth[depth];
    *ids = w.structures.Intersect(*facts.structure, parentIds, &own.list, &own.bits);
  }
  return true;
}

// The line of a node without figures for lack of an opposed item. The label
// is written whole, NUL bytes included.
void AppendMissingOpposed(std::string& out, const TreeNode& n, std::string_view label) {
  out += "Pas d'opposé pour ";
  out += label;
  out += " : ";
  out += std::to_string(n.ItemID);
  out += '\n';
}

// The partner step of a node reached with its SupOp known.
void LinkStep(TreeNode* n, bool hasSupOp, TreeNode* parentOpposed) {
  if (hasSupOp && parentOpposed && !n->Opposed) LinkPartners(n, parentOpposed, gTables->Of(n->ItemID).partners);
}

// The most bytes a line takes beyond its text: names and marks under 64
// bytes, six ints and the measure.
constexpr std::size_t kLineRoom = 64 + 6 * 24 + ReportWriter::kFixedRoom;

// A node's line at p, its text past the leading ")("; returns the end.
char* PutLine(char* p, const TreeNode& n, std::string_view text, int supOp, int w, int l, int itemsets) {
  const bool hasSupOp = supOp > 0;
  const float measure =
      hasSupOp ? static_cast<float>(static_cast<double>(n.Support) / (static_cast<double>(n.Support) + supOp)) : 1.0f;
  const auto put = [&p](std::string_view bytes) {
    std::memcpy(p, bytes.data(), bytes.size());
    p += bytes.size();
  };
  put("<");
  put(text.substr(2));
  put(")>\t");
  p = ReportWriter::PutFixed(p, static_cast<double>(measure));
  const std::pair<std::string_view, long> fields[] = {{"\tSupOp=", supOp},        {"\tW=", w},
                                                       {"\tL=", l},                {"\tNum=", n.NumOfItems},
                                                       {"\tSupport=", n.Support}, {"\tItemsetNumber=", itemsets}};
  for (const auto& [name, value] : fields) {
    put(name);
    p = ReportWriter::PutInt(p, value);
  }
  put("\n");
  return p;
}

void AppendStep(std::string& text, const TreeNode& n, std::string_view label) {
  text += n.Intra ? " " : ")(";
  text += label;
}

// ---------------------------------------------------------------------------
// The walk on one thread: TreeNode::Print does all three steps of a node as
// it comes.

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

struct SingleWalk {
  explicit SingleWalk(ReportWriter* writer) : walker(structures), out(writer) {}
  StructureIndex structures;
  Walker walker;
  // One frame per node on the path being walked, with the figures that the
  // node's line and its children need.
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
    IdList ids;
  };
  std::vector<Frame> frames;
  std::string messages;
  // The last clock reading. The walk reads the clock where a node's figures
  // start and where they end: what lies between the end of one node's
  // figures and the start of the next's is text and lines. Readings are
  // ticks of WalkClock, summed as such and turned into seconds at the end.
  std::uint64_t clock = 0;
  std::uint64_t measureTicks = 0;
  std::uint64_t displayTicks = 0;
  ReportWriter* out;
};

SingleWalk* gSingle = nullptr;

// A node's figures step and its text, as it is reached; pushes its frame.
void Enter(TreeNode* n, std::string& text, int items, int itemsets, int parentW, int parentL,
           const IdList& parentIds, bool hasParentSupOp, TreeNode* parentOpposed) {
  SingleWalk& s = *gSingle;
  const std::uint64_t t0 = WalkClock();
  s.displayTicks += TicksBetween(s.clock, t0);
  const ItemFacts& facts = gTables->Of(n->ItemID);
  SingleWalk::Frame f{n, 0, n->Children.size(), text.size(), items, itemsets, parentW + (facts.side == 'W'),
                      parentL + (facts.side == 'L'), 0, IdList{}};
  if (CommonIdsOf(s.walker, facts, parentIds, hasParentSupOp, items, &f.ids)) {
    f.SupOp = static_cast<int>(f.ids.size());
    LinkStep(n, f.SupOp > 0, parentOpposed);
  } else {
    if (hasParentSupOp) {
      s.messages.clear();
      AppendMissingOpposed(s.messages, *n, facts.label);
      std::fwrite(s.messages.data(), 1, s.messages.size(), gpResultFile);
    }
    ++nbItemsWithoutOpposed;
  }
  s.clock = WalkClock();
  s.measureTicks += TicksBetween(t0, s.clock);
  AppendStep(text, *n, facts.label);
  s.frames.push_back(f);
}

// The node's line, once its subtree is written.
void Leave(const SingleWalk::Frame& f, const std::string& text) {
  if (f.node->HasOpposed) return;
  ++nbPatterns;
  ReportWriter& out = *gSingle->out;
  char* p = out.Room(text.size() + kLineRoom);
  out.Commit(PutLine(p, *f.node, text, f.SupOp, f.W, f.L, f.ItemsetNumber));
}

}  // namespace

// Depth first with a stack of its own, so that no pattern is too long for the
// thread's stack: a node's figures and text when it is reached, its children
// in order, then its line.
void TreeNode::Print(std::string& text, int parentW, int parentL, const IdList& parentIds,
                     bool hasParentSupOp, TreeNode* parentOpposed) {
  std::vector<SingleWalk::Frame>& frames = gSingle->frames;
  const std::size_t bottom = frames.size();
  gSingle->clock = WalkClock();
  Enter(this, text, Items(), ItemsetNumber(), parentW, parentL, parentIds, hasParentSupOp, parentOpposed);
  while (frames.size() > bottom) {
    SingleWalk::Frame& top = frames.back();
    if (top.next < top.count) {
      TreeNode* const child = top.node->Children[top.next++];
      // The parent's partner is read as each child is reached: a search in
      // an earlier child's subtree may have replaced it.
      Enter(child, text, top.Items + 1, top.ItemsetNumber + !child->Intra, top.W, top.L, top.ids, top.SupOp > 0,
            top.node->Opposed);
    } else {
      Leave(top, text);
      text.resize(top.textBefore);
      frames.pop_back();
    }
  }
  gSingle->displayTicks += TicksBetween(gSingle->clock, WalkClock());
}

namespace {

void WalkOnOneThread(ReportWriter& out) {
  SingleWalk walk(&out);
  gSingle = &walk;
  std::string text = "(";
  const double wallStart = WallSeconds();
  const std::uint64_t tickStart = WalkClock();
  for (TreeNode* k : root->Children) k->Print(text, 0, 0, StartList(), true, root);
  const std::uint64_t ticks = TicksBetween(tickStart, WalkClock());
  const double wall = WallSeconds() - wallStart;
  if (ticks > 0 && wall > 0) {
    const double secondsPerTick = wall / static_cast<double>(ticks);
    timeMeasure += static_cast<double>(walk.measureTicks) * secondsPerTick;
    timeDisplay += static_cast<double>(walk.displayTicks) * secondsPerTick;
  }
  gSingle = nullptr;
}

// ---------------------------------------------------------------------------
// The walk in passes, on several threads.

// Chunks of the tree: about eight a thread, so that the threads finish
// together, but not so large that the lines held back for order cost much
// memory, nor so small that a chunk's path costs much beside its nodes. Each
// thread of pass 3 takes at most kChunksAhead chunks beyond those written.
constexpr std::size_t kChunksPerThread = 8;
constexpr std::size_t kMinChunkNodes = 64;
constexpr std::size_t kMaxChunkNodes = 512;
constexpr std::size_t kChunksAhead = 2;
constexpr std::size_t kChunksWoken = 8;

// What the passes share.
struct Passes {
  std::vector<Chunk> chunks;           // in walk order
  std::vector<std::size_t> lineOrder;  // chunks in line order
  std::size_t nodes = 0;               // below the root
  StructureIndex structures;           // frozen, shared by pass 1's threads
  // Subtree sizes, each first-level subtree's in its walk order, while the
  // tree is split; made on the team's threads, the largest supports first.
  std::vector<std::vector<std::uint32_t>> firstSizes;
  std::vector<std::size_t> firstsBySupport;
  std::atomic<std::size_t> nextFirst{0};
  std::atomic<std::size_t> nextFigures{0};
  // Pass 3: chunks are taken in line order, at most `ahead` beyond those
  // written, and written in that order by one thread as they come.
  ReportWriter* out = nullptr;
  std::mutex mu;
  std::condition_variable roomCv;   // a chunk written
  std::condition_variable readyCv;  // the next chunk to write is ready
  std::atomic<bool> writerTaken{false};
  std::size_t nextLines = 0;
  std::size_t written = 0;
  std::size_t ahead = 0;
  int waiting = 0;  // threads waiting for room
  std::vector<LineBuffer*> ready;  // by place in line order, until written
  std::vector<std::unique_ptr<LineBuffer>> buffers;
  std::vector<LineBuffer*> spare;  // written, to be filled again
};

// Subtree sizes of n's subtree in walk order, n's first.
void SubtreeSizes(const TreeNode* n, std::vector<std::uint32_t>& sizes) {
  struct Frame {
    const TreeNode* node;
    std::size_t next;
    std::size_t at;
  };
  sizes.assign(1, 0);
  std::vector<Frame> frames{{n, 0, 0}};
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < top.node->Children.size()) {
      const TreeNode* child = top.node->Children[top.next++];
      frames.push_back({child, 0, sizes.size()});
      sizes.push_back(0);
    } else {
      sizes[top.at] = static_cast<std::uint32_t>(sizes.size() - top.at);
      frames.pop_back();
    }
  }
}

void SizesPass(void* arg, int /*threads*/) {
  auto& p = *static_cast<Passes*>(arg);
  for (std::size_t i; (i = p.nextFirst.fetch_add(1)) < p.firstsBySupport.size();) {
    const std::size_t k = p.firstsBySupport[i];
    SubtreeSizes(root->Children[k], p.firstSizes[k]);
  }
}

// Splits the tree into chunks (in walk order) for the team's threads and
// gives their line order. A subtree of more nodes than a chunk's limit
// becomes its root alone, then chunks of its children; consecutive smaller
// subtrees share chunks up to the limit.
void SplitIntoChunks(Passes& p, ThreadTeam& team) {
  const std::size_t firsts = root->Children.size();
  p.firstSizes.resize(firsts);
  p.firstsBySupport.resize(firsts);
  for (std::size_t k = 0; k < firsts; ++k) p.firstsBySupport[k] = k;
  std::stable_sort(p.firstsBySupport.begin(), p.firstsBySupport.end(), [](std::size_t a, std::size_t b) {
    return root->Children[a]->Support > root->Children[b]->Support;
  });
  team.Run(SizesPass, &p);
  for (const std::vector<std::uint32_t>& part : p.firstSizes) p.nodes += part.size();
  const std::size_t limit = std::clamp(p.nodes / (kChunksPerThread * static_cast<std::size_t>(team.size())),
                                       kMinChunkNodes, kMaxChunkNodes);
  struct Frame {
    TreeNode* node;
    std::size_t next;        // child
    std::size_t nextAt;      // its place in its first-level subtree's order
    std::size_t runFirst;    // the run of small children being gathered
    std::size_t runNodes;
    std::size_t aloneChunk;  // the node's own chunk; none for the root
    const std::uint32_t* sizes;  // of the node's first-level subtree
  };
  constexpr std::size_t kNone = ~std::size_t{0};
  const auto closeRun = [&](Frame& f) {
    if (f.runNodes == 0) return;
    p.chunks.push_back(Chunk{f.node, f.runFirst, f.next, false, {}, {}, 0});
    p.lineOrder.push_back(p.chunks.size() - 1);
    f.runNodes = 0;
  };
  std::vector<Frame> frames{{root, 0, 0, 0, 0, kNone, nullptr}};
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.node->Children.size()) {
      closeRun(top);
      if (top.aloneChunk != kNone) p.lineOrder.push_back(top.aloneChunk);
      frames.pop_back();
      continue;
    }
    // A first-level node is the first of its own subtree's order.
    const std::uint32_t* sizes = top.sizes ? top.sizes : p.firstSizes[top.next].data();
    const std::size_t at = top.sizes ? top.nextAt : 0;
    const std::size_t subtree = sizes[at];
    if (subtree <= limit) {
      if (top.runNodes + subtree > limit) closeRun(top);
      if (top.runNodes == 0) top.runFirst = top.next;
      top.runNodes += subtree;
      ++top.next;
      top.nextAt += subtree;
      continue;
    }
    closeRun(top);
    TreeNode* child = top.node->Children[top.next];
    p.chunks.push_back(Chunk{top.node, top.next, top.next + 1, true, {}, {}, 0});
    ++top.next;
    top.nextAt += subtree;
    frames.push_back({child, 0, at + 1, 0, 0, p.chunks.size() - 1, sizes});
  }
  p.firstSizes = std::vector<std::vector<std::uint32_t>>();
}

// The path from the root's child down to `parent`, in w.path.
void PathTo(Walker& w, TreeNode* parent) {
  w.path.clear();
  for (TreeNode* n = parent; n->Parent; n = n->Parent) w.path.push_back(n);
  std::reverse(w.path.begin(), w.path.end());
}

// Walks chunk c depth first with a stack of its own, in walk order:
// enter(node, parent) pushes the node's frame, its figures from the parent's
// frame, or from the chunk's path where parent is null; leave(frame) comes
// once the node's subtree is done. A chunk alone walks no child.
template <typename Frame, typename Enter, typename Leave>
void WalkChunk(const Chunk& c, std::vector<Frame>& frames, Enter enter, Leave leave) {
  for (std::size_t i = c.first; i < c.last; ++i) {
    enter(c.parent->Children[i], static_cast<const Frame*>(nullptr));
    if (c.alone) frames.back().count = 0;
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next < top.count) {
        TreeNode* child = top.node->Children[top.next++];
        const Frame parent = top;
        enter(child, &parent);
      } else {
        leave(top);
        frames.pop_back();
      }
    }
  }
}

// Pass 1 on one chunk: its nodes' SupOp and marks, missing-opposed lines and
// count of nodes without figures.
void FiguresOfChunk(Walker& w, Chunk& c) {
  IdList parentIds = StartList();
  bool parentHasSupOp = true;
  int items = 0;
  PathTo(w, c.parent);
  for (TreeNode* n : w.path) {
    IdList ids;
    ++items;
    CommonIdsOf(w, gTables->Of(n->ItemID), parentIds, parentHasSupOp, items, &ids);
    parentIds = ids;
    parentHasSupOp = ids.size() > 0;
  }
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
    IdList ids;
    int items;
  };
  std::vector<Frame> frames;
  const auto enter = [&](TreeNode* n, const Frame* parent) {
    const IdList& pIds = parent ? parent->ids : parentIds;
    const bool pHasSupOp = parent ? parent->ids.size() > 0 : parentHasSupOp;
    const int nItems = (parent ? parent->items : items) + 1;
    const ItemFacts& facts = gTables->Of(n->ItemID);
    IdList ids;
    if (!CommonIdsOf(w, facts, pIds, pHasSupOp, nItems, &ids)) {
      if (pHasSupOp) AppendMissingOpposed(c.messages, *n, facts.label);
      ++c.withoutOpposed;
    }
    c.supOps.push_back(static_cast<std::uint32_t>(ids.size()));
    n->reportMarks = ids.size() > 0 ? kReportHasSupOp : 0;
    frames.push_back({n, 0, n->Children.size(), ids, nItems});
  };
  WalkChunk(c, frames, enter, [](const Frame&) {});
}

// Pass 2, in walk order: partner links, and the nodes that get no line. Links
// join nodes of the same depth, below partners: below a node that has no
// partner once its own step is done, no node links or is linked before the
// walk has passed them all (each has its line), and the walk skips them.
void LinkAll(std::size_t nodes) {
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
  };
  int withoutLine = 0;
  std::vector<Frame> frames{{root, 0, root->Children.size()}};
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < top.count) {
      TreeNode* child = top.node->Children[top.next++];
      // The parent's partner as the child is reached; the root's children
      // look among the root's.
      TreeNode* const parentOpposed = top.node == root ? root : top.node->Opposed;
      LinkStep(child, child->reportMarks & kReportHasSupOp, parentOpposed);
      if (child->Opposed) frames.push_back({child, 0, child->Children.size()});
    } else {
      if (top.node != root && top.node->HasOpposed) {
        top.node->reportMarks |= kReportNoLine;
        ++withoutLine;
      }
      frames.pop_back();
    }
  }
  nbPatterns += static_cast<int>(nodes) - withoutLine;
}

// Pass 3 on one chunk: the lines of its nodes that have one.
void LinesOfChunk(Walker& w, Chunk& c, LineBuffer& lines) {
  std::string& text = w.text;
  text.assign(1, '(');
  int W = 0;
  int L = 0;
  int itemsets = 0;
  PathTo(w, c.parent);
  for (const TreeNode* n : w.path) {
    const ItemFacts& facts = gTables->Of(n->ItemID);
    W += facts.side == 'W';
    L += facts.side == 'L';
    itemsets += !n->Intra;
    AppendStep(text, *n, facts.label);
  }
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
    std::size_t textBefore;
    std::uint32_t supOp;
    int W;
    int L;
    int itemsets;
  };
  std::vector<Frame> frames;
  const std::uint32_t* supOp = c.supOps.data();
  const auto enter = [&](TreeNode* n, const Frame* parent) {
    const ItemFacts& facts = gTables->Of(n->ItemID);
    frames.push_back({n, 0, n->Children.size(), text.size(), *supOp++,
                      (parent ? parent->W : W) + (facts.side == 'W'), (parent ? parent->L : L) + (facts.side == 'L'),
                      (parent ? parent->itemsets : itemsets) + !n->Intra});
    AppendStep(text, *n, facts.label);
  };
  const auto leave = [&](const Frame& f) {
    if (!(f.node->reportMarks & kReportNoLine)) {
      char* at = lines.Room(text.size() + kLineRoom);
      lines.Commit(PutLine(at, *f.node, text, static_cast<int>(f.supOp), f.W, f.L, f.itemsets));
    }
    text.resize(f.textBefore);
  };
  WalkChunk(c, frames, enter, leave);
  c.supOps = std::vector<std::uint32_t>();
}

void FiguresPass(void* arg, int /*threads*/) {
  auto& p = *static_cast<Passes*>(arg);
  Walker w(p.structures);
  for (std::size_t i; (i = p.nextFigures.fetch_add(1)) < p.chunks.size();) FiguresOfChunk(w, p.chunks[i]);
}

// The writing thread of pass 3: the chunks' lines in line order, as they
// come.
void WriteLines(Passes& p) {
  const std::size_t count = p.lineOrder.size();
  std::unique_lock<std::mutex> lock(p.mu);
  while (p.written < count) {
    if (!p.ready[p.written] && p.waiting > 0) p.roomCv.notify_one();
    p.readyCv.wait(lock, [&] { return p.ready[p.written] != nullptr; });
    LineBuffer* next = p.ready[p.written];
    lock.unlock();
    p.out->Append(next->data(), next->size());
    next->Clear();
    lock.lock();
    p.spare.push_back(next);
    ++p.written;
    // Waking threads costs this thread a system call and the machine an
    // interrupt for each: room is announced a few chunks at a time, to one
    // thread, which passes it on (LinesPass). At the end, every waiting
    // thread leaves.
    if (p.written == count) {
      p.roomCv.notify_all();
    } else if (p.waiting > 0 && p.written % kChunksWoken == 0) {
      p.roomCv.notify_one();
    }
  }
}

void LinesPass(void* arg, int /*threads*/) {
  auto& p = *static_cast<Passes*>(arg);
  if (!p.writerTaken.exchange(true)) {
    WriteLines(p);
    return;
  }
  const std::vector<std::size_t>& order = p.lineOrder;
  Walker w(p.structures);
  std::unique_lock<std::mutex> lock(p.mu);
  for (;;) {
    ++p.waiting;
    p.roomCv.wait(lock, [&] { return p.nextLines == order.size() || p.nextLines < p.written + p.ahead; });
    --p.waiting;
    if (p.nextLines == order.size()) return;
    const std::size_t i = p.nextLines++;
    const bool passOn = p.waiting > 0 && p.nextLines < p.written + p.ahead;
    if (p.spare.empty()) {
      p.buffers.push_back(std::make_unique<LineBuffer>());
      p.spare.push_back(p.buffers.back().get());
    }
    LineBuffer* lines = p.spare.back();
    p.spare.pop_back();
    lock.unlock();
    if (passOn) p.roomCv.notify_one();
    LinesOfChunk(w, p.chunks[order[i]], *lines);
    lock.lock();
    p.ready[i] = lines;
    if (i == p.written) p.readyCv.notify_one();
  }
}

void WalkInPasses(ReportWriter& out, ThreadTeam& team) {
  const int threads = team.size();
  const double start = WallSeconds();
  Passes p;
  SplitIntoChunks(p, team);
  for (const ItemFacts& facts : gTables->facts) {
    if (facts.structure) p.structures.Prepare(*facts.structure);
  }
  p.structures.Freeze();
  team.Run(FiguresPass, &p);
  for (Chunk& c : p.chunks) {
    std::fwrite(c.messages.data(), 1, c.messages.size(), gpResultFile);
    c.messages = std::string();
    nbItemsWithoutOpposed += c.withoutOpposed;
  }
  LinkAll(p.nodes);
  const double linesStart = WallSeconds();
  timeMeasure += linesStart - start;
  p.out = &out;
  p.ahead = kChunksAhead * static_cast<std::size_t>(threads);
  p.ready.assign(p.chunks.size(), nullptr);
  team.Run(LinesPass, &p);
  timeDisplay += WallSeconds() - linesStart;
}

}  // namespace

void WriteReport(ThreadTeam* team) {
  const std::string name = "FrequentPatterns_" + typeMatch + ".txt";
  ReportWriter out(OpenReplacement(name.c_str()), name);
  ReportTables tables;
  BuildTables(tables, team);
  gTables = &tables;

  out.Append("CLOSED\n");
  if (team && team->size() > 1) {
    WalkInPasses(out, *team);
  } else {
    WalkOnOneThread(out);
  }
  gTables = nullptr;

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
