// The side tables' own rules, apart from the file readers: the first line of
// each key wins whatever the order of the lines, ids are walked in order and
// each label once, labels compare byte by byte, missing keys are found
// missing, and structure lists give back exactly the values they were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "data/SideTables.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;
using ByLabel = std::vector<std::pair<std::string, int>>;

struct LabelCase {
  const char* name;
  Lines lines;  // in file order
  Lines byId;   // dico's walk
  ByLabel byLabel;  // dicoInvers's walk, sorted (bytes as unsigned chars)
  std::vector<int> missingIds;
  std::vector<std::string> missingLabels;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class LabelTablesTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTablesTest, KeepFirstLineOfEachKeyInKeyOrder) {
  const LabelCase& c = GetParam();
  auto lines = std::make_shared<LabelLines>();
  for (const auto& [id, label] : c.lines) lines->Add(id, label);
  const LabelDictionary dico(lines);
  const LabelIndex inverse(lines);

  Lines byId;
  for (const auto& [id, label] : dico) byId.emplace_back(id, label);
  EXPECT_EQ(byId, c.byId);
  ByLabel byLabel;
  for (const auto& [label, id] : inverse) byLabel.emplace_back(label, id);
  std::sort(byLabel.begin(), byLabel.end());
  EXPECT_EQ(byLabel, c.byLabel);
  EXPECT_EQ(inverse.size(), c.byLabel.size());

  for (const auto& [id, label] : c.byId) EXPECT_EQ(dico.Find(id), std::optional<std::string_view>(label));
  for (const auto& [label, id] : c.byLabel) EXPECT_EQ(inverse.Find(label), std::optional<int>(id));
  for (int id : c.missingIds) {
    EXPECT_EQ(dico.Find(id), std::nullopt) << id;
    EXPECT_EQ(dico.Label(id), "") << id;
  }
  for (const std::string& label : c.missingLabels) EXPECT_EQ(inverse.Find(label), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelTablesTest,
    ::testing::Values(
        LabelCase{"Empty", {}, {}, {}, {INT_MIN, 0, INT_MAX}, {"", "a"}},
        LabelCase{"AlreadyInOrder", {{1, "a"}, {2, "b"}, {5, "c"}}, {{1, "a"}, {2, "b"}, {5, "c"}},
                  {{"a", 1}, {"b", 2}, {"c", 5}}, {INT_MIN, 0, 3, 4, 6, INT_MAX}, {"", "A", "aa", "bb", "d"}},
        // Unsorted, with each key repeated: the earlier line of a key wins
        // even where the sort meets the later one first.
        LabelCase{"UnsortedRepeats",
                  {{3, "c"}, {1, "x"}, {3, "a"}, {-7, "c"}, {1, "b"}, {INT_MAX, "x"}, {INT_MIN, "z"}},
                  {{INT_MIN, "z"}, {-7, "c"}, {1, "x"}, {3, "c"}, {INT_MAX, "x"}},
                  {{"a", 3}, {"b", 1}, {"c", 3}, {"x", 1}, {"z", INT_MIN}},
                  {-8, -6, 0, 2, 4, INT_MAX - 1},
                  {"", "d", "y", "zz"}},
        // Bytes compare as unsigned chars, a NUL being the least of them.
        LabelCase{"BytesOrderedUnsigned",
                  {{1, "\xff"}, {2, "b"}, {3, std::string("a\0", 2)}, {4, "a"}, {5, "\x7f"},
                   {6, std::string("a\0\0", 3)}, {7, "\xc3\xa9"}},
                  {{1, "\xff"}, {2, "b"}, {3, std::string("a\0", 2)}, {4, "a"}, {5, "\x7f"},
                   {6, std::string("a\0\0", 3)}, {7, "\xc3\xa9"}},
                  {{"a", 4}, {std::string("a\0", 2), 3}, {std::string("a\0\0", 3), 6}, {"b", 2}, {"\x7f", 5},
                   {"\xc3\xa9", 7}, {"\xff", 1}},
                  {0, 8},
                  {"", std::string("\0", 1), std::string("a\0\0\0", 4), "a\x01", "\xc3", "\xfe", "\xff\xff"}}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

// Enough labels that many share their first slot: every label still finds
// its first line's id, and labels that differ only near their end are told
// apart.
TEST(LabelIndex, ManyLabelsWithRepeatsFindTheirFirstLine) {
  auto lines = std::make_shared<LabelLines>();
  std::map<std::string, int> first;
  for (int k = 0; k < 30000; ++k) {
    const int n = (k * 7919) % 10007;  // each label comes about three times, scattered
    const std::string label = "item_W_" + std::to_string(n) + (n % 3 == 0 ? std::string("\0", 1) : "");
    lines->Add(k, label);
    first.emplace(label, k);
  }
  const LabelIndex inverse(lines);
  EXPECT_EQ(inverse.size(), first.size());
  for (const auto& [label, id] : first) EXPECT_EQ(inverse.Find(label), std::optional<int>(id)) << label;
  std::size_t walked = 0;
  for (const auto& [label, id] : inverse) {
    EXPECT_EQ(first.at(std::string(label)), id);
    ++walked;
  }
  EXPECT_EQ(walked, first.size());
  for (const char* missing : {"item_W_10007", "item_L_1", "item_W_", ""}) EXPECT_EQ(inverse.Find(missing), std::nullopt);
}

struct ListsCase {
  const char* name;
  std::vector<std::vector<int>> lists;
};
void PrintTo(const ListsCase& c, std::ostream* os) { *os << c.name; }

class StructureTableTest : public ::testing::TestWithParam<ListsCase> {};

TEST_P(StructureTableTest, GivesBackEachListAsAdded) {
  const ListsCase& c = GetParam();
  StructureTable::Builder builder;
  for (const std::vector<int>& list : c.lists) {
    for (int v : list) builder.Add(v);
    builder.EndList();
  }
  const StructureTable table = builder.Finish();
  ASSERT_EQ(table.size(), c.lists.size());
  for (std::size_t k = 1; k <= c.lists.size(); ++k) {
    const std::optional<StructureList> list = table.Find(static_cast<int>(k));
    ASSERT_TRUE(list) << k;
    EXPECT_EQ(std::vector<int>(list->begin(), list->end()), c.lists[k - 1]) << "list " << k;
    EXPECT_EQ(list->empty(), c.lists[k - 1].empty()) << "list " << k;
  }
  for (int missing : {INT_MIN, -1, 0, static_cast<int>(c.lists.size()) + 1, INT_MAX}) {
    EXPECT_FALSE(table.Find(missing)) << missing;
  }
}

std::vector<int> LongList() {
  std::vector<int> list;
  for (int i = 0; i < 100000; ++i) list.push_back(i * 37 - 5);
  return list;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StructureTableTest,
    ::testing::Values(
        ListsCase{"None", {}},
        ListsCase{"EmptyListsKeepTheirNumbers", {{}, {4}, {}, {}, {1, 2}}},
        ListsCase{"AnyOrderAndRange",
                  {{INT_MIN, INT_MAX, INT_MIN, -1, 0, -1},
                   {9, 3, 3, 3, 0},
                   {INT_MAX},
                   {INT_MIN},
                   {0, 127, 128, 16383, 16384, 2097151, 2097152}}},
        // Longer than a page of encoded values.
        ListsCase{"Long", {{1}, LongList(), {2}}}),
    [](const ::testing::TestParamInfo<ListsCase>& info) { return info.param.name; });

TEST(StructureTable, DefaultIsEmpty) {
  const StructureTable table;
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.Find(1));
}

}  // namespace
