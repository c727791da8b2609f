// The public mining call and the tree it returns.
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "api/ApiImpl.h"
#include "base/Clocks.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "data/SideFiles.h"
#include "mine/ConstrainedMiner.h"
#include "mine/Miner.h"
#include "mine/MiningPass.h"
#include "mine/MiningPool.h"
#include "mine/Progress.h"
#include "project/MiningCounts.h"
#include "project/MiningRun.h"
#include "project/ProjDB.h"
#include "project/SupportFloor.h"
#include "project/Threshold.h"
#include "tree/ClosedTree.h"
#include "tree/SubsequenceMarking.h"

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
  if (o.topK < 0) return Status(StatusCode::kUsage, "topK must not be negative\n");
  if (o.topK > 0 && (o.markMaximal || o.maximalOnly) && o.minCount == 0 && o.minSupport == 0) {
    return Status(StatusCode::kUsage,
                  "topK with maximal marks needs minSupport or minCount: which patterns are maximal depends on the "
                  "threshold\n");
  }
  if (o.minCount == 0 && !(o.minSupport > 0) && !(o.topK > 0 && o.minSupport == 0)) {
    return Status::Format(StatusCode::kUsage, "Invalid support threshold '%.17g': must be a number greater than 0.\n",
                          o.minSupport);
  }
  if (o.maxLength < 0) return Status(StatusCode::kUsage, "maxLength must not be negative\n");
  if (o.threads < 0 || o.threads > 1024) return Status(StatusCode::kUsage, "threads must be from 0 to 1024\n");
  if (Status bounds = CheckConstraints(o); !bounds.ok()) return bounds;
  // Ostrel's default reads OSTREL_THREADS, and refuses it as Ostrel does.
  if (o.threads == 0) return CheckThreadsEnvironment();
  return Status();
}

// Whether ForEach lists n, once its support and length are known to be.
bool Listed(const PatternTree::Impl& t, const TreeNode* n) {
  return (!t.closedOnly || n->IsClosed) && (!t.maximalOnly || IsMaximal(n));
}

}  // namespace

// The supports of the patterns that ForEach would list with no least
// support, of at least `least`: the candidates of a top-k answer.
std::vector<int> CandidateSupports(const PatternTree::Impl& t, int least) {
  std::vector<int> supports;
  std::vector<std::pair<const TreeNode*, int>> pending;  // node, its items
  for (const TreeNode* k : t.tree->root->Children) pending.emplace_back(k, 1);
  while (!pending.empty()) {
    auto [n, items] = pending.back();
    pending.pop_back();
    if (n->Support < least || (t.maxLength > 0 && items > t.maxLength)) continue;
    if (Listed(t, n)) supports.push_back(n->Support);
    for (const TreeNode* k : n->Children) pending.emplace_back(k, items + 1);
  }
  return supports;
}

void CountListed(const PatternTree::Impl& t, MiningSummary* s) {
  s->large.assign(1, 0);
  s->patterns = 0;
  std::vector<std::pair<const TreeNode*, int>> pending;
  for (const TreeNode* k : t.tree->root->Children) pending.emplace_back(k, 1);
  while (!pending.empty()) {
    auto [n, items] = pending.back();
    pending.pop_back();
    if (n->Support < t.leastSupport || (t.maxLength > 0 && items > t.maxLength)) continue;
    if (Listed(t, n)) {
      if (s->large.size() <= static_cast<std::size_t>(items)) s->large.resize(static_cast<std::size_t>(items) + 1, 0);
      ++s->large[static_cast<std::size_t>(items)];
      ++s->patterns;
    }
    for (const TreeNode* k : n->Children) pending.emplace_back(k, items + 1);
  }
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
bool PatternTree::maximalMarked() const { return impl_ && impl_->maximalMarked; }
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
    // Below the least support listed, the whole subtree is.
    if (n->Support < impl_->leastSupport) continue;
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
    if (!Listed(*impl_, n)) continue;
    Pattern p;
    p.items = std::span<const std::int64_t>(items.data(), items.size());
    p.intra = std::span<const bool>(intra.get(), path.size());
    p.itemsets = itemsets.back();
    p.support = n->Support;
    p.closed = !impl_->marked || n->IsClosed;
    p.num = static_cast<std::uint32_t>(n->NumOfItems);
    p.maximal = !impl_->maximalMarked || IsMaximal(n);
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
  impl->maxLength = options.maxLength;
  impl->closedOnly = options.closedOnly;
  impl->maximalOnly = options.maximalOnly;
  impl->marked = options.markClosed || options.closedOnly;
  impl->maximalMarked = options.markMaximal || options.maximalOnly;
  const bool marks = impl->marked || impl->maximalMarked;
  try {
    const double sequences = static_cast<double>(d.data.sequences);
    double support = options.minSupport;
    // The threshold lands on the count itself: count / N x N is within
    // rounding of it.
    if (options.minCount > 0) support = static_cast<double>(options.minCount) / sequences;
    // Top k with no threshold given: every pattern that occurs.
    if (support == 0) support = d.data.sequences > 0 ? 1 / sequences : 1;
    // Maximal marks depend on the threshold, and a risen one prunes the
    // super-patterns that witness them: a top-k run that marks them mines
    // at the threshold given, as it stands.
    bool raise = options.topK > 0 && !impl->maximalMarked;
    const int count32 = static_cast<int>(std::min<std::int64_t>(d.data.sequences, INT32_MAX));
    const double asked = support;
    const long long askedCount =
        std::max<long long>(1, static_cast<long long>(std::ceil(AbsoluteThreshold(count32, asked))));
    // A top-k run mines in passes, each at a threshold that its floor raises
    // while it mines, searching for the k-th support between lo (at most it)
    // and hi (above it): from half the sequences, halving while a pass finds
    // fewer than k, until one finds k or mines at the threshold asked.
    // Starting high matters: mined depth first from a low threshold, a dense
    // subtree of low supports comes before the patterns that would lift the
    // floor (BMS1 at 29 holds hundreds of millions of patterns, at its top
    // 100,000's support of 38 a hundred thousand). A pass that meets too
    // many patterns is cut short; the k of them that lifted its floor show
    // that the k-th support is at least that floor, which raises lo.
    long long passCount = raise ? std::max<long long>(askedCount, count32 / 2) : askedCount;
    const auto start = std::chrono::steady_clock::now();
    const MiningThreadsPlan plan = PlanMiningThreads(options.threads);
    // Bounds that rule nothing out are left to the unconstrained mining.
    const TimeConstraints bounds = BindingConstraints(ConstraintsOf(options), &d.data.view, d.data.itemsetTimes);
    impl->embeddingBounds = !std::isnan(bounds.minGap) || !std::isnan(bounds.maxGap) || !std::isnan(bounds.maxWindow);
    ::MiningSummary counts;
    int projectedDatabases = 0;
    std::int64_t maxMemory = 0;
    // A pass that meets many patterns below the k-th support before the
    // floor gets there (depth first, a dense subtree comes before the
    // patterns that would lift the floor) is cut short, and mined again
    // from the floor it reached.
    std::int64_t budget = 4 * options.topK + 4096;
    long long lo = askedCount;
    long long hi = LLONG_MAX;
    for (;;) {
      // Each pass has a control of its own, which its budget may cancel
      // (the run's cancel token reaches it too).
      RunControl pass(options.memoryLimit);
      CancelScope passCancel(options.cancel, &pass);
      // The calling thread mines too: its allocations, and the ceiling they
      // meet, are the pass's, as its workers' are.
      RunBinding passBinding(&pass);
      // A stop that unwinds the calling thread is the pass's (its binding).
      try {
        MiningRun run;
        run.control = &pass;
        run.pDatasetMemMap = &d.data.view;
        run.gN_ITEMS = static_cast<int>(d.engineSlots);
        // Closed and maximal flags are exact only when every pattern one item
        // longer than the longest one listed is in the tree.
        run.gMaxPatternItems = options.maxLength == 0 ? 0 : options.maxLength + (marks ? 1 : 0);
        impl->tree = std::make_unique<::PatternTree>();
        ::PatternTree& tree = *impl->tree;
        std::optional<SupportFloor> floor;
        if (raise) {
          floor.emplace(options.topK, 0);
          // Not among closed patterns: their k-th may lie below a floor that
          // k patterns reached, and the pass from there would not find k.
          // At hi = lo + 1 the k-th support is lo: the pass is the last.
          if (!options.closedOnly && hi > lo + 1) floor->SetBudget(budget, &pass);
          tree.SetFloor(&*floor, options.maxLength);
          run.floor = &*floor;
        }
        Progress progress(ProgressTo(options), WallNow(), &pass);
        counts = ::MiningSummary();
        const double passSupport = passCount == askedCount ? asked : static_cast<double>(passCount) / sequences;
        Progress* const shown = progress.showProgress ? &progress : nullptr;
        if (Status mined = bounds.Any() ? MineConstrained(run, tree, passSupport, bounds, d.data.itemsetTimes, plan,
                                                          shown, &counts)
                                        : MinePatterns(run, tree, passSupport, plan, shown, &counts);
            !mined.ok()) {
          if (!(floor && floor->Exhausted() && mined.code() == StatusCode::kCancelled)) return mined;
          // The k patterns that lifted the floor are all of at least it.
          const long long reached = std::max<long long>(passCount, floor->Least());
          if (reached > lo) {
            lo = reached;
          } else {
            budget *= 4;
          }
          passCount = hi == LLONG_MAX ? lo : lo + (hi - lo) / 2;
          impl->tree.reset();
          continue;
        }
        projectedDatabases += counts.n_proj_db;
        maxMemory = std::max<std::int64_t>(maxMemory, counts.n_max_mem);
        if (marks && bounds.BreaksSubsequenceBound()) {
          // Maximal marks are refused under a maximum gap (CheckConstraints).
          MarkClosedBySubsequences(tree, &pass);
        } else if (marks) {
          if (!tree.MarkPatterns(run.Team(tree.Patterns() >= kNodesForThreads ? plan.start : 1), &pass,
                                 impl->maximalMarked)) {
            return pass.Result();
          }
        } else {
          TreeCarving carving(tree);
          tree.OrderChildren(carving);
        }
        // A stop of the pass alone (its limit) is the run's.
        if (pass.Stopping()) return pass.Result();
        if (options.topK <= 0) break;
        // The tree holds every pattern of at least `least` (closed and maximal
        // flags exact from there up): whatever was pruned was below the floor,
        // which only rose.
        const long long base = run.LeastFrequentCount();
        const long long least = std::max<long long>(base, floor ? floor->Least() : 0);
        std::vector<int> supports = CandidateSupports(*impl, static_cast<int>(std::min<long long>(least, INT32_MAX)));
        if (static_cast<std::int64_t>(supports.size()) >= options.topK) {
          auto kth = supports.begin() + (options.topK - 1);
          std::nth_element(supports.begin(), kth, supports.end(), std::greater<int>());
          impl->leastSupport = *kth;
          break;
        }
        // The floor counts every pattern, so among closed ones it may rise
        // past the k-th: the passes after such a one keep their threshold.
        const bool overshot = options.closedOnly && least > base;
        if (base <= askedCount && !overshot) {
          // Fewer than k at the threshold asked for: all of them.
          impl->leastSupport = supports.empty() ? 0 : *std::min_element(supports.begin(), supports.end());
          break;
        }
        if (overshot) raise = false;
        // Lower each time, so that passes end: after an overshot floor, the
        // k-th closed support is below `least` but may be above `base`.
        hi = overshot ? std::min(hi, least) : base;
        // Passes without a floor (closed ones, after an overshot floor) step
        // down by a quarter: mined at half the threshold they may explode
        // (ONLINERETAIL2: 89,669 patterns at 346, 12.9 million at 173).
        passCount = raise ? lo + (hi - lo) / 2 : std::max(lo, hi - 1 - (hi - lo) / 4);
        impl->tree.reset();
      } catch (const RunStopped&) {
        return pass.Result();
      }
    }
    if (control.Stopping()) return control.Result();
    counts.n_proj_db = projectedDatabases;
    counts.n_max_mem = maxMemory;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    impl->summary = Summarize(counts, options.maxLength, seconds);
    if (options.topK > 0 || options.closedOnly || options.maximalOnly) CountListed(*impl, &impl->summary);
    impl->summary.topKSupport = options.topK > 0 ? impl->leastSupport : 0;
  } catch (const RunStopped&) {
    return control.Result();
  }
  impl->originals = d.data.originals;
  impl->sequences = d.data.sequences;
  impl->listed = impl->summary.patterns;
  out->impl_ = std::move(impl);
  return Status();
}

}  // namespace ostrel
