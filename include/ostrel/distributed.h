// Mining split into tasks that other processes or machines run: a plan of
// the pattern tree's prefixes, made where the run is driven; each task mined
// by a TaskMiner wherever the dataset is; the results merged back in any
// order into a PatternTree that is the one Mine makes, run summary and
// closed flags included, whatever the number of tasks and their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/ostrel.h"

namespace ostrel {

// A run's tasks and the tree they are merged into. The plan mines the first
// level itself and projects the prefixes it splits; a task mines the whole
// subtree below its prefix. What it keeps per task is its key, its place
// in the tree and four figures; results are merged as they come.
class MiningPlan {
 public:
  MiningPlan();
  ~MiningPlan();
  MiningPlan(MiningPlan&&) noexcept;
  MiningPlan& operator=(MiningPlan&&) noexcept;

  // The first-level items' subtrees are tasks; a prefix whose work
  // estimate (the remaining suffix lengths of its projected sequences,
  // summed, times the square of their number) is above largestShare x the first level's
  // total is split into its children's subtrees, down to maxDepth items.
  // options as Mine's
  // (progress is not called; cancel reaches the planning and the merge).
  // Under time constraints that bind in the data, the tasks are the first
  // level's items.
  // Failures as Mine's, *out then empty.
  static Status Make(const Dataset& data, const MiningOptions& options, double largestShare, int maxDepth,
                     MiningPlan* out);
  // What Make and TaskMiner::Open refuse in options alone (kUsage, the
  // message naming the option), checked before any work: topK, which the
  // tasks do not carry, and what Mine refuses. Time constraints are
  // carried: the tasks mine with the constrained miner, one a first-level
  // item (its subtrees are not split further).
  static Status CheckOptions(const MiningOptions& options);

  std::size_t tasks() const;
  // What TaskMiner::Mine takes for task i: its prefix, with the run's
  // threshold and length limit.
  const std::string& TaskKey(std::size_t i) const;
  // Task i's work estimate, and the sum over every task.
  double TaskWork(std::size_t i) const;
  double TotalWork() const;
  // Patterns of prefixes the plan recorded itself (the first level, the
  // split prefixes and their children).
  std::int64_t plannedPatterns() const;

  // Places task i's result (TaskMiner::Mine's) in the tree. kBadInput for a
  // result that is not one, or twice for one task. A failed merge may have
  // placed part of a result: every later Merge, MergeBundle and Finish
  // then gives its status, and the plan is fit only to be dropped.
  Status Merge(std::size_t task, std::string_view result);
  // Places a bundle's results (TaskMiner::MineBundle's of these tasks'
  // keys, in this order) as Merge would each. kBadInput for a blob that is
  // not one of as many results, a task named twice or merged already:
  // those are found before anything is placed, and leave the plan as it
  // was; a result wrong inside fails as Merge's.
  Status MergeBundle(const std::vector<std::size_t>& tasks, std::string_view blob);
  // Once every task is merged: the accounting replayed in one thread's
  // order, the closed patterns marked; *out is then Mine's tree. The plan is
  // left empty. kUsage while a task is missing.
  Status Finish(PatternTree* out);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A worker's side of a run: the dataset's first level, built once and kept
// for the run's tasks, with the projections of the prefixes last mined
// (tasks under one prefix share them). One task at a time.
class TaskMiner {
 public:
  TaskMiner();
  ~TaskMiner();
  TaskMiner(TaskMiner&&) noexcept;
  TaskMiner& operator=(TaskMiner&&) noexcept;

  // options: the run's, as given to MiningPlan::Make (threads is not read:
  // a task mines on the calling thread; memoryLimit holds for each task).
  static Status Open(const Dataset& data, const MiningOptions& options, TaskMiner* out);
  // The subtree below key's prefix, in a compact form for Merge. A key of
  // another run's options: kUsage. A stop (the memory limit, cancel) gives
  // its status; the miner builds its first level again for the next task.
  Status Mine(std::string_view key, std::string* result, CancelToken* cancel = nullptr);
  // The tasks of keys one after another (neighbours in the tree share the
  // kept projections), their results in one blob for MergeBundle: one
  // object to send back instead of one per task. seconds, when given, gets
  // each task's time. A failure as Mine's: its status, *blob empty.
  Status MineBundle(const std::vector<std::string_view>& keys, std::string* blob,
                    std::vector<double>* seconds = nullptr, CancelToken* cancel = nullptr);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A top-k run on tasks, its passes driven by the caller: each pass is a
// run of pass()'s options (no topK; a count threshold), planned, mined and
// finished as any other, whose tree Take reads. Passes start at half the
// sequences and step down by a quarter (no support floor rises within a
// pass, as in Mine's, so a pass mines every pattern of its threshold), until
// one holds topK listed patterns or mines at the threshold asked; with
// maximal marks the one pass is at the threshold asked, as in Mine. The
// answer lists what Mine's does, with the same topKSupport and pattern
// counts; the summary's projected databases and maximum memory are summed
// and maxed over these passes, which are not Mine's.
class TopKPasses {
 public:
  TopKPasses();
  ~TopKPasses();
  TopKPasses(TopKPasses&&) noexcept;
  TopKPasses& operator=(TopKPasses&&) noexcept;

  // options as Mine's with topK above 0, refused as Mine refuses them.
  static Status Start(const Dataset& data, const MiningOptions& options, TopKPasses* out);
  // The next pass's options.
  const MiningOptions& pass() const;
  // Reads the pass's tree (Finish's, of pass()'s options). *done when it
  // holds the answer, which *tree then is; otherwise pass() is the next.
  Status Take(PatternTree* tree, bool* done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A dataset's sequences as ints in the binary layout (-1 ends an itemset,
// -2 a sequence) in its own item numbers, and each itemset's time when it
// has times (HasTimes; else *times is empty): what Dataset::FromSequences
// or FromTimedSequences makes the same dataset again from, item numbering
// included, on a worker that cannot read where it came from (standard
// input).
void DatasetInts(const Dataset& data, std::vector<std::int32_t>* ints, std::vector<double>* times);

}  // namespace ostrel
