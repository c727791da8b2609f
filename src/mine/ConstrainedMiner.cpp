#include "mine/ConstrainedMiner.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/RunControl.h"
#include "base/Threads.h"
#include "data/LinuxMemMap.h"
#include "mine/Miner.h"
#include "mine/Progress.h"
#include "project/ProjRecords.h"
#include "project/Threshold.h"
#include "tree/ClosedTree.h"

namespace {

// The view's itemsets, numbered in order over all sequences; or a copy of
// the view with only the frequent items and the itemsets that hold some.
struct Layout {
  const int* base = nullptr;
  const int* view = nullptr;
  const int* viewEnd = nullptr;
  std::vector<int> copy;              // what base points into, when a copy
  std::vector<std::uint32_t> viewAt;  // the place in the view of each int of the copy
  std::vector<std::uint32_t> itemsetAt;  // offset of each itemset's first int
  std::vector<double> time;
  std::vector<std::uint32_t> seqFirst;  // first itemset of each sequence, and one past the last
  std::vector<int> largest;             // the largest item of each itemset; -1 when empty
  // In the copy, what the walks read of each itemset, side by side.
  struct Itemset {
    double time;
    double lastTime;     // of its sequence's last itemset
    std::uint32_t at;    // its first int
    std::uint32_t next;  // one past its sequence's last itemset
  };
  std::vector<Itemset> rec;
  int sequences() const { return static_cast<int>(seqFirst.size()) - 1; }
  const int* Items(int k) const {
    const std::size_t at = static_cast<std::size_t>(k);
    return base + (rec.empty() ? itemsetAt[at] : rec[at].at);
  }
};

// The bounds as comparisons that hold when unset.
struct Bounds {
  double lowGap = -std::numeric_limits<double>::infinity();
  double highGap = std::numeric_limits<double>::infinity();
  double window = std::numeric_limits<double>::infinity();
  int itemsetSize = 0;
  int patternItems = 0;  // not extended past this many items; 0: no limit
};

Status MakeLayout(const mem_map* view, const std::vector<double>& times, Layout* out) {
  Layout& l = *out;
  l.base = GetStartOfMap(view);
  l.view = l.base;
  l.viewEnd = GetLastAddrOfMap(view);
  l.seqFirst.push_back(0);
  std::uint32_t position = 0;
  for (const int* p = l.base; p < l.viewEnd; ++p) {
    if (*p == -2) {
      l.seqFirst.push_back(static_cast<std::uint32_t>(l.itemsetAt.size()));
      position = 0;
      continue;
    }
    const std::size_t k = l.itemsetAt.size();
    l.itemsetAt.push_back(static_cast<std::uint32_t>(p - l.base));
    if (times.empty()) {
      l.time.push_back(position++);
    } else {
      if (k >= times.size()) return Status(StatusCode::kBadInput, "the itemsets' times are fewer than the itemsets\n");
      const double t = times[k];
      if (!std::isfinite(t)) return Status(StatusCode::kBadInput, "an itemset's time is not a finite number\n");
      if (static_cast<std::uint32_t>(k) > l.seqFirst.back() && t < l.time.back()) {
        return Status::Format(StatusCode::kBadInput,
                              "the itemsets' times decrease within sequence %d: the time constraints need them in "
                              "order\n",
                              static_cast<int>(l.seqFirst.size()));
      }
      l.time.push_back(t);
    }
    int most = -1;
    for (; *p != -1; ++p) most = std::max(most, *p);
    l.largest.push_back(most);
  }
  return Status();
}

// One embedding end: the itemset that holds the pattern's last itemset, and
// the latest start time among the embeddings meeting the bounds that end
// there.
struct State {
  int end;
  int largest;  // the largest item of the end itemset (in what was padding)
  double start;
};

// A pattern's projection: for each sequence that supports it, its states by
// ascending end.
struct Projection {
  std::vector<int> seqs;
  std::vector<std::uint32_t> begins{0};  // entry i: states [begins[i], begins[i + 1])
  std::vector<State> states;

  int entries() const { return static_cast<int>(seqs.size()); }
  std::int64_t Bytes() const {
    return static_cast<std::int64_t>(seqs.size() * sizeof(int) + begins.size() * sizeof(std::uint32_t) +
                                     states.size() * sizeof(State));
  }
  void Add(int seq, State s) {
    if (seqs.empty() || seqs.back() != seq) {
      seqs.push_back(seq);
      begins.push_back(begins.back());
    }
    states.push_back(s);
    ++begins.back();
  }
};

struct Child {
  int item = 0;
  bool intra = false;
  int support = 0;
  std::uint32_t num = 0;
  Projection proj;
  // Of the entry being filled: whether a state kept so far reaches every
  // later itemset of the sequence within the maximum gap, and the latest
  // start among those that do.
  bool covered = false;
  double coverStart = 0;
  double lastTime = 0;  // of the entry's sequence's last itemset
};

Child NewChild(int item, bool intra, int support) {
  Child c;
  c.item = item;
  c.intra = intra;
  c.support = support;
  return c;
}

// One pattern whose children are being mined.
struct Frame {
  std::vector<Child> children;
  std::size_t next = 0;
  TreeNode* node = nullptr;
  int items = 0;     // in each child
  int lastSize = 0;  // items in the last itemset of the pattern
  std::int64_t bytes = 0;
};

// The node of a pattern, as the walks' records make it.
TreeNode* Record(PatternTree& tree, TreeCarving& carving, TreeNode* parent, const Child& c) {
  PROJ_DB db{};
  db.m_nLastItem = c.item;
  db.m_bIntra = c.intra;
  db.m_nMaxSup = c.support;
  db.m_nNumOfItems = c.num;
  TreeNode* cursor = parent;
  tree.addSequence(&db, &cursor, carving);
  return cursor;
}

// Where an item's entry adds to its pattern's signature: the walks' rule,
// the distance from h to the end of the view, and nothing when h is the
// sequence's last item.
std::uint32_t Signature(const Layout& l, const int* h) {
  if (!l.viewAt.empty()) h = l.view + l.viewAt[static_cast<std::size_t>(h - l.base)];
  if (h[1] == -1 && h[2] == -2) return 0;
  return static_cast<std::uint32_t>(l.viewEnd - h);
}

// Adds the state of an embedding of c's pattern that ends at itemset
// state.end of sequence seq (its last item at h), unless an earlier state of
// the entry does all it could: it reaches every later itemset this one
// reaches, with a start at least as late, and this one's itemset holds no
// item that could still join the pattern's last itemset (of `lastSize`
// items). A dropped state makes no child and changes no child's states or
// starts, so that wide bounds cost little more than none.
inline void AddState(const Layout& l, const Bounds& b, Child& c, int seq, State state, const int* h, int lastSize,
                     double endTime) {
  if (c.proj.seqs.empty() || c.proj.seqs.back() != seq) {
    c.num += Signature(l, h);
    c.covered = false;
    c.lastTime = l.rec[static_cast<std::size_t>(state.end)].lastTime;
  } else if (c.covered && (b.window == std::numeric_limits<double>::infinity() || c.coverStart >= state.start) &&
             ((b.itemsetSize > 0 && lastSize >= b.itemsetSize) || state.largest <= c.item)) {
    return;
  }
  c.proj.Add(seq, state);
  if (c.lastTime - endTime <= b.highGap) {
    c.coverStart = c.covered ? std::max(c.coverStart, state.start) : state.start;
    c.covered = true;
  }
}

// Reachable itemsets of one sequence after a set of states: calls
// visit(j, start) for each itemset j after some state's end that a sequence
// extension may take, start the latest start it can keep. Times do not
// decrease within a sequence, so the states that can lead to j form a range
// that only moves on as j does; its latest start comes from a queue of
// decreasing starts.
template <typename Visit>
void ForEachReachable(const Layout& l, const Bounds& b, const State* s, int m, std::vector<int>& queue,
                      Visit&& visit) {
  const Layout::Itemset* const rec = l.rec.data();
  const Layout::Itemset& head0 = rec[s[0].end];
  const double first = head0.time;
  const int seqEnd = static_cast<int>(head0.next);
  // Where the earliest end reaches every later itemset within the maximum
  // gap and no window holds, it alone decides: every itemset from the first
  // one far enough from it, walked as the view lays them out.
  if (b.window == std::numeric_limits<double>::infinity() && head0.lastTime - first <= b.highGap) {
    int j = s[0].end + 1;
    if (b.lowGap > 0) {
      while (j < seqEnd && !(rec[j].time - first >= b.lowGap)) ++j;
    }
    if (j == seqEnd) return;
    const double start = s[0].start;
    for (const int* p = l.base + rec[j].at; *p != -2; ++p, ++j) {
      visit(j, start, p);
      while (*p != -1) ++p;
    }
    return;
  }
  int lo = 0;
  int hi = 0;
  if (b.window == std::numeric_limits<double>::infinity()) {
    // Without a window the starts do not matter: some state in range will do.
    for (int j = s[0].end + 1; j < seqEnd; ++j) {
      const double tj = rec[j].time;
      while (hi < m && s[hi].end < j && tj - rec[s[hi].end].time >= b.lowGap) ++hi;
      while (lo < hi && !(tj - rec[s[lo].end].time <= b.highGap)) ++lo;
      if (lo == hi) {
        if (hi == m) return;
        continue;
      }
      visit(j, s[lo].start, l.base + rec[j].at);
    }
    return;
  }
  queue.clear();
  std::size_t head = 0;
  for (int j = s[0].end + 1; j < seqEnd; ++j) {
    const double tj = rec[j].time;
    while (hi < m && s[hi].end < j && tj - rec[s[hi].end].time >= b.lowGap) {
      while (queue.size() > head && s[queue.back()].start <= s[hi].start) queue.pop_back();
      queue.push_back(hi);
      ++hi;
    }
    while (lo < hi && !(tj - rec[s[lo].end].time <= b.highGap)) ++lo;
    while (queue.size() > head && queue[head] < lo) ++head;
    if (queue.size() == head) {
      if (hi == m) return;
      continue;
    }
    const double start = s[queue[head]].start;
    if (!(tj - start <= b.window)) {
      if (hi == m) return;
      continue;
    }
    visit(j, start, l.base + rec[j].at);
  }
}

// The items of the itemset at q, each once (a run of equal neighbours at its
// last copy): visit(v, h).
template <typename Visit>
inline void ForEachItemAt(const int* q, Visit&& visit) {
  for (; *q != -1; ++q) {
    const int v = *q;
    while (q[1] == v) ++q;
    visit(v, q);
  }
}
template <typename Visit>
inline void ForEachItem(const Layout& l, int k, Visit&& visit) {
  for (const int* q = l.Items(k); *q != -1; ++q) {
    const int v = *q;
    while (q[1] == v) ++q;
    visit(v, q);
  }
}

// One thread's per-item arrays.
struct Scratch {
  std::vector<ITEM_COUNT> intra, inter;
  std::vector<int> intraIdx, interIdx;
  std::vector<int> touchedIntra, touchedInter;
  std::vector<int> queue;
  explicit Scratch(std::size_t slots)
      : intra(slots, ITEM_COUNT{0, 0}), inter(slots, ITEM_COUNT{0, 0}), intraIdx(slots, -1), interIdx(slots, -1) {}
  // Counts v once for `ordinal` (ordinals only grow between resets), and
  // lists it in touched when new.
  static inline void Count(std::vector<ITEM_COUNT>& counts, std::vector<int>& touched, int v, int ordinal) {
    ITEM_COUNT& c = counts[static_cast<std::size_t>(v)];
    const int count = c.m_nCount;
    c.m_nCount = count + (c.m_nLast < ordinal);
    c.m_nLast = ordinal;
    if (count == 0) touched.push_back(v);
  }
};

class Miner {
 public:
  Miner(const MiningRun& run, const Layout& layout, const Bounds& bounds, PatternTree& tree)
      : run_(run), l_(layout), b_(bounds), tree_(tree), carving_(tree),
        s_(static_cast<std::size_t>(run.gN_ITEMS)) {}

  MiningCounts counts;
  std::int64_t peak = 0;  // the most projection bytes one subtree held

  // The children of a pattern of `items` items, last item `last`, whose last
  // itemset holds `lastSize` items, from its projection.
  std::vector<Child> Extend(const Projection& p, int last, int lastSize) {
    const bool grow = b_.itemsetSize == 0 || lastSize < b_.itemsetSize;
    const int n = p.entries();
    for (int i = 0; i < n; ++i) {
      const State* st = p.states.data() + p.begins[static_cast<std::size_t>(i)];
      const int m = static_cast<int>(p.begins[static_cast<std::size_t>(i) + 1] - p.begins[static_cast<std::size_t>(i)]);
      if (grow) {
        for (int k = 0; k < m; ++k) {
          if (st[k].largest <= last) continue;
          ForEachItem(l_, st[k].end, [&](int v, const int*) {
            if (v > last) Scratch::Count(s_.intra, s_.touchedIntra, v, i + 1);
          });
        }
      }
      ForEachReachable(l_, b_, st, m, s_.queue,
                       [&](int, double, const int* items) {
                         ForEachItemAt(items, [&](int v, const int*) { Scratch::Count(s_.inter, s_.touchedInter, v, i + 1); });
                       });
    }
    std::vector<int> fIntra, fInter;
    for (int v : s_.touchedIntra) {
      if (ReachesSupport(s_.intra[static_cast<std::size_t>(v)].m_nCount, run_.gSUP)) fIntra.push_back(v);
    }
    for (int v : s_.touchedInter) {
      if (ReachesSupport(s_.inter[static_cast<std::size_t>(v)].m_nCount, run_.gSUP)) fInter.push_back(v);
    }
    std::sort(fIntra.begin(), fIntra.end());
    std::sort(fInter.begin(), fInter.end());
    std::vector<Child> children;
    children.reserve(fIntra.size() + fInter.size());
    for (int v : fIntra) {
      s_.intraIdx[static_cast<std::size_t>(v)] = static_cast<int>(children.size());
      children.push_back(NewChild(v, true, s_.intra[static_cast<std::size_t>(v)].m_nCount));
    }
    for (int v : fInter) {
      s_.interIdx[static_cast<std::size_t>(v)] = static_cast<int>(children.size());
      children.push_back(NewChild(v, false, s_.inter[static_cast<std::size_t>(v)].m_nCount));
    }
    for (int v : s_.touchedIntra) s_.intra[static_cast<std::size_t>(v)] = ITEM_COUNT{0, 0};
    for (int v : s_.touchedInter) s_.inter[static_cast<std::size_t>(v)] = ITEM_COUNT{0, 0};
    s_.touchedIntra.clear();
    s_.touchedInter.clear();
    if (!children.empty()) {
      for (int i = 0; i < n; ++i) {
        const State* st = p.states.data() + p.begins[static_cast<std::size_t>(i)];
        const int m =
            static_cast<int>(p.begins[static_cast<std::size_t>(i) + 1] - p.begins[static_cast<std::size_t>(i)]);
        const int seq = p.seqs[static_cast<std::size_t>(i)];
        if (grow && !fIntra.empty()) {
          for (int k = 0; k < m; ++k) {
            if (st[k].largest <= last) continue;
            ForEachItem(l_, st[k].end, [&](int v, const int* h) {
              if (v <= last) return;
              const int idx = s_.intraIdx[static_cast<std::size_t>(v)];
              if (idx >= 0) AddState(l_, b_, children[static_cast<std::size_t>(idx)], seq, st[k], h, lastSize + 1, l_.rec[static_cast<std::size_t>(st[k].end)].time);
            });
          }
        }
        if (!fInter.empty()) {
          ForEachReachable(l_, b_, st, m, s_.queue,
                           [&](int j, double start, const int* items) {
                             ForEachItemAt(items, [&](int v, const int* h) {
                               const int idx = s_.interIdx[static_cast<std::size_t>(v)];
                               if (idx >= 0) {
                                 AddState(l_, b_, children[static_cast<std::size_t>(idx)], seq, State{j, l_.largest[static_cast<std::size_t>(j)], start}, h, 1, l_.rec[static_cast<std::size_t>(j)].time);
                               }
                             });
                           });
        }
      }
      for (int v : fIntra) s_.intraIdx[static_cast<std::size_t>(v)] = -1;
      for (int v : fInter) s_.interIdx[static_cast<std::size_t>(v)] = -1;
    }
    return children;
  }

  // The children of c (of `items` items, its last itemset of `lastSize`),
  // counted; c's projection goes. None past the length limit.
  std::vector<Child> Children(Child& c, int items, int lastSize) {
    std::vector<Child> children;
    if (b_.patternItems == 0 || items < b_.patternItems) children = Extend(c.proj, c.item, lastSize);
    c.proj = Projection();
    counts.projDbs += static_cast<int>(children.size());
    for (std::size_t k = 0; k < children.size(); ++k) counts.CountPattern(items + 1);
    return children;
  }

  // Records each of children under node; their nodes.
  std::vector<TreeNode*> RecordAll(const std::vector<Child>& children, TreeNode* node) {
    std::vector<TreeNode*> nodes;
    nodes.reserve(children.size());
    for (const Child& k : children) nodes.push_back(Record(tree_, carving_, node, k));
    return nodes;
  }

  // Mines the subtree of c, recorded at node, depth first over frames of
  // its own.
  void MineFrom(Child& c, TreeNode* node, int items, int lastSize) {
    const RunControl* const control = run_.control;
    std::vector<Frame> frames;
    std::int64_t held = 0;
    auto expand = [&](Child& from, TreeNode* at, int fromItems, int fromSize) {
      Frame f;
      f.children = Children(from, fromItems, fromSize);
      if (f.children.empty()) return;
      f.node = at;
      f.items = fromItems + 1;
      f.lastSize = fromSize;
      for (const Child& k : f.children) f.bytes += k.proj.Bytes();
      held += f.bytes;
      peak = std::max(peak, held);
      frames.push_back(std::move(f));
    };
    expand(c, node, items, lastSize);
    while (!frames.empty()) {
      if (control) control->CheckPoint();
      Frame& top = frames.back();
      if (top.next == top.children.size()) {
        held -= top.bytes;
        frames.pop_back();
        continue;
      }
      // The children's storage stays put when frames grow.
      Child& child = top.children[top.next++];
      const int childItems = top.items;
      const int size = child.intra ? top.lastSize + 1 : 1;
      expand(child, Record(tree_, carving_, top.node, child), childItems, size);
    }
  }

  TreeCarving& carving() { return carving_; }

 private:
  const MiningRun& run_;
  const Layout& l_;
  const Bounds& b_;
  PatternTree& tree_;
  TreeCarving carving_;
  Scratch s_;
};

// full with only the items whose index is set, and the itemsets that keep
// some: the walks then step over nothing that cannot join a pattern.
void Filter(const Layout& full, const std::vector<int>& index, Layout* out) {
  Layout& l = *out;
  l.view = full.view;
  l.viewEnd = full.viewEnd;
  l.seqFirst.push_back(0);
  const int sequences = full.sequences();
  for (int s = 0; s < sequences; ++s) {
    for (std::uint32_t k = full.seqFirst[static_cast<std::size_t>(s)];
         k < full.seqFirst[static_cast<std::size_t>(s) + 1]; ++k) {
      const std::size_t at = l.copy.size();
      int most = -1;
      for (const int* q = full.Items(static_cast<int>(k)); *q != -1; ++q) {
        if (index[static_cast<std::size_t>(*q)] < 0) continue;
        l.copy.push_back(*q);
        l.viewAt.push_back(static_cast<std::uint32_t>(q - full.view));
        most = std::max(most, *q);
      }
      if (l.copy.size() == at) continue;
      l.copy.push_back(-1);
      l.viewAt.push_back(0);
      l.itemsetAt.push_back(static_cast<std::uint32_t>(at));
      l.time.push_back(full.time[k]);
      l.largest.push_back(most);
    }
    l.copy.push_back(-2);
    l.viewAt.push_back(0);
    l.seqFirst.push_back(static_cast<std::uint32_t>(l.itemsetAt.size()));
  }
  l.base = l.copy.data();
  l.rec.resize(l.itemsetAt.size());
  for (int s = 0; s < sequences; ++s) {
    const std::uint32_t from = l.seqFirst[static_cast<std::size_t>(s)];
    const std::uint32_t to = l.seqFirst[static_cast<std::size_t>(s) + 1];
    for (std::uint32_t k = from; k < to; ++k) l.rec[k] = {l.time[k], l.time[to - 1], l.itemsetAt[k], to};
  }
}

// The first level: every item once per sequence, and the projections of the
// frequent ones (every itemset that holds the item ends an embedding).
std::vector<Child> FirstLevel(MiningRun& run, const Layout& full, const Bounds& bounds, double support, Layout* kept) {
  const Layout& l = full;
  const std::size_t slots = static_cast<std::size_t>(run.gN_ITEMS);
  std::vector<ITEM_COUNT> counts(slots, ITEM_COUNT{0, 0});
  std::vector<int> touched;
  const int sequences = l.sequences();
  for (int s = 0; s < sequences; ++s) {
    for (std::uint32_t k = l.seqFirst[static_cast<std::size_t>(s)]; k < l.seqFirst[static_cast<std::size_t>(s) + 1];
         ++k) {
      ForEachItem(l, static_cast<int>(k), [&](int v, const int*) { Scratch::Count(counts, touched, v, s + 1); });
    }
  }
  run.gSUP = AbsoluteThreshold(sequences, support);
  run.gItemSlots = run.gN_ITEMS;
  run.gRankItems.clear();
  std::vector<int> frequent;
  for (int v : touched) {
    if (ReachesSupport(counts[static_cast<std::size_t>(v)].m_nCount, run.gSUP)) frequent.push_back(v);
  }
  std::sort(frequent.begin(), frequent.end());
  std::vector<int> index(slots, -1);
  std::vector<Child> first;
  first.reserve(frequent.size());
  for (int v : frequent) {
    index[static_cast<std::size_t>(v)] = static_cast<int>(first.size());
    first.push_back(NewChild(v, false, counts[static_cast<std::size_t>(v)].m_nCount));
  }
  if (first.empty()) return first;
  Filter(full, index, kept);
  const Layout& f = *kept;
  for (int s = 0; s < sequences; ++s) {
    if ((s & 4095) == 0 && run.control) run.control->CheckPoint();
    for (std::uint32_t k = f.seqFirst[static_cast<std::size_t>(s)]; k < f.seqFirst[static_cast<std::size_t>(s) + 1];
         ++k) {
      ForEachItem(f, static_cast<int>(k), [&](int v, const int* h) {
        const int idx = index[static_cast<std::size_t>(v)];
        AddState(f, bounds, first[static_cast<std::size_t>(idx)], s, State{static_cast<int>(k), f.largest[k], f.time[k]}, h, 1, f.time[k]);
      });
    }
  }
  return first;
}

// The subtrees shared out among the team's threads, in two rounds: the
// first level's children, then the subtrees of those children, largest
// projection first (a few first-level items often hold most of the work).
// Each thread inserts into the tree through a carving of its own, under
// nodes that only it extends; the figures are summed and the peak taken
// over subtrees, so that they do not depend on the threads.
struct SharedWork {
  const MiningRun* run;
  const Layout* layout;
  const Bounds* bounds;
  PatternTree* tree;
  std::vector<Child>* first;
  std::vector<TreeNode*>* nodes;
  Progress* progress;
  // Round two's: the children of each first-level pattern and their nodes,
  // and the (first-level index, child index) pairs in the order taken.
  std::vector<std::vector<Child>> second;
  std::vector<std::vector<TreeNode*>> secondNodes;
  std::vector<std::pair<std::size_t, std::size_t>> tasks;
  std::unique_ptr<std::atomic<int>[]> left;  // subtrees of each first-level pattern not yet mined
  bool round2 = false;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  MiningCounts counts;
  std::int64_t peak = 0;
};

void MineShared(void* arg, int /*threads*/) {
  SharedWork& w = *static_cast<SharedWork*>(arg);
  Miner miner(*w.run, *w.layout, *w.bounds, *w.tree);
  try {
    miner.counts.large.Assign(32);
    if (!w.round2) {
      for (std::size_t i; (i = w.next.fetch_add(1, std::memory_order_relaxed)) < w.first->size();) {
        if (w.run->control) w.run->control->CheckPoint();
        w.second[i] = miner.Children((*w.first)[i], 1, 1);
        w.secondNodes[i] = miner.RecordAll(w.second[i], (*w.nodes)[i]);
      }
    } else {
      for (std::size_t t; (t = w.next.fetch_add(1, std::memory_order_relaxed)) < w.tasks.size();) {
        const auto [i, k] = w.tasks[t];
        Child& c = w.second[i][k];
        miner.MineFrom(c, w.secondNodes[i][k], 2, c.intra ? 2 : 1);
        if (w.left[i].fetch_sub(1, std::memory_order_relaxed) == 1 && w.progress) w.progress->FirstLevelDone();
      }
    }
  } catch (...) {
    // The others stop at their next pattern; the caller meets the stop.
    StopAtException(*w.run->control);
    return;
  }
  std::lock_guard lock(w.mu);
  w.counts.AddCounts(miner.counts);
  w.peak = std::max(w.peak, miner.peak);
}

// Both rounds on `threads` threads of the run's team.
void MineRounds(MiningRun& run, SharedWork& w, int threads) {
  const std::size_t n = w.first->size();
  w.second.resize(n);
  w.secondNodes.resize(n);
  ThreadTeam& team = run.Team(std::max(1, std::min<int>(threads, static_cast<int>(n))));
  team.Run(MineShared, &w);
  run.control->CheckPoint();
  std::vector<std::int64_t> sizes;
  w.left = std::make_unique<std::atomic<int>[]>(n);
  for (std::size_t i = 0; i < n; ++i) {
    w.left[i].store(static_cast<int>(w.second[i].size()), std::memory_order_relaxed);
    if (w.second[i].empty() && w.progress) w.progress->FirstLevelDone();
    for (std::size_t k = 0; k < w.second[i].size(); ++k) w.tasks.emplace_back(i, k);
  }
  std::stable_sort(w.tasks.begin(), w.tasks.end(), [&w](const auto& a, const auto& b) {
    return w.second[a.first][a.second].proj.states.size() > w.second[b.first][b.second].proj.states.size();
  });
  w.round2 = true;
  w.next.store(0, std::memory_order_relaxed);
  run.Team(std::max(1, std::min<int>(threads, static_cast<int>(w.tasks.size())))).Run(MineShared, &w);
}

}  // namespace

TimeConstraints BindingConstraints(const TimeConstraints& c, const mem_map* view, const std::vector<double>& times) {
  Layout l;
  if (!c.Any() || !MakeLayout(view, times, &l).ok()) return c;
  double span = 0;
  double step = std::numeric_limits<double>::infinity();
  int size = 0;
  for (int s = 0; s < l.sequences(); ++s) {
    const int first = static_cast<int>(l.seqFirst[static_cast<std::size_t>(s)]);
    const int end = static_cast<int>(l.seqFirst[static_cast<std::size_t>(s) + 1]);
    if (end == first) continue;
    span = std::max(span, l.time[static_cast<std::size_t>(end - 1)] - l.time[static_cast<std::size_t>(first)]);
    for (int k = first; k < end; ++k) {
      if (k > first) step = std::min(step, l.time[static_cast<std::size_t>(k)] - l.time[static_cast<std::size_t>(k - 1)]);
      int items = 0;
      ForEachItem(l, k, [&](int, const int*) { ++items; });
      size = std::max(size, items);
    }
  }
  // Times only grow within a sequence: every gap and window lies within
  // [step, span], and rounding keeps that order.
  TimeConstraints out = c;
  if (!std::isnan(c.minGap) && c.minGap <= step) out.minGap = TimeConstraints::kUnset;
  if (!std::isnan(c.maxGap) && c.maxGap >= span) out.maxGap = TimeConstraints::kUnset;
  if (!std::isnan(c.maxWindow) && c.maxWindow >= span) out.maxWindow = TimeConstraints::kUnset;
  if (c.maxItemsetSize > 0 && c.maxItemsetSize >= size) out.maxItemsetSize = 0;
  return out;
}

Status MineConstrained(MiningRun& run, PatternTree& tree, double support, const TimeConstraints& given,
                       const std::vector<double>& times, const MiningThreadsPlan& plan, Progress* progress,
                       MiningSummary* summary) {
  RunControl own;
  RunControl* const callers = run.control;
  if (!run.control) run.control = &own;
  RunControl& control = *run.control;
  Status result;
  {
    RunBinding binding(&control);
    try {
      Layout layout;
      if (Status made = MakeLayout(run.pDatasetMemMap, times, &layout); !made.ok()) {
        run.control = callers;
        return made;
      }
      Bounds bounds;
      if (!std::isnan(given.minGap)) bounds.lowGap = given.minGap;
      if (!std::isnan(given.maxGap)) bounds.highGap = given.maxGap;
      if (!std::isnan(given.maxWindow)) bounds.window = given.maxWindow;
      bounds.itemsetSize = given.maxItemsetSize;
      bounds.patternItems = run.gMaxPatternItems;
      Layout kept;
      std::vector<Child> first = FirstLevel(run, layout, bounds, support, &kept);
      if (!first.empty()) {
        // Only the copy is read from here on.
        Layout().itemsetAt.swap(layout.itemsetAt);
        std::vector<double>().swap(layout.time);
        std::vector<int>().swap(layout.largest);
      }
      control.CheckPoint();
      SharedWork work;
      work.run = &run;
      work.layout = &kept;
      work.bounds = &bounds;
      work.tree = &tree;
      work.first = &first;
      work.progress = progress;
      work.counts.large.Assign(32);
      std::vector<TreeNode*> nodes;
      std::int64_t firstBytes = 0;
      {
        TreeCarving carving(tree);
        for (const Child& c : first) {
          nodes.push_back(Record(tree, carving, tree.currentLevel, c));
          firstBytes += c.proj.Bytes();
        }
      }
      work.nodes = &nodes;
      work.counts.large[1] = static_cast<int>(first.size());
      work.counts.projDbs = static_cast<int>(first.size());
      if (!first.empty()) {
        if (progress) progress->Begin(static_cast<int>(first.size()), 0);
        if (bounds.patternItems == 0 || bounds.patternItems > 1) MineRounds(run, work, plan.most);
        if (progress) progress->End();
      }
      control.CheckPoint();
      work.counts.maxMem = firstBytes + work.peak;
      MiningSummary done;
      PublishMiningCounts(work.counts, &done);
      *summary = std::move(done);
    } catch (...) {
      StopAtException(control);
    }
  }
  if (progress) progress->End();
  result = control.Result();
  run.control = callers;
  return result;
}

struct ConstrainedTasks::Impl {
  MiningRun* run = nullptr;
  Layout layout;
  Layout kept;
  Bounds bounds;
  std::vector<Child> first;
  std::int64_t firstBytes = 0;
};

ConstrainedTasks::ConstrainedTasks() = default;
ConstrainedTasks::~ConstrainedTasks() = default;

Status ConstrainedTasks::Open(MiningRun& run, double support, const TimeConstraints& given,
                              const std::vector<double>& times) {
  auto impl = std::make_unique<Impl>();
  impl->run = &run;
  if (Status made = MakeLayout(run.pDatasetMemMap, times, &impl->layout); !made.ok()) return made;
  Bounds& bounds = impl->bounds;
  if (!std::isnan(given.minGap)) bounds.lowGap = given.minGap;
  if (!std::isnan(given.maxGap)) bounds.highGap = given.maxGap;
  if (!std::isnan(given.maxWindow)) bounds.window = given.maxWindow;
  bounds.itemsetSize = given.maxItemsetSize;
  bounds.patternItems = run.gMaxPatternItems;
  impl->first = FirstLevel(run, impl->layout, bounds, support, &impl->kept);
  for (const Child& c : impl->first) impl->firstBytes += c.proj.Bytes();
  impl_ = std::move(impl);
  return Status();
}

int ConstrainedTasks::firstLevel() const { return impl_ ? static_cast<int>(impl_->first.size()) : 0; }
std::int64_t ConstrainedTasks::FirstBytes() const { return impl_ ? impl_->firstBytes : 0; }

double ConstrainedTasks::Work(int i) const {
  return static_cast<double>(impl_->first[static_cast<std::size_t>(i)].proj.states.size());
}

std::vector<TreeNode*> ConstrainedTasks::RecordFirstLevel(PatternTree& tree) const {
  std::vector<TreeNode*> nodes;
  TreeCarving carving(tree);
  for (const Child& c : impl_->first) nodes.push_back(Record(tree, carving, tree.currentLevel, c));
  return nodes;
}

void ConstrainedTasks::MineSubtree(int i, PatternTree& tree, TreeNode* node, MiningCounts* counts,
                                   std::int64_t* peak) const {
  // As MineShared's two rounds do for item i, on a copy of its projection,
  // which Children consumes.
  Miner miner(*impl_->run, impl_->kept, impl_->bounds, tree);
  miner.counts.large.Assign(32);
  Child c = impl_->first[static_cast<std::size_t>(i)];
  std::vector<Child> children = miner.Children(c, 1, 1);
  const std::vector<TreeNode*> nodes = miner.RecordAll(children, node);
  for (std::size_t k = 0; k < children.size(); ++k) {
    miner.MineFrom(children[k], nodes[k], 2, children[k].intra ? 2 : 1);
  }
  counts->AddCounts(miner.counts);
  *peak = miner.peak;
}

