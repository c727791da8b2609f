// Common-id lists of the report: the ordered intersection of an opposed
// item's structure list with the list handed down by the parent pattern.
//
// The result is always exactly what a two-pointer merge of the two lists
// gives. When both lists are strictly ascending that merge is a plain set
// intersection, which is computed faster: by binary search when one list is
// much shorter, or through a bitmap of the structure list when both are long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// A common-id list: either a list of ids (with whether it is strictly
// ascending), or, for a dense strictly ascending list, the bitmap of its ids
// with their number.
struct IdList {
  const std::vector<int>* ids = nullptr;
  bool ascending = true;
  const std::vector<std::uint64_t>* bits = nullptr;
  int count = 0;

  std::size_t size() const { return bits ? static_cast<std::size_t>(count) : ids->size(); }
};

bool IsStrictlyAscending(const std::vector<int>& ids);

// The two-pointer merge of two lists, whatever their order.
void MergeIntersect(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>* out);

// Intersections against structure lists, with what is known of each list kept
// across calls (its order and, for lists used often with long partners, a
// bitmap). Lists are identified by address and must outlive the index.
class StructureIndex {
 public:
  // The whole structure list as a common-id list (no copy).
  IdList Whole(const std::vector<int>& structure);

  // structure ∩ parent, as the merge gives it, kept in list or bits (which
  // must stay in place while the result is used).
  IdList Intersect(const std::vector<int>& structure, const IdList& parent, std::vector<int>* list,
                   std::vector<std::uint64_t>* bits);

  // For an index shared by threads: Prepare learns what Whole and Intersect
  // use of a list (its order, and its bitmap when the list is long), then
  // Freeze makes them only read, and so safe on several threads at once.
  void Prepare(const std::vector<int>& structure);
  void Freeze() { frozen_ = true; }

 private:
  struct Facts {
    bool ascending = false;
    bool checked = false;
    int uses = 0;              // dense intersections seen, before a bitmap is built
    std::vector<std::uint64_t> bits;
  };
  // Frozen, a list not prepared gets its facts in `scratch`.
  Facts& FactsOf(const std::vector<int>& structure, Facts& scratch);
  IdList IntersectLists(const std::vector<int>& structure, Facts& facts, const std::vector<int>& p,
                        bool pAscending, std::vector<int>* out);
  bool BuildBits(const std::vector<int>& structure, Facts& facts);

  std::unordered_map<const std::vector<int>*, Facts> facts_;
  std::size_t bitBytes_ = 0;  // all bitmaps, kept under a fixed budget
  bool frozen_ = false;
};
