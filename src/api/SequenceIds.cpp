// The sequences that hold each pattern, made along the walk: a pattern's list
// from its parent's, never kept for the whole tree.
//
// A list holds, per sequence that holds the pattern, the sequence's index and
// where the pattern's earliest embedding ends (the first int of the itemset
// that holds its last itemset, the earliest of all embeddings). That end is
// all a child needs: a child that adds an itemset of item y is held from the
// first later itemset with y; one that adds y to the last itemset L is held
// from the first itemset at or after the end that holds L and y (any itemset
// holding L lies at or after the earliest end, and after the prefix before
// L). A child's list is thus a subset of its parent's, found in one scan of
// the parent's sequences from their ends for all the children at once.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "api/PatternWalks.h"
#include "base/Threads.h"
#include "mine/MiningPool.h"

namespace ostrel {

void PatternPath::Set(const TreeNode* n, std::size_t depth, std::span<const std::int32_t> ids) {
  nodes_.resize(depth - 1);
  items_.resize(depth - 1);
  itemsets_.resize(depth - 1);
  nodes_.push_back(n);
  items_.push_back(tree_.originals.empty() ? n->ItemID : tree_.originals[static_cast<std::size_t>(n->ItemID)]);
  const bool intra = depth > 1 && n->Intra;
  itemsets_.push_back((depth > 1 ? itemsets_[depth - 2] : 0) + (intra ? 0 : 1));
  if (depth > intraRoom_) {
    intraRoom_ = std::max<std::size_t>(16, 2 * depth);
    auto grown = std::make_unique<bool[]>(intraRoom_);
    for (std::size_t i = 0; i + 1 < depth; ++i) grown[i] = intra_[i];
    intra_ = std::move(grown);
  }
  intra_[depth - 1] = intra;
  pattern_.items = std::span<const std::int64_t>(items_.data(), depth);
  pattern_.intra = std::span<const bool>(intra_.get(), depth);
  pattern_.itemsets = itemsets_.back();
  pattern_.support = n->Support;
  pattern_.closed = !tree_.marked || n->IsClosed;
  pattern_.maximal = !tree_.maximalMarked || IsMaximal(n);
  pattern_.num = static_cast<std::uint32_t>(n->NumOfItems);
  pattern_.sequenceIds = ids;
}

Status CheckMinedFrom(const PatternTree::Impl* tree, const Dataset& data) {
  if (!tree) return Status();
  if (!data.impl() || data.impl()->data.sequences != tree->sequences ||
      data.impl()->data.originals != tree->originals) {
    return Status(StatusCode::kUsage, "the dataset is not the one the tree was mined from\n");
  }
  return Status();
}

Status CheckIdsWalkable(const PatternTree::Impl* tree) {
  if (tree && tree->embeddingBounds) {
    return Status(StatusCode::kUsage, "sequence ids are not given under a gap or a window bound\n");
  }
  return Status();
}

Status WalkThreads(int asked, int* threads) {
  if (asked < 0 || asked > 1024) return Status(StatusCode::kUsage, "threads must be from 0 to 1024\n");
  if (asked == 0) {
    if (Status env = CheckThreadsEnvironment(); !env.ok()) return env;
  }
  *threads = PlanMiningThreads(asked).start;
  return Status();
}

void WalkPaths(const PatternTree::Impl& tree, const std::function<bool(const PatternPath&)>& visit) {
  const std::size_t limit = tree.maxLength > 0 ? static_cast<std::size_t>(tree.maxLength) : SIZE_MAX;
  PatternPath path(tree);
  struct Frame {
    const TreeNode* node;
    std::size_t next;
  };
  std::vector<Frame> frames{{tree.tree->root, 0}};
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next == f.node->Children.size() || frames.size() > limit) {
      frames.pop_back();
      continue;
    }
    const TreeNode* c = f.node->Children[f.next++];
    path.Set(c, frames.size());
    if (!visit(path)) return;
    frames.push_back({c, 0});
  }
}

namespace {

struct IdList {
  std::vector<std::int32_t> seqs;
  std::vector<std::uint32_t> ends;  // ints from the view's start

  void Add(std::int32_t seq, std::uint32_t end) {
    if (!seqs.empty() && seqs.back() == seq) return;
    seqs.push_back(seq);
    ends.push_back(end);
  }
  void Free() {
    std::vector<std::int32_t>().swap(seqs);
    std::vector<std::uint32_t>().swap(ends);
  }
};

// The first level's lists, in one pass over the view: item y's list holds
// each sequence with y, ending at its first itemset with y.
std::vector<IdList> FirstLevel(const TreeNode* root, const int* view, const int* last, std::size_t slots) {
  std::vector<std::int32_t> slot(slots, -1);
  for (std::size_t k = 0; k < root->Children.size(); ++k) slot[static_cast<std::size_t>(root->Children[k]->ItemID)] = static_cast<std::int32_t>(k);
  std::vector<IdList> lists(root->Children.size());
  std::int32_t seq = 0;
  std::uint32_t itemset = 0;
  for (const int* p = view; p < last; ++p) {
    const int v = *p;
    if (v >= 0) {
      if (static_cast<std::size_t>(v) < slots && slot[static_cast<std::size_t>(v)] >= 0) {
        lists[static_cast<std::size_t>(slot[static_cast<std::size_t>(v)])].Add(seq, itemset);
      }
    } else {
      itemset = static_cast<std::uint32_t>(p + 1 - view);
      if (v == -2) ++seq;
    }
  }
  return lists;
}

// Walks first-level subtrees, each pattern's list made from its parent's.
class IdWalker {
 public:
  IdWalker(const int* view, std::size_t slots, std::size_t limit)
      : view_(view), intraSlot_(slots, -1), nextSlot_(slots, -1), limit_(limit) {}

  // top's subtree in ForEach's order: emit(node, depth, ids) for each node;
  // false when emit stopped it.
  template <typename Emit>
  bool Walk(const TreeNode* top, IdList list, Emit& emit) {
    items_.assign(1, top->ItemID);
    lastStart_.assign(1, 0);
    if (!emit(top, std::size_t{1}, std::span<const std::int32_t>(list.seqs))) return false;
    if (limit_ <= 1 || top->Children.empty()) return true;
    frames_.clear();
    frames_.push_back({top, 0, {}});
    Children(top, list, frames_.back().lists);
    list.Free();
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.node->Children.size()) {
        frames_.pop_back();
        items_.pop_back();
        lastStart_.pop_back();
        continue;
      }
      const std::size_t i = f.next++;
      const TreeNode* c = f.node->Children[i];
      IdList mine = std::move(f.lists[i]);
      const std::size_t depth = frames_.size() + 1;
      items_.push_back(c->ItemID);
      lastStart_.push_back(c->Intra ? lastStart_.back() : depth - 1);
      if (!emit(c, depth, std::span<const std::int32_t>(mine.seqs))) return false;
      if (depth < limit_ && !c->Children.empty()) {
        std::vector<IdList> lists;
        Children(c, mine, lists);
        mine.Free();
        frames_.push_back({c, 0, std::move(lists)});
      } else {
        items_.pop_back();
        lastStart_.pop_back();
      }
    }
    return true;
  }

 private:
  struct Frame {
    const TreeNode* node;
    std::size_t next;
    std::vector<IdList> lists;  // of node's children, each taken as it is walked
  };

  // The lists of n's children from n's (items_ is n's path, its last
  // itemset from lastStart_.back()).
  void Children(const TreeNode* n, const IdList& list, std::vector<IdList>& out) {
    const std::size_t kids = n->Children.size();
    out.assign(kids, {});
    bool anyIntra = false, anyNext = false;
    for (std::size_t k = 0; k < kids; ++k) {
      const TreeNode* c = n->Children[k];
      (c->Intra ? intraSlot_ : nextSlot_)[static_cast<std::size_t>(c->ItemID)] = static_cast<std::int32_t>(k);
      (c->Intra ? anyIntra : anyNext) = true;
    }
    const int* lastSet = items_.data() + lastStart_.back();
    const std::size_t lastSize = items_.size() - lastStart_.back();
    const int* view = view_;
    for (std::size_t e = 0; e < list.seqs.size(); ++e) {
      const std::int32_t seq = list.seqs[e];
      const int* p = view + list.ends[e];
      if (anyIntra) {
        // Each itemset from the end on that holds the last itemset: its
        // items past the last itemset's largest extend it.
        for (const int* q = p; *q != -2;) {
          const int* at = q;
          std::size_t matched = 0;
          for (; *q >= 0; ++q) {
            const int y = *q;
            if (matched < lastSize) {
              if (y == lastSet[matched]) {
                ++matched;
              } else if (y > lastSet[matched]) {
                while (*q >= 0) ++q;
                break;
              }
              continue;
            }
            const std::int32_t k = intraSlot_[static_cast<std::size_t>(y)];
            if (k >= 0) out[static_cast<std::size_t>(k)].Add(seq, static_cast<std::uint32_t>(at - view));
          }
          ++q;  // past -1
        }
      }
      if (anyNext) {
        const int* q = p;
        while (*q >= 0) ++q;
        if (*q == -1) ++q;
        const int* at = q;
        for (; *q != -2; ++q) {
          if (*q == -1) {
            at = q + 1;
            continue;
          }
          const std::int32_t k = nextSlot_[static_cast<std::size_t>(*q)];
          if (k >= 0) out[static_cast<std::size_t>(k)].Add(seq, static_cast<std::uint32_t>(at - view));
        }
      }
    }
    for (std::size_t k = 0; k < kids; ++k) {
      const TreeNode* c = n->Children[k];
      (c->Intra ? intraSlot_ : nextSlot_)[static_cast<std::size_t>(c->ItemID)] = -1;
    }
  }

  const int* const view_;
  std::vector<std::int32_t> intraSlot_, nextSlot_;  // child index by item, -1: none
  const std::size_t limit_;
  std::vector<int> items_;              // the path's items
  std::vector<std::size_t> lastStart_;  // per depth, where its last itemset starts
  std::vector<Frame> frames_;
};

// What a walking thread hands on for one first-level subtree: its patterns
// (node, depth, ids), in order, until the calling thread takes them.
struct Batch {
  std::vector<const TreeNode*> nodes;
  std::vector<std::uint32_t> depths;
  std::vector<std::size_t> idEnds;
  std::vector<std::int32_t> ids;

  bool empty() const { return nodes.empty(); }
  std::size_t bytes() const { return ids.size() * 4 + nodes.size() * 20; }
  void Add(const TreeNode* n, std::size_t depth, std::span<const std::int32_t> list) {
    nodes.push_back(n);
    depths.push_back(static_cast<std::uint32_t>(depth));
    ids.insert(ids.end(), list.begin(), list.end());
    idEnds.push_back(ids.size());
  }
  void Append(Batch& more) {
    const std::size_t base = ids.size();
    nodes.insert(nodes.end(), more.nodes.begin(), more.nodes.end());
    depths.insert(depths.end(), more.depths.begin(), more.depths.end());
    for (std::size_t e : more.idEnds) idEnds.push_back(base + e);
    ids.insert(ids.end(), more.ids.begin(), more.ids.end());
    more = Batch();
  }
};

// Handed on in pieces of this many bytes; a subtree ahead of the one being
// written waits once this many are waiting for it, so that the walks ahead
// hold a bounded amount whatever the subtrees' sizes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

class Relay {
 public:
  Relay(const PatternTree::Impl& tree, const Dataset::Impl& data, std::vector<IdList> lists, std::size_t workers,
        std::size_t waitingBytes, const std::function<bool(const PatternPath&)>& visit)
      : tree_(tree),
        data_(data),
        lists_(std::move(lists)),
        slots_(lists_.size()),
        window_(2 * workers),
        waitingBytes_(waitingBytes),
        visit_(visit),
        caller_(pthread_self()) {}

  void Member() {
    if (pthread_equal(pthread_self(), caller_)) {
      Consume();
    } else {
      Produce();
    }
  }

 private:
  struct Slot {
    Batch waiting;
    bool done = false;
  };

  void Stop() {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }

  void Produce() {
    try {
      const std::size_t limit = tree_.maxLength > 0 ? static_cast<std::size_t>(tree_.maxLength) : SIZE_MAX;
      IdWalker walker(data_.data.view.m_pStartOfMap, static_cast<std::size_t>(data_.engineSlots), limit);
      const TreeNode* root = tree_.tree->root;
      for (;;) {
        std::size_t i;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < head_ + window_; });
          if (stop_ || next_ >= slots_.size()) return;
          i = next_++;
        }
        Batch piece;
        auto emit = [&](const TreeNode* n, std::size_t depth, std::span<const std::int32_t> ids) {
          piece.Add(n, depth, ids);
          return piece.bytes() < kPieceBytes || HandOn(i, piece);
        };
        if (!walker.Walk(root->Children[i], std::move(lists_[i]), emit)) return;
        if (!HandOn(i, piece)) return;
        std::lock_guard lock(mu_);
        slots_[i].done = true;
        cv_.notify_all();
      }
    } catch (...) {
      Stop();
      throw;
    }
  }

  // False at a stop.
  bool HandOn(std::size_t i, Batch& piece) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stop_ || i == head_ || slots_[i].waiting.bytes() < waitingBytes_; });
    if (stop_) return false;
    slots_[i].waiting.Append(piece);
    cv_.notify_all();
    return true;
  }

  void Consume() {
    try {
      PatternPath path(tree_);
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        std::unique_lock lock(mu_);
        head_ = i;
        cv_.notify_all();
        for (;;) {
          cv_.wait(lock, [&] { return stop_ || !slots_[i].waiting.empty() || slots_[i].done; });
          if (stop_) return;
          if (slots_[i].waiting.empty()) break;
          Batch got = std::move(slots_[i].waiting);
          slots_[i].waiting = Batch();
          cv_.notify_all();
          lock.unlock();
          for (std::size_t r = 0, from = 0; r < got.nodes.size(); from = got.idEnds[r++]) {
            path.Set(got.nodes[r], got.depths[r],
                     std::span<const std::int32_t>(got.ids.data() + from, got.idEnds[r] - from));
            if (!visit_(path)) {
              Stop();
              return;
            }
          }
          lock.lock();
        }
      }
      Stop();  // every slot written: lets waiting walkers go
    } catch (...) {
      Stop();
      throw;
    }
  }

  const PatternTree::Impl& tree_;
  const Dataset::Impl& data_;
  std::vector<IdList> lists_;  // each taken by the thread that walks its subtree
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;  // under mu_, as are the fields below
  std::size_t head_ = 0;     // the slot being written
  std::size_t next_ = 0;     // the next subtree to walk
  bool stop_ = false;
  const std::size_t window_;
  const std::size_t waitingBytes_;
  const std::function<bool(const PatternPath&)>& visit_;
  const pthread_t caller_;
};

}  // namespace

void WalkWithIds(const PatternTree::Impl& tree, const Dataset::Impl& data, int threads,
                 const std::function<bool(const PatternPath&)>& visit, std::size_t waitingBytes) {
  const TreeNode* root = tree.tree->root;
  const int* view = data.data.view.m_pStartOfMap;
  const std::size_t slots = static_cast<std::size_t>(data.engineSlots);
  std::vector<IdList> lists = FirstLevel(root, view, data.data.view.m_pLastAddr, slots);
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), lists.size());
  if (workers >= 2) {
    // The calling thread writes; the others walk.
    ThreadTeam team(static_cast<int>(workers) + 1);
    if (team.size() >= 2) {
      Relay relay(tree, data, std::move(lists), static_cast<std::size_t>(team.size() - 1), waitingBytes, visit);
      team.Run([](void* arg, int) { static_cast<Relay*>(arg)->Member(); }, &relay);
      return;
    }
  }
  const std::size_t limit = tree.maxLength > 0 ? static_cast<std::size_t>(tree.maxLength) : SIZE_MAX;
  IdWalker walker(view, slots, limit);
  PatternPath path(tree);
  auto emit = [&](const TreeNode* n, std::size_t depth, std::span<const std::int32_t> ids) {
    path.Set(n, depth, ids);
    return visit(path);
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!walker.Walk(root->Children[i], std::move(lists[i]), emit)) return;
  }
}

Status PatternTree::ForEachWithIds(const Dataset& data, const std::function<bool(const Pattern&)>& visit,
                                   int threads) const {
  if (!impl_) return Status();
  if (Status same = CheckMinedFrom(impl_.get(), data); !same.ok()) return same;
  if (Status bounded = CheckIdsWalkable(impl_.get()); !bounded.ok()) return bounded;
  if (Status planned = WalkThreads(threads, &threads); !planned.ok()) return planned;
  // What ForEach lists: patterns of at least the least support listed (a
  // top-k tree's k-th), closed or maximal ones only when the tree lists
  // only those.
  const PatternTree::Impl& t = *impl_;
  WalkWithIds(t, *data.impl(), threads, [&](const PatternPath& path) {
    const Pattern& p = path.pattern();
    if (p.support < t.leastSupport || (t.closedOnly && !p.closed) || (t.maximalOnly && !p.maximal)) return true;
    return visit(p);
  });
  return Status();
}

}  // namespace ostrel
