// Maximal patterns and the top k patterns, in the library and in ostrel-mine,
// against a brute force that knows neither the tree nor the floor: every
// frequent pattern enumerated (BruteForce.h), maximal and closed by pairwise
// containment, the top k by sorting supports. Then one answer for any number
// of threads, where the floor rises in a thread-dependent order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "TestUtil.h"
#include "ostrel/ostrel.h"

namespace {

using bf::Pattern;
using testutil::Str;

// ---- the brute force ----

struct Want {
  bool closedOnly = false;
  bool maximalOnly = false;
  int maxLength = 0;
  std::int64_t topK = 0;
};

struct Listed {
  Pattern pattern;
  int support = 0;
  bool closed = true;
  bool maximal = true;
  bool operator==(const Listed&) const = default;
};

std::string Show(const Listed& l) {
  return Str(bf::ToText(l.pattern), " #", l.support, l.closed ? " closed" : "", l.maximal ? " maximal" : "");
}

// ForEach's order: a pattern before its extensions, itemset extensions
// before new itemsets, items ascending.
bool TreeOrder(const Pattern& a, const Pattern& b) {
  auto steps = [](const Pattern& p) {
    std::vector<std::pair<int, int>> s;
    for (const bf::Itemset& is : p)
      for (std::size_t i = 0; i < is.size(); ++i) s.push_back({i == 0 ? 1 : 0, is[i]});
    return s;
  };
  return steps(a) < steps(b);
}

// A pattern's itemsets as a sequence: Contains(AsSequence(q), p) is p <= q.
bf::Sequence AsSequence(const Pattern& p) { return p; }

// What the tree should list: closed and maximal among all the frequent
// patterns (any length), then the length limit, the closed or maximal
// filter, and the top k by support with the ties of the k-th.
std::vector<Listed> Expected(const std::map<Pattern, bf::Found>& all, const Want& w, std::int64_t* kth) {
  std::vector<Listed> candidates;
  for (const auto& [p, f] : all) {
    if (w.maxLength > 0 && bf::ItemCount(p) > w.maxLength) continue;
    Listed l{p, f.support, true, true};
    for (const auto& [q, g] : all) {
      if (q == p || bf::ItemCount(q) <= bf::ItemCount(p) || !bf::Contains(AsSequence(q), p)) continue;
      l.maximal = false;
      if (g.support == f.support) l.closed = false;
    }
    if ((w.closedOnly && !l.closed) || (w.maximalOnly && !l.maximal)) continue;
    candidates.push_back(l);
  }
  *kth = 0;
  if (w.topK > 0 && !candidates.empty()) {
    std::vector<int> supports;
    for (const Listed& l : candidates) supports.push_back(l.support);
    std::sort(supports.begin(), supports.end(), std::greater<int>());
    *kth = supports[static_cast<std::size_t>(std::min<std::int64_t>(w.topK, std::ssize(supports)) - 1)];
    std::erase_if(candidates, [&](const Listed& l) { return l.support < *kth; });
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Listed& a, const Listed& b) { return TreeOrder(a.pattern, b.pattern); });
  return candidates;
}

// ---- the library ----

std::vector<Listed> Listing(const ostrel::PatternTree& tree) {
  std::vector<Listed> out;
  tree.ForEach([&](const ostrel::Pattern& p) {
    Listed l;
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      if (i == 0 || !p.intra[i]) l.pattern.emplace_back();
      l.pattern.back().push_back(static_cast<int>(p.items[i]));
    }
    l.support = p.support;
    l.closed = p.closed;
    l.maximal = p.maximal;
    out.push_back(l);
    return true;
  });
  return out;
}

std::string Differences(const std::vector<Listed>& got, const std::vector<Listed>& want) {
  std::ostringstream msg;
  for (std::size_t i = 0, shown = 0; i < std::max(got.size(), want.size()) && shown < 6; ++i) {
    const std::string g = i < got.size() ? Show(got[i]) : "-";
    const std::string w = i < want.size() ? Show(want[i]) : "-";
    if (g != w) {
      msg << "  " << i << ": got " << g << ", expected " << w << "\n";
      ++shown;
    }
  }
  return msg.str();
}

ostrel::Dataset FromBf(const bf::Dataset& d) {
  ostrel::Dataset data;
  EXPECT_TRUE(ostrel::Dataset::FromSequences(std::vector<ostrel::Dataset::Sequence>(d.seqs.begin(), d.seqs.end()),
                                             &data)
                  .ok());
  return data;
}

// Every combination on random small data, with and without a starting
// threshold, on one thread and on four.
TEST(MaxTopK, RandomDataMatchesBruteForce) {
  std::mt19937 rng(29004);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    const bf::Shape shape = bf::RandomShape(rng, 0, 9);
    const bf::Dataset d = bf::RandomDataset(rng, shape);
    const std::size_t n = d.seqs.size();
    // Every pattern that occurs (count 1), or a drawn threshold.
    const bool given = bf::Uniform(rng, 0, 2) > 0;
    const double fraction = given ? bf::RandomFraction(rng, n) : 1.0 / static_cast<double>(n);
    const std::map<Pattern, bf::Found> all = bf::Mine(d, fraction, 400);
    if (all.size() > 400) continue;
    Want w;
    const int filter = bf::Uniform(rng, 0, 3);  // 0 none, 1 closed, 2 maximal, 3 both
    w.closedOnly = filter & 1;
    w.maximalOnly = filter & 2;
    w.maxLength = bf::Uniform(rng, 0, 1) ? 0 : bf::Uniform(rng, 1, 3);
    w.topK = bf::Uniform(rng, 0, 3) == 0 ? 0 : bf::Uniform(rng, 1, 25);
    const bool marks = bf::Uniform(rng, 0, 1) == 1;
    if (w.topK > 0 && (marks || w.maximalOnly) && !given) w.topK = 0;  // refused: see TopKRefusals
    if (w.topK == 0 && !given) continue;
    std::int64_t kth = 0;
    std::vector<Listed> want = Expected(all, w, &kth);
    if (!marks && !w.maximalOnly) {
      for (Listed& l : want) l.maximal = true;  // not marked
    }
    const ostrel::Dataset data = FromBf(d);
    for (int threads : {1, 4}) {
      ostrel::MiningOptions o;
      o.minSupport = given ? fraction : 0;
      o.maxLength = w.maxLength;
      o.markMaximal = marks;
      o.closedOnly = w.closedOnly;
      o.maximalOnly = w.maximalOnly;
      o.topK = w.topK;
      o.threads = threads;
      ostrel::PatternTree tree;
      const ostrel::Status mined = ostrel::Mine(data, o, &tree);
      ASSERT_TRUE(mined.ok()) << mined.message();
      const std::vector<Listed> got = Listing(tree);
      const std::string context =
          Str("round ", round, " threads ", threads, " ", bf::ToText(d), given ? Str(" at ", fraction) : " (no threshold)",
              " closedOnly ", w.closedOnly, " maximalOnly ", w.maximalOnly, " maxLength ", w.maxLength, " topK ",
              w.topK, "\n");
      ASSERT_TRUE(got == want) << context << Differences(got, want);
      EXPECT_EQ(tree.size(), std::ssize(want)) << context;
      EXPECT_EQ(tree.summary().patterns, std::ssize(want)) << context;
      EXPECT_EQ(tree.summary().topKSupport, kth) << context;
      EXPECT_EQ(tree.maximalMarked(), marks || w.maximalOnly);
    }
    ++checked;
  }
  EXPECT_GT(checked, 250);
}

TEST(MaxTopK, TopKRefusals) {
  const ostrel::Dataset data = FromBf(bf::Dataset{{{{1}, {2}}, {{1, 2}}}});
  struct Refused {
    const char* name;
    std::function<void(ostrel::MiningOptions&)> set;
    std::string message;
  };
  const std::vector<Refused> cases = {
      {"negative", [](ostrel::MiningOptions& o) { o.topK = -1; }, "topK must not be negative\n"},
      {"maximal_without_threshold",
       [](ostrel::MiningOptions& o) {
         o.topK = 3;
         o.maximalOnly = true;
       },
       "topK with maximal marks needs minSupport or minCount: which patterns are maximal depends on the threshold\n"},
      {"no_threshold_without_topk", [](ostrel::MiningOptions&) {},
       "Invalid support threshold '0': must be a number greater than 0.\n"},
  };
  for (const Refused& c : cases) {
    ostrel::MiningOptions o;
    c.set(o);
    ostrel::PatternTree tree;
    const ostrel::Status s = ostrel::Mine(data, o, &tree);
    EXPECT_EQ(s.code(), ostrel::StatusCode::kUsage) << c.name;
    EXPECT_EQ(s.message(), c.message) << c.name;
  }
}

// A top-k run's passes stop as any run does: the memory limit or a cancel
// in any pass is the run's status (not a pass cut short to be mined again),
// the tree is left empty, and the next run is whole. K past every pattern of
// the sample makes the passes go down to count 1, which explodes.
TEST(MaxTopK, TopKPassesStopAtTheLimitAndTheCancel) {
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::ReadFile((testutil::DataDir() / "sample.txt").string(), &data).ok());
  for (int threads : {1, 8}) {
    ostrel::MiningOptions o;
    o.topK = std::int64_t{1} << 50;
    o.threads = threads;
    // Every pattern that occurs: more than a million (the cancel below), a
    // tree of more than 40 MiB, well past this limit whatever the heap holds.
    o.memoryLimit = 24 << 20;
    ostrel::PatternTree tree;
    ostrel::Status got = ostrel::Mine(data, o, &tree);
    EXPECT_EQ(got.code(), ostrel::StatusCode::kMemoryLimit) << got.message();
    EXPECT_EQ(tree.size(), 0);

    ostrel::CancelToken token;
    std::atomic<int> reports{0};
    o.memoryLimit = 0;
    o.cancel = &token;
    // Cancelled once a pass has found a million patterns.
    o.progress = [&](const ostrel::MiningProgress& p) {
      ++reports;
      if (p.patterns > 1000000) token.Cancel();
    };
    got = ostrel::Mine(data, o, &tree);
    EXPECT_EQ(got.code(), ostrel::StatusCode::kCancelled) << got.message();
    EXPECT_EQ(tree.size(), 0);
    EXPECT_GE(reports.load(), 2);
  }
  ostrel::MiningOptions o;
  o.topK = 5;
  ostrel::PatternTree tree;
  ASSERT_TRUE(ostrel::Mine(data, o, &tree).ok());
  EXPECT_EQ(tree.size(), 5);
}

// ---- larger data: the floor rises while threads mine, and the parallel
// marking rounds run ----

struct Big {
  bf::Dataset d;
  ostrel::Dataset data;
};

const Big& BigData() {
  static const Big big = [] {
    std::mt19937 rng(77);
    bf::Shape shape;
    shape.sequences = 2500;
    shape.maxItemsets = 10;
    shape.maxItemsetSize = 3;
    shape.distinct = 25;
    shape.lastItem = 30;
    Big b;
    b.d = bf::RandomDataset(rng, shape);
    b.data = FromBf(b.d);
    return b;
  }();
  return big;
}

// The top k of a full mining, by the test's own count: every pattern of the
// k highest supports among those listed with the same filters.
std::vector<Listed> TopOf(std::vector<Listed> listed, std::int64_t k) {
  std::vector<int> supports;
  for (const Listed& l : listed) supports.push_back(l.support);
  std::sort(supports.begin(), supports.end(), std::greater<int>());
  if (supports.empty()) return listed;
  const int kth = supports[static_cast<std::size_t>(std::min<std::int64_t>(k, std::ssize(supports)) - 1)];
  std::erase_if(listed, [&](const Listed& l) { return l.support < kth; });
  return listed;
}

TEST(MaxTopK, TopKIsTheTopOfAFullMiningForAnyThreads) {
  const Big& big = BigData();
  struct Case {
    std::int64_t k;
    bool closedOnly;
    int maxLength;
  };
  const std::vector<Case> cases = {{1, false, 0},   {50, false, 0},    {1000, false, 0}, {3000, false, 2},
                                   {1000, true, 0}, {5000, true, 0},   {400, true, 3},   {20000, false, 0}};
  for (const Case& c : cases) {
    ostrel::MiningOptions full;
    full.minCount = 40;
    full.maxLength = c.maxLength;
    full.closedOnly = c.closedOnly;
    full.threads = 1;
    ostrel::PatternTree all;
    ASSERT_TRUE(ostrel::Mine(big.data, full, &all).ok());
    const std::vector<Listed> want = TopOf(Listing(all), c.k);
    for (int threads : {1, 3, 8}) {
      for (bool withStart : {false, true}) {
        ostrel::MiningOptions o = full;
        o.minCount = withStart ? 40 : 0;
        o.topK = c.k;
        o.threads = threads;
        ostrel::PatternTree tree;
        ASSERT_TRUE(ostrel::Mine(big.data, o, &tree).ok());
        const std::vector<Listed> got = Listing(tree);
        // Without a start the answer may reach below 40 when 40 leaves fewer
        // than k: then only the patterns of at least 40 are compared.
        std::vector<Listed> shown = got;
        if (!withStart) std::erase_if(shown, [](const Listed& l) { return l.support < 40; });
        ASSERT_TRUE(shown == want) << "k " << c.k << " closed " << c.closedOnly << " max length " << c.maxLength
                                   << " threads " << threads << " start " << withStart << "\n"
                                   << Differences(shown, want);
        if (std::ssize(want) >= c.k) {
          EXPECT_TRUE(got == want);
        }
      }
    }
  }
}

// Fifteen copies of one sequence of 14 itemsets hold 16,383 patterns of
// support 15, among sparse data: a pass below 15 meets them before the rest,
// its floor stays low, and the pass is cut short (the search then mines
// from the floor it reached). The answer is still the top of a full mining.
TEST(MaxTopK, DenseSubtreeBelowTheKthLeavesTheAnswerExact) {
  std::mt19937 rng(6);
  bf::Shape shape;
  shape.sequences = 400;
  shape.maxItemsets = 6;
  shape.maxItemsetSize = 2;
  shape.distinct = 8;
  shape.lastItem = 7;
  bf::Dataset d = bf::RandomDataset(rng, shape);
  bf::Sequence dense;
  for (int i = 0; i < 14; ++i) dense.push_back({20 + i});
  for (int copy = 0; copy < 15; ++copy) d.seqs.insert(d.seqs.begin() + copy * 20, dense);
  const ostrel::Dataset data = FromBf(d);
  ostrel::MiningOptions full;
  full.minCount = 5;
  full.markClosed = false;
  ostrel::PatternTree all;
  ASSERT_TRUE(ostrel::Mine(data, full, &all).ok());
  const std::vector<Listed> listed = Listing(all);
  for (std::int64_t k : {100, 1000, 2500}) {
    const std::vector<Listed> want = TopOf(listed, k);
    ASSERT_GE(std::ssize(want), k);
    for (int threads : {1, 8}) {
      ostrel::MiningOptions o = full;
      o.topK = k;
      o.threads = threads;
      ostrel::PatternTree tree;
      ASSERT_TRUE(ostrel::Mine(data, o, &tree).ok());
      EXPECT_TRUE(Listing(tree) == want) << "k " << k << " threads " << threads << "\n"
                                         << Differences(Listing(tree), want);
      EXPECT_EQ(tree.summary().topKSupport, want.empty() ? 0 : std::min_element(want.begin(), want.end(), [](const Listed& a, const Listed& b) { return a.support < b.support; })->support);
    }
  }
}

// The maximal marks of a tree marked on many threads are those of one, and
// match the definition on the listed patterns: no frequent pattern with one
// item more holds them (which the brute force's insertions enumerate).
TEST(MaxTopK, MaximalMarksOnManyThreadsMatchTheDefinition) {
  const Big& big = BigData();
  for (int maxLength : {0, 3}) {
    std::vector<Listed> listings[2];
    for (int t = 0; t < 2; ++t) {
      ostrel::MiningOptions o;
      o.minCount = 10;
      o.markMaximal = true;
      o.maxLength = maxLength;
      o.threads = t == 0 ? 1 : 8;
      ostrel::PatternTree tree;
      ASSERT_TRUE(ostrel::Mine(big.data, o, &tree).ok());
      listings[t] = Listing(tree);
    }
    ASSERT_GT(listings[0].size(), 17000u) << "the parallel marking takes trees of more than 16384 nodes";
    ASSERT_TRUE(listings[0] == listings[1]) << Differences(listings[1], listings[0]);
    // Against the full set of frequent patterns, of any length.
    ostrel::MiningOptions o;
    o.minCount = 10;
    o.markClosed = false;
    ostrel::PatternTree whole;
    ASSERT_TRUE(ostrel::Mine(big.data, o, &whole).ok());
    std::set<Pattern> frequent;
    for (const Listed& l : Listing(whole)) frequent.insert(l.pattern);
    const std::vector<int> items = bf::ItemsOf(big.d);
    int maximal = 0;
    for (const Listed& l : listings[0]) {
      bool want = true;
      for (const Pattern& q : bf::OneItemLarger(l.pattern, items)) want = want && !frequent.count(q);
      ASSERT_EQ(l.maximal, want) << Show(l);
      maximal += want;
    }
    EXPECT_GT(maximal, 100);
  }
}

// ---- ostrel-mine ----

class MaxTopKTool : public ::testing::Test {
 protected:
  testutil::RunResult Mine(const std::vector<std::string>& args) {
    std::vector<std::string> full{testutil::MineBinary()};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::RunProgram(dir_, full);
  }
  ~MaxTopKTool() override { std::filesystem::remove_all(dir_); }
  std::string dir_ = testutil::ScratchDir();
};

// "1 2 -1 3 -1 #SUP: 4" lines back into patterns.
std::vector<Listed> ParseSpmf(const std::string& text) {
  std::vector<Listed> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Listed l;
    std::istringstream words(line);
    bf::Itemset open;
    for (std::string w; words >> w;) {
      if (w == "#SUP:") {
        words >> l.support;
      } else if (w == "-1") {
        l.pattern.push_back(open);
        open.clear();
      } else {
        open.push_back(std::stoi(w));
      }
    }
    out.push_back(l);
  }
  return out;
}

// On random small files, each option as the library's brute force says.
TEST_F(MaxTopKTool, OptionsMatchBruteForce) {
  std::mt19937 rng(3229);
  struct Variant {
    std::vector<std::string> args;
    Want want;
  };
  const std::vector<Variant> variants = {
      {{"--maximal"}, {false, true, 0, 0}},
      {{"--maximal", "--closed"}, {true, true, 0, 0}},
      {{"--maximal", "--max-length", "2"}, {false, true, 2, 0}},
      {{"--top-k", "5"}, {false, false, 0, 5}},
      {{"--top-k", "3", "--closed"}, {true, false, 0, 3}},
      {{"--top-k", "4", "--maximal"}, {false, true, 0, 4}},
      {{"--top-k", "6", "--max-length", "1"}, {false, false, 1, 6}},
  };
  for (int round = 0; round < 60; ++round) {
    const bf::Dataset d = bf::RandomDataset(rng, bf::RandomShape(rng, 0, 9));
    const double fraction = bf::RandomFraction(rng, d.seqs.size());
    const std::map<Pattern, bf::Found> all = bf::Mine(d, fraction, 800);
    if (all.size() > 800) continue;
    std::string text;
    for (const bf::Sequence& s : d.seqs) {
      for (const bf::Itemset& is : s) {
        for (int item : is) text += Str(item, " ");
        text += "-1 ";
      }
      text += "-2\n";
    }
    testutil::WriteFile(dir_ + "/in.txt", text);
    const Variant& v = variants[static_cast<std::size_t>(round) % variants.size()];
    std::int64_t kth = 0;
    std::vector<Listed> want = Expected(all, v.want, &kth);
    for (Listed& l : want) l.closed = l.maximal = true;  // spmf shows neither
    std::vector<std::string> args = {"-s", bf::FractionArg(fraction), "in.txt"};
    args.insert(args.end(), v.args.begin(), v.args.end());
    const testutil::RunResult r = Mine(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Listed> got = ParseSpmf(r.out);
    ASSERT_TRUE(got == want) << "round " << round << " " << bf::ToText(d) << " " << args[1] << " " << args[3]
                             << "\n"
                             << Differences(got, want);
  }
}

TEST_F(MaxTopKTool, TopKWithoutThresholdAndRefusals) {
  const std::string sample = (testutil::DataDir() / "sample.bin").string();
  // The top 10 of the sample with no threshold is the top 10 of a mining at
  // a threshold low enough, by the test's own count.
  const testutil::RunResult top = Mine({"--top-k", "10", "-t", "3", sample});
  ASSERT_EQ(top.status, 0) << top.err;
  const testutil::RunResult low = Mine({"-s", "0.3", sample});
  ASSERT_EQ(low.status, 0) << low.err;
  std::vector<Listed> all = ParseSpmf(low.out);
  EXPECT_GT(all.size(), 10u);
  EXPECT_TRUE(ParseSpmf(top.out) == TopOf(all, 10)) << top.out;

  const std::string kTry = "; see ostrel-mine --help\n";
  struct Refused {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Refused> cases = {
      {{"--top-k", "0", sample}, "ostrel-mine: invalid top-k '0': must be a whole number from 1 to 9223372036854775807"},
      {{"--top-k", "x", sample}, "ostrel-mine: invalid top-k 'x': must be a whole number from 1 to 9223372036854775807"},
      {{"--top-k", "3", "--top-k", "4", sample}, "ostrel-mine: --top-k given twice"},
      {{"--maximal=yes", "-s", "0.1", sample}, "ostrel-mine: --maximal takes no value"},
      {{"--top-k", "3", "--maximal", sample},
       "ostrel-mine: --top-k with --maximal needs -s/--support or -c/--min-count: which patterns are maximal depends "
       "on the threshold"},
      {{"--top-k", "3", "-s", "0.1", "-c", "4", sample}, "ostrel-mine: -s/--support and -c/--min-count exclude each other"},
  };
  for (const Refused& c : cases) {
    const testutil::RunResult r = Mine(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err + kTry);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
