// Differential test of the miner, end to end through the Ostrel binary: on
// seeded random small datasets the report must list exactly the frequent
// patterns, each once, with the support, itemset count and "Num=" signature
// that the brute force computes, and the run summary on standard output must
// count them by length.
//
// Every item k is labelled "i<k>" so that pattern texts parse back; with no
// structure file no opposed pattern exists and every pattern gets its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "TestUtil.h"

namespace {

using testutil::Str;
using bf::Dataset;
using bf::Found;
using bf::Pattern;

struct Outcome {
  std::map<Pattern, Found> patterns;
  std::vector<std::string> problems;  // malformed or repeated lines, bad fixed fields
  std::vector<std::pair<int, int>> large;  // "Large k : n" lines in order
  long total = -1;                         // "Total of N large items."
  long summaryPatterns = -1;
  long summaryWithout = -1;
  int lineCount = 0;
  int status = -1;
};

// "(i1 i2)(i3" back to the pattern {1 2}{3}; false when the text is not in
// that form.
bool ParseText(const std::string& text, Pattern& p) {
  if (text.size() < 2 || text[0] != '(') return false;
  std::string body = text.substr(1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = body.find(")(", start);
    const std::string set = body.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    bf::Itemset is;
    std::istringstream words(set);
    std::string w;
    while (words >> w) {
      if (w.size() < 2 || w[0] != 'i') return false;
      is.push_back(std::stoi(w.substr(1)));
    }
    if (is.empty()) return false;
    p.push_back(is);
    if (sep == std::string::npos) return true;
    start = sep + 2;
  }
}

long FieldInt(const std::string& field, const std::string& name, bool& ok) {
  if (field.rfind(name + "=", 0) != 0) {
    ok = false;
    return 0;
  }
  return std::strtol(field.c_str() + name.size() + 1, nullptr, 10);
}

Outcome RunBinary(const Dataset& d, double fraction, int itemcount) {
  Outcome o;
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", bf::Encode(d).ints);
  std::string trans;
  for (int k = 0; k <= itemcount; ++k) trans += std::to_string(k) + "\ti" + std::to_string(k) + "\n";
  testutil::WriteFile(dir + "/items.trans", trans);
  const testutil::RunResult run = testutil::RunOstrel(
      dir, {"data.bin", bf::FractionArg(fraction), std::to_string(itemcount), "T", "items.trans",
            "absent.struct"});
  o.status = run.status;

  std::istringstream out(run.out);
  std::string line;
  while (std::getline(out, line)) {
    int k = 0, n = 0;
    long total = 0;
    char tail = 0;
    if (std::sscanf(line.c_str(), "Large %d : %d%c", &k, &n, &tail) == 2) o.large.emplace_back(k, n);
    if (std::sscanf(line.c_str(), "Total of %ld large items%c", &total, &tail) == 2 && tail == '.')
      o.total = total;
  }

  const bf::Report report = bf::SplitReport(testutil::ReadFile(dir + "/FrequentPatterns_T.txt"));
  if (!report.wellFormed) o.problems.push_back("report is not header, lines, summary");
  o.summaryPatterns = bf::SummaryField(report.summary, "Patterns");
  o.summaryWithout = bf::SummaryField(report.summary, "NbItemsWithoutOpposed");
  o.lineCount = static_cast<int>(report.lines.size());
  for (const std::string& l : report.lines) {
    const std::vector<std::string> f = bf::SplitTabs(l);
    Pattern p;
    bool ok = f.size() == 8 && f[0].size() > 3 && f[0].front() == '<' &&
              f[0].compare(f[0].size() - 2, 2, ")>") == 0 &&
              ParseText(f[0].substr(1, f[0].size() - 3), p);
    if (!ok) {
      o.problems.push_back("unreadable line: " + l);
      continue;
    }
    Found found;
    const long supOp = FieldInt(f[2], "SupOp", ok);
    const long w = FieldInt(f[3], "W", ok);
    const long lo = FieldInt(f[4], "L", ok);
    found.num = FieldInt(f[5], "Num", ok);
    found.support = static_cast<int>(FieldInt(f[6], "Support", ok));
    const long itemsets = FieldInt(f[7], "ItemsetNumber", ok);
    if (!ok || f[1] != "1.000000" || supOp != 0 || w != 0 || lo != 0)
      o.problems.push_back("unexpected fixed fields: " + l);
    if (itemsets != static_cast<long>(p.size()))
      o.problems.push_back("ItemsetNumber wrong: " + l);
    if (!o.patterns.emplace(p, found).second) o.problems.push_back("pattern listed twice: " + l);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return o;
}

// Compares one run with the brute force; returns an empty string when they agree.
std::string Compare(const Dataset& d, double fraction, int itemcount,
                    const std::map<Pattern, Found>& want) {
  const Outcome got = RunBinary(d, fraction, itemcount);
  std::ostringstream diff;
  int shown = 0;
  auto note = [&](const std::string& s) {
    if (shown++ < 12) diff << "  " << s << "\n";
  };
  if (got.status != 0) note(Str("exit status ", got.status));
  for (const std::string& p : got.problems) note(p);
  for (const auto& [p, f] : want) {
    auto it = got.patterns.find(p);
    if (it == got.patterns.end()) {
      note(Str("missing ", bf::ToText(p), " support ", f.support));
    } else if (it->second.support != f.support || it->second.num != f.num) {
      note(Str(bf::ToText(p), ": expected Support=", f.support, " Num=", f.num,
               ", observed Support=", it->second.support, " Num=", it->second.num));
    }
  }
  for (const auto& [p, f] : got.patterns) {
    if (!want.count(p)) note(Str("extra ", bf::ToText(p), " support ", f.support));
  }

  std::map<int, int> byLength;
  for (const auto& [p, f] : want) ++byLength[bf::ItemCount(p)];
  std::vector<std::pair<int, int>> large;
  for (int k = 1; byLength.count(k); ++k) large.emplace_back(k, byLength[k]);
  if (got.large != large) {
    std::ostringstream s;
    s << "run summary 'Large' lines differ; expected";
    for (auto [k, n] : large) s << " " << k << ":" << n;
    s << ", observed";
    for (auto [k, n] : got.large) s << " " << k << ":" << n;
    note(s.str());
  }
  const long count = static_cast<long>(want.size());
  if (got.total != count)
    note(Str("Total of large items: expected ", count, ", observed ", got.total));
  if (got.summaryPatterns != got.lineCount)
    note(Str("Patterns: ", got.summaryPatterns, " but ", got.lineCount, " lines"));
  if (got.summaryWithout != count)
    note(Str("NbItemsWithoutOpposed: expected ", count, ", observed ", got.summaryWithout));

  if (shown == 0) return "";
  std::ostringstream msg;
  msg << "dataset " << bf::ToText(d) << "\nsupport " << bf::FractionArg(fraction)
      << " (" << d.seqs.size() << " sequences), itemcount " << itemcount << "\n"
      << diff.str();
  if (shown > 12) msg << "  ... " << (shown - 12) << " more\n";
  return msg.str();
}

// Random cases with items drawn from 0..lastItem (a random bound up to
// maxLastItem), against the brute force.
void MatchBruteForce(int cases, int maxLastItem, unsigned seed) {
  constexpr std::size_t kMaxPatterns = 1500;  // keeps a case quick, redraws otherwise
  std::mt19937 rng(seed);
  int failures = 0;
  for (int c = 0; c < cases && failures < 5; ++c) {
    const bf::Shape shape = bf::RandomShape(rng, 0, bf::Uniform(rng, 1, maxLastItem));
    const bf::Case drawn = bf::DrawCase(rng, shape, kMaxPatterns);
    const Dataset& d = drawn.data;
    const double fraction = drawn.fraction;
    const std::map<Pattern, Found>& want = drawn.patterns;
    int maxItem = 0;
    for (int i : bf::ItemsOf(d)) maxItem = std::max(maxItem, i);
    const int itemcount = maxItem + bf::Uniform(rng, 0, 2);
    const std::string diff = Compare(d, fraction, itemcount, want);
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << "case " << c << "\n" << diff;
    }
  }
}

TEST(MiningDiff, RandomDatasetsMatchBruteForce) { MatchBruteForce(300, 9, 20240611); }

// A few items with numbers far apart: the walks over copies of the data see
// them by rank.
TEST(MiningDiff, SparseItemNumbersMatchBruteForce) { MatchBruteForce(40, 30000, 20261222); }

// Thresholds near a count: the count is frequent when the threshold lies on
// it within floating-point error (N x fraction a hair off the integer), and
// not when the threshold lies above it by more than that, however little.
// Item 1 occurs in the first counts[0] sequences, item 2 in the last
// counts[1], item 3 in every one.
struct ThresholdCase {
  const char* name;
  int sequences;
  double fraction;
  int counts[2];
  bool frequent[2];
};

void PrintTo(const ThresholdCase& t, std::ostream* os) {
  *os << t.sequences << " sequences at " << bf::FractionArg(t.fraction);
}

class MiningThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(MiningThreshold, CountNearTheThreshold) {
  const ThresholdCase& t = GetParam();
  // The reference, from the definition alone.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(bf::Frequent(t.counts[k], static_cast<std::size_t>(t.sequences), t.fraction), t.frequent[k])
        << "brute force, item " << k + 1 << " in " << t.counts[k];
  }
  std::vector<int> ints;
  for (int s = 0; s < t.sequences; ++s) {
    if (s < t.counts[0]) ints.insert(ints.end(), {1, -1});
    if (s >= t.sequences - t.counts[1]) ints.insert(ints.end(), {2, -1});
    ints.insert(ints.end(), {3, -1, -2});
  }
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", ints);
  testutil::WriteFile(dir + "/items.trans", "1\ti1\n2\ti2\n3\ti3\n");
  const testutil::RunResult run = testutil::RunOstrel(
      dir, {"data.bin", bf::FractionArg(t.fraction), "3", "T", "items.trans", "absent.struct"});
  ASSERT_EQ(run.status, 0) << run.errorTmp;
  const std::string report = testutil::ReadFile(dir + "/FrequentPatterns_T.txt");
  for (int k = 0; k < 2; ++k) {
    const std::string line = Str("<(i", k + 1, ")>\t");
    const std::size_t at = report.find(line);
    EXPECT_EQ(at != std::string::npos, t.frequent[k]) << "item " << k + 1 << " in " << t.counts[k];
    if (at != std::string::npos) {
      EXPECT_NE(report.find(Str("Support=", t.counts[k], "\t"), at), std::string::npos) << report.substr(at, 200);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  if (t.sequences <= 1000) {
    Dataset d;
    for (int s = 0; s < t.sequences; ++s) {
      bf::Sequence seq;
      if (s < t.counts[0]) seq.push_back({1});
      if (s >= t.sequences - t.counts[1]) seq.push_back({2});
      seq.push_back({3});
      d.seqs.push_back(seq);
    }
    EXPECT_EQ(Compare(d, t.fraction, 3, bf::Mine(d, t.fraction)), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, MiningThreshold,
    ::testing::Values(ThresholdCase{"TenAtPoint3", 10, 0.3, {3, 2}, {true, false}},
                      ThresholdCase{"HundredAtPoint07", 100, 0.07, {7, 6}, {true, false}},
                      ThresholdCase{"TenAtPoint25", 10, 0.25, {3, 2}, {true, false}},
                      ThresholdCase{"ThousandAtPoint999", 1000, 0.999, {999, 998}, {true, false}},
                      // 999.0000000999: a relative 1e-10 above 999.
                      ThresholdCase{"ThousandJustAbove999", 1000, 0.9990000000999, {999, 1000}, {false, true}},
                      // 1,000,000.0005: a relative 5e-10 above 1,000,000.
                      ThresholdCase{"MillionJustAboveCount", 1000001, 0.9999990005009994, {1000000, 1000001},
                                    {false, true}}),
    [](const ::testing::TestParamInfo<ThresholdCase>& i) { return std::string(i.param.name); });

}  // namespace
