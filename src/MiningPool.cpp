#include "MiningPool.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "ClosedTree.h"
#include "Global.h"
#include "Ostrel.h"
#include "ProjDB.h"
#include "Progress.h"
#include "StrictNumbers.h"

namespace {

// Patterns of fewer items than this hand their large extensions on to the
// pool; longer ones are mined by the thread that reaches them. The deeper
// levels split the few subtrees that dominate some datasets, and below them
// the tasks would be too small to be worth their hand-over.
constexpr int kHandOnItems = 4;

// Threads used by default at most: beyond this, the subtrees mined at the same
// time cost more memory than they save time on the shared caches.
constexpr int kDefaultThreads = 8;

struct Task {
  PROJ_DB* db;
  TreeNode* node;         // db's pattern, recorded by the thread that made db
  WalkLevel level;        // the copies db's entries point into
  int items;              // of db's pattern
  std::atomic<int>* pending;  // tasks of db's group not yet done
  std::int64_t delta = 0;     // n_total_mem's change over the subtree
  std::int64_t peak = 0;      // n_max_mem over the subtree, from 0
};

struct Worker {
  pthread_t thread{};
  std::vector<int> large;  // its gnArrLargeCount at the end
  int projDbs = 0;
};

// The queue of handed-on tasks, served last in first out so that every
// thread works depth first, as one thread would, and holds little at a time.
// Workers are started as tasks come that no idle worker can take, up to
// `maxWorkers`, so that a run with little to hand on starts few threads.
class Pool {
 public:
  Pool(int maxWorkers, const WorkerSeed& seed) : maxWorkers_(static_cast<std::size_t>(maxWorkers)), seed_(seed) {}

  void Submit(std::vector<Task>& tasks) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto t = tasks.rbegin(); t != tasks.rend(); ++t) queue_.push_back(&*t);
    while (workers_.size() < maxWorkers_ && idle_ < queue_.size()) {
      if (!StartWorker()) maxWorkers_ = workers_.size();
    }
    cv_.notify_all();
  }

  // Runs queued tasks, this group's or any other's, until the group counted
  // by `pending` is done.
  void HelpUntilDone(const std::atomic<int>& pending) {
    for (;;) {
      Task* t = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return pending.load() == 0 || !queue_.empty(); });
        if (pending.load() == 0) return;
        t = Take();
      }
      Run(*t);
    }
  }

  // Ends the workers once the queue is empty, and adds their counts to this
  // thread's.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    for (Worker& w : workers_) {
      pthread_join(w.thread, nullptr);
      AddMiningCounts(w.large.data(), static_cast<int>(w.large.size()), w.projDbs);
    }
  }

 private:
  // Under the lock. A new worker counts as idle until it takes a task.
  bool StartWorker() {
    Worker& w = workers_.emplace_back();
    ++idle_;
    if (StartWithLargeStack(&w.thread, WorkerBody, &w)) return true;
    --idle_;
    workers_.pop_back();
    return false;
  }

  static void* WorkerBody(void* arg);

  // A worker thread's life: tasks until the pass is over.
  void Serve() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) break;
      Task* t = Take();
      --idle_;
      lock.unlock();
      Run(*t);
      lock.lock();
      ++idle_;
    }
  }

  Task* Take() {
    Task* t = queue_.back();
    queue_.pop_back();
    return t;
  }

  void Run(Task& t);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task*> queue_;
  std::deque<Worker> workers_;  // in place as more start
  std::size_t maxWorkers_;
  std::size_t idle_ = 0;
  bool stop_ = false;
  const WorkerSeed seed_;
};

Pool* gPool = nullptr;

void Extend(PROJ_DB* db, int items);

// Records the extensions in children[0, count) of the pattern at the cursor,
// and hands the large ones on; returns when all of their subtrees are mined,
// with their accounting replayed. The first level's small records are
// recorded already.
void HandOn(PROJ_DB* children, int count, int childItems, bool firstLevel) {
  std::vector<Task> tasks;
  std::atomic<int> pending{0};
  const WalkLevel level = CurrentWalkLevel();
  for (int i = 0; i < count; ++i) {
    PROJ_DB& c = children[i];
    const bool large = !(gSUP > c.m_nSupport);
    if (!large && firstLevel) continue;
    addSequence(&c, &currentLevel);
    TreeNode* node = currentLevel;
    currentLevel = currentLevel->Parent;
    if (large) tasks.push_back(Task{&c, node, level, childItems, &pending});
  }
  if (tasks.empty()) return;
  pending.store(static_cast<int>(tasks.size()));
  gPool->Submit(tasks);
  gPool->HelpUntilDone(pending);
  for (const Task& t : tasks) {
    if (n_total_mem + t.peak > n_max_mem) n_max_mem = n_total_mem + t.peak;
    n_total_mem += t.delta;
  }
}

// PrefixSpan on db, whose pattern is recorded already and has `items` items.
void Extend(PROJ_DB* db, int items) {
  int count = 0;
  PROJ_DB* children = ProjectExtensions(db, &count);
  if (count > 0) {
    if (items + 1 < kHandOnItems) {
      HandOn(children, count, items + 1, false);
    } else {
      MineExtensions(children, count);
    }
    FreeChildren(children, count);
  }
  currentLevel = currentLevel->Parent;
}

void Pool::Run(Task& t) {
  TreeNode* const cursor = currentLevel;
  const std::int64_t total = n_total_mem;
  const std::int64_t max = n_max_mem;
  currentLevel = t.node;
  n_total_mem = 0;
  n_max_mem = 0;
  PushWalkLevel(t.level);
  Extend(t.db, t.items);
  if (t.items == 1) progress::FirstLevelDone();
  PopWalkLevel();
  t.delta = n_total_mem;
  t.peak = n_max_mem;
  currentLevel = cursor;
  n_total_mem = total;
  n_max_mem = max;
  if (t.pending->fetch_sub(1) == 1) {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }
}

void* Pool::WorkerBody(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  StartWorkerScratch(gPool->seed_);
  gPool->Serve();
  w->large.assign(gnArrLargeCount, gnArrLargeCount + gMAX_PAT_LEN);
  w->projDbs = n_proj_db;
  EndWorkerScratch();
  return nullptr;
}

}  // namespace

int MiningThreads() {
  const char* text = std::getenv("OSTREL_THREADS");
  if (text && *text) {
    std::int64_t n = 0;
    return ReadWholeNumber(text, 1, 1024, &n) ? static_cast<int>(n) : 0;
  }
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int available = CPU_COUNT(&cpus);
  return available < 1 ? 1 : available < kDefaultThreads ? available : kDefaultThreads;
}

void ExtendLargeRecords(PROJ_DB* records, int count, int threads) {
  if (threads <= 1) {
    for (int i = 0; i < count; ++i) {
      if (!(gSUP > records[i].m_nSupport)) {
        PrefixSpan(&records[i]);
        progress::FirstLevelDone();
      }
    }
    return;
  }
  Pool pool(threads - 1, CaptureWorkerSeed());
  gPool = &pool;
  SetMiningWorkersRunning(true);
  HandOn(records, count, 1, true);
  pool.Stop();
  SetMiningWorkersRunning(false);
  gPool = nullptr;
}
