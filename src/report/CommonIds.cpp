/*
 * Intersects id lists, carrying each result as a vector of ids or as a bitmap with its count.
 * Facts kept under each structure's address hold whether it ascends and its bitmap once built, so
 * later calls with the same vector reuse them. Intersect goes by the parent's form: a list is
 * merged, searched or filtered, a bitmap is ANDed word by word or used as a filter. Once frozen,
 * the index adds no facts and builds no bitmaps.
 */
#include "report/CommonIds.h"

#include <algorithm>

#include "base/PopcountClones.h"

namespace {

// Bitmaps are worth their memory only for long lists with small ids.
constexpr std::size_t kBitmapBudgetBytes = std::size_t{8} << 20;
constexpr int kMaxBitmapId = 1 << 27;
constexpr std::size_t kLongList = 256;
constexpr int kUsesBeforeBitmap = 2;

// The ids of ascending list p whose bit is set, in order.
void FilterByBits(const std::vector<int>& p, const std::vector<std::uint64_t>& bits, std::vector<int>* out) {
  const std::size_t limit = bits.size() * 64;
  out->resize(p.size());
  int* dst = out->data();
  std::size_t n = 0;
  for (int id : p) {
    if (id < 0) continue;
    const std::size_t u = static_cast<std::size_t>(id);
    if (u >= limit) break;  // ascending: no later id can be set
    // Each id is written without a branch, and n moves on only if its bit is set, so the next id
    // overwrites a miss.
    dst[n] = id;
    n += (bits[u / 64] >> (u % 64)) & 1;
  }
  out->resize(n);
}

void AppendIdsOfBits(const std::vector<std::uint64_t>& bits, std::vector<int>* out) {
  for (std::size_t w = 0; w < bits.size(); ++w) {
    // word & (word - 1) clears the lowest set bit, so ids come out ascending: 0b1010 in word 1
    // gives 65, then 67.
    for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
      out->push_back(static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))));
    }
  }
}

}  // namespace

// Equal neighbours fail too, so a true result also means that no id repeats.
bool IsStrictlyAscending(const std::vector<int>& ids) {
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (ids[i - 1] >= ids[i]) return false;
  }
  return true;
}

// Appends to out without clearing it. Where a list does not ascend, which ids are kept depends on
// its order.
void MergeIntersect(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>* out) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      out->push_back(a[i]);
      ++i;
      ++j;
    }
  }
}

StructureIndex::Facts& StructureIndex::FactsOf(const std::vector<int>& structure, Facts& scratch) {
  if (frozen_) {
    // Frozen, the map is only read: a structure without an entry gets its facts in the caller's
    // scratch, which must outlive the returned reference.
    const auto found = facts_.find(&structure);
    if (found != facts_.end()) return found->second;
    scratch.ascending = IsStrictlyAscending(structure);
    scratch.checked = true;
    return scratch;
  }
  Facts& facts = facts_[&structure];
  if (!facts.checked) {
    facts.ascending = IsStrictlyAscending(structure);
    facts.checked = true;
  }
  return facts;
}

bool StructureIndex::BuildBits(const std::vector<int>& structure, Facts& facts) {
  if (!facts.bits.empty()) return true;
  if (frozen_) return false;
  // The caller has checked that the ids ascend, so the two ends bound them all and every index
  // below stays within words.
  if (structure.empty() || structure.front() < 0 || structure.back() >= kMaxBitmapId) return false;
  const std::size_t words = static_cast<std::size_t>(structure.back()) / 64 + 1;
  // One budget covers the bitmaps of all structures together; a refusal leaves the facts as they
  // were.
  if (bitBytes_ + words * 8 > kBitmapBudgetBytes) return false;
  facts.bits.assign(words, 0);
  for (int id : structure) facts.bits[static_cast<std::size_t>(id) / 64] |= std::uint64_t{1} << (id % 64);
  bitBytes_ += words * 8;
  return true;
}

void StructureIndex::Prepare(const std::vector<int>& structure) {
  Facts scratch;
  Facts& facts = FactsOf(structure, scratch);
  if (facts.ascending && structure.size() >= kLongList) BuildBits(structure, facts);
}

IdList StructureIndex::Whole(const std::vector<int>& structure) {
  Facts scratch;
  Facts& facts = FactsOf(structure, scratch);
  // The bitmap returned is never the local scratch's: scratch is used only when frozen, and
  // BuildBits then refuses facts without bits.
  if (facts.ascending && structure.size() >= kLongList && BuildBits(structure, facts)) {
    return IdList{nullptr, true, &facts.bits, static_cast<int>(structure.size())};
  }
  return IdList{&structure, facts.ascending, nullptr, 0};
}

IdList StructureIndex::IntersectLists(const std::vector<int>& structure, Facts& facts,
                                      const std::vector<int>& p, bool pAscending, std::vector<int>* out) {
  out->clear();
  const IdList result{out, facts.ascending && pAscending, nullptr, 0};
  if (!result.ascending) {
    MergeIntersect(structure, p, out);
    return result;
  }
  if (p.empty() || structure.empty()) return result;

  const std::size_t small = std::min(p.size(), structure.size());
  const std::size_t large = std::max(p.size(), structure.size());
  // 10 ids against 1000 are searched (320 < 1000), 100 against 1000 are not. Each search starts
  // where the last one ended.
  if (small * 32 < large) {
    // Binary search of each id of the short list in the long one; both are
    // ascending, so the result comes out ascending.
    const std::vector<int>& shortList = p.size() <= structure.size() ? p : structure;
    const std::vector<int>& longList = p.size() <= structure.size() ? structure : p;
    auto from = longList.begin();
    for (int id : shortList) {
      from = std::lower_bound(from, longList.end(), id);
      if (from == longList.end()) break;
      if (*from == id) out->push_back(id);
    }
    return result;
  }
  // Building a bitmap reads the whole structure, so it waits until long lists have met here
  // repeatedly. Once frozen, uses is left alone and only a bitmap built earlier serves.
  if (structure.size() >= kLongList && p.size() >= kLongList && (frozen_ || ++facts.uses >= kUsesBeforeBitmap) &&
      BuildBits(structure, facts)) {
    FilterByBits(p, facts.bits, out);
    return result;
  }
  MergeIntersect(structure, p, out);
  return result;
}

namespace {

// out = a & b over `words` words; returns the number of bits set.
OSTREL_POPCOUNT_CLONES
int AndCount(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out, std::size_t words) {
  int count = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t both = a[w] & b[w];
    out[w] = both;
    count += __builtin_popcountll(both);
  }
  return count;
}

}  // namespace

IdList StructureIndex::Intersect(const std::vector<int>& structure, const IdList& parent,
                                 std::vector<int>* list, std::vector<std::uint64_t>* bits) {
  Facts scratch;
  Facts& facts = FactsOf(structure, scratch);
  // list is cleared before the parent's ids are read, so it must not be the parent's own vector.
  if (!parent.bits) return IntersectLists(structure, facts, *parent.ids, parent.ascending, list);

  const std::vector<std::uint64_t>& pb = *parent.bits;
  // Unlike the list path, this builds the bitmap at the first use and at any length, within the
  // budget.
  if (facts.ascending && BuildBits(structure, facts)) {
    const std::vector<std::uint64_t>& sb = facts.bits;
    // Words past the shorter bitmap could only AND to zero.
    const std::size_t words = std::min(pb.size(), sb.size());
    bits->resize(words);
    // Over 10 words, 5 common ids stay a bitmap and 4 become a list.
    const int count = AndCount(pb.data(), sb.data(), bits->data(), words);
    // A sparse result is cheaper to carry as a list.
    if (static_cast<std::size_t>(count) * 2 >= words) return IdList{nullptr, true, bits, count};
    list->clear();
    AppendIdsOfBits(*bits, list);
    return IdList{list, true, nullptr, 0};
  }
  if (facts.ascending) {
    // The structure list, filtered by the parent's bits, stays ascending.
    FilterByBits(structure, pb, list);
    return IdList{list, true, nullptr, 0};
  }
  // The structure list's own order decides the merge: spell the parent out.
  std::vector<int> parentIds;
  // The result points to list, so parentIds may end with this call.
  AppendIdsOfBits(pb, &parentIds);
  return IntersectLists(structure, facts, parentIds, true, list);
}

