// Brute-force reference for the differential tests: random small datasets,
// pattern containment, supports, the support threshold, the full set of
// frequent patterns and their "Num=" signatures, all computed straight from
// the definitions of a sequential pattern and of its support, with no
// projection at all.
//
// Header-only on purpose: every *_test.cpp is its own executable.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bf {

using Itemset = std::vector<int>;          // sorted ascending, no repeats, non-empty
using Sequence = std::vector<Itemset>;
using Pattern = std::vector<Itemset>;      // same shape as a sequence

struct Dataset {
  std::vector<Sequence> seqs;
};

// ---- text forms, for failure messages ----

inline std::string ToText(const Pattern& p) {
  std::string s;
  for (const Itemset& is : p) {
    s += '(';
    for (std::size_t i = 0; i < is.size(); ++i) {
      if (i) s += ' ';
      s += std::to_string(is[i]);
    }
    s += ')';
  }
  return s;
}

inline std::string ToText(const Dataset& d) {
  std::string s;
  for (std::size_t i = 0; i < d.seqs.size(); ++i) {
    if (i) s += ", ";
    s += ToText(d.seqs[i]);
  }
  return s;
}

// ---- the binary file ----

// The ints of the dataset file plus, for every item of every itemset, its
// 0-based index among those ints.
struct Encoded {
  std::vector<int> ints;
  std::vector<std::vector<std::vector<int>>> index;  // [seq][itemset][item]
};

inline Encoded Encode(const Dataset& d) {
  Encoded e;
  for (const Sequence& s : d.seqs) {
    e.index.emplace_back();
    for (const Itemset& is : s) {
      e.index.back().emplace_back();
      for (int item : is) {
        e.index.back().back().push_back(static_cast<int>(e.ints.size()));
        e.ints.push_back(item);
      }
      e.ints.push_back(-1);
    }
    e.ints.push_back(-2);
  }
  return e;
}

// ---- containment and support ----

inline bool Subset(const Itemset& small, const Itemset& big) {
  return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

// Itemsets [from, to) of s hold the pattern itemsets [pfrom, p.size()) in
// order. Exhaustive over the choice of data itemset for each pattern itemset.
inline bool Holds(const Sequence& s, std::size_t from, std::size_t to, const Pattern& p,
                  std::size_t pfrom) {
  if (pfrom == p.size()) return true;
  for (std::size_t j = from; j < to; ++j) {
    if (Subset(p[pfrom], s[j]) && Holds(s, j + 1, to, p, pfrom + 1)) return true;
  }
  return false;
}

inline bool Contains(const Sequence& s, const Pattern& p) {
  return Holds(s, 0, s.size(), p, 0);
}

inline int Support(const Dataset& d, const Pattern& p) {
  int n = 0;
  for (const Sequence& s : d.seqs) n += Contains(s, p) ? 1 : 0;
  return n;
}

// Smallest data itemset index that can hold the last pattern itemset in a
// match of the whole pattern; -1 when s does not contain p.
inline int EarliestEnd(const Sequence& s, const Pattern& p) {
  if (p.empty()) return -1;
  Pattern head(p.begin(), p.end() - 1);
  for (std::size_t j = 0; j < s.size(); ++j) {
    if (Subset(p.back(), s[j]) && Holds(s, 0, j, head, 0)) return static_cast<int>(j);
  }
  return -1;
}

// ---- threshold ----

// Whether a count of sequences reaches the support fraction, as the README
// defines it: the count is at least sequences x fraction, where a product
// within a relative 1e-12 of a whole number is taken as that number. The
// product is formed exactly (a double is a 53-bit integer times a power of
// two), so the only tolerance is the one the definition grants.
inline bool Frequent(long long count, std::size_t sequences, double fraction) {
  if (!(fraction > 0) || !std::isfinite(fraction)) return false;
  int exponent = 0;
  const double mantissa = std::frexp(fraction, &exponent);  // fraction = mantissa x 2^exponent
  const auto digits = static_cast<__int128>(std::ldexp(mantissa, 53));
  const __int128 product = digits * static_cast<__int128>(sequences);  // x 2^(exponent - 53)
  const int shift = 53 - exponent;  // product / 2^shift is sequences x fraction
  if (shift <= 0) return false;     // a fraction of 2^53 or more: out of every count's reach
  if (shift >= 120) return count >= 1;  // a product far below 1 and never within 1e-12 of 0
  const __int128 one = static_cast<__int128>(1) << shift;
  const __int128 whole = (product + one / 2) >> shift;  // nearest whole number (half up)
  const __int128 off = product > whole * one ? product - whole * one : whole * one - product;
  if (whole > 0 && static_cast<long double>(off) <= 1e-12L * static_cast<long double>(product)) {
    return count >= whole;
  }
  const __int128 below = product >> shift;  // count >= product / 2^shift, rounded up
  return count >= below + ((product & (one - 1)) != 0 ? 1 : 0);
}
// ---- the frequent patterns ----

struct Found {
  int support = 0;
  std::int64_t num = 0;  // "Num=" signature
};

inline int ItemCount(const Pattern& p) {
  int n = 0;
  for (const Itemset& is : p) n += static_cast<int>(is.size());
  return n;
}

// Num = support + sum, over the sequences whose earliest-ending match does not
// end at the sequence's last item, of (ints in the file - index of the
// pattern's last item inside that match). Summed in 32 bits, as stored.
inline std::int64_t Signature(const Dataset& d, const Encoded& e, const Pattern& p) {
  const std::uint32_t total = static_cast<std::uint32_t>(e.ints.size());
  std::uint32_t sum = 0;
  const int lastItem = p.back().back();
  for (std::size_t i = 0; i < d.seqs.size(); ++i) {
    const Sequence& s = d.seqs[i];
    const int j = EarliestEnd(s, p);
    if (j < 0) continue;
    sum += 1;
    const Itemset& is = s[static_cast<std::size_t>(j)];
    const std::size_t at =
        static_cast<std::size_t>(std::find(is.begin(), is.end(), lastItem) - is.begin());
    const int h = e.index[i][static_cast<std::size_t>(j)][at];
    const bool endsSequence = static_cast<std::size_t>(j) + 1 == s.size() && at + 1 == is.size();
    if (!endsSequence) sum += total - static_cast<std::uint32_t>(h);
  }
  return static_cast<std::int32_t>(sum);
}

inline std::vector<int> ItemsOf(const Dataset& d) {
  std::vector<int> items;
  for (const Sequence& s : d.seqs)
    for (const Itemset& is : s) items.insert(items.end(), is.begin(), is.end());
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Every frequent pattern with its support and signature. Candidates grow one
// item at a time (a new last itemset, or an item above the last itemset's
// largest); a pattern is only grown when it is frequent itself, which loses
// nothing since dropping the last item of a frequent pattern leaves a frequent
// pattern.
// Stops once more than `cap` patterns are found.
inline std::map<Pattern, Found> Mine(const Dataset& d, double fraction,
                                     std::size_t cap = std::numeric_limits<std::size_t>::max()) {
  const Encoded e = Encode(d);
  const std::vector<int> items = ItemsOf(d);
  std::map<Pattern, Found> out;
  std::vector<Pattern> work{Pattern{}};
  while (!work.empty()) {
    Pattern p = work.back();
    work.pop_back();
    for (int item : items) {
      for (int intra = 0; intra < 2; ++intra) {
        Pattern q = p;
        if (intra) {
          if (q.empty() || q.back().back() >= item) continue;
          q.back().push_back(item);
        } else {
          q.push_back(Itemset{item});
        }
        const int sup = Support(d, q);
        if (!Frequent(sup, d.seqs.size(), fraction)) continue;
        out[q] = Found{sup, Signature(d, e, q)};
        if (out.size() > cap) return out;
        work.push_back(q);
      }
    }
  }
  return out;
}

// Every pattern with exactly one item more than p: an item added to one of
// its itemsets, or a new one-item itemset at any place (front to end).
inline std::vector<Pattern> OneItemLarger(const Pattern& p, const std::vector<int>& items) {
  std::vector<Pattern> out;
  for (int item : items) {
    for (std::size_t t = 0; t < p.size(); ++t) {
      if (std::binary_search(p[t].begin(), p[t].end(), item)) continue;
      Pattern q = p;
      q[t].insert(std::lower_bound(q[t].begin(), q[t].end(), item), item);
      out.push_back(q);
    }
    for (std::size_t t = 0; t <= p.size(); ++t) {
      Pattern q = p;
      q.insert(q.begin() + static_cast<std::ptrdiff_t>(t), Itemset{item});
      out.push_back(q);
    }
  }
  return out;
}

// ---- random datasets ----

struct Shape {
  int sequences = 12;
  int maxItemsets = 6;
  int maxItemsetSize = 3;
  int distinct = 6;
  int firstItem = 0;   // items are drawn from firstItem..lastItem
  int lastItem = 9;
};

inline int Uniform(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Sequences: shape.sequences; each of 1..shape.maxItemsets itemsets of
// 1..shape.maxItemsetSize items drawn from shape.distinct items of the range.
inline Dataset RandomDataset(std::mt19937& rng, const Shape& shape) {
  std::vector<int> pool;
  for (int i = shape.firstItem; i <= shape.lastItem; ++i) pool.push_back(i);
  std::shuffle(pool.begin(), pool.end(), rng);
  const int distinct = std::max(1, std::min<int>(shape.distinct, static_cast<int>(pool.size())));
  pool.resize(static_cast<std::size_t>(distinct));
  const int maxSize = std::max(1, std::min(shape.maxItemsetSize, distinct));
  Dataset d;
  for (int s = 0; s < shape.sequences; ++s) {
    Sequence seq;
    const int len = Uniform(rng, 1, std::max(1, shape.maxItemsets));
    for (int j = 0; j < len; ++j) {
      std::vector<int> pick = pool;
      std::shuffle(pick.begin(), pick.end(), rng);
      pick.resize(static_cast<std::size_t>(Uniform(rng, 1, maxSize)));
      std::sort(pick.begin(), pick.end());
      seq.push_back(pick);
    }
    d.seqs.push_back(seq);
  }
  return d;
}

// A shape for one random case: up to 12 sequences of up to 6 itemsets of up
// to 3 items, up to 6 distinct items drawn from firstItem..lastItem.
inline Shape RandomShape(std::mt19937& rng, int firstItem, int lastItem) {
  Shape shape;
  shape.firstItem = firstItem;
  shape.lastItem = lastItem;
  shape.sequences = Uniform(rng, 2, 12);
  shape.maxItemsets = Uniform(rng, 2, 6);
  shape.maxItemsetSize = Uniform(rng, 1, 3);
  shape.distinct = Uniform(rng, std::min(2, lastItem - firstItem + 1), std::min(6, lastItem - firstItem + 1));
  return shape;
}

// A support fraction between 0.05 and 1.0: either c/N for a random count c
// (so thresholds land exactly on counts) or a free value, low ones more often.
inline double RandomFraction(std::mt19937& rng, std::size_t sequences) {
  if (Uniform(rng, 0, 1) == 0) {
    const int n = static_cast<int>(sequences);
    const int c = Uniform(rng, 1, n);
    const double f = static_cast<double>(c) / n;
    if (f >= 0.05) return f;
  }
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  return 0.05 + 0.95 * u * u;
}

// A random case of the given shape whose frequent patterns number at most
// maxPatterns (data and fraction are drawn again until so), with the
// brute force's patterns.
struct Case {
  Dataset data;
  double fraction = 0;
  std::map<Pattern, Found> patterns;
};

inline Case DrawCase(std::mt19937& rng, const Shape& shape, std::size_t maxPatterns) {
  Case c;
  for (;;) {
    c.data = RandomDataset(rng, shape);
    c.fraction = RandomFraction(rng, c.data.seqs.size());
    c.patterns = Mine(c.data, c.fraction, maxPatterns);
    if (c.patterns.size() <= maxPatterns) return c;
  }
}

// "%.17g": reads back as the very same double.
inline std::string FractionArg(double f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", f);
  return buf;
}

// ---- the report file ----

struct Report {
  bool wellFormed = false;       // header line and summary line present
  std::vector<std::string> lines;  // pattern lines, without their line ends
  std::string summary;             // last line (the file has no final newline)
};

inline Report SplitReport(const std::string& text) {
  Report r;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (parts.size() < 2 || parts.front() != "CLOSED") return r;
  r.summary = parts.back();
  r.lines.assign(parts.begin() + 1, parts.end() - 1);
  r.wellFormed = r.summary.rfind("Total:", 0) == 0;
  return r;
}

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// The int after "<name>:" in the summary line; -1 when absent.
inline long SummaryField(const std::string& summary, const std::string& name) {
  for (const std::string& f : SplitTabs(summary)) {
    if (f.rfind(name + ":", 0) == 0) return std::strtol(f.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace bf
