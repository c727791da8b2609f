// The drivers' end of a run that stops: a RunStopped that no frame catches,
// on any thread, ends the process with its run's status; any other escaped
// exception still aborts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "app/ProcessEnd.h"
#include "base/RunControl.h"
#include "TestUtil.h"

namespace {

void EndForTest(const Status& status) {
  std::fputs(status.message().c_str(), stderr);
  std::fflush(stderr);
  _exit(ExitStatusOf(status.code()));
}

// Throws past every frame of a thread bound to a run that failed with
// `status` (no failure: cancelled).
void EscapeOnAThread(const Status& status) {
  EndProcessOnEscapedStop(EndForTest);
  testutil::TestRun run;
  if (!status.ok()) run.control.Fail(status);
  run.control.Cancel();
  std::thread t([&run] {
    RunBinding binding(&run.control);
    run.control.CheckPoint();
  });
  t.join();
}

TEST(ProcessEndDeathTest, AStopThatEscapesEndsWithTheRunsStatus) {
  EXPECT_EXIT(EscapeOnAThread(Status(StatusCode::kMemoryLimit, "Memory limit of 1.0 MiB reached\n")),
              ::testing::ExitedWithCode(255), "^Memory limit of 1\\.0 MiB reached\n$");
  EXPECT_EXIT(EscapeOnAThread(Status(StatusCode::kBadInput, "bad\n")), ::testing::ExitedWithCode(1), "^bad\n$");
  EXPECT_EXIT(EscapeOnAThread(Status()), ::testing::ExitedWithCode(255), "^Cancelled\n$");
}

TEST(ProcessEndDeathTest, OtherEscapesStillAbort) {
  EXPECT_EXIT(
      {
        EndProcessOnEscapedStop(EndForTest);
        testutil::TestRun run;
        std::thread t([&run] {
          RunBinding binding(&run.control);
          throw std::runtime_error("not a stop");
        });
        t.join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
