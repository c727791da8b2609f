// Mining under time constraints (gaps, window, itemset size): the library
// against a brute force that enumerates every embedding, the constrained
// miner against the unconstrained one where the bounds rule nothing out, and
// ostrel-mine's options end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "MiningFixture.h"
#include "TestUtil.h"
#include "mine/ConstrainedMiner.h"
#include "ostrel/ostrel.h"

namespace {

namespace fs = std::filesystem;
using bf::Itemset;
using bf::Pattern;
using bf::Sequence;
using testutil::RunResult;

constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

struct Bounds {
  double minGap = kUnset;
  double maxGap = kUnset;
  double maxWindow = kUnset;
  int maxItemsetSize = 0;
};

std::string Describe(const Bounds& b) {
  std::ostringstream o;
  o << "minGap " << b.minGap << " maxGap " << b.maxGap << " window " << b.maxWindow << " size " << b.maxItemsetSize;
  return o.str();
}

// ---- the brute force: every embedding, straight from the definitions ----

// The last itemset of every embedding of p in s (times t) that meets the
// bounds, found by trying every choice of itemset for every pattern itemset.
void Embed(const Sequence& s, const std::vector<double>& t, const Pattern& p, const Bounds& b, std::size_t i,
           int prev, int first, std::set<int>* ends) {
  if (i == p.size()) {
    ends->insert(prev);
    return;
  }
  for (int k = prev + 1; k < static_cast<int>(s.size()); ++k) {
    if (!bf::Subset(p[i], s[static_cast<std::size_t>(k)])) continue;
    if (i > 0) {
      const double gap = t[static_cast<std::size_t>(k)] - t[static_cast<std::size_t>(prev)];
      if (!std::isnan(b.minGap) && !(gap >= b.minGap)) continue;
      if (!std::isnan(b.maxGap) && !(gap <= b.maxGap)) continue;
    }
    const int from = i == 0 ? k : first;
    if (!std::isnan(b.maxWindow) &&
        !(t[static_cast<std::size_t>(k)] - t[static_cast<std::size_t>(from)] <= b.maxWindow)) {
      continue;
    }
    Embed(s, t, p, b, i + 1, k, from, ends);
  }
}

struct Expected {
  int support = 0;
  std::int64_t num = 0;
  bool closed = true;
};

struct Case {
  bf::Dataset data;
  std::vector<std::vector<double>> times;  // empty: the positions
  Bounds bounds;
};

std::vector<double> TimesOf(const Case& c, std::size_t s) {
  if (!c.times.empty()) return c.times[s];
  std::vector<double> t;
  for (std::size_t k = 0; k < c.data.seqs[s].size(); ++k) t.push_back(static_cast<double>(k));
  return t;
}

// Support and signature: the signature as the walks make it, from the
// earliest itemset that ends a qualifying embedding.
Expected Measure(const Case& c, const bf::Encoded& e, const Pattern& p) {
  Expected x;
  const std::uint32_t total = static_cast<std::uint32_t>(e.ints.size());
  std::uint32_t sum = 0;
  for (std::size_t s = 0; s < c.data.seqs.size(); ++s) {
    std::set<int> ends;
    Embed(c.data.seqs[s], TimesOf(c, s), p, c.bounds, 0, -1, -1, &ends);
    if (ends.empty()) continue;
    ++x.support;
    sum += 1;
    const int j = *ends.begin();
    const Itemset& is = c.data.seqs[s][static_cast<std::size_t>(j)];
    const std::size_t at = static_cast<std::size_t>(std::find(is.begin(), is.end(), p.back().back()) - is.begin());
    const bool endsSequence = static_cast<std::size_t>(j) + 1 == c.data.seqs[s].size() && at + 1 == is.size();
    if (!endsSequence) sum += total - static_cast<std::uint32_t>(e.index[s][static_cast<std::size_t>(j)][at]);
  }
  x.num = static_cast<std::int32_t>(sum);
  return x;
}

// Every pattern that meets the bounds in enough sequences, grown from its
// prefixes (a prefix of a qualifying embedding qualifies), and closed when no
// other such pattern holds it with the same support.
std::map<Pattern, Expected> BruteMine(const Case& c, double fraction) {
  const bf::Encoded e = bf::Encode(c.data);
  const std::vector<int> items = bf::ItemsOf(c.data);
  std::map<Pattern, Expected> out;
  std::vector<Pattern> work{Pattern{}};
  while (!work.empty()) {
    const Pattern p = work.back();
    work.pop_back();
    for (int item : items) {
      for (int intra = 0; intra < 2; ++intra) {
        Pattern q = p;
        if (intra) {
          if (q.empty() || q.back().back() >= item) continue;
          if (c.bounds.maxItemsetSize > 0 && static_cast<int>(q.back().size()) >= c.bounds.maxItemsetSize) continue;
          q.back().push_back(item);
        } else {
          q.push_back(Itemset{item});
        }
        const Expected x = Measure(c, e, q);
        if (!bf::Frequent(x.support, c.data.seqs.size(), fraction)) continue;
        out[q] = x;
        work.push_back(q);
      }
    }
  }
  for (auto& [p, x] : out) {
    for (const auto& [q, y] : out) {
      if (y.support == x.support && bf::ItemCount(q) > bf::ItemCount(p) && bf::Contains(q, p)) {
        x.closed = false;
        break;
      }
    }
  }
  return out;
}

std::map<Pattern, Expected> LibraryMine(const Case& c, const ostrel::MiningOptions& options) {
  ostrel::Dataset data;
  const ostrel::Status loaded = c.times.empty() ? ostrel::Dataset::FromSequences(c.data.seqs, &data)
                                                : ostrel::Dataset::FromTimedSequences(c.data.seqs, c.times, &data);
  EXPECT_TRUE(loaded.ok()) << loaded.message();
  ostrel::PatternTree tree;
  const ostrel::Status mined = ostrel::Mine(data, options, &tree);
  EXPECT_TRUE(mined.ok()) << mined.message();
  std::map<Pattern, Expected> out;
  tree.ForEach([&](const ostrel::Pattern& p) {
    Pattern q;
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      if (!p.intra[i]) q.emplace_back();
      q.back().push_back(static_cast<int>(p.items[i]));
    }
    out[q] = Expected{p.support, static_cast<std::int32_t>(p.num), p.closed};
    return true;
  });
  return out;
}

double RandomBound(std::mt19937& rng, double scale) {
  if (bf::Uniform(rng, 0, 2) == 0) return kUnset;
  return bf::Uniform(rng, 0, 8) * scale / 2;
}

// Random small data, random times (positions, or event times that grow,
// some by steps of zero), every combination of the bounds, supports and
// threads: the library's patterns, supports, signatures and closed flags
// are the brute force's.
TEST(ConstraintsTest, LibraryMatchesEmbeddingBruteForce) {
  std::mt19937 rng(30);
  int trials = 0;
  int constrained = 0;
  for (int trial = 0; trial < 600; ++trial) {
    bf::Shape shape;
    shape.sequences = bf::Uniform(rng, 2, 8);
    shape.maxItemsets = bf::Uniform(rng, 1, 7);
    shape.maxItemsetSize = bf::Uniform(rng, 1, 3);
    shape.distinct = bf::Uniform(rng, 2, 5);
    shape.lastItem = shape.distinct + bf::Uniform(rng, 0, 3);
    Case c;
    c.data = bf::RandomDataset(rng, shape);
    double scale = 1;
    if (bf::Uniform(rng, 0, 1)) {
      scale = 1.5;
      for (const Sequence& s : c.data.seqs) {
        std::vector<double> t;
        double now = bf::Uniform(rng, 0, 100) / 4.0;
        for (std::size_t k = 0; k < s.size(); ++k) {
          t.push_back(now);
          now += bf::Uniform(rng, 0, 4) / 2.0;
        }
        c.times.push_back(t);
      }
    }
    c.bounds.minGap = RandomBound(rng, scale);
    c.bounds.maxGap = RandomBound(rng, scale);
    c.bounds.maxWindow = RandomBound(rng, 2 * scale);
    c.bounds.maxItemsetSize = bf::Uniform(rng, 0, 1) ? 0 : bf::Uniform(rng, 1, 2);
    const double fractions[] = {0.2, 0.34, 0.5, 0.75};
    const double fraction = fractions[bf::Uniform(rng, 0, 3)];
    ostrel::MiningOptions options;
    options.minSupport = fraction;
    options.threads = bf::Uniform(rng, 0, 1) ? 1 : 3;
    options.minGap = c.bounds.minGap;
    options.maxGap = c.bounds.maxGap;
    options.maxWindow = c.bounds.maxWindow;
    options.maxItemsetSize = c.bounds.maxItemsetSize;
    // Closed flags stay those of the whole set when fewer items are listed
    // (not marked under a maximum gap with a length limit).
    options.maxLength = bf::Uniform(rng, 0, 2) == 0 ? bf::Uniform(rng, 1, 3) : 0;
    options.markClosed = std::isnan(c.bounds.maxGap) || options.maxLength == 0;
    std::map<Pattern, Expected> want = BruteMine(c, fraction);
    if (options.maxLength > 0) std::erase_if(want, [&](const auto& e) { return bf::ItemCount(e.first) > options.maxLength; });
    const std::map<Pattern, Expected> got = LibraryMine(c, options);
    ASSERT_EQ(got.size(), want.size()) << bf::ToText(c.data) << " " << Describe(c.bounds);
    for (const auto& [p, x] : want) {
      const auto it = got.find(p);
      ASSERT_NE(it, got.end()) << bf::ToText(p) << " missing; " << bf::ToText(c.data) << " " << Describe(c.bounds);
      EXPECT_EQ(it->second.support, x.support) << bf::ToText(p) << "; " << bf::ToText(c.data) << " " << Describe(c.bounds);
      EXPECT_EQ(it->second.num, x.num) << bf::ToText(p) << "; " << bf::ToText(c.data) << " " << Describe(c.bounds);
      if (options.markClosed) {
        EXPECT_EQ(it->second.closed, x.closed)
            << bf::ToText(p) << "; " << bf::ToText(c.data) << " " << Describe(c.bounds);
      }
    }
    ++trials;
    constrained += !std::isnan(c.bounds.maxGap) || !std::isnan(c.bounds.minGap) || !std::isnan(c.bounds.maxWindow);
    if (HasFailure()) return;
  }
  EXPECT_EQ(trials, 600);
  EXPECT_GT(constrained, 400);
}

// Under a maximum gap a pattern can be held with its support only by one
// several items larger, all between them rarer: (1)(4) is in one sequence,
// as (1)(2)(3)(4), while (1)(2)(4) and (1)(3)(4) are in none; steps of one
// item from (1)(4) never meet a pattern of its support.
TEST(ConstraintsTest, ClosedFlagsUnderAMaximumGapLookPastRarerPatterns) {
  Case c;
  c.data.seqs = {{{1}, {2}, {3}, {4}}, {{1}, {4}}, {{5}, {6}, {5}, {6}, {7}}, {{5}, {7}}};
  c.bounds.maxGap = 1;
  ostrel::MiningOptions options;
  options.minCount = 1;
  options.maxGap = 1;
  options.threads = 1;
  const std::map<Pattern, Expected> want = BruteMine(c, 0.25);
  ASSERT_FALSE(want.at(Pattern{{1}, {4}}).closed);
  ASSERT_FALSE(want.at(Pattern{{5}, {7}}).closed);
  const std::map<Pattern, Expected> got = LibraryMine(c, options);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [p, x] : want) {
    EXPECT_EQ(got.at(p).support, x.support) << bf::ToText(p);
    EXPECT_EQ(got.at(p).closed, x.closed) << bf::ToText(p);
  }
}

// The constrained miner itself, with bounds that rule nothing out (the
// library hands those to the unconstrained mining): the tree of the
// unconstrained miner, node for node, signatures included, on 1 and 3
// threads.
std::string TreeText(const PatternTree& tree) {
  std::string out;
  std::vector<std::pair<const TreeNode*, int>> pending{{tree.root, 0}};
  while (!pending.empty()) {
    auto [n, depth] = pending.back();
    pending.pop_back();
    if (n != tree.root) {
      out += std::string(static_cast<std::size_t>(depth), ' ') + std::to_string(n->ItemID) + (n->Intra ? "+" : "") +
             " " + std::to_string(n->Support) + " " + std::to_string(n->NumOfItems) + "\n";
    }
    for (std::size_t k = n->Children.size(); k-- > 0;) pending.emplace_back(n->Children[k], depth + 1);
  }
  return out;
}

TEST(ConstraintsTest, WideBoundsGiveTheUnconstrainedTree) {
  std::mt19937 rng(7);
  bf::Shape shape;
  shape.sequences = 60;
  shape.maxItemsets = 12;
  shape.maxItemsetSize = 3;
  shape.distinct = 8;
  shape.lastItem = 10;
  const bf::Dataset data = bf::RandomDataset(rng, shape);
  testutil::OpenedDataset opened(bf::Encode(data).ints, shape.lastItem);
  PatternTree plain;
  ASSERT_TRUE(opened.Mine(plain, 0.15, 1).ok());
  const std::string want = TreeText(plain);
  ASSERT_GT(want.size(), 1000u);
  const TimeConstraints wide[] = {
      {0, 100, 100, 0},
      {kUnset, 12, kUnset, 0},
      {kUnset, kUnset, 11, 0},
      {kUnset, kUnset, kUnset, 3},
  };
  for (const TimeConstraints& bounds : wide) {
    for (int threads : {1, 3}) {
      MiningRun run;
      opened.Into(run);
      PatternTree tree;
      MiningSummary summary;
      ASSERT_TRUE(
          MineConstrained(run, tree, 0.15, bounds, {}, MiningThreadsPlan{threads, threads, {}}, nullptr, &summary)
              .ok());
      EXPECT_EQ(TreeText(tree), want) << bounds.maxGap << " " << bounds.maxWindow << " threads " << threads;
      EXPECT_FALSE(BindingConstraints(bounds, run.pDatasetMemMap, {}).Any());
    }
  }
}

// ---- the library's refusals ----

TEST(ConstraintsTest, LibraryRefusesBadBoundsAndClosedFlagsUnderAMaximumGapAndLength) {
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::FromSequences({{{1}, {2}}, {{1}, {2}}}, &data).ok());
  struct Refused {
    const char* what;
    void (*set)(ostrel::MiningOptions&);
    const char* message;
  };
  const Refused cases[] = {
      {"negative gap", [](ostrel::MiningOptions& o) { o.minGap = -1; }, "minGap must be"},
      {"infinite gap", [](ostrel::MiningOptions& o) { o.maxGap = INFINITY; }, "maxGap must be"},
      {"negative window", [](ostrel::MiningOptions& o) { o.maxWindow = -0.5; }, "maxWindow must be"},
      {"negative size", [](ostrel::MiningOptions& o) { o.maxItemsetSize = -1; }, "maxItemsetSize must not"},
      {"closed, max gap", [](ostrel::MiningOptions& o) { o.maxGap = 1, o.maxLength = 2; },
       "closed patterns are not marked under a maximum gap with a maximum length"},
      {"maximal, max gap", [](ostrel::MiningOptions& o) { o.maxGap = 1, o.markMaximal = true; },
       "maximal patterns are not marked under a maximum gap"},
      {"top k, window", [](ostrel::MiningOptions& o) { o.maxWindow = 3, o.topK = 2; },
       "topK does not go with time constraints"},
      {"top k, itemset size", [](ostrel::MiningOptions& o) { o.maxItemsetSize = 1, o.topK = 2; },
       "topK does not go with time constraints"},
  };
  for (const Refused& c : cases) {
    ostrel::MiningOptions options;
    options.minSupport = 0.5;
    if (std::string(c.what) != "closed, max gap") options.markClosed = false;
    c.set(options);
    ostrel::PatternTree tree;
    const ostrel::Status mined = ostrel::Mine(data, options, &tree);
    EXPECT_EQ(mined.code(), ostrel::StatusCode::kUsage) << c.what;
    EXPECT_NE(mined.message().find(c.message), std::string::npos) << c.what << ": " << mined.message();
  }
  // Times must come one per itemset, finite and in order within a sequence.
  const std::vector<std::vector<std::vector<double>>> badTimes = {{{0, 1}}, {{0, 1}, {0}}, {{1, 0}, {0, 1}},
                                                                  {{0, NAN}, {0, 1}}};
  for (const auto& times : badTimes) {
    EXPECT_EQ(ostrel::Dataset::FromTimedSequences({{{1}, {2}}, {{1}, {2}}}, times, &data).code(),
              ostrel::StatusCode::kUsage);
  }
}

// ---- ostrel-mine ----

class MineConstraintsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testutil::ScratchDir(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  RunResult Mine(const std::vector<std::string>& args) {
    std::vector<std::string> full{testutil::MineBinary()};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::RunProgram(dir_, full);
  }
  void Write(const std::string& name, const std::string& text) { testutil::WriteFile(dir_ + "/" + name, text); }
  std::string dir_;
};

// Under a maximum gap of 1, "1 then 3" holds in neither sequence, though
// "1, 2, 3" holds in both; a minimum gap of 2 keeps only what is two apart.
TEST_F(MineConstraintsTest, GapsAndSizesOnASmallFile) {
  Write("in.txt", "1 -1 2 -1 3 -1 -2\n1 5 -1 2 -1 3 -1 -2\n");
  struct Run {
    std::vector<std::string> args;
    const char* out;
  };
  const Run runs[] = {
      {{"--max-gap", "1"}, "1 -1 #SUP: 2\n1 -1 2 -1 #SUP: 2\n1 -1 2 -1 3 -1 #SUP: 2\n2 -1 #SUP: 2\n"
                           "2 -1 3 -1 #SUP: 2\n3 -1 #SUP: 2\n"},
      {{"--min-gap", "2"}, "1 -1 #SUP: 2\n1 -1 3 -1 #SUP: 2\n2 -1 #SUP: 2\n3 -1 #SUP: 2\n"},
      {{"--max-window=1", "--min-gap", "1"}, "1 -1 #SUP: 2\n1 -1 2 -1 #SUP: 2\n2 -1 #SUP: 2\n2 -1 3 -1 #SUP: 2\n"
                                             "3 -1 #SUP: 2\n"},
      {{"--max-itemset-size", "1", "-c", "1", "--max-length", "1"},
       "1 -1 #SUP: 2\n2 -1 #SUP: 2\n3 -1 #SUP: 2\n5 -1 #SUP: 1\n"},
  };
  for (const Run& r : runs) {
    std::vector<std::string> args = r.args;
    if (std::find(args.begin(), args.end(), "-c") == args.end()) args.insert(args.end(), {"-c", "2"});
    args.push_back("in.txt");
    const RunResult got = Mine(args);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, r.out) << r.args[0];
  }
  // Under the gap, (1)(2)(3) holds every other pattern with the same
  // support, (1)(3) included without the gap (where it is frequent too).
  EXPECT_EQ(Mine({"--max-gap", "1", "--closed", "-c", "2", "in.txt"}).out, "1 -1 2 -1 3 -1 #SUP: 2\n");
  EXPECT_EQ(Mine({"--closed", "-c", "2", "in.txt"}).out, "1 -1 2 -1 3 -1 #SUP: 2\n");
  // Itemsets of at most one item: "1 5" is gone, the rest as without.
  const RunResult sized = Mine({"--max-itemset-size", "1", "-c", "1", "in.txt"});
  const RunResult plain = Mine({"-c", "1", "in.txt"});
  EXPECT_EQ(sized.status, 0);
  EXPECT_NE(plain.out.find("1 5 -1 #SUP: 1\n"), std::string::npos);
  EXPECT_EQ(sized.out.find("1 5 -1"), std::string::npos);
  EXPECT_NE(sized.out.find("1 -1 2 -1 3 -1 #SUP: 2\n"), std::string::npos);
}

TEST_F(MineConstraintsTest, RefusedCommandLines) {
  Write("in.txt", "1 -1 2 -1 -2\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--max-gap", "-1"}, "invalid max-gap '-1': must be a number from 0 up"},
      {{"--min-gap", "x"}, "invalid min-gap 'x': must be a number from 0 up"},
      {{"--max-window", "inf"}, "invalid max-window 'inf': must be a number from 0 up"},
      {{"--max-itemset-size", "0"}, "invalid max-itemset-size '0': must be a whole number from 1 to 2147483647"},
      {{"--max-gap", "1", "--max-gap", "2"}, "--max-gap given twice"},
      {{"--max-gap", "1", "--closed", "--max-length", "2"}, "--closed cannot go with --max-gap and --max-length"},
      {{"--max-gap", "1", "-f", "csv", "--max-length", "2"},
       "-f/--format csv and jsonl (their closed column) cannot go with --max-gap and --max-length"},
      {{"--max-gap", "1", "--maximal"},
       "--maximal cannot go with --max-gap: maximal patterns are not marked under a maximum gap"},
      {{"--min-gap", "1", "--top-k", "3"},
       "--top-k cannot go with --min-gap, --max-gap, --max-window or --max-itemset-size"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = args;
    full.insert(full.end(), {"-c", "1", "in.txt"});
    const RunResult r = Mine(full);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find("ostrel-mine: " + message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  const RunResult help = Mine({"--help"});
  for (const char* option : {"--min-gap G", "--max-gap G", "--max-window W", "--max-itemset-size Z"}) {
    EXPECT_NE(help.out.find(std::string("      ") + option), std::string::npos) << option;
  }
  // Closed patterns go with every bound, and with a length limit but under
  // a maximum gap.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--min-gap", "1", "--max-window", "3", "--max-length", "1", "--closed"}, {"--max-gap", "1", "-f", "csv"}}) {
    std::vector<std::string> full = args;
    full.insert(full.end(), {"-c", "1", "in.txt"});
    const RunResult closed = Mine(full);
    EXPECT_EQ(closed.status, 0) << closed.err;
  }
}

// Where the public datasets are (OSTREL_DATASETS, or ../shared/datasets
// beside the repository), or "" when they are not there.
std::string SharedDatasets() {
  const char* env = std::getenv("OSTREL_DATASETS");
  const std::string dir = env && *env ? env : OSTREL_SOURCE_DIR "/../shared/datasets";
  return fs::exists(dir + "/SIGN.txt") && fs::exists(dir + "/LEVIATHAN.txt") ? dir : "";
}

std::map<std::string, int> Supports(const std::string& out) {
  std::map<std::string, int> patterns;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" #SUP: ");
    patterns[line.substr(0, at)] = std::stoi(line.substr(at + 7));
  }
  return patterns;
}

// On real data: a pattern found under bounds is found without them, with at
// least that support; bounds set wide give the same bytes as none.
TEST_F(MineConstraintsTest, SharedDatasetsSubsetsAndWideBounds) {
  const std::string datasets = SharedDatasets();
  if (datasets.empty()) GTEST_SKIP() << "the public datasets are not at hand (OSTREL_DATASETS)";
  for (const std::string name : {"SIGN", "LEVIATHAN"}) {
    const std::string file = datasets + "/" + name + ".txt";
    const RunResult plain = Mine({"-s", "0.1", file});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::map<std::string, int> all = Supports(plain.out);
    for (const std::vector<std::string>& bounds :
         std::vector<std::vector<std::string>>{{"--max-gap", "2"}, {"--min-gap", "3", "--max-window", "20"},
                                               {"--max-itemset-size", "1", "--max-gap", "5"}}) {
      std::vector<std::string> args = bounds;
      args.insert(args.end(), {"-s", "0.1", "-t", "3", file});
      const RunResult got = Mine(args);
      ASSERT_EQ(got.status, 0) << got.err;
      const std::map<std::string, int> some = Supports(got.out);
      EXPECT_GT(some.size(), 10u) << name << " " << bounds[0];
      EXPECT_LT(some.size(), all.size()) << name << " " << bounds[0];
      for (const auto& [p, support] : some) {
        const auto it = all.find(p);
        ASSERT_NE(it, all.end()) << name << ": " << p;
        EXPECT_LE(support, it->second) << name << ": " << p;
      }
    }
    const RunResult wide =
        Mine({"--min-gap", "0", "--max-gap", "1e9", "--max-window", "1e9", "--max-itemset-size", "1000", "-s", "0.1",
              file});
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_TRUE(wide.out == plain.out) << name;
  }
  // On SIGN a gap of 92, one less than the longest span, binds in a few
  // sequences yet rules out no pattern: the constrained miner and the
  // marking along subsequences give the plain csv, closed column included.
  const std::string sign = datasets + "/SIGN.txt";
  const RunResult bound = Mine({"--max-gap", "92", "-f", "csv", "-s", "0.1", sign});
  const RunResult plain = Mine({"-f", "csv", "-s", "0.1", sign});
  ASSERT_EQ(bound.status, 0) << bound.err;
  EXPECT_TRUE(bound.out == plain.out);
}

}  // namespace

namespace {

// Runs that grow past the memory ceiling or the address space end with 255
// and leave no output, as the plain mining's do.
TEST_F(MineConstraintsTest, MemoryFaultsEndTheRunWithoutOutput) {
  if (testutil::kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  std::mt19937 rng(5);
  bf::Shape shape;
  shape.sequences = 200;
  shape.maxItemsets = 30;
  shape.maxItemsetSize = 3;
  shape.distinct = 20;
  shape.lastItem = 30;
  testutil::WriteDataset(dir_ + "/dense.bin", bf::Encode(bf::RandomDataset(rng, shape)).ints);
  const std::string mine = testutil::MineBinary();
  const std::vector<std::vector<std::string>> runs = {
      {"/usr/bin/env", "OSTREL_MEMORY_LIMIT=48M", mine, "--max-gap", "20", "-s", "0.01", "-o", "out", "dense.bin"},
      {"/bin/sh", "-c", "ulimit -v 300000 && exec " + mine + " --max-window 25 -s 0.01 -t 3 -o out dense.bin"},
  };
  for (const auto& args : runs) {
    const RunResult r = testutil::RunProgram(dir_, args);
    EXPECT_EQ(r.status, 255) << args.back() << ": " << r.err;
    EXPECT_TRUE(r.err.find("ostrel-mine: Memory limit of 48.0 MiB reached") == 0 ||
                r.err.find("ostrel-mine: Fail to allocate memory") == 0)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ + "/out"));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
  }
}

}  // namespace
