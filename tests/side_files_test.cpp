// Tests of the two side-file readers: the translate file (item id and label
// per line, into dico and dicoInvers) and the structure file (a skipped first
// line, then lists of ints, into structMeasure). The tables are checked in
// process; faults, warnings and files that cannot be read end to end, through
// the binary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "data/SideFiles.h"
#include "data/SideTables.h"
#include "TestUtil.h"

using testutil::RunResult;
using testutil::Str;

namespace {

using IdToLabel = std::map<int, std::string>;
using LabelToId = std::map<std::string, int>;
using Lists = std::map<int, std::vector<int>>;

// The tables as the maps they stand for. Entries are taken in the tables' own
// walk order, so one out of key order or repeated makes the result differ,
// and each is looked up again.
IdToLabel AsMap(const LabelDictionary& table) {
  IdToLabel out;
  for (const auto& [id, label] : table) {
    if (!out.empty() && out.rbegin()->first >= id) ADD_FAILURE() << "id " << id << " walked out of order";
    EXPECT_EQ(table.Find(id), label) << "id " << id;
    out[id] = label;
  }
  return out;
}
LabelToId AsMap(const LabelIndex& table) {
  LabelToId out;
  for (const auto& [label, id] : table) {
    const std::string key(label);
    if (out.count(key)) ADD_FAILURE() << "label " << key << " walked twice";
    EXPECT_EQ(table.Find(label), id) << "label " << key;
    out[key] = id;
  }
  return out;
}
Lists AsMap(const StructureTable& table) {
  Lists out;
  for (std::size_t k = 1; k <= table.size(); ++k) {
    const std::optional<StructureList> list = table.Find(static_cast<int>(k));
    if (!list) {
      ADD_FAILURE() << "no list " << k;
      continue;
    }
    out[static_cast<int>(k)] = std::vector<int>(list->begin(), list->end());
  }
  return out;
}

class SideFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    dir_ = testutil::ScratchDir();
  }
  void TearDown() override {
    ResetRunState();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    testutil::WriteFile(path, text);
    return path;
  }
  std::string dir_;
};

// ---- translate file ----

struct TranslateCase {
  const char* label;
  std::string text;
  IdToLabel dico;
  LabelToId inverse;
  std::size_t firstSkipped = 0;  // the first line without an id or a label
  std::size_t skipped = 0;
};
void PrintTo(const TranslateCase& c, std::ostream* os) { *os << c.label; }

class TranslateFileTest : public SideFileTest,
                          public ::testing::WithParamInterface<TranslateCase> {};

TEST_P(TranslateFileTest, FillsBothTables) {
  const TranslateCase& c = GetParam();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  SideFileTables tables;
  const SideFileReading reading = ParseTranslateText(c.text, &tables);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(reading.faultLine, 0u) << reading.fault;
  EXPECT_EQ(reading.firstOddLine, c.firstSkipped);
  EXPECT_EQ(reading.oddLines, c.skipped);
  EXPECT_EQ(AsMap(tables.dico), c.dico);
  EXPECT_EQ(AsMap(tables.dicoInvers), c.inverse);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TranslateFileTest,
    ::testing::Values(
        TranslateCase{"Simple", "12\tred apple\n3\tb_W_c\n", {{3, "b_W_c"}, {12, "red-apple"}},
                      {{"b_W_c", 3}, {"red-apple", 12}}},
        // dico keeps the first label of an id; dicoInvers takes both labels.
        TranslateCase{"SameIdTwoLabels", "1\tred\n1\tblue\n", {{1, "red"}},
                      {{"blue", 1}, {"red", 1}}},
        // dicoInvers keeps the first id of a label; dico takes both ids.
        TranslateCase{"SameLabelTwoIds", "2\tred\n1\tred\n", {{1, "red"}, {2, "red"}},
                      {{"red", 2}}},
        TranslateCase{"RepeatsInBothDirections", "1\ta\n1\tb\n2\ta\n",
                      {{1, "a"}, {2, "a"}}, {{"a", 1}, {"b", 1}}},
        TranslateCase{"SpacesBecomeDashes", "4\tred big apple\n5\t two  \n",
                      {{4, "red-big-apple"}, {5, "-two--"}},
                      {{"-two--", 5}, {"red-big-apple", 4}}},
        TranslateCase{"RunOfTabsIsOneSeparator", "7\t\tx\n", {{7, "x"}}, {{"x", 7}}},
        TranslateCase{"LeadingTabsSkipped", "\t\t8\ty\n", {{8, "y"}}, {{"y", 8}}},
        TranslateCase{"RestAfterLabelIgnored", "9\tz\tmore\tand more\n", {{9, "z"}},
                      {{"z", 9}}},
        // A carriage return before a line feed, or at the end of the file,
        // is part of the line end; one inside a line is a label byte.
        TranslateCase{"CrLfIsALineEnd", "5\tx_W_y\r\n6\tx_L_y\r", {{5, "x_W_y"}, {6, "x_L_y"}},
                      {{"x_L_y", 6}, {"x_W_y", 5}}},
        TranslateCase{"InnerCarriageReturnKept", "5\ta\rb\r\r\n", {{5, "a\rb\r"}}, {{"a\rb\r", 5}}},
        TranslateCase{"LastLineWithoutLineEnd", "1\ta\n2\tb", {{1, "a"}, {2, "b"}},
                      {{"a", 1}, {"b", 2}}},
        // Ids are decimal ints with an optional sign.
        TranslateCase{"IdForms", "+6\tu\n-4\ts\n007\tv\n-2147483648\tw\n2147483647\tx\n",
                      {{-2147483647 - 1, "w"}, {-4, "s"}, {6, "u"}, {7, "v"}, {2147483647, "x"}},
                      {{"s", -4}, {"u", 6}, {"v", 7}, {"w", -2147483647 - 1}, {"x", 2147483647}}},
        // Lines without an id token or without a label are skipped (and
        // counted for the warning); a CRLF empty line is one of them.
        TranslateCase{"IncompleteLinesSkipped", "\n\t\t\n7\t\n9\n1\tone\n\r\n3\tthree\n",
                      {{1, "one"}, {3, "three"}}, {{"one", 1}, {"three", 3}}, 1, 5},
        TranslateCase{"FirstSkippedLineNamed", "1\tone\n2\n3\tthree\n4\r\n", {{1, "one"}, {3, "three"}},
                      {{"one", 1}, {"three", 3}}, 2, 2},
        // NUL and non-ASCII bytes are label bytes like any other.
        TranslateCase{"NulAndHighBytesKept", std::string("1\ta\0b\n2\t\xc3\xa9 \xff\n", 13),
                      {{1, std::string("a\0b", 3)}, {2, "\xc3\xa9-\xff"}},
                      {{std::string("a\0b", 3), 1}, {"\xc3\xa9-\xff", 2}}},
        TranslateCase{"EmptyFile", "", {}, {}}),
    [](const ::testing::TestParamInfo<TranslateCase>& info) { return info.param.label; });

// ---- structure file ----

struct StructureCase {
  const char* label;
  std::string text;
  Lists lists;
  std::size_t firstUnordered = 0;  // the first line whose ids do not strictly ascend
  std::size_t unordered = 0;
};
void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.label; }

class StructureFileTest : public SideFileTest,
                          public ::testing::WithParamInterface<StructureCase> {};

TEST_P(StructureFileTest, FillsTheTable) {
  const StructureCase& c = GetParam();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  SideFileTables tables;
  const SideFileReading reading = ParseStructureText(c.text, &tables);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(reading.faultLine, 0u) << reading.fault;
  EXPECT_EQ(reading.firstOddLine, c.firstUnordered);
  EXPECT_EQ(reading.oddLines, c.unordered);
  EXPECT_EQ(AsMap(tables.structMeasure), c.lists);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StructureFileTest,
    ::testing::Values(
        StructureCase{"OnlyFirstLine", "1 2 3\n", {}},
        StructureCase{"OnlyFirstLineNoLineEnd", "header", {}},
        StructureCase{"FirstLineNotRead", "h\tx 0x9 abc\n", {}},
        StructureCase{"EmptyFile", "", {}},
        StructureCase{"EmptyLineNotCounted", "header\n1 2 3\n\n4\n", {{1, {1, 2, 3}}, {2, {4}}}},
        StructureCase{"EmptyFirstLineStillSkipped", "\n7 8\n", {{1, {7, 8}}}},
        StructureCase{"SpacesOnlyTakesANumber", "h\n   \n5\n", {{1, {}}, {2, {5}}}},
        // CRLF line ends: the carriage return is no part of the last id, and
        // a line of a carriage return alone is empty.
        StructureCase{"CrLfIsALineEnd", "h\r\n1 2\r\n\r\n6\r", {{1, {1, 2}}, {2, {6}}}},
        StructureCase{"RunsOfSpacesCollapse", "h\n  1   2 \n", {{1, {1, 2}}}},
        StructureCase{"ValueForms", "h\n-2147483648 -4 +9 0012 2147483647\n",
                      {{1, {-2147483647 - 1, -4, 9, 12, 2147483647}}}},
        // Lists that do not strictly ascend are kept in file order, and
        // counted for the warning by line of the file (the header is line 1).
        StructureCase{"OrderAndRepeatsKept", "h\n1 2\n3 1 3\n\n4 4\n5 -1\n", {{1, {1, 2}}, {2, {3, 1, 3}}, {3, {4, 4}}, {4, {5, -1}}},
                      3, 3},
        StructureCase{"LastLineWithoutLineEnd", "h\n1\n2", {{1, {1}}, {2, {2}}}}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return info.param.label; });

// ---- tables owned by their reader ----

// A reading replaces what an earlier one put in the same tables, a faulty
// one leaves them as they were, and tables of two readings are independent.
TEST_F(SideFileTest, EachReadingFillsItsOwnTables) {
  SideFileTables first;
  ParseTranslateText("1\ta\n", &first);
  ParseStructureText("h\n1 2\n", &first);
  SideFileTables second;
  ParseTranslateText("2\tb\n", &second);
  ParseStructureText("h\n9\n", &second);
  EXPECT_EQ(AsMap(first.dico), (IdToLabel{{1, "a"}}));
  EXPECT_EQ(AsMap(first.structMeasure), (Lists{{1, {1, 2}}}));

  EXPECT_NE(ParseTranslateText("3\tc\nx\td\n", &first).faultLine, 0u);
  EXPECT_NE(ParseStructureText("h\n4 y\n", &first).faultLine, 0u);
  EXPECT_EQ(AsMap(first.dico), (IdToLabel{{1, "a"}}));
  EXPECT_EQ(AsMap(first.structMeasure), (Lists{{1, {1, 2}}}));

  ParseTranslateText("5\te\n", &first);
  ParseStructureText("h\n7\n8\n", &first);
  EXPECT_EQ(AsMap(first.dico), (IdToLabel{{5, "e"}}));
  EXPECT_EQ(AsMap(first.dicoInvers), (LabelToId{{"e", 5}}));
  EXPECT_EQ(AsMap(first.structMeasure), (Lists{{1, {7}}, {2, {8}}}));
  EXPECT_EQ(AsMap(second.dico), (IdToLabel{{2, "b"}}));
  EXPECT_EQ(AsMap(second.dicoInvers), (LabelToId{{"b", 2}}));
  EXPECT_EQ(AsMap(second.structMeasure), (Lists{{1, {9}}}));
}

// ---- end to end: faults, warnings, files that cannot be read ----

// Items 1 to 4 labelled as two opposed pairs; the structure lists give each
// item the sequences that hold it, so the report's common-id figures use them.
const char kTranslate[] = "1\ta1_W_x\n2\ta1_L_x\n3\ta2_W_x\n4\ta2_L_x\n";
const char kStructure[] = "sequences by item\n1 3 5\n2 4 5\n1 4\n2 3 5\n";

// A file's text, or what stands in its place.
struct SideFile {
  enum Kind { kText, kAbsent, kDirectory, kUnreadable, kFifo } kind = kText;
  std::string text;
};
SideFile Text(std::string text) { return {SideFile::kText, std::move(text)}; }
const SideFile kAbsent{SideFile::kAbsent, ""};
const SideFile kDirectory{SideFile::kDirectory, ""};
const SideFile kUnreadable{SideFile::kUnreadable, kTranslate};
const SideFile kFifo{SideFile::kFifo, ""};  // with no writer

struct RunCase {
  const char* label;
  SideFile translate;
  SideFile structure;
  int status;
  std::string errorTmp;  // the whole of it
  std::string err;       // standard error
  // For a complete run: side files whose run must give the same standard
  // output and report, without any message (none for lists used in file
  // order: no other file gives their figures).
  std::string sameTranslate = kTranslate;
  std::string sameStructure = kStructure;
  bool compare = true;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

std::string BadTranslate(const std::string& what, int line) {
  return Str("Invalid translate file 'items.trans': ", what, " at line ", line, ".\n");
}
std::string BadStructure(const std::string& what, int line) {
  return Str("Invalid structure file 'items.struct': ", what, " at line ", line, ".\n");
}
std::string NotAnInt(const std::string& what, const std::string& token) {
  return Str(what, " '", token, "' is not an integer from -2147483648 to 2147483647");
}
std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}
std::string CannotOpen(const char* path) { return Str("Fail to open file ", path, " with mode r\n"); }

class SideFileRunTest : public SideFileTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  void Place(const std::string& name, const SideFile& file) {
    const std::string path = dir_ + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    switch (file.kind) {
      case SideFile::kText:
        Write(name, file.text);
        break;
      case SideFile::kAbsent:
        break;
      case SideFile::kDirectory:
        std::filesystem::create_directory(path);
        break;
      case SideFile::kUnreadable:
        Write(name, file.text);
        ::chmod(path.c_str(), 0);
        break;
      case SideFile::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    }
  }
  // A run in the scratch directory; as root, one without root's rights, so
  // that a file without read permission cannot be read.
  RunResult Run(bool unprivileged) {
    std::vector<std::string> args{testutil::OstrelBinary(), "data.bin", "0.4", "4", "t", "items.trans",
                                  "items.struct"};
    if (unprivileged && ::geteuid() == 0) {
      ::chmod(dir_.c_str(), 0777);
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return testutil::RunProgram(dir_, args);
  }
};

TEST_P(SideFileRunTest, EndsOrWarnsAsDocumented) {
  const RunCase& c = GetParam();
  const bool unreadable = c.translate.kind == SideFile::kUnreadable || c.structure.kind == SideFile::kUnreadable;
  if (unreadable && ::geteuid() == 0 && !testutil::FileExists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "as root, a file without read permission needs setpriv to be unreadable";
  }
  testutil::WriteDataset(dir_ + "/data.bin", testutil::Encode({"(1)(3)", "(2)(4)", "(1)(2 3)", "(2)(4)", "(1 2)(3)"}));
  Place("items.trans", c.translate);
  Place("items.struct", c.structure);
  const RunResult r = Run(unreadable);
  if (unreadable && ::geteuid() == 0 && (r.status == 126 || r.status == 127)) {
    GTEST_SKIP() << "the binary cannot be run without root's rights here: " << r.err;
  }
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.errorTmp, c.errorTmp);
  EXPECT_EQ(r.err, c.err);
  const std::string report = testutil::ReadFile(dir_ + "/FrequentPatterns_t.txt");
  if (c.status != 0) {
    EXPECT_EQ(report, "<missing>");
    EXPECT_EQ(r.out.find("seconds (Total running time)"), std::string::npos) << "mined: " << r.out;
    return;
  }
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(report.find('\r'), std::string::npos);
  EXPECT_EQ(report.rfind("CLOSED\n", 0), 0u) << report;
  if (!c.compare) return;
  std::filesystem::remove(dir_ + "/FrequentPatterns_t.txt");
  Place("items.trans", Text(c.sameTranslate));
  Place("items.struct", Text(c.sameStructure));
  const RunResult same = Run(false);
  ASSERT_EQ(same.status, 0);
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(testutil::NormaliseTimes(r.out), testutil::NormaliseTimes(same.out));
  EXPECT_EQ(testutil::NormaliseTimes(report),
            testutil::NormaliseTimes(testutil::ReadFile(dir_ + "/FrequentPatterns_t.txt")));
}

std::string Crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideFileRunTest,
    ::testing::Values(
        RunCase{"Clean", Text(kTranslate), Text(kStructure), 0, "", ""},
        RunCase{"CrLfTranslate", Text(Crlf(kTranslate)), Text(kStructure), 0, "", ""},
        RunCase{"CrLfStructure", Text(kTranslate), Text(Crlf(kStructure)), 0, "", ""},
        // Faults: the first one ends the run before mining, status 1.
        RunCase{"IdPastTheIntRange", Text("1\ta1_W_x\n4294967297\ta1_L_x\n"), Text(kStructure), 1,
                BadTranslate(NotAnInt("id", "4294967297"), 2), BadTranslate(NotAnInt("id", "4294967297"), 2)},
        RunCase{"IdBelowTheIntRange", Text("-2147483649\tx\n"), Text(kStructure), 1,
                BadTranslate(NotAnInt("id", "-2147483649"), 1), BadTranslate(NotAnInt("id", "-2147483649"), 1)},
        RunCase{"IdNotANumber", Text("1\ta\n\nabc\tb\n12x\tc\n"), Text(kStructure), 1,
                BadTranslate(NotAnInt("id", "abc"), 3), BadTranslate(NotAnInt("id", "abc"), 3)},
        RunCase{"IdWithTrailingText", Text("12x\tc\n"), Text(kStructure), 1, BadTranslate(NotAnInt("id", "12x"), 1),
                BadTranslate(NotAnInt("id", "12x"), 1)},
        RunCase{"IdWithSpace", Text(" 3\tc\n"), Text(kStructure), 1, BadTranslate(NotAnInt("id", " 3"), 1),
                BadTranslate(NotAnInt("id", " 3"), 1)},
        RunCase{"IdHexadecimal", Text("0x9\tc\n"), Text(kStructure), 1, BadTranslate(NotAnInt("id", "0x9"), 1),
                BadTranslate(NotAnInt("id", "0x9"), 1)},
        RunCase{"IdSignAlone", Text("-\tc\n"), Text(kStructure), 1, BadTranslate(NotAnInt("id", "-"), 1),
                BadTranslate(NotAnInt("id", "-"), 1)},
        RunCase{"LongIdCutShort", Text(std::string(60, '7') + "\tc\n"), Text(kStructure), 1,
                BadTranslate(NotAnInt("id", std::string(40, '7') + "..."), 1),
                BadTranslate(NotAnInt("id", std::string(40, '7') + "..."), 1)},
        RunCase{"ValueNegativeText", Text(kTranslate), Text("h\n1 2\n3 -x\n"), 1,
                BadStructure(NotAnInt("value", "-x"), 3), BadStructure(NotAnInt("value", "-x"), 3)},
        RunCase{"ValuePastTheIntRange", Text(kTranslate), Text("h\n1 2147483648\n"), 1,
                BadStructure(NotAnInt("value", "2147483648"), 2), BadStructure(NotAnInt("value", "2147483648"), 2)},
        RunCase{"ValueWithTab", Text(kTranslate), Text("h\n\n5\t6\n"), 1, BadStructure(NotAnInt("value", "5\\t6"), 3),
                BadStructure(NotAnInt("value", "5\\t6"), 3)},
        // A token is shown as one line: control bytes, DEL, C1 controls and
        // bytes that are not UTF-8 escaped, UTF-8 kept, cut between characters.
        RunCase{"IdWithNul", Text(std::string("1\0x\tc\n", 6)), Text(kStructure), 1,
                BadTranslate(NotAnInt("id", "1\\0x"), 1), BadTranslate(NotAnInt("id", "1\\0x"), 1)},
        RunCase{"ValueWithTerminalControls", Text(kTranslate), Text("h\n1\x1b[2J\x7f\xc2\x9b\n"), 1,
                BadStructure(NotAnInt("value", "1\\x1b[2J\\x7f\\xc2\\x9b"), 2),
                BadStructure(NotAnInt("value", "1\\x1b[2J\\x7f\\xc2\\x9b"), 2)},
        RunCase{"IdUtf8KeptOtherBytesEscaped", Text("caf\xc3\xa9\xff\xe2\x82\tc\n"), Text(kStructure), 1,
                BadTranslate(NotAnInt("id", "caf\xc3\xa9\\xff\\xe2\\x82"), 1),
                BadTranslate(NotAnInt("id", "caf\xc3\xa9\\xff\\xe2\\x82"), 1)},
        RunCase{"LongUtf8IdCutBetweenCharacters", Text("1" + Repeat("\xc3\xa9", 25) + "\tc\n"), Text(kStructure), 1,
                BadTranslate(NotAnInt("id", "1" + Repeat("\xc3\xa9", 19) + "..."), 1),
                BadTranslate(NotAnInt("id", "1" + Repeat("\xc3\xa9", 19) + "..."), 1)},
        RunCase{"ValueWithExponent", Text(kTranslate), Text("h\n1e3\n"), 1, BadStructure(NotAnInt("value", "1e3"), 2),
                BadStructure(NotAnInt("value", "1e3"), 2)},
        RunCase{"ValueCarriageReturnInside", Text(kTranslate), Text("h\n1\r2\n"), 1,
                BadStructure(NotAnInt("value", "1\\r2"), 2), BadStructure(NotAnInt("value", "1\\r2"), 2)},
        // The translate file is read first.
        RunCase{"BothFaulty", Text("x\ty\n"), Text("h\nz\n"), 1, BadTranslate(NotAnInt("id", "x"), 1),
                BadTranslate(NotAnInt("id", "x"), 1)},
        // Warnings: standard error only, nothing else changes.
        RunCase{"TranslateLinesSkipped", Text(std::string("1\ta1_W_x\n2\n\n") + "3\ta2_W_x\n\t\n" + "2\ta1_L_x\n4\ta2_L_x\n"),
                Text(kStructure), 0, "",
                "Warning: translate file 'items.trans': line 2 has no id or no label and is skipped (3 such lines).\n"},
        RunCase{"StructureNotAscending", Text(kTranslate), Text("sequences by item\n1 3 5\n\n4 2 5\n4 1\n2 3 5\n"), 0,
                "",
                "Warning: structure file 'items.struct': the ids at line 4 are not strictly ascending (2 such lines); "
                "lists are used in file order.\n",
                kTranslate, kStructure, false},
        RunCase{"StructureRepeatsAnId", Text(kTranslate), Text("h\n1 3 3 5\n2 4 5\n1 4\n2 3 5\n"), 0, "",
                "Warning: structure file 'items.struct': the ids at line 2 are not strictly ascending (1 such lines); "
                "lists are used in file order.\n",
                kTranslate, kStructure, false},
        // Missing files stay optional: read as empty, with a warning each.
        RunCase{"MissingFiles", kAbsent, kAbsent, 0, "",
                "Warning: translate file 'items.trans' does not exist; it is read as an empty file.\n"
                "Warning: structure file 'items.struct' does not exist; it is read as an empty file.\n",
                "", ""},
        // A FIFO without a writer does not block the run: it reads as empty.
        RunCase{"TranslateIsAFifo", kFifo, Text(kStructure), 0, "", "", "", kStructure},
        // Files that exist but cannot be read end the run, status 255.
        RunCase{"TranslateIsADirectory", kDirectory, Text(kStructure), 255, CannotOpen("items.trans"),
                CannotOpen("items.trans")},
        RunCase{"StructureIsADirectory", Text(kTranslate), kDirectory, 255, CannotOpen("items.struct"),
                CannotOpen("items.struct")},
        RunCase{"TranslateUnreadable", kUnreadable, Text(kStructure), 255, CannotOpen("items.trans"),
                CannotOpen("items.trans")}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.label; });

}  // namespace
