// A mining run stopped from outside or by a failure: it unwinds on every
// thread, returns the stop's status at once, frees what it took, and leaves
// nothing behind that changes the next run in the same process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BruteForce.h"
#include "MiningFixture.h"
#include "TestUtil.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "mine/MiningPass.h"
#include "project/ViewRuns.h"
#include "tree/ClosedTree.h"

namespace {

using Clock = std::chrono::steady_clock;

// `copies` sequences (1)(2)...(items): every one of the 2^items - 1
// subsequences is frequent, and each projection walks every copy. With 20
// items and 1,000 copies, seconds of mining on one thread for a tree of 40
// MB: long enough to be stopped at any point, small enough should a stop be
// missed.
std::vector<int> Chains(int items, int copies) {
  std::vector<int> ints;
  for (int c = 0; c < copies; ++c) {
    for (int i = 1; i <= items; ++i) ints.insert(ints.end(), {i, -1});
    ints.push_back(-2);
  }
  return ints;
}

// Heap bytes in use (0 where the allocator does not say, as under ASan,
// whose leak check at exit covers it instead).
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Stopped {
  Status status;
  std::chrono::milliseconds afterStop{0};  // from the stop to the return
  std::int64_t patterns = 0;
};

// Mines data on `threads` threads and, `after` into the pass, stops it with
// stop(control) from this thread.
template <typename Stop>
Stopped MineAndStop(const testutil::OpenedDataset& data, int threads, std::chrono::milliseconds after, Stop stop) {
  RunControl control;
  Stopped out;
  std::atomic<bool> done{false};
  Clock::time_point returned;
  PatternTree tree;
  std::thread miner([&] {
    out.status = data.Mine(tree, 0.5, threads, &control);
    returned = Clock::now();
    done = true;
  });
  std::this_thread::sleep_for(after);
  const Clock::time_point stopped = Clock::now();
  stop(control);
  miner.join();
  EXPECT_FALSE(done && returned < stopped) << "the pass ended before its stop: make it longer";
  out.afterStop = std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped);
  out.patterns = tree.Patterns();
  return out;
}

TEST(MiningRunStop, CancelledRunReturnsAtOnceAndFreesWhatItTook) {
  const testutil::OpenedDataset data(Chains(20, 1000), 20);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(testutil::Str(threads, " threads"));
    const std::size_t before = HeapInUse();
    const Stopped s = MineAndStop(data, threads, std::chrono::milliseconds(150), [](RunControl& c) { c.Cancel(); });
    EXPECT_EQ(s.status, Status(StatusCode::kCancelled, "Cancelled\n"));
    EXPECT_LT(s.afterStop.count(), 100);
    EXPECT_GT(s.patterns, 0);  // stopped mid-way, not before it began
    // The tree is gone with its scope: all the pass took is back.
    EXPECT_LT(HeapInUse(), before + (std::size_t{1} << 20));
  }
}

// A failure of any thread (an allocation refused, the memory limit passed:
// the allocator's hook calls Fail) stops the run with that failure; the run
// after it in the same process mines what a run of its own mines.
TEST(MiningRunStop, FailedRunLeavesTheNextRunAsAFreshOne) {
  const testutil::OpenedDataset big(Chains(20, 1000), 20);
  std::mt19937 rng(20270102);
  bf::Shape shape = bf::RandomShape(rng, 0, 9);
  shape.sequences = 30;
  const bf::Case drawn = bf::DrawCase(rng, shape, 20000);
  const testutil::OpenedDataset small(bf::Encode(drawn.data).ints, 9);
  const Status limit(StatusCode::kMemoryLimit, "Memory limit of 1.0 MiB reached\n");
  for (int threads : {1, 8}) {
    SCOPED_TRACE(testutil::Str(threads, " threads"));
    std::string fresh[2];
    for (int round = 0; round < 2; ++round) {
      PatternTree tree;
      MiningSummary summary;
      ASSERT_TRUE(small.Mine(tree, drawn.fraction, threads, nullptr, &summary).ok());
      fresh[round] = testutil::DumpTree(tree) + "\n" + testutil::SummaryText(summary);
      if (round == 0) {
        const Stopped s = MineAndStop(big, threads, std::chrono::milliseconds(60), [&](RunControl& c) {
          c.Fail(limit);
          c.Cancel();  // the first stop wins
        });
        EXPECT_EQ(s.status, limit);
      }
    }
    EXPECT_EQ(fresh[1], fresh[0]);
  }
}

// Stops at any moment (the first level, a hand-on, a join, the last
// pattern) leave the pass sound: random data on 3 threads, cancelled after a
// random delay, returns either the whole tree or kCancelled, and never
// crashes or leaks (ASan).
TEST(MiningRunStop, StopsAtRandomMomentsUnwindCleanly) {
  std::mt19937 rng(4242);
  int cancelled = 0;
  for (int round = 0; round < 30; ++round) {
    bf::Shape shape = bf::RandomShape(rng, 0, 12);
    shape.sequences = bf::Uniform(rng, 20, 60);
    shape.maxItemsets = bf::Uniform(rng, 4, 14);
    const bf::Case drawn = bf::DrawCase(rng, shape, 10000);
    SCOPED_TRACE(bf::ToText(drawn.data) + " at " + bf::FractionArg(drawn.fraction));
    const testutil::OpenedDataset data(bf::Encode(drawn.data).ints, 12);
    PatternTree whole;
    ASSERT_TRUE(data.Mine(whole, drawn.fraction, 3).ok());
    RunControl control;
    PatternTree tree;
    Status status;
    std::thread miner([&] { status = data.Mine(tree, drawn.fraction, 3, &control); });
    std::this_thread::sleep_for(std::chrono::microseconds(bf::Uniform(rng, 0, 1500)));
    control.Cancel();
    miner.join();
    if (status.ok()) {
      EXPECT_EQ(testutil::DumpTree(tree), testutil::DumpTree(whole));
    } else {
      EXPECT_EQ(status.code(), StatusCode::kCancelled);
      ++cancelled;
    }
  }
  EXPECT_GT(cancelled, 0);
}

// Two runs at once in one process, on different data, supports, length
// limits and threads, each with its own team for the first level's passes,
// mine what each mines alone.
TEST(MiningRunsAtOnce, MineWhatEachMinesAlone) {
  std::mt19937 rng(27);
  for (int round = 0; round < 10; ++round) {
    struct One {
      std::unique_ptr<testutil::OpenedDataset> data;
      double support = 0;
      int maxItems = 0;
      int threads = 1;
      std::string alone;
      std::string together;
    };
    One runs[2];
    for (One& r : runs) {
      bf::Shape shape = bf::RandomShape(rng, 0, 10);
      shape.sequences = bf::Uniform(rng, 10, 50);
      const bf::Case drawn = bf::DrawCase(rng, shape, 20000);
      r.data = std::make_unique<testutil::OpenedDataset>(bf::Encode(drawn.data).ints, 10);
      r.support = drawn.fraction;
      r.maxItems = bf::Uniform(rng, 0, 4);
      r.threads = bf::Uniform(rng, 1, 4);
    }
    auto mine = [](const One& r) {
      MiningRun run;
      r.data->Into(run);
      run.gMaxPatternItems = r.maxItems;
      PatternTree tree;
      MiningSummary summary;
      // intsPerRun 0: the first level's passes run on the run's team
      // whatever the length of the view.
      const Status status =
          MinePatterns(run, tree, r.support, MiningThreadsPlan{r.threads, r.threads, {}, 0}, nullptr, &summary);
      return status.message() + testutil::DumpTree(tree) + "\n" + testutil::SummaryText(summary);
    };
    for (One& r : runs) r.alone = mine(r);
    std::thread other([&] { runs[1].together = mine(runs[1]); });
    runs[0].together = mine(runs[0]);
    other.join();
    for (const One& r : runs) EXPECT_EQ(r.together, r.alone);
  }
}

// The first level's passes on a team: each team thread works for the calling
// thread's run while it takes part, and a stop met on any of them (here at
// one index) comes back to the caller instead of ending the process.
TEST(MiningRunStop, FirstLevelPassesBringTheirStopBack) {
  ThreadTeam team(4);
  RunControl control;
  RunBinding binding(&control);
  for (std::size_t stopAt : {std::size_t{0}, std::size_t{37}, std::size_t{1000}}) {
    SCOPED_TRACE(stopAt);
    std::atomic<int> unbound{0};
    std::atomic<int> done{0};
    auto body = [&](std::size_t i) {
      if (BoundRun() != &control) ++unbound;
      if (i == stopAt) throw RunStopped();
      ++done;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    if (stopAt < 64) {
      EXPECT_THROW(projwalk::ShareOutForRun(&team, 64, body), RunStopped);
      EXPECT_LT(done.load(), 63);  // the others took no further index
    } else {
      projwalk::ShareOutForRun(&team, 64, body);
      EXPECT_EQ(done.load(), 64);
    }
    EXPECT_EQ(unbound.load(), 0);
  }
}

// The marking ends between subtrees at its run's stop, on one thread and on
// several, and says so; unstopped, it marks the whole tree.
TEST(MiningRunStop, MarkingEndsAtTheStop) {
  const testutil::OpenedDataset data(Chains(15, 20), 15);  // 32,767 patterns
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testutil::Str(threads, " threads"));
    for (bool cancel : {false, true}) {
      PatternTree tree;
      ASSERT_TRUE(data.Mine(tree, 0.5, 1).ok());
      RunControl control;
      if (cancel) control.Cancel();
      ThreadTeam team(threads);
      EXPECT_EQ(tree.MarkClosedPatterns(team, &control), !cancel);
      if (!cancel) {
        // Every pattern but the whole chain has a longer one of the same
        // support.
        const TreeNode* n = tree.root;
        int closed = 0;
        std::vector<const TreeNode*> todo{n};
        while (!todo.empty()) {
          const TreeNode* at = todo.back();
          todo.pop_back();
          for (const TreeNode* k : at->Children) {
            closed += k->IsClosed;
            todo.push_back(k);
          }
        }
        EXPECT_EQ(closed, 1);
      }
    }
  }
}

// The threads of the marking's rounds wait for each other; one whose
// allocation meets the stop (the allocations' own check, on threads bound
// to a stopping run) must still leave the rounds with them, not leave them
// waiting. The marking is not given the control, so that only the
// allocations see the stop.
TEST(MiningRunStop, MarkingWhoseAllocationsMeetTheStopEnds) {
  const testutil::OpenedDataset data(Chains(20, 2), 20);  // 1,048,575 patterns: ordering allocates MiBs
  PatternTree tree;
  ASSERT_TRUE(data.Mine(tree, 0.5, 1).ok());
  RunControl control;
  control.Cancel();
  auto marking = std::async(std::launch::async, [&] {
    RunBinding binding(&control);
    ThreadTeam team(4);
    try {
      return tree.MarkClosedPatterns(team, nullptr);
    } catch (const RunStopped&) {
      return false;
    }
  });
  if (marking.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The future would wait for the hung threads forever.
    std::fputs("the marking's threads hang\n", stderr);
    std::_Exit(1);
  }
  EXPECT_FALSE(marking.get()) << "a marking cut short says it is not complete";
}

}  // namespace
