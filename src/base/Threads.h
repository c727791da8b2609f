// The run's threads: started with small stacks, a task beside the run, and
// teams kept for a series of parallel steps. Each thread they start is
// counted among the other threads of a fatal end (NoteOtherThreads).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Starts a thread with a stack of at most kThreadStackBytes (less where the
// default is less). Every walk keeps its stacks on the heap, and a mining
// worker nests a few KiB a hand-over, so this is ample; under `ulimit -v` a
// thread's whole stack counts, touched or not. Returns pthread_create's status.
constexpr std::size_t kThreadStackBytes = std::size_t{1} << 20;
int StartThread(pthread_t* thread, void* (*body)(void*), void* arg);

// One task run on a thread of its own beside the run's (the side files'
// reading), counted among the other threads; where no thread can be had,
// Start runs it at once. Finish waits for it.
class BesideTask {
 public:
  void Start(void (*task)(void*), void* arg);
  void Finish();

 private:
  static void* Body(void* self);
  pthread_t thread_{};
  bool running_ = false;
  void (*task_)(void*) = nullptr;
  void* arg_ = nullptr;
};

// Threads kept for a series of parallel steps (the first level's passes, the
// marking, the report), so that each step does not start its own: up to
// `threads`, the calling one among them, fewer where no more can be had. The
// others are counted among the other threads while they live.
class ThreadTeam {
 public:
  explicit ThreadTeam(int threads);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int size() const { return static_cast<int>(others_.size()) + 1; }
  // Runs body(arg, size()) on every thread of the team; returns once all
  // are done.
  void Run(void (*body)(void*, int), void* arg);

 private:
  static void* Member(void* self);
  std::vector<pthread_t> others_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;  // one more for each Run
  int running_ = 0;               // other threads still in the current Run
  bool ending_ = false;
  void (*body_)(void*, int) = nullptr;
  void* arg_ = nullptr;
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

// The process's team for the steps after mining, of `threads` threads (one:
// the calling thread alone). Made at first use and kept for later runs, its
// threads waiting in between and at the end, so that no run pays for
// starting or ending them; made anew when a run asks for another number.
ThreadTeam& SharedTeam(int threads);
