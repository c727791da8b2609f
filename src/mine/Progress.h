// A mining pass's progress: first-level items done out of all, patterns found
// so far, seconds since the run started, handed to a sink from a thread of
// its own at most ten times a second, and once more when mining ends. The
// default sink is the line Ostrel draws in place on standard error and erases
// at the end.
//
// One per run, made by its driver; the miner and the pool report to it. The
// patterns are those the run has recorded (RunControl::PatternsFoundSoFar); the first
// level's count costs one relaxed atomic add per first-level item, and a test
// of a flag when progress is off.
#pragma once

#include "base/RunControl.h"
#include "project/ProjRecords.h"

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

struct ProgressFigures {
  int firstLevelDone = 0;
  int firstLevelTotal = 0;
  long long patterns = 0;
  double seconds = 0;
  bool last = false;  // the call at the end of the mining, done or stopped
  // The estimated work: the first-level items' weights (ProgressWeight), the
  // done share those of the items mined.
  // The seconds left are estimated from it; 0 of 0 before it is known.
  long long workDone = 0;
  long long workTotal = 0;
};

// A first-level item's share of a pass's estimated work: the items left in
// its projected suffixes times its sequences. Of the weights tried (one per
// item, the suffixes' items, their square, this) against the time each
// first-level subtree took on the benchmark datasets, it kept the share
// nearest the time most often; a subtree far larger than its projection
// still holds the share back while it is mined.
inline long long ProgressWeight(const PROJ_DB& db) {
  return static_cast<long long>(db.m_nNumOfItems) * db.m_nSupport;
}

// Called on one thread at a time, never after End returns; must not throw.
using ProgressSink = std::function<void(const ProgressFigures&)>;

// The progress line on standard error: "mining: <p>% of the estimated work,
// <done>/<all> first-level items, <n> patterns, <s> s, about <r> s left",
// redrawn in place ("\r", blanks over what is
// left of a longer earlier line), erased by the last figures. Ostrel's and
// the tools' one line.
class ProgressLine {
 public:
  void Draw(const ProgressFigures& figures);

 private:
  void DrawText(const char* text, std::size_t size);
  std::size_t widest_ = 0;  // longest line drawn, to blank it out
};

class Progress {
 public:
  // Off unless `show`: Begin and End then do nothing. On, the line on
  // standard error. The seconds are those since `runStart`; the patterns
  // those `run` has recorded (none given: the constructing thread's run).
  Progress(bool show, const timeval& runStart, const RunControl* run = BoundRun());
  // The figures to `sink` instead; off when it is empty.
  Progress(ProgressSink sink, const timeval& runStart, const RunControl* run = BoundRun());
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { End(); }

  // Starts the reports once the first level is built: `total` first-level
  // items, `done` of which need no further mining, the others weighing
  // `work` in all (see ProgressFigures).
  void Begin(int total, int done, long long work = 0);
  // The last report (last set), and no more; no-op when not begun.
  void End();

  // A first-level item mined, of this weight (its share of Begin's work).
  void FirstLevelDone(long long weight = 0) {
    if (active_.load(std::memory_order_relaxed)) {
      firstLevelDone_.fetch_add(1, std::memory_order_relaxed);
      workDone_.fetch_add(weight, std::memory_order_relaxed);
    }
  }

  const bool showProgress;

 private:
  static void* DrawLoop(void* self);
  ProgressFigures Figures() const;

  const ProgressSink sink_;  // empty: the line
  const timeval runStart_;
  const RunControl* const run_;
  std::atomic<bool> active_{false};
  std::atomic<int> firstLevelDone_{0};
  std::atomic<long long> workDone_{0};
  long long workTotal_ = 0;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  // Without it (no thread could be had, as under a tight address-space
  // limit) the run goes on with the last report only.
  pthread_t drawer_{};
  bool drawing_ = false;
  int total_ = 0;
  ProgressLine line_;  // without a sink
};
