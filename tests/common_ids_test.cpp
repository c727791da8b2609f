// Common-id intersections against the plain two-pointer merge, and the
// report's number formatting against printf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "report/CommonIds.h"
#include "report/ReportWriter.h"

namespace {

std::vector<int> Spell(const IdList& l) {
  if (!l.bits) return *l.ids;
  std::vector<int> ids;
  for (std::size_t w = 0; w < l.bits->size(); ++w) {
    for (int b = 0; b < 64; ++b) {
      if (((*l.bits)[w] >> b) & 1) ids.push_back(static_cast<int>(w * 64 + b));
    }
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(l.count));
  return ids;
}

std::vector<int> RandomList(std::mt19937& rng, bool ascending) {
  std::uniform_int_distribution<int> size(0, 3000);
  std::uniform_int_distribution<int> id(-3, 5000);
  std::vector<int> ids(static_cast<std::size_t>(size(rng)));
  for (int& v : ids) v = id(rng);
  if (ascending) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (rng() % 2) ids.erase(std::remove_if(ids.begin(), ids.end(), [](int v) { return v < 0; }), ids.end());
  } else if (rng() % 2) {
    std::sort(ids.begin(), ids.end());  // ascending with repeats
  }
  return ids;
}

// Chains of intersections, as a path of the report walk makes them, always
// give what the merge gives.
// Frozen (some of the lists prepared beforehand, shared by threads), the
// index gives the same.
TEST(CommonIds, IntersectionsEqualTheMerge) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    StructureIndex index;
    std::vector<std::vector<int>> structures;
    for (int k = 0; k < 6; ++k) structures.push_back(RandomList(rng, rng() % 4 != 0));
    if (round % 2) {
      for (int k = 0; k < 5; ++k) index.Prepare(structures[static_cast<std::size_t>(k)]);
      index.Freeze();
    }
    std::vector<int> expected = structures[0];
    IdList current = index.Whole(structures[0]);
    EXPECT_EQ(Spell(current), expected);
    std::vector<std::vector<int>> lists(6);
    std::vector<std::vector<std::uint64_t>> bits(6);
    for (int depth = 1; depth < 6; ++depth) {
      const std::vector<int>& s = structures[static_cast<std::size_t>(rng() % 6)];
      std::vector<int> merged;
      MergeIntersect(s, expected, &merged);
      current = index.Intersect(s, current, &lists[depth], &bits[depth]);
      ASSERT_EQ(Spell(current), merged) << "round " << round << " depth " << depth;
      expected = merged;
    }
  }
}

TEST(ReportWriter, FixedFormatMatchesPrintf) {
  std::vector<double> values{0.0, 1.0, 0.5, 1.0 / 3, 2.0 / 3, 0.0078125, 0.0000005, 1e-7, 123456.5, 0.9999995};
  for (int s = 1; s <= 300; ++s) {
    for (int op = 0; op <= 300; op += 1) values.push_back(static_cast<float>(double(s) / (s + op)));
  }
  for (int k = 0; k < 4096; ++k) values.push_back(k / 128.0);  // exact ties at the sixth decimal
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int k = 0; k < 20000; ++k) values.push_back(unit(rng));
  // Doubles of every magnitude the integer path takes (up to 2^32), its
  // edges, subnormals, and values it leaves to the general one.
  std::uniform_int_distribution<std::uint64_t> anyBits;
  for (int k = 0; k < 20000; ++k) {
    const double v = std::ldexp(1.0 + static_cast<double>(anyBits(rng) >> 12) * 0x1p-52, static_cast<int>(k % 110) - 77);
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
  }
  for (int k = 1; k < 2000; ++k) values.push_back(k / 2000000.0 - 0.00000025);  // near ties at 5e-7
  values.insert(values.end(), {4294967295.9999995, 4294967296.0, 4294967296.5, 1e300, -0.0, -0.5, -1e-7,
                               std::numeric_limits<double>::denorm_min(), 0x1p-75, 0x1p-74, 0.9999994999999999});
  for (double v : values) {
    char expected[400];
    std::snprintf(expected, sizeof expected, "%f", v);
    ASSERT_EQ(FormatFixed(v), expected) << v;
  }
}

}  // namespace
