// Unit tests of the run services: allocation, clocks, and the dataset view's
// end-of-data search and close-down.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "data/LinuxMemMap.h"
#include "project/ProjDB.h"
#include "TestUtil.h"

namespace {

// Resetting on both sides of a test keeps state left by earlier tests out of it, and its own state
// out of the tests that follow.
class RunServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(); }
  void TearDown() override { ResetRunState(); }
};

// A zero-byte request must yield null rather than a unique pointer. A non-empty block is released
// with std::free, so memalloc has to stay compatible with it.
TEST_F(RunServicesTest, MemallocOfZeroBytesGivesNoBlock) {
  EXPECT_EQ(memalloc(0), nullptr);
  void* block = memalloc(16);
  EXPECT_NE(block, nullptr);
  std::free(block);
}

// ---- timers ----

TEST(TimeDiffTest, SecondsPlusSignedMilliseconds) {
  struct Case {
    TimerSlot from;
    TimerSlot now;
    long double seconds;
  };
  // Each expected value is the difference in seconds plus the signed difference in milliseconds:
  // the last case is 100 s and 998 ms. The first two fail if the millisecond part is taken as
  // unsigned.
  const Case cases[] = {
      {{10, 900}, {11, 100}, 0.2L},   // 1 s and -800 ms
      {{10, 999}, {11, 0}, 0.001L},   // 1 s and -999 ms
      {{5, 250}, {7, 750}, 2.5L},
      {{5, 0}, {5, 0}, 0.0L},
      {{1700000000, 1}, {1700000100, 999}, 100.998L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.time) + "." + std::to_string(c.from.millitm) + " -> " +
                 std::to_string(c.now.time) + "." + std::to_string(c.now.millitm));
    EXPECT_NEAR(static_cast<double>(TimeDiff(c.from, c.now)), static_cast<double>(c.seconds),
                1e-9);
  }
}

TEST(StopwatchTest, ReadingDoesNotRestartAndStartDoes) {
  Stopwatch pTimer;
  const long double first = pTimer.Seconds();
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  const long double second = pTimer.Seconds();
  EXPECT_GE(first, 0.0L);
  // The pause is 20 ms, and the bound of 15 ms leaves room for clock granularity. If Seconds()
  // restarted the watch, the difference from the first reading would be lost.
  EXPECT_GE(second, first + 0.015L);  // reading a stopwatch does not restart it
  pTimer.Start();
  EXPECT_LT(pTimer.Seconds(), second);
}

TEST(SecondsSinceTest, NoStartOrAStartAheadReadsZero) {
  // An all-zero timeval stands for a start that was never taken, so it must not be read as the
  // time since the epoch.
  EXPECT_EQ(SecondsSince(timeval{}), 0.0);
  timeval ahead = WallNow();
  ahead.tv_sec += 100;
  EXPECT_EQ(SecondsSince(ahead), 0.0);
  timeval before = WallNow();
  before.tv_sec -= 2;
  EXPECT_NEAR(SecondsSince(before), 2.0, 0.5);
}

// ---- end of data of a view cut by the size limit ----

TEST(FindEndOfDataTest, JustPastTheLastSequenceEndInsideTheView) {
  const std::vector<int> ints = {1, -1, -2, 2, -1, -2, 3, -1};
  struct Case {
    std::size_t viewInts;
    std::ptrdiff_t end;  // offset from the start, -1 for none
  };
  // The sequence ends (-2) lie at indexes 2 and 5, and the end is one past the last of them in
  // view. A view of 5 ints covers indexes 0 to 4, so it ends at 3; a view of 2 holds no sequence
  // end and gives null.
  const Case cases[] = {{8, 6}, {7, 6}, {6, 6}, {5, 3}, {3, 3}, {2, -1}, {0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("view of " + std::to_string(c.viewInts) + " ints");
    const int* end = FindEndOfData(ints.data(), c.viewInts);
    if (c.end < 0) {
      EXPECT_EQ(end, nullptr);
    } else {
      EXPECT_EQ(end, ints.data() + c.end);
    }
  }
}

// The view of a real file with different size limits.
TEST_F(RunServicesTest, CreateMemMapHonoursTheViewLimit) {
  const std::string dir = testutil::ScratchDir();
  const std::string path = dir + "/data.bin";
  testutil::WriteDataset(path, {1, -1, -2, 2, -1, -2, 3, -1, -2});  // 36 bytes
  struct Case {
    unsigned int limit;
    unsigned int viewBytes;
    std::ptrdiff_t end;  // ints from the start to the end of data, -1 for none
    bool trimmed;
  };
  // Limits are in bytes and need not fall on an int boundary: 35 bytes hold 8 whole ints, whose
  // last -2 is at index 5, so the data ends at 6. A limit equal to the file size does not count as
  // trimming.
  const Case cases[] = {
      {0x60000000u, 36, 9, false}, {36, 36, 9, false}, {35, 35, 6, true},
      {24, 24, 6, true},           {20, 20, 3, true},  {8, 8, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    mem_map* map = nullptr;
    ASSERT_TRUE(CreateMemMap(path.c_str(), c.limit, &map).ok());
    ASSERT_NE(map, nullptr);
    // The file size is reported in full even when the view is cut.
    EXPECT_EQ(GetMemMapFileSize(map), 36);
    EXPECT_EQ(map->m_nViewSize, c.viewBytes);
    EXPECT_EQ(map->m_bTrimmed, c.trimmed);
    const int* start = GetStartOfMap(map);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start[0], 1);
    if (c.end < 0) {
      EXPECT_EQ(GetLastAddrOfMap(map), nullptr);
    } else {
      EXPECT_EQ(GetLastAddrOfMap(map), start + c.end);
    }
    CloseMemMap(&map);
    EXPECT_EQ(map, nullptr);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// ---- close-down ----

TEST_F(RunServicesTest, CloseDownOfNothingIsHarmless) {
  // Both forms of nothing are covered: no pointer variable at all, and a variable that holds null.
  CloseMemMap(nullptr);
  mem_map* none = nullptr;
  CloseMemMap(&none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(RunServicesTest, ClosingAnOpenViewReleasesItOnce) {
  const std::string dir = testutil::ScratchDir();
  const std::string path = dir + "/data.bin";
  testutil::WriteDataset(path, testutil::Encode({"(1 2)(3)", "(4)"}));
  long long size = 0;
  mem_map* view = nullptr;
  ASSERT_TRUE(InitProjDB(path.c_str(), 5, &view, &size).ok());
  // The two sequences encode as 1 2 -1 3 -1 -2 and 4 -1 -2: nine ints of 4 bytes.
  EXPECT_EQ(size, 36);
  ASSERT_NE(view, nullptr);
  CloseMemMap(&view);
  EXPECT_EQ(view, nullptr);
  // The first close nulled the caller's pointer, which is what makes this repeat a no-op instead
  // of a second release.
  CloseMemMap(&view);
  EXPECT_EQ(view, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
