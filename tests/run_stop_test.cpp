// A run's stop (RunControl) and the binding of threads to it: the first
// failure wins, a cancel stops without a failure, a check point throws only
// once stopping, the pattern tally sums every bound thread's, and a binding
// restores the one it replaced.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/RunControl.h"

namespace {

// Each row gets a fresh RunControl, since a stop persists within a run. Both the cancel-first and
// cancel-after rows expect the failure as the result, so a cancel neither hides a later failure
// nor replaces an earlier one.
TEST(RunStopTest, TheFirstFailureWinsAndACancelAloneIsCancelled) {
  struct Case {
    const char* what;
    bool cancelFirst;
    bool cancelAfter;
    int failures;
    Status result;
  };
  const Status first(StatusCode::kMemoryLimit, "first\n");
  const Case cases[] = {
      {"nothing", false, false, 0, Status()},
      {"cancel", true, false, 0, Status(StatusCode::kCancelled, "Cancelled\n")},
      {"one failure", false, false, 1, first},
      {"two failures", false, false, 2, first},
      {"cancel, then a failure", true, false, 1, first},
      {"a failure, then cancel", false, true, 2, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunControl control;
    if (c.cancelFirst) control.Cancel();
    // A row with failures == 2 passes both ifs, so "first" is reported before "second" and the
    // expected result stays kMemoryLimit.
    if (c.failures >= 1) control.Fail(first);
    if (c.failures >= 2) control.Fail(Status(StatusCode::kOutOfMemory, "second\n"));
    if (c.cancelAfter) control.Cancel();
    EXPECT_EQ(control.Stopping(), c.cancelFirst || c.cancelAfter || c.failures > 0);
    EXPECT_EQ(control.Result(), c.result);
    if (control.Stopping()) {
      EXPECT_THROW(control.CheckPoint(), RunStopped);
    } else {
      EXPECT_NO_THROW(control.CheckPoint());
    }
  }
}

TEST(RunStopTest, AFailureFromAnotherThreadStopsTheRun) {
  RunControl control(1234);
  EXPECT_EQ(control.memoryCeiling(), 1234u);
  std::thread other([&] { control.Fail(Status(StatusCode::kOutOfMemory, "there\n")); });
  // The join orders Fail before the check below; without it CheckPoint could run first and not
  // throw.
  other.join();
  EXPECT_THROW(control.CheckPoint(), RunStopped);
  EXPECT_EQ(control.Result(), Status(StatusCode::kOutOfMemory, "there\n"));
}

TEST(RunStopTest, PatternsAreEveryBoundThreadsAndABindingRestoresTheLastOne) {
  RunControl a;
  RunControl b;
  EXPECT_EQ(BoundRun(), nullptr);
  CountPatternFound();  // no run: counted nowhere
  {
    RunBinding toA(&a);
    CountPatternFound();
    {
      RunBinding toB(&b);
      EXPECT_EQ(BoundRun(), &b);
      CountPatternFound();
      {
        // Binding null hides b for this scope, so the count inside it reaches neither run.
        RunBinding none(nullptr);
        EXPECT_EQ(BoundRun(), nullptr);
        CountPatternFound();
      }
      EXPECT_EQ(BoundRun(), &b);
    }
    EXPECT_EQ(BoundRun(), &a);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&a] {
        // Each worker binds itself to a, as the binding made above belongs to the main thread.
        RunBinding binding(&a);
        for (int i = 0; i < 1000; ++i) CountPatternFound();
      });
    }
    // Joining here ends every worker's counting before the tally is read, and while a still
    // exists.
    for (std::thread& t : threads) t.join();
    CountPatternFound();
  }
  EXPECT_EQ(BoundRun(), nullptr);
  // 1 from the main thread before b was bound, 8 * 1000 from the workers, and 1 after the joins:
  // 8002.
  EXPECT_EQ(a.PatternsFoundSoFar(), 8002);
  EXPECT_EQ(b.PatternsFoundSoFar(), 1);
}

}  // namespace
