// The first level's passes over the whole view, on several threads where the
// view is long: the view is cut into runs of whole sequences, a pass works on
// each run apart, and the runs' results are joined in their order, so that
// every count, list and order comes out as one pass over the whole view
// leaves it.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "project/ProjRecords.h"
#include "project/ProjWalk.h"

namespace projwalk {

// ShareOut for the first level's passes: every thread of the team works for
// the calling thread's run while it takes part (its allocations report to
// that run), and the first exception any of them meets (the run's stop, an
// allocation refused) comes out here once all are done; the others take no
// further index after it. Without it, such an exception on a team thread
// would end the process.
template <typename Body>
void ShareOutForRun(ThreadTeam* team, std::size_t n, Body& body) {
  if (!team || team->size() == 1 || n < 2) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  struct Job {
    Body* body = nullptr;
    std::size_t n = 0;
    RunControl* run = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mu{};
    std::exception_ptr failure{};  // under mu
  };
  Job job{&body, n, BoundRun()};
  team->Run(
      [](void* arg, int /*threads*/) {
        auto& j = *static_cast<Job*>(arg);
        RunBinding binding(j.run);
        try {
          for (std::size_t i; !j.failed.load(std::memory_order_relaxed) &&
                              (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.n;) {
            (*j.body)(i);
          }
        } catch (...) {
          std::lock_guard<std::mutex> lock(j.mu);
          if (!j.failure) j.failure = std::current_exception();
          j.failed.store(true, std::memory_order_relaxed);
        }
      },
      &job);
  if (job.failure) std::rethrow_exception(job.failure);
}

// What the counting pass finds in the sequences it reads.
struct SequenceCounts {
  int sequences = 0;
  std::size_t occurrences = 0;  // of items; an item repeated in a row counts once
  int longest = 0;              // the most occurrences of one sequence
};

// The first level's counting pass over the whole sequences of [p, end): each
// item once per sequence in inter (m_nLast: the number of the sequence it was
// last met in, from 1 at p), and in notLast the sequences whose first
// occurrence of it is not their last item. An item met for the first time
// joins touched, its notLast set to 0.
SequenceCounts CountSequences(const int* p, const int* end, ITEM_COUNT* inter, int* notLast, TouchedItems& touched);

// How many runs a view of `ints` ints is worth cutting into for `threads`
// threads, at `intsPerRun` ints a run at least, and at least kIntsPerSlot for
// each of the `slots` of the per-item arrays that each run counts into (those
// arrays, their pages and their joining cost as much as that many ints). With
// intsPerRun 0, as many runs as threads whatever the view.
constexpr std::size_t kIntsPerSlot = 8;
std::size_t RunsWorthCutting(std::size_t ints, std::size_t slots, int threads, std::size_t intsPerRun);

// What the first level may take: `threads` threads (the calling one among
// them, the shared team of that size), in runs of `intsPerRun` ints at least
// (0: a run for each thread whatever the view).
struct FirstLevelThreads {
  int threads = 1;
  std::size_t intsPerRun = std::size_t{1} << 17;
};

class ViewRuns {
 public:
  struct Run {
    const int* start = nullptr;
    const int* end = nullptr;
    int sequencesBefore = 0;  // in the runs before it, once counted
    // The run's own counting pass, by item number, for as long as the runs
    // last: the compact walker's fill places each run's entries by them.
    ITEM_COUNT* inter = nullptr;
    int* notLast = nullptr;
    TouchedItems touched;
    SequenceCounts counts;
    bool shaped = false;
  };

  // At most `parts` runs of about the same length, for the team's threads;
  // `slots` is the length of the per-item arrays.
  ViewRuns(ThreadTeam& team, const int* start, const int* end, std::size_t slots, std::size_t parts);
  ~ViewRuns();
  ViewRuns(const ViewRuns&) = delete;
  ViewRuns& operator=(const ViewRuns&) = delete;

  // The counting pass, joined into s.inter, s.inter_freq_idx and
  // s.touchedInter as CountSequences over the whole view leaves them. On the
  // way, *shaped tells whether every run passes `shape`, a check of a view
  // that holds for it when it holds for each of its runs of whole sequences.
  SequenceCounts Count(ItemScratch& s, bool (*shape)(const int*, const int*), bool* shaped);

  std::size_t size() const { return runs_.size(); }
  // The threads the runs are shared out on.
  ThreadTeam& team() const { return team_; }
  const Run& operator[](std::size_t i) const { return runs_[i]; }

  // body(i, run) for every run, on the team's threads; returns once all are
  // done.
  template <typename Body>
  void ForEach(Body& body) {
    auto each = [&](std::size_t i) { body(i, runs_[i]); };
    ShareOutForRun(&team_, runs_.size(), each);
  }

 private:
  ThreadTeam& team_;
  std::size_t slots_;
  std::vector<Run> runs_;
};

}  // namespace projwalk
