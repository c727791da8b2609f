// The occurrence table built over parts of its sequences on several threads:
// every begin, row, occurrence list and packed entry is the one worked out
// directly from the root buffer, as it is when built on one thread.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/Threads.h"
#include "project/OccurrenceTable.h"
#include "project/ProjRecords.h"
#include "project/TableBytes.h"

namespace {

using projwalk::OccurrenceTable;

constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

struct Root {
  std::vector<std::uint32_t> items;  // ranks, each sequence ended by kEnd
  std::vector<std::uint32_t> views;
  std::vector<std::uint32_t> colOfRank;
  std::size_t columns = 0;
};

Root RandomRoot(std::mt19937& rng, int sequences, int longest, int ranks) {
  Root root;
  std::uniform_int_distribution<int> length(0, longest);
  std::uniform_int_distribution<int> rank(0, ranks - 1);
  for (int q = 0; q < sequences; ++q) {
    for (int n = length(rng); n > 0; --n) {
      root.items.push_back(static_cast<std::uint32_t>(rank(rng)));
      root.views.push_back(static_cast<std::uint32_t>(rng()));
    }
    root.items.push_back(kEnd);
    root.views.push_back(0);
  }
  // About a third of the ranks are no column; the others in a shuffled order.
  std::vector<std::uint32_t> order;
  for (int r = 0; r < ranks; ++r) order.push_back(static_cast<std::uint32_t>(r));
  std::shuffle(order.begin(), order.end(), rng);
  root.colOfRank.assign(static_cast<std::size_t>(ranks), OccurrenceTable::kNoColumn);
  for (std::uint32_t r : order) {
    if (rng() % 3 != 0) root.colOfRank[r] = static_cast<std::uint32_t>(root.columns++);
  }
  return root;
}

// Every figure of the table against the root itself.
void ExpectTableOfRoot(const OccurrenceTable& t, const Root& root) {
  const OccurrenceTable::Reader r = t.Read();
  std::size_t q = 0;
  std::size_t occurrences = 0;
  std::size_t pairs = 0;
  for (std::size_t begin = 0; begin < root.items.size(); ++q) {
    std::size_t end = begin;
    while (root.items[end] != kEnd) ++end;
    ASSERT_EQ(t.Begin(static_cast<std::uint32_t>(q)), begin) << q;
    const std::uint8_t* row = r.Row(static_cast<std::uint32_t>(q));
    const std::uint8_t* firsts = row + r.stride;
    for (std::size_t c = 0; c < root.columns; ++c) {
      std::vector<std::uint32_t> at;
      std::vector<std::uint32_t> views;
      for (std::size_t j = begin; j < end; ++j) {
        if (root.colOfRank[root.items[j]] != c) continue;
        at.push_back(static_cast<std::uint32_t>(j - begin));
        views.push_back(root.views[j]);
      }
      ASSERT_EQ(row[c], at.empty() ? 0 : at.back() + 1) << q << " " << c;
      for (std::size_t k = 0; k < at.size(); ++k) {
        const std::size_t i = r.positionsAt[q] + firsts[c] + k;
        ASSERT_EQ(r.positions[i], at[k]) << q << " " << c;
        ASSERT_EQ(r.views[i], views[k]) << q << " " << c;
      }
      occurrences += at.size();
      pairs += !at.empty();
    }
    begin = end + 1;
  }
  EXPECT_EQ(t.Occurrences(), occurrences);
  EXPECT_EQ(t.Pairs(), pairs);
}

TEST(OccurrenceTableTest, BuiltOnThreadsHoldsEverySequencesOccurrences) {
  std::mt19937 rng(20270103);
  ThreadTeam team(3, nullptr);
  ASSERT_EQ(team.size(), 3);
  struct Case {
    int sequences;
    int longest;
    int ranks;
  };
  // Few sequences (one part), enough for several parts, and for many,
  // with rows of one block and of several.
  const Case cases[] = {{1, 10, 5}, {700, 40, 20}, {5000, 60, 40}, {3000, 254, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequences);
    const Root root = RandomRoot(rng, c.sequences, c.longest, c.ranks);
    for (ThreadTeam* on : {static_cast<ThreadTeam*>(nullptr), &team}) {
      const auto t = OccurrenceTable::Build(root.items.data(), root.views.data(), root.items.size(), kEnd,
                                            root.colOfRank, root.columns, on);
      ASSERT_TRUE(t);
      ExpectTableOfRoot(*t, root);

      // Entries of a few records, each in some of the sequences at some
      // element: packed into their sequence and their index within it.
      std::vector<std::vector<std::uint32_t>> entries(5);
      std::vector<std::vector<std::uint32_t>> packed(5);
      for (std::size_t k = 0; k < entries.size(); ++k) {
        for (std::size_t q = 0; q < static_cast<std::size_t>(c.sequences); ++q) {
          const std::uint32_t begin = t->Begin(static_cast<std::uint32_t>(q));
          const std::uint32_t length =
              (q + 1 < static_cast<std::size_t>(c.sequences) ? t->Begin(static_cast<std::uint32_t>(q + 1))
                                                             : static_cast<std::uint32_t>(root.items.size())) -
              begin;
          if (rng() % (k + 1) != 0) continue;
          const std::uint32_t rel = static_cast<std::uint32_t>(rng() % length);
          entries[k].push_back(begin + rel);
          packed[k].push_back(static_cast<std::uint32_t>(q) << 8 | rel);
        }
      }
      std::vector<PROJ_DB> records(entries.size());
      for (std::size_t k = 0; k < entries.size(); ++k) {
        records[k] = PROJ_DB{};
        records[k].m_nEntries = EntryKind::kWalkAt;
        records[k].m_pWalkAt = entries[k].data();
        records[k].m_nSupport = static_cast<int>(entries[k].size());
      }
      t->PackEntries(records.data(), static_cast<int>(records.size()), on);
      for (std::size_t k = 0; k < entries.size(); ++k) ASSERT_EQ(entries[k], packed[k]) << k;
    }
  }
}

// A sequence past the bytes' reach makes no table, wherever it lies among
// the parts.
TEST(OccurrenceTableTest, SequencePastTheByteLimitMakesNone) {
  std::mt19937 rng(20270104);
  ThreadTeam team(3, nullptr);
  for (const int at : {0, 2500, 4999}) {
    Root root = RandomRoot(rng, 5000, 30, 10);
    // Sequence `at` made 255 elements long.
    std::size_t begin = 0;
    for (int q = 0; q < at; ++q) {
      while (root.items[begin] != kEnd) ++begin;
      ++begin;
    }
    root.items.insert(root.items.begin() + static_cast<std::ptrdiff_t>(begin), 255, 0);
    root.views.insert(root.views.begin() + static_cast<std::ptrdiff_t>(begin), 255, 0);
    while (root.items[begin + 255] != kEnd) {
      root.items.erase(root.items.begin() + static_cast<std::ptrdiff_t>(begin + 255));
      root.views.erase(root.views.begin() + static_cast<std::ptrdiff_t>(begin + 255));
    }
    for (ThreadTeam* on : {static_cast<ThreadTeam*>(nullptr), &team}) {
      EXPECT_FALSE(OccurrenceTable::Build(root.items.data(), root.views.data(), root.items.size(), kEnd,
                                          root.colOfRank, root.columns, on))
          << at;
    }
  }
}

// The byte estimate that the table's choice weighs must bound what Build
// really allocates (the allocator's own count, not the table's figures):
// one that fell short would let a table past the data's pages through.
TEST(OccurrenceTableTest, ByteEstimateBoundsWhatTheTableAllocates) {
  std::mt19937 rng(20270105);
  const struct {
    int sequences, longest, ranks;
  } cases[] = {{2000, 20, 10}, {4000, 254, 40}, {20000, 8, 200}};
  for (const auto& c : cases) {
    const Root root = RandomRoot(rng, c.sequences, c.longest, c.ranks);
    const std::size_t sequences = static_cast<std::size_t>(c.sequences);
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    auto t = OccurrenceTable::Build(root.items.data(), root.views.data(), root.items.size(), kEnd, root.colOfRank,
                                    root.columns);
    ASSERT_TRUE(t);
    const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    // The rank maps and the allocator's headers come on top: the estimate
    // is of what grows with the data.
    const std::size_t fixed = 2 * root.colOfRank.size() * sizeof(std::uint32_t) + 4096;
    EXPECT_LE(after - before, projwalk::TableBytesAtMost(root.items.size(), sequences, root.columns) + fixed)
        << c.sequences;
  }
}

// Where the root copy and the table would take more than the view whose
// pages they replace (and past the slack that small runs take anyway), the
// table goes: the first level's figures of a 1 GiB click stream at 5 %
// (the table alone about the file's size). Small data keep it (FIFA at 10 %:
// table and root half again the file's 6 MB), and the rule flips at the
// view's bytes plus the slack.
TEST(OccurrenceTableTest, ChosenOnlyWhereItFitsBesideTheRoot) {
  using projwalk::TableBytesAtMost;
  using projwalk::TableFitsBesideRoot;
  EXPECT_FALSE(TableFitsBesideRoot(54979422, 8657449, 43, std::size_t{1} << 30));
  EXPECT_TRUE(TableFitsBesideRoot(444455, 20450, 78, 6010536));
  // A large run whose table is small beside its data.
  EXPECT_TRUE(TableFitsBesideRoot(54979422, 8657449, 43, std::size_t{3} << 30));
  // The edge: a table and root copy of some 300 MB.
  const std::size_t root = 20000000, sequences = 1000000, columns = 100;
  const std::size_t need = TableBytesAtMost(root, sequences, columns) + root * 8;
  EXPECT_TRUE(TableFitsBesideRoot(root, sequences, columns, need - projwalk::kTableSlackBytes));
  EXPECT_FALSE(TableFitsBesideRoot(root, sequences, columns, need - projwalk::kTableSlackBytes - 1));
}

}  // namespace
