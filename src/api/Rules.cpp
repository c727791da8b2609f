// Sequential rules from a mined tree. The left-hand side is a prefix of the
// pattern, so its support is that of a node on the current path. The
// right-hand side is a sub-pattern of a frequent pattern, so it is frequent
// and in the tree too, found by lookup from the root; should it not be (a
// tree cut short), it is counted over the dataset, once per distinct one.
#include <map>
#include <vector>

#include "api/PatternWalks.h"

namespace ostrel {

namespace {

// Whether one of the itemsets of the sequence at p holds each pattern itemset
// in turn (earliest first: the greedy choice loses no embedding).
bool Holds(const int* p, const std::vector<std::vector<int>>& pattern) {
  std::size_t k = 0;
  while (k < pattern.size() && *p != -2) {
    const std::vector<int>& want = pattern[k];
    std::size_t matched = 0;
    for (; *p >= 0; ++p) {
      if (matched < want.size() && *p == want[matched]) ++matched;
    }
    ++p;  // past -1
    if (matched == want.size()) ++k;
  }
  return k == pattern.size();
}

class RhsSupports {
 public:
  RhsSupports(const PatternTree::Impl& tree, const Dataset::Impl& data) : tree_(tree), data_(data) {}

  // The support of the items [from, depth) of the path as a pattern.
  int Of(const PatternPath& path, std::size_t from) {
    const TreeNode* n = tree_.tree->root;
    for (std::size_t d = from; d < path.depth() && n; ++d) {
      n = n->FindChild(path.engineItem(d), d > from && path.node(d)->Intra);
    }
    if (n) return n->Support;
    std::vector<std::vector<int>> pattern;
    for (std::size_t d = from; d < path.depth(); ++d) {
      if (d == from || !path.node(d)->Intra) pattern.emplace_back();
      pattern.back().push_back(path.engineItem(d));
    }
    const auto known = counted_.find(pattern);
    if (known != counted_.end()) return known->second;
    int support = 0;
    const int* last = data_.data.view.m_pLastAddr;
    for (const int* p = data_.data.view.m_pStartOfMap; p < last;) {
      support += Holds(p, pattern) ? 1 : 0;
      while (*p != -2) ++p;
      ++p;
    }
    counted_.emplace(std::move(pattern), support);
    return support;
  }

 private:
  const PatternTree::Impl& tree_;
  const Dataset::Impl& data_;
  std::map<std::vector<std::vector<int>>, int> counted_;
};

}  // namespace

Status ForEachRule(const PatternTree& tree, const Dataset& data, const RuleOptions& options,
                   const std::function<bool(const Rule&)>& visit) {
  const PatternTree::Impl* t = tree.impl();
  if (!t) return Status();
  if (Status same = CheckMinedFrom(t, data); !same.ok()) return same;
  if (!(options.minConfidence >= 0 && options.minConfidence <= 1)) {
    return Status::Format(StatusCode::kUsage, "Invalid minimum confidence '%.17g': must be from 0 to 1.\n",
                          options.minConfidence);
  }
  RhsSupports rhs(*t, *data.impl());
  const double sequences = static_cast<double>(t->sequences);
  Rule rule;
  auto rulesOf = [&](const PatternPath& path) {
    const Pattern& p = path.pattern();
    if (p.itemsets < 2 || (options.closedOnly && !p.closed)) return true;
    rule.pattern = &p;
    rule.support = p.support;
    rule.relativeSupport = static_cast<double>(p.support) / sequences;
    int itemsets = 1;
    for (std::size_t split = 1; split < p.items.size(); ++split) {
      if (p.intra[split]) continue;
      if (options.form == RuleForm::kLast && itemsets + 1 < p.itemsets) {
        ++itemsets;
        continue;
      }
      rule.lhsItems = split;
      rule.lhsItemsets = itemsets++;
      rule.lhsSupport = path.node(split - 1)->Support;
      rule.confidence = static_cast<double>(p.support) / static_cast<double>(rule.lhsSupport);
      if (rule.confidence < options.minConfidence) continue;
      rule.rhsSupport = rhs.Of(path, split);
      rule.lift = rule.confidence / (static_cast<double>(rule.rhsSupport) / sequences);
      if (!visit(rule)) return false;
    }
    return true;
  };
  if (!options.withIds) {
    WalkPaths(*t, rulesOf);
    return Status();
  }
  if (Status bounded = CheckIdsWalkable(t); !bounded.ok()) return bounded;
  int threads = 0;
  if (Status planned = WalkThreads(options.threads, &threads); !planned.ok()) return planned;
  WalkWithIds(*t, *data.impl(), threads, rulesOf);
  return Status();
}

}  // namespace ostrel
