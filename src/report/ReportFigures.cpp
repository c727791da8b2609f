/*
 * Derives a node's common ids from its parent's, starting from the root's one-id list.
 */
#include "report/ReportFigures.h"

namespace {

bool IsStartList(const IdList& ids) { return !ids.bits && ids.ids->size() == 1 && (*ids.ids)[0] == -1; }

}  // namespace

IdFigures StartFigures(const ReportTables& tables) {
  return IdFigures{IdList{&tables.startIds, true, nullptr, 0}, 0};
}

bool CommonIdsOf(FigureScratch& s, const ItemFacts& facts, const IdList& parentIds, bool hasParentSupOp, int items,
                 IdList* ids) {
  if (!hasParentSupOp || !facts.structure) {
    *ids = IdList{&s.tables.noIds, true, nullptr, 0};
    return false;
  }
  // The root's -1 is a mark, not an id to intersect with: a first-level node takes the whole
  // structure list.
  if (IsStartList(parentIds)) {
    *ids = s.structures.Whole(*facts.structure);
  } else {
    const auto depth = static_cast<std::size_t>(items);
    if (s.idsAtDepth.size() <= depth) s.idsAtDepth.resize(depth + 1);
    FigureScratch::DepthLists& own = s.idsAtDepth[depth];
    *ids = s.structures.Intersect(*facts.structure, parentIds, &own.list, &own.bits);
  }
  // True even when the intersection is empty, so such a node is not tallied as missing.
  return true;
}
