// ostrel-view's reader of ostrel-mine's jsonl and csv output: the real
// program's outputs of one dataset read alike in both formats, names that
// need quoting, and a table of malformed files with their messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "MinedReader.h"
#include "ReportReader.h"
#include "TestUtil.h"

namespace {

namespace fs = std::filesystem;

using Row = std::tuple<std::string, int, int, int, int>;  // text, support, itemsets, closed (-1: none), W

// Flattens a report into tuples that gtest can compare and print. A report whose closed vector is
// empty gets -1 in that place, so "no flag given" stays distinct from 0, "not closed".
std::vector<Row> Rows(const view::Report& r) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    out.emplace_back(view::PatternText(r, i), r.support[i], r.itemsetNumber[i], r.closed.empty() ? -1 : r.closed[i],
                     r.w[i]);
  }
  return out;
}

// Checks the detected format from the bytes alone, then parses them under the file name "m". The
// checks are EXPECT, because ASSERT can't be used in a function that returns a value; after a
// failure the caller still gets whatever was read.
view::Report Read(const std::string& bytes, view::Source want) {
  view::Report r;
  std::string error;
  EXPECT_EQ(view::DetectSource(bytes), want);
  EXPECT_TRUE(view::ReadPatterns(bytes, "m", r, error)) << error;
  EXPECT_EQ(r.source, want);
  return r;
}

// The order of the formats matters: jsonl fills seen[0], csv is appended after it, and spmf comes
// last, since it is checked against seen[0] and adds nothing to seen itself.
TEST(MinedReaderTest, JsonlAndCsvOfOneRunReadAlike) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("ostrel-view-mined-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string data = std::string(OSTREL_SOURCE_DIR) + "/data/sample.txt";
  for (const bool closed : {false, true}) {
    std::vector<std::vector<Row>> seen;
    for (const char* format : {"jsonl", "csv", "spmf"}) {
      std::vector<std::string> args = {testutil::MineBinary(), "-s", "0.1", "-f", format, "-o", "out", data};
      // Position 1 is just behind the program's path, so the flag goes ahead of the other
      // arguments.
      if (closed) args.insert(args.begin() + 1, "--closed");
      ASSERT_EQ(testutil::RunProgram(dir.string(), args).status, 0);
      const std::string bytes = testutil::ReadFile((dir / "out").string());
      if (std::string(format) == "spmf") {
        // spmf, read here by hand: items of an itemset then -1, then "#SUP: n".
        std::vector<Row> rows;
        std::size_t pos = 0;
        while (pos < bytes.size()) {
          const std::size_t end = bytes.find('\n', pos);
          const std::string line = bytes.substr(pos, end - pos);
          pos = end + 1;
          // Builds the same text as PatternText. For "1 2 -1 3 -1 #SUP: 4", text grows to "(1
          // 2)(3)(", itemsets ends at 2 and the support is 4.
          std::string text = "(", item;
          int itemsets = 0, w = 0;
          bool open = false;
          std::size_t at = 0;
          // The only way out is the "#SUP:" token. By then at has moved past the space behind it,
          // so it stands on the support's first digit.
          for (;;) {
            const std::size_t sp = line.find(' ', at);
            item = line.substr(at, sp - at);
            at = sp + 1;
            if (item == "#SUP:") break;
            if (item == "-1") {
              text += ")(";
              ++itemsets;
              open = false;
              continue;
            }
            // open is false at the start of an itemset, so a space goes only between items, not
            // after the parenthesis.
            if (open) text += " ";
            text += item;
            open = true;
            w += item.find("_W_") != std::string::npos;
          }
          // Each -1 closes one itemset and opens the next, so the last one leaves a "(" too many.
          text.resize(text.size() - 1);
          rows.emplace_back(text, std::stoi(line.substr(at)), itemsets, -1, w);
        }
        // The spmf rows carry no closed flag, so the flags of the jsonl rows are blanked before
        // the comparison. This changes seen[0] for good; after it only the size is read.
        for (Row& r : seen[0]) std::get<3>(r) = -1;
        EXPECT_EQ(seen[0], rows) << "spmf";
        continue;
      }
      const view::Report r = Read(bytes, std::string(format) == "csv" ? view::Source::kMinedCsv : view::Source::kMinedJsonl);
      EXPECT_EQ(r.size(), closed ? 497u : 512u);
      seen.push_back(Rows(r));
      // Earlier ostrel-mine builds named the csv column "length" "items".
      if (std::string(format) == "csv") {
        std::string renamed = bytes;
        // An ASSERT, because the replace below overwrites by length and would garble a file with
        // another header.
        ASSERT_EQ(renamed.rfind("pattern,length,", 0), 0u);
        renamed.replace(0, std::string("pattern,length,").size(), "pattern,items,");
        EXPECT_EQ(Rows(Read(renamed, view::Source::kMinedCsv)), seen.back());
      }
    }
    EXPECT_EQ(seen[0].size(), closed ? 497u : 512u);
  }
  fs::remove_all(dir);
}

// Both texts hold the same two patterns, so one list of expected rows serves for both.
TEST(MinedReaderTest, QuotedNamesUnknownKeysAndColumns) {
  // Names are quoted twice over: the csv field doubles its quotes, and inside it each name is a
  // JSON string. The columns are in another order than ostrel-mine's, relative_support and maximal
  // have no place in a Row, and one row ends in \r\n, the other in \n.
  const std::string csv =
      "support,pattern,items,itemsets,relative_support,closed,maximal\n"
      "5,\"(\"\"two words\"\" b_W_x)(\"\"a,b\"\" \"\"caf\\u00e9\"\")\",4,2,0.5,true,false\r\n"
      "3,\"(\"\"(\"\")\",1,1,0.3,false,false\n";
  // The value of "ids" nests an object and a string holding "]", so skipping it by counting
  // brackets without regard to strings would end too early. The second line has spaces around
  // every token and its keys in another order.
  const std::string jsonl =
      "{\"itemsets\":[[\"two words\",\"b_W_x\"],[\"a,b\",\"caf\\u00e9\"]],\"ids\":[1,{\"k\":[2,\"]\"]}],"
      "\"support\":5,\"closed\":true}\n"
      " { \"support\" : 3 , \"closed\" : false , \"itemsets\" : [ [ \"(\" ] ] }\n";
  const std::vector<Row> want = {{"(two words b_W_x)(a,b caf\xc3\xa9)", 5, 2, 1, 1}, {"(()", 3, 1, 0, 0}};
  EXPECT_EQ(Rows(Read(csv, view::Source::kMinedCsv)), want);
  EXPECT_EQ(Rows(Read(jsonl, view::Source::kMinedJsonl)), want);
}

struct BadCase {
  const char* name;
  std::string bytes;
  std::string error;  // after "m:"
};
// gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadMinedTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadMinedTest, FailsWithFileAndLine) {
  view::Report r;
  std::string error;
  EXPECT_FALSE(view::ReadPatterns(GetParam().bytes, "m", r, error));
  EXPECT_EQ(error, "m:" + GetParam().error);
}

// Shared by two cases: an itemset without items, and a line cut off inside its list.
const std::string kItemsets = "\"itemsets\" is a list of lists of items (numbers or strings), at least one item in each";
INSTANTIATE_TEST_SUITE_P(
    Reader, BadMinedTest,
    ::testing::Values(
        BadCase{"JsonlNoSupport", "{\"itemsets\":[[1]]}\n", "1: no \"support\": not a line of ostrel-mine's patterns"},
        BadCase{"JsonlNoItemsets", "{\"support\":2}\n", "1: no \"itemsets\": not a line of ostrel-mine's patterns"},
        BadCase{"JsonlSupportZero", "{\"itemsets\":[[1]],\"support\":0}\n",
                "1: expected the support as a whole number from 1, found \"0\""},
        BadCase{"JsonlEmptyItemset", "{\"itemsets\":[[1],[]],\"support\":1}\n", "1: " + kItemsets},
        BadCase{"JsonlTrailingText", "{\"itemsets\":[[1]],\"support\":1} x\n", "1: text after the JSON object"},
        BadCase{"JsonlBlankLine", "{\"itemsets\":[[1]],\"support\":1}\n\n{\"itemsets\":[[2]],\"support\":1}\n",
                "2: expected a JSON object, one a line, found \"\""},
        BadCase{"JsonlClosedOnSomeLines",
                "{\"itemsets\":[[1]],\"support\":1,\"closed\":true}\n{\"itemsets\":[[2]],\"support\":1}\n",
                "2: no closed flag where the lines before have one"},
        BadCase{"JsonlCut", "{\"itemsets\":[[1]],\"support\":1}\n{\"itemsets\":[[2", "2: " + kItemsets},
        BadCase{"CsvItemsDiffer", "pattern,items,support\n(1 2),3,4\n",
                "2: the items column says \"3\" but the pattern \"(1 2)\" has 2"},
        BadCase{"CsvItemsetsDiffer", "pattern,itemsets,support\n(1)(2),1,4\n",
                "2: the itemsets column says \"1\" but the pattern \"(1)(2)\" has 2"},
        BadCase{"CsvFieldCount", "pattern,items,support\n(1),1\n", "2: a row has 2 fields, the header 3"},
        BadCase{"CsvQuoteNotClosed", "pattern,support\n\"(1),4\n", "2: a quoted csv field is not closed"},
        BadCase{"CsvBadPattern", "pattern,support\n(1 2,4\n",
                "2: expected the pattern as (a b)(c), names as words or JSON strings, found \"(1 2\""},
        BadCase{"CsvClosedWord", "pattern,support,closed\n(1),4,yes\n",
                "2: the closed column is true or false, not \"yes\""},
        BadCase{"CsvColumnTwice", "pattern,items,length,support\n", "1: the header names the column \"length\" twice (or items and length)"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
