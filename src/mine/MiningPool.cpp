#include "mine/MiningPool.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "mine/Miner.h"
#include "mine/Progress.h"
#include "base/StrictNumbers.h"

namespace {

// Patterns of fewer items than this always hand their large extensions on to
// the pool. Below them, a thread hands on the rest of one of its frames only
// while some thread has nothing to do (Split): work is split where it is, at
// any depth, and never handed over while every thread is busy.
constexpr int kHandOnItems = 2;

// Threads a default run starts with at most. Once its mining has gone on for
// kWidenAfter, it may take every CPU: runs that short lose more to starting
// threads than more threads save (on 15 CPUs, all 15 from the start ran the
// runs of 0.03 s 1.1 times slower, those of 0.1 s and more up to 1.6 times
// faster, than 8).
constexpr int kDefaultThreads = 8;
constexpr std::chrono::milliseconds kWidenAfter{40};

struct Task {
  PROJ_DB* db;
  TreeNode* node;             // db's pattern, recorded by the thread that made db
  projwalk::WalkLevel level;  // the copies db's entries point into
  int items;                  // of db's pattern
  std::atomic<int>* pending;  // tasks of db's group not yet done
  std::int64_t delta = 0;     // the accounting's change over the subtree
  std::int64_t peak = 0;      // the accounting's peak over the subtree, from 0
};

class Pool;

struct Worker {
  Pool* pool = nullptr;
  pthread_t thread{};
  MiningCounts counts;  // its pattern and projected-database counts at the end
};

// The queue of handed-on tasks, served last in first out so that every
// thread works depth first, as one thread would, and holds little at a time.
// Workers are started as tasks come that no idle worker can take, up to
// `maxWorkers`, so that a run with little to hand on starts few threads.
class Pool final : public HandOn {
 public:
  // Up to plan.start - 1 workers, and up to plan.most - 1 once the pool has
  // run for plan.widenAfter.
  // The workers insert into the tree of run's carving, and report to its
  // progress line.
  Pool(const MiningThreadsPlan& plan, const MinerContext& run)
      : tree_(*run.carving.tree()),
        progress_(run.progress),
        run_(run.proj.run->control),
        maxWorkers_(static_cast<std::size_t>(plan.start - 1)),
        widenTo_(static_cast<std::size_t>(plan.most - 1)),
        widenAt_(std::chrono::steady_clock::now() + plan.widenAfter),
        seed_(SeedOf(run.proj)) {
    widenPending_.store(plan.most > plan.start, std::memory_order_relaxed);
  }

  bool Take(MinerContext& ctx, const MiningFrame& frame) override;
  // Read without the lock: a stale answer only splits a little early or late.
  // Every few calls while the cap may still widen, the clock is read too.
  bool Hungry(MinerContext& ctx) override {
    if (widenPending_.load(std::memory_order_relaxed) && (ctx.hungryCalls++ & 255) == 0) MaybeWiden();
    return hungry_.load(std::memory_order_relaxed);
  }
  void Split(MinerContext& ctx, MiningFrame& frame) override;
  void Join(MinerContext& ctx, void* handed) override;

  // Ends the workers once the queue is empty, and adds their counts to ctx's.
  // At a stop too: every task is waited for by the thread that handed it on
  // (its Take or Join), so the queue is empty once that thread is here.
  void Stop(MinerContext& ctx) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    for (Worker& w : workers_) {
      pthread_join(w.thread, nullptr);
      ctx.proj.counts.AddCounts(w.counts);
    }
  }

 private:
  void Submit(std::vector<Task>& tasks) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto t = tasks.rbegin(); t != tasks.rend(); ++t) queue_.push_back(&*t);
    StartWorkersForQueue();
    Publish();
    cv_.notify_all();
  }

  // Under the lock, after the queue or the idle count changes: hungry when a
  // thread is idle or may still start and nothing waits in the queue.
  void Publish() {
    hungry_.store(queue_.empty() && (idle_ > 0 || workers_.size() < maxWorkers_), std::memory_order_relaxed);
  }

  // Runs queued tasks, this group's or any other's, until the group counted
  // by `pending` is done.
  void HelpUntilDone(MinerContext& ctx, const std::atomic<int>& pending) {
    for (;;) {
      Task* t = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (pending.load() != 0 && queue_.empty()) {
          // Waiting, this thread is as free as an idle worker.
          ++idle_;
          Publish();
          cv_.wait(lock, [&] { return pending.load() == 0 || !queue_.empty(); });
          --idle_;
          Publish();
        }
        if (pending.load() == 0) return;
        t = Take();
      }
      Run(ctx, *t);
    }
  }

  // Under the lock. A new worker counts as idle until it takes a task.
  bool StartWorker() {
    Worker& w = workers_.emplace_back();
    w.pool = this;
    ++idle_;
    if (StartThread(&w.thread, WorkerBody, &w) == 0) return true;
    --idle_;
    workers_.pop_back();
    return false;
  }

  static void* WorkerBody(void* arg);

  // Widens the cap once its time has come: queued tasks get workers, and the
  // busy threads find the pool hungry and hand work on.
  void MaybeWiden() {
    if (std::chrono::steady_clock::now() < widenAt_) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!widenPending_.load(std::memory_order_relaxed)) return;
    widenPending_.store(false, std::memory_order_relaxed);
    maxWorkers_ = widenTo_;
    StartWorkersForQueue();
    Publish();
  }

  // Under the lock: a worker for each queued task that no idle one can take.
  void StartWorkersForQueue() {
    while (workers_.size() < maxWorkers_ && idle_ < queue_.size()) {
      if (!StartWorker()) maxWorkers_ = workers_.size();
    }
  }

  // A worker thread's life: tasks until the pass is over.
  void Serve(MinerContext& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) break;
      Task* t = Take();
      --idle_;
      Publish();
      lock.unlock();
      Run(ctx, *t);
      lock.lock();
      ++idle_;
      Publish();
    }
  }

  // A worker that leaves before it serves: no longer counted idle.
  void Leave() {
    std::lock_guard<std::mutex> lock(mu_);
    --idle_;
    Publish();
  }

  Task* Take() {
    Task* t = queue_.back();
    queue_.pop_back();
    Publish();
    return t;
  }

  void Run(MinerContext& ctx, Task& t);

  PatternTree& tree_;
  Progress* const progress_;
  RunControl* const run_;  // the starting thread's: its workers work for it
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task*> queue_;
  std::deque<Worker> workers_;  // in place as more start
  std::size_t maxWorkers_;
  const std::size_t widenTo_;
  const std::chrono::steady_clock::time_point widenAt_;
  std::atomic<bool> widenPending_{false};
  std::size_t idle_ = 0;
  std::atomic<bool> hungry_{false};
  bool stop_ = false;
  const WorkerSeed seed_;
};

bool Pool::Take(MinerContext& ctx, const MiningFrame& frame) {
  if (frame.childItems >= kHandOnItems) return false;
  const double threshold = ctx.proj.run->gSUP;
  std::vector<Task> tasks;
  std::atomic<int> pending{0};
  for (int i = 0; i < frame.count; ++i) {
    PROJ_DB& c = frame.children[i];
    const bool large = c.IsLarge(threshold);
    if (!large && frame.smallRecorded) continue;
    TreeNode* node = RecordPattern(ctx, frame.node, &c);
    if (large) tasks.push_back(Task{&c, node, frame.level, frame.childItems, &pending});
  }
  if (tasks.empty()) return true;
  pending.store(static_cast<int>(tasks.size()));
  Submit(tasks);
  HelpUntilDone(ctx, pending);
  MiningCounts& counts = ctx.proj.counts;
  for (const Task& t : tasks) {
    if (counts.totalMem + t.peak > counts.maxMem) counts.maxMem = counts.totalMem + t.peak;
    counts.totalMem += t.delta;
  }
  return true;
}

// Children of a frame handed on by Split, until Join.
struct HandedGroup {
  std::vector<Task> tasks;
  std::atomic<int> pending{0};
};

void Pool::Split(MinerContext& ctx, MiningFrame& frame) {
  auto group = std::make_unique<HandedGroup>();
  const double threshold = ctx.proj.run->gSUP;
  for (int i = frame.next; i < frame.count; ++i) {
    PROJ_DB& c = frame.children[i];
    const bool large = c.IsLarge(threshold);
    if (!large && frame.smallRecorded) continue;
    TreeNode* node = RecordPattern(ctx, frame.node, &c);
    if (large) group->tasks.push_back(Task{&c, node, frame.level, frame.childItems, &group->pending});
  }
  frame.next = frame.count;
  if (group->tasks.empty()) return;
  group->pending.store(static_cast<int>(group->tasks.size()));
  Submit(group->tasks);
  frame.handed = group.release();
}

void Pool::Join(MinerContext& ctx, void* handed) {
  auto* group = static_cast<HandedGroup*>(handed);
  HelpUntilDone(ctx, group->pending);
  MiningCounts& counts = ctx.proj.counts;
  for (const Task& t : group->tasks) {
    if (counts.totalMem + t.peak > counts.maxMem) counts.maxMem = counts.totalMem + t.peak;
    counts.totalMem += t.delta;
  }
  delete group;
}

void Pool::Run(MinerContext& ctx, Task& t) {
  if (run_->Stopping()) {
    // Handed on but never mined: only its storage is left to release.
    clean_projcted_db(ctx.proj, t.db);
  } else {
    MiningCounts& counts = ctx.proj.counts;
    const std::int64_t total = counts.totalMem;
    const std::int64_t max = counts.maxMem;
    counts.totalMem = 0;
    counts.maxMem = 0;
    ctx.proj.PushLevel(t.level);
    try {
      const long long weight = ProgressWeight(*t.db);  // read before the record is released
      MineRecorded(ctx, t.db, t.node, t.items);
      if (t.items == 1 && ctx.progress) ctx.progress->FirstLevelDone(weight);
    } catch (...) {
      // MineRecorded released all it held; the task is done all the same.
      StopAtException(*run_);
    }
    ctx.proj.PopLevel();
    t.delta = counts.totalMem;
    t.peak = counts.maxMem;
    counts.totalMem = total;
    counts.maxMem = max;
  }
  if (t.pending->fetch_sub(1) == 1) {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }
}

void* Pool::WorkerBody(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  Pool* pool = w->pool;
  RunBinding binding(pool->run_);
  MinerContext ctx;
  try {
    StartWorkerContext(ctx.proj, pool->seed_);
  } catch (...) {
    // Without a context, the worker serves nothing: the threads that wait
    // for tasks take them from the queue themselves.
    StopAtException(*pool->run_);
    pool->Leave();
    return nullptr;
  }
  ctx.handOn = pool;
  ctx.carving.Bind(pool->tree_);
  ctx.progress = pool->progress_;
  pool->Serve(ctx);
  w->counts = std::move(ctx.proj.counts);
  return nullptr;
}

// OSTREL_THREADS, or null when it is unset or empty (the default).
const char* ThreadsSetting() {
  const char* text = std::getenv("OSTREL_THREADS");
  return text && *text ? text : nullptr;
}

int AvailableCpus() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int available = CPU_COUNT(&cpus);
  return available < 1 ? 1 : available;
}

}  // namespace

int MiningThreads() {
  if (const char* text = ThreadsSetting()) {
    std::int64_t n = 0;
    return ReadWholeNumber(text, 1, 1024, &n) ? static_cast<int>(n) : 0;
  }
  const int available = AvailableCpus();
  return available < kDefaultThreads ? available : kDefaultThreads;
}

MiningThreadsPlan PlanMiningThreads(int threads) {
  if (threads > 0) return MiningThreadsPlan{threads, threads, std::chrono::milliseconds{0}};
  const int start = MiningThreads();
  if (ThreadsSetting()) return MiningThreadsPlan{start, start, std::chrono::milliseconds{0}};
  return MiningThreadsPlan{start, AvailableCpus(), kWidenAfter};
}

void ExtendLargeRecords(MinerContext& ctx, PROJ_DB* records, int count, const MiningThreadsPlan& plan) {
  if (plan.most <= 1) {
    MineFirstLevel(ctx, records, count);
    return;
  }
  Pool pool(plan, ctx);
  ctx.handOn = &pool;
  NoteOtherThreads(1);
  try {
    MineFirstLevel(ctx, records, count);
  } catch (...) {
    pool.Stop(ctx);
    NoteOtherThreads(-1);
    ctx.handOn = nullptr;
    throw;
  }
  pool.Stop(ctx);
  NoteOtherThreads(-1);
  ctx.handOn = nullptr;
}
