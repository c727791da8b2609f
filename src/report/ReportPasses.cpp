#include "report/ReportPasses.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tree/ClosedTree.h"
#include "report/CommonIds.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "base/Threads.h"
#include "report/PartnerLinks.h"
#include "report/Report.h"
#include "report/ReportFigures.h"
#include "report/ReportLabels.h"
#include "report/ReportLines.h"
#include "report/ReportWalk.h"
#include "report/ReportWriter.h"

namespace {

struct Chunk {
  TreeNode* parent;
  std::size_t first;  // parent's children [first, last), with their subtrees
  std::size_t last;
  bool alone;         // one child, without its subtree
  std::vector<std::uint32_t> supOps;  // its nodes' SupOp in walk order (pass 1)
  MissingOpposed missing;             // its nodes' (pass 1)
};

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
  const ReportTables* tables = nullptr;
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
  // Set, under mu, by the first thread that meets the run's stop: every
  // pass then ends at its next chunk, and the caller unwinds (CheckPoint).
  std::atomic<bool> stopped{false};

  bool Stopping() const {
    return stopped.load(std::memory_order_relaxed) || (tables->control && tables->control->Stopping());
  }
  // With mu held.
  void StopLocked() {
    stopped.store(true, std::memory_order_relaxed);
    roomCv.notify_all();
    readyCv.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu);
    StopLocked();
  }
  // After a pass, on the calling thread.
  void CheckPoint() const {
    if (Stopping()) throw RunStopped();
  }
};

// Runs pass(p) on every thread of the team; a thread that meets the run's
// stop (an allocation refused included) stops the others instead of
// unwinding through the team, and the caller unwinds once all are back.
template <void (*pass)(Passes&)>
void RunPass(ThreadTeam& team, Passes& p) {
  team.Run(
      [](void* arg, int /*threads*/) {
        auto& passes = *static_cast<Passes*>(arg);
        try {
          pass(passes);
        } catch (const RunStopped&) {
          passes.Stop();
        }
      },
      &p);
  p.CheckPoint();
}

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

void SizesPass(Passes& p) {
  for (std::size_t i; (i = p.nextFirst.fetch_add(1)) < p.firstsBySupport.size();) {
    if (p.Stopping()) return;
    const std::size_t k = p.firstsBySupport[i];
    SubtreeSizes(p.tables->root->Children[k], p.firstSizes[k]);
  }
}

// Splits the tree into chunks (in walk order) for the team's threads and
// gives their line order. A subtree of more nodes than a chunk's limit
// becomes its root alone, then chunks of its children; consecutive smaller
// subtrees share chunks up to the limit.
void SplitIntoChunks(Passes& p, ThreadTeam& team) {
  TreeNode* const root = p.tables->root;
  const std::size_t firsts = root->Children.size();
  p.firstSizes.resize(firsts);
  p.firstsBySupport.resize(firsts);
  for (std::size_t k = 0; k < firsts; ++k) p.firstsBySupport[k] = k;
  std::stable_sort(p.firstsBySupport.begin(), p.firstsBySupport.end(), [root](std::size_t a, std::size_t b) {
    return root->Children[a]->Support > root->Children[b]->Support;
  });
  RunPass<SizesPass>(team, p);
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
    p.chunks.push_back(Chunk{f.node, f.runFirst, f.next, false, {}, {}});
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
    p.chunks.push_back(Chunk{top.node, top.next, top.next + 1, true, {}, {}});
    ++top.next;
    top.nextAt += subtree;
    frames.push_back({child, 0, at + 1, 0, 0, p.chunks.size() - 1, sizes});
  }
  p.firstSizes = std::vector<std::vector<std::uint32_t>>();
}

// The path from the root's child down to `parent`, in s.path.
void PathTo(FigureScratch& s, TreeNode* parent) {
  s.path.clear();
  for (TreeNode* n = parent; n->Parent; n = n->Parent) s.path.push_back(n);
  std::reverse(s.path.begin(), s.path.end());
}

// Pass 1 on one chunk: its nodes' SupOp and marks, and those without figures.
void FiguresOfChunk(FigureScratch& s, Chunk& c) {
  IdFigures above = StartFigures(s.tables);
  PathTo(s, c.parent);
  for (const TreeNode* n : s.path) above = IdFiguresOf(s, *n, s.tables.Of(n->ItemID), above, nullptr);
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
    IdFigures ids;
  };
  std::vector<Frame> frames;
  const auto enter = [&](TreeNode* n, const Frame* parent) {
    const IdFigures ids = IdFiguresOf(s, *n, s.tables.Of(n->ItemID), parent ? parent->ids : above, &c.missing);
    c.supOps.push_back(static_cast<std::uint32_t>(ids.SupOp()));
    n->reportMarks = static_cast<std::uint8_t>((n->reportMarks & kNotMaximal) | (ids.HasSupOp() ? kReportHasSupOp : 0));
    frames.push_back({n, 0, n->Children.size(), ids});
  };
  WalkSubtrees(c.parent, c.first, c.last, c.alone, frames, enter, [](const Frame&) {});
}

// Pass 3 on one chunk: the lines of its nodes that have one.
void LinesOfChunk(FigureScratch& s, Chunk& c, LineBuffer& lines) {
  std::string& text = s.text;
  text.assign(1, '(');
  LineFigures above;
  PathTo(s, c.parent);
  for (const TreeNode* n : s.path) above = LineStep(above, *n, s.tables.Of(n->ItemID), text);
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
    std::size_t textBefore;
    std::uint32_t supOp;
    LineFigures line;
  };
  std::vector<Frame> frames;
  const std::uint32_t* supOp = c.supOps.data();
  const auto enter = [&](TreeNode* n, const Frame* parent) {
    const std::size_t textBefore = text.size();
    const LineFigures line = LineStep(parent ? parent->line : above, *n, s.tables.Of(n->ItemID), text);
    frames.push_back({n, 0, n->Children.size(), textBefore, *supOp++, line});
  };
  const auto leave = [&](const Frame& f) {
    if (!(f.node->reportMarks & kReportNoLine)) AppendLine(lines, *f.node, text, static_cast<int>(f.supOp), f.line);
    text.resize(f.textBefore);
  };
  WalkSubtrees(c.parent, c.first, c.last, c.alone, frames, enter, leave);
  c.supOps = std::vector<std::uint32_t>();
}

void FiguresPass(Passes& p) {
  FigureScratch s(p.structures, *p.tables);
  for (std::size_t i; (i = p.nextFigures.fetch_add(1)) < p.chunks.size();) {
    if (p.Stopping()) return;
    FiguresOfChunk(s, p.chunks[i]);
  }
}

// The writing thread of pass 3: the chunks' lines in line order, as they
// come.
void WriteLines(Passes& p) {
  const std::size_t count = p.lineOrder.size();
  std::unique_lock<std::mutex> lock(p.mu);
  while (p.written < count) {
    if (p.Stopping()) return p.StopLocked();
    if (!p.ready[p.written] && p.waiting > 0) p.roomCv.notify_one();
    p.readyCv.wait(lock, [&] { return p.ready[p.written] != nullptr || p.stopped; });
    if (p.stopped) return;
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

void LinesPass(Passes& p) {
  if (!p.writerTaken.exchange(true)) {
    WriteLines(p);
    return;
  }
  const std::vector<std::size_t>& order = p.lineOrder;
  FigureScratch s(p.structures, *p.tables);
  std::unique_lock<std::mutex> lock(p.mu);
  for (;;) {
    ++p.waiting;
    p.roomCv.wait(lock, [&] {
      return p.nextLines == order.size() || p.nextLines < p.written + p.ahead || p.stopped;
    });
    --p.waiting;
    if (p.nextLines == order.size() || p.stopped) return;
    if (p.Stopping()) return p.StopLocked();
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
    LinesOfChunk(s, p.chunks[order[i]], *lines);
    lock.lock();
    p.ready[i] = lines;
    if (i == p.written) p.readyCv.notify_one();
  }
}

}  // namespace

void WalkInPasses(ReportWriter& out, ThreadTeam& team, const ReportTables& tables, const ReportMessages& messages,
                  ReportSummary* summary) {
  const int threads = team.size();
  const double start = WallSeconds();
  Passes p;
  p.tables = &tables;
  SplitIntoChunks(p, team);
  for (const ItemFacts& facts : tables.facts) {
    if (facts.structure) p.structures.Prepare(*facts.structure);
  }
  p.structures.Freeze();
  RunPass<FiguresPass>(team, p);
  for (Chunk& c : p.chunks) {
    if (messages && !c.missing.lines.empty()) messages(c.missing.lines);
    summary->nbItemsWithoutOpposed += c.missing.count;
    c.missing = MissingOpposed();
  }
  summary->nbPatterns += static_cast<int>(LinkAll(p.nodes, tables));
  const double linesStart = WallSeconds();
  summary->timeMeasure += linesStart - start;
  p.out = &out;
  p.ahead = kChunksAhead * static_cast<std::size_t>(threads);
  p.ready.assign(p.chunks.size(), nullptr);
  RunPass<LinesPass>(team, p);
  summary->timeDisplay += WallSeconds() - linesStart;
}
