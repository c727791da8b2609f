// ostrel-mine's --show-ids and --rules end to end, the real binary on real
// files, against a brute force written here: every pattern's supporting
// sequences found by testing each sequence, every rule's sides counted over
// the whole dataset (frequent or not), in every format and both rule forms;
// the same bytes at one thread and several; and the library's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "TestUtil.h"
#include "api/PatternWalks.h"
#include "ostrel/ostrel.h"

namespace {

namespace fs = std::filesystem;
using bf::Pattern;
using testutil::RunResult;

// Each test gets its own scratch directory: the initialiser of dir_ makes it and the destructor
// removes it, which also happens after a failed ASSERT. Tests write their inputs through Path but
// pass bare names such as in.txt to Mine, so they count on the program running inside dir_.
class IdsRulesTest : public ::testing::Test {
 protected:
  RunResult Mine(const std::vector<std::string>& args) {
    std::vector<std::string> full{testutil::MineBinary()};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::RunProgram(dir_, full);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  ~IdsRulesTest() override { fs::remove_all(dir_); }

  std::string dir_ = testutil::ScratchDir();
};

// Writes one sequence per line, with -1 closing an itemset and -2 closing the sequence: (1 2)(3)
// becomes "1 2 -1 3 -1 -2". A sequence without itemsets still gets its line, "-2", so line
// positions stay equal to the indexes that Holders returns.
std::string Text(const bf::Dataset& d) {
  std::string s;
  for (const bf::Sequence& seq : d.seqs) {
    for (const bf::Itemset& is : seq) {
      for (int v : is) s += std::to_string(v) + " ";
      s += "-1 ";
    }
    s += "-2\n";
  }
  return s;
}

// The documented order: depth first, itemset extensions before the
// extensions by a new itemset, then by ascending item.
bool TreeOrder(const Pattern& a, const Pattern& b) {
  // Each item becomes a pair: 1 if it starts an itemset, 0 if it extends one, then the item. (1 2)
  // gives (1,1)(0,2) and (1)(3) gives (1,1)(1,3), so (1 2) sorts first. A prefix compares less
  // than what extends it, which puts a pattern before its whole subtree.
  auto steps = [](const Pattern& p) {
    std::vector<std::pair<int, int>> s;
    for (const bf::Itemset& is : p)
      for (std::size_t i = 0; i < is.size(); ++i) s.push_back({i == 0 ? 1 : 0, is[i]});
    return s;
  };
  return steps(a) < steps(b);
}

// The ids are zero-based positions in the dataset, ascending because the loop runs in order. The
// tests compare them with the printed lists as they are, so neither side is sorted first.
std::vector<int> Holders(const bf::Dataset& d, const Pattern& p) {
  std::vector<int> ids;
  for (std::size_t i = 0; i < d.seqs.size(); ++i)
    if (bf::Contains(d.seqs[i], p)) ids.push_back(static_cast<int>(i));
  return ids;
}

// Looking one item ahead is enough: adding items can't raise the support, so a larger pattern of
// equal support implies one of equal support just one item larger. The map must hold all frequent
// patterns, not a list cut by length. A pattern missing from it then has too low a support to tie
// with p.
bool Closed(const std::map<Pattern, bf::Found>& all, const Pattern& p, int support, const std::vector<int>& items) {
  for (const Pattern& q : bf::OneItemLarger(p, items)) {
    auto it = all.find(q);
    if (it != all.end() && it->second.support == support) return false;
  }
  return true;
}

// ---- reading the outputs back (numbers only) ----

std::vector<std::string> Lines(const std::string& text) {
  // The final line break adds no empty line, and empty text gives no lines at all, so the parsers
  // below need not skip blanks.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "1 2 -1 3 -1" (spmf), "(1 2)(3)" (csv) or "[[1,2],[3]]" (jsonl).
Pattern ParsePattern(std::string text) {
  // Opening brackets and commas become spaces, while closing brackets stay on their number to mark
  // where an itemset ends. "(1 2)(3)" is read as the tokens 1, 2) and 3), and "[[1,2],[3]]" as 1,
  // 2] and 3]].
  for (char& c : text)
    if (c == '(' || c == '[' || c == ',') c = ' ';
  Pattern p;
  bool open = false;
  std::istringstream in(text);
  for (std::string tok; in >> tok;) {
    // A token may carry several closing brackets, as 3]] does at the end of a jsonl pattern. One
    // made only of brackets ends up empty and adds no item.
    std::size_t ends = 0;
    while (!tok.empty() && (tok.back() == ')' || tok.back() == ']')) tok.pop_back(), ++ends;
    if (tok == "-1") {
      open = false;
      continue;
    }
    if (!tok.empty()) {
      // The itemset is created when its first item arrives, not when the previous one closes, so a
      // trailing -1 or bracket leaves no empty itemset behind.
      if (!open) p.emplace_back();
      p.back().push_back(std::stoi(tok));
      open = true;
    }
    // This has to follow the push: the bracket closes the itemset that the number on the same
    // token belongs to.
    if (ends > 0) open = false;
  }
  return p;
}

// Takes both the space-separated ids of spmf and csv and the bracketed jsonl array. Empty text
// gives an empty list, which the comparison with the expected ids or with the support then
// reports.
std::vector<int> ParseIds(std::string text) {
  for (char& c : text)
    if (c == '[' || c == ']' || c == ',') c = ' ';
  std::vector<int> ids;
  std::istringstream in(text);
  for (int v; in >> v;) ids.push_back(v);
  return ids;
}

// The value after "key": in a jsonl line, up to its end (arrays matched).
std::string JsonField(const std::string& line, const std::string& key) {
  // The opening quote is part of the search, so looking for support does not stop at
  // "relative_support". The 3 added to the key's length below skips the two quotes and the colon.
  std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  std::size_t end = at;
  // Commas inside an array must not end the value. In "itemsets":[[1],[3]],"support":3 the comma
  // between [1] and [3] is met at depth 1 and the one after the array at depth 0, so the result is
  // [[1],[3]].
  int depth = 0;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (depth == 0 && (c == ',' || c == '}')) break;
  }
  return line.substr(at, end - at);
}

// A plain split without quoting is enough here, because patterns and id lists use spaces inside
// their fields, as in (1 2)(3) and 0 1 2. Starting with one field keeps an empty last field, so n
// commas give n + 1 fields.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The defaulted comparison covers pattern, support and ids. Comparing two vectors of these
// therefore checks the order of the lines as well as their content.
struct IdLine {
  Pattern pattern;
  int support = 0;
  std::vector<int> ids;
  bool operator==(const IdLine&) const = default;
};

// Brings the three formats to one form, so that a single expected list serves them all. Only the
// pattern, support and ids are kept; the csv header is checked here because the column numbers
// used below depend on it.
std::vector<IdLine> ParseIdLines(const std::string& format, const std::string& text) {
  std::vector<IdLine> out;
  std::vector<std::string> lines = Lines(text);
  if (format == "csv") {
    EXPECT_EQ(lines.at(0), "pattern,length,itemsets,support,relative_support,closed,sequence_ids");
    lines.erase(lines.begin());
  }
  for (const std::string& s : lines) {
    IdLine l;
    if (format == "spmf") {
      // The offsets are the marker lengths, 7 for " #SUP: " and 6 for " #SID:". In "1 -1 #SUP: 3
      // #SID: 0 1 2" the markers start at 4 and 12, so the support is the 12 - 4 - 7 = 1 character
      // at 11.
      const std::size_t sup = s.find(" #SUP: "), sid = s.find(" #SID:");
      l.pattern = ParsePattern(s.substr(0, sup));
      l.support = std::stoi(s.substr(sup + 7, sid - sup - 7));
      l.ids = ParseIds(s.substr(sid + 6));
    } else if (format == "csv") {
      const std::vector<std::string> f = CsvFields(s);
      l.pattern = ParsePattern(f.at(0));
      l.support = std::stoi(f.at(3));
      l.ids = ParseIds(f.at(6));
    } else {
      l.pattern = ParsePattern(JsonField(s, "itemsets"));
      l.support = std::stoi(JsonField(s, "support"));
      l.ids = ParseIds(JsonField(s, "sequence_ids"));
    }
    out.push_back(l);
  }
  return out;
}

struct RuleLine {
  Pattern lhs, rhs;
  int support = 0;
  double relative = -1, confidence = 0, lift = 0;  // relative: -1 where the format omits it
  std::vector<int> ids;
};

// The ids argument says whether the csv and jsonl lines carry a sequence_ids field; for spmf the
// marker itself is looked up. The relative support stays at -1 for spmf, which has no such field,
// and the comparison skips it there.
std::vector<RuleLine> ParseRules(const std::string& format, const std::string& text, bool ids) {
  std::vector<RuleLine> out;
  std::vector<std::string> lines = Lines(text);
  if (format == "csv") {
    EXPECT_EQ(lines.at(0), std::string("lhs,rhs,support,relative_support,confidence,lift") + (ids ? ",sequence_ids" : ""));
    lines.erase(lines.begin());
  }
  for (const std::string& s : lines) {
    RuleLine r;
    if (format == "spmf") {
      const std::size_t arrow = s.find(" ==> "), sup = s.find(" #SUP: "), conf = s.find(" #CONF: "),
                        lift = s.find(" #LIFT: "), sid = s.find(" #SID:");
      r.lhs = ParsePattern(s.substr(0, arrow));
      r.rhs = ParsePattern(s.substr(arrow + 5, sup - arrow - 5));
      // The rest of the line may follow the number, since stoi and stod stop at the first
      // character that can't belong to it. The confidence and lift below rely on the same.
      r.support = std::stoi(s.substr(sup + 7));
      r.confidence = std::stod(s.substr(conf + 8));
      r.lift = std::stod(s.substr(lift + 8));
      if (sid != std::string::npos) r.ids = ParseIds(s.substr(sid + 6));
    } else if (format == "csv") {
      const std::vector<std::string> f = CsvFields(s);
      r.lhs = ParsePattern(f.at(0));
      r.rhs = ParsePattern(f.at(1));
      r.support = std::stoi(f.at(2));
      r.relative = std::stod(f.at(3));
      r.confidence = std::stod(f.at(4));
      r.lift = std::stod(f.at(5));
      if (ids) r.ids = ParseIds(f.at(6));
    } else {
      r.lhs = ParsePattern(JsonField(s, "lhs"));
      r.rhs = ParsePattern(JsonField(s, "rhs"));
      r.support = std::stoi(JsonField(s, "support"));
      r.relative = std::stod(JsonField(s, "relative_support"));
      r.confidence = std::stod(JsonField(s, "confidence"));
      r.lift = std::stod(JsonField(s, "lift"));
      if (ids) r.ids = ParseIds(JsonField(s, "sequence_ids"));
    }
    out.push_back(r);
  }
  return out;
}

// The tolerance is 1e-12 absolute for values up to 1 and relative to b above that. It absorbs the
// last-digit differences of dividing in another order, yet is far below the gap between any two
// confidences that data this small can give.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

std::string Show(const RuleLine& r) {
  std::ostringstream s;
  s << bf::ToText(r.lhs) << " ==> " << bf::ToText(r.rhs) << " sup " << r.support << " conf " << r.confidence
    << " lift " << r.lift << " ids " << r.ids.size();
  return s.str();
}

// ---- the brute force's expectations ----

std::vector<Pattern> Listed(const std::map<Pattern, bf::Found>& all, int maxLength) {
  // The limit counts items, not itemsets, and 0 means none. The sort is needed because the map's
  // own order differs from the listing: it puts (1)(3) before (1 2), as {1} is less than {1,2},
  // while TreeOrder puts (1 2) first.
  std::vector<Pattern> out;
  for (const auto& [p, f] : all)
    if (maxLength == 0 || bf::ItemCount(p) <= maxLength) out.push_back(p);
  std::sort(out.begin(), out.end(), TreeOrder);
  return out;
}

// Builds the rules in the order they must be printed: patterns in tree order and, within one, the
// shorter left side first. The caller compares position by position, so a change to either loop's
// order breaks the match even when the set of rules is right.
std::vector<RuleLine> ExpectedRules(const bf::Dataset& d, const std::map<Pattern, bf::Found>& all, int maxLength,
                                    bool split, bool closedOnly, double minConfidence) {
  const std::vector<int> items = bf::ItemsOf(d);
  const double n = static_cast<double>(d.seqs.size());
  std::vector<RuleLine> out;
  for (const Pattern& p : Listed(all, maxLength)) {
    const int support = bf::Support(d, p);
    // The size test also guards the loop below: for a single itemset in the last form, k would
    // start at 0 and yield a rule with an empty left side.
    if (p.size() < 2 || (closedOnly && !Closed(all, p, support, items))) continue;
    // k is the number of itemsets on the left. For (1)(2)(3) the split form gives (1) ==> (2)(3)
    // and (1)(2) ==> (3), the last form just the second.
    for (std::size_t k = split ? 1 : p.size() - 1; k < p.size(); ++k) {
      RuleLine r;
      r.lhs.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k));
      r.rhs.assign(p.begin() + static_cast<std::ptrdiff_t>(k), p.end());
      r.support = support;
      r.relative = support / n;
      r.confidence = static_cast<double>(support) / bf::Support(d, r.lhs);
      // A confidence equal to the bound is kept: 3 sequences out of 4 give 0.75, which is not less
      // than 0.75. The thresholds drawn by the test are quarters, which a double holds exactly, so
      // this edge does not depend on rounding.
      if (r.confidence < minConfidence) continue;
      // Lift divides the confidence by the right side's share of all sequences. In the small
      // example below, (2) ==> (3) holds in 2 of the 3 sequences with (2), and (3) occurs in 3 of
      // 3, so confidence and lift are both 2/3.
      r.lift = r.confidence / (bf::Support(d, r.rhs) / n);
      r.ids = Holders(d, p);
      out.push_back(r);
    }
  }
  return out;
}

const char* const kFormats[] = {"spmf", "csv", "jsonl"};

TEST_F(IdsRulesTest, IdsOfEveryPatternMatchTheBruteForceAtAnyThreads) {
  // The fixed seed makes the cases repeatable. All draws come from this one generator, so adding,
  // dropping or moving a draw changes every case after it.
  std::mt19937 rng(2901);
  int failures = 0;
  for (int c = 0; c < 60 && failures < 4; ++c) {
    const bf::Shape shape = bf::RandomShape(rng, 0, bf::Uniform(rng, 1, 9));
    const bf::Case drawn = bf::DrawCase(rng, shape, 800);
    testutil::WriteFile(Path("in.txt"), Text(drawn.data));
    const std::string format = kFormats[c % 3];
    // A result of 0 means no limit, and the --max-length option is then left out of the command.
    // The expected list takes the same value, so both sides are cut alike.
    const int maxLength = bf::Uniform(rng, 0, 2) ? 0 : bf::Uniform(rng, 1, 3);
    const bool closed = bf::Uniform(rng, 0, 2) == 0;
    const std::vector<int> items = bf::ItemsOf(drawn.data);
    std::vector<IdLine> want;
    for (const Pattern& p : Listed(drawn.patterns, maxLength)) {
      const int support = drawn.patterns.at(p).support;
      // Closedness is judged against all frequent patterns, not the ones left by maxLength: a
      // pattern at the length limit is still dropped if a longer one has the same support.
      if (closed && !Closed(drawn.patterns, p, support, items)) continue;
      want.push_back({p, support, Holders(drawn.data, p)});
    }
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> args = {"-f", format, "-s", bf::FractionArg(drawn.fraction), "--show-ids", "-t", threads, "in.txt"};
      if (maxLength > 0) args.push_back("--max-length=" + std::to_string(maxLength));
      if (closed) args.push_back("--closed");
      const RunResult r = Mine(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<IdLine> got = ParseIdLines(format, r.out);
      // Checks the output against itself, apart from the brute force: a support and an id list
      // that disagree are reported with their pattern, whatever the expected list says.
      for (const IdLine& l : got) EXPECT_EQ(l.ids.size(), static_cast<std::size_t>(l.support)) << bf::ToText(l.pattern);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << "case " << c << " " << format << " -t " << threads << " lines " << got.size() << " of "
                      << want.size() << "\ndataset " << bf::ToText(drawn.data);
      }
    }
  }
}

TEST_F(IdsRulesTest, RulesInBothFormsMatchTheBruteForce) {
  std::mt19937 rng(2902);
  int failures = 0;
  for (int c = 0; c < 72 && failures < 4; ++c) {
    const bf::Shape shape = bf::RandomShape(rng, 0, bf::Uniform(rng, 1, 9));
    const bf::Case drawn = bf::DrawCase(rng, shape, 600);
    testutil::WriteFile(Path("in.txt"), Text(drawn.data));
    const std::string format = kFormats[c % 3];
    // The format changes with each case and the form with every third, so any six cases in a row
    // pair each of the three formats with both forms.
    const bool split = (c / 3) % 2 == 1;
    const bool closed = bf::Uniform(rng, 0, 3) == 0;
    const bool ids = bf::Uniform(rng, 0, 2) == 0;
    const int maxLength = bf::Uniform(rng, 0, 2) ? 0 : bf::Uniform(rng, 2, 4);
    // Thresholds on the confidences that occur test the bound itself.
    const double minConfidence = bf::Uniform(rng, 0, 2) == 0 ? 0 : bf::Uniform(rng, 1, 4) / 4.0;
    const std::vector<RuleLine> want =
        ExpectedRules(drawn.data, drawn.patterns, maxLength, split, closed, minConfidence);
    std::vector<std::string> args = {"-f", format, "-s", bf::FractionArg(drawn.fraction), "--rules",
                                     "--rule-form", split ? "split" : "last", "--min-confidence",
                                     bf::FractionArg(minConfidence), "-t", c % 2 ? "1" : "4", "in.txt"};
    if (closed) args.push_back("--closed");
    if (ids) args.push_back("--show-ids");
    if (maxLength > 0) args.push_back("--max-length=" + std::to_string(maxLength));
    const RunResult r = Mine(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<RuleLine> got = ParseRules(format, r.out, ids);
    std::ostringstream problems;
    // Runs to the longer of the two lists, so a missing or extra rule shows up as "-" on one side.
    // One missing rule also shifts all that follow, so the first line of the report is the one to
    // read.
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
      if (i >= got.size() || i >= want.size()) {
        problems << "  rule " << i << ": got " << (i < got.size() ? Show(got[i]) : "-") << ", expected "
                 << (i < want.size() ? Show(want[i]) : "-") << "\n";
        continue;
      }
      const RuleLine &g = got[i], &w = want[i];
      const bool same = g.lhs == w.lhs && g.rhs == w.rhs && g.support == w.support && Near(g.confidence, w.confidence) &&
                        Near(g.lift, w.lift) && (g.relative < 0 || Near(g.relative, w.relative)) &&
                        (!ids || g.ids == w.ids);
      if (!same) problems << "  rule " << i << ": got " << Show(g) << ", expected " << Show(w) << "\n";
    }
    if (!problems.str().empty()) {
      ++failures;
      ADD_FAILURE() << "case " << c << " " << format << (split ? " split" : " last") << (closed ? " closed" : "")
                    << " min-confidence " << minConfidence << "\ndataset " << bf::ToText(drawn.data) << "\n"
                    << problems.str().substr(0, 2000);
    }
  }
}

// Larger data, so that the subtrees' walks overlap and pieces wait: the
// bytes at several threads are those at one.
TEST_F(IdsRulesTest, OutputIsTheSameForAnyNumberOfThreads) {
  std::mt19937 rng(2903);
  bf::Shape shape;
  shape.sequences = 2500;
  shape.maxItemsets = 10;
  shape.maxItemsetSize = 3;
  shape.distinct = 12;
  shape.lastItem = 40;
  testutil::WriteFile(Path("big.txt"), Text(bf::RandomDataset(rng, shape)));
  const std::vector<std::vector<std::string>> runs = {
      {"--show-ids", "-s", "0.02"},
      {"--show-ids", "-f", "jsonl", "--closed", "-s", "0.03"},
      {"--rules", "--rule-form", "split", "--show-ids", "-f", "csv", "-s", "0.03"},
  };
  for (const auto& run : runs) {
    // Holds the output of the first run, at one thread, as the reference for the other two; the
    // thread counts must therefore start with 1.
    std::string first;
    for (const char* threads : {"1", "2", "8"}) {
      std::vector<std::string> args = run;
      args.insert(args.end(), {"-t", threads, "big.txt"});
      const RunResult r = Mine(args);
      ASSERT_EQ(r.status, 0) << r.err;
      if (first.empty()) {
        first = r.out;
        // Below about 1 MiB of output the runs at several threads could agree without their walks
        // ever overlapping, so a smaller dataset or a higher support would weaken the test.
        EXPECT_GT(first.size(), std::size_t{1} << 20) << "too small to overlap the walks";
      } else {
        EXPECT_TRUE(r.out == first) << run[0] << " -t " << threads << " differs from -t 1";
      }
    }
  }
}

TEST_F(IdsRulesTest, SmallExampleAsWritten) {
  // (1 2)(3), (1)(3)(2), (2 3)(1)(3) at 2 sequences: worked by hand.
  testutil::WriteFile(Path("in.txt"), "1 2 -1 3 -1 -2\n1 -1 3 -1 2 -1 -2\n2 3 -1 1 -1 3 -1 -2\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // With -c 2, (1 2) and (2 3) fall out at one sequence each. Under --closed, (1) and (3) go as
  // well, since (1)(3) is also in all three sequences, while (2) stays because (2)(3) is in just
  // two. The bound 0.7 drops (2) ==> (3) at 2/3.
  const Case cases[] = {
      {{"--show-ids"},
       "1 -1 #SUP: 3 #SID: 0 1 2\n1 -1 3 -1 #SUP: 3 #SID: 0 1 2\n2 -1 #SUP: 3 #SID: 0 1 2\n"
       "2 -1 3 -1 #SUP: 2 #SID: 0 2\n3 -1 #SUP: 3 #SID: 0 1 2\n"},
      {{"--show-ids", "-f", "jsonl", "--closed"},
       "{\"itemsets\":[[1],[3]],\"support\":3,\"closed\":true,\"sequence_ids\":[0,1,2]}\n"
       "{\"itemsets\":[[2]],\"support\":3,\"closed\":true,\"sequence_ids\":[0,1,2]}\n"
       "{\"itemsets\":[[2],[3]],\"support\":2,\"closed\":true,\"sequence_ids\":[0,2]}\n"},
      {{"--rules"}, "1 -1 ==> 3 -1 #SUP: 3 #CONF: 1 #LIFT: 1\n"
                    "2 -1 ==> 3 -1 #SUP: 2 #CONF: 0.6666666666666666 #LIFT: 0.6666666666666666\n"},
      {{"--rules", "-f", "csv", "--show-ids", "--min-confidence", "0.7"},
       "lhs,rhs,support,relative_support,confidence,lift,sequence_ids\n(1),(3),3,1,1,1,0 1 2\n"},
      {{"--rules", "-f", "jsonl", "--min-confidence=0.5"},
       "{\"lhs\":[[1]],\"rhs\":[[3]],\"support\":3,\"relative_support\":1,\"confidence\":1,\"lift\":1}\n"
       "{\"lhs\":[[2]],\"rhs\":[[3]],\"support\":2,\"relative_support\":0.6666666666666666,"
       "\"confidence\":0.6666666666666666,\"lift\":0.6666666666666666}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-c", "2", "in.txt"});
    const RunResult r = Mine(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << args[0] << " " << (args.size() > 3 ? args[2] : "");
  }
}

TEST_F(IdsRulesTest, HelpListsTheOptions) {
  const RunResult help = Mine({"--help"});
  EXPECT_EQ(help.status, 0);
  // The spaces or line break after each name are part of the match: they make sure the whole
  // option is listed, not just a longer one that starts the same way.
  for (const char* option : {"--show-ids  ", "--rules  ", "--min-confidence C\n", "--rule-form FORM "}) {
    EXPECT_NE(help.out.find(std::string("      ") + option), std::string::npos) << option;
  }
}

TEST_F(IdsRulesTest, RefusedOptions) {
  testutil::WriteFile(Path("in.txt"), "1 -1 2 -1 -2\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--rules", "--min-confidence", "1.5"}, "invalid min-confidence '1.5': must be a number from 0 to 1"},
      {{"--rules", "--min-confidence", "-0.1"}, "invalid min-confidence '-0.1': must be a number from 0 to 1"},
      {{"--rules", "--rule-form", "first"}, "invalid rule-form 'first': must be last or split"},
      {{"--min-confidence", "0.5"}, "--min-confidence needs --rules"},
      {{"--rule-form=split"}, "--rule-form needs --rules"},
      {{"--rules", "--rules"}, "--rules given twice"},
      {{"--show-ids=yes"}, "--show-ids takes no value"},
      {{"--show-ids", "--max-gap", "1"},
       "--show-ids cannot go with --min-gap, --max-gap or --max-window: the ids are not given under them"},
      {{"--rules", "--show-ids", "--max-window", "3"},
       "--show-ids cannot go with --min-gap, --max-gap or --max-window: the ids are not given under them"},
  };
  for (const auto& [given, message] : cases) {
    std::vector<std::string> args = given;
    // The count and the input are valid, so the refusal has to come from the options under test.
    // Each one must exit with 2, print nothing to standard output and give exactly this one
    // message.
    args.insert(args.end(), {"-c", "1", "in.txt"});
    const RunResult r = Mine(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ostrel-mine: " + message + "; see ostrel-mine --help\n");
  }
}

// The library: a dataset other than the one mined is refused; a visit that
// stops early ends the walk at any number of threads.
TEST(IdsRulesLibrary, RefusesAnotherDatasetAndStopsWhenAsked) {
  ostrel::Dataset data, other;
  std::vector<ostrel::Dataset::Sequence> seqs;
  // The first itemset pairs an item from 0 to 6 with one from 7 to 11, so its items are distinct
  // and ascending for every s.
  for (int s = 0; s < 200; ++s) seqs.push_back({{s % 7, 7 + s % 5}, {s % 3}, {s % 11}});
  ASSERT_TRUE(ostrel::Dataset::FromSequences(seqs, &data).ok());
  // The second dataset is the first without its last sequence, 199 instead of 200. The refusal
  // must therefore notice a difference as small as one sequence.
  seqs.pop_back();
  ASSERT_TRUE(ostrel::Dataset::FromSequences(seqs, &other).ok());
  ostrel::MiningOptions options;
  options.minCount = 2;
  ostrel::PatternTree tree;
  ASSERT_TRUE(ostrel::Mine(data, options, &tree).ok());
  // The early stop below is after 10 patterns, so the tree has to hold clearly more for the stop
  // to mean anything.
  ASSERT_GT(tree.size(), 100);
  const auto all = [](const auto&) { return true; };
  EXPECT_EQ(tree.ForEachWithIds(other, all).code(), ostrel::StatusCode::kUsage);
  EXPECT_EQ(ostrel::ForEachRule(tree, other, {}, all).code(), ostrel::StatusCode::kUsage);
  ostrel::RuleOptions bad;
  bad.minConfidence = 2;
  EXPECT_EQ(ostrel::ForEachRule(tree, data, bad, all).code(), ostrel::StatusCode::kUsage);
  // Under a gap bound a pattern's sequences are not those of its earliest
  // embeddings, which the walk follows: refused, not wrong.
  ostrel::MiningOptions gapped = options;
  gapped.maxGap = 1;
  ostrel::PatternTree bounded;
  ASSERT_TRUE(ostrel::Mine(data, gapped, &bounded).ok());
  EXPECT_EQ(bounded.ForEachWithIds(data, all).code(), ostrel::StatusCode::kUsage);
  ostrel::RuleOptions withIds;
  withIds.withIds = true;
  EXPECT_EQ(ostrel::ForEachRule(bounded, data, withIds, all).code(), ostrel::StatusCode::kUsage);
  // Without ids, rules over the bounded tree are accepted: it is the request for ids that is
  // refused, not the gap bound itself.
  EXPECT_TRUE(ostrel::ForEachRule(bounded, data, {}, all).ok());
  for (int threads : {1, 4}) {
    // The visitor returns false on its tenth call, and the walk must then end with an ok status
    // and no further call, also when other threads have worked ahead. The counter is a plain int,
    // so the test also counts on visits coming one at a time.
    int seen = 0;
    ASSERT_TRUE(tree.ForEachWithIds(data, [&](const ostrel::Pattern& p) {
      EXPECT_EQ(p.sequenceIds.size(), static_cast<std::size_t>(p.support));
      return ++seen < 10;
    }, threads).ok());
    EXPECT_EQ(seen, 10);
  }
}

// In one process (so that ThreadSanitizer sees the hand-on): the ids at
// several threads are those at one, each list as long as the support; with
// room for a few KiB ahead, the walks ahead wait for the visit at every
// piece.
TEST(IdsRulesLibrary, ThreadsGiveTheIdsOfOne) {
  std::mt19937 rng(2906);
  bf::Shape shape;
  shape.sequences = 1500;
  shape.maxItemsets = 10;
  shape.distinct = 8;
  shape.lastItem = 7;
  const bf::Dataset d = bf::RandomDataset(rng, shape);
  std::vector<ostrel::Dataset::Sequence> seqs(d.seqs.begin(), d.seqs.end());
  ostrel::Dataset data;
  ASSERT_TRUE(ostrel::Dataset::FromSequences(seqs, &data).ok());
  ostrel::MiningOptions options;
  options.minSupport = 0.05;
  ostrel::PatternTree tree;
  ASSERT_TRUE(ostrel::Mine(data, options, &tree).ok());
  std::vector<std::int32_t> all;
  std::int64_t patterns = 0;
  const auto add = [&](const ostrel::Pattern& p) {
    EXPECT_EQ(p.sequenceIds.size(), static_cast<std::size_t>(p.support));
    // A negative marker opens each pattern's ids, -4 for one of three items. Ids are never
    // negative, so the boundaries between lists stay visible in the flat vector and ids moving
    // from one pattern to the next would be noticed.
    all.push_back(-1 - static_cast<std::int32_t>(p.items.size()));
    all.insert(all.end(), p.sequenceIds.begin(), p.sequenceIds.end());
    ++patterns;
    return true;
  };
  ASSERT_TRUE(tree.ForEachWithIds(data, add, 1).ok());
  EXPECT_EQ(patterns, tree.size());
  const std::vector<std::int32_t> one = std::move(all);
  // Over 2^19 entries of 4 bytes are more than 2 MiB of ids, far above the 4096 bytes allowed
  // ahead in the tight runs below, so waiting is bound to occur there.
  EXPECT_GT(one.size(), std::size_t{1} << 19);
  for (int threads : {3, 8}) {
    for (std::size_t waiting : {std::size_t{4096}, ostrel::kWaitingBytes}) {
      // Needed before the first run too, since the vector was moved from above and its content is
      // unspecified until cleared.
      all.clear();
      // Calls the walk beneath the public interface because the number of bytes allowed ahead is a
      // parameter here.
      ostrel::WalkWithIds(*tree.impl(), *data.impl(), threads, [&](const ostrel::PatternPath& path) { return add(path.pattern()); },
                          waiting);
      EXPECT_TRUE(all == one) << threads << " threads, " << waiting << " bytes ahead";
    }
  }
}

// The ids' walk lists what ForEach lists: past the k-th support of a top-k
// tree nothing, of a tree that lists only closed or maximal patterns only
// those, with their flags (once, every pattern of the tree, and the
// maximal flag true throughout).
TEST(IdsRulesLibrary, IdsListWhatForEachLists) {
  std::mt19937 rng(2907);
  for (int round = 0; round < 24; ++round) {
    bf::Shape shape;
    shape.sequences = 60;
    shape.maxItemsets = 6;
    shape.distinct = 6;
    shape.lastItem = 6;
    const bf::Dataset d = bf::RandomDataset(rng, shape);
    std::vector<ostrel::Dataset::Sequence> seqs(d.seqs.begin(), d.seqs.end());
    ostrel::Dataset data;
    ASSERT_TRUE(ostrel::Dataset::FromSequences(seqs, &data).ok());
    ostrel::MiningOptions options;
    options.minSupport = 0.1;
    // One of four listing options is chosen by round % 4, and round % 3 adds the length limit
    // independently. The 24 rounds go through the 12 combinations twice, each time on new data.
    if (round % 4 == 0) options.topK = bf::Uniform(rng, 1, 30);
    if (round % 4 == 1) options.maximalOnly = true;
    if (round % 4 == 2) options.closedOnly = true;
    if (round % 4 == 3) options.markMaximal = true;
    if (round % 3 == 0) options.maxLength = 2;
    ostrel::PatternTree tree;
    ASSERT_TRUE(ostrel::Mine(data, options, &tree).ok());
    // Puts everything the two walks must agree on into one text: the items with their intra flags
    // ("+" when set), the support and both flags. The ids are left out, as ForEach is not asked
    // for them.
    const auto line = [](const ostrel::Pattern& p) {
      std::ostringstream out;
      for (std::size_t i = 0; i < p.items.size(); ++i) out << (p.intra[i] ? "+" : " ") << p.items[i];
      out << " " << p.support << " " << p.closed << " " << p.maximal;
      return out.str();
    };
    std::vector<std::string> plain, withIds;
    tree.ForEach([&](const ostrel::Pattern& p) {
      plain.push_back(line(p));
      return true;
    });
    ASSERT_TRUE(tree.ForEachWithIds(data, [&](const ostrel::Pattern& p) {
                      EXPECT_EQ(p.sequenceIds.size(), static_cast<std::size_t>(p.support));
                      withIds.push_back(line(p));
                      return true;
                    }, round % 2 ? 1 : 3)
                    .ok());
    ASSERT_EQ(withIds, plain) << "round " << round;
    // The size the tree reports must be the number of patterns listed, also when top-k, closed or
    // maximal listing leaves some out.
    EXPECT_EQ(static_cast<std::int64_t>(plain.size()), tree.size()) << "round " << round;
  }
}

}  // namespace

