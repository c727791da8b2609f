// Event logs and timed text: random logs (ties, unsorted rows, quoting,
// CRLF, a byte order mark, TSV) read as a plain grouping of their rows reads
// them, and mined by the real ostrel-mine exactly as the same data written
// in the text format; the faults of a log with their messages; the text
// format's "<t>" times against the same text without them; -s as a
// percentage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "TestUtil.h"
#include "data/DatasetInput.h"
#include "data/EventLog.h"
#include "data/EventTimes.h"
#include "ostrel/ostrel.h"

namespace {

namespace fs = std::filesystem;
using testutil::RunResult;

// Ending of the messages for a refused command line. Tests that expect status 2 compare the whole
// of stderr, so the line end belongs to this string.
const std::string kTry = "; see ostrel-mine --help\n";

// Gives each test a scratch directory of its own, which the destructor removes with all it holds.
// Tests write their inputs there, run the real program with Mine and can list the directory
// afterwards to see which files a run left behind.
class EventsTest : public ::testing::Test {
 protected:
  // Puts the program's path before the arguments and runs it in the scratch directory, so tests
  // pass bare names such as log.csv, and the messages they expect hold that bare name and not a
  // full path.
  RunResult Mine(const std::vector<std::string>& args) {
    std::vector<std::string> full{testutil::MineBinary()};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::RunProgram(dir_, full);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) { testutil::WriteFile(Path(name), bytes); }
  // The set puts the names in a fixed order, since a directory iterator promises none. Comparing
  // the whole set finds any unexpected file, a leftover temporary one included.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  ~EventsTest() override { fs::remove_all(dir_); }

  std::string dir_ = testutil::ScratchDir();
};

// ---- a random log and its plain reading ----

struct Row {
  std::string sequence, time, item;
  double seconds;  // the time's value, known independently of the reader
};

// Times with their values: numbers in several spellings (2 and 2.0 are one
// time), and dates, some equal under their offsets (values from Python's
// datetime).
const std::vector<std::pair<std::string, double>> kNumberTimes = {
    {"-1.5", -1.5}, {"0", 0}, {"2", 2}, {"2.0", 2}, {"+2", 2}, {"10", 10}, {"1e1", 10}, {".5", 0.5}};
// A time without an offset counts as UTC, and an offset is subtracted. 01:00 at +01:00 is midnight
// UTC, so the first three rows are one instant, and 12:30 at +0530 is 07:00 UTC. Rows that draw
// different spellings of one instant must land in the same itemset.
const std::vector<std::pair<std::string, double>> kDateTimes = {
    {"2024-03-01", 1709251200},
    {"2024-03-01T00:00:00Z", 1709251200},
    {"2024-03-01T01:00:00+01:00", 1709251200},
    {"2024-02-29 23:59:59.5", 1709251199.5},
    {"1969-12-31T23:59:59", -1},
    {"2000-02-29T12:30+0530", 951807600},
    {"1900-03-01T00:00:00.000-00:00", -2203891200}};

// Sequence ids and item names that need quoting, or not; item names of
// different byte orders (upper case, lower case, UTF-8).
const std::vector<std::string> kKeys = {"ann", "a,b", "say \"hi\"", "two\nlines", "bob", "", "x\ty"};
// The names must hold no line break, because TextFormat writes each one on an @ITEM line of its
// own. "-1" is here as a name that looks like the text format's itemset end.
const std::vector<std::string> kItems = {"tea", "Milk", "bread", "caf\xc3\xa9", "a,b", "q\"uote", "two words", "#1", "-1"};

// Compares as unsigned bytes. Where plain char is signed, the byte 0xC3 would be negative and sort
// before every ASCII letter; here "caf\xc3\xa9" comes after "bread" and before "q\"uote".
bool ByteLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The expected reading of a log, built without the code under test. The numbers in sequences index
// names, and times is one flat list that runs through the itemsets of the first sequence, then
// those of the second, and so on.
struct Plain {
  std::vector<std::string> keys;            // by sequence
  std::vector<std::string> names;           // by item number
  std::vector<std::vector<std::vector<int>>> sequences;
  std::vector<double> times;                // by itemset
};

// Groups by first appearance, orders by time keeping ties in row order, one
// itemset per time, items numbered by byte order of their names.
Plain Group(const std::vector<Row>& rows) {
  Plain p;
  // The comparator is a function pointer, so it has to be passed in; a default one would be null.
  // The set drops repeated names and sorts the rest, so a name's place in p.names is its item
  // number: with "tea", "Milk" and "bread", Milk is 0, bread 1 and tea 2.
  std::set<std::string, decltype(&ByteLess)> names(&ByteLess);
  for (const Row& r : rows) names.insert(r.item);
  p.names.assign(names.begin(), names.end());
  std::map<std::string, int> number;
  for (std::size_t i = 0; i < p.names.size(); ++i) number[p.names[i]] = static_cast<int>(i);
  for (const Row& r : rows) {
    // A linear search keeps the keys in the order in which they first appear; a set would sort
    // them and lose it.
    if (std::find(p.keys.begin(), p.keys.end(), r.sequence) == p.keys.end()) p.keys.push_back(r.sequence);
  }
  for (const std::string& key : p.keys) {
    // Pointers are sorted in place of the rows, so the rows keep their file order for the next
    // key's pass.
    std::vector<const Row*> mine;
    for (const Row& r : rows) {
      if (r.sequence == key) mine.push_back(&r);
    }
    std::stable_sort(mine.begin(), mine.end(), [](const Row* a, const Row* b) { return a->seconds < b->seconds; });
    std::vector<std::vector<int>> seq;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      // The test of i comes first because the first row has no row before it. Values are compared,
      // not spellings: rows at 10, 2 and 2.0 sort to 2, 2, 10 and give two itemsets with the times
      // 2 and 10.
      if (i == 0 || mine[i]->seconds != mine[i - 1]->seconds) {
        seq.emplace_back();
        p.times.push_back(mine[i]->seconds);
      }
      seq.back().push_back(number[mine[i]->item]);
    }
    // Sorting has to come first, as std::unique drops only neighbouring repeats. An item logged
    // twice at one time by one sequence thus counts once.
    for (auto& is : seq) {
      std::sort(is.begin(), is.end());
      is.erase(std::unique(is.begin(), is.end()), is.end());
    }
    p.sequences.push_back(seq);
  }
  return p;
}

// How a random log is written down, apart from its rows. Of these fields, RandomRows looks only at
// dates; the others change the bytes of the file but must not change what is read from it.
struct LogShape {
  char delimiter = ',';
  bool crlf = false, bom = false, finalNewline = true, blankLines = false, dates = false, plainNames = false;
};

// Draws 1 to 25 rows, never none, since a log with only a header is refused. Keys and items come
// from the first few entries of their pools, so repeats and equal times are common. One log uses
// numbers or dates throughout, because a column that mixes them is refused.
std::vector<Row> RandomRows(std::mt19937& rng, const LogShape& shape) {
  const auto& times = shape.dates ? kDateTimes : kNumberTimes;
  std::vector<Row> rows(static_cast<std::size_t>(bf::Uniform(rng, 1, 25)));
  const int keys = bf::Uniform(rng, 1, static_cast<int>(kKeys.size()));
  const int items = bf::Uniform(rng, 1, static_cast<int>(kItems.size()));
  for (Row& r : rows) {
    r.sequence = kKeys[static_cast<std::size_t>(bf::Uniform(rng, 0, keys - 1))];
    if (r.sequence.empty()) r.sequence = "e";  // an empty id is a missing field
    const auto& t = times[static_cast<std::size_t>(bf::Uniform(rng, 0, static_cast<int>(times.size()) - 1))];
    r.time = t.first;
    r.seconds = t.second;
    r.item = kItems[static_cast<std::size_t>(bf::Uniform(rng, 0, items - 1))];
  }
  return rows;
}

// Quotes a value that holds a quote, a line end or the delimiter, and one in four of the others,
// since needless quotes must not change the value. Inner quotes are doubled: say "hi" becomes "say
// ""hi""". Whether a,b needs quotes depends on the delimiter: with a comma it does, with a
// semicolon it does not.
std::string Field(std::mt19937& rng, const std::string& value, char delimiter) {
  const bool needs = value.find_first_of(std::string("\"\r\n") + delimiter) != std::string::npos;
  if (!needs && bf::Uniform(rng, 0, 3) != 0) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The rows as a log: the three columns among others, in a random order,
// under the names given.
std::string LogText(std::mt19937& rng, const std::vector<Row>& rows, const LogShape& shape,
                    const std::vector<std::string>& columnNames) {
  // Shuffled once, before the header is written, so the header and the rows share one column
  // order.
  std::vector<int> order = {0, 1, 2, 3};  // sequence, time, item, a column of no use
  std::shuffle(order.begin(), order.end(), rng);
  const std::string end = shape.crlf ? "\r\n" : "\n";
  std::string text = shape.bom ? "\xEF\xBB\xBF" : "";
  // Writes a record without its line end. The end goes before each following row instead, which
  // leaves the one after the last row to finalNewline.
  auto line = [&](const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) text += shape.delimiter;
      text += Field(rng, values[static_cast<std::size_t>(order[i])], shape.delimiter);
    }
  };
  line({columnNames[0], columnNames[1], columnNames[2], "note"});
  for (const Row& r : rows) {
    text += end;
    // A second line end in a row makes a blank line, which the reader has to skip: the expected
    // reading is grouped from the rows and knows nothing of it.
    if (shape.blankLines && bf::Uniform(rng, 0, 4) == 0) text += end;
    // The unused column is either empty, which is allowed outside the three named columns, or
    // holds a comma, quotes and a line feed, so that one record can span two lines. That line feed
    // stays bare even when the records end in CRLF.
    line({r.sequence, r.time, r.item, bf::Uniform(rng, 0, 1) ? "" : "x,\"y\"\nz"});
  }
  if (shape.finalNewline) text += end;
  return text;
}

// The same data in the text format, items named by @ITEM lines.
std::string TextFormat(const Plain& p) {
  // One sequence of bread and then tea gives "@ITEM=0=bread", "@ITEM=1=tea" and "0 -1 1 -1 -2",
  // each on a line of its own. Sequence keys and times are left out, as the patterns do not depend
  // on them.
  std::string text;
  for (std::size_t i = 0; i < p.names.size(); ++i) text += "@ITEM=" + std::to_string(i) + "=" + p.names[i] + "\n";
  for (const auto& seq : p.sequences) {
    for (const auto& is : seq) {
      for (int item : is) text += std::to_string(item) + " ";
      text += "-1 ";
    }
    text += "-2\n";
  }
  return text;
}

// Each choice is drawn on its own, so the variants meet in combination: a byte order mark in one
// log of three, no final line end in one of four, blank lines in one of three.
LogShape RandomShape(std::mt19937& rng) {
  LogShape s;
  const char delimiters[] = {',', '\t', ';'};
  s.delimiter = delimiters[bf::Uniform(rng, 0, 2)];
  s.crlf = bf::Uniform(rng, 0, 1);
  s.bom = bf::Uniform(rng, 0, 2) == 0;
  s.finalNewline = bf::Uniform(rng, 0, 3) != 0;
  s.blankLines = bf::Uniform(rng, 0, 2) == 0;
  s.dates = bf::Uniform(rng, 0, 1);
  return s;
}

// ---- the tests ----

TEST_F(EventsTest, RandomLogsReadAsTheirRowsGroupedByAPlainReading) {
  // The fixed seed repeats the same draws on each run, and the trace names the round that failed.
  std::mt19937 rng(29);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const LogShape shape = RandomShape(rng);
    const std::vector<Row> rows = RandomRows(rng, shape);
    // A tab is never passed as an option in this test: the reader has to take it from the .tsv
    // name. A semicolon cannot be told from .csv, so it is set below.
    const std::string name = shape.delimiter == '\t' ? "log.tsv" : "log.csv";
    Write(name, LogText(rng, rows, shape, {"sequence", "time", "item"}));
    dataset::EventLogColumns columns;
    if (shape.delimiter == ';') columns.delimiter = ';';
    dataset::LoadedDataset data;
    const Status read = dataset::LoadEventLog(Path(name), columns, &data);
    ASSERT_TRUE(read.ok()) << read.message();
    const Plain p = Group(rows);
    EXPECT_EQ(data.sequenceKeys, p.keys);
    // Exact comparison of doubles is fine here, since the values in both time tables, halves
    // included, have exact binary forms.
    EXPECT_EQ(data.itemsetTimes, p.times);
    ASSERT_EQ(data.names.size(), p.names.size());
    for (std::size_t i = 0; i < p.names.size(); ++i) EXPECT_EQ(data.names.at(static_cast<long long>(i)).name, p.names[i]);
    // The view's two pointers bound its integers as a half-open range, so this compares the
    // complete encoded data, separators and length included.
    std::vector<int> ints(data.view.m_pStartOfMap, data.view.m_pLastAddr);
    bf::Dataset expected;
    expected.seqs = p.sequences;
    EXPECT_EQ(ints, bf::Encode(expected).ints);
    EXPECT_EQ(data.sequences, static_cast<long long>(p.keys.size()));
  }
}

TEST_F(EventsTest, OstrelMineGivesAnEventLogThePatternsOfItsTextInEveryFormat) {
  std::mt19937 rng(30);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    LogShape shape = RandomShape(rng);
    const std::vector<Row> rows = RandomRows(rng, shape);
    // None of these is a default column name, so the run depends on the three options; one name
    // holds a blank.
    const std::vector<std::string> columns = {"customer id", "when", "what"};
    const std::string name = shape.delimiter == '\t' ? "log.tsv" : "log.csv";
    Write(name, LogText(rng, rows, shape, columns));
    const Plain plain = Group(rows);
    Write("same.txt", TextFormat(plain));
    // The count is capped at the number of sequences, because no pattern can have a higher
    // support.
    const std::string count = std::to_string(bf::Uniform(rng, 1, std::min<int>(3, static_cast<int>(plain.keys.size()))));
    for (const std::string format : {"spmf", "csv", "jsonl"}) {
      std::vector<std::string> log = {"--events", "--sequence", "customer id", "--time=when", "--item", "what",
                                      "-c", count, "-f", format, name};
      if (shape.delimiter == ';') log.insert(log.begin(), {"--delimiter", ";"});
      // Half of the tab logs name the delimiter outright and the rest leave it to the .tsv name;
      // both must read alike.
      if (shape.delimiter == '\t' && bf::Uniform(rng, 0, 1)) log.insert(log.begin(), {"--delimiter", "tab"});
      const RunResult fromLog = Mine(log);
      const RunResult fromText = Mine({"-c", count, "-f", format, "same.txt"});
      ASSERT_EQ(fromLog.status, 0) << fromLog.err;
      EXPECT_EQ(fromLog.err, "");
      EXPECT_EQ(fromLog.out, fromText.out);
      // With a count of 1 any item of the log is a pattern. This keeps the comparison above from
      // passing on two empty outputs.
      if (count == "1") {
        EXPECT_FALSE(fromLog.out.empty());
      }
    }
  }
}

// The README's example, on the bundled log.
TEST_F(EventsTest, TheBundledLogGivesTheReadmesPatterns) {
  const std::string log = (testutil::DataDir() / "orders.csv").string();
  const RunResult r = Mine({"--events", "--sequence", "customer", "--item", "product", "-s", "100%", log});
  EXPECT_EQ(r.status, 0);
  // The log has two sequences, so 100% asks for a support of 2. The name with a comma and a blank
  // is printed in quotes.
  EXPECT_EQ(r.out, "bread -1 #SUP: 2\nbread -1 tea -1 #SUP: 2\n\"milk, whole\" -1 #SUP: 2\ntea -1 #SUP: 2\n");
  const RunResult csv = Mine({"--events", "--sequence", "customer", "--item", "product", "-s", "100%", "--closed",
                              "-f", "csv", log});
  // bread and tea alone are gone, as (bread)(tea) contains both with the same support of 2. The
  // quoted name is quoted again as a CSV field: ("milk, whole") becomes "(""milk, whole"")".
  EXPECT_EQ(csv.out, "pattern,length,itemsets,support,relative_support,closed\n(bread)(tea),2,2,2,1,true\n"
                     "\"(\"\"milk, whole\"\")\",1,1,2,1,true\n");
}

TEST_F(EventsTest, TheLibraryAndTheSequenceKeysAndTimes) {
  // bob has the first row but ann shares the earliest date, so the keys checked below show that
  // sequences are numbered by first appearance. Items are numbered by name: bread 0, milk 1, tea
  // 2.
  Write("log.csv", "customer,time,product\nbob,2024-01-02,milk\nann,2024-01-01,tea\nbob,2024-01-01,bread\n");
  ostrel::Dataset data;
  ostrel::EventLogOptions options;
  options.sequence = "customer";
  options.item = "product";
  ASSERT_TRUE(ostrel::Dataset::ReadEvents(Path("log.csv"), options, &data).ok());
  EXPECT_TRUE(data.HasTimes());
  EXPECT_EQ(data.sequences(), 2);
  EXPECT_EQ(data.SequenceKey(0), "bob");
  EXPECT_EQ(data.SequenceKey(1), "ann");
  // An index past the last sequence gives an empty key and no failure.
  EXPECT_EQ(data.SequenceKey(2), "");
  EXPECT_EQ(data.ItemName(0), "bread");
  EXPECT_EQ(data.ItemName(2), "tea");
  EXPECT_TRUE(data.HasItemNames());
  ostrel::Dataset plain;
  Write("plain.txt", "1 -1 2 -1 -2\n");
  ASSERT_TRUE(ostrel::Dataset::ReadFile(Path("plain.txt"), &plain).ok());
  EXPECT_FALSE(plain.HasTimes());
  EXPECT_EQ(plain.SequenceKey(0), "");
  options.delimiter = '"';
  EXPECT_EQ(ostrel::Dataset::ReadEvents(Path("log.csv"), options, &data).code(), ostrel::StatusCode::kUsage);
}

// One faulty log with the message it must give. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct BadLog {
  const char* name;
  std::string text;
  std::vector<std::string> args;  // before the input
  std::string message;            // after "ostrel-mine: log.csv:"
};

class BadLogTest : public EventsTest, public ::testing::WithParamInterface<BadLog> {};

// Runs each fault twice, towards an output that does not exist and towards one that does. Neither
// run may create a file, and the existing one must keep its bytes.
TEST_P(BadLogTest, IsRefusedWithItsLineAndStatusOneAndNoOutput) {
  const BadLog& c = GetParam();
  Write("log.csv", c.text);
  Write("kept", "old");
  for (const std::string out : {"new", "kept"}) {
    std::vector<std::string> args = {"--events", "-c", "1", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("log.csv");
    const RunResult r = Mine(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ostrel-mine: log.csv:" + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Files(), (std::set<std::string>{"log.csv", "kept"}));
    EXPECT_EQ(testutil::ReadFile(Path("kept")), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLogTest,
    ::testing::Values(
        BadLog{"MissingItem", "sequence,time,item\na,1,x\na,2,\n", {}, "3: missing item (column 'item' is empty)"},
        BadLog{"MissingSequence", "sequence,time,item\n,1,x\n", {}, "2: missing sequence (column 'sequence' is empty)"},
        BadLog{"MissingTime", "s,t,i\r\na,\"\",x\r\n", {"--sequence", "s", "--time", "t", "--item", "i"},
               "2: missing time (column 't' is empty)"},
        BadLog{"TooFewFields", "sequence,time,item\na,1\n", {}, "2: 2 fields where the header has 3"},
        BadLog{"TooManyFields", "sequence,time,item\na,1,x,y\n", {}, "2: 4 fields where the header has 3"},
        BadLog{"OneField", "sequence,time,item\na,1,x\nb\n", {}, "3: 1 field where the header has 3"},
        BadLog{"UnterminatedQuote", "sequence,time,item\na,1,x\nb,2,\"y\nz\n", {},
               "3: a quoted field is not closed: no closing quote before the end of the file"},
        BadLog{"QuoteInUnquotedField", "sequence,time,item\na,1,x\"y\n", {},
               "2: a quote inside an unquoted field (quote the whole field and double its quotes)"},
        BadLog{"TextAfterClosingQuote", "sequence,time,item\n\"a\"b,1,x\n", {},
               "2: text after the closing quote of a field"},
        BadLog{"NotATime", "sequence,time,item\na,noon,x\n", {},
               "2: time 'noon' is not a time (a number, or an ISO 8601 date or date-time)"},
        BadLog{"NoSuchDay", "sequence,time,item\na,2023-02-29,x\n", {},
               "2: time '2023-02-29' is not a time (a number, or an ISO 8601 date or date-time)"},
        BadLog{"BlankInATime", "sequence,time,item\na, 5,x\n", {},
               "2: time ' 5' is not a time (a number, or an ISO 8601 date or date-time)"},
        BadLog{"DateAfterNumbers", "sequence,time,item\na,1,x\na,2024-01-01,y\n", {},
               "3: time '2024-01-01' is a date, but the time on line 2 is a number (one column holds one kind)"},
        BadLog{"NumberAfterDates", "sequence,time,item\na,2024-01-01,x\na,7,y\n", {},
               "3: time '7' is a number, but the time on line 2 is a date (one column holds one kind)"},
        BadLog{"LinesInsideQuotesAreCounted", "sequence,time,item\n\"a\nb\",1,x\nc,x,y\n", {},
               "4: time 'x' is not a time (a number, or an ISO 8601 date or date-time)"},
        BadLog{"NoColumn", "sequence,time,item\na,1,x\n", {"--time", "when"}, "1: the header has no column 'when'"},
        BadLog{"TwoColumnsOfTheName", "\n\nsequence,time,time,item\n", {}, "3: the header has 2 columns 'time'"},
        BadLog{"HeaderOnly", "sequence,time,item\n", {}, "2: the log holds no event, only its header"},
        BadLog{"Empty", "", {}, "1: the file holds no header (a line naming the columns)"},
        BadLog{"WrongDelimiter", "sequence;time;item\na;1;x\n", {}, "1: the header has no column 'sequence'"}),
    [](const ::testing::TestParamInfo<BadLog>& info) { return std::string(info.param.name); });

// These are faults of the command line, so they give status 2 and the hint in kTry, where a fault
// in the log gives status 1. in.txt exists, so a missing input cannot be the cause.
TEST_F(EventsTest, EventOptionsAreRefusedWithoutAnEventLog) {
  Write("in.txt", "1 -1 -2\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--time", "t", "in.txt"}, "--time is for an event log: give --events"},
      {{"--delimiter=;", "in.txt"}, "--delimiter is for an event log: give --events"},
      {{"--events", "--delimiter", "ab", "in.txt"},
       "invalid delimiter 'ab': must be one character (not a quote or a line end), \\t or tab"},
      {{"--events", "--delimiter", "\"", "in.txt"},
       "invalid delimiter '\"': must be one character (not a quote or a line end), \\t or tab"},
      {{"--events", "--item=", "in.txt"}, "--item needs a column name"},
      {{"--events", "--labels", "in.txt", "in.txt"}, "--labels and --events exclude each other: an event log names its items"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"-c", "1"};
    full.insert(full.end(), args.begin(), args.end());
    const RunResult r = Mine(full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ostrel-mine: " + message + kTry);
  }
}

TEST(EventTimesTest, NumbersAndIsoTimes) {
  const std::vector<std::pair<std::string, double>> good = {
      {"0", 0}, {"-3", -3}, {"2.25", 2.25}, {"-.5", -0.5}, {"7.", 7}, {"1.5e3", 1500}, {"+4", 4},
  };
  for (const auto& [text, value] : good) {
    // Starts at a value that no case expects, so a reader that returned true without storing
    // anything would fail, for "0" as well.
    double v = 1e300;
    EXPECT_TRUE(dataset::ReadNumberTime(text, &v)) << text;
    EXPECT_EQ(v, value) << text;
  }
  // The C function strtod would accept several of these, such as "0x10", "inf", "nan" and " 1", so
  // they pin down the narrower syntax. "1e999" is well formed but overflows a double.
  for (const std::string text : {"", "-", ".", "1e", "0x10", "inf", "nan", " 1", "1 ", "1,5", "--1", "1e999"}) {
    double v = 0;
    EXPECT_FALSE(dataset::ReadNumberTime(text, &v)) << text;
  }
  for (const auto& [text, value] : kDateTimes) {
    double v = 0;
    EXPECT_TRUE(dataset::ReadIsoTime(text, &v)) << text;
    EXPECT_EQ(v, value) << text;
  }
  // A negative offset moves the instant later: 10:15:30.25 at -02:30 is 12:45:30.25 UTC, 45930.25
  // seconds after the midnight 1709251200.
  const std::vector<std::pair<std::string, double>> more = {
      {"1970-01-01", 0}, {"2024-12-31T23:59:59Z", 1735689599}, {"2024-03-01T10:15:30+01", 1709284530},
      {"2024-03-01T10:15:30.25-02:30", 1709297130.25}, {"2000-03-01", 951868800}};
  for (const auto& [text, value] : more) {
    double v = 0;
    EXPECT_TRUE(dataset::ReadIsoTime(text, &v)) << text;
    EXPECT_EQ(v, value) << text;
  }
  // Digits have a fixed width, an hour needs its minutes, hour 24 is out, an offset needs a time
  // of day before it, the T is upper case, and nothing may follow, not even a blank.
  for (const std::string text : {"2024-3-01", "2024-13-01", "2024-00-10", "2023-02-29", "2024-04-31",
                                 "2024-03-01T", "2024-03-01T24:00", "2024-03-01T10", "2024-03-01T10:60",
                                 "2024-03-01T10:15:61", "2024-03-01T10:15:30.", "2024-03-01Z",
                                 "2024-03-01T10:15+1", "2024-03-01T10:15:30+01:", "2024-03-01t10:15",
                                 "2024-03-01T10:15:30Z ", "20240301"}) {
    double v = 0;
    EXPECT_FALSE(dataset::ReadIsoTime(text, &v)) << text;
  }
}

// Reading a log is held to the memory ceiling as mining is: a log of
// 300,000 distinct items passes 32 MiB while it is read.
TEST_F(EventsTest, ALogPastTheMemoryCeilingEndsTheRunAndLeavesNoFile) {
  std::string log = "sequence,time,item\n";
  // Row 1234 reads "s234,1234,item1234": a thousand sequences share the rows, while each row
  // brings a new time and a new item name.
  for (int i = 0; i < 300000; ++i) log += testutil::Str('s', i % 1000, ',', i, ",item", i, '\n');
  Write("log.csv", log);
  // env sets the limit for the child process alone, so the test program's own environment stays as
  // it is.
  const RunResult r = testutil::RunProgram(dir_, {"/usr/bin/env", "OSTREL_MEMORY_LIMIT=32M", testutil::MineBinary(),
                                                  "--events", "-c", "1", "-o", "out", "log.csv"});
  EXPECT_EQ(r.status, 255);
  // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
  EXPECT_EQ(r.err.rfind("ostrel-mine: Memory limit of 32.0 MiB reached", 0), 0u) << r.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"log.csv"}));
}

// ---- the text format's "<t>" times ----

TEST_F(EventsTest, TimedTextMinesAsTheSameTextWithoutTimes) {
  std::mt19937 rng(31);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const bf::Dataset d = bf::RandomDataset(rng, bf::RandomShape(rng, 0, 9));
    std::string timed, plain;
    std::vector<double> times;
    for (const auto& seq : d.seqs) {
      int t = bf::Uniform(rng, -5, 5);
      for (const auto& is : seq) {
        // The step is never negative, because a time earlier than the one before it is refused.
        // Unlike rows of an event log, neighbouring itemsets with equal times stay separate, so
        // times gets one entry for each itemset.
        t += bf::Uniform(rng, 0, 2);  // equal times too
        times.push_back(t);
        timed += '<';
        timed += std::to_string(t);
        timed += "> ";
        for (int item : is) {
          timed += std::to_string(item) + " ";
          plain += std::to_string(item) + " ";
        }
        timed += "-1 ";
        plain += "-1 ";
      }
      timed += "-2\n";
      plain += "-2\n";
    }
    Write("timed.txt", timed);
    Write("plain.txt", plain);
    dataset::LoadedDataset data;
    ASSERT_TRUE(dataset::LoadDataset(Path("timed.txt"), &data).ok());
    EXPECT_EQ(data.itemsetTimes, times);
    const std::string count = std::to_string(bf::Uniform(rng, 1, 3));
    const RunResult a = Mine({"-c", count, "-f", "csv", "timed.txt"});
    const RunResult b = Mine({"-c", count, "-f", "csv", "plain.txt"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    dataset::LoadedDataset untimed;
    ASSERT_TRUE(dataset::LoadDataset(Path("plain.txt"), &untimed).ok());
    EXPECT_TRUE(untimed.itemsetTimes.empty());
  }
}

TEST_F(EventsTest, TimedTextFaultsNameLineAndColumn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<0> 1 2 -1 3 -1 -2\n", "1:12: itemset without a time in a line whose itemsets have times"},
      {"1 -1 <3> 2 -1 -2\n", "1:6: time '<3>' in a line whose first itemset has none (all itemsets have a time, or none)"},
      {"<0> 1 -1 -2\n1 -1 -2\n", "2:1: itemset without a time in a file whose itemsets have times (line 1)"},
      {"1 -1 -2\n<0> 1 -1 -2\n", "2:1: time '<0>' in a file whose itemsets have none (line 1)"},
      {"<5> 1 -1 <4> 2 -1 -2\n", "1:10: time '<4>' is earlier than the one before it ('<5>')"},
      {"<0> 1 <1> 2 -1 -2\n", "1:7: time '<1>' inside an itemset: it comes before the itemset's first item"},
      {"<0> <1> 2 -1 -2\n", "1:5: time '<1>' follows another time: an itemset has one"},
      {"<0> 1 -1 <2> -2\n", "1:14: time '<2>' is not followed by an itemset"},
      {"<a> 1 -1 -2\n", "1:1: token '<a>' is not a time: expected <number>"},
      {"<1 2 -1 -2\n", "1:1: token '<1' is not a time: expected <number>"},
  };
  for (const auto& [text, message] : cases) {
    Write("in.txt", text);
    const RunResult r = Mine({"-c", "1", "in.txt"});
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_EQ(r.err, "ostrel-mine: in.txt:" + message + "\n") << text;
  }
  // Equal times within a sequence are accepted and do not merge: the patterns include 1 -1 2 -1
  // but not 1 2 -1. The second line shows that a time may stand before an empty itemset.
  Write("ok.txt", "<0> 1 -1 <0> 2 -1 -2\n<1.5> -1 -2\n");
  EXPECT_EQ(Mine({"-c", "1", "ok.txt"}).out, "1 -1 #SUP: 1\n1 -1 2 -1 #SUP: 1\n2 -1 #SUP: 1\n");
}

// ---- -s as a percentage ----

TEST_F(EventsTest, SupportAsAPercentage) {
  const std::string sample = (testutil::DataDir() / "sample.txt").string();
  // The two spellings are compared through the program's output. "7.%" shows that a point without
  // digits after it is allowed.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"10%", "0.1"}, {"12.5%", "0.125"}, {"33.3%", "0.333"}, {"2%", "0.02"}, {"7.%", "0.07"}, {"0.5%", "0.005"}};
  for (const auto& [percent, fraction] : same) {
    const RunResult a = Mine({"-s", percent, sample});
    const RunResult b = Mine({"-s", fraction, sample});
    ASSERT_EQ(a.status, 0) << percent << a.err;
    EXPECT_EQ(a.out, b.out) << percent;
    EXPECT_FALSE(a.out.empty());
  }
  // Stricter than the times of a log, which may have a plus sign or an exponent: here "+10%" and
  // "1e1%" are refused. "0%" is well formed but not above 0, and it gets the same message.
  for (const std::string bad : {"0%", "0.0%", "-5%", "%", "10 %", "+10%", "1e1%", "10%%", ".%", "%10", "ten%"}) {
    const RunResult r = Mine({"-s", bad, sample});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, "ostrel-mine: invalid support '" + bad + "': must be a number greater than 0" + kTry);
  }
}

}  // namespace
