// End-to-end tests of ostrel-convert: the real binary on real files, outputs
// compared exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

namespace fs = std::filesystem;
using testutil::DataDir;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::ToBytes;
using testutil::WriteFile;

// Runs the converter as a child process on small files written for the occasion and compares exit
// status, standard output, standard error and output files with exact expected values. A shared
// fixture gives a test its scratch directory, runs the program there and lists what is left
// behind. Table-driven suites derive from that fixture and take their cases as gtest parameters,
// while single tests cover warnings, sorting, links, devices and the bundled sample. The exit
// statuses checked are 0 for success, 1 for a failed conversion and 2 for wrong arguments.
const std::string kUsageStart = "usage: ostrel-convert to-binary";

// gtest constructs a new fixture object for every test, so dir_ is set up afresh and tests share
// no files through it. Arguments such as in.txt are relative names that the program resolves in
// dir_, while the test itself reaches the same files through Path().
class ConvertTest : public ::testing::Test {
 protected:
  // Puts the program's path in front of args, so callers list just what a user would type after
  // the program name.
  RunResult Convert(const std::vector<std::string>& args) {
    std::vector<std::string> full{testutil::ConverterBinary()};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::RunProgram(dir_, full);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) { WriteFile(Path(name), bytes); }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }

  // Names in the scratch directory, to show what a run left behind.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    // directory_iterator does not descend, so a subdirectory such as dir or real shows up as one
    // name and its contents are not listed.
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  // gtest destroys the fixture after the test body even when an ASSERT returned early, so the
  // directory is removed on failure too.
  ~ConvertTest() override { fs::remove_all(dir_); }

  std::string dir_ = testutil::ScratchDir();
};

// ---- round trips ----

struct RoundTripCase {
  // Also becomes the last part of the test's name, so it must be unique within its table and hold
  // only letters, digits and underscores.
  const char* name;
  std::string text;      // the input
  std::string expected;  // what to-text prints back
  // The largest item id in the input, not the number of items: "3 5 -1 7 -1 -2" followed by "1 -1
  // -2" gives 7, and a file without items gives 0.
  std::string itemCount;
};
// gtest finds this by argument-dependent lookup and uses it when it shows the parameter, so it
// must stay in the namespace of RoundTripCase. Without it gtest would dump the raw bytes of the
// struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds GetParam() to the plain fixture, so TEST_P bodies can use Convert, Write
// and Files as the TEST_F tests do.
class RoundTripTest : public ConvertTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, TextToBinaryToText) {
  const RoundTripCase& c = GetParam();
  Write("in.txt", c.text);
  RunResult r = Convert({"to-binary", "in.txt", "out.bin"});
  // ASSERT stops here because the second run would have no out.bin to read; the captured standard
  // error says why.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.itemCount + "\n");
  EXPECT_EQ(r.err, "");

  RunResult back = Convert({"to-text", "out.bin"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, c.expected);
  EXPECT_EQ(back.err, "");
  // The exact set also rules out leftover temporary files, not just missing outputs.
  EXPECT_EQ(Files(), (std::set<std::string>{"in.txt", "out.bin"}));
}

// Text and expected differ where the binary cannot carry something: comments, @ lines, blank
// lines, extra blanks, carriage returns and leading zeros (007 comes back as 7). Empty itemsets do
// survive, so "-1 -1 4 -1 -1 -2" returns unchanged. BlanksEverywhere also leaves out the final
// newline, and ExtremeIds covers both ends of the id range, 0 and 2147483646. The closing lambda
// turns the case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Files, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"Plain", "3 5 -1 7 -1 -2\n1 -1 -2\n", "3 5 -1 7 -1 -2\n1 -1 -2\n", "7"},
        RoundTripCase{"EmptyItemsets", "-1 -2\n-1 -1 4 -1 -1 -2\n2 -1 -1 -2\n",
                      "-1 -2\n-1 -1 4 -1 -1 -2\n2 -1 -1 -2\n", "4"},
        RoundTripCase{"NoItemsAtAll", "-1 -2\n", "-1 -2\n", "0"},
        RoundTripCase{"MetadataAndComments",
                      "@CONVERTED_FROM_TEXT\n@ITEM=1=pass_W_left\n# a comment\n1 2 -1 -2\n"
                      "  # indented comment\n@ITEM=2=shot_L_goal\n2 -1 -2\n#\n",
                      "1 2 -1 -2\n2 -1 -2\n", "2"},
        RoundTripCase{"WindowsLineEnds", "@ITEM=1=a\r\n1 2 -1 -2\r\n\r\n3 -1 4 -1 -2\r\n",
                      "1 2 -1 -2\n3 -1 4 -1 -2\n", "4"},
        RoundTripCase{"BlanksEverywhere",
                      "  1\t 2  -1 -2 \t \n\n \t\n3 -1 -2   \r\n\t4 -1 -2\t\r\n5 -1 -2",
                      "1 2 -1 -2\n3 -1 -2\n4 -1 -2\n5 -1 -2\n", "5"},
        RoundTripCase{"ExtremeIds", "0 -1 2147483646 -1 -2\n007 -1 -2\n",
                      "0 -1 2147483646 -1 -2\n7 -1 -2\n", "2147483646"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, BinaryIsByteExact) {
  // The comment line adds nothing to the output. The second sequence opens with an empty itemset
  // and then has item 0, so both a bare -1 and a zero must reach the file as ints.
  Write("in.txt", "# two sequences\n3 5 -1 7 -1 -2\n-1 0 -1 -2\n");
  RunResult r = Convert({"to-binary", "in.txt", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7\n");
  EXPECT_EQ(Read("out.bin"), ToBytes({3, 5, -1, 7, -1, -2, -1, 0, -1, -2}));
  // Little-endian, spelled out byte by byte for one int.
  EXPECT_EQ(Read("out.bin").substr(0, 8), std::string("\x03\0\0\0\x05\0\0\0", 8));
}

// Lines and sequences that cross the reader's 1 MiB buffer, and one line
// longer than the buffer.
TEST_F(ConvertTest, LongLinesAndLargeFilesRoundTrip) {
  std::string text;
  // Filled in step with text, one int per token, so it is the expected binary content.
  std::vector<int> ints;
  // These lines come to 1,420,740 bytes, more than the 1,048,576 of the buffer, so a refill falls
  // among them. Items run from 0 to 1001, with one item per itemset, so no itemset can be out of
  // order.
  for (int s = 0; s < 60000; ++s) {
    std::string line;
    for (int k = 0; k < 3; ++k) {
      line += std::to_string(s % 1000 + k) + " -1 ";
      ints.insert(ints.end(), {s % 1000 + k, -1});
    }
    line += "-2\n";
    ints.push_back(-2);
    text += line;
  }
  std::string longLine;
  // The digits of 0 to 299999 take 1,688,890 bytes and the " -1 " after each number 1,200,000
  // more. With the closing "-2" and newline the line is 2,888,893 bytes, over twice the buffer.
  for (int i = 0; i < 300000; ++i) {
    longLine += std::to_string(i) + " -1 ";
    ints.insert(ints.end(), {i, -1});
  }
  longLine += "-2\n";
  ints.push_back(-2);
  text += longLine;
  Write("in.txt", text);

  RunResult r = Convert({"to-binary", "in.txt", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 299999 is the last and largest item of the long line; the short lines stop at 1001.
  EXPECT_EQ(r.out, "299999\n");
  // EXPECT_TRUE on == instead of EXPECT_EQ keeps gtest from printing megabytes of data when the
  // two differ.
  EXPECT_TRUE(Read("out.bin") == ToBytes(ints));
  RunResult back = Convert({"to-text", "out.bin"});
  ASSERT_EQ(back.status, 0) << back.err;
  // The input was built in the form to-text prints, with single blanks and one sequence per line,
  // so it must come back byte for byte.
  EXPECT_TRUE(back.out == text);
}

// ---- malformed text ----

struct BadTextCase {
  const char* name;
  std::string text;
  // Starts with line and column, both counted from 1, with columns counted in bytes. In "1 2 x1 -1
  // -2" on the second line the bad token starts at 2:5.
  std::string message;  // after "ostrel-convert: in.txt:"
};
void PrintTo(const BadTextCase& c, std::ostream* os) { *os << c.name; }

class BadTextTest : public ConvertTest, public ::testing::WithParamInterface<BadTextCase> {};

TEST_P(BadTextTest, FailsWithPositionAndLeavesNothing) {
  const BadTextCase& c = GetParam();
  Write("in.txt", c.text);
  // Asks for both outputs, so the file check below covers the translate file as well as the
  // binary.
  RunResult r = Convert({"to-binary", "--translate", "tr.txt", "in.txt", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ostrel-convert: in.txt:" + c.message + "\n");
  EXPECT_EQ(Files(), std::set<std::string>{"in.txt"});
}

// For a missing end the column is the one just after the last token: "1 -1 2" followed by blanks
// gives 1:7. A file without sequences is reported at its end, so three lines of metadata give 4:1.
// In NulInside the octal escape takes three digits, so \0002 is a NUL and then the character 2,
// ten bytes in total. Quoted tokens show control bytes and invalid UTF-8 as escapes, keep valid
// UTF-8, and are cut after 40 characters with "..." added.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadTextTest,
    ::testing::Values(
        BadTextCase{"NotAnInteger", "1 -1 -2\n1 2 x1 -1 -2\n", "2:5: token 'x1' is not an integer"},
        BadTextCase{"Fraction", "1.5 -1 -2\n", "1:1: token '1.5' is not an integer"},
        BadTextCase{"PlusSign", "1 +3 -1 -2\n", "1:3: token '+3' is not an integer"},
        BadTextCase{"DoubleMinus", "1 --1 -2\n", "1:3: token '--1' is not an integer"},
        BadTextCase{"LoneMinus", "1 - -1 -2\n", "1:3: token '-' is not an integer"},
        BadTextCase{"CarriageReturnInside", "1\r2 -1 -2\n",
                    "1:1: token '1\\r2' is not an integer"},
        BadTextCase{"NulInside", std::string("1\0002 -1 -2\n", 10), "1:1: token '1\\02' is not an integer"},
        BadTextCase{"TerminalControlsEscapedUtf8Kept", "1\x1b[31m\xc3\xa9\x7f\xff -1 -2\n",
                    "1:1: token '1\\x1b[31m\xc3\xa9\\x7f\\xff' is not an integer"},
        BadTextCase{"NegativeItem", "1 -1 -2\n\n1 -3 -1 -2\n",
                    "3:3: negative value -3: only -1 (end of itemset) and -2 (end of sequence) "
                    "are allowed"},
        BadTextCase{"MinusZero", "-0 -1 -2\n",
                    "1:1: negative value -0: only -1 (end of itemset) and -2 (end of sequence) "
                    "are allowed"},
        BadTextCase{"EndOfSequenceAfterItem", "1 2 -2\n",
                    "1:5: -2 does not directly follow a -1 (the last itemset must end with -1)"},
        BadTextCase{"EndOfSequenceAlone", "# c\r\n-2\r\n",
                    "2:1: -2 does not directly follow a -1 (the last itemset must end with -1)"},
        BadTextCase{"MissingEndAfterItemset", "1 -1 -2\n1 -1\n",
                    "2:5: the sequence does not end with -2"},
        BadTextCase{"MissingEndAfterItem", "1 -1 2  \t\r\n",
                    "1:7: the sequence does not end with -2"},
        BadTextCase{"TwoSequencesOnALine", "1 -1 -2 2 -1 -2\n",
                    "1:9: token '2' after the -2 that ends the sequence"},
        BadTextCase{"ItemTooLarge", "2147483647 -1 -2\n",
                    "1:1: item 2147483647 is too large (largest allowed is 2147483646)"},
        BadTextCase{"ItemOverflowingLongLong", "1 99999999999999999999999 -1 -2\n",
                    "1:3: item 99999999999999999999999 is too large (largest allowed is "
                    "2147483646)"},
        BadTextCase{"LongTokenShortened", "1 " + std::string(50, 'y') + " -1 -2\n",
                    "1:3: token '" + std::string(40, 'y') + "...' is not an integer"},
        BadTextCase{"EmptyFile", "", "1:1: the file holds no sequence"},
        BadTextCase{"OnlyMetadata", "@ITEM=1=a\n# nothing else\n\n",
                    "4:1: the file holds no sequence"},
        BadTextCase{"ItemLineWithoutName", "@ITEM=5\n1 -1 -2\n",
                    "1:8: malformed @ITEM line: expected @ITEM=<id>=<name>"},
        BadTextCase{"ItemLineBadId", "@ITEM=5x=a\n1 -1 -2\n",
                    "1:8: malformed @ITEM line: expected @ITEM=<id>=<name>"},
        BadTextCase{"ItemLineEmptyName", "@ITEM=5=\n1 -1 -2\n",
                    "1:9: @ITEM line gives item 5 no name"},
        BadTextCase{"ItemLineTabInName", "@ITEM=5=a\tb\n1 -1 -2\n",
                    "1:10: name of item 5 holds a tab"},
        BadTextCase{"ItemNamedTwice", "@ITEM=5=a\n@ITEM=5=b\n1 -1 -2\n",
                    "2:7: item 5 is already named on line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, FailedRunKeepsEarlierOutputs) {
  Write("out.bin", "old binary");
  Write("tr.txt", "old translate");
  Write("in.txt", "@ITEM=1=a\n1 -1 -2\n1 x -1 -2\n");
  RunResult r = Convert({"to-binary", "--translate", "tr.txt", "in.txt", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Read("out.bin"), "old binary");
  EXPECT_EQ(Read("tr.txt"), "old translate");
  EXPECT_EQ(Files(), (std::set<std::string>{"in.txt", "out.bin", "tr.txt"}));
}

TEST_F(ConvertTest, MissingFilesFail) {
  Write("in.txt", "1 -1 -2\n");
  RunResult noInput = Convert({"to-binary", "none.txt", "out.bin"});
  EXPECT_EQ(noInput.status, 1);
  EXPECT_EQ(noInput.err, "ostrel-convert: cannot open none.txt: No such file or directory\n");

  RunResult noDir = Convert({"to-binary", "in.txt", "nodir/out.bin"});
  EXPECT_EQ(noDir.status, 1);
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // temporary file's name is left open.
  EXPECT_EQ(noDir.err.rfind("ostrel-convert: cannot create nodir/out.bin.tmp.", 0), 0u)
      << noDir.err;

  RunResult noBinary = Convert({"to-text", "none.bin"});
  EXPECT_EQ(noBinary.status, 1);
  EXPECT_EQ(noBinary.out, "");
  EXPECT_EQ(noBinary.err, "ostrel-convert: cannot open none.bin: No such file or directory\n");
  EXPECT_EQ(Files(), std::set<std::string>{"in.txt"});
}

// ---- itemset order ----

TEST_F(ConvertTest, UnorderedItemsetsAreKeptWithAWarning) {
  Write("in.txt", "1 -1 3 2 -1 -2\n# c\n4 4 -1 5 -1 -2\n2 9 -1 -2\n");
  RunResult r = Convert({"to-binary", "in.txt", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "9\n");
  EXPECT_EQ(r.err,
            "ostrel-convert: warning: in.txt:1:6: itemset not in ascending order or holds a "
            "repeated item\n"
            "ostrel-convert: warning: in.txt:3:1: itemset not in ascending order or holds a "
            "repeated item\n");
  EXPECT_EQ(Read("out.bin"), ToBytes({1, -1, 3, 2, -1, -2, 4, 4, -1, 5, -1, -2, 2, 9, -1, -2}));
}

TEST_F(ConvertTest, SortOrdersAndDeduplicatesItemsets) {
  // Sorting works inside an itemset: "3 2 3" becomes "2 3", "4 4" becomes "4" and "9 0" becomes "0
  // 9". The itemsets keep their order in the sequence, and the empty one stays as a bare -1.
  Write("in.txt", "1 -1 3 2 3 -1 -1 -2\n4 4 -1 9 0 -1 -2\n");
  RunResult r = Convert({"to-binary", "--sort", "in.txt", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "9\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out.bin"), ToBytes({1, -1, 2, 3, -1, -1, -2, 4, -1, 0, 9, -1, -2}));
}

TEST_F(ConvertTest, OrderWarningsStopAfterTwenty) {
  std::string text;
  // With 25 faulty lines, the first 20 get their own warning and the remaining 5 are counted in
  // one closing line.
  for (int i = 0; i < 25; ++i) text += "2 1 -1 -2\n";
  Write("in.txt", text);
  RunResult r = Convert({"to-binary", "in.txt", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (int i = 1; i <= 20; ++i) {
    expected += "ostrel-convert: warning: in.txt:" + std::to_string(i) +
                ":1: itemset not in ascending order or holds a repeated item\n";
  }
  expected +=
      "ostrel-convert: warning: in.txt: 5 more itemsets not in ascending order or holding a "
      "repeated item\n";
  EXPECT_EQ(r.err, expected);
}

// ---- translate file and arguments ----

class TranslateTest : public ConvertTest,
                      public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(TranslateTest, WritesNamesInIdOrderWhereverTheOptionIs) {
  // Ids are declared as 7, 2, 10 and must come out as 2, 7, 10, which sorting them as text would
  // not give. Item 10 has a name but occurs in no sequence: it is still listed in the translate
  // file, yet the printed count stays 7. The line for item 2 ends in a carriage return that must
  // not become part of the name.
  Write("in.txt",
        "@CONVERTED_FROM_TEXT\n@ITEM=7=shot_W_goal\n@ITEM=2=pass_L_left\r\n"
        "@ITEM=10=free kick\n2 7 -1 -2\n");
  RunResult r = Convert(GetParam());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("tr.txt"), "2\tpass_L_left\n7\tshot_W_goal\n10\tfree kick\n");
  EXPECT_EQ(Read("out.bin"), ToBytes({2, 7, -1, -2}));
  EXPECT_EQ(Files(), (std::set<std::string>{"in.txt", "out.bin", "tr.txt"}));
}

// Covers the option before, after and between the file names, and both "--translate FILE" and
// "--translate=FILE". The added --sort changes nothing here, since "2 7" is already in order.
INSTANTIATE_TEST_SUITE_P(
    ArgumentOrders, TranslateTest,
    ::testing::Values(
        std::vector<std::string>{"to-binary", "--translate", "tr.txt", "in.txt", "out.bin"},
        std::vector<std::string>{"to-binary", "in.txt", "out.bin", "--translate=tr.txt"},
        std::vector<std::string>{"to-binary", "in.txt", "--sort", "--translate", "tr.txt",
                                 "out.bin"}));

TEST_F(ConvertTest, TranslateWithoutNamesIsEmptyWithAWarning) {
  Write("in.txt", "1 -1 -2\n");
  // Asking for names that the input does not have is no error: the run exits with 0, warns and
  // leaves an empty translate file.
  RunResult r = Convert({"to-binary", "--translate", "tr.txt", "in.txt", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "ostrel-convert: warning: in.txt: no @ITEM lines; the translate file tr.txt is empty\n");
  EXPECT_EQ(Read("tr.txt"), "");
}

// ---- outputs that are not plain new files ----

TEST_F(ConvertTest, OutputThatIsNotARegularFileIsRefusedAndLeavesNothing) {
  Write("in.txt", "@ITEM=1=a\n1 -1 -2\n");
  fs::create_directory(Path("dir"));
  // A directory stands in for the translate file, for the binary next to a usable translate file,
  // and for the binary alone. The second case shows that tr.txt is not left behind when the other
  // output is refused.
  const std::vector<std::vector<std::string>> cases = {
      {"to-binary", "--translate", "dir", "in.txt", "out.bin"},
      {"to-binary", "--translate", "tr.txt", "in.txt", "dir"},
      {"to-binary", "in.txt", "dir"},
  };
  for (const auto& args : cases) {
    // Labels failures with the last argument and the third, for example "out.bin dir" for the
    // first case. Reading args[2] needs at least three arguments per case.
    SCOPED_TRACE(args[args.size() - 1] + " " + args[2]);
    RunResult r = Convert(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ostrel-convert: cannot write dir: not a regular file\n");
    EXPECT_EQ(Files(), (std::set<std::string>{"dir", "in.txt"}));
    // Files() does not look inside dir, so this checks separately that nothing was written into
    // it.
    EXPECT_TRUE(fs::is_empty(Path("dir")));
  }
}

TEST_F(ConvertTest, DevicesAreWrittenThroughAndLinksFollowed) {
  Write("in.txt", "@ITEM=1=a\n1 -1 -2\n");
  RunResult toNull = Convert({"to-binary", "in.txt", "/dev/null"});
  EXPECT_EQ(toNull.status, 0) << toNull.err;
  EXPECT_EQ(toNull.out, "1\n");
  // A converter that renamed a temporary file over its output could replace the device node with a
  // regular file; the type check would show that.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // On Linux, writes to /dev/full fail with ENOSPC, which gives a repeatable write error without
  // filling a disk.
  RunResult full = Convert({"to-binary", "in.txt", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "ostrel-convert: cannot write /dev/full: No space left on device\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  // Links, one to an existing file and one dangling, keep pointing where
  // they did; their targets get the outputs.
  fs::create_directory(Path("real"));
  Write("real/old.bin", "old");
  // A relative link target is resolved from the directory that holds the link, so both targets lie
  // in real under the scratch directory.
  fs::create_symlink("real/old.bin", Path("out.bin"));
  fs::create_symlink("real/new.txt", Path("tr.txt"));
  RunResult linked = Convert({"to-binary", "--translate", "tr.txt", "in.txt", "out.bin"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  // is_symlink looks at the link itself and does not follow it, so it fails if the output replaced
  // the link with a file.
  EXPECT_TRUE(fs::is_symlink(Path("out.bin")));
  EXPECT_TRUE(fs::is_symlink(Path("tr.txt")));
  EXPECT_EQ(Read("real/old.bin"), ToBytes({1, -1, -2}));
  EXPECT_EQ(Read("real/new.txt"), "1\ta\n");
  EXPECT_EQ(Files(), (std::set<std::string>{"in.txt", "out.bin", "real", "tr.txt"}));
}

TEST_F(ConvertTest, HelpPrintsUsage) {
  RunResult r = Convert({"--help"});
  EXPECT_EQ(r.status, 0);
  // Checks the beginning only, so the rest of the help text can change freely.
  EXPECT_EQ(r.out.rfind(kUsageStart, 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // The test adds the program name in front and "; see ostrel-convert --help" behind, so the table
  // holds just the part between them.
  std::string message;  // standard error's one line, before its hint
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public ConvertTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExitsTwoWithUsage) {
  // Gives the commands a valid input, so the errors come from the arguments. It also shows that
  // in.txt is left as the sole file.
  Write("in.txt", "1 -1 -2\n");
  RunResult r = Convert(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ostrel-convert: " + GetParam().message + "; see ostrel-convert --help\n");
  EXPECT_EQ(Files(), std::set<std::string>{"in.txt"});
}

// Some cases name files that do not exist, such as a.bin for to-text. They still expect status 2
// and the usage message, so arguments must be checked before any file is opened.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    ::testing::Values(
        UsageCase{"NoArguments", {}, "no command given"},
        UsageCase{"UnknownCommand", {"to-csv", "in.txt"}, "unknown command 'to-csv'"},
        UsageCase{"OneFile", {"to-binary", "in.txt"}, "to-binary needs IN.txt and OUT.bin"},
        UsageCase{"ThreeFiles",
                  {"to-binary", "in.txt", "a.bin", "b.bin"},
                  "to-binary needs IN.txt and OUT.bin"},
        UsageCase{"UnknownOption",
                  {"to-binary", "--fast", "in.txt", "out.bin"},
                  "unknown option '--fast' for to-binary"},
        UsageCase{"TranslateWithoutFile",
                  {"to-binary", "in.txt", "out.bin", "--translate"},
                  "--translate needs a file name"},
        UsageCase{"TranslateTwice",
                  {"to-binary", "--translate=a", "--translate=b", "in.txt", "out.bin"},
                  "--translate given twice"},
        UsageCase{
            "SortForText", {"to-text", "--sort", "in.bin"}, "unknown option '--sort' for to-text"},
        UsageCase{"TextTwoFiles", {"to-text", "a.bin", "b.bin"}, "to-text needs IN.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- malformed binary ----

struct BadBinaryCase {
  const char* name;
  std::string bytes;
  // to-text prints sequences as they are completed, so output before the fault stays on standard
  // output although the status is 1. The unfinished sequence is not printed.
  std::string printed;  // the whole sequences shown before the fault
  std::string message;  // after "ostrel-convert: in.bin: "
};
void PrintTo(const BadBinaryCase& c, std::ostream* os) { *os << c.name; }

class BadBinaryTest : public ConvertTest, public ::testing::WithParamInterface<BadBinaryCase> {};

// Places are given as an int index from 0 and a byte offset of four times that index, so int 4 is
// at byte 16.
TEST_P(BadBinaryTest, FailsWithIntIndex) {
  const BadBinaryCase& c = GetParam();
  Write("in.bin", c.bytes);
  RunResult r = Convert({"to-text", "in.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.printed);
  EXPECT_EQ(r.err, "ostrel-convert: in.bin: " + c.message + "\n");
}

// In the first case three whole ints and two stray bytes make 14 bytes; the complete sequence is
// printed before the size is reported. When the last -2 is missing, the index is one past the
// final int, so five ints give int 5 at byte 20. EndOfSequenceFirst shows that a -2 does not count
// as the -1 that must precede the next -2.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadBinaryTest,
    ::testing::Values(
        BadBinaryCase{"SizeNotMultipleOfFour", ToBytes({1, -1, -2}) + "ab", "1 -1 -2\n",
                      "int 3 (byte 12): file size 14 is not a multiple of 4"},
        BadBinaryCase{"NegativeValue", ToBytes({1, -1, -2, 4, -3, -1, -2}), "1 -1 -2\n",
                      "int 4 (byte 16): negative value -3: only -1 (end of itemset) and -2 (end "
                      "of sequence) are allowed"},
        BadBinaryCase{"EndOfSequenceAfterItem", ToBytes({1, -2}), "",
                      "int 1 (byte 4): -2 does not directly follow a -1 (the last itemset must "
                      "end with -1)"},
        BadBinaryCase{"EndOfSequenceFirst", ToBytes({1, -1, -2, -2}), "1 -1 -2\n",
                      "int 3 (byte 12): -2 does not directly follow a -1 (the last itemset must "
                      "end with -1)"},
        BadBinaryCase{"MissingFinalEnd", ToBytes({1, -1, -2, 2, -1}), "1 -1 -2\n",
                      "int 5 (byte 20): the file ends without the -2 that ends its last sequence"},
        BadBinaryCase{"EndsInsideItemset", ToBytes({1, -1, -2, 2}), "1 -1 -2\n",
                      "int 4 (byte 16): the file ends without the -2 that ends its last sequence"},
        BadBinaryCase{"ItemTooLarge", ToBytes({2147483647, -1, -2}), "",
                      "int 0 (byte 0): value 2147483647 is too large for an item"},
        BadBinaryCase{"Empty", "", "", "int 0 (byte 0): the file holds no sequence"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the bundled sample ----

TEST_F(ConvertTest, SampleBinaryAndTranslateMatchTheText) {
  fs::path data = DataDir();
  RunResult r =
      Convert({"to-binary", "--translate", "tr.txt", (data / "sample.txt").string(), "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // sample.bin is compared as a plain yes or no to keep binary bytes out of the failure message,
  // while the readable translate file below gets a full comparison.
  EXPECT_TRUE(Read("out.bin") == ReadFile((data / "sample.bin").string()));
  EXPECT_EQ(Read("tr.txt"), ReadFile((data / "sample_translate.txt").string()));

  // The suggested run in the README gives the same item count.
  std::string itemCount = r.out.substr(0, r.out.size() - 1);
  std::string readme = ReadFile((data / "README.md").string());
  EXPECT_NE(readme.find("Ostrel data/sample.bin 0.1 " + itemCount + " sample "), std::string::npos)
      << "item count " << itemCount;
}

// Rebuilds sample_structure.txt from the binary alone: a header, then one row per item id with the
// numbers of the sequences that contain it.
TEST_F(ConvertTest, SampleStructureListsTheSequencesOfEachItem) {
  fs::path data = DataDir();
  RunResult text = Convert({"to-text", (data / "sample.bin").string()});
  ASSERT_EQ(text.status, 0) << text.err;

  std::map<int, std::vector<int>> sequencesOf;
  int maxItem = 0;
  std::istringstream lines(text.out);
  std::string line;
  // to-text prints one sequence per line, so the line number, counted from 1, is the sequence id.
  for (int seq = 1; std::getline(lines, line); ++seq) {
    std::istringstream tokens(line);
    for (int v; tokens >> v;) {
      // Skips the -1 and -2 markers, since item ids are not negative.
      if (v < 0) continue;
      maxItem = std::max(maxItem, v);
      std::vector<int>& seqs = sequencesOf[v];
      // Lists a sequence once even if the item occurs in it several times. Looking at the last
      // entry is enough because seq only grows: an item seen twice in sequence 4 finds 4 at the
      // back the second time.
      if (seqs.empty() || seqs.back() != seq) seqs.push_back(seq);
    }
  }
  std::string expected = "sequence ids by item\n";
  // Goes through every id up to the largest, so an id that no sequence uses still gets its row and
  // later rows keep their place.
  for (int item = 1; item <= maxItem; ++item) {
    std::string row;
    // operator[] adds an empty list for an unused id, which leaves row empty. Ids here start at 1,
    // so the later check for key 0 is not affected.
    for (int seq : sequencesOf[item]) {
      if (!row.empty()) row += ' ';
      row += std::to_string(seq);
    }
    // The row of an unused id is a single blank, not an empty line.
    expected += (row.empty() ? " " : row) + "\n";
  }
  EXPECT_EQ(sequencesOf.count(0), 0u) << "the sample's item ids start at 1";
  EXPECT_EQ(ReadFile((data / "sample_structure.txt").string()), expected);
}

TEST_F(ConvertTest, SampleScriptRegeneratesTheCommittedFiles) {
  fs::path data = DataDir();
  RunResult r = testutil::RunProgram(
      dir_, {"/usr/bin/env", "python3", (data / "make_sample.py").string(), "--out", dir_});
  // env exits with 127 when it cannot find the command, so a machine without python3 skips this
  // test; other failures of the script still fail it.
  if (r.status == 127) GTEST_SKIP() << "python3 not available";
  ASSERT_EQ(r.status, 0) << r.err;
  // The script writes into dir_ through --out, so the committed files serve only as the reference
  // and are not overwritten by the test.
  for (const char* name :
       {"sample.txt", "sample.bin", "sample_translate.txt", "sample_structure.txt"}) {
    EXPECT_TRUE(Read(name) == ReadFile((data / name).string())) << name;
  }
}

}  // namespace
