// What the threads of one run share to end it early and alone: the caller's
// cancel, the first failure (an allocation refused, the run's memory ceiling
// passed), and the count of patterns recorded so far, for the messages.
//
// A thread works for a run while it holds a RunBinding to it: the allocator's
// hooks (memalloc, operator new, NoteAllocation) then check that run's
// ceiling and report to it. The binding is a thread-local pointer because
// malloc and operator new take no context; it is the only per-thread state.
//
// How a run stops: Fail or Cancel set Stopping(); each thread of the run
// meets it at its next CheckPoint (or an allocation that failed throws at
// once) and unwinds to its top with RunStopped, freeing what it holds on the
// way; the run's entry point then returns Result(). No thread ends the
// process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/Status.h"

// Thrown to unwind the threads of a run that is stopping; what stopped it is
// in its RunControl. Derives from std::bad_alloc so that library code that
// handles an allocation failure treats it as one.
struct RunStopped : std::bad_alloc {
  const char* what() const noexcept override { return "run stopped"; }
};

class RunControl {
 public:
  // memoryCeiling: bytes of the process's resident anonymous memory past
  // which the run fails with kMemoryLimit; 0 for none.
  explicit RunControl(std::uint64_t memoryCeiling = 0);
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // From any thread, at any time: the run stops at its next check point and
  // returns kCancelled (unless it failed first).
  void Cancel();
  // The first failure wins; later ones are dropped. Stops the run.
  void Fail(Status status);

  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }
  // Throws RunStopped once the run is stopping.
  void CheckPoint() const {
    if (Stopping()) throw RunStopped();
  }
  // The first failure; "Cancelled\n" (kCancelled) when only cancelled; ok
  // while the run goes on.
  Status Result() const;

  std::uint64_t memoryCeiling() const { return memoryCeiling_; }

  // Patterns recorded so far by the run's threads (CountPatternFound).
  std::int64_t PatternsFoundSoFar() const;

 private:
  friend class RunBinding;
  friend void CountPatternFound();
  struct alignas(64) Tally {
    std::atomic<std::int64_t> count{0};
  };
  // Threads past the last slot share it: the sum stays exact, only the
  // cache line is shared.
  static constexpr int kTallies = 1040;
  Tally* ClaimTally();

  const std::uint64_t memoryCeiling_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  Status failure_;  // under mu_
  std::unique_ptr<Tally[]> tallies_;
  std::atomic<int> talliesUsed_{0};
};

// Binds the calling thread to `run` (null: to none) for its lifetime, and
// restores the thread's earlier binding after.
class RunBinding {
 public:
  explicit RunBinding(RunControl* run);
  ~RunBinding();
  RunBinding(const RunBinding&) = delete;
  RunBinding& operator=(const RunBinding&) = delete;

 private:
  RunControl* previousRun_;
  void* previousTally_;
};

// The calling thread's run, or null.
RunControl* BoundRun();

// One more pattern recorded by the calling thread's run (none: nothing).
// A relaxed store to a cache line of the thread's own.
void CountPatternFound();
