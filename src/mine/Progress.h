// The progress line of a mining pass on standard error: first-level items
// done out of all, patterns found so far, seconds since the run started,
// redrawn in place at most ten times a second and erased when mining ends.
//
// One per run, made by its driver; the miner and the pool report to it. The
// patterns are those the run has recorded (RunControl::PatternsFoundSoFar); the first
// level's count costs one relaxed atomic add per first-level item, and a test
// of a flag when the line is off.
#pragma once

#include "base/RunControl.h"

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

class Progress {
 public:
  // Off unless `show`: Begin and End then do nothing. The seconds shown are
  // those since `runStart`; the patterns those `run` has recorded (none
  // given: the constructing thread's run).
  Progress(bool show, const timeval& runStart, const RunControl* run = BoundRun())
      : showProgress(show), runStart_(runStart), run_(run) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { End(); }

  // Starts the line once the first level is built: `total` first-level
  // items, `done` of which need no further mining.
  void Begin(int total, int done);
  // Erases the line and stops redrawing it; no-op when it was not started.
  void End();

  void FirstLevelDone() {
    if (active_.load(std::memory_order_relaxed)) firstLevelDone_.fetch_add(1, std::memory_order_relaxed);
  }

  const bool showProgress;

 private:
  static void* DrawLoop(void* self);
  void Draw();
  void DrawText(const char* text, std::size_t size);

  const timeval runStart_;
  const RunControl* const run_;
  std::atomic<bool> active_{false};
  std::atomic<int> firstLevelDone_{0};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  // A fatal end exits while it runs. Without it (no thread could be had, as
  // under a tight address-space limit) the run goes on without the line.
  pthread_t drawer_{};
  bool drawing_ = false;
  int total_ = 0;
  std::size_t widest_ = 0;  // longest line drawn, to blank it out
};
