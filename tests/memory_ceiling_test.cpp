// The memory ceiling's rules: the environment's limit read as a value, and
// the check of a run against its own ceiling, which fails the run without
// throwing (its caller may hold a block just allocated).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "TestUtil.h"

namespace {

using testutil::TestRun;

TEST(MemoryCeilingTest, LimitsAreWholeBytesWithAnOptionalSuffix) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"512k", 512ull << 10},
      {"512K", 512ull << 10},
      {"64M", 64ull << 20},
      {"64m", 64ull << 20},
      {"1g", 1ull << 30},
      {"1G", 1ull << 30},
      {"+8", 8},
      {"1073741824G", 1ull << 60},
      {"1073741825G", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"1.5G", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1T", std::nullopt},
      {"1MB", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t bytes = 99;
    EXPECT_EQ(ParseMemoryLimit(c.text, &bytes), c.bytes.has_value());
    EXPECT_EQ(bytes, c.bytes.value_or(99));
  }
}

// Sets OSTREL_MEMORY_LIMIT (null: unsets it) for one scope.
class LimitVariable {
 public:
  explicit LimitVariable(const char* value) {
    if (value) {
      setenv("OSTREL_MEMORY_LIMIT", value, 1);
    } else {
      unsetenv("OSTREL_MEMORY_LIMIT");
    }
  }
  ~LimitVariable() { unsetenv("OSTREL_MEMORY_LIMIT"); }
};

TEST(MemoryCeilingTest, TheEnvironmentGivesTheCeilingOrItsRefusal) {
  {
    LimitVariable limit("64M");
    std::uint64_t bytes = 0;
    ASSERT_TRUE(MemoryCeilingFromEnvironment(&bytes).ok());
    EXPECT_EQ(bytes, 64ull << 20);
  }
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    LimitVariable limit(unset);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(MemoryCeilingFromEnvironment(&bytes).ok());
    // 80 % of what is available now, which moves a little between the reads.
    const double available = static_cast<double>(AvailableMemoryBytes());
    EXPECT_GT(bytes, 0u);
    EXPECT_NEAR(static_cast<double>(bytes), available * 0.8, available * 0.05);
  }
  LimitVariable limit("12x");
  std::uint64_t bytes = 5;
  EXPECT_EQ(MemoryCeilingFromEnvironment(&bytes),
            Status(StatusCode::kUsage,
                   "Invalid OSTREL_MEMORY_LIMIT '12x': must be a whole number of bytes, with an optional K, M or G "
                   "suffix (0 for no limit).\n"));
  EXPECT_EQ(bytes, 5u);
}

TEST(MemoryCeilingTest, ARunPastItsCeilingFailsWithoutAThrow) {
  ASSERT_GT(ResidentAnonymousBytes(), 0u);
  TestRun run(1);  // a byte: already past it
  for (int i = 0; i < 3; ++i) CountPatternFound();
  bool failed = false;
  EXPECT_NO_THROW(failed = CheckMemoryCeiling());
  EXPECT_TRUE(failed);
  const Status result = run.control.Result();
  EXPECT_EQ(result.code(), StatusCode::kMemoryLimit);
  const std::string head = "Memory limit of 0.0 MiB reached (";
  const std::string tail =
      " MiB held) after at least 3 patterns: raise the support, or set OSTREL_MEMORY_LIMIT (bytes, with a K, M or "
      "G suffix; 0 for no limit).\n";
  const std::string& text = result.message();
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string held = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_EQ(held.find_first_not_of("0123456789."), std::string::npos) << held;
  EXPECT_EQ(held.find('.'), held.size() - 2) << held;
  // A block noted after the fact does not throw; the next allocation's
  // check unwinds.
  EXPECT_NO_THROW(NoteAllocation(kMemoryCheckBytes));
  EXPECT_THROW(std::free(memalloc(kMemoryCheckBytes)), RunStopped);
  EXPECT_EQ(run.control.Result(), result);
}

TEST(MemoryCeilingTest, NoCeilingOrNoRunChecksNothing) {
  EXPECT_FALSE(CheckMemoryCeiling());  // no run bound
  {
    TestRun run(0);
    EXPECT_FALSE(CheckMemoryCeiling());
    EXPECT_FALSE(run.control.Stopping());
  }
  TestRun run(std::uint64_t{1} << 60);
  EXPECT_FALSE(CheckMemoryCeiling());
  std::vector<char> big(3 * kMemoryCheckBytes, 1);  // crosses a check
  EXPECT_FALSE(run.control.Stopping());
}

// Two runs of one process, each against its own ceiling.
TEST(MemoryCeilingTest, EachRunHasItsOwnCeiling) {
  TestRun roomy(std::uint64_t{1} << 60);
  {
    TestRun tight(1);
    EXPECT_TRUE(CheckMemoryCeiling());
    EXPECT_EQ(tight.control.Result().code(), StatusCode::kMemoryLimit);
  }
  EXPECT_FALSE(CheckMemoryCeiling());
  EXPECT_TRUE(roomy.control.Result().ok());
}

}  // namespace
