// The strict number rules shared by the command line, the environment
// variables and the side files: the whole text is the number.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/StrictNumbers.h"

namespace {

// Both bounds are held in 64 bits, the type ReadInteger takes for its range and its result.
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

TEST(StrictNumbers, IntegersInTheIntRange) {
  struct Case {
    // A std::string with an explicit length can carry a NUL inside the text; a plain literal would
    // end there and read as the accepted "1".
    std::string text;
    bool ok;
    std::int64_t value;
  };
  // The refused numbers include each bound's next neighbour and 4294967297, which is 2^32 + 1 and
  // would pass as 1 if it were cut to 32 bits.
  const Case cases[] = {
      {"0", true, 0},
      {"+7", true, 7},
      {"-7", true, -7},
      {"007", true, 7},
      {"2147483647", true, kIntMax},
      {"-2147483648", true, kIntMin},
      {"00000000000000000000000000042", true, 42},  // leading zeros do not count against the range
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967297", false, 0},
      {"99999999999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1\r", false, 0},
      {"0x1", false, 0},
      {"1e3", false, 0},
      {"1.0", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // No accepted row has the value -99, so a write made during a refusal would show.
    std::int64_t value = -99;
    EXPECT_EQ(ReadInteger(c.text, kIntMin, kIntMax, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -99);  // left alone when refused
  }
}

TEST(StrictNumbers, WholeNumbersTakeNoMinusSign) {
  std::int64_t value = 0;
  EXPECT_TRUE(ReadWholeNumber("+12", 0, 100, &value));
  EXPECT_EQ(value, 12);
  // Zero lies within 0 to 100, so it is the sign itself that is refused here.
  EXPECT_FALSE(ReadWholeNumber("-0", 0, 100, &value));
  EXPECT_FALSE(ReadWholeNumber("101", 0, 100, &value));
  // The largest magnitude read is below 2^62: larger ones are out of every range.
  EXPECT_TRUE(ReadWholeNumber("4611686018427387903", 0, std::numeric_limits<std::int64_t>::max(), &value));
  // The braces make the shifted 1 a 64-bit value; shifting a plain int by 62 would be undefined.
  EXPECT_EQ(value, (std::int64_t{1} << 62) - 1);
  // This is 2^62, still within the range passed in, so the refusal comes from the reader's own
  // limit on magnitude.
  EXPECT_FALSE(ReadWholeNumber("4611686018427387904", 0, std::numeric_limits<std::int64_t>::max(), &value));
  EXPECT_FALSE(ReadWholeNumber("9223372036854775808", 0, std::numeric_limits<std::int64_t>::max(), &value));
}

TEST(StrictNumbers, DecimalNumbers) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"0.5", true, 0.5},   {".5", true, 0.5},    {"5.", true, 5.0},        {"+0.5", true, 0.5},
      {"5e-1", true, 0.5},  {"5E-1", true, 0.5},  {"0.05e+1", true, 0.5},   {"0", true, 0.0},
      {"1e308", true, 1e308}, {"1e-400", true, 0.0},  // underflow reads as 0, refused by the caller
      {"", false, 0},       {".", false, 0},      {"+", false, 0},          {"-0.5", false, 0},
      {"e5", false, 0},     {"5e", false, 0},     {"5e+", false, 0},        {"1e309", false, 0},
      {"inf", false, 0},    {"nan", false, 0},    {"0x10", false, 0},       {"0x0.8p0", false, 0},
      {" 0.5", false, 0},   {"0.5 ", false, 0},   {"0.5abc", false, 0},     {"1,5", false, 0},
      {"1..5", false, 0},   {std::string("0.5\0", 4), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    double value = -99;
    EXPECT_EQ(ReadDecimal(c.text, &value), c.ok);
    // The comparison has no tolerance: "0.05e+1" must round to exactly the double 0.5, and a
    // refused text must leave -99 in place.
    EXPECT_EQ(value, c.ok ? c.value : -99);
  }
}

}  // namespace
