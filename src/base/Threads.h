// The run's threads: started with small stacks, a task beside the run, and
// teams kept for a series of parallel steps. Each thread they start works
// for a run (RunBinding) and is counted among the other threads of a fatal
// end (NoteOtherThreads). An exception a task throws on a thread of theirs
// (RunStopped, as a run stops) is caught there and thrown again on the
// thread that waits for the task, once every thread of the step is done.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "base/RunControl.h"

// Threads started by the library that are still running, counted process
// wide (change: +1 as one starts, -1 once it is joined): while some run, a
// driver's fatal end skips exit's clean-up of process state they still use.
void NoteOtherThreads(int change);
int OtherThreads();

// Starts a thread with a stack of at most kThreadStackBytes (less where the
// default is less). Every walk keeps its stacks on the heap, and a mining
// worker nests a few KiB a hand-over, so this is ample; under `ulimit -v` a
// thread's whole stack counts, touched or not. Returns pthread_create's status.
constexpr std::size_t kThreadStackBytes = std::size_t{1} << 20;
int StartThread(pthread_t* thread, void* (*body)(void*), void* arg);

// One task run on a thread of its own beside the run's (the side files'
// reading), bound to the run of the thread that starts it; where no thread
// can be had, Start runs it at once. Finish waits for it, then throws again
// what the task threw.
class BesideTask {
 public:
  void Start(void (*task)(void*), void* arg);
  void Finish();

 private:
  static void* Body(void* self);
  pthread_t thread_{};
  bool running_ = false;
  RunControl* run_ = nullptr;
  void (*task_)(void*) = nullptr;
  void* arg_ = nullptr;
  std::exception_ptr thrown_;
};

// Threads kept for a series of parallel steps (the first level's passes, the
// marking, the report), so that each step does not start its own: up to
// `threads`, the calling one among them, fewer where no more can be had. The
// others are counted among the other threads while they live, and work for
// `run` (null: for the run of the thread that calls Run, each time).
class ThreadTeam {
 public:
  explicit ThreadTeam(int threads, RunControl* run = BoundRun());
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int size() const { return static_cast<int>(others_.size()) + 1; }
  // Runs body(arg, size()) on every thread of the team; returns once all
  // are done. What a body threw (the first, on any thread) is then thrown
  // again here.
  void Run(void (*body)(void*, int), void* arg);

 private:
  static void* Member(void* self);
  void Caught(std::exception_ptr thrown);

  RunControl* const run_;
  std::vector<pthread_t> others_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;  // one more for each Run
  int running_ = 0;               // other threads still in the current Run
  bool ending_ = false;
  void (*body_)(void*, int) = nullptr;
  void* arg_ = nullptr;
  RunControl* working_ = nullptr;  // the current Run's run
  std::exception_ptr thrown_;      // the current Run's first, under mu_
};

// body(i) for every i below n, each once, on the team's threads; on the
// calling thread alone without a team. Returns once all are done.
template <typename Body>
void ShareOut(ThreadTeam* team, std::size_t n, Body& body) {
  if (!team || team->size() == 1 || n < 2) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  struct Job {
    Body* body;
    std::size_t n;
    std::atomic<std::size_t> next{0};
  };
  Job job{&body, n};
  team->Run(
      [](void* arg, int /*threads*/) {
        auto& j = *static_cast<Job*>(arg);
        for (std::size_t i; (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.n;) (*j.body)(i);
      },
      &job);
}

// The teams of one run's phases: made on demand, of the size each phase
// asks for, and kept while phases ask for that size, so that the phases
// after the mining share their threads. Its teams work for `run`; they end
// with it.
class RunThreads {
 public:
  explicit RunThreads(RunControl* run = BoundRun()) : run_(run), alone_(1, run) {}
  // A team of `threads` (1 or less: the calling thread alone); the one kept
  // when it has that size, else a new one that replaces it.
  ThreadTeam& Team(int threads);

 private:
  RunControl* const run_;
  ThreadTeam alone_;
  std::unique_ptr<ThreadTeam> team_;
  int asked_ = 0;  // the size team_ was asked for (it may have fewer)
};
