// In-process tests of the two side-file readers: the translate file (item id
// and label per line, into dico and dicoInvers) and the structure file (a
// skipped first line, then lists of ints, into structMeasure).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Global.h"
#include "Ostrel.h"
#include "SideTables.h"
#include "TestUtil.h"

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
    if (!out.empty() && !(out.rbegin()->first < key)) ADD_FAILURE() << "label " << key << " walked out of order";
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
};
void PrintTo(const TranslateCase& c, std::ostream* os) { *os << c.label; }

class TranslateFileTest : public SideFileTest,
                          public ::testing::WithParamInterface<TranslateCase> {};

TEST_P(TranslateFileTest, FillsBothTables) {
  const TranslateCase& c = GetParam();
  std::string path = Write("items.trans", c.text);
  testing::internal::CaptureStdout();
  ReadTranslateFile(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(dico, nullptr);
  ASSERT_NE(dicoInvers, nullptr);
  EXPECT_EQ(AsMap(*dico), c.dico);
  EXPECT_EQ(AsMap(*dicoInvers), c.inverse);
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
        TranslateCase{"CarriageReturnKept", "5\tx_W_y\r\n", {{5, "x_W_y\r"}},
                      {{"x_W_y\r", 5}}},
        TranslateCase{"LastLineWithoutLineEnd", "1\ta\n2\tb", {{1, "a"}, {2, "b"}},
                      {{"a", 1}, {"b", 2}}},
        // The id converts as strtol does: white space skipped, digits up to the
        // first other character, 0 when no digit leads.
        TranslateCase{"IdConversion", "abc\tp\n12x\tq\n 3\tr\n-4\ts\n+6\tu\n",
                      {{-4, "s"}, {0, "p"}, {3, "r"}, {6, "u"}, {12, "q"}},
                      {{"p", 0}, {"q", 12}, {"r", 3}, {"s", -4}, {"u", 6}}},
        // Lines without an id token or without a label are skipped.
        TranslateCase{"IncompleteLinesSkipped", "\n\t\t\n7\t\n9\n1\tone\n\n3\tthree\n",
                      {{1, "one"}, {3, "three"}}, {{"one", 1}, {"three", 3}}},
        // NUL and non-ASCII bytes are label bytes like any other; the id
        // token is read up to its NUL.
        TranslateCase{"NulAndHighBytesKept", std::string("1\0x\ta\0b\n2\t\xc3\xa9 \xff\n", 15),
                      {{1, std::string("a\0b", 3)}, {2, "\xc3\xa9-\xff"}},
                      {{std::string("a\0b", 3), 1}, {"\xc3\xa9-\xff", 2}}},
        TranslateCase{"EmptyFile", "", {}, {}}),
    [](const ::testing::TestParamInfo<TranslateCase>& info) { return info.param.label; });

// ---- structure file ----

struct StructureCase {
  const char* label;
  std::string text;
  Lists lists;
};
void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.label; }

class StructureFileTest : public SideFileTest,
                          public ::testing::WithParamInterface<StructureCase> {};

TEST_P(StructureFileTest, FillsTheTable) {
  const StructureCase& c = GetParam();
  std::string path = Write("items.struct", c.text);
  testing::internal::CaptureStdout();
  ReadStructureFile(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(structMeasure, nullptr);
  EXPECT_EQ(AsMap(*structMeasure), c.lists);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StructureFileTest,
    ::testing::Values(
        StructureCase{"OnlyFirstLine", "1 2 3\n", {}},
        StructureCase{"OnlyFirstLineNoLineEnd", "header", {}},
        StructureCase{"EmptyFile", "", {}},
        StructureCase{"EmptyLineNotCounted", "header\n1 2 3\n\n4\n", {{1, {1, 2, 3}}, {2, {4}}}},
        StructureCase{"EmptyFirstLineStillSkipped", "\n7 8\n", {{1, {7, 8}}}},
        StructureCase{"SpacesOnlyTakesANumber", "h\n   \n5\n", {{1, {}}, {2, {5}}}},
        StructureCase{"CarriageReturnIsZero", "h\n\r\n6\n", {{1, {0}}, {2, {6}}}},
        StructureCase{"TabIsNotASeparator", "h\n5\t6\n", {{1, {5}}}},
        StructureCase{"RunsOfSpacesCollapse", "h\n  1   2 \n", {{1, {1, 2}}}},
        StructureCase{"OrderAndRepeatsKept", "h\n3 1 3\n", {{1, {3, 1, 3}}}},
        StructureCase{"TokenConversion", "h\nabc -4 12x +9\n", {{1, {0, -4, 12, 9}}}},
        // strtol's range, then narrowed to int: past it a token saturates.
        StructureCase{"TokenRange",
                      "h\n123456789 0000000042 2147483647 2147483648 -2147483648 99999999999999999999 "
                      "-99999999999999999999\n",
                      {{1, {123456789, 42, 2147483647, -2147483647 - 1, -2147483647 - 1, -1, 0}}}},
        StructureCase{"NulEndsAToken", std::string("h\n5\0x 6\n", 8), {{1, {5, 6}}}},
        StructureCase{"LastLineWithoutLineEnd", "h\n1\n2", {{1, {1}}, {2, {2}}}}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return info.param.label; });

// ---- missing files and reset ----

TEST_F(SideFileTest, MissingSideFilesGiveEmptyTablesAndNoOutput) {
  const std::string missing = dir_ + "/no-such-file";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ReadTranslateFile(missing.c_str());
  ReadStructureFile(missing.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(dico, nullptr);
  ASSERT_NE(dicoInvers, nullptr);
  ASSERT_NE(structMeasure, nullptr);
  EXPECT_TRUE(dico->empty());
  EXPECT_TRUE(dicoInvers->empty());
  EXPECT_TRUE(structMeasure->empty());
}

TEST_F(SideFileTest, ResetRunStateDropsTablesOfAnEarlierRun) {
  ReadTranslateFile(Write("a.trans", "1\ta\n").c_str());
  ReadStructureFile(Write("a.struct", "h\n1 2\n").c_str());
  ASSERT_NE(dico, nullptr);
  ASSERT_EQ(dico->size(), 1u);
  ASSERT_EQ(structMeasure->size(), 1u);

  ResetRunState();
  EXPECT_EQ(dico, nullptr);
  EXPECT_EQ(dicoInvers, nullptr);
  EXPECT_EQ(structMeasure, nullptr);

  // A second reading starts from empty tables and numbers lines from 1 again.
  ReadTranslateFile(Write("b.trans", "2\tb\n").c_str());
  ReadStructureFile(Write("b.struct", "h\n9\n").c_str());
  EXPECT_EQ(AsMap(*dico), (IdToLabel{{2, "b"}}));
  EXPECT_EQ(AsMap(*dicoInvers), (LabelToId{{"b", 2}}));
  EXPECT_EQ(AsMap(*structMeasure), (Lists{{1, {9}}}));
}

}  // namespace
