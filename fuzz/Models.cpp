#include "Models.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "tree/ClosedTree.h"
#include "report/Report.h"

namespace models {

// ---- dataset file ----

Verdict CheckDataset(const std::string& file, long long itemcount, unsigned int limit) {
  const std::size_t bytes = file.size();
  std::vector<int> all(bytes / 4);
  if (!all.empty()) std::memcpy(all.data(), file.data(), all.size() * 4);
  std::size_t n = all.size();
  const bool trimmed = bytes > limit;
  if (trimmed) {
    // Mined up to the last sequence end inside the view.
    n = limit / 4;
    while (n > 0 && all[n - 1] != -2) --n;
    if (n == 0) return Verdict{false, static_cast<long long>(limit / 4) - 1, {}};
  }
  for (std::size_t i = 0; i < n; ++i) {
    const int x = all[i];
    if (x > itemcount || x < -2 || (x == -2 && (i == 0 || all[i - 1] != -1))) {
      return Verdict{false, static_cast<long long>(i), {}};
    }
  }
  if (n > 0 && all[n - 1] != -2) return Verdict{false, static_cast<long long>(n - 1), {}};
  if (!trimmed && bytes % 4 != 0) return Verdict{false, static_cast<long long>(bytes / 4), {}};
  Verdict v;
  v.ints.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  return v;
}

std::vector<Seq> Sequences(const std::vector<int>& ints) {
  std::vector<Seq> seqs(1);
  std::vector<int> set;
  std::vector<int> idx;
  for (std::size_t i = 0; i < ints.size(); ++i) {
    if (ints[i] >= 0) {
      set.push_back(ints[i]);
      idx.push_back(static_cast<int>(i));
    } else if (ints[i] == -1) {
      seqs.back().sets.push_back(set);
      seqs.back().index.push_back(idx);
      set.clear();
      idx.clear();
    } else {
      seqs.emplace_back();
    }
  }
  seqs.pop_back();
  return seqs;
}

double Threshold(std::size_t sequences, double fraction) {
  const double raw = static_cast<double>(sequences) * fraction;
  const double whole = std::floor(raw + 0.5);
  return std::fabs(raw - whole) <= 1e-12 * std::fabs(raw) ? whole : raw;
}

namespace {

// The distinct patterns one sequence holds, counted over the distinct words
// its itemsets offer (every non-empty ordered subsequence of an itemset) by
// the earliest itemset where each pattern can end. A word of items 0..15 is
// its items in base 16 behind a leading 1. `ends` receives the number of
// (pattern, itemset where a match of it can end) pairs: upTo[j] heads times
// the words of itemset j.
double DistinctPatterns(const Seq& s, double* ends) {
  constexpr double kHuge = 1e18;
  *ends = kHuge;
  std::unordered_map<std::uint64_t, int> lastAt;  // word -> last itemset offering it
  std::vector<double> upTo{1};  // upTo[j]: patterns ending before itemset j, the empty one too
  std::vector<std::uint64_t> words;
  double pairs = 0;
  for (std::size_t j = 0; j < s.sets.size(); ++j) {
    const std::vector<int>& set = s.sets[j];
    if (set.size() > 12) return kHuge;
    words.clear();
    for (unsigned mask = 1; mask < (1u << set.size()); ++mask) {
      std::uint64_t w = 1;
      for (std::size_t b = 0; b < set.size(); ++b) {
        if (mask & (1u << b)) w = w * 16 + static_cast<std::uint64_t>(set[b] & 15);
      }
      words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    pairs += upTo[j] * static_cast<double>(words.size());
    double ending = 0;
    for (std::uint64_t w : words) {
      auto it = lastAt.find(w);
      ending += upTo[j] - (it == lastAt.end() ? 0 : upTo[static_cast<std::size_t>(it->second)]);
    }
    for (std::uint64_t w : words) lastAt[w] = static_cast<int>(j);
    upTo.push_back(upTo[j] + ending);
    if (upTo.back() > kHuge || pairs > kHuge) return kHuge;
  }
  *ends = pairs;
  return upTo.back() - 1;
}

std::size_t Items(const Seq& s) {
  std::size_t n = 0;
  for (const std::vector<int>& set : s.sets) n += set.size();
  return n;
}

}  // namespace

double PatternBound(const std::vector<Seq>& seqs, double threshold) {
  // Every frequent pattern is held by at least ceil(threshold) sequences.
  double total = 0;
  double ends = 0;
  for (const Seq& s : seqs) total += DistinctPatterns(s, &ends);
  return total / std::max(1.0, std::ceil(threshold));
}

double WorkBound(const std::vector<Seq>& seqs, double patterns) {
  // A frequent pattern can end at most once per itemset of a sequence, and
  // the projection of each end scans at most the rest of the sequence.
  double work = 0;
  for (const Seq& s : seqs) {
    double ends = 0;
    DistinctPatterns(s, &ends);
    work += std::min(ends, patterns * static_cast<double>(s.sets.size())) * static_cast<double>(Items(s) + s.sets.size());
  }
  return work;
}

bool RepeatsAnItem(const std::vector<Seq>& seqs) {
  for (const Seq& s : seqs) {
    for (std::vector<int> set : s.sets) {
      std::sort(set.begin(), set.end());
      if (std::adjacent_find(set.begin(), set.end()) != set.end()) return true;
    }
  }
  return false;
}

// ---- patterns ----

std::string Text(const Pattern& p) {
  std::string s = "(";
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == -1) {
      s += ")(";
    } else {
      if (i > 0 && p[i - 1] != -1) s += ' ';
      s += std::to_string(p[i]);
    }
  }
  return s + ")";
}

namespace {

// For each supporting sequence: where the earliest match of the pattern
// ends (itemset index) and where that of its head (all but the last itemset)
// ends.
struct State {
  int seq;
  int headEnd;
  int end;
};

class Miner {
 public:
  Miner(const std::vector<Seq>& seqs, std::size_t ints, double threshold, int itemcount, std::size_t limit,
        PatternMap* out)
      : seqs_(seqs), ints_(ints), threshold_(threshold), itemcount_(itemcount), limit_(limit), out_(out) {}

  bool Run() {
    std::vector<State> all;
    for (std::size_t s = 0; s < seqs_.size(); ++s) all.push_back(State{static_cast<int>(s), -1, -1});
    Pattern empty;
    return Grow(empty, all);
  }

 private:
  static bool InOrderWithin(const std::vector<int>& want, const std::vector<int>& set) {
    std::size_t k = 0;
    for (int x : set) {
      if (k < want.size() && x == want[k]) ++k;
    }
    return k == want.size();
  }

  bool Grow(Pattern& p, const std::vector<State>& states) {
    const std::size_t lastStart = [&] {
      std::size_t i = p.size();
      while (i > 0 && p[i - 1] != -1) --i;
      return i;
    }();
    const std::vector<int> last(p.begin() + static_cast<std::ptrdiff_t>(lastStart), p.end());
    std::vector<int> want;
    std::vector<State> next;
    for (int x = 0; x <= itemcount_; ++x) {
      for (int intra = 1; intra >= 0; --intra) {
        if (intra && (p.empty() || std::find(last.begin(), last.end(), x) != last.end())) continue;
        want = intra ? last : std::vector<int>{};
        want.push_back(x);
        next.clear();
        for (const State& st : states) {
          const Seq& s = seqs_[static_cast<std::size_t>(st.seq)];
          const int from = intra ? st.headEnd : st.end;
          for (int j = from + 1; j < static_cast<int>(s.sets.size()); ++j) {
            if (InOrderWithin(want, s.sets[static_cast<std::size_t>(j)])) {
              next.push_back(State{st.seq, from, j});
              break;
            }
          }
        }
        if (static_cast<double>(next.size()) < threshold_) continue;
        const std::size_t keep = p.size();
        if (!intra && !p.empty()) p.push_back(-1);
        p.push_back(x);
        (*out_)[p] = Found{static_cast<int>(next.size()), Signature(x, next)};
        const bool more = out_->size() <= limit_ && Grow(p, std::vector<State>(next));
        p.resize(keep);
        if (!more) return false;
      }
    }
    return true;
  }

  // Support plus, for each supporting sequence whose earliest match does not
  // end at the sequence's last item, the ints from that end to the end of
  // data; in 32 bits, as stored.
  int Signature(int lastItem, const std::vector<State>& states) const {
    std::uint32_t sum = 0;
    for (const State& st : states) {
      const Seq& s = seqs_[static_cast<std::size_t>(st.seq)];
      const std::vector<int>& set = s.sets[static_cast<std::size_t>(st.end)];
      const std::size_t at = static_cast<std::size_t>(std::find(set.begin(), set.end(), lastItem) - set.begin());
      const int h = s.index[static_cast<std::size_t>(st.end)][at];
      const bool last = static_cast<std::size_t>(st.end) + 1 == s.sets.size() && at + 1 == set.size();
      sum += 1;
      if (!last) sum += static_cast<std::uint32_t>(ints_ - static_cast<std::size_t>(h));
    }
    return static_cast<int>(sum);
  }

  const std::vector<Seq>& seqs_;
  std::size_t ints_;
  double threshold_;
  int itemcount_;
  std::size_t limit_;
  PatternMap* out_;
};

}  // namespace

bool MinePatterns(const std::vector<Seq>& seqs, std::size_t ints, double threshold, int itemcount,
                  std::size_t limit, PatternMap* out) {
  return Miner(seqs, ints, threshold, itemcount, limit, out).Run();
}

std::size_t PatternHash::operator()(const Pattern& p) const {
  std::uint64_t h = 1469598103934665603ull;
  for (int x : p) h = (h ^ static_cast<std::uint32_t>(x)) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

PatternSet NotClosed(const PatternMap& all) {
  // Every pattern with one item less than a frequent pattern q is frequent,
  // so walking the removals from each q finds every such pair.
  std::unordered_map<Pattern, int, PatternHash> support;
  for (const auto& [p, found] : all) support.emplace(p, found.support);
  PatternSet out;
  for (const auto& [q, found] : all) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (q[i] == -1) continue;
      Pattern p = q;
      const bool alone = (i == 0 || q[i - 1] == -1) && (i + 1 == q.size() || q[i + 1] == -1);
      if (!alone) {
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (i > 0) {
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i) - 1, p.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      } else {
        p.erase(p.begin(), p.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(p.size())));
      }
      if (p.empty()) continue;
      auto it = support.find(p);
      if (it != support.end() && it->second == found.support) out.insert(std::move(p));
    }
  }
  return out;
}

// ---- side files ----

namespace {

// As getline reads them: a final piece without a line end is a line, the
// empty piece after a final line end is not.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  // A carriage return at the end of a line belongs to its line end.
  for (std::string& l : lines) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
  }
  return lines;
}

// An optional sign and digits, nothing else, of a value in the int range.
bool IsInt(const std::string& token) {
  std::size_t i = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
  if (i == token.size()) return false;
  for (std::size_t k = i; k < token.size(); ++k) {
    if (token[k] < '0' || token[k] > '9') return false;
  }
  while (i + 1 < token.size() && token[i] == '0') ++i;
  if (token.size() - i > 10) return false;
  const long long magnitude = std::stoll(token.substr(i));
  return token[0] == '-' ? magnitude <= 2147483648LL : magnitude <= 2147483647LL;
}

}  // namespace

SideVerdict Translate(const std::string& text, std::map<int, std::string>* byId,
                      std::map<std::string, int>* byLabel) {
  // Tabs, id, tabs, label up to the next tab; spaces of the label become
  // '-'; the first label of an id and the first id of a label are kept. A
  // line without an id or a label is skipped; an id that is not an int is a
  // fault.
  SideVerdict verdict;
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    std::size_t i = 0;
    while (i < line.size() && line[i] == '\t') ++i;
    std::string id;
    while (i < line.size() && line[i] != '\t') id += line[i++];
    while (i < line.size() && line[i] == '\t') ++i;
    std::string label;
    for (; i < line.size() && line[i] != '\t'; ++i) label += line[i] == ' ' ? '-' : line[i];
    if (id.empty() || label.empty()) {
      if (verdict.oddLines++ == 0) verdict.firstOddLine = n + 1;
      continue;
    }
    if (!IsInt(id)) {
      if (verdict.faultLine == 0) verdict.faultLine = n + 1;
      continue;
    }
    const int key = StrtolToInt(id);
    byId->emplace(key, label);
    byLabel->emplace(label, key);
  }
  return verdict;
}

SideVerdict Structure(const std::string& text, std::map<int, std::vector<int>>* lists) {
  // A header line, then one list per non-empty line, numbered from 1; ids
  // are separated by spaces only. A value that is not an int is a fault; a
  // list that does not strictly ascend is warned about.
  SideVerdict verdict;
  const std::vector<std::string> lines = Lines(text);
  int number = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].empty()) continue;
    std::vector<int>& list = (*lists)[++number];
    std::string token;
    for (std::size_t i = 0; i <= lines[k].size(); ++i) {
      if (i == lines[k].size() || lines[k][i] == ' ') {
        if (!token.empty()) {
          if (!IsInt(token)) {
            if (verdict.faultLine == 0) verdict.faultLine = k + 1;
          } else {
            list.push_back(StrtolToInt(token));
          }
        }
        token.clear();
      } else {
        token += lines[k][i];
      }
    }
    if (!std::is_sorted(list.begin(), list.end(), std::less_equal<int>())) {
      if (verdict.oddLines++ == 0) verdict.firstOddLine = k + 1;
    }
  }
  return verdict;
}

int StrtolToInt(const std::string& token) {
  const std::size_t nul = token.find('\0');
  const std::size_t n = nul == std::string::npos ? token.size() : nul;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (i < n && space(token[i])) ++i;
  bool negative = false;
  if (i < n && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  // Accumulated negatively: LONG_MIN has no positive counterpart.
  long value = 0;
  bool saturated = false;
  for (; i < n && token[i] >= '0' && token[i] <= '9'; ++i) {
    const int digit = token[i] - '0';
    if (!saturated && value < (LONG_MIN + digit) / 10) saturated = true;
    if (!saturated) value = value * 10 - digit;
  }
  if (!negative && value == LONG_MIN) saturated = true;
  if (saturated) {
    value = negative ? LONG_MIN : LONG_MAX;
  } else if (!negative) {
    value = -value;
  }
  // Narrowing keeps the low 32 bits, two's complement.
  return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(value)));
}

// ---- labels and report ----

std::string OpposedLabel(const std::string& label, int* side) {
  // Four reads; once the text is used up a read repeats the last value.
  std::string f[4];
  std::size_t at = 0;
  bool done = false;
  std::string last;
  for (std::string& field : f) {
    if (!done) {
      std::string piece;
      while (at < label.size() && label[at] != '_') piece += label[at++];
      if (at < label.size()) {
        ++at;  // the separator
      } else {
        done = true;
      }
      last = piece;
    }
    field = last;
  }
  *side = f[1] == "W" ? 'W' : f[1] == "L" ? 'L' : 0;
  std::string out = f[0] + "_";
  if (*side == 'W') out += "L_";
  if (*side == 'L') out += "W_";
  out += f[2];
  if (f[3] != f[2]) out += "_" + f[3];
  return out;
}

namespace {

// Ids common to two lists, as a two-pointer merge finds them (for ascending
// lists, their intersection).
std::vector<int> Common(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) {
      out.push_back(a[i]);
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

class ReportWalk {
 public:
  ReportWalk(const std::map<int, std::string>& labels, const std::map<std::string, int>& ids,
             const std::map<int, std::vector<int>>& lists)
      : labels_(labels), ids_(ids), lists_(lists) {}

  ReportLines Run(const TreeNode* top) {
    std::string text = "(";
    const std::vector<int> start{-1};
    for (const TreeNode* k : top->Children) Visit(k, text, 0, 0, start, true, top);
    return out_;
  }

 private:
  struct Link {
    const TreeNode* partner = nullptr;
    bool taken = false;  // an earlier pattern took this one as its partner
  };

  const std::string& LabelOf(int item) const {
    static const std::string kNone;
    auto it = labels_.find(item);
    return it == labels_.end() ? kNone : it->second;
  }

  void Visit(const TreeNode* node, std::string& text, int parentW, int parentL, const std::vector<int>& parentIds,
             bool parentHas, const TreeNode* parentPartner) {
    const std::string& label = LabelOf(node->ItemID);
    int side = 0;
    const std::string opposed = OpposedLabel(label, &side);
    const int w = parentW + (side == 'W');
    const int l = parentL + (side == 'L');
    std::vector<int> ids;
    bool has = false;
    float measure = 1.0f;
    bool figures = parentHas;
    if (figures) {
      auto found = ids_.find(opposed);
      if (found == ids_.end()) {
        out_.messages += "Pas d'opposé pour " + label + " : " +
                         std::to_string(node->ItemID) + "\n";
        figures = false;
      } else {
        auto list = lists_.find(found->second);
        const std::vector<int> none;
        const std::vector<int>& mine = list == lists_.end() ? none : list->second;
        // The start list {-1} restricts nothing.
        ids = parentIds.size() == 1 && parentIds[0] == -1 ? mine : Common(mine, parentIds);
        has = !ids.empty();
        if (has) {
          measure = static_cast<float>(static_cast<double>(node->Support) /
                                       (static_cast<double>(node->Support) + static_cast<double>(ids.size())));
          Link& me = links_[node];
          if (parentPartner && !me.partner) {
            for (const TreeNode* k : parentPartner->Children) {
              if (LabelOf(k->ItemID) == opposed) {
                me.partner = k;
                links_[k].partner = node;
                links_[k].taken = true;
              }
            }
          }
        }
      }
    }
    if (!figures) {
      ++out_.without;
      ids.clear();
    }

    const std::size_t keep = text.size();
    text += node->Intra ? " " : ")(";
    text += label;
    for (const TreeNode* k : node->Children) Visit(k, text, w, l, ids, has, links_[node].partner);
    if (!links_[node].taken) {
      ++out_.patterns;
      char fixed[400];
      std::snprintf(fixed, sizeof fixed, "%f", static_cast<double>(measure));
      std::string& o = out_.lines;
      o += '<';
      o.append(text, 2, std::string::npos);
      o += ")>\t";
      o += fixed;
      o += "\tSupOp=" + std::to_string(ids.size()) + "\tW=" + std::to_string(w) + "\tL=" + std::to_string(l) +
           "\tNum=" + std::to_string(node->NumOfItems) + "\tSupport=" + std::to_string(node->Support) +
           "\tItemsetNumber=" + std::to_string(node->ItemsetNumber()) + "\n";
    }
    text.resize(keep);
  }

  const std::map<int, std::string>& labels_;
  const std::map<std::string, int>& ids_;
  const std::map<int, std::vector<int>>& lists_;
  std::map<const TreeNode*, Link> links_;
  ReportLines out_;
};

}  // namespace

ReportLines Report(const TreeNode* root, const std::map<int, std::string>& labels,
                   const std::map<std::string, int>& ids, const std::map<int, std::vector<int>>& lists) {
  return ReportWalk(labels, ids, lists).Run(root);
}

std::string Show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace models
