// A whole run on arbitrary bytes: the dataset check, then, for data it
// accepts, projection, tree, closed marking, run summary and report, all in
// process. Every input must be refused by the check (as its model says) or
// mined completely: the tree, the summary and the report must list exactly
// the frequent patterns, and when no itemset repeats an item, those patterns,
// their supports, signatures and closed flags must match a brute force.
//
// Input: byte 0 = item count (bits 0-3), one-int-per-byte encoding (bit 4),
// a view limit shorter than the file (bit 5); byte 1 = support; byte 2 = the
// view limit; the rest = the dataset, as raw little-endian ints or one byte
// per int (0xff = -1, 0xfe = -2, 0xfd = -3, 0xfc = item count + 1, other
// bytes b = b modulo the number of items).
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree/ClosedTree.h"
#include "report/Report.h"
#include "FuzzUtil.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "base/Threads.h"
#include "data/LinuxMemMap.h"
#include "Models.h"
#include "app/Ostrel.h"
#include "project/ProjDB.h"
#include "data/SideFiles.h"
#include "data/SideTables.h"

namespace {

using fuzzutil::Fail;

// Exponential pattern counts are legitimate; inputs whose patterns could pass
// this many are skipped, so that every input stays quick.
constexpr double kMaxPatterns = 8192;
// Patterns below that count can still be long: one sequence of 300 itemsets
// of one item, a few of them holding it twice, has 8,000 patterns of up to
// 300 items, which took a second under the sanitizers (mining, tree, report
// and brute force each handle every pattern's items); the input's size
// allows 2,000 itemsets. This bound on models::WorkBound keeps a unit below
// half a second; it skips about one input in twenty.
constexpr double kMaxWork = 3e7;
// The brute force runs when the tree is at most this large, in patterns and
// in items over all patterns.
constexpr std::size_t kOracleNodes = 3000;
constexpr long kOracleItems = 40000;
constexpr unsigned int kViewLimit = 0x60000000u;

struct Input {
  int itemcount = 0;
  int supportCode = 0;
  bool trimmed = false;
  unsigned int limit = kViewLimit;
  std::string file;  // the dataset file's bytes
};

Input Decode(const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < size; ++i) head[i] = data[i];
  Input in;
  in.itemcount = head[0] & 0x0f;
  in.supportCode = head[1];
  in.trimmed = (head[0] & 0x20) != 0;
  if (in.trimmed) in.limit = 4u + head[2];
  const std::uint8_t* body = data + (size < 3 ? size : 3);
  const std::size_t n = size < 3 ? 0 : size - 3;
  if ((head[0] & 0x10) == 0) {
    in.file.assign(reinterpret_cast<const char*>(body), n);
    return in;
  }
  in.file.reserve(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    int v;
    switch (body[i]) {
      case 0xff: v = -1; break;
      case 0xfe: v = -2; break;
      case 0xfd: v = -3; break;
      case 0xfc: v = in.itemcount + 1; break;
      default: v = body[i] % (in.itemcount + 1);
    }
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) in.file.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
  }
  return in;
}

double Support(int code, long sequences) {
  if (code == 0) return 1.0;
  if (code == 255) return 1.5;  // nothing can be frequent
  if (code == 254) return 1e-12;
  if (code >= 200) return static_cast<double>(code - 199) / static_cast<double>(sequences > 0 ? sequences : 1);
  return code / 200.0;
}

using models::Pattern;
using models::Text;

// ---- the tree, walked ----

struct NodeView {
  const TreeNode* node;
  Pattern pattern;
};

// The pattern of a node, read up its parents.
Pattern PatternOf(const TreeNode* n) {
  std::vector<const TreeNode*> path;
  for (; n && n->Parent; n = n->Parent) path.push_back(n);
  Pattern p;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!(*it)->Intra && !p.empty()) p.push_back(-1);
    p.push_back((*it)->ItemID);
  }
  return p;
}

// Every node below n, pre-order, with the tree's shape checked on the way.
void Walk(const TreeNode* n, std::vector<const TreeNode*>& out, std::string& problems) {
  const TreeNode* prev = nullptr;
  for (const TreeNode* k : n->Children) {
    if (k->Parent != n || k->Items() != n->Items() + 1 || k->ItemsetNumber() != n->ItemsetNumber() + (k->Intra ? 0 : 1) ||
        (k->Intra && n->Parent == nullptr) || (prev && !TreeNodeLess(prev, k))) {
      problems += Text(PatternOf(n)) + " + (" + std::to_string(k->ItemID) + (k->Intra ? ", intra" : "") +
                  "): wrong parent, Items, ItemsetNumber, step or order\n";
    }
    prev = k;
    out.push_back(k);
    Walk(k, out, problems);
  }
}

std::string Label(int item) { return "i" + std::to_string(item); }

// The report lines, post-order; no label has an opposed one, so every
// pattern gets its line with the fixed figures.
void ExpectedLines(const TreeNode* n, std::string& text, std::string& out) {
  for (const TreeNode* k : n->Children) {
    const std::size_t keep = text.size();
    text += (k->Intra ? " " : ")(") + Label(k->ItemID);
    ExpectedLines(k, text, out);
    out += "<" + text.substr(2) + ")>\t1.000000\tSupOp=0\tW=0\tL=0\tNum=" + std::to_string(k->NumOfItems) +
           "\tSupport=" + std::to_string(k->Support) + "\tItemsetNumber=" + std::to_string(k->ItemsetNumber()) +
           "\n";
    text.resize(keep);
  }
}

std::string Describe(const Input& in, double support) {
  std::string s = "item count " + std::to_string(in.itemcount) + ", support " + std::to_string(support) +
                  (in.trimmed ? ", view limit " + std::to_string(in.limit) : "") + ", ints:";
  for (std::size_t i = 0; i + 4 <= in.file.size() && i < 4 * 400; i += 4) {
    int v;
    std::memcpy(&v, in.file.data() + i, 4);
    s += " " + std::to_string(v);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = Decode(data, size);
  // An empty file cannot be mapped: the run ends with status 1 before mining.
  if (in.file.empty()) return 0;
  const std::string path = fuzzutil::ScratchPath("data.bin");
  fuzzutil::WriteFile(path, in.file.data(), in.file.size());

  const models::Verdict model = models::CheckDataset(in.file, in.itemcount, in.limit);
  mem_map* map = nullptr;
  if (const Status opened = CreateMemMap(path.c_str(), in.limit, &map); !opened.ok()) Fail(opened.message());
  const std::string fault = CheckDataSet(map, in.itemcount);
  const std::string context = Describe(in, 0);
  if (fault.empty() != model.valid) {
    Fail("the check says \"" + fault + "\", its model " + (model.valid ? "valid" : "invalid") + "; " + context);
  }
  if (!fault.empty()) {
    const std::string tail = " at int " + std::to_string(model.index);
    if (fault.size() < tail.size() || fault.compare(fault.size() - tail.size(), tail.size(), tail) != 0) {
      Fail("the check says \"" + fault + "\", its model puts the fault" + tail + "; " + context);
    }
    CloseMemMap(&map);
    return 0;  // the run refuses it: "Invalid data set"
  }

  const std::vector<models::Seq> seqs = models::Sequences(model.ints);
  const double support = Support(in.supportCode, static_cast<long>(seqs.size()));
  const double threshold = models::Threshold(seqs.size(), support);
  const double patternBound = models::PatternBound(seqs, threshold);
  if (patternBound > kMaxPatterns || models::WorkBound(seqs, patternBound) > kMaxWork) {
    CloseMemMap(&map);
    return -1;
  }

  // The run, phase by phase as OstrelMain orders them.
  ResetRun();
  const timeval runStart = WallNow();
  MiningRun run;
  run.gN_ITEMS = in.itemcount + 1;
  if (!in.trimmed) {
    CloseMemMap(&map);
    long long size = 0;
    if (const Status opened = InitProjDB(path.c_str(), run.gN_ITEMS, &map, &size); !opened.ok()) {
      Fail(opened.message());
    }
  }
  run.pDatasetMemMap = map;  // the trimmed one: the shorter view, checked above
  char* summaryText = nullptr;
  std::size_t summarySize = 0;
  FILE* summary = open_memstream(&summaryText, &summarySize);
  gpStatusFile = fuzzutil::DevNull();
  gpResultFile = summary;
  PatternTree tree;
  TreeNode* const root = tree.root;
  auto labels = std::make_shared<LabelLines>();
  for (int k = 0; k <= in.itemcount; ++k) labels->Add(k, Label(k));
  SideFileTables sides;
  sides.dico = LabelDictionary(labels);
  sides.dicoInvers = LabelIndex(labels);
  MiningPass(run, tree, support);
  tree.MarkClosedPatterns(run.Team(1));
  ReportSettings settings;
  settings.typeMatch = "fuzz";
  settings.runStart = runStart;
  settings.messages = [summary](std::string_view lines) { std::fwrite(lines.data(), 1, lines.size(), summary); };
  ReportSummary figures;
  fuzzutil::InScratchDir([&] {
    if (!WriteReportFile(tree, sides, settings, nullptr, &figures).ok()) std::abort();
  });
  std::fclose(summary);
  gpResultFile = nullptr;
  const std::string out(summaryText, summarySize);
  std::free(summaryText);

  const std::string ctx = Describe(in, support);
  std::string problems;
  if (run.gSUP != threshold) problems += "threshold " + std::to_string(run.gSUP) + ", model " + std::to_string(threshold) + "\n";
  std::vector<const TreeNode*> nodes;
  Walk(root, nodes, problems);
  std::map<int, int> byLength;
  long items = 0;
  for (const TreeNode* n : nodes) {
    ++byLength[n->Items()];
    items += n->Items();
    if (static_cast<double>(n->Support) < run.gSUP || n->Support > static_cast<int>(seqs.size()))
      problems += Text(PatternOf(n)) + ": support " + std::to_string(n->Support) + " out of range\n";
  }

  // Run summary: one "Large" line per length, then the total.
  std::string wantSummary;
  for (const auto& [k, n] : byLength) wantSummary += "Large " + std::to_string(k) + " : " + std::to_string(n) + "\n";
  wantSummary += "Total of " + std::to_string(nodes.size()) + " large items.\n";
  const std::size_t from = out.find('\n') + 1;
  const std::size_t to = out.find("# of projected datasets: ");
  if (to == std::string::npos || out.substr(from, to - from) != wantSummary)
    problems += "run summary\n" + out + "expected\n" + wantSummary;
  // Then one message for each first-level pattern, none of which has an
  // opposed label.
  std::string messages;
  for (const TreeNode* k : root->Children)
    messages += "Pas d'opposé pour " + Label(k->ItemID) + " : " + std::to_string(k->ItemID) + "\n";
  const std::size_t after = out.find('\n', out.find("Maximum memory usage: "));
  if (after == std::string::npos || out.substr(after + 1) != messages)
    problems += "messages after the run summary\n" + out + "expected\n" + messages;

  // Report: header, every pattern once in post-order, summary line.
  std::string text = "(";
  std::string lines;
  ExpectedLines(root, text, lines);
  const std::string report = fuzzutil::ReadFile(fuzzutil::ScratchPath("FrequentPatterns_fuzz.txt"));
  const std::string tail = "\tPatterns:" + std::to_string(nodes.size()) +
                           "\tNbItemsWithoutOpposed:" + std::to_string(nodes.size());
  const std::string head = "CLOSED\n" + lines + "Total:";
  if (report.compare(0, head.size(), head) != 0 || report.size() < head.size() + tail.size() ||
      report.compare(report.size() - tail.size(), tail.size(), tail) != 0 ||
      report.find('\n', head.size()) != std::string::npos) {
    problems += "report differs from its " + std::to_string(nodes.size()) + " expected lines\n";
  }

  if (problems.empty() && nodes.size() <= kOracleNodes && items <= kOracleItems &&
      !models::RepeatsAnItem(seqs)) {
    models::PatternMap want;
    if (!models::MinePatterns(seqs, model.ints.size(), threshold, in.itemcount, 2 * nodes.size() + 64, &want))
      problems += "the brute force finds far more patterns than the tree's " + std::to_string(nodes.size()) + "\n";
    const models::PatternSet notClosed = models::NotClosed(want);
    std::unordered_map<Pattern, const TreeNode*, models::PatternHash> seen;
    for (const TreeNode* n : nodes) {
      const NodeView v{n, PatternOf(n)};
      if (!seen.emplace(v.pattern, v.node).second) problems += Text(v.pattern) + ": twice\n";
      auto it = want.find(v.pattern);
      if (it == want.end()) {
        problems += Text(v.pattern) + ": not frequent\n";
        continue;
      }
      if (it->second.support != v.node->Support || it->second.num != v.node->NumOfItems)
        problems += Text(v.pattern) + ": support/Num " + std::to_string(v.node->Support) + "/" +
                    std::to_string(v.node->NumOfItems) + ", expected " + std::to_string(it->second.support) +
                    "/" + std::to_string(it->second.num) + "\n";
      if (v.node->IsClosed != (notClosed.count(v.pattern) == 0))
        problems += Text(v.pattern) + ": IsClosed " + (v.node->IsClosed ? "true" : "false") + " is wrong\n";
    }
    for (const auto& [p, f] : want) {
      if (!seen.count(p)) problems += Text(p) + ": missing (support " + std::to_string(f.support) + ")\n";
    }
  }
  if (problems.size() > 4000) problems.resize(4000);
  if (!problems.empty()) Fail(problems + ctx);

  CloseApp();
  CloseMemMap(&map);
  ResetRun();
  return 0;
}
