// The thread team's and the beside task's rules: their threads work for a
// run; what a task throws on any of them is caught there and thrown again on
// the waiting thread once every thread is done; the team serves the next
// step after that. RunThreads keeps a team per size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/Allocation.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "TestUtil.h"

namespace {

using testutil::TestRun;

struct Step {
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  std::atomic<int> throwers{0};  // how many throw
  bool stops = true;             // they fail the run, or throw something else
  std::mutex mu;
  std::set<RunControl*> runs;  // each thread's BoundRun()
};

void StepBody(void* arg, int threads) {
  auto& s = *static_cast<Step*>(arg);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.runs.insert(BoundRun());
  }
  const int me = s.entered.fetch_add(1);
  // Every thread in the step at once, so that a thrower is not alone.
  while (s.entered.load() < threads) std::this_thread::yield();
  if (me < s.throwers.load()) {
    if (s.stops) FailAllocation(12345);
    throw std::runtime_error("not a stop");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.finished.fetch_add(1);
}

TEST(ThreadTeamTest, AThrowOnAnyThreadComesBackOnTheCallerOnceAllAreDone) {
  for (int throwers : {1, 2, 4}) {
    SCOPED_TRACE(throwers);
    TestRun run;
    ThreadTeam team(4);
    ASSERT_EQ(team.size(), 4);
    Step step;
    step.throwers = throwers;
    EXPECT_THROW(team.Run(StepBody, &step), RunStopped);
    // Run came back only once the threads that did not throw were done.
    EXPECT_EQ(step.finished.load(), 4 - throwers);
    EXPECT_EQ(run.control.Result(), Status(StatusCode::kOutOfMemory, "Fail to allocate memory with size 12345\n"));

    // The team serves the next step.
    Step next;
    EXPECT_NO_THROW(team.Run(StepBody, &next));
    EXPECT_EQ(next.finished.load(), 4);
  }
  // Whatever is thrown comes back as it was.
  TestRun run;
  ThreadTeam team(3);
  Step step;
  step.throwers = 1;
  step.stops = false;
  EXPECT_THROW(team.Run(StepBody, &step), std::runtime_error);
  EXPECT_EQ(step.finished.load(), 2);
  EXPECT_FALSE(run.control.Stopping());
}

TEST(ThreadTeamTest, MembersWorkForTheTeamsRunOrTheCallers) {
  TestRun first;
  ThreadTeam ofFirst(3);  // made on a thread bound to `first`
  ThreadTeam ofCaller(3, nullptr);
  Step a;
  ofFirst.Run(StepBody, &a);
  EXPECT_EQ(a.runs, std::set<RunControl*>{&first.control});
  {
    TestRun second;
    Step b;
    ofFirst.Run(StepBody, &b);  // its members still work for `first`
    EXPECT_EQ(b.runs, (std::set<RunControl*>{&first.control, &second.control}));
    Step c;
    ofCaller.Run(StepBody, &c);
    EXPECT_EQ(c.runs, std::set<RunControl*>{&second.control});
  }
  Step d;
  ofCaller.Run(StepBody, &d);
  EXPECT_EQ(d.runs, std::set<RunControl*>{&first.control});
}

TEST(ThreadTeamTest, ShareOutStopsWithTheRun) {
  TestRun run;
  ThreadTeam team(4);
  std::atomic<int> done{0};
  auto body = [&](std::size_t i) {
    run.control.CheckPoint();
    if (i == 10) run.control.Cancel();
    done.fetch_add(1);
  };
  EXPECT_THROW(ShareOut(&team, 100000, body), RunStopped);
  EXPECT_LT(done.load(), 100000);
  EXPECT_EQ(run.control.Result().code(), StatusCode::kCancelled);
}

TEST(BesideTaskTest, RunsForTheStartersRunAndFinishThrowsWhatItThrew) {
  TestRun run;
  struct Seen {
    RunControl* run = nullptr;
  } seen;
  BesideTask task;
  task.Start(
      [](void* arg) {
        static_cast<Seen*>(arg)->run = BoundRun();
        FailAllocation(77);
      },
      &seen);
  EXPECT_THROW(task.Finish(), RunStopped);
  EXPECT_EQ(seen.run, &run.control);
  EXPECT_EQ(run.control.Result(), Status(StatusCode::kOutOfMemory, "Fail to allocate memory with size 77\n"));
  // Once thrown, it is gone: a second task finishes cleanly.
  task.Start([](void*) {}, nullptr);
  EXPECT_NO_THROW(task.Finish());
}

TEST(RunThreadsTest, KeepsATeamWhileItsSizeIsAskedFor) {
  TestRun run;
  RunThreads threads;
  ThreadTeam& alone = threads.Team(1);
  EXPECT_EQ(alone.size(), 1);
  EXPECT_EQ(&threads.Team(0), &alone);
  ThreadTeam& three = threads.Team(3);
  EXPECT_EQ(three.size(), 3);
  EXPECT_EQ(&threads.Team(3), &three);
  EXPECT_EQ(threads.Team(2).size(), 2);
  Step s;
  threads.Team(2).Run(StepBody, &s);
  EXPECT_EQ(s.runs, std::set<RunControl*>{&run.control});
}

}  // namespace
