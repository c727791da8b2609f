// Differential test of the report figures, end to end through the Ostrel
// binary: random datasets with random translate and structure files. A
// reference walk over the brute-force pattern tree computes, for each pattern,
// its W and L counts, its opposed support and measure, the opposed links that
// keep lines out of the report, the "Pas d'opposé" messages and the summary
// counts; the report and standard output must agree with it line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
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

// ---- side files ----

struct SideFiles {
  // File order matters: when a label or item occurs twice, Reference keeps the first line it
  // meets.
  std::vector<std::pair<int, std::string>> translate;  // lines in file order
  // Entry k belongs to item k+1. An empty entry is an item with an empty list, while an item past
  // the end has no line at all.
  std::vector<std::vector<int>> structure;             // lines 1.. after the header

  std::string TranslateText() const {
    std::string s;
    for (const auto& [id, label] : translate) s += Str(id, "\t", label, "\n");
    return s;
  }
  std::string StructureText() const {
    std::string s = "header line\n";
    for (const std::vector<int>& ids : structure) {
      // An empty list still takes up a line, because an item is identified only by its position
      // after the header; dropping the line would shift every later list to the wrong item.
      if (ids.empty()) {
        s += " \n";
        continue;
      }
      for (std::size_t i = 0; i < ids.size(); ++i) s += Str(i ? " " : "", ids[i]);
      s += "\n";
    }
    return s;
  }
};

// Items 1..m: mostly opposed pairs "a<p>_W_x" / "a<p>_L_x" (p = (k+1)/2, odd k
// on the W side), with variants of the trailing fields, some items without a
// translate line, some without a side marker (one of which names itself as
// its opposed label) and the odd repeated label.
SideFiles RandomSideFiles(std::mt19937& rng, int m) {
  SideFiles f;
  std::vector<std::pair<int, std::string>> lines;
  for (int k = 1; k <= m; ++k) {
    // For example, k=3 gives "a2_W" and k=4 gives "a2_L", so these two items can be each other's
    // opposite.
    const std::string pair = Str("a", (k + 1) / 2, "_", k % 2 ? "W" : "L");
    const int roll = bf::Uniform(rng, 0, 99);
    std::string label;
    // About half the items get the plain form. The rarer forms test how the opposed label is
    // built: "a1_W" leads to "a1_L_W", which is never generated, and "a1_W_x_x_z" leads to
    // "a1_L_x" because only four fields are read.
    if (roll < 50) label = pair + "_x";
    else if (roll < 60) label = pair + "_x_y";
    else if (roll < 64) label = pair;
    else if (roll < 68) label = pair + "_x_x_z";
    else if (roll < 80) continue;  // no translate line
    else if (roll < 86) label = Str("b", k);
    else if (roll < 92) label = Str("n", k, "_q");
    else if (!lines.empty()) label = lines[static_cast<std::size_t>(bf::Uniform(rng, 0, static_cast<int>(lines.size()) - 1))].second;
    else label = pair + "_x";
    lines.emplace_back(k, label);
  }
  // After the shuffle, the first line carrying a repeated label need not be that of the lowest
  // item, so the first-line-wins rule is really exercised.
  std::shuffle(lines.begin(), lines.end(), rng);
  f.translate = lines;

  const double density = std::uniform_real_distribution<double>(0.3, 0.95)(rng);
  int count = m;
  // In about one case in ten the last one or two items lose their structure line. With m=2 this
  // can leave only the header.
  if (bf::Uniform(rng, 0, 9) == 0) count = std::max(0, m - bf::Uniform(rng, 1, 2));
  for (int k = 1; k <= count; ++k) {
    // The ids are appended in ascending order without repeats, which the merge in Print relies on.
    std::vector<int> ids;
    for (int id = 0; id < 12; ++id)
      if (std::bernoulli_distribution(density)(rng)) ids.push_back(id);
    f.structure.push_back(ids);
  }
  return f;
}

// ---- the reference walk ----

struct Node {
  int item = -1;
  // True when the item extends the parent's last itemset, false when it opens a new one.
  bool intra = false;
  int support = 0;
  std::int64_t num = 0;
  int itemsets = 0;
  Node* parent = nullptr;
  std::vector<Node*> children;  // intra steps first, then by item
  int w = 0, l = 0, supOp = 0;
  // hasOpposed is set on a node by the partner that linked to it, and it is what suppresses the
  // node's own line.
  bool hasSupOp = false, hasOpposed = false;
  float measure = 1.0f;
  Node* opposed = nullptr;
};

struct Expected {
  std::vector<std::string> lines;     // report lines in file order
  std::vector<std::string> messages;  // standard-output messages in walk order
  // Counts pattern nodes rather than distinct items, so one item can add to it many times.
  int withoutOpposed = 0;
  std::size_t longestText = 0;
};

class Reference {
 public:
  // Builds the pattern tree from the mined set. Each pattern's parent is the pattern minus its
  // last item, so the mined set must contain every such prefix; otherwise byPattern.at throws.
  Reference(const std::map<Pattern, Found>& mined, const SideFiles& f) {
    for (const auto& [id, label] : f.translate) {
      // emplace does not overwrite, so both maps keep the first line for a repeated item or label.
      // A repeated label therefore resolves to one item only.
      dico_.emplace(id, label);
      inverse_.emplace(label, id);
    }
    for (std::size_t k = 0; k < f.structure.size(); ++k)
      lists_[static_cast<int>(k + 1)] = f.structure[k];

    // Nodes are held through unique_ptr so that the raw parent, child and opposed pointers stay
    // valid while the vector grows.
    nodes_.push_back(std::make_unique<Node>());
    Node* rootNode = nodes_.back().get();
    std::map<Pattern, Node*> byPattern{{Pattern{}, rootNode}};
    // std::map orders a pattern after its prefix, so parents come first.
    for (const auto& [p, found] : mined) {
      // Both {1 3} and {1}{3} have {1} as parent: the first drops 3 from its last itemset and is
      // intra, the second drops the whole itemset {3}.
      Pattern up = p;
      const bool intra = up.back().size() > 1;
      const int item = up.back().back();
      if (intra) up.back().pop_back();
      else up.pop_back();
      nodes_.push_back(std::make_unique<Node>());
      Node* n = nodes_.back().get();
      n->item = item;
      n->intra = intra;
      n->support = found.support;
      n->num = found.num;
      n->itemsets = static_cast<int>(p.size());
      n->parent = byPattern.at(up);
      n->parent->children.push_back(n);
      byPattern[p] = n;
    }
    for (auto& n : nodes_) {
      std::sort(n->children.begin(), n->children.end(), [](const Node* a, const Node* b) {
        if (a->intra != b->intra) return a->intra;
        return a->item < b->item;
      });
    }
    root_ = rootNode;
  }

  // The id list {-1} stands for "no restriction yet", and the root acts as its own opposed node so
  // that first-level patterns search for partners among their siblings. Links stay in the nodes,
  // so a second call would start from those of the first.
  Expected Walk() {
    Expected e;
    for (Node* k : root_->children) Print(k, "(", 0, 0, {-1}, true, root_, e);
    return e;
  }

 private:
  std::string Label(int item) const {
    auto it = dico_.find(item);
    return it == dico_.end() ? "" : it->second;
  }

  // Up to four reads of "_"-separated fields; once the end is reached a read
  // leaves the last value in place.
  static std::vector<std::string> Fields(const std::string& label) {
    // The result has four entries whatever the label, so callers can index f[0] to f[3]. "a1_W"
    // gives a1, W, W, W and "a1_W_x" gives a1, W, x, x.
    std::vector<std::string> f;
    std::string v;
    std::size_t at = 0;
    bool end = false;
    for (int r = 0; r < 4; ++r) {
      if (!end) {
        const std::size_t us = label.find('_', at);
        if (us == std::string::npos) {
          v = label.substr(at);
          at = label.size();
          end = true;
        } else {
          v = label.substr(at, us - at);
          at = us + 1;
        }
      }
      f.push_back(v);
    }
    return f;
  }

  void Print(Node* n, const std::string& prefix, int parentW, int parentL,
             const std::vector<int>& parentIds, bool hasParentSupOp, Node* parentOpposed,
             Expected& e) {
    // Figures and links are worked out on the way down, but the line is added after the children,
    // so descendants precede their ancestor in the report.
    const std::string label = Label(n->item);
    const std::vector<std::string> f = Fields(label);
    std::string opposite = f[0] + "_";
    n->w = parentW;
    n->l = parentL;
    if (f[1] == "W") {
      ++n->w;
      opposite += "L_";
    } else if (f[1] == "L") {
      ++n->l;
      opposite += "W_";
    }
    opposite += f[2];
    // A fourth field equal to the third is taken as a repeated read and left out: "a1_W_x" gives
    // "a1_L_x", while "a1_W_x_y" gives "a1_L_x_y".
    if (f[3] != f[2]) opposite += "_" + f[3];

    std::vector<int> ids;
    n->supOp = 0;
    n->hasSupOp = false;
    n->measure = 1.0f;
    // Below a pattern without opposed support, nodes are counted but produce no message, whether
    // or not their opposed label exists.
    if (!hasParentSupOp) {
      ++e.withoutOpposed;
    } else if (!inverse_.count(opposite)) {
      e.messages.push_back(Str("Pas d'opposé pour ", label, " : ", n->item));
      ++e.withoutOpposed;
    } else {
      // The list used is that of the opposed item, not of the item itself. With no structure line
      // it is empty.
      const int o = inverse_.at(opposite);
      const std::vector<int> list = lists_.count(o) ? lists_.at(o) : std::vector<int>{};
      if (parentIds.size() == 1 && parentIds[0] == -1) {
        ids = list;
      } else {
        // Intersects two ascending lists, so ids shrinks or stays equal with each step down. Lists
        // 1 4 7 and 4 5 7 leave 4 7.
        std::size_t i = 0, j = 0;
        while (i < list.size() && j < parentIds.size()) {
          if (list[i] < parentIds[j]) ++i;
          else if (parentIds[j] < list[i]) ++j;
          else {
            ids.push_back(list[i]);
            ++i;
            ++j;
          }
        }
      }
      // With an empty intersection the node keeps measure 1 and SupOp 0 and is not counted as
      // without opposed, but its children are.
      if (!ids.empty()) {
        n->supOp = static_cast<int>(ids.size());
        n->hasSupOp = true;
        // Support 3 with one common id gives 3 / (3 + 1) = 0.75. The quotient is computed in
        // double and then rounded to float, which can affect the printed digits.
        n->measure = static_cast<float>(static_cast<double>(n->support) /
                                        (static_cast<double>(n->support) + n->supOp));
        // The first of a pair to be visited makes the link and keeps its line; the other finds
        // opposed already set and skips the search. With "a1_W_x" and "a1_L_x" as items 1 and 2,
        // item 2 loses its line. The loop has no early exit, so with repeated labels every match
        // is marked and the last one becomes n->opposed.
        if (parentOpposed && !n->opposed) {
          for (Node* k : parentOpposed->children) {
            if (Label(k->item) == opposite) {
              n->opposed = k;
              k->opposed = n;
              k->hasOpposed = true;
            }
          }
        }
      }
    }

    // The text starts with a spare "()" that the print skips: "()(A", then "()(A B", then "()(A
    // B)(C", printed as "<(A B)(C)>".
    const std::string text = prefix + (n->intra ? " " : ")(") + label;
    e.longestText = std::max(e.longestText, text.size());
    for (Node* k : n->children) Print(k, text, n->w, n->l, ids, n->hasSupOp, n->opposed, e);
    // Only the line is suppressed; the children have been walked and can still appear. A node
    // whose label is its own opposite can link to itself above and so drops out here.
    if (!n->hasOpposed) {
      char buf[512];
      // snprintf would cut a longer line, but the test only keeps cases whose longest text is
      // under 250 characters, which leaves room for the figures.
      std::snprintf(buf, sizeof buf,
                    "<%s)>\t%f\tSupOp=%d\tW=%d\tL=%d\tNum=%ld\tSupport=%d\tItemsetNumber=%d",
                    text.c_str() + 2, static_cast<double>(n->measure), n->supOp, n->w, n->l,
                    static_cast<long>(n->num), n->support, n->itemsets);
      e.lines.push_back(buf);
    }
  }

  std::map<int, std::string> dico_;
  std::map<std::string, int> inverse_;
  std::map<int, std::vector<int>> lists_;
  std::vector<std::unique_ptr<Node>> nodes_;
  Node* root_ = nullptr;
};

// ---- one case ----

std::string CheckCase(const Dataset& d, double fraction, int itemcount, const SideFiles& files,
                      const std::map<Pattern, Found>& mined, const Expected& want) {
  const std::string dir = testutil::ScratchDir();
  testutil::WriteDataset(dir + "/data.bin", bf::Encode(d).ints);
  testutil::WriteFile(dir + "/items.trans", files.TranslateText());
  testutil::WriteFile(dir + "/items.struct", files.StructureText());
  const testutil::RunResult run = testutil::RunOstrel(
      dir, {"data.bin", bf::FractionArg(fraction), std::to_string(itemcount), "R", "items.trans",
            "items.struct"});
  const bf::Report report = bf::SplitReport(testutil::ReadFile(dir + "/FrequentPatterns_R.txt"));
  // The report is already in memory, so the directory can go before the comparison. The error code
  // keeps a failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::vector<std::string> problems;
  if (run.status != 0) problems.push_back(Str("exit status ", run.status));
  if (!report.wellFormed) problems.push_back("report is not header, lines, summary");

  // Content is compared before order, so a misplaced line is not reported as both missing and
  // extra. set_difference respects repeats: a line expected twice and seen once is listed once.
  std::vector<std::string> wantSorted = want.lines, gotSorted = report.lines;
  std::sort(wantSorted.begin(), wantSorted.end());
  std::sort(gotSorted.begin(), gotSorted.end());
  if (wantSorted != gotSorted) {
    std::vector<std::string> missing, extra;
    std::set_difference(wantSorted.begin(), wantSorted.end(), gotSorted.begin(), gotSorted.end(),
                        std::back_inserter(missing));
    std::set_difference(gotSorted.begin(), gotSorted.end(), wantSorted.begin(), wantSorted.end(),
                        std::back_inserter(extra));
    for (const std::string& l : missing) problems.push_back("expected line: " + l);
    for (const std::string& l : extra) problems.push_back("observed line: " + l);
  } else if (want.lines != report.lines) {
    // Equal sorted lists have equal length, so one index serves both. Only the first difference is
    // reported.
    for (std::size_t i = 0; i < want.lines.size(); ++i) {
      if (want.lines[i] != report.lines[i]) {
        problems.push_back(Str("same lines in another order; line ", i + 1, " expected ",
                               want.lines[i], ", observed ", report.lines[i]));
        break;
      }
    }
  }

  // The Patterns figure is checked against the lines written, not against the number of patterns
  // mined.
  const long patterns = bf::SummaryField(report.summary, "Patterns");
  const long without = bf::SummaryField(report.summary, "NbItemsWithoutOpposed");
  if (patterns != static_cast<long>(want.lines.size()))
    problems.push_back(Str("Patterns: expected ", want.lines.size(), ", observed ", patterns));
  if (without != want.withoutOpposed)
    problems.push_back(
        Str("NbItemsWithoutOpposed: expected ", want.withoutOpposed, ", observed ", without));

  // Messages are picked out by their prefix and compared as sorted lists, so their order is not
  // checked, but repeats are.
  std::vector<std::string> messages;
  std::istringstream out(run.out);
  std::string line;
  while (std::getline(out, line))
    if (line.rfind("Pas d'", 0) == 0) messages.push_back(line);
  std::vector<std::string> wantMessages = want.messages;
  std::sort(messages.begin(), messages.end());
  std::sort(wantMessages.begin(), wantMessages.end());
  if (messages != wantMessages) {
    std::string s = "messages differ; expected:";
    for (const std::string& m : wantMessages) s += " [" + m + "]";
    s += " observed:";
    for (const std::string& m : messages) s += " [" + m + "]";
    problems.push_back(s);
  }

  if (problems.empty()) return "";
  std::ostringstream msg;
  msg << "dataset " << bf::ToText(d) << "\nsupport " << bf::FractionArg(fraction) << " ("
      << d.seqs.size() << " sequences), itemcount " << itemcount << ", " << mined.size()
      << " frequent patterns\ntranslate file:\n"
      << files.TranslateText() << "structure file:\n"
      << files.StructureText();
  for (std::size_t i = 0; i < problems.size() && i < 12; ++i) msg << "  " << problems[i] << "\n";
  if (problems.size() > 12) msg << "  ... " << problems.size() - 12 << " more\n";
  return msg.str();
}

TEST(ReportDiff, RandomSideFilesMatchReferenceWalk) {
  constexpr int kCases = 300;
  constexpr std::size_t kMaxPatterns = 1500;
  // The fixed seed makes a failing case number repeatable with the same standard library.
  std::mt19937 rng(5550123);
  int failures = 0, linked = 0, messages = 0;
  for (int c = 0; c < kCases && failures < 5; ++c) {
    const int m = bf::Uniform(rng, 2, 8);
    const bf::Shape shape = bf::RandomShape(rng, 1, m);
    Dataset d;
    double fraction = 0;
    std::map<Pattern, Found> mined;
    SideFiles files;
    Expected want;
    // Redraws until the case is usable, keeping m and the shape. Too many patterns are rejected
    // before the side files are drawn, and overlong texts after the walk.
    for (;;) {
      d = bf::RandomDataset(rng, shape);
      fraction = bf::RandomFraction(rng, d.seqs.size());
      mined = bf::Mine(d, fraction);
      if (mined.size() > kMaxPatterns) continue;
      files = RandomSideFiles(rng, m);
      want = Reference(mined, files).Walk();
      if (want.longestText < 250) break;
    }
    // Each mined pattern has one node, so the shortfall in lines is the number suppressed by a
    // link.
    linked += static_cast<int>(mined.size() - want.lines.size());
    messages += static_cast<int>(want.messages.size());
    const std::string diff = CheckCase(d, fraction, m, files, mined, want);
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << "case " << c << "\n" << diff;
    }
  }
  // The cases must exercise the links and the messages at all.
  EXPECT_GT(linked, 0);
  EXPECT_GT(messages, 0);
}

}  // namespace
