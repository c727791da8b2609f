// The public mining call and the tree it returns.
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "api/ApiImpl.h"
#include "base/Clocks.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "data/SideFiles.h"
#include "mine/Miner.h"
#include "mine/MiningPass.h"
#include "mine/MiningPool.h"
#include "mine/Progress.h"
#include "project/MiningCounts.h"
#include "project/MiningRun.h"
#include "project/ProjDB.h"
#include "project/Threshold.h"
#include "tree/ClosedTree.h"

namespace ostrel {

namespace {

// The run's figures to options.progress; off without one.
ProgressSink ProgressTo(const MiningOptions& options) {
  if (!options.progress) return {};
  return [&options](const ProgressFigures& f) {
    MiningProgress p;
    p.firstLevelDone = f.firstLevelDone;
    p.firstLevelTotal = f.firstLevelTotal;
    p.patterns = f.patterns;
    p.seconds = f.seconds;
    p.last = f.last;
    p.workDone = f.workDone;
    p.workTotal = f.workTotal;
    options.progress(p);
  };
}

Status CheckOptions(const MiningOptions& o) {
  if (o.minCount < 0) return Status(StatusCode::kUsage, "minCount must not be negative\n");
  if (o.minCount == 0 && !(o.minSupport > 0)) {
    return Status::Format(StatusCode::kUsage, "Invalid support threshold '%.17g': must be a number greater than 0.\n",
                          o.minSupport);
  }
  if (o.maxLength < 0) return Status(StatusCode::kUsage, "maxLength must not be negative\n");
  if (o.threads < 0 || o.threads > 1024) return Status(StatusCode::kUsage, "threads must be from 0 to 1024\n");
  // Ostrel's default reads OSTREL_THREADS, and refuses it as Ostrel does.
  if (o.threads == 0) return CheckThreadsEnvironment();
  return Status();
}

// The run summary of the patterns listed (up to maxLength items).
MiningSummary Summarize(const ::MiningSummary& counts, int maxLength, double seconds) {
  MiningSummary s;
  s.large.push_back(0);
  for (int k = 1; k <= counts.ListedLengths(); ++k) {
    if (maxLength > 0 && k > maxLength) break;
    s.large.push_back(counts.LargeCount(k));
    s.patterns += counts.LargeCount(k);
  }
  s.projectedDatabases = counts.n_proj_db;
  s.maxMemoryBytes = counts.n_max_mem;
  s.seconds = seconds;
  return s;
}

}  // namespace

Status MemoryLimitFromEnvironment(std::uint64_t* bytes) { return MemoryCeilingFromEnvironment(bytes); }

Status CheckThreadsEnvironment() {
  if (MiningThreads() != 0) return Status();
  return Status::Format(StatusCode::kUsage, "Invalid OSTREL_THREADS '%s': must be a whole number from 1 to 1024.\n",
                        std::getenv("OSTREL_THREADS"));
}

bool SupportOutOfReach(double minSupport) { return minSupport > 1 && SnapThreshold(minSupport) > 1; }

PatternTree::Impl::Impl() = default;
PatternTree::Impl::~Impl() = default;

PatternTree::PatternTree() = default;
PatternTree::~PatternTree() = default;
PatternTree::PatternTree(PatternTree&&) noexcept = default;
PatternTree& PatternTree::operator=(PatternTree&&) noexcept = default;

std::int64_t PatternTree::size() const { return impl_ ? impl_->listed : 0; }
bool PatternTree::closedMarked() const { return impl_ && impl_->marked; }
std::int64_t PatternTree::sequences() const { return impl_ ? impl_->sequences : 0; }

const MiningSummary& PatternTree::summary() const {
  static const MiningSummary kNone;
  return impl_ ? impl_->summary : kNone;
}

void PatternTree::ForEach(const std::function<bool(const Pattern&)>& visit) const {
  if (!impl_) return;
  const std::size_t limit = impl_->maxLength > 0 ? static_cast<std::size_t>(impl_->maxLength) : SIZE_MAX;
  const std::vector<std::int32_t>& originals = impl_->originals;
  // path[d] is the node of depth d + 1 and next[d] the index of its child to
  // visit next; items, intra and itemsets follow the path.
  std::vector<const TreeNode*> path;
  std::vector<std::size_t> next;
  std::vector<std::int64_t> items;
  std::vector<int> itemsets;
  std::unique_ptr<bool[]> intra;
  std::size_t intraRoom = 0;
  const TreeNode* root = impl_->tree->root;
  std::size_t rootNext = 0;
  for (;;) {
    const TreeNode* parent = path.empty() ? root : path.back();
    std::size_t& at = path.empty() ? rootNext : next.back();
    if (at == parent->Children.size() || path.size() == limit) {
      if (path.empty()) return;
      path.pop_back();
      next.pop_back();
      items.pop_back();
      itemsets.pop_back();
      continue;
    }
    const TreeNode* n = parent->Children[at++];
    path.push_back(n);
    next.push_back(0);
    items.push_back(originals.empty() ? n->ItemID : originals[static_cast<std::size_t>(n->ItemID)]);
    itemsets.push_back((itemsets.empty() ? 0 : itemsets.back()) + (n->Intra && path.size() > 1 ? 0 : 1));
    if (path.size() > intraRoom) {
      intraRoom = std::max<std::size_t>(16, 2 * path.size());
      auto grown = std::make_unique<bool[]>(intraRoom);
      for (std::size_t i = 0; i + 1 < path.size(); ++i) grown[i] = intra[i];
      intra = std::move(grown);
    }
    intra[path.size() - 1] = path.size() > 1 && n->Intra;
    Pattern p;
    p.items = std::span<const std::int64_t>(items.data(), items.size());
    p.intra = std::span<const bool>(intra.get(), path.size());
    p.itemsets = itemsets.back();
    p.support = n->Support;
    p.closed = !impl_->marked || n->IsClosed;
    p.num = static_cast<std::uint32_t>(n->NumOfItems);
    if (!visit(p)) return;
  }
}

Status Mine(const Dataset& data, const MiningOptions& options, PatternTree* out) {
  *out = PatternTree();
  if (!data.impl()) return Status(StatusCode::kUsage, "the dataset is empty: none was loaded\n");
  if (Status checked = CheckOptions(options); !checked.ok()) return checked;
  const Dataset::Impl& d = *data.impl();

  RunControl control(options.memoryLimit);
  CancelScope cancel(options.cancel, &control);
  if (control.Stopping()) return control.Result();
  RunBinding binding(&control);

  auto impl = std::make_unique<PatternTree::Impl>();
  try {
    double support = options.minSupport;
    // The threshold lands on the count itself: count / N x N is within
    // rounding of it.
    if (options.minCount > 0) support = static_cast<double>(options.minCount) / static_cast<double>(d.data.sequences);
    MiningRun run;
    run.control = &control;
    run.pDatasetMemMap = &d.data.view;
    run.gN_ITEMS = static_cast<int>(d.engineSlots);
    // Closed flags are exact only when every pattern one item longer than
    // the longest one listed is in the tree.
    run.gMaxPatternItems = options.maxLength == 0 ? 0 : options.maxLength + (options.markClosed ? 1 : 0);
    impl->tree = std::make_unique<::PatternTree>();
    ::PatternTree& tree = *impl->tree;
    const auto start = std::chrono::steady_clock::now();
    Progress progress(ProgressTo(options), WallNow(), &control);
    const MiningThreadsPlan plan = PlanMiningThreads(options.threads);
    ::MiningSummary counts;
    if (Status mined = MinePatterns(run, tree, support, plan, progress.showProgress ? &progress : nullptr, &counts);
        !mined.ok()) {
      return mined;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.markClosed) {
      if (!tree.MarkClosedPatterns(run.Team(tree.Patterns() >= kNodesForThreads ? plan.start : 1), &control)) {
        return control.Result();
      }
    } else {
      TreeCarving carving(tree);
      tree.OrderChildren(carving);
    }
    control.CheckPoint();
    impl->summary = Summarize(counts, options.maxLength, seconds);
  } catch (const RunStopped&) {
    return control.Result();
  }
  impl->originals = d.data.originals;
  impl->maxLength = options.maxLength;
  impl->marked = options.markClosed;
  impl->sequences = d.data.sequences;
  impl->listed = impl->summary.patterns;
  out->impl_ = std::move(impl);
  return Status();
}

}  // namespace ostrel
