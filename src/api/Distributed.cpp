// Mining as tasks (ostrel/distributed.h): the plan, one task's mining and
// the merge.
//
// Why the merged tree is Mine's: a task is the mining of one recorded
// pattern's extensions (MineRecorded), as a pool thread mines a subtree it
// is handed; its projected database is made again on the worker by the same
// projections one thread makes on its way there, which are deterministic.
// Pattern counts and projected-database counts are sums. The byte
// accounting of each task is kept from 0 (its change and its peak), and so
// is that of each step the plan takes itself (a split prefix's projection,
// its children array's release); Finish replays them in the order one
// thread meets them, as the pool does, so that the peak is one thread's.
#include "ostrel/distributed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "api/ApiImpl.h"
#include "base/RunControl.h"
#include "data/LinuxMemMap.h"
#include "mine/Miner.h"
#include "mine/MiningPool.h"
#include "project/MiningCounts.h"
#include "project/MiningRun.h"
#include "project/ProjDB.h"
#include "project/Threshold.h"
#include "mine/ConstrainedMiner.h"
#include "tree/ClosedTree.h"
#include "tree/SubsequenceMarking.h"

namespace ostrel {

namespace {

constexpr char kKeyMagic[4] = {'O', 'S', 'K', '1'};
constexpr char kResultMagic[4] = {'O', 'S', 'R', '1'};
// A bundle: its count of results, then each as an 8-byte little-endian
// length and the result's bytes (a fixed width, so that a worker writes
// each result in place and fills its length in after).
constexpr char kBundleMagic[4] = {'O', 'S', 'B', '1'};
constexpr std::size_t kLengthBytes = 8;

void PutLength(char* at, std::uint64_t n) {
  for (std::size_t k = 0; k < kLengthBytes; ++k) at[k] = static_cast<char>((n >> (8 * k)) & 0xff);
}

// ---- the compact form: unsigned LEB128 varints, signed ones zigzagged ----

void PutVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void PutSigned(std::string& out, std::int64_t v) {
  PutVarint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  bool Magic(const char (&magic)[4]) {
    if (end_ - at_ < 4 || std::memcmp(at_, magic, 4) != 0) return false;
    at_ += 4;
    return true;
  }
  bool Varint(std::uint64_t* v) {
    std::uint64_t r = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == end_) return false;
      const auto b = static_cast<unsigned char>(*at_++);
      r |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        *v = r;
        return true;
      }
    }
    return false;
  }
  bool Signed(std::int64_t* v) {
    std::uint64_t u = 0;
    if (!Varint(&u)) return false;
    *v = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    return true;
  }
  bool Bytes(void* to, std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) return false;
    std::memcpy(to, at_, n);
    at_ += n;
    return true;
  }
  bool Length(std::uint64_t* n) {
    if (static_cast<std::size_t>(end_ - at_) < kLengthBytes) return false;
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < kLengthBytes; ++k) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(at_[k])) << (8 * k);
    at_ += kLengthBytes;
    *n = v;
    return true;
  }
  // The next n bytes, skipped.
  bool Take(std::uint64_t n, std::string_view* out) {
    if (static_cast<std::uint64_t>(end_ - at_) < n) return false;
    *out = std::string_view(at_, static_cast<std::size_t>(n));
    at_ += n;
    return true;
  }
  bool done() const { return at_ == end_; }

 private:
  const char* at_;
  const char* end_;
};

// A task's key: the run's threshold and length limit, which the worker's
// first level must match, then the prefix as child indices from the first
// level down.
std::string MakeKey(double threshold, int maxItems, const std::vector<int>& path) {
  std::string key(kKeyMagic, 4);
  char bytes[sizeof threshold];
  std::memcpy(bytes, &threshold, sizeof threshold);
  key.append(bytes, sizeof bytes);
  PutVarint(key, static_cast<std::uint64_t>(maxItems));
  PutVarint(key, path.size());
  for (int i : path) PutVarint(key, static_cast<std::uint64_t>(i));
  return key;
}

bool ParseKey(std::string_view key, double* threshold, int* maxItems, std::vector<int>* path) {
  Reader r(key);
  std::uint64_t items = 0;
  std::uint64_t n = 0;
  if (!r.Magic(kKeyMagic) || !r.Bytes(threshold, sizeof *threshold) || !r.Varint(&items) || !r.Varint(&n)) {
    return false;
  }
  if (items > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) || n == 0 || n > (1u << 20)) return false;
  *maxItems = static_cast<int>(items);
  path->clear();
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint64_t i = 0;
    if (!r.Varint(&i) || i > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
    path->push_back(static_cast<int>(i));
  }
  return r.done();
}

Status CheckRunOptions(const MiningOptions& o) {
  if (o.minCount < 0) return Status(StatusCode::kUsage, "minCount must not be negative\n");
  if (o.minCount == 0 && !(o.minSupport > 0)) {
    return Status::Format(StatusCode::kUsage, "Invalid support threshold '%.17g': must be a number greater than 0.\n",
                          o.minSupport);
  }
  if (o.maxLength < 0) return Status(StatusCode::kUsage, "maxLength must not be negative\n");
  if (o.threads < 0 || o.threads > 1024) return Status(StatusCode::kUsage, "threads must be from 0 to 1024\n");
  // What the tasks and the merge do not carry: refused by name, never
  // dropped (a run without it would answer another question).
  if (o.topK != 0) return Status(StatusCode::kUsage, "topK is not taken by a distributed run\n");
  return CheckConstraints(o);
}

// Whether the merged tree is marked: closed flags, maximal ones.
bool MarksClosed(const MiningOptions& o) { return o.markClosed || o.closedOnly; }
bool MarksMaximal(const MiningOptions& o) { return o.markMaximal || o.maximalOnly; }

// Mine's threshold and length limit for these options.
double SupportOf(const MiningOptions& o, const Dataset::Impl& d) {
  if (o.minCount > 0) return static_cast<double>(o.minCount) / static_cast<double>(d.data.sequences);
  return o.minSupport;
}

int MaxItemsOf(const MiningOptions& o) {
  return o.maxLength == 0 ? 0 : o.maxLength + (MarksClosed(o) || MarksMaximal(o) ? 1 : 0);
}

void SetUpRun(MiningRun& run, const Dataset::Impl& d, const MiningOptions& o, RunControl* control) {
  run.control = control;
  run.pDatasetMemMap = &d.data.view;
  run.gN_ITEMS = static_cast<int>(d.engineSlots);
  run.gMaxPatternItems = MaxItemsOf(o);
}

// The accounting of steps made apart: the counters' bytes from 0, then put
// back as they were.
struct Apart {
  explicit Apart(MiningCounts& c) : counts(c), total(c.totalMem), max(c.maxMem) {
    counts.totalMem = 0;
    counts.maxMem = 0;
  }
  ~Apart() {
    counts.totalMem = total;
    counts.maxMem = max;
  }
  MiningCounts& counts;
  const std::int64_t total;
  const std::int64_t max;
};

// Subtree accounting: what a step changes and the highest it reaches, from 0.
struct Figures {
  std::int64_t delta = 0;
  std::int64_t peak = 0;
};

void Replay(MiningCounts& counts, const Figures& f) {
  if (counts.totalMem + f.peak > counts.maxMem) counts.maxMem = counts.totalMem + f.peak;
  counts.totalMem += f.delta;
}

}  // namespace

// ---------------------------------------------------------------------------
// The plan

namespace {

// One large pattern of the plan in one thread's order: a task, or a prefix
// the plan split (its projection's figures, its large children, and the
// release of its children array once they are done).
struct PlanStep {
  int task = -1;
  Figures expand;
  std::int64_t release = 0;
  std::vector<PlanStep> children;
};

struct PlanTask {
  std::string key;
  TreeNode* node = nullptr;
  double work = 0;
  Figures figures;
  bool merged = false;
};

}  // namespace

struct MiningPlan::Impl {
  Dataset data;
  MiningOptions options;
  std::unique_ptr<RunControl> control;
  std::unique_ptr<::PatternTree> tree;
  std::unique_ptr<TreeCarving> merging;  // of tree, for the results
  std::vector<PlanTask> tasks;
  std::vector<PlanStep> top;
  // The run thread's counters once the first level's small patterns are
  // recorded; at Finish, with the tasks' counts added.
  MiningCounts counts;
  std::int64_t firstRelease = 0;  // the first level's array, freed last
  // Under time constraints that bind (the constrained miner's run): the
  // tasks are the first level's items, whose subtrees the constrained
  // miner does not split further; its summary's rule (ConstrainedTasks).
  TimeConstraints bounds;
  std::int64_t firstBytes = 0;
  double totalWork = 0;
  std::int64_t planned = 0;
  std::size_t merged = 0;
  // A merge's failure once it may have placed part of a result: the tree
  // is no longer the run's.
  Status broken;
  std::chrono::steady_clock::time_point start;

  Status MergeOne(std::size_t task, std::string_view result);
};

namespace {

// What the plan does while it is made.
struct Planner {
  Planner(MiningPlan::Impl& p, MinerContext& c) : plan(p), ctx(c) {}
  MiningPlan::Impl& plan;
  MinerContext& ctx;
  double threshold = 0;      // work above which a prefix is split
  int maxDepth = 0;          // items of the deepest prefix split
  std::vector<long long> ends;  // the view's -2, in ints from its start
  std::vector<int> path;

  // The remaining suffix lengths of db's entries, summed, times the square
  // of their number: the higher a prefix's support, the more of its
  // extensions stay frequent, again below them, so the subtree grows much
  // faster than its suffixes. (The suffixes' sum alone ranked a staple item
  // that holds most of the work like any other; times the entries once, a
  // chain of the staple's prefixes still made single tasks of a quarter of
  // the run.) Only for records the context made last.
  double Work(const PROJ_DB& db) const {
    double work = 0;
    for (int e = 0; e < db.m_nSupport; ++e) {
      const long long at = EntryFirstViewPosition(ctx.proj, db, e);
      if (at < 0) continue;
      const auto end = std::lower_bound(ends.begin(), ends.end(), at);
      if (end != ends.end()) work += static_cast<double>(*end - at);
    }
    return work * db.m_nSupport * db.m_nSupport;
  }

  // db's pattern, of `items` items, is recorded at node: a task, or split
  // into its children. db's storage is released.
  PlanStep Step(TreeNode* node, PROJ_DB* db, int items, double work) {
    const MiningRun& run = *ctx.proj.run;
    MiningCounts& counts = ctx.proj.counts;
    PlanStep step;
    const bool limited = run.gMaxPatternItems > 0 && items >= run.gMaxPatternItems;
    if (work <= threshold || items >= maxDepth || limited) {
      {
        // Its release is the task's, made again on the worker.
        Apart apart(counts);
        clean_projcted_db(ctx.proj, db);
      }
      step.task = static_cast<int>(plan.tasks.size());
      PlanTask& t = plan.tasks.emplace_back();
      t.key = MakeKey(run.gSUP, run.gMaxPatternItems, path);
      t.node = node;
      t.work = work;
      plan.totalWork += work;
      return step;
    }
    // As Expand does, in its order.
    int count = 0;
    PROJ_DB* children = nullptr;
    std::vector<double> works;
    {
      Apart apart(counts);
      try {
        children = make_projdb_from_projected_db(ctx.proj, db, &count);
      } catch (...) {
        clean_projcted_db(ctx.proj, db);
        throw;
      }
      // Each child's own estimate, against the same threshold: the
      // children of a prefix of high support in long suffixes (a staple
      // item's, again and again) are as heavy as it is, and are split in
      // turn. (Shared out among the children in the ratio of their
      // estimates instead, such a chain's tasks were estimated light and
      // took most of the run.)
      works.assign(static_cast<std::size_t>(count), 0);
      for (int i = 0; i < count; ++i) {
        if (children[i].IsLarge(run.gSUP)) works[static_cast<std::size_t>(i)] = Work(children[i]);
      }
      clean_projcted_db(ctx.proj, db);
      for (int i = 0; i < count; ++i) {
        if (children[i].IsLarge(run.gSUP)) {
          ++counts.projDbs;
        } else {
          clean_projcted_db(ctx.proj, &children[i]);
        }
      }
      step.expand = Figures{counts.totalMem, counts.maxMem};
    }
    if (count == 0) return step;
    int i = 0;
    try {
      for (; i < count; ++i) {
        TreeNode* child = RecordPattern(ctx, node, &children[i]);
        ++plan.planned;
        if (!children[i].IsLarge(run.gSUP)) continue;
        path.push_back(i);
        step.children.push_back(Step(child, &children[i], items + 1, works[static_cast<std::size_t>(i)]));
        path.pop_back();
      }
    } catch (...) {
      for (int k = i; k < count; ++k) clean_projcted_db(ctx.proj, &children[k]);
      FreeChildren(ctx.proj, children, count);
      throw;
    }
    Apart apart(counts);
    FreeChildren(ctx.proj, children, count);
    step.release = -counts.totalMem;
    return step;
  }
};

void ReplaySteps(MiningCounts& counts, const std::vector<PlanStep>& steps, const std::vector<PlanTask>& tasks) {
  for (const PlanStep& s : steps) {
    if (s.task >= 0) {
      Replay(counts, tasks[static_cast<std::size_t>(s.task)].figures);
      continue;
    }
    Replay(counts, s.expand);
    ReplaySteps(counts, s.children, tasks);
    counts.totalMem -= s.release;
  }
}

}  // namespace

MiningPlan::MiningPlan() = default;
MiningPlan::~MiningPlan() = default;
MiningPlan::MiningPlan(MiningPlan&&) noexcept = default;
MiningPlan& MiningPlan::operator=(MiningPlan&&) noexcept = default;

Status MiningPlan::CheckOptions(const MiningOptions& options) { return CheckRunOptions(options); }

std::size_t MiningPlan::tasks() const { return impl_ ? impl_->tasks.size() : 0; }
const std::string& MiningPlan::TaskKey(std::size_t i) const { return impl_->tasks.at(i).key; }
double MiningPlan::TaskWork(std::size_t i) const { return impl_->tasks.at(i).work; }
double MiningPlan::TotalWork() const { return impl_ ? impl_->totalWork : 0; }
std::int64_t MiningPlan::plannedPatterns() const { return impl_ ? impl_->planned : 0; }

Status MiningPlan::Make(const Dataset& data, const MiningOptions& options, double largestShare, int maxDepth,
                        MiningPlan* out) {
  *out = MiningPlan();
  if (!data.impl()) return Status(StatusCode::kUsage, "the dataset is empty: none was loaded\n");
  if (Status checked = CheckRunOptions(options); !checked.ok()) return checked;
  if (options.threads == 0) {
    if (Status checked = CheckThreadsEnvironment(); !checked.ok()) return checked;
  }
  if (!(largestShare > 0)) return Status(StatusCode::kUsage, "the largest task's share must be above 0\n");
  if (maxDepth < 1) return Status(StatusCode::kUsage, "the deepest split must be 1 item or more\n");
  const Dataset::Impl& d = *data.impl();

  auto impl = std::make_unique<Impl>();
  impl->start = std::chrono::steady_clock::now();
  impl->data = data;
  impl->options = options;
  impl->options.progress = nullptr;
  impl->control = std::make_unique<RunControl>(options.memoryLimit);
  RunControl& control = *impl->control;
  CancelScope cancel(options.cancel, &control);
  if (control.Stopping()) return control.Result();
  RunBinding binding(&control);
  impl->bounds = BindingConstraints(ConstraintsOf(options), &d.data.view, d.data.itemsetTimes);
  if (impl->bounds.Any()) {
    try {
      impl->tree = std::make_unique<::PatternTree>();
      MiningRun run;
      SetUpRun(run, d, options, &control);
      ConstrainedTasks first;
      if (Status opened = first.Open(run, SupportOf(options, d), impl->bounds, d.data.itemsetTimes); !opened.ok()) {
        return opened;
      }
      const std::vector<TreeNode*> nodes = first.RecordFirstLevel(*impl->tree);
      for (int i = 0; i < first.firstLevel(); ++i) {
        PlanTask& t = impl->tasks.emplace_back();
        t.key = MakeKey(run.gSUP, run.gMaxPatternItems, {i});
        t.node = nodes[static_cast<std::size_t>(i)];
        t.work = first.Work(i);
        impl->totalWork += t.work;
      }
      impl->planned = first.firstLevel();
      impl->firstBytes = first.FirstBytes();
      impl->counts.large.Assign(32);
      impl->counts.large[1] = first.firstLevel();
      impl->counts.projDbs = first.firstLevel();
      control.CheckPoint();
    } catch (...) {
      StopAtException(control);
      return control.Result();
    }
    impl->merging = std::make_unique<TreeCarving>(*impl->tree);
    out->impl_ = std::move(impl);
    return Status();
  }
  try {
    impl->tree = std::make_unique<::PatternTree>();
    ::PatternTree& tree = *impl->tree;
    MiningRun run;
    SetUpRun(run, d, options, &control);
    MinerContext ctx;
    ctx.proj.run = &run;
    ctx.carving.Bind(tree);
    ctx.cursor = tree.currentLevel;
    const MiningThreadsPlan threads = PlanMiningThreads(options.threads);
    int count = 0;
    PROJ_DB* first = make_projdb_from_org_dataset(ctx.proj, SupportOf(options, d), &count,
                                                  {threads.start, threads.viewIntsPerRun});
    Planner planner(*impl, ctx);
    planner.maxDepth = maxDepth;
    {
      const int* const begin = GetStartOfMap(&d.data.view);
      const int* const end = GetLastAddrOfMap(&d.data.view);
      for (const int* p = begin; p && p < end; ++p) {
        if (*p == -2) planner.ends.push_back(p - begin);
      }
    }
    std::vector<double> works(static_cast<std::size_t>(count), 0);
    double firstWork = 0;
    // As the mining pass: small patterns first, so that only the large
    // projections stay held.
    int i = 0;
    try {
      for (int k = 0; k < count; ++k) {
        if (first[k].IsLarge(run.gSUP)) {
          works[static_cast<std::size_t>(k)] = planner.Work(first[k]);
          firstWork += works[static_cast<std::size_t>(k)];
        }
      }
      for (int k = 0; k < count; ++k) {
        if (!first[k].IsLarge(run.gSUP)) {
          RecordPattern(ctx, tree.root, &first[k]);
          clean_projcted_db(ctx.proj, &first[k]);
        } else {
          ++ctx.proj.counts.projDbs;
        }
        ++impl->planned;
      }
      impl->counts.totalMem = ctx.proj.counts.totalMem;
      impl->counts.maxMem = ctx.proj.counts.maxMem;
      planner.threshold = largestShare * firstWork;
      for (; i < count; ++i) {
        if (!first[i].IsLarge(run.gSUP)) continue;
        TreeNode* node = RecordPattern(ctx, tree.root, &first[i]);
        planner.path.assign(1, i);
        impl->top.push_back(planner.Step(node, &first[i], 1, works[static_cast<std::size_t>(i)]));
      }
    } catch (...) {
      for (int k = i; k < count; ++k) clean_projcted_db(ctx.proj, &first[k]);
      if (first) FreeChildren(ctx.proj, first, count);
      throw;
    }
    if (first) {
      Apart apart(ctx.proj.counts);
      FreeChildren(ctx.proj, first, count);
      impl->firstRelease = -ctx.proj.counts.totalMem;
    }
    impl->counts.large = std::move(ctx.proj.counts.large);
    impl->counts.projDbs = ctx.proj.counts.projDbs;
    control.CheckPoint();
  } catch (...) {
    StopAtException(control);
    return control.Result();
  }
  impl->merging = std::make_unique<TreeCarving>(*impl->tree);
  out->impl_ = std::move(impl);
  return Status();
}

Status MiningPlan::Merge(std::size_t task, std::string_view result) {
  if (!impl_) return Status(StatusCode::kUsage, "the plan is empty\n");
  if (!impl_->broken.ok()) return impl_->broken;
  if (task >= impl_->tasks.size()) return Status(StatusCode::kUsage, "no such task\n");
  if (impl_->tasks[task].merged) {
    return Status(StatusCode::kBadInput, "task " + std::to_string(task) + ": merged twice\n");
  }
  Status merged = impl_->MergeOne(task, result);
  if (!merged.ok()) impl_->broken = merged;
  return merged;
}

Status MiningPlan::MergeBundle(const std::vector<std::size_t>& tasks, std::string_view blob) {
  if (!impl_) return Status(StatusCode::kUsage, "the plan is empty\n");
  if (!impl_->broken.ok()) return impl_->broken;
  for (std::size_t task : tasks) {
    if (task >= impl_->tasks.size()) return Status(StatusCode::kUsage, "no such task\n");
  }
  std::vector<std::size_t> sorted = tasks;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if ((k > 0 && sorted[k] == sorted[k - 1]) || impl_->tasks[sorted[k]].merged) {
      return Status(StatusCode::kBadInput, "task " + std::to_string(sorted[k]) + ": merged twice\n");
    }
  }
  // The framing whole before anything is placed.
  const Status bad(StatusCode::kBadInput, "not a bundle of " + std::to_string(tasks.size()) + " tasks' results\n");
  Reader r(blob);
  std::uint64_t count = 0;
  if (!r.Magic(kBundleMagic) || !r.Varint(&count) || count != tasks.size()) return bad;
  std::vector<std::string_view> results(tasks.size());
  for (std::string_view& result : results) {
    std::uint64_t n = 0;
    if (!r.Length(&n) || !r.Take(n, &result)) return bad;
  }
  if (!r.done()) return bad;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    Status merged = impl_->MergeOne(tasks[k], results[k]);
    if (!merged.ok()) {
      impl_->broken = merged;
      return merged;
    }
  }
  return Status();
}

Status MiningPlan::Impl::MergeOne(std::size_t task, std::string_view result) {
  PlanTask& t = tasks[task];
  const Status bad(StatusCode::kBadInput, "task " + std::to_string(task) + ": not a task's result\n");
  RunControl& control = *this->control;
  CancelScope cancel(options.cancel, &control);
  RunBinding binding(&control);
  Reader r(result);
  std::uint64_t projDbs = 0;
  std::uint64_t lengths = 0;
  Figures f;
  if (!r.Magic(kResultMagic) || !r.Signed(&f.delta) || !r.Signed(&f.peak) || !r.Varint(&projDbs) ||
      !r.Varint(&lengths) || lengths > (1u << 24) || projDbs > static_cast<std::uint64_t>(INT32_MAX)) {
    return bad;
  }
  try {
    counts.large.Grow(static_cast<std::size_t>(lengths) + 1);
    for (std::uint64_t k = 1; k <= lengths; ++k) {
      std::uint64_t n = 0;
      if (!r.Varint(&n) || n > static_cast<std::uint64_t>(INT32_MAX)) return bad;
      counts.large[static_cast<std::size_t>(k)] += static_cast<int>(n);
    }
    counts.projDbs += static_cast<int>(projDbs);
    // Preorder: each node's item, support, signature, then its child count
    // and intra flag together.
    TreeCarving& carving = *merging;
    struct Open {
      TreeNode* node;
      std::uint64_t left;
    };
    std::vector<Open> open;
    std::uint64_t rootChildren = 0;
    if (!r.Varint(&rootChildren)) return bad;
    open.push_back({t.node, rootChildren});
    while (!open.empty()) {
      if (open.back().left == 0) {
        open.pop_back();
        continue;
      }
      --open.back().left;
      std::uint64_t item = 0, support = 0, num = 0, shape = 0;
      if (!r.Varint(&item) || !r.Varint(&support) || !r.Varint(&num) || !r.Varint(&shape)) return bad;
      if (item > INT32_MAX || support > INT32_MAX || num > UINT32_MAX) return bad;
      TreeNode* parent = open.back().node;
      TreeNode* node = carving.NewNode(static_cast<int>(item), (shape & 1) != 0, static_cast<int>(support), parent);
      parent->PlaceChild(node);
      node->NumOfItems = static_cast<int>(static_cast<std::uint32_t>(num));
      open.push_back({node, shape >> 1});
    }
    if (!r.done()) return bad;
    control.CheckPoint();
  } catch (...) {
    StopAtException(control);
    return control.Result();
  }
  t.figures = f;
  t.merged = true;
  ++merged;
  return Status();
}

Status MiningPlan::Finish(PatternTree* out) {
  *out = PatternTree();
  if (!impl_) return Status(StatusCode::kUsage, "the plan is empty\n");
  if (!impl_->broken.ok()) return impl_->broken;
  if (impl_->merged != impl_->tasks.size()) {
    return Status(StatusCode::kUsage, std::to_string(impl_->tasks.size() - impl_->merged) + " tasks not merged\n");
  }
  std::unique_ptr<Impl> plan = std::move(impl_);
  const MiningOptions& options = plan->options;
  const Dataset::Impl& d = *plan->data.impl();
  RunControl& control = *plan->control;
  RunBinding binding(&control);
  auto result = std::make_unique<PatternTree::Impl>();
  try {
    plan->merging.reset();
    MiningCounts& counts = plan->counts;
    if (plan->bounds.Any()) {
      std::int64_t peak = 0;
      for (const PlanTask& t : plan->tasks) peak = std::max(peak, t.figures.peak);
      counts.maxMem = plan->firstBytes + peak;
    } else {
      ReplaySteps(counts, plan->top, plan->tasks);
      counts.totalMem -= plan->firstRelease;
    }
    ::MiningSummary summary;
    PublishMiningCounts(counts, &summary);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - plan->start).count();
    ::PatternTree& tree = *plan->tree;
    const bool marks = MarksClosed(options) || MarksMaximal(options);
    if (marks && plan->bounds.BreaksSubsequenceBound()) {
      // As Mine: maximal marks are refused under a maximum gap.
      MarkClosedBySubsequences(tree, &control);
    } else if (marks) {
      MiningRun run;
      SetUpRun(run, d, options, &control);
      const MiningThreadsPlan threads = PlanMiningThreads(options.threads);
      if (!tree.MarkPatterns(run.Team(tree.Patterns() >= kNodesForThreads ? threads.start : 1), &control,
                             MarksMaximal(options))) {
        return control.Result();
      }
    } else {
      TreeCarving carving(tree);
      tree.OrderChildren(carving);
    }
    control.CheckPoint();
    result->summary = Summarize(summary, options.maxLength, seconds);
  } catch (...) {
    StopAtException(control);
    return control.Result();
  }
  result->tree = std::move(plan->tree);
  result->originals = d.data.originals;
  result->maxLength = options.maxLength;
  result->marked = MarksClosed(options);
  result->maximalMarked = MarksMaximal(options);
  result->closedOnly = options.closedOnly;
  result->embeddingBounds = !std::isnan(plan->bounds.minGap) || !std::isnan(plan->bounds.maxGap) ||
                            !std::isnan(plan->bounds.maxWindow);
  result->maximalOnly = options.maximalOnly;
  if (options.closedOnly || options.maximalOnly) CountListed(*result, &result->summary);
  result->sequences = d.data.sequences;
  result->listed = result->summary.patterns;
  out->impl_ = std::move(result);
  return Status();
}

// ---------------------------------------------------------------------------
// One task

namespace {

// Records made by one projection, and which of them are spent (released:
// small, or mined by a task).
struct HeldLevel {
  PROJ_DB* records = nullptr;
  int count = 0;
  int parent = -1;  // the record of the level below whose children these are
  std::vector<char> spent;
};

}  // namespace

namespace {

// The subtree below root (the task's pattern) in preorder, each node's
// children in the tree's order.
void PutSubtree(std::string& out, const TreeNode* root) {
  PutVarint(out, root->Children.size());
  std::vector<std::pair<const TreeNode*, std::size_t>> open{{root, 0}};
  while (!open.empty()) {
    auto& [node, next] = open.back();
    if (next == node->Children.size()) {
      open.pop_back();
      continue;
    }
    const TreeNode* child = node->Children[next++];
    PutVarint(out, static_cast<std::uint64_t>(child->ItemID));
    PutVarint(out, static_cast<std::uint64_t>(child->Support));
    PutVarint(out, static_cast<std::uint32_t>(child->NumOfItems));
    PutVarint(out, (static_cast<std::uint64_t>(child->Children.size()) << 1) | (child->Intra ? 1 : 0));
    open.push_back({child, 0});
  }
}

// Appends a task's result: its figures (the accounting's change and peak, the
// projected databases, the patterns by length) and its subtree.
void PutResult(std::string& out, const MiningCounts& counts, std::int64_t delta, std::int64_t peak,
               const TreeNode* root) {
  std::size_t lengths = counts.large.size();
  while (lengths > 1 && counts.large[lengths - 1] == 0) --lengths;
  out.append(kResultMagic, 4);
  PutSigned(out, delta);
  PutSigned(out, peak);
  PutVarint(out, static_cast<std::uint64_t>(counts.projDbs));
  PutVarint(out, lengths > 0 ? lengths - 1 : 0);
  for (std::size_t k = 1; k < lengths; ++k) PutVarint(out, static_cast<std::uint64_t>(counts.large[k]));
  PutSubtree(out, root);
}

}  // namespace

struct TaskMiner::Impl {
  Dataset data;
  MiningOptions options;
  double support = 0;
  // Built by Build, dropped by Drop; ctx's walker reads run.
  std::unique_ptr<RunControl> control;
  std::unique_ptr<MiningRun> run;
  std::unique_ptr<MinerContext> ctx;
  ::PatternTree idle;  // what ctx carves for between tasks: nothing
  std::vector<HeldLevel> levels;
  // Under binding time constraints: the first level, built by Build, and
  // each task one item's subtree.
  TimeConstraints bounds;
  std::unique_ptr<ConstrainedTasks> constrained;

  ~Impl() { Drop(); }

  void PopLevel() {
    HeldLevel& top = levels.back();
    for (int i = 0; i < top.count; ++i) {
      if (!top.spent[static_cast<std::size_t>(i)]) clean_projcted_db(ctx->proj, &top.records[i]);
    }
    if (top.records) FreeChildren(ctx->proj, top.records, top.count);
    levels.pop_back();
  }

  void Drop() {
    if (ctx) {
      RunBinding binding(control.get());
      while (!levels.empty()) PopLevel();
    }
    levels.clear();
    constrained.reset();
    ctx.reset();
    run.reset();
    control.reset();
  }

  // Pushes the projection of record `parent` of the top level (or the first
  // level, when none is held).
  void Project(int parent) {
    HeldLevel level;
    level.parent = parent;
    if (parent < 0) {
      level.records = make_projdb_from_org_dataset(ctx->proj, support, &level.count, {1, std::size_t{1} << 17});
    } else {
      level.records = make_projdb_from_projected_db(ctx->proj, &levels.back().records[parent], &level.count);
    }
    level.spent.assign(static_cast<std::size_t>(level.count), 0);
    for (int i = 0; i < level.count; ++i) {
      if (!level.records[i].IsLarge(run->gSUP)) {
        clean_projcted_db(ctx->proj, &level.records[i]);
        level.spent[static_cast<std::size_t>(i)] = 1;
      }
    }
    levels.push_back(std::move(level));
  }

  void Build() {
    Drop();
    control = std::make_unique<RunControl>(options.memoryLimit);
    run = std::make_unique<MiningRun>();
    SetUpRun(*run, *data.impl(), options, control.get());
    ctx = std::make_unique<MinerContext>();
    ctx->proj.run = run.get();
    ctx->carving.Bind(idle);
    RunBinding binding(control.get());
    if (bounds.Any()) {
      auto first = std::make_unique<ConstrainedTasks>();
      const Dataset::Impl& d = *data.impl();
      if (Status opened = first->Open(*run, support, bounds, d.data.itemsetTimes); !opened.ok()) {
        throw OpenFailed{opened};
      }
      constrained = std::move(first);
      return;
    }
    Project(-1);
  }

  // A first level the constrained miner refuses (times out of order).
  struct OpenFailed {
    Status status;
  };

  // A constrained run's task: item path[0]'s subtree, in the compact form
  // (its peak, the change 0), appended to out; on a failure out is as it was.
  Status MineConstrained(const std::vector<int>& path, std::string& out) {
    RunControl& c = *control;
    const std::size_t mark = out.size();
    try {
      c.CheckPoint();
      if (path.size() != 1 || path[0] >= constrained->firstLevel()) {
        return Status(StatusCode::kUsage, "the task's prefix is not a first-level item of this run\n");
      }
      ::PatternTree tree;
      MiningCounts counts;
      counts.large.Assign(32);
      std::int64_t peak = 0;
      constrained->MineSubtree(path[0], tree, tree.root, &counts, &peak);
      {
        TreeCarving carving(tree);
        tree.OrderChildren(carving);
      }
      PutResult(out, counts, 0, peak, tree.root);
      c.CheckPoint();
      return Status();
    } catch (...) {
      StopAtException(c);
      Status failed = c.Result();
      out.resize(mark);
      Drop();
      return failed;
    }
  }

  // The record at the end of path, projected and not yet spent; null when
  // the path names no large record.
  PROJ_DB* Reach(const std::vector<int>& path) {
    for (std::size_t k = 0; k < path.size(); ++k) {
      // levels[k] must hold the children of path[k - 1].
      if (k > 0 && (levels.size() <= k || levels[k].parent != path[k - 1])) {
        while (levels.size() > k) PopLevel();
        const HeldLevel& below = levels.back();
        if (below.spent[static_cast<std::size_t>(path[k - 1])]) return nullptr;
        Project(path[k - 1]);
      }
      const HeldLevel& level = levels[k];
      if (path[k] >= level.count || level.spent[static_cast<std::size_t>(path[k])]) return nullptr;
    }
    while (levels.size() > path.size()) PopLevel();
    return &levels.back().records[path.back()];
  }
};

TaskMiner::TaskMiner() = default;
TaskMiner::~TaskMiner() = default;
TaskMiner::TaskMiner(TaskMiner&&) noexcept = default;
TaskMiner& TaskMiner::operator=(TaskMiner&&) noexcept = default;

Status TaskMiner::Open(const Dataset& data, const MiningOptions& options, TaskMiner* out) {
  *out = TaskMiner();
  if (!data.impl()) return Status(StatusCode::kUsage, "the dataset is empty: none was loaded\n");
  if (Status checked = CheckRunOptions(options); !checked.ok()) return checked;
  auto impl = std::make_unique<Impl>();
  impl->data = data;
  impl->options = options;
  impl->options.progress = nullptr;
  impl->options.cancel = nullptr;
  impl->support = SupportOf(options, *data.impl());
  impl->bounds = BindingConstraints(ConstraintsOf(options), &data.impl()->data.view, data.impl()->data.itemsetTimes);
  out->impl_ = std::move(impl);
  return Status();
}


namespace {

// Appends key's result to out; on a failure out is as it was.
Status MineInto(TaskMiner::Impl& m, std::string_view key, std::string& out, CancelToken* cancel) {
  double threshold = 0;
  int maxItems = 0;
  std::vector<int> path;
  const std::size_t mark = out.size();
  if (!ParseKey(key, &threshold, &maxItems, &path)) return Status(StatusCode::kUsage, "not a task's key\n");
  if (maxItems != MaxItemsOf(m.options)) {
    return Status(StatusCode::kUsage, "the task's length limit is not this miner's\n");
  }
  // A prefix spent by an earlier run of the same task (a retry on this
  // worker) is reached again once the first level is built anew: a second
  // attempt, with the control that build made.
  for (int attempt = 0;; ++attempt) {
    try {
      if (!m.ctx || m.control->Stopping() || attempt > 0) m.Build();
    } catch (const TaskMiner::Impl::OpenFailed& failed) {
      m.Drop();
      return failed.status;
    } catch (...) {
      StopAtException(*m.control);
      Status failed = m.control->Result();
      m.Drop();
      return failed;
    }
    RunControl& control = *m.control;
    CancelScope cancelScope(cancel, &control);
    RunBinding binding(&control);
    if (threshold != m.run->gSUP) return Status(StatusCode::kUsage, "the task's threshold is not this miner's\n");
    if (m.constrained) return m.MineConstrained(path, out);
    try {
      control.CheckPoint();
      PROJ_DB* db = m.Reach(path);
      if (!db) {
        if (attempt == 0) continue;
        return Status(StatusCode::kUsage, "the task's prefix is not a large pattern of this run\n");
      }
      m.levels.back().spent[static_cast<std::size_t>(path.back())] = 1;
      MinerContext& ctx = *m.ctx;
      MiningCounts& counts = ctx.proj.counts;
      counts.totalMem = 0;
      counts.maxMem = 0;
      counts.projDbs = 0;
      counts.large.Assign(counts.large.size());
      ::PatternTree tree;
      struct Unbind {
        MinerContext& ctx;
        ::PatternTree& idle;
        ~Unbind() { ctx.carving.Bind(idle); }
      } unbind{ctx, m.idle};
      ctx.carving.Bind(tree);
      MineRecorded(ctx, db, tree.root, static_cast<int>(path.size()));
      tree.OrderChildren(ctx.carving);
      PutResult(out, counts, counts.totalMem, counts.maxMem, tree.root);
      control.CheckPoint();
      return Status();
    } catch (...) {
      out.resize(mark);
      StopAtException(control);
      Status failed = control.Result();
      m.Drop();
      return failed;
    }
  }
}

}  // namespace

Status TaskMiner::Mine(std::string_view key, std::string* result, CancelToken* cancel) {
  result->clear();
  if (!impl_) return Status(StatusCode::kUsage, "the task miner is not open\n");
  return MineInto(*impl_, key, *result, cancel);
}

Status TaskMiner::MineBundle(const std::vector<std::string_view>& keys, std::string* blob,
                             std::vector<double>* seconds, CancelToken* cancel) {
  blob->clear();
  if (seconds) seconds->clear();
  if (!impl_) return Status(StatusCode::kUsage, "the task miner is not open\n");
  std::string out(kBundleMagic, 4);
  PutVarint(out, keys.size());
  for (std::string_view key : keys) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t at = out.size();
    out.append(kLengthBytes, '\0');
    Status mined = MineInto(*impl_, key, out, cancel);
    if (!mined.ok()) {
      if (seconds) seconds->clear();
      return mined;
    }
    PutLength(out.data() + at, out.size() - at - kLengthBytes);
    if (seconds) seconds->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  *blob = std::move(out);
  return Status();
}

void DatasetInts(const Dataset& data, std::vector<std::int32_t>* ints, std::vector<double>* times) {
  ints->clear();
  times->clear();
  if (!data.impl()) return;
  const dataset::LoadedDataset& d = data.impl()->data;
  const int* const begin = GetStartOfMap(&d.view);
  const int* const end = GetLastAddrOfMap(&d.view);
  if (begin) ints->reserve(static_cast<std::size_t>(end - begin));
  for (const int* p = begin; p && p < end; ++p) {
    ints->push_back(*p >= 0 ? static_cast<std::int32_t>(d.Original(*p)) : *p);
  }
  if (data.HasTimes()) *times = d.itemsetTimes;
}

// ---------------------------------------------------------------------------
// Top k over passes

struct TopKPasses::Impl {
  MiningOptions given;
  MiningOptions pass;
  double sequences = 0;
  int count32 = 0;
  double asked = 0;  // the threshold asked for, as a fraction
  long long askedCount = 1;
  long long passCount = 1;
  int projectedDatabases = 0;
  std::int64_t maxMemory = 0;
  std::chrono::steady_clock::time_point start;

  void SetPass() {
    pass.minCount = 0;
    pass.minSupport = passCount == askedCount ? asked : static_cast<double>(passCount) / sequences;
  }
};

TopKPasses::TopKPasses() = default;
TopKPasses::~TopKPasses() = default;
TopKPasses::TopKPasses(TopKPasses&&) noexcept = default;
TopKPasses& TopKPasses::operator=(TopKPasses&&) noexcept = default;

const MiningOptions& TopKPasses::pass() const { return impl_->pass; }

Status TopKPasses::Start(const Dataset& data, const MiningOptions& options, TopKPasses* out) {
  *out = TopKPasses();
  if (!data.impl()) return Status(StatusCode::kUsage, "the dataset is empty: none was loaded\n");
  if (!(options.topK > 0)) return Status(StatusCode::kUsage, "topK must be above 0 for a top-k run\n");
  const bool maximal = MarksMaximal(options);
  if (maximal && options.minCount == 0 && options.minSupport == 0) {
    return Status(StatusCode::kUsage,
                  "topK with maximal marks needs minSupport or minCount: which patterns are maximal depends on the "
                  "threshold\n");
  }
  // Mine's refusals of topK with time constraints.
  if (Status bounds = CheckConstraints(options); !bounds.ok()) return bounds;
  const Dataset::Impl& d = *data.impl();
  auto impl = std::make_unique<Impl>();
  impl->start = std::chrono::steady_clock::now();
  impl->given = options;
  impl->sequences = static_cast<double>(d.data.sequences);
  impl->count32 = static_cast<int>(std::min<std::int64_t>(d.data.sequences, INT32_MAX));
  // As Mine: a count is a fraction that lands on it; none, every pattern
  // that occurs.
  double support = options.minSupport;
  if (options.minCount > 0) support = static_cast<double>(options.minCount) / impl->sequences;
  if (support == 0) support = d.data.sequences > 0 ? 1 / impl->sequences : 1;
  impl->asked = support;
  impl->askedCount =
      std::max<long long>(1, static_cast<long long>(std::ceil(AbsoluteThreshold(impl->count32, support))));
  impl->passCount = maximal ? impl->askedCount : std::max<long long>(impl->askedCount, impl->count32 / 2);
  impl->pass = options;
  impl->pass.topK = 0;
  impl->pass.progress = nullptr;
  impl->SetPass();
  if (Status checked = CheckRunOptions(impl->pass); !checked.ok()) return checked;
  out->impl_ = std::move(impl);
  return Status();
}

Status TopKPasses::Take(PatternTree* tree, bool* done) {
  *done = false;
  if (!impl_) return Status(StatusCode::kUsage, "the top-k run is not started\n");
  if (!tree->impl_) return Status(StatusCode::kUsage, "the pass's tree is empty\n");
  Impl& k = *impl_;
  PatternTree::Impl& t = *tree->impl_;
  k.projectedDatabases += t.summary.projectedDatabases;
  k.maxMemory = std::max(k.maxMemory, t.summary.maxMemoryBytes);
  // The tree holds every pattern of at least the pass's count, its flags
  // exact from there up.
  const long long base = k.passCount == k.askedCount ? k.askedCount : k.passCount;
  std::vector<int> supports = CandidateSupports(t, static_cast<int>(std::min<long long>(base, INT32_MAX)));
  if (static_cast<std::int64_t>(supports.size()) >= k.given.topK) {
    auto kth = supports.begin() + (k.given.topK - 1);
    std::nth_element(supports.begin(), kth, supports.end(), std::greater<int>());
    t.leastSupport = *kth;
  } else if (k.passCount <= k.askedCount) {
    // Fewer than k at the threshold asked for: all of them.
    t.leastSupport = supports.empty() ? 0 : *std::min_element(supports.begin(), supports.end());
  } else {
    // A quarter lower each time: without a floor, half the threshold may
    // hold many times the patterns.
    k.passCount = std::max(k.askedCount, k.passCount - std::max<long long>(1, k.passCount / 4));
    k.SetPass();
    return Status();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - k.start).count();
  CountListed(t, &t.summary);
  t.summary.projectedDatabases = k.projectedDatabases;
  t.summary.maxMemoryBytes = k.maxMemory;
  t.summary.seconds = seconds;
  t.summary.topKSupport = t.leastSupport;
  t.listed = t.summary.patterns;
  *done = true;
  return Status();
}

}  // namespace ostrel
