#include <pthread.h>

#include <csignal>

#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "app/Ostrel.h"

int main(int argc, char** argv) {
  SetUpAllocator();
  GuardStandardStreams();
  // Past a file-size limit a write fails (EFBIG) and ends the run with its
  // message, leaving the old report.
  std::signal(SIGXFSZ, SIG_IGN);
  // The run takes a thread of its own, with an ordinary stack: its blocks
  // then come from a heap of their own where the policy allows more than one,
  // which gives freed memory back more readily than the main heap does (FIFA
  // at 0.1 peaks 4 % lower so).
  struct Run {
    int argc;
    char** argv;
    int status;
  } run{argc, argv, 0};
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    r->status = OstrelMain(r->argc, r->argv);
    return nullptr;
  };
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, &run) != 0) return OstrelMain(argc, argv);
  pthread_join(thread, nullptr);
  return run.status;
}
