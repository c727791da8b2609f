// The allocation's rules: a failure on a thread that works for a run fails
// that run with its message and unwinds (RunStopped), and the process goes
// on; a stopping run's allocations unwind at their next check; the nothrow
// forms return null; on a thread that works for no run, a failure still
// ends the process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/Allocation.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "TestUtil.h"

// A request no allocator grants must come back as a failure here, not end
// the test under a sanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using testutil::Str;
using testutil::TestRun;

// Never granted (more than half the address space), and not known to the
// compiler.
volatile std::size_t gHuge = SIZE_MAX / 2;

std::string FailureOf(std::size_t bytes) { return Str("Fail to allocate memory with size ", bytes, "\n"); }

TEST(AllocationTest, FailureFailsTheBoundRunWithItsMessageAndTheProcessGoesOn) {
  struct Case {
    const char* what;
    void (*allocate)();
  };
  const Case cases[] = {
      {"memalloc", [] { std::free(memalloc(gHuge)); }},
      {"operator new", [] { ::operator delete(::operator new(gHuge)); }},
      {"operator new[]", [] { ::operator delete[](::operator new[](gHuge)); }},
      {"aligned operator new",
       [] { ::operator delete(::operator new(gHuge, std::align_val_t{64}), std::align_val_t{64}); }},
      {"a check by hand", [] { FailAllocation(gHuge); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run;
    EXPECT_THROW(c.allocate(), RunStopped);
    EXPECT_TRUE(run.control.Stopping());
    EXPECT_EQ(run.control.Result(), Status(StatusCode::kOutOfMemory, FailureOf(gHuge)));
  }
  // The next run, and the process, allocate as before.
  TestRun next;
  std::vector<int> ints(1000, 7);
  void* block = memalloc(64);
  ASSERT_NE(block, nullptr);
  std::free(block);
  EXPECT_TRUE(next.control.Result().ok());
}

TEST(AllocationTest, TheFirstFailureIsTheRunsResult) {
  TestRun run;
  EXPECT_THROW(memalloc(gHuge), RunStopped);
  EXPECT_THROW(memalloc(gHuge - 8), RunStopped);
  EXPECT_THROW(FailAllocation(12), RunStopped);
  EXPECT_EQ(run.control.Result(), Status(StatusCode::kOutOfMemory, FailureOf(gHuge)));
}

TEST(AllocationTest, NothrowFormsReturnNullAndLeaveTheRunGoing) {
  TestRun run;
  EXPECT_EQ(::operator new(gHuge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](gHuge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(gHuge, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_FALSE(run.control.Stopping());
  EXPECT_EQ(memalloc(0), nullptr);
  EXPECT_FALSE(run.control.Stopping());
}

// A run that stops (cancelled here) unwinds from its thread's allocations
// at the next check, before the block is taken; until then they go on.
TEST(AllocationTest, AStoppingRunsAllocationsUnwindAtTheNextCheck) {
  for (bool throughMemalloc : {true, false}) {
    SCOPED_TRACE(throughMemalloc ? "memalloc" : "operator new");
    TestRun run;
    run.control.Cancel();
    std::vector<void*> blocks;
    std::size_t taken = 0;
    const std::size_t kBlock = 64 * 1024;
    try {
      for (; taken < 4 * kMemoryCheckBytes; taken += kBlock) {
        blocks.push_back(throughMemalloc ? memalloc(kBlock) : ::operator new(kBlock));
      }
      ADD_FAILURE() << "no allocation unwound";
    } catch (const RunStopped&) {
    }
    EXPECT_LE(taken, kMemoryCheckBytes);
    for (void* b : blocks) std::free(b);
    EXPECT_EQ(run.control.Result().code(), StatusCode::kCancelled);
  }
}

// Real exhaustion: under an address-space limit, the team's threads
// allocate until one fails; the run fails with the message, every thread
// unwinds and frees what it took, and the process allocates again.
void ExhaustOnATeam() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) _exit(3);
  const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{96} << 20);
  const rlimit limit{room, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
  Status result;
  {
    TestRun run;
    ThreadTeam team(4);
    try {
      team.Run(
          [](void*, int) {
            std::vector<std::unique_ptr<char[]>> held;
            held.reserve(4096);
            for (;;) {
              held.emplace_back(new char[1 << 20]);
              held.back()[0] = 1;
            }
          },
          nullptr);
    } catch (const RunStopped&) {
    }
    result = run.control.Result();
  }
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &none);
  std::vector<char> again(std::size_t{64} << 20, 1);
  std::fputs(result.message().c_str(), stderr);
  _exit(result.code() == StatusCode::kOutOfMemory && again[12345] == 1 ? 0 : 5);
}

TEST(AllocationDeathTest, UnderAnAddressSpaceLimitTheRunFailsAndTheProcessGoesOn) {
  if (testutil::kSanitized) GTEST_SKIP() << "address-space limits do not hold under the sanitizers";
  EXPECT_EXIT(ExhaustOnATeam(), ::testing::ExitedWithCode(0), "^Fail to allocate memory with size [0-9]+\n$");
}

// The library never ends the process: a caller's own allocation fails as
// operator new does.
TEST(Allocation, WithoutARunAFailureThrowsBadAlloc) {
  EXPECT_THROW(std::free(memalloc(gHuge)), std::bad_alloc);
  void* block = memalloc(64);
  EXPECT_NE(block, nullptr);
  std::free(block);
}

}  // namespace
