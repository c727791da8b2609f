// ostrel-view: the report reader on good and bad reports, the JSON escaping
// of the page's data, and the real binary on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ReportReader.h"
#include "TestUtil.h"
#include "ViewPage.h"

namespace {

namespace fs = std::filesystem;
using testutil::kSanitized;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteFile;

// The text stops after "Patterns:" so that Summary can append a count and the sixth field. The
// SummaryFields case appends only "0" to get a line of 5 fields. The parts add up to the total:
// 0.006473 + 0.001815 + 0.000517 = 0.008805.
const std::string kSummary = "Total:0.008805\tCloSpan:0.006473\tMeasure:0.001815\tDisplay:0.000517\tPatterns:";

// The default figures agree with each other, since 4 / (4 + 4) gives 0.500000, but W=0 and L=0
// hold only for a pattern whose labels name no side. A test that uses labels such as "a_W" must
// pass its own rest, or the reader rejects the line for its counts.
std::string Line(const std::string& pattern, const std::string& rest = "0.500000\tSupOp=4\tW=0\tL=0\tNum=77\tSupport=4\tItemsetNumber=1") {
  return pattern + "\t" + rest + "\n";
}
// The text has no line end. A report built with it therefore ends right after the last digit, and
// tests that want more text after the summary add the "\n" themselves.
std::string Summary(int patterns) { return kSummary + std::to_string(patterns) + "\tNbItemsWithoutOpposed:1"; }

// ---- reader: bad reports ----

struct BadCase {
  // Becomes the last part of the test's name through the lambda at the end of the instantiation,
  // so it must be unique and hold only letters, digits or underscores, as GoogleTest requires.
  const char* name;
  // The whole report. As a std::string it can hold NUL bytes, which ControlBytesEscaped needs;
  // that case passes an explicit length because a plain literal would end at the first NUL.
  std::string bytes;
  std::string error;  // after "r.txt:"
};
// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of
// BadCase. With it a failing case is shown by its name instead of a dump of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadReportTest : public ::testing::TestWithParam<BadCase> {};

// The full message is compared, not just the failure, so the line number, the field number and the
// escaping of the quoted bytes are all fixed by the table below. Rewording a message in the reader
// means changing its case here.
TEST_P(BadReportTest, FailsWithFileAndLine) {
  view::Report r;
  std::string error;
  EXPECT_FALSE(view::ReadReport(GetParam().bytes, "r.txt", r, error));
  EXPECT_EQ(error, "r.txt:" + GetParam().error);
}

const std::string kFields = "; this one has ";
INSTANTIATE_TEST_SUITE_P(
    Reader, BadReportTest,
    ::testing::Values(
        BadCase{"Empty", "", "1: not an Ostrel report: the file is empty"},
        BadCase{"NotAReport", "item\tlabel\n1\tpass\n", "1: not an Ostrel report: the first line is not \"CLOSED\""},
        BadCase{"HeaderWithCarriageReturn", "CLOSED\r\n" + Summary(0),
                "1: not an Ostrel report: the first line is not \"CLOSED\""},
        BadCase{"HeaderOnly", "CLOSED", "1: truncated report: no summary line after \"CLOSED\""},
        BadCase{"NoSummary", "CLOSED\n" + Line("<(a)>") + Line("<(b)>"),
                "4: truncated report: the summary line (\"Total:...\") is missing"},
        BadCase{"CutInALine", "CLOSED\n" + Line("<(a)>") + "<(b)>\t0.5",
                "3: truncated report: the last line is neither a whole pattern line nor the summary line"},
        BadCase{"TabInALabel", "CLOSED\n" + Line("<(a\tb)>") + Summary(1),
                "2: a pattern line has 8 tab-separated fields (pattern, measure, SupOp=, W=, L=, Num=, Support=, "
                "ItemsetNumber=); this one has 9"},
        BadCase{"NoAngleBrackets", "CLOSED\n" + Line("(a)") + Summary(1),
                "2: field 1: expected a pattern written as <(...)>, found \"(a)\""},
        BadCase{"ShortMeasure", "CLOSED\n" + Line("<(a)>", "0.5\tSupOp=4\tW=1\tL=0\tNum=77\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 2: expected the measure as a number with six decimals, found \"0.5\""},
        BadCase{"NanMeasure", "CLOSED\n" + Line("<(a)>", "-nan\tSupOp=4\tW=1\tL=0\tNum=77\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 2: expected the measure as a number with six decimals, found \"-nan\""},
        // The double nearest to it prints as 444444444440.386902.
        BadCase{"MeasureBeyondADouble", "CLOSED\n" + Line("<(a)>", "444444444440.386905\tSupOp=4\tW=1\tL=0\tNum=77\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 2: the measure \"444444444440.386905\" has more significant digits than a double keeps; "
                "Ostrel does not write it"},
        BadCase{"WrongLabel", "CLOSED\n" + Line("<(a)>", "0.500000\tSupop=4\tW=1\tL=0\tNum=77\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 3: expected \"SupOp=\" and a whole number, found \"Supop=4\""},
        BadCase{"MinusZero", "CLOSED\n" + Line("<(a)>", "0.500000\tSupOp=4\tW=1\tL=0\tNum=-0\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 6: expected \"Num=\" and a whole number, found \"Num=-0\""},
        BadCase{"IntOverflow", "CLOSED\n" + Line("<(a)>", "0.500000\tSupOp=4\tW=1\tL=0\tNum=7\tSupport=2147483648\tItemsetNumber=1") + Summary(1),
                "2: field 7: expected \"Support=\" and a whole number, found \"Support=2147483648\""},
        BadCase{"CarriageReturns", "CLOSED\n" + Line("<(a)>", "0.500000\tSupOp=4\tW=1\tL=0\tNum=7\tSupport=4\tItemsetNumber=1\r") + Summary(1),
                "2: field 8: expected \"ItemsetNumber=\" and a whole number, found \"ItemsetNumber=1\\r\""},
        BadCase{"CountMismatch", "CLOSED\n" + Line("<(a)>") + Summary(2),
                "3: the summary line counts 2 patterns but the report has 1 pattern lines"},
        BadCase{"TextAfterSummary", "CLOSED\n" + Summary(0) + "\n<(a)>",
                "3: text after the summary line"},
        BadCase{"SummaryField", "CLOSED\n" + Line("<(a)>") + "Total:0.1\tCloSpan:0.000001\tMeasure:0.000001\tDisplay:0.000001\tPatterns:1\tNbItemsWithoutOpposed:0",
                "3: summary field 1: expected \"Total:\" and seconds with six decimals, found \"Total:0.1\""},
        BadCase{"SummaryFields", "CLOSED\n" + kSummary + "0",
                "2: the summary line has 6 tab-separated fields (Total:, CloSpan:, Measure:, Display:, Patterns:, "
                "NbItemsWithoutOpposed:); this one has 5"},
        BadCase{"SupportNegative", "CLOSED\n" + Line("<(a)>", "0.500000\tSupOp=4\tW=0\tL=0\tNum=7\tSupport=-233\tItemsetNumber=1") + Summary(1),
                "2: field 7: \"Support=-233\" is below 1; Ostrel writes only patterns found in a sequence"},
        BadCase{"SupportZero", "CLOSED\n" + Line("<(a)>", "1.000000\tSupOp=0\tW=0\tL=0\tNum=7\tSupport=0\tItemsetNumber=1") + Summary(1),
                "2: field 7: \"Support=0\" is below 1; Ostrel writes only patterns found in a sequence"},
        BadCase{"SupOpNegative", "CLOSED\n" + Line("<(a)>", "1.000000\tSupOp=-1\tW=0\tL=0\tNum=7\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 3: \"SupOp=-1\" is negative; it counts ids"},
        BadCase{"WNegative", "CLOSED\n" + Line("<(a)>", "1.000000\tSupOp=0\tW=-1\tL=0\tNum=7\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 4: \"W=-1\" is negative; it counts items"},
        BadCase{"LNegative", "CLOSED\n" + Line("<(a)>", "1.000000\tSupOp=0\tW=0\tL=-2\tNum=7\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 5: \"L=-2\" is negative; it counts items"},
        BadCase{"NumBeyond32Bits", "CLOSED\n" + Line("<(a)>", "1.000000\tSupOp=0\tW=0\tL=0\tNum=-9223372036854775808\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 6: \"Num=-9223372036854775808\" does not fit the 32-bit signature Ostrel writes"},
        BadCase{"NoItemset", "CLOSED\n" + Line("<(a)>", "1.000000\tSupOp=0\tW=0\tL=0\tNum=7\tSupport=4\tItemsetNumber=0") + Summary(1),
                "2: field 8: \"ItemsetNumber=0\" but the pattern \"<(a)>\" has at least 1 itemset"},
        BadCase{"MoreItemsetsThanShown", "CLOSED\n" + Line("<(a)(b c)>", "1.000000\tSupOp=0\tW=0\tL=0\tNum=7\tSupport=4\tItemsetNumber=3") + Summary(1),
                "2: field 8: \"ItemsetNumber=3\" but the pattern \"<(a)(b c)>\" has at most 2 itemsets"},
        // One itemset: "a_W)(b_W" would be one label, one item.
        BadCase{"SidesBeyondItems", "CLOSED\n" + Line("<(a_W)(b_W)>", "1.000000\tSupOp=0\tW=2\tL=0\tNum=7\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: fields 4 and 5: \"W=2\" and \"L=0\" count more than the 1 items of the pattern"},
        BadCase{"WNotOfTheLabels", "CLOSED\n" + Line("<(x_W_a L)(W)>", "1.000000\tSupOp=0\tW=1\tL=1\tNum=7\tSupport=4\tItemsetNumber=2") + Summary(1),
                "2: field 4: \"W=1\" but the pattern's labels give W=2"},
        BadCase{"LNotOfTheLabels", "CLOSED\n" + Line("<(x_W_a y_L)>", "1.000000\tSupOp=0\tW=1\tL=0\tNum=7\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 5: \"L=0\" but the pattern's labels give L=1"},
        BadCase{"MeasureNotOfTheFigures", "CLOSED\n" + Line("<(a)>", "0.600000\tSupOp=4\tW=0\tL=0\tNum=7\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 2: the measure \"0.600000\" is not Support / (Support + SupOp) as Ostrel writes it (0.500000)"},
        BadCase{"MeasureWithoutSupOp", "CLOSED\n" + Line("<(a)>", "0.500000\tSupOp=0\tW=0\tL=0\tNum=7\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 2: the measure \"0.500000\" is not Support / (Support + SupOp) as Ostrel writes it (1.000000)"},
        // 16 / 51 is 0.313725 as a double, but Ostrel keeps a float.
        BadCase{"MeasureOfADouble", "CLOSED\n" + Line("<(a)>", "0.313725\tSupOp=35\tW=0\tL=0\tNum=7\tSupport=16\tItemsetNumber=1") + Summary(1),
                "2: field 2: the measure \"0.313725\" is not Support / (Support + SupOp) as Ostrel writes it (0.313726)"},
        BadCase{"ControlBytesEscaped", "CLOSED\n" + Line("<(a)>", std::string("1\0\r\x1b\x7f", 5) + "\tSupOp=4\tW=0\tL=0\tNum=77\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 2: expected the measure as a number with six decimals, found \"1\\0\\r\\x1b\\x7f\""},
        BadCase{"BinaryBytesShown", "CLOSED\n" + Line("<(a)>", std::string("\x01\xff", 2) + "\tSupOp=4\tW=1\tL=0\tNum=77\tSupport=4\tItemsetNumber=1") + Summary(1),
                "2: field 2: expected the measure as a number with six decimals, found \"\\x01\\xff\""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reader: good reports ----

TEST(ReaderTest, CodesLabelsOnceAndKeepsItemsets) {
  // The figures have to pass the reader's cross-checks: 3 / (3 + 9) is 0.25, "a_W" occurs twice
  // and "b_L" once in the first pattern, so W=2 and L=1. The second pattern repeats "b_L" to show
  // that labels are shared between patterns.
  const std::string bytes = "CLOSED\n" + Line("<(a_W b_L)(a_W)>", "0.250000\tSupOp=9\tW=2\tL=1\tNum=-12\tSupport=3\tItemsetNumber=2") +
                            Line("<(b_L)>", "0.500000\tSupOp=4\tW=0\tL=1\tNum=77\tSupport=4\tItemsetNumber=1") + Summary(2);
  view::Report r;
  std::string error;
  ASSERT_TRUE(view::ReadReport(bytes, "r.txt", r, error)) << error;
  // Codes are given in order of first appearance over the whole report: "a_W" is 0 and "b_L" is 1.
  EXPECT_EQ(r.labels, (std::vector<std::string>{"a_W", "b_L"}));
  // Itemsets are kept inside the codes: the first item of each later itemset is stored as its
  // complement. The second "a_W" has code 0 and opens an itemset, so it is stored as ~0 = -1. The
  // last 1 is the "b_L" of the second pattern; the first itemset of a pattern is not marked, as
  // itemEnd already separates patterns.
  EXPECT_EQ(r.items, (std::vector<std::int32_t>{0, 1, -1, 1}));
  // Ends are exclusive and run on across patterns: pattern 0 owns items 0 to 2, pattern 1 owns
  // item 3. The start of a pattern is the end of the one before it.
  EXPECT_EQ(r.itemEnd, (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(r.measure, (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(r.supOp, (std::vector<std::int32_t>{9, 4}));
  EXPECT_EQ(r.w, (std::vector<std::int32_t>{2, 0}));
  EXPECT_EQ(r.l, (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(r.num, (std::vector<std::int64_t>{-12, 77}));
  EXPECT_EQ(r.support, (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(r.itemsetNumber, (std::vector<std::int32_t>{2, 1}));
  // The times stay text, so formatting the report again cannot change their digits.
  EXPECT_EQ(r.summary.total, "0.008805");
  EXPECT_EQ(r.summary.display, "0.000517");
  EXPECT_EQ(r.summary.patterns, 2);
  EXPECT_EQ(r.summary.withoutOpposed, 1);
  // The text is rebuilt from the codes and the itemset marks, and comes without the outer angle
  // brackets.
  EXPECT_EQ(view::PatternText(r, 0), "(a_W b_L)(a_W)");
  EXPECT_EQ(view::PatternText(r, 1), "(b_L)");
}

// Whatever the labels hold, the report read back formats to the same bytes.
TEST(ReaderTest, ReadsBackByteForByte) {
  // Patterns whose labels contain the format's own separators. Each gets the default
  // ItemsetNumber=1 from Line, which the reader accepts even for "<(a)()(b)>": the text only
  // bounds the number of itemsets, because ")(" may also be part of a label.
  const std::vector<std::string> patterns = {
      "<()>", "<( )>", "<(a)()(b)>", "<(\"quoted\" 'single')>", "<(</script><script>alert(1)</script>)>",
      "<(x)(y)>)>", "<(<!-- & \\u2028)>", "<(caf\xc3\xa9 \xe2\x80\xa8 \xff\xfe)>", "<(a))((b)>"};
  std::string bytes = "CLOSED\n";
  for (const std::string& p : patterns) bytes += Line(p);
  // The extremes of the figures.
  bytes += Line("<(big)>", "0.500000\tSupOp=2147483647\tW=0\tL=0\tNum=-2147483648\tSupport=2147483647\tItemsetNumber=1");
  // W=2 comes from "x_W_a" and the bare "W", L=1 from "x_L_a". In the line before this one,
  // Support + SupOp is 4294967294, so the measure comes out as 0.500000 only if the sum is not
  // taken in 32-bit integers.
  bytes += Line("<(x_W_a x_L_a)(W)>", "1.000000\tSupOp=0\tW=2\tL=1\tNum=2147483647\tSupport=1\tItemsetNumber=2");
  // The two lines with extreme figures are not in the patterns vector, hence the + 2. A wrong
  // count would fail as in CountMismatch.
  bytes += Summary(static_cast<int>(patterns.size()) + 2);
  view::Report r;
  std::string error;
  ASSERT_TRUE(view::ReadReport(bytes, "r.txt", r, error)) << error;
  EXPECT_EQ(view::FormatReport(r), bytes);
  EXPECT_EQ(view::PatternText(r, 0), "()");
  EXPECT_EQ(r.itemEnd[1] - r.itemEnd[0], 2u);  // two empty labels
  // One line end after the summary is accepted.
  ASSERT_TRUE(view::ReadReport(bytes + "\n", "r.txt", r, error)) << error;
  // The extra line end is accepted but not kept, so the result equals bytes without it. As r
  // already held the first reading, this also shows that a second ReadReport replaces the old
  // content instead of adding to it.
  EXPECT_EQ(view::FormatReport(r), bytes);
}

// ---- the page's data ----

TEST(JsonStringTest, NothingCanCloseTheScriptElement) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script><!--&", "\"\\u003c/script\\u003e\\u003c!--\\u0026\""},
      {std::string("\t\n\x01\x7f", 4), "\"\\u0009\\u000a\\u0001\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
      // form, a surrogate, a code point past U+10FFFF.
      {"\x80|\xc3|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80",
       "\"\\ufffd|\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The function appends to out, so the string has to start empty for each case.
    view::AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(PageTest, ScriptHashAsCspNamesIt) {
  // The result is the source expression that a Content-Security-Policy header or meta element
  // expects: "sha256-" and the base64 form of the 32-byte digest, 44 characters with the "=" at
  // the end.
  EXPECT_EQ(view::CspHash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(view::CspHash("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  // Two blocks, and a length that needs a block for the padding alone.
  EXPECT_EQ(view::CspHash(std::string(56, 'a')), "sha256-s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o=");
  // SHA-256 adds at least 9 bytes of padding. With 56 bytes that makes 65, one more than a block,
  // so a second block is needed. These 1000 bytes fill 15 blocks and leave 40 bytes, which fit
  // with their padding into a sixteenth.
  EXPECT_EQ(view::CspHash(std::string(1000, 'x')), "sha256-RPg1RJSlugO6F5Ko0+nFNMR6kYGYD956P0SwbvKufH8=");
}

TEST(PageTest, DataSitsInItsScriptElement) {
  // The first label would end the script element early if it were written raw. Line gives
  // ItemsetNumber=1, and the page keeps that figure as "itemsets":[1], although the items are
  // split at ")(" and the "a" is marked as the start of an itemset (~2 = -3).
  const std::string bytes = "CLOSED\n" + Line("<(</script><script>alert(1)</script> b)(a)>") + Summary(1);
  view::Report r;
  std::string error;
  ASSERT_TRUE(view::ReadReport(bytes, "r.txt", r, error)) << error;
  view::PageOptions options;
  // The file name goes into the same JSON, so it needs the same escaping as the labels.
  options.fileName = "<b>.txt";
  options.top = 7;
  const std::string page = view::PageHtml(r, options);
  const std::string open = "<script type=\"application/json\" id=\"ostrel-data\">";
  const std::size_t start = page.find(open);
  ASSERT_NE(start, std::string::npos);
  // The search takes the first closing tag after the data begins. If a label were written
  // unescaped, this would find the tag inside the label, the cut-out text would be too short and
  // the comparison below would fail.
  const std::size_t end = page.find("</script>", start);
  const std::string json = page.substr(start + open.size(), end - start - open.size());
  // Arrays refer to each other by position. len holds the number of items per pattern, and
  // measure6 is the measure in millionths, so 0.500000 becomes 500000. oppLabel gives, for labels
  // 0, 1 and 2, the index of the opposed label: "b" is 1, and its entry 4 is "b_b".
  EXPECT_EQ(json,
            "{\"file\":\"\\u003cb\\u003e.txt\",\"top\":7,\"source\":\"report\",\"summary\":{\"Total\":\"0.008805\",\"CloSpan\":\"0.006473\","
            "\"Measure\":\"0.001815\",\"Display\":\"0.000517\",\"Patterns\":1,\"NbItemsWithoutOpposed\":1},"
            "\"labels\":[\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\",\"b\",\"a\","
            // The opposed labels no pattern holds follow the pattern's labels.
            "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e_"
            "\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\",\"b_b\",\"a_a\"],"
            "\"items\":[0,1,-3],\"len\":[3],\"measure6\":[500000],\"supOp\":[4],\"oppLabel\":[3,4,5],\"oppPairs\":[],"
            "\"w\":[0],\"l\":[0],\"support\":[4],\"itemsets\":[1]}");
  // The marker must have been replaced by the data, and the second check looks for the raw label
  // anywhere else in the page, outside the JSON too.
  EXPECT_EQ(page.find("@OSTREL_DATA@"), std::string::npos);
  EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
  // Nothing loads from elsewhere: the only address is the SVG namespace.
  std::string rest = page;
  const std::string svgNamespace = "\"http://www.w3.org/2000/svg\"";
  ASSERT_NE(rest.find(svgNamespace), std::string::npos);
  // Only the first occurrence is removed. A second copy of the address would leave "://" in rest
  // and fail the loop below; the same holds for the two blob lines, which would leave "href".
  rest.erase(rest.find(svgNamespace), svgNamespace.size());
  // The CSV download is a link to a blob the page itself makes.
  for (const std::string local : {"a.href = URL.createObjectURL(blob)", "URL.revokeObjectURL(a.href)"}) {
    ASSERT_NE(rest.find(local), std::string::npos) << local;
    rest.erase(rest.find(local), local.size());
  }
  for (const char* outside : {"://", "src=", "href", "@import", "url(", "fetch(", "XMLHttpRequest"}) {
    EXPECT_EQ(rest.find(outside), std::string::npos) << outside;
  }
}

// ---- the binary ----

class ViewBinaryTest : public ::testing::Test {
 protected:
  // Runs the binary in the scratch directory, so tests can pass bare file names and then look for
  // the results through Path.
  RunResult View(const std::vector<std::string>& args) {
    std::vector<std::string> full{OSTREL_VIEW_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::RunProgram(dir_, full);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // GoogleTest builds a new fixture object for every test, so each test has its own directory and
  // its files are gone before the next one starts.
  ~ViewBinaryTest() override { fs::remove_all(dir_); }
  std::string dir_ = testutil::ScratchDir();
};

TEST_F(ViewBinaryTest, PageOfTheSampleRun) {
  const fs::path data = testutil::DataDir();
  // The fourth argument names the output: "sample" gives FrequentPatterns_sample.txt, which the
  // viewer then reads.
  RunResult run = testutil::RunOstrel(dir_, {(data / "sample.bin").string(), "0.1", "40", "sample",
                                             (data / "sample_translate.txt").string(),
                                             (data / "sample_structure.txt").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  RunResult r = View({"FrequentPatterns_sample.txt", "--top", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The page's name replaces ".txt" with ".html", and that name is all that goes to standard
  // output.
  EXPECT_EQ(r.out, "FrequentPatterns_sample.html\n");
  EXPECT_EQ(r.err, "");
  const std::string page = ReadFile(Path("FrequentPatterns_sample.html"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("\"file\":\"FrequentPatterns_sample.txt\",\"top\":5,"), std::string::npos);
  EXPECT_NE(page.find("\"labels\":[\"pass_W_left\",\"pass_L_left\","), std::string::npos);
  EXPECT_NE(page.find("\"measure6\":[195122,386905,"), std::string::npos);

  // -o, and a name without ".txt".
  fs::copy_file(Path("FrequentPatterns_sample.txt"), Path("report"));
  // Without a ".txt" to replace, ".html" is added to the name.
  r = View({"report"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "report.html\n");
  r = View({"-o", "sub.html", "report"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both pages come from the same report with the default --top, so they must be equal byte for
  // byte. The first page could not serve for this, as it contains another file name and "top":5.
  EXPECT_EQ(ReadFile(Path("sub.html")), ReadFile(Path("report.html")));
}

// Every report Ostrel writes is read, whatever its labels hold: random data,
// labels made of parentheses, "_", sides, CR, NUL, UTF-8 and spaces (which
// become '-'), some items without a label, and structure lists that give
// SupOp. Read back, each formats to its own bytes.
TEST_F(ViewBinaryTest, ReadsEveryReportOstrelWrites) {
  // A fixed seed makes all 30 rounds repeatable, since the output of std::mt19937 is set by the
  // standard. Adding or moving a call to rng() changes all data drawn after it.
  std::mt19937 rng(26);
  int withSupOp = 0;
  const std::vector<std::string> pieces = {"(", ")", ")(", "_", "W", "L", "_W_", "_L_", "a", "\r", std::string(1, '\0'),
                                           "\xc3\xa9", " ", "x"};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const int items = 2 + static_cast<int>(rng() % 7);
    std::vector<std::string> sequences;
    for (int s = 0, n = 3 + static_cast<int>(rng() % 8); s < n; ++s) {
      std::string seq;
      for (int k = 0, m = 1 + static_cast<int>(rng() % 5); k < m; ++k) {
        // The set removes duplicates and keeps items ascending, so an itemset may end up with
        // fewer items than the 1 to 3 that were drawn.
        std::set<int> itemset;
        for (int j = 0, c = 1 + static_cast<int>(rng() % 3); j < c; ++j) itemset.insert(static_cast<int>(rng() % items));
        seq += "(";
        for (int v : itemset) {
          if (seq.back() != '(') seq += ' ';
          seq += std::to_string(v);
        }
        seq += ")";
      }
      sequences.push_back(seq);
    }
    testutil::WriteDataset(Path("d.bin"), testutil::Encode(sequences));
    std::string translate, structure = "header\n";
    for (int v = 0; v < items; ++v) {
      // About one item in five has no line in the translation file, so reports with unlabelled
      // items are covered as well.
      if (rng() % 5 == 0) continue;  // no label
      std::string label;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) label += pieces[rng() % pieces.size()];
      translate += std::to_string(v) + "\t" + label + "\n";
    }
    // One line per item follows the header. Each of the ids 1 to 6 is listed with a chance of one
    // half, and an empty list is written as a single space.
    for (int k = 1; k <= items; ++k) {
      std::string list;
      for (int id = 1; id <= 6; ++id) {
        if (rng() % 2 == 0) continue;
        if (!list.empty()) list += ' ';
        list += std::to_string(id);
      }
      structure += list.empty() ? std::string(" ") : list;
      structure += '\n';
    }
    WriteFile(Path("t.txt"), translate);
    WriteFile(Path("s.txt"), structure);
    const RunResult run =
        testutil::RunOstrel(dir_, {"d.bin", "0.2", std::to_string(items - 1), "r", "t.txt", "s.txt"});
    ASSERT_EQ(run.status, 0) << run.errorTmp;
    const std::string bytes = ReadFile(Path("FrequentPatterns_r.txt"));
    view::Report report;
    std::string error;
    ASSERT_TRUE(view::ReadReport(bytes, "r.txt", report, error)) << error << "\n" << bytes;
    EXPECT_EQ(view::FormatReport(report), bytes);
    // The comparison adds 1 for every pattern with opposed figures. Without such patterns each
    // measure would be 1.000000, and the check of the measure against SupOp would go nearly
    // untested.
    for (std::size_t i = 0; i < report.size(); ++i) withSupOp += report.supOp[i] > 0;
  }
  EXPECT_GT(withSupOp, 0);  // the measure's check met lines with opposed figures
  // Labels "(a" and ")(_W" give the pattern <((a)()(_W)>, which the binary
  // reads too.
  testutil::WriteDataset(Path("d.bin"), testutil::Encode({"(0)(1)", "(0)"}));
  // The pattern of item 0 followed by item 1 is found in one of two sequences, which meets the
  // threshold of 0.5. Joined with the format's own ")(", its two labels give a text that could
  // also be split into three itemsets: "(a", an empty one and "_W".
  WriteFile(Path("t.txt"), "0\t(a\n1\t)(_W\n");
  ASSERT_EQ(testutil::RunOstrel(dir_, {"d.bin", "0.5", "1", "p", "t.txt", "none"}).status, 0);
  EXPECT_NE(ReadFile(Path("FrequentPatterns_p.txt")).find("\n<((a)()(_W)>\t1.000000\tSupOp=0\tW=1\tL=0\t"),
            std::string::npos);
  const RunResult r = View({"FrequentPatterns_p.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewBinaryTest, BadReportLeavesNoPage) {
  // The last line is cut inside its measure, as in the CutInALine case; here the binary has to
  // pass on the same message, fail with status 1 and create no page.
  WriteFile(Path("r.txt"), "CLOSED\n" + Line("<(a)>") + "<(b)>\t0.5");
  RunResult r = View({"r.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ostrel-view: r.txt:3: truncated report: the last line is neither a whole pattern line nor "
                   "the summary line\n");
  EXPECT_FALSE(testutil::FileExists(Path("r.html")));

  r = View({"missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ostrel-view: cannot open missing.txt: ")) << r.err;

  // A summary that counts 0 patterns is a valid report, so the failure that follows can only come
  // from the output path.
  WriteFile(Path("good.txt"), "CLOSED\n" + Summary(0));
  r = View({"good.txt", "-o", "no/such/dir/page.html"});
  EXPECT_EQ(r.status, 1);
  // The message names a temporary file beside the page, because output goes there first. Its
  // suffix and the system's reason are left out of the comparison.
  EXPECT_TRUE(r.err.starts_with("ostrel-view: cannot create no/such/dir/page.html.tmp.")) << r.err;
}


TEST_F(ViewBinaryTest, ResourceFaults) {
  std::string big = "CLOSED\n";
  // Each line is 87 bytes, so the patterns take 20,010,000 bytes. The size matters for the memory
  // case: ulimit -v counts KiB, and the report alone would take about 19,500 of the 30,000
  // allowed.
  const int lines = 230000;  // about 20 MiB
  for (int i = 0; i < lines; ++i) {
    big += Line("<(pass_W_left)(pass_L_left)>", "0.500000\tSupOp=4\tW=1\tL=1\tNum=77\tSupport=4\tItemsetNumber=2");
  }
  big += Summary(lines);
  WriteFile(Path("big.txt"), big);
  const struct {
    const char* name;
    std::string shell;  // run through /bin/sh
    int status;
    std::string err;
    // Marks the case that needs an address space limit. Its err is only the start of the message,
    // because the size that follows depends on which allocation fails.
    bool limitsMemory;
  } cases[] = {
      {"full device", " big.txt -o /dev/full", 1, "ostrel-view: cannot write /dev/full: No space left on device\n",
       false},
      {"little memory", " big.txt", 255, "ostrel-view: Fail to allocate memory with size ", true},
  };
  for (const auto& c : cases) {
    // Sanitizers reserve far more address space than this limit allows, so a sanitized binary
    // could not even start under it.
    if (c.limitsMemory && kSanitized) continue;
    const std::string limit = c.limitsMemory ? "ulimit -v 30000; " : "";
    // The shell sets the limit for itself, and exec then replaces it with the viewer, which
    // inherits the limit and whose exit status is the one returned.
    RunResult r = testutil::RunProgram(dir_, {"/bin/sh", "-c", limit + "exec " OSTREL_VIEW_BINARY + c.shell});
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.limitsMemory) {
      EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with("\n")) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    EXPECT_EQ(r.out, "") << c.name;
    for (const auto& e : fs::directory_iterator(dir_)) {
      // Searching for ".html" anywhere in the name also catches a temporary file such as
      // "big.html.tmp." with a suffix, not just a finished page.
      EXPECT_EQ(e.path().filename().string().find(".html"), std::string::npos) << c.name << ": " << e.path();
    }
  }
  if (kSanitized) return;
  // The same report within a roomier limit.
  RunResult r = testutil::RunProgram(dir_, {"/bin/sh", "-c", "ulimit -v 400000; exec " OSTREL_VIEW_BINARY " big.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testutil::FileExists(Path("big.html")));
}

TEST_F(ViewBinaryTest, Usage) {
  // The report is valid, so status 2 in the cases below can only come from the arguments. It also
  // differs from status 1, which stands for a bad report or a failed file.
  WriteFile(Path("good.txt"), "CLOSED\n" + Summary(0));
  // The values 0 and 1001 lie just outside the range that --top accepts, and they cover both ways
  // of giving it, as a separate argument and after "=".
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "REPORT is missing"},
      {{"good.txt", "other.txt"}, "one REPORT only"},
      {{"good.txt", "--top", "0"}, "--top needs a whole number from 1 to 1000, not '0'"},
      {{"good.txt", "--top=1001"}, "--top needs a whole number from 1 to 1000, not '1001'"},
      {{"good.txt", "--top"}, "--top needs a value"},
      {{"good.txt", "-x"}, "unknown option '-x'"},
      {{"good.txt", "-o", "a.html", "-o", "b.html"}, "-o given twice"},
  };
  for (const auto& c : cases) {
    RunResult r = View(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, "ostrel-view: " + c.message + "; see ostrel-view --help\n");
  }
  RunResult help = View({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: ostrel-view REPORT [-o FILE.html] [--top N]\n"));
  // After all these runs the report must still hold its original bytes, so no combination of
  // arguments made the viewer write over its input.
  EXPECT_EQ(ReadFile(Path("good.txt")), "CLOSED\n" + Summary(0));
}

}  // namespace
