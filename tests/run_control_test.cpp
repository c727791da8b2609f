// End-to-end tests of the run driver: the command line, start-up lines, the
// run summary, "error.tmp", dataset format faults and refused arguments. Each
// test runs the built binary in a fresh scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

using testutil::Encode;
using testutil::NormaliseTimes;
using testutil::RunResult;
using testutil::ToBytes;
using testutil::WriteDataset;
using testutil::WriteFile;

// The usage test compares this text for equality with both standard output and "error.tmp", so an
// extra line in either one fails the test.
const char kUsage[] =
    "Usage: Ostrel <filename> <support> <itemcount> <type> <translateFile> <structureFile>\n";
const char kBanner[] = "Ostrel: A sequential pattern mining algorithm (pseudo projection).\n";
const char kRule[] = "-----------------------\n";
// Two lines, 42 characters in all. A run that opened "error.tmp" without truncating it would leave
// part of this behind a shorter message, and the exact comparisons of the tests would fail.
const char kJunk[] = "left over from an earlier run\nsecond line\n";
// Standard error of a run whose side files do not exist.
const char kNoSideFiles[] =
    "Warning: translate file 'none.trans' does not exist; it is read as an empty file.\n"
    "Warning: structure file 'none.struct' does not exist; it is read as an empty file.\n";

// The start-up lines a run prints before anything else.
std::string StartUp(const std::string& sizeMb, const std::string& filename, const std::string& items,
                    const std::string& supportPercent) {
  // Size, item count and percentage arrive as finished text, so each test states the formatting it
  // expects, such as "5.000" for a support of 0.05, and does not repeat the program's arithmetic.
  return std::string(kBanner) + "Data set (" + sizeMb + " MB): " + filename + "\n# of items: " +
         items + "\nSupport threshold: " + supportPercent + "%\n" + kRule;
}

// True for exactly one line break, standing at the very end. The empty string is false, and the
// emptiness check must come first because back() on an empty string is undefined.
bool IsOneLine(const std::string& s) {
  return !s.empty() && s.back() == '\n' && std::count(s.begin(), s.end(), '\n') == 1;
}

// Gives each test a scratch directory of its own, a path builder for it and two ways to start the
// binary there. Tests that loop over several cases share one directory, so they write the junk
// back into "error.tmp" before a run where its truncation matters.
class RunControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory must be set before Path() is used, because Path() builds on dir_.
    dir_ = testutil::ScratchDir();
    // Every run must truncate "error.tmp", so each test starts with junk in it.
    WriteFile(Path("error.tmp"), kJunk);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not report a failed removal by throwing, so cleaning up
    // cannot turn a passed test into a failed one.
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Six arguments; the side files do not exist, which a run accepts.
  RunResult Run(const std::string& filename, const std::string& support,
                const std::string& itemcount) {
    // The type "t" is why the tests look for a report named FrequentPatterns_t.txt. The two absent
    // side files give the warnings in kNoSideFiles on standard error once a run gets far enough to
    // read them.
    return testutil::RunOstrel(dir_, {filename, support, itemcount, "t", "none.trans", "none.struct"});
  }
  // Passes the arguments on unchanged, whatever their number, which the usage tests need.
  RunResult Run(const std::vector<std::string>& args) { return testutil::RunOstrel(dir_, args); }

  std::string dir_;
};

// ---- usage path ----

TEST_F(RunControlTest, WrongArgumentCountPrintsUsageOnStdoutAndErrorTmp) {
  // No argument at all, then one fewer and one more than the six that a run takes.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"data.bin", "0.5", "3", "t", "a.trans"},                            // five
      {"data.bin", "0.5", "3", "t", "a.trans", "a.struct", "extra"},       // seven
  };
  // The dataset is valid and present, so the argument count is the only reason left for a run to
  // stop.
  WriteDataset(Path("data.bin"), Encode({"(1)", "(1)"}));
  for (const auto& args : cases) {
    SCOPED_TRACE("argument count " + std::to_string(args.size()));
    // The previous case left the usage line in "error.tmp". Without fresh junk, a run that wrote
    // nothing there would still pass.
    WriteFile(Path("error.tmp"), kJunk);
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.errorTmp, kUsage);
    EXPECT_EQ(r.err, "");  // the usage line goes to standard output only
    EXPECT_FALSE(testutil::FileExists(Path("FrequentPatterns_t.txt")));
  }
}

// ---- error file that cannot be created ----

TEST_F(RunControlTest, ErrorTmpThatCannotBeCreatedIsReportedOnStdout) {
  WriteDataset(Path("data.bin"), Encode({"(1)", "(1)"}));
  // SetUp() left a regular file of this name, and mkdir fails while it exists.
  std::filesystem::remove(Path("error.tmp"));
  // A directory cannot be opened for writing even by root, whereas a file without write permission
  // could be.
  ASSERT_EQ(::mkdir(Path("error.tmp").c_str(), 0755), 0);
  const std::vector<std::vector<std::string>> cases = {
      {"data.bin", "0.5", "3", "t", "a.trans", "a.struct"},  // a run
      {"data.bin", "0.5", "3", "t", "a.trans"},              // the usage path
  };
  for (const auto& args : cases) {
    SCOPED_TRACE("argument count " + std::to_string(args.size()));
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 255);
    // Equality also shows the order of steps: with five arguments the usage line is not printed,
    // so the error file is opened before the usage text goes out.
    EXPECT_EQ(r.out, "Fail to open file error.tmp with mode w\n");
  }
}

// ---- start-up lines and run summary ----

TEST_F(RunControlTest, StartUpLinesShowSizeNameItemsAndSupport) {
  // 131072 copies of (1 2)(3), six ints each: exactly 3 MiB.
  const std::vector<int> one = Encode({"(1 2)(3)"});
  // Encode gives 1 2 -1 3 -1 -2 for one copy, which is 24 bytes, and 131072 x 24 = 3145728. The
  // loop stops exactly there because the target is a multiple of 24.
  std::vector<int> ints;
  while (ints.size() * 4 < 3145728u) ints.insert(ints.end(), one.begin(), one.end());
  ASSERT_EQ(ints.size() * 4, 3145728u);
  std::filesystem::create_directory(Path("data"));
  WriteDataset(Path("data/big.bin"), ints);

  // The item count of 99 is well above the largest item, 3, which shows that the start-up line
  // prints the argument and not a figure taken from the data. All sequences are equal, so each of
  // the 7 subsequences of (1 2)(3) is frequent: 3 of one item, 3 of two and 1 of three.
  RunResult r = Run("data/big.bin", "0.05", "99");
  EXPECT_EQ(r.status, 0);
  const std::string startUp = StartUp("3.000", "data/big.bin", "99", "5.000");
  EXPECT_EQ(r.out.substr(0, startUp.size()), startUp);
  // Peak accounting: 3 first-level records and 2 x 131072 slots, then the two
  // children of (1) with 131072 slots each before (1) is released.
  EXPECT_EQ(NormaliseTimes(r.out),
            startUp +
                "X seconds (Total running time)\n"
                "Large 1 : 3\n"
                "Large 2 : 3\n"
                "Large 3 : 1\n"
                "Total of 7 large items.\n"
                "# of projected datasets: 3\n"
                "Maximum memory usage: 4.000MB\n"
                "Pas d'opposé pour  : 1\n"
                "Pas d'opposé pour  : 2\n"
                "Pas d'opposé pour  : 3\n"
                "X seconds (Total running time after sort, and output.)\n");
  EXPECT_EQ(r.errorTmp, "");
  std::filesystem::remove(Path("data/big.bin"));
}

TEST_F(RunControlTest, CompleteRunPrintsSummaryAndEmptiesErrorTmp) {
  // At support 0.5 a pattern needs 2 of the 4 sequences. Items 1, 2 and 3 occur in 3, 4 and 4 of
  // them. Of the pairs, (1 2), (2 3), (1)(3) and (2)(3) reach 2, while (1 3) and (1)(2) occur
  // once. Each three-item pattern occurs once at most, so the summary has no "Large 3" line.
  WriteDataset(Path("data.bin"), Encode({"(1 2)(3)", "(1 2 3)", "(1)(2 3)", "(2)(3)"}));
  RunResult r = Run("data.bin", "0.5", "3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(NormaliseTimes(r.out),
            StartUp("0.000", "data.bin", "3", "50.000") +
                "X seconds (Total running time)\n"
                "Large 1 : 3\n"
                "Large 2 : 4\n"
                "Total of 7 large items.\n"
                "# of projected datasets: 3\n"
                "Maximum memory usage: 0.000MB\n"
                "Pas d'opposé pour  : 1\n"
                "Pas d'opposé pour  : 2\n"
                "Pas d'opposé pour  : 3\n"
                "X seconds (Total running time after sort, and output.)\n");
  EXPECT_EQ(r.errorTmp, "");  // truncated at start, nothing written
  // Missing side files are only warned about on standard error. They stay out of "error.tmp", and
  // the status is still 0.
  EXPECT_EQ(r.err, kNoSideFiles);
  EXPECT_TRUE(testutil::FileExists(Path("FrequentPatterns_t.txt")));
}

TEST_F(RunControlTest, RunWithoutFrequentItemPrintsEmptySummary) {
  // Support 1.0 over sequences that share no item; also support above 1.
  struct Case {
    const char* support;
    const char* percent;
    std::string err;  // standard error
  };
  // The warning quotes the argument as it was typed, so the expected text is built from the same
  // string that is passed to the run.
  auto above = [](const char* arg) {
    return std::string("Warning: support threshold '") + arg +
           "' is a fraction of the sequences and above 1: no pattern can reach it.\n";
  };
  // 1.000001 is 100.0001 percent and prints as 100.000, the same as 1.0, yet it draws the warning.
  // The warning therefore follows the value itself and not the rounded percentage.
  const Case cases[] = {
      {"1.0", "100.000", ""},
      {"1.5", "150.000", above("1.5")},
      {"1.000001", "100.000", above("1.000001")},
      // Within the snap of the count of every sequence: reachable, no warning.
      {"1.0000000000001", "100.000", ""},
  };
  // Each item occurs in one of the three sequences, so even a support of exactly 1.0, which needs
  // all three, finds nothing.
  WriteDataset(Path("data.bin"), Encode({"(1)", "(2)", "(3 4)"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.support);
    WriteFile(Path("error.tmp"), kJunk);
    RunResult r = Run("data.bin", c.support, "4");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(NormaliseTimes(r.out),
              StartUp("0.000", "data.bin", "4", c.percent) +
                  "X seconds (Total running time)\n"
                  "Total of 0 large items.\n"
                  "# of projected datasets: 0\n"
                  "Maximum memory usage: 0.000MB\n"
                  "X seconds (Total running time after sort, and output.)\n");
    EXPECT_EQ(r.errorTmp, "");
    // Order matters in this comparison: the support warning comes before the warnings about the
    // side files.
    EXPECT_EQ(r.err, c.err + kNoSideFiles);
  }
}

// ---- datasets that cannot be opened or mapped ----

TEST_F(RunControlTest, DatasetThatCannotBeOpenedOrMappedEndsWithStatus1) {
  struct Case {
    const char* name;
    bool create;  // create it as an empty file
    const char* message;
  };
  // The two cases fail at different steps. The missing file fails when it is opened. The empty one
  // opens, but mmap refuses a length of zero with EINVAL, which gives the text "Invalid argument".
  const Case cases[] = {
      {"missing.bin", false, "Failed to open memory file 'missing.bin'.\nNo such file or directory\n"},
      {"empty.bin", true, "Failed to create view of memory map-file.\nInvalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("error.tmp"), kJunk);
    if (c.create) WriteFile(Path(c.name), "");
    RunResult r = Run(c.name, "0.5", "3");
    EXPECT_EQ(r.status, 1);
    // The banner is absent, so the dataset is opened and mapped before the start-up lines are
    // printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errorTmp, c.message);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
  }
}

// ---- dataset format faults ----

struct FaultCase {
  // Also serves as the name of the generated test, so it must be unique and hold only letters,
  // digits and underscores.
  const char* label;
  std::vector<int> ints;
  // Bytes that do not fill an int, used to make the file size something other than a multiple of
  // 4.
  std::string extraBytes;  // appended after the ints
  const char* itemcount;
  std::string what;        // "<what is wrong> at int <index>"
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase. Without it a failing case would be shown as a dump of the object's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

// RunControlTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class DatasetFaultTest : public RunControlTest,
                         public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DatasetFaultTest, FaultIsReportedBeforeStartUp) {
  const FaultCase& c = GetParam();
  WriteFile(Path("bad.bin"), ToBytes(c.ints) + c.extraBytes);
  RunResult r = Run("bad.bin", "0.5", c.itemcount);
  const std::string expected = "Invalid data set 'bad.bin': " + c.what + ".\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.errorTmp, expected);
  EXPECT_TRUE(IsOneLine(r.errorTmp));
  EXPECT_NE(r.err.find(expected), std::string::npos) << "stderr: " << r.err;
  EXPECT_FALSE(testutil::FileExists(Path("FrequentPatterns_t.txt")));
}

// The length is given because the literal holds a zero byte. The constructor without it would stop
// there and yield one byte instead of two.
const std::string kTwoBytes("\x01\x00", 2);

// Indexes count ints from 0. A size fault is placed just after the last whole int: 3 ints and 2
// bytes make 14 bytes, reported at int 3. A missing sequence end is placed at the last int, so 5
// ints give int 4. The smallest index wins: in ItemBeforeSize the item at int 2 is reported and
// not the size fault, which would be at int 5.
INSTANTIATE_TEST_SUITE_P(
    Faults, DatasetFaultTest,
    ::testing::Values(
        FaultCase{"SizeNotWhole", {1, -1, -2}, kTwoBytes, "3",
                  "size of 14 bytes is not a multiple of 4 at int 3"},
        FaultCase{"SizeOneByteOver", {1, -1, -2, 2, -1, -2}, "\x07", "3",
                  "size of 25 bytes is not a multiple of 4 at int 6"},
        FaultCase{"SizeBelowOneInt", {}, kTwoBytes, "3",
                  "size of 2 bytes is not a multiple of 4 at int 0"},
        FaultCase{"ItemAboveCount", {1, -1, -2, 2, 5, -1, -2}, "", "4",
                  "item 5 is greater than the item count 4 at int 4"},
        FaultCase{"ItemAboveZeroCount", {1, -1, -2}, "", "0",
                  "item 1 is greater than the item count 0 at int 0"},
        FaultCase{"ItemIntMax", {3, -1, -2, INT_MAX, -1, -2}, "", "7",
                  "item 2147483647 is greater than the item count 7 at int 3"},
        FaultCase{"NegativeValue", {1, -1, -2, 2, -3, -1, -2}, "", "3",
                  "invalid value -3 at int 4"},
        FaultCase{"IntMin", {INT_MIN, -1, -2}, "", "3", "invalid value -2147483648 at int 0"},
        FaultCase{"SequenceEndAfterItem", {1, -1, -2, 2, -2}, "", "3",
                  "sequence end not preceded by an itemset end at int 4"},
        FaultCase{"SequenceEndFirst", {-2, 1, -1, -2}, "", "3",
                  "sequence end not preceded by an itemset end at int 0"},
        FaultCase{"SequenceEndTwice", {1, -1, -2, -2}, "", "3",
                  "sequence end not preceded by an itemset end at int 3"},
        FaultCase{"EndsWithItemsetEnd", {1, -1, -2, 2, -1}, "", "3",
                  "data does not end with a sequence end at int 4"},
        FaultCase{"EndsWithItem", {1, -1, -2, 2}, "", "3",
                  "data does not end with a sequence end at int 3"},
        FaultCase{"OnlyItemsetEnd", {-1}, "", "3",
                  "data does not end with a sequence end at int 0"},
        // Several faults: the first by index wins.
        FaultCase{"ItemBeforeSequenceEnd", {1, -1, -2, 9, -2, -7, -1, -2}, "", "3",
                  "item 9 is greater than the item count 3 at int 3"},
        FaultCase{"SequenceEndBeforeItem", {-2, 9, -1, -2}, "", "3",
                  "sequence end not preceded by an itemset end at int 0"},
        FaultCase{"ValueBeforeMissingEnd", {1, -5, -1, 2}, "", "3", "invalid value -5 at int 1"},
        FaultCase{"ItemBeforeSize", {1, -1, 8, -1, -2}, kTwoBytes, "3",
                  "item 8 is greater than the item count 3 at int 2"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

// ---- valid edge cases of the format ----

TEST_F(RunControlTest, ValidEdgeCasesOfTheFormatRun) {
  struct Case {
    const char* label;
    std::vector<int> ints;
    const char* support;
    const char* itemcount;
    const char* total;  // the "Total of N large items." line
  };
  // These sit just inside the rules that the fault cases break. An itemset may be empty as long as
  // its -1 is there, and an item may equal the item count, 0 included. In the last case (0) is in
  // both sequences but (0)(0) only in the second, so support 1.0 leaves one pattern.
  const Case cases[] = {
      {"empty sequence", {-1, -2, 1, -1, -2}, "0.5", "3", "Total of 1 large items.\n"},
      {"empty itemsets", {-1, -1, 3, -1, -2}, "1.0", "3", "Total of 1 large items.\n"},
      {"item equal to count", Encode({"(7)", "(7)"}), "1.0", "7", "Total of 1 large items.\n"},
      {"item 0, count 0", Encode({"(0)", "(0)(0)"}), "1.0", "0", "Total of 1 large items.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path("error.tmp"), kJunk);
    WriteDataset(Path("ok.bin"), c.ints);
    RunResult r = Run("ok.bin", c.support, c.itemcount);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errorTmp, "");
    EXPECT_EQ(r.err, kNoSideFiles);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the banner.
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.total), std::string::npos) << r.out;
    EXPECT_NE(NormaliseTimes(r.out).find("X seconds (Total running time after sort, and output.)\n"),
              std::string::npos)
        << r.out;
  }
}

// ---- refused arguments ----

TEST_F(RunControlTest, RefusedArgumentsEndWithStatus255) {
  struct Case {
    const char* support;
    const char* itemcount;
    // Compared with standard error as well, so a refused argument must leave no side-file warning
    // there either.
    std::string line;  // the whole of "error.tmp"
  };
  auto support = [](const char* arg) {
    return std::string("Invalid support threshold '") + arg + "': must be a number greater than 0.\n";
  };
  // The upper bound is one below INT_MAX, so 2147483647 is refused although it fits an int.
  auto items = [](const char* arg) {
    return std::string("Invalid item count '") + arg + "': must be between 0 and 2147483646.\n";
  };
  // Many of these are forms that strtod or strtol would take in whole or in part: hexadecimal,
  // "inf", "nan", leading blanks, or digits followed by other text. They must all be refused. "-0"
  // is refused for its sign even though its value is in range, and 1e309 because it exceeds the
  // largest double.
  const Case cases[] = {
      {"0", "3", support("0")},
      {"0.0e5", "3", support("0.0e5")},
      {"-0.5", "3", support("-0.5")},
      {"1e-400", "3", support("1e-400")},  // underflows to 0
      {"abc", "3", support("abc")},
      {"nan", "3", support("nan")},
      {"inf", "3", support("inf")},
      {"infinity", "3", support("infinity")},
      {"1e309", "3", support("1e309")},
      {"0x10", "3", support("0x10")},
      {"0x0.8p0", "3", support("0x0.8p0")},
      {"0.5abc", "3", support("0.5abc")},
      {" 0.5", "3", support(" 0.5")},
      {"0.5 ", "3", support("0.5 ")},
      {"", "3", support("")},
      {".", "3", support(".")},
      {"+", "3", support("+")},
      {"++0.5", "3", support("++0.5")},
      {"e5", "3", support("e5")},
      {"5e", "3", support("5e")},
      {"5e+", "3", support("5e+")},
      {"0.5", "-1", items("-1")},
      {"0.5", "-0", items("-0")},
      {"0.5", "2147483647", items("2147483647")},
      {"0.5", "99999999999", items("99999999999")},
      {"0.5", "99999999999999999999999", items("99999999999999999999999")},
      {"0.5", "abc", items("abc")},
      {"0.5", "", items("")},
      {"0.5", "12abc", items("12abc")},
      {"0.5", "5x", items("5x")},
      {"0.5", " +7", items(" +7")},
      {"0.5", "7 ", items("7 ")},
      {"0.5", "0x9", items("0x9")},
      {"0.5", "9.9", items("9.9")},
      {"0.5", "1e3", items("1e3")},
      {"0.5", "+", items("+")},
      // Item count is checked first.
      {"0", "-1", items("-1")},
  };
  WriteDataset(Path("data.bin"), Encode({"(1)", "(1)"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("support '") + c.support + "', item count '" + c.itemcount + "'");
    WriteFile(Path("error.tmp"), kJunk);
    RunResult r = Run("data.bin", c.support, c.itemcount);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errorTmp, c.line);
    EXPECT_EQ(r.err, c.line);
    EXPECT_FALSE(testutil::FileExists(Path("FrequentPatterns_t.txt")));
  }
}

TEST_F(RunControlTest, NumbersInEveryDecimalFormAreAccepted) {
  struct Case {
    const char* support;
    const char* itemcount;
    const char* items;    // as "# of items" shows it
    const char* percent;  // as "Support threshold" shows it
  };
  // A leading plus and leading zeros are accepted but not echoed: "+7" and "007" both show as 7.
  // "5." shows that a support above 1 is accepted, as 500 percent, and ends with status 0.
  const Case cases[] = {
      {"0.5", "+7", "7", "50.000"},
      {"5e-1", "007", "7", "50.000"},
      {".5", "2147483646", "2147483646", "50.000"},
      {"+0.5", "0", "0", "50.000"},
      {"5.", "3", "3", "500.000"},
      {"1E-1", "3", "3", "10.000"},
      {"0.05e+1", "3", "3", "50.000"},
      {"+.25", "3", "3", "25.000"},
  };
  // Item 0 is the only item that is valid for every case, because one of them has an item count of
  // 0.
  WriteDataset(Path("data.bin"), Encode({"(0)", "(0)"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("support '") + c.support + "', item count '" + c.itemcount + "'");
    WriteFile(Path("error.tmp"), kJunk);
    RunResult r = Run("data.bin", c.support, c.itemcount);
    EXPECT_EQ(r.status, 0) << r.errorTmp;
    EXPECT_EQ(r.errorTmp, "");
    const std::string startUp = StartUp("0.000", "data.bin", c.items, c.percent);
    // Only the start is compared. What follows depends on the support, since at 500 percent no
    // pattern is found.
    EXPECT_EQ(r.out.substr(0, startUp.size()), startUp);
  }
}

}  // namespace
