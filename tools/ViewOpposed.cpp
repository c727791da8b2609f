#include "ViewOpposed.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "report/ReportLabels.h"

namespace view {

namespace {

// A hash of a pattern's coded items, one multiply per item and a final mix;
// equal patterns hash alike, and a match is confirmed item by item.
template <typename Map>
std::uint64_t HashItems(const std::int32_t* begin, const std::int32_t* end, Map map) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const std::int32_t* p = begin; p != end; ++p) {
    h = (h ^ static_cast<std::uint32_t>(map(*p))) * 0xff51afd7ed558ccdull;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

}  // namespace

OpposedRows FindOpposed(const Report& report) {
  OpposedRows out;
  const std::size_t labels = report.labels.size();
  out.label.resize(labels);
  std::unordered_map<std::string, std::int32_t> extra;
  {
    std::unordered_map<std::string_view, std::int32_t> known;
    for (std::size_t k = 0; k < labels; ++k) known.emplace(report.labels[k], static_cast<std::int32_t>(k));
    for (std::size_t k = 0; k < labels; ++k) {
      int side = 0;
      std::string opposed = OpposedLabel(report.labels[k], &side);
      if (const auto found = known.find(opposed); found != known.end()) {
        out.label[k] = found->second;
        continue;
      }
      const auto [at, added] = extra.emplace(opposed, static_cast<std::int32_t>(labels + out.extraLabels.size()));
      if (added) out.extraLabels.push_back(std::move(opposed));
      out.label[k] = at->second;
    }
  }
  const std::size_t n = report.size();
  const auto begin = [&](std::size_t i) { return report.items.data() + (i ? report.itemEnd[i - 1] : 0); };
  const auto end = [&](std::size_t i) { return report.items.data() + report.itemEnd[i]; };
  const auto same = [](std::int32_t v) { return v; };
  // An item keeps its itemset mark (negative: it opens an itemset).
  const auto opposite = [&](std::int32_t v) {
    return v < 0 ? -out.label[static_cast<std::size_t>(-v - 1)] - 1 : out.label[static_cast<std::size_t>(v)];
  };
  // Lines by hash in an open-addressed table of row numbers (-1: empty), at
  // most half full.
  std::vector<std::uint64_t> hashes(n);
  for (std::size_t i = 0; i < n; ++i) hashes[i] = HashItems(begin(i), end(i), same);
  std::size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  const std::size_t mask = slots - 1;
  std::vector<std::int32_t> table(slots, -1);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = hashes[i] & mask;
    while (table[at] >= 0) at = (at + 1) & mask;
    table[at] = static_cast<std::int32_t>(i);
  }
  out.row.assign(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t h = HashItems(begin(i), end(i), opposite);
    // Rows were placed in ascending order, so the first match is the first line.
    for (std::size_t at = h & mask; table[at] >= 0; at = (at + 1) & mask) {
      const auto j = static_cast<std::size_t>(table[at]);
      if (hashes[j] != h || end(j) - begin(j) != end(i) - begin(i)) continue;
      if (std::equal(begin(i), end(i), begin(j), [&](std::int32_t x, std::int32_t y) { return opposite(x) == y; })) {
        // Of lines with one text (labels holding ")(" can make two), the first.
        out.row[i] = static_cast<std::int32_t>(j);
        break;
      }
    }
  }
  return out;
}

}  // namespace view
